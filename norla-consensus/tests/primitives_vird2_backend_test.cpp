#include <gtest/gtest.h>

#include "marso_curves/ctmul.hpp"
#include "marso_curves/curves.hpp"
#include "norla_consensus/primitives/vird2_backend.hpp"
#include "tesmara/authorization.hpp"
#include "tesmara/dummy.hpp"

namespace norla_consensus::primitives::vird2 {
namespace {

using namespace tesmara;

struct Signer {
  SpendingKey sk = tesmara_spending_key_random(reddsa::os_random());
  SpendAuthorizingKey ask = tesmara_ask_from_sk(sk);
  SpendValidatingKey ak = tesmara_fvk_from_sk(sk).ak();
};

MoraviPoint point_mul(std::uint64_t k) {
  return marso_curves::moravi_point_mul(marso_curves::moravi_generator(), Fq::from_u64(k));
}

// One signed action whose value commitment opens to `value` under the trapdoor 777, so the binding key
// derived from the bundle matches the binding signing key.
std::shared_ptr<const dravo_primitives::ActionBundle> signed_bundle(const Bytes32& sighash, std::int64_t value) {
  const Signer s;
  const Fq alpha = Fq::from_u64(9);
  TransmittedNoteCiphertext note;
  note.epk_bytes = tesmara_point_to_bytes(point_mul(12));
  const ValueCommitTrapdoor rcv(Fq::from_u64(777));
  Action<SpendSigningInfo> a{Nullifier::from_fp(Fp::from_u64(9)), s.ak.verification_key().randomize(alpha),
                             ExtractedNoteCommitment::from_fp(Fp::from_u64(10)), note,
                             ValueCommitment::derive(ValueSum::from_i64(value), rcv),
                             SpendSigningInfo{std::nullopt, {s.ak, alpha}}};
  ProvenAuthorization auth{{1, 2, 3}, into_bsk(rcv)};
  auto proven = *Bundle<ProvenAuthorization>::from_parts({a}, {true, true, true}, value, Anchor{Fp::from_u64(5)},
                                                         std::move(auth), BundleVersion::tesmara(ProtocolVersion::V2));
  const SpendAuthorizingKey keys[] = {s.ask};
  auto b = sign_bundle(proven, reddsa::os_random(), sighash, keys);
  if (!b.ok()) ADD_FAILURE() << "signing failed";
  return std::make_shared<const dravo_primitives::ActionBundle>(std::move(b).value());
}

TEST(PrimitivesVird2Backend, SignaturesOfTheBatchVerifyTogether) {
  Bytes32 h1{}, h2{};
  h1.fill(0x42);
  h2.fill(0x43);
  Item a, b;
  a.library = signed_bundle(h1, 30);
  a.sighash = h1;
  b.library = signed_bundle(h2, -7);
  b.sighash = h2;
  const Item both[] = {a, b};
  EXPECT_TRUE(verify_action_signatures(both));
  Item wrong_hash = b;
  wrong_hash.sighash[0] ^= 1;
  const Item with_bad[] = {a, wrong_hash};
  EXPECT_FALSE(verify_action_signatures(with_bad));
  // Without the circuit's verifying key the proofs cannot be shown valid.
  EXPECT_FALSE(pool_library_backend()->validate(both, 2));
  Item no_library;
  const Item missing[] = {no_library};
  EXPECT_FALSE(pool_library_backend()->validate(missing, 2));
}

// Signatures only: the proofs are another backend's concern in this test.
struct SignatureBackend : Backend {
  bool validate(std::span<const Item> items, std::uint8_t) const override { return verify_action_signatures(items); }
};

TEST(PrimitivesVird2Backend, RedMoraviBatchThroughTheServiceFailsOnlyTheBadBundle) {
  install_backend(std::make_shared<SignatureBackend>());
  auto clock = std::make_shared<platform::ManualClock>();
  Service service = make_service(2, batch_control::BatchSettings{}, clock);
  std::vector<batch_control::Future<Answer>> answers;
  for (std::uint8_t i = 0; i < 4; ++i) {
    Bytes32 h{};
    h.fill(static_cast<std::uint8_t>(0x50 + i));
    Item it;
    it.library = signed_bundle(h, 10 + i);
    it.bundle = std::make_shared<const norla_chain::transaction::ActionBundle>(
        *norla_chain::transaction::ActionBundle::from_parts({norla_chain::transaction::Action{}}, {true, true, true}, 0,
                                                             {}, {}, {}, norla_chain::transaction::ActionPool::Tesmara, 2));
    it.sighash = h;
    if (i == 1) it.sighash[5] ^= 1;  // signed over another hash
    answers.push_back(service.oneshot(it));
  }
  clock->advance(std::chrono::milliseconds(0));
  clock->advance(std::chrono::milliseconds(5));
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i].get().ok(), i != 1) << i;
  install_backend(nullptr);
}

}  // namespace
}  // namespace norla_consensus::primitives::vird2
