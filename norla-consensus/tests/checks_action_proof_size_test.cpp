// The action-bundle proof length rule against proofs the action prover really emits: the real length
// passes the shape check in both action pools, one byte short or long is refused.
#include <gtest/gtest.h>

#include "tesmara_test_support/builder_support.hpp"
#include "checks_fixture.hpp"
#include "norla_consensus/checks/transaction.hpp"
#include "tesmara_prover/action_prover.hpp"

namespace norla_consensus::checks {
namespace {

using namespace testing;
using Kind = TransactionError::Kind;

// A real Harvenel proof over n output-only actions.
std::vector<std::uint8_t> real_proof(std::uint8_t n, tesmara::test::SeededRandom& rng) {
  using namespace tesmara;
  test::TestWallet alice(rng), bob(rng);
  const auto placed = test::place_note(alice.address, 1'000, NoteVersion::V1, rng);
  const auto v = BundleVersion::harvenel_v3();
  // Only one output is added below, so for n of 2 or 3 the other actions have to come from the n
  // given to the bundle kind. The size test after the build confirms that exactly n came out.
  auto b = ActionBundleBuilder::create(BundleKind::transactional(false, n), v, test::all_flags(v), placed.anchor)
               .value();
  // ADD_FAILURE is used in this helper because the fatal ASSERT macros need a function that
  // returns void. A refused output is recorded and the build still goes on.
  if (!b.add_output(std::nullopt, bob.address, NoteValue{0}, Memo{}).ok()) ADD_FAILURE() << "output refused";
  auto built = std::move(b).build(rng).value();
  // An empty vector is the failure signal for the caller, whose check for an empty proof ends the
  // test before any length is compared.
  if (!built || built->bundle.actions().size() != n) {
    ADD_FAILURE() << "bundle of " << int(n) << " actions not built";
    return {};
  }
  auto proven = prove_actions(built->bundle, process_action_proving_keys().prover_for(v.protocol_version), rng);
  if (!proven.ok()) {
    ADD_FAILURE() << proven.error().debug();
    return {};
  }
  return proven.value().authorization().proof;
}

TEST(ChecksActionProofSize, RealProofLengthPassesAndOffByOneIsRefused) {
  tesmara::test::SeededRandom rng(61);
  const p::Network net = early_network();
  const std::uint32_t height = 45;  // Nu6_2 active: the Tesmara rule applies too
  ASSERT_GE(p::current_network_upgrade(net, height), NetworkUpgrade::Nu6_2);
  for (std::uint8_t n = 1; n <= 3; ++n) {
    const std::vector<std::uint8_t> proof = real_proof(n, rng);
    ASSERT_FALSE(proof.empty());
    EXPECT_EQ(proof.size(), expected_action_proof_size(n)) << n << " actions";
    struct Pool {
      tx::ActionPool pool;
      Kind refused;
    };
    for (const Pool pool : {Pool{tx::ActionPool::Tesmara, Kind::TesmaraProofSize},
                            Pool{tx::ActionPool::Harvenel, Kind::HarvenelProofSize}}) {
      for (const int delta : {-1, 0, 1}) {
        SCOPED_TRACE(::testing::Message() << int(n) << " actions, pool " << int(pool.pool) << ", length delta " << delta);
        std::vector<std::uint8_t> bytes = proof;
        // A real proof is cut or padded by a single byte at its end, so the length is the only
        // thing that separates the three variants.
        if (delta < 0) bytes.pop_back();
        if (delta > 0) bytes.push_back(0);
        // These actions come from the fixture and not from the bundle that was proven, so the
        // proof does not belong to them. The accepted case therefore shows that the shape check
        // judges the length and does not verify the proof.
        const auto shape = action_bundle(pool.pool, n, both());
        auto bundle = tx::ActionBundle::from_parts(shape.actions(), both(), 0, {}, bytes, {}, pool.pool, 3);
        // A wrong length must get through construction, otherwise the refusal could not be pinned
        // on the shape check.
        ASSERT_TRUE(bundle.has_value());
        tx::TransactionData d = spend_data(net, height);
        (pool.pool == tx::ActionPool::Tesmara ? d.tesmara_bundle : d.harvenel_bundle) = *bundle;
        const auto r = check_transaction_shape(make(std::move(d)), Height(height),
                                               p::current_network_upgrade(net, height), net);
        if (delta == 0) {
          EXPECT_TRUE(r.ok()) << r.error().debug();
        } else {
          ASSERT_FALSE(r.ok());
          EXPECT_EQ(r.error().kind, pool.refused) << r.error().debug();
        }
      }
    }
  }
}

}  // namespace
}  // namespace norla_consensus::checks
