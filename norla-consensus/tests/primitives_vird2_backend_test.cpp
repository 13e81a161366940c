/*
 * Exercises the backend that checks Vird2 bundles with the pool library, and the way the service
 * treats a batch that backend refuses. Bundles are built with genuine signatures but a junk proof,
 * so validation must say no. Verifying keys and the backend are process-wide, set by install and
 * provide calls, and a key may be given as a future that verifications of its version wait on. The
 * number passed to validate selects the key: 1 goes with protocol V2 and 2 with V3.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "marso_curves/ctmul.hpp"
#include "marso_curves/curves.hpp"
#include "norla_consensus/primitives/vird2_backend.hpp"
#include "tesmara/authorization.hpp"
#include "tesmara/dummy.hpp"
#include "tesmara_prover/action_prover.hpp"

namespace norla_consensus::primitives::vird2 {
namespace {

using namespace tesmara;

// Members are initialized in declaration order and each derives from sk, so sk must stay first.
struct Signer {
  SpendingKey sk = tesmara_spending_key_random(reddsa::os_random());
  SpendAuthorizingKey ask = tesmara_ask_from_sk(sk);
  SpendValidatingKey ak = tesmara_fvk_from_sk(sk).ak();
};

// Gives k times the generator, a quick way to a valid curve point.
MoraviPoint point_mul(std::uint64_t k) {
  return marso_curves::moravi_point_mul(marso_curves::moravi_generator(), Fq::from_u64(k));
}

// One signed action whose value commitment opens to `value` under the trapdoor 777, so the binding key
// derived from the bundle matches the binding signing key.
std::shared_ptr<const dravo_primitives::ActionBundle> signed_bundle(const Bytes32& sighash, std::int64_t value,
                                                                    bool cross_address) {
  const Signer s;
  // The same alpha randomizes the action's key and goes into its signing info. If the two
  // differed, the signature made from ask would not fit the key in the action.
  const Fq alpha = Fq::from_u64(9);
  TransmittedNoteCiphertext note;
  note.epk_bytes = tesmara_point_to_bytes(point_mul(12));
  const ValueCommitTrapdoor rcv(Fq::from_u64(777));
  // The commitment holds the same value that is passed below as the bundle's balance. With a
  // single action, what remains after taking the balance out is the trapdoor alone.
  Action<SpendSigningInfo> a{Nullifier::from_fp(Fp::from_u64(9)), s.ak.verification_key().randomize(alpha),
                             ExtractedNoteCommitment::from_fp(Fp::from_u64(10)), note,
                             value_commitment_derive(ValueSum::from_i64(value), rcv),
                             SpendSigningInfo{std::nullopt, {s.ak, alpha}}};
  // Three arbitrary bytes take the place of a proof, while the binding signing key is the real
  // trapdoor.
  ProvenAuthorization auth{{1, 2, 3}, into_bsk(rcv)};
  // The version follows the flag: V2 for bundles that allow cross-address payments, V3 for those
  // that forbid them.
  auto proven = *Bundle<ProvenAuthorization>::from_parts({a}, {true, true, cross_address}, value, Anchor{Fp::from_u64(5)},
                                                         std::move(auth),
      BundleVersion::tesmara(cross_address ? ProtocolVersion::V2 : ProtocolVersion::V3));
  const SpendAuthorizingKey keys[] = {s.ask};
  // Both signature kinds are made over sighash, so the item must carry the same hash.
  auto b = sign_bundle(proven, reddsa::os_random(), sighash, keys);
  if (!b.ok()) ADD_FAILURE() << "signing failed";
  return std::make_shared<const dravo_primitives::ActionBundle>(std::move(b).value());
}

// Bundles the backend cannot show valid: no library form, a bundle that forbids cross-address payments
// under a key that does not constrain them, and signed bundles whose proof is not a proof.
TEST(PrimitivesVird2Backend, RefusesBundlesItCannotShowValid) {
  const auto& keys = process_action_proving_keys().keys_for(ProtocolVersion::V2);
  install_action_verifying_key(
      std::make_shared<const vird2_proofs::ActionVerifyingKey>(vird2_gadgets::action::action_verifying_key(keys)));
  Bytes32 h1{}, h2{};
  h1.fill(0x42);
  h2.fill(0x43);
  // no_library is left as constructed, with its library pointer null.
  Item a, b, restricted, no_library;
  // Each item is paired with the hash it was signed over, so a and b have matching signatures and
  // their proof is what fails.
  a.library = signed_bundle(h1, 30, true);
  a.sighash = h1;
  b.library = signed_bundle(h2, -7, true);
  b.sighash = h2;
  restricted.library = signed_bundle(h1, 5, false);
  restricted.sighash = h1;
  struct Case {
    const char* what;
    std::vector<Item> items;
  };
  const Case cases[] = {
      {"no library form", {no_library}},
      {"a valid bundle beside one without its library form", {a, no_library}},
      {"cross-address payments forbidden under the V2 key", {restricted}},
      {"signed bundles with a forged proof", {a, b}},
  };
  for (const Case& c : cases) {
    // Names the failing row, since all rows share one expectation.
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(pool_library_backend()->validate(c.items, 1));
  }
}

// A version whose key is still being built: its verifications wait for that key, while the other versions
// verify and keys are given meanwhile; a build that yields no key leaves its verifications refused.
TEST(PrimitivesVird2Backend, VerificationsWaitForTheirVersionsKeyBeingBuiltAndForNothingElse) {
  using Key = std::shared_ptr<const vird2_proofs::ActionVerifyingKey>;
  const auto key_of = [](ProtocolVersion v) {
    return std::make_shared<const vird2_proofs::ActionVerifyingKey>(
        vird2_gadgets::action::action_verifying_key(process_action_proving_keys().keys_for(v)));
  };
  const Key v2 = key_of(ProtocolVersion::V2);
  install_action_verifying_key(v2);
  Bytes32 h{};
  h.fill(0x44);
  // Its proof is junk, so validate answers false with or without waiting. What the test observes
  // is when the answer comes.
  Item forged;
  forged.library = signed_bundle(h, 30, false);
  forged.sighash = h;

  std::promise<Key> building;
  // The future has no value yet, so version 2 counts as still being built.
  provide_action_verifying_key(2, building.get_future().share());
  std::atomic<bool> answered{false};
  // Validation blocks until the key arrives, so it needs a thread of its own; on this one the test
  // would never reach set_value.
  std::thread waiting([&] {
    EXPECT_FALSE(pool_library_backend()->validate(std::span(&forged, 1), 2));
    answered = true;
  });
  // Version 1 has its key and must answer while the other thread is held.
  EXPECT_FALSE(pool_library_backend()->validate(std::span(&forged, 1), 1));
  install_action_verifying_key(v2);
  // Gives the waiting thread time to finish wrongly before the flag is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(answered.load()) << "a verification went on without its version's key";
  // The key must be set before the join, which would otherwise wait forever.
  building.set_value(key_of(ProtocolVersion::V3));
  waiting.join();
  EXPECT_TRUE(answered.load());

  std::promise<Key> none;
  // The future is ready at once but holds a null key: validation must refuse, neither waiting nor
  // using the pointer.
  none.set_value(nullptr);
  provide_action_verifying_key(2, none.get_future().share());
  EXPECT_FALSE(pool_library_backend()->validate(std::span(&forged, 1), 2));
  // Replaces the null-key future with an empty one, so it does not stay behind for later tests.
  provide_action_verifying_key(2, {});
}

// Fails every batch that holds a bundle signed over the marked hash.
struct MarkedHashBackend : Backend {
  static constexpr std::uint8_t kMark = 0xEE;
  bool validate(std::span<const Item> items, std::uint8_t) const override {
    for (const auto& it : items)
      if (it.sighash[5] == kMark) return false;
    return true;
  }
};

// The batch of four is refused as a whole; verified one by one, only the marked item may fail.
TEST(PrimitivesVird2Backend, AFailedBatchThroughTheServiceFailsOnlyTheBadBundle) {
  install_backend(std::make_shared<MarkedHashBackend>());
  auto clock = std::make_shared<platform::ManualClock>();
  Service service = make_service(2, batch_control::BatchSettings{}, clock);
  std::vector<batch_control::Future<Answer>> answers;
  for (std::uint8_t i = 0; i < 4; ++i) {
    Bytes32 h{};
    // The hashes are filled with 0x50 to 0x53, so none carries the mark 0xEE by chance.
    h.fill(static_cast<std::uint8_t>(0x50 + i));
    Item it;
    it.bundle = std::make_shared<const norla_chain::transaction::ActionBundle>(
        *norla_chain::transaction::ActionBundle::from_parts({norla_chain::transaction::Action{}}, {true, true, true}, 0,
                                                             {}, {}, {}, norla_chain::transaction::ActionPool::Tesmara, 2));
    it.sighash = h;
    // Byte 5 is the one MarkedHashBackend reads.
    if (i == 1) it.sighash[5] = MarkedHashBackend::kMark;
    answers.push_back(service.oneshot(it));
  }
  clock->advance(std::chrono::milliseconds(0));
  clock->advance(std::chrono::milliseconds(5));
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i].get().ok(), i != 1) << i;
  // The backend is process-wide, so the fake one is removed again.
  install_backend(nullptr);
}

}  // namespace
}  // namespace norla_consensus::primitives::vird2
