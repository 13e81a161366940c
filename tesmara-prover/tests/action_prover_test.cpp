#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.hpp"

#include "tesmara_test_support/builder_support.hpp"
#include "tesmara_prover/action_prover.hpp"
#include "tesmara/pcdt.hpp"
#include "tesmara/proof_size.hpp"

namespace tesmara {
namespace {

using test::place_note;
using test::SeededRandom;
using test::TestWallet;

// Building a proving key takes seconds: one per test binary.
const vird2_gadgets::action::ActionKeys& keys_v1() {
  return process_action_proving_keys().keys_for(ProtocolVersion::InsecureV1);
}

// The process-wide keys outlive the exit handlers: a thread that a bounded shutdown leaves behind (the
// node's block template builder, mid-proof) may still be reading them while the process ends. An exit
// handler registered before the keys are built runs after everything registered later, so it reads them
// where such a thread would; under the address sanitizer a read of destroyed keys ends the child with an
// error report instead of status 0.
const vird2_gadgets::action::ActionKeys* keys_at_exit = nullptr;
void read_keys_at_exit() {
  if (keys_at_exit) (void)vird2_gadgets::action::action_verifying_key(*keys_at_exit);
}

TEST(ProcessActionProvingKeysDeathTest, AReaderAfterTheExitHandlersFindsThemIntact) {
  // A fresh process, so that the keys are built after the handler is registered.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(read_keys_at_exit);
        keys_at_exit = &keys_v1();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// One real spend and one payment, padded to two actions, proved with the real key and signed.
TEST(Vird2ActionProver, RealSpendAndOutputProveVerifyAndSign) {
  SeededRandom rng(21);
  TestWallet alice(rng), bob(rng);
  const auto p = place_note(alice.address, 10'000, NoteVersion::V1, rng);
  const auto v = BundleVersion::tesmara(ProtocolVersion::InsecureV1);
  auto b = ActionBundleBuilder::create(BundleKind::transactional(), v, test::all_flags(v), p.anchor).value();
  ASSERT_TRUE(b.add_spend(alice.fvk, p.note, p.path).ok());
  ASSERT_TRUE(b.add_output(std::nullopt, bob.address, NoteValue{9'000}, Memo{}).ok());
  auto built = std::move(b).build(rng).value();
  ASSERT_TRUE(built.has_value());
  ASSERT_EQ(built->bundle.actions().size(), 2u);

  const auto& prover = process_action_proving_keys().prover_for(ProtocolVersion::InsecureV1);
  auto proven = prove_actions(built->bundle, prover, rng);
  ASSERT_TRUE(proven.ok()) << proven.error().debug();
  const Bytes32 sighash = test::bytes_of(0x11);
  const SpendAuthorizingKey keys[] = {alice.ask()};
  auto authorized = sign_bundle(proven.value(), rng, sighash, keys);
  ASSERT_TRUE(authorized.ok());
  const auto& ab = authorized.value();
  EXPECT_EQ(ab.value_balance(), 1'000);
  EXPECT_TRUE(verify_authorized_bundle(ab, sighash, keys_v1()));
  EXPECT_TRUE(binding_verification_key(ab).verify(sighash, ab.authorization().binding_signature).ok());
  // Another signature hash, or a proof bit flipped, fails.
  EXPECT_FALSE(verify_authorized_bundle(ab, test::bytes_of(0x12), keys_v1()));
  Authorized bad = ab.authorization();
  bad.proof[100] ^= 1;
  auto tampered = Bundle<Authorized>::from_parts(ab.actions(), ab.flags(), ab.value_balance(), ab.anchor(), bad,
                                                 ab.bundle_version());
  EXPECT_FALSE(verify_authorized_bundle(*tampered, sighash, keys_v1()));
}

// Keeps the messages of the batch target while installed, at the debug filter.
struct BatchLog : platform::log::Subscriber {
  std::mutex mu;
  std::vector<std::string> messages;
  void span_fields(std::string&, const platform::log::Field*, std::size_t) const override {}
  void on_event(const platform::log::EventRecord& e) override {
    std::lock_guard g(mu);
    if (e.target == "tesmara::bundle::batch_validity") messages.emplace_back(e.message);
  }
};
struct CapturedBatchLog {
  std::shared_ptr<BatchLog> log = std::make_shared<BatchLog>();
  CapturedBatchLog() {
    EXPECT_TRUE(platform::log::set_filter("debug"));
    platform::log::set_subscriber(log);
  }
  ~CapturedBatchLog() {
    platform::log::set_subscriber(nullptr);
    (void)platform::log::set_filter("info");
  }
};

// A bundle that forbids cross-address payments (Tesmara V3: a spend and its change) enters only a
// collector with the V3 key; the signature batch is checked before the proofs, and its failure is logged.
TEST(ActionBatchCollector, QueuesUnderItsKeyAndChecksSignaturesFirst) {
  SeededRandom rng(25);
  TestWallet alice(rng);
  const auto p = place_note(alice.address, 5'000, NoteVersion::V1, rng);
  const auto v = BundleVersion::tesmara(ProtocolVersion::V3);
  auto b = ActionBundleBuilder::create(BundleKind::transactional(), v, test::all_flags(v), p.anchor).value();
  ASSERT_TRUE(b.add_spend(alice.fvk, p.note, p.path).ok());
  ASSERT_TRUE(b.add_change_output(alice.fvk, std::nullopt, alice.internal, NoteValue{4'000}, Memo{}).ok());
  auto built = std::move(b).build(rng).value();
  ASSERT_TRUE(built.has_value());
  const std::size_t actions = built->bundle.actions().size();
  auto proven = prove_actions(built->bundle, process_action_proving_keys().prover_for(ProtocolVersion::V3), rng);
  ASSERT_TRUE(proven.ok()) << proven.error().debug();
  const Bytes32 sighash = test::bytes_of(0x31);
  const SpendAuthorizingKey keys[] = {alice.ask()};
  auto authorized = sign_bundle(proven.value(), rng, sighash, keys);
  ASSERT_TRUE(authorized.ok());
  const Bundle<Authorized>& bundle = authorized.value();

  const auto v2_key = vird2_gadgets::action::action_verifying_key(process_action_proving_keys().keys_for(ProtocolVersion::V2));
  ActionBatchCollector v2(v2_key);
  EXPECT_TRUE(v2.queue_bundle(bundle, sighash));
  {
    // Nothing was queued: the V3 proof would fail under the V2 key, so only an empty batch passes.
    CapturedBatchLog captured;
    EXPECT_TRUE(validate_action_batch(std::move(v2), rng));
    EXPECT_TRUE(captured.log->messages.empty());
  }
  EXPECT_FALSE(verify_authorized_bundle(bundle, sighash, process_action_proving_keys().keys_for(ProtocolVersion::V2)));

  const auto v3_key = vird2_gadgets::action::action_verifying_key(process_action_proving_keys().keys_for(ProtocolVersion::V3));
  ASSERT_GE(actions, 2u);
  enum class Edit { None, FlipProof, SwapFirstSpendSig, LastSpendSigAsBinding };
  struct Case {
    const char* what;
    Bytes32 sighash;
    Edit edit;
    bool valid;
    std::vector<std::string> logged;
  };
  const std::vector<std::string> bad_signature = {"RedMoravi batch validation failed: Invalid signature."};
  // Every spend-authorisation signature, the binding signature and the proof are queued: a fault in any
  // one of them fails the batch.
  const Case cases[] = {
      {"as signed", sighash, Edit::None, true, {}},
      {"another signature hash", test::bytes_of(0x32), Edit::None, false, bad_signature},
      {"a flipped proof bit", sighash, Edit::FlipProof, false, {}},
      {"the first action signed with the second's signature", sighash, Edit::SwapFirstSpendSig, false, bad_signature},
      {"a spend signature as the binding signature", sighash, Edit::LastSpendSigAsBinding, false, bad_signature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Authorized auth = bundle.authorization();
    std::vector<Action<Signature>> edited = bundle.actions();
    if (c.edit == Edit::FlipProof) auth.proof[100] ^= 1;
    if (c.edit == Edit::SwapFirstSpendSig) edited[0].authorization = edited[1].authorization;
    if (c.edit == Edit::LastSpendSigAsBinding) auth.binding_signature = edited.back().authorization;
    auto item = Bundle<Authorized>::from_parts(std::move(edited), bundle.flags(), bundle.value_balance(),
                                               bundle.anchor(), auth, bundle.bundle_version());
    ASSERT_TRUE(item.has_value());
    ActionBatchCollector collector(v3_key);
    ASSERT_FALSE(collector.queue_bundle(*item, c.sighash));
    CapturedBatchLog captured;
    EXPECT_EQ(validate_action_batch(std::move(collector), rng), c.valid);
    EXPECT_EQ(captured.log->messages, c.logged);
  }
}

// The PCDT road: built as data, finalised, proved by the prover role, signed by the spender and
// extracted; the result verifies like a bundle the wallet proved itself.
TEST(Vird2ActionProver, PcdtSectionProvesAndExtractsToAVerifyingBundle) {
  SeededRandom rng(22);
  TestWallet alice(rng), bob(rng);
  const auto p = place_note(alice.address, 8'000, NoteVersion::V1, rng);
  const auto v = BundleVersion::tesmara(ProtocolVersion::InsecureV1);
  auto b = ActionBundleBuilder::create(BundleKind::transactional(), v, test::all_flags(v), p.anchor).value();
  ASSERT_TRUE(b.add_spend(alice.fvk, p.note, p.path).ok());
  ASSERT_TRUE(b.add_output(std::nullopt, bob.address, NoteValue{7'000}, Memo{}).ok());
  auto [section, map] = build_for_pcdt(std::move(b), rng).value();
  const auto effects = extract_effects(section).value();
  ASSERT_TRUE(effects.has_value());
  const Bytes32 sighash = tesmara_bundle_txid_digest(*effects, false).value();
  ASSERT_TRUE(finalize_io(section, sighash, rng).ok());
  const auto& prover = process_action_proving_keys().prover_for(ProtocolVersion::InsecureV1);
  auto proved = pcdt_prove(section, prover, rng);
  ASSERT_TRUE(proved.ok()) << proved.error().debug();
  auto& spend = section.actions[map.spend_actions[0]].spend;
  spend.spend_auth_sig = alice.ask().randomize(*spend.alpha).sign(sighash, rng);

  std::vector<Action<Signature>> actions;
  for (const auto& a : section.actions) actions.push_back(extract_signed_action(a).value());
  const Signature binding = section.binding_signing_key->sign(sighash, rng);
  auto bundle = Bundle<Authorized>::from_parts(std::move(actions), section.flags, effects->value_balance(),
                                               section.anchor, Authorized{*section.proof, binding}, section.bundle_version);
  ASSERT_TRUE(bundle.has_value());
  EXPECT_TRUE(verify_authorized_bundle(*bundle, sighash, keys_v1()));
}


// The proof length every reader and consensus check enforces is what the prover really emits: proved
// once per action count under each circuit version, with outputs only so the count is exactly n.
TEST(Vird2ActionProver, ProofLengthIsFixedByTheActionCount) {
  SeededRandom rng(23);
  TestWallet alice(rng), bob(rng);
  const auto p = place_note(alice.address, 1'000, NoteVersion::V1, rng);
  const BundleVersion versions[] = {BundleVersion::tesmara(ProtocolVersion::InsecureV1),
                                    BundleVersion::tesmara(ProtocolVersion::V2), BundleVersion::harvenel_v3()};
  for (const BundleVersion v : versions) {
    const auto& keys = process_action_proving_keys().keys_for(v.protocol_version);
    const auto& prover = process_action_proving_keys().prover_for(v.protocol_version);
    for (std::uint8_t n = 1; n <= 3; ++n) {
      SCOPED_TRACE(testing::Message() << "protocol version " << int(v.protocol_version) << ", pool "
                                      << int(v.value_pool) << ", " << int(n) << " actions");
      auto b = ActionBundleBuilder::create(BundleKind::transactional(false, n), v, test::all_flags(v), p.anchor)
                   .value();
      ASSERT_TRUE(b.add_output(std::nullopt, bob.address, NoteValue{0}, Memo{}).ok());
      auto built = std::move(b).build(rng).value();
      ASSERT_TRUE(built.has_value());
      ASSERT_EQ(built->bundle.actions().size(), n);
      auto proven = prove_actions(built->bundle, prover, rng);
      ASSERT_TRUE(proven.ok()) << proven.error().debug();
      const Bytes32 sighash = test::bytes_of(0x21);
      auto authorized = sign_bundle(proven.value(), rng, sighash, {});
      ASSERT_TRUE(authorized.ok());
      EXPECT_EQ(authorized->authorization().proof.size(), action_proof_size(n));
      EXPECT_TRUE(verify_authorized_bundle(*authorized, sighash, keys));
    }
  }
  EXPECT_EQ(action_proof_size(1), 4992u);
  EXPECT_EQ(action_proof_size(2), 7264u);
}

}  // namespace
}  // namespace tesmara
