// Transactions with Tesmara and Harvenel bundles: built, proved with the real action keys, signed over
// the shielded signature hash, written and read back; and the builder's action-pool refusals.
#include <gtest/gtest.h>

// The pool library's wallet helpers: seeded source, keys, notes placed in an empty tree.
#include "tesmara_test_support/builder_support.hpp"
#include "dravo_primitives/builder.hpp"
#include "dravo_primitives/serialize.hpp"
#include "dravo_primitives/sighash.hpp"
#include "tesmara_prover/action_prover.hpp"

namespace dravo_primitives {
namespace {

using tesmara::test::place_note;
using tesmara::test::SeededRandom;
using tesmara::test::TestWallet;
using dravo_protocol::NetworkUpgrade;

// Every upgrade through `last` active from height 1.
dravo_protocol::WalletNetwork network_through(NetworkUpgrade last) {
  dravo_protocol::WalletNetwork::RegtestHeights h{};
  for (std::size_t i = 0; i <= static_cast<std::size_t>(last); ++i) h[i] = 1;
  return dravo_protocol::WalletNetwork::regtest(h);
}

const velmont_crypto::VelmontProver& no_velmont_parameters() {
  static const velmont_crypto::VelmontProver p{};
  return p;
}

// Written, read back under its branch, identical; the action bundle verifies under the signature
// hash of the transaction as read.
const ActionBundle& round_trip_and_verify(const Transaction& tx, bool harvenel, tesmara::ProtocolVersion key) {
  auto bytes = transaction_to_bytes(tx.data());
  EXPECT_TRUE(bytes.ok());
  auto back = read_transaction(*bytes, tx->consensus_branch_id);
  EXPECT_TRUE(back.ok()) << (back.ok() ? "" : back.error().message);
  EXPECT_EQ(back->txid(), tx.txid());
  const Bytes32 sighash = tx_signature_hash(prepare_digest_cache(back->data()), SighashInput::shielded());
  const auto& bundle = harvenel ? back->data().harvenel_bundle : back->data().tesmara_bundle;
  EXPECT_TRUE(bundle.has_value());
  EXPECT_TRUE(tesmara::verify_authorized_bundle(*bundle, sighash,
                                                tesmara::process_action_proving_keys().keys_for(key)));
  const auto& own = harvenel ? tx->harvenel_bundle : tx->tesmara_bundle;
  return *own;
}

TEST(TransactionBuilderActions, V5TesmaraSpendPaymentAndChangeProveSignAndRoundTrip) {
  SeededRandom rng(31);
  TestWallet alice(rng), bob(rng);
  const auto p = place_note(alice.address, 100'000, tesmara::NoteVersion::V1, rng);
  BuildMode::Standard mode;
  mode.tesmara_anchor = p.anchor.to_bytes();
  const auto net = network_through(NetworkUpgrade::Nu6);
  TransactionBuilder b(net, 100, BuildMode::standard(mode));
  ASSERT_TRUE(b.add_tesmara_spend(alice.fvk, p.note, p.path).ok());
  ASSERT_TRUE(b.add_tesmara_output(std::nullopt, bob.address, 50'000, tesmara::Memo{}).ok());
  // Two actions: the fee is 2000 dribs, so 5 dribs too much change is refused.
  {
    TransactionBuilder over = b;
    ASSERT_TRUE(over.add_tesmara_output(alice.fvk.ovk(tesmara::TesmaraKeyScope::Internal), alice.internal, 47'995,
                                        tesmara::Memo{}).ok());
    auto r = std::move(over).build({}, {}, rng, no_velmont_parameters());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "The transaction requires an additional change output of DribBalance(5) dribs");
  }
  ASSERT_TRUE(b.add_tesmara_change_output(alice.fvk.ovk(tesmara::TesmaraKeyScope::Internal), alice.internal, 48'000,
                                          alice.fvk, tesmara::Memo{}).ok());
  {  // no action proving keys: the bundle cannot be finished
    auto r = TransactionBuilder(b).build({}, {}, rng, no_velmont_parameters());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Proof(the action proving keys are not loaded)");
  }
  {  // the spend's key is needed
    auto r = TransactionBuilder(b).build({}, {}, rng, no_velmont_parameters(), {},
                                         &tesmara::process_action_proving_keys());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "MissingSignatures");
  }
  const tesmara::SpendAuthorizingKey keys[] = {alice.ask()};
  auto built = std::move(b).build({}, {}, rng, no_velmont_parameters(), keys, &tesmara::process_action_proving_keys());
  ASSERT_TRUE(built.ok()) << built.error().message();
  EXPECT_EQ(built->transaction->version, TxVersion::v5());
  const auto& bundle = round_trip_and_verify(built->transaction, false, tesmara::ProtocolVersion::InsecureV1);
  EXPECT_EQ(bundle.actions().size(), 2u);
  EXPECT_EQ(bundle.value_balance(), 2'000);
  ASSERT_EQ(built->tesmara_metadata.output_actions.size(), 2u);
  const auto& paid = bundle.actions()[built->tesmara_metadata.output_actions[0]];
  auto dec = tesmara::try_note_decryption(tesmara::NoteVersion::V1, bob.fvk.ivk(), tesmara::action_output_view(paid));
  ASSERT_TRUE(dec.has_value());
  EXPECT_EQ(dec->note.value.inner(), 50'000u);
  EXPECT_TRUE(built->harvenel_metadata.spend_actions.empty());
}

TEST(TransactionBuilderActions, V6HarvenelBundleProvesWithTheV3Key) {
  SeededRandom rng(32);
  TestWallet alice(rng), bob(rng);
  const auto p = place_note(alice.address, 30'000, tesmara::NoteVersion::V2, rng);
  BuildMode::Standard mode;
  mode.harvenel_anchor = p.anchor.to_bytes();
  TransactionBuilder b(network_through(NetworkUpgrade::Nu7), 100, BuildMode::standard(mode));
  EXPECT_EQ(b.version(), TxVersion::v6());
  EXPECT_FALSE(b.has_tesmara_builder());
  // A Tesmara-version note (code 0, note version 2) is refused with its version in the message.
  const auto tesmara_note = place_note(alice.address, 1, tesmara::NoteVersion::V1, rng);
  EXPECT_EQ(b.add_harvenel_spend(alice.fvk, tesmara_note.note, tesmara_note.path).error().message(),
            "Could not add Harvenel spend: note version V2 is unsupported");
  ASSERT_TRUE(b.add_harvenel_spend(alice.fvk, p.note, p.path).ok());
  ASSERT_TRUE(b.add_harvenel_output(std::nullopt, bob.address, 28'000, tesmara::Memo{}).ok());
  auto bad = TransactionBuilder(b).propose_version(TxVersion::v5());
  EXPECT_EQ(bad.error().message(), "Proposed transaction version V5 is not valid for consensus branch Nu7");
  const tesmara::SpendAuthorizingKey keys[] = {alice.ask()};
  auto built = std::move(b).build({}, {}, rng, no_velmont_parameters(), keys, &tesmara::process_action_proving_keys());
  ASSERT_TRUE(built.ok()) << built.error().message();
  const auto& bundle = round_trip_and_verify(built->transaction, true, tesmara::ProtocolVersion::V3);
  EXPECT_EQ(bundle.bundle_version(), tesmara::BundleVersion::harvenel_v3());
  EXPECT_EQ(bundle.flags_byte(), 0x07);
}

TEST(TransactionBuilderActions, PoolRulesByBranchAndMode) {
  SeededRandom rng(33);
  TestWallet alice(rng), bob(rng);
  // Tesmara V3 forbids payments: only change can be made, and a payment is refused when it is added.
  const auto p = place_note(alice.address, 2'000, tesmara::NoteVersion::V1, rng);
  BuildMode::Standard mode;
  mode.tesmara_anchor = p.anchor.to_bytes();
  TransactionBuilder b(network_through(NetworkUpgrade::Nu6_3), 100, BuildMode::standard(mode));
  EXPECT_EQ(b.tesmara_bundle_version(), tesmara::BundleVersion::tesmara(tesmara::ProtocolVersion::V3));
  ASSERT_TRUE(b.add_tesmara_spend(alice.fvk, p.note, p.path).ok());
  auto r = b.add_tesmara_output(std::nullopt, bob.address, 0, tesmara::Memo{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "Could not add Tesmara recipient: Cross-address transfers are disabled for this builder; use "
            "add_change_output for wallet-controlled change");
  // A V4 proposal with Tesmara data names the pool.
  BuildMode::Standard m5;
  m5.tesmara_anchor = tesmara::tesmara_empty_root_32().to_bytes();
  TransactionBuilder v5(network_through(NetworkUpgrade::Nu6), 100, BuildMode::standard(m5));
  ASSERT_TRUE(v5.add_tesmara_output(std::nullopt, bob.address, 0, tesmara::Memo{}).ok());
  EXPECT_EQ(v5.propose_version(TxVersion::v4()).error().message(),
            "Tesmara is not supported for proposed transaction version V4 or consensus branch Nu6");
  // Coinbase at Nu6_3: no Tesmara builder (its version would be V3), a Harvenel one.
  TransactionBuilder cb(network_through(NetworkUpgrade::Nu6_3), 100, BuildMode::coinbase());
  EXPECT_FALSE(cb.has_tesmara_builder());
  EXPECT_TRUE(cb.has_harvenel_builder());
  EXPECT_EQ(cb.add_harvenel_spend(alice.fvk, place_note(alice.address, 0, tesmara::NoteVersion::V2, rng).note,
                                  tesmara::tesmara_merkle_path_dummy(rng))
                .error()
                .message(),
            "Could not add Harvenel spend: Spends are not enabled for this builder");
  // A non-canonical anchor gives no builder.
  BuildMode::Standard bad_anchor;
  bad_anchor.tesmara_anchor = tesmara::test::bytes_of(0xFF);
  EXPECT_FALSE(TransactionBuilder(network_through(NetworkUpgrade::Nu6), 100, BuildMode::standard(bad_anchor))
                   .has_tesmara_builder());
}

// The PCDT form runs the same checks and hands out each pool's unproven section.
TEST(TransactionBuilderActions, BuildForPcdtGivesTheActionSections) {
  SeededRandom rng(34);
  TestWallet alice(rng), bob(rng);
  const auto p = place_note(alice.address, 12'000, tesmara::NoteVersion::V2, rng);
  BuildMode::Standard mode;
  mode.harvenel_anchor = p.anchor.to_bytes();
  const auto net = network_through(NetworkUpgrade::Nu7);
  TransactionBuilder b(net, 200, BuildMode::standard(mode));
  ASSERT_TRUE(b.add_harvenel_spend(alice.fvk, p.note, p.path).ok());
  ASSERT_TRUE(b.add_harvenel_output(std::nullopt, bob.address, 10'000, tesmara::Memo{}).ok());
  {
    TransactionBuilder short_fee = b;
    ASSERT_TRUE(short_fee.add_harvenel_output(std::nullopt, bob.address, 5, tesmara::Memo{}).ok());
    EXPECT_EQ(std::move(short_fee).build_for_pcdt(rng).error().message(),
              "Insufficient funds for transaction construction; need an additional DribBalance(5) dribs");
  }
  auto parts = std::move(b).build_for_pcdt(rng);
  ASSERT_TRUE(parts.ok()) << parts.error().message();
  EXPECT_EQ(parts->version, TxVersion::v6());
  EXPECT_EQ(parts->expiry_height, 200u + 120u);
  EXPECT_FALSE(parts->tesmara.has_value());
  EXPECT_FALSE(parts->velmont.has_value());
  ASSERT_TRUE(parts->harvenel.has_value());
  const auto& [section, map] = *parts->harvenel;
  ASSERT_EQ(section.actions.size(), 2u);
  EXPECT_EQ(section.value_sum, tesmara::ValueSum::from_i64(2'000));
  EXPECT_EQ(section.bundle_version, tesmara::BundleVersion::harvenel_v3());
  EXPECT_EQ(section.actions[map.spend_actions[0]].spend.value->inner(), 12'000u);
  EXPECT_FALSE(section.proof.has_value());

  // Version 5 at Nu7: an empty Harvenel builder passes the version rules and gives no part.
  TransactionBuilder v5(net, 200, BuildMode::standard(mode));
  ASSERT_TRUE(v5.propose_version(TxVersion::v5()).ok());
  auto none = std::move(v5).build_for_pcdt(rng);
  ASSERT_FALSE(none.ok());  // nothing pays the grace fee
  EXPECT_EQ(none.error().message(),
            "Insufficient funds for transaction construction; need an additional DribBalance(2000) dribs");
}

}  // namespace
}  // namespace dravo_primitives
