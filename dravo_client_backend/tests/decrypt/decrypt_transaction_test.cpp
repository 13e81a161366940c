// Trial decryption of whole transactions with incoming and outgoing viewing keys of several accounts.
#include <gtest/gtest.h>

#include "../scanning/chain_fixture.hpp"
#include "dravo_client_backend/decrypt/decrypt_transaction.hpp"

namespace dravo_client_backend::decrypt {
namespace decrypt_transaction_test {

using namespace dcb_scan_test;
using dravo_protocol::NetworkUpgrade;
using Keys = std::map<scanning::AccountUuid, dravo_keys::UnifiedFullViewingKey>;

// Members are initialised in the order they are declared, so network must stay above the two
// accounts built from it. A has the smaller id, which the tests on map order depend on, and the
// fixed seed makes the generated outputs repeatable.
struct Accounts {
  dravo_protocol::WalletNetwork network = all_upgrades_network();
  SeededRandom rng{41};
  TestAccount a = TestAccount::make(network, 0x91, uuid(0x01));
  TestAccount b = TestAccount::make(network, 0x92, uuid(0x02));
};

TEST(TrialDecryptTransaction, EffectiveHeightFallsBackFromMinedToTipToActivation) {
  const auto net = all_upgrades_network();
  dravo_protocol::WalletNetwork::RegtestHeights none{};
  const auto bare = dravo_protocol::WalletNetwork::regtest(none);
  // A mined height wins over the tip. Without one the transaction is taken to be mined in the next
  // block, 100 + 1 = 101. At the largest 32-bit height adding one would wrap to 0, so the value
  // stays put. With neither height known the activation height is used: 1 on this network, and 0
  // on the one whose heights were left unset.
  EXPECT_EQ(effective_decryption_height(net, 7u, 100u), 7u);
  EXPECT_EQ(effective_decryption_height(net, std::nullopt, 100u), 101u);
  EXPECT_EQ(effective_decryption_height(net, std::nullopt, 0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(effective_decryption_height(net, std::nullopt, std::nullopt), 1u);
  EXPECT_EQ(effective_decryption_height(bare, std::nullopt, std::nullopt), 0u);
}

TEST(TrialDecryptTransaction, IncomingAndOutgoingRecordsPerAccountInMapOrder) {
  Accounts s;
  // B pays A (external) and itself (internal change) in Velmont, and A in Tesmara, using B's outgoing keys.
  std::optional<velmont_crypto::Note> to_a, change_b;
  TxParts p;
  // The third output goes to a stranger and is made without an outgoing key, so neither account
  // can open it. The notes handed back through to_a and change_b are what the decrypted notes are
  // compared with.
  p.velmont_outputs = {velmont_output(s.a.velmont_external, 10, s.rng, s.b.velmont_ovk(), 7, &to_a),
                       velmont_output(s.b.velmont_internal, 11, s.rng, s.b.velmont_ovk(), 8, &change_b),
                       velmont_output(stranger_velmont(3), 12, s.rng)};
  p.tesmara_actions = {action_to(s.a.tesmara_external, 13, tesmara::NoteVersion::V1, s.rng, {}, s.b.tesmara_ovk(), 9)};
  const auto tx = make_tx(std::move(p));
  // B is listed first on purpose: the map sorts by account id, so A's records must still come
  // first.
  const Keys keys{{s.b.id, s.b.ufvk}, {s.a.id, s.a.ufvk}};
  const auto d = trial_decrypt_transaction(s.network, 50u, std::nullopt, *tx, keys);
  // The result points at the caller's transaction instead of owning a copy, so tx has to outlive
  // d.
  EXPECT_EQ(d.transaction, tx.get());
  EXPECT_EQ(d.mined_height, std::optional<BlockHeight>(50));

  // A (smaller id) first: its incoming note; then B: the outgoing record of the same output and its change.
  ASSERT_EQ(d.velmont_outputs.size(), 3u);
  EXPECT_EQ(d.velmont_outputs[0].account, s.a.id);
  EXPECT_EQ(d.velmont_outputs[0].index, 0u);
  EXPECT_EQ(d.velmont_outputs[0].transfer_type, TransferType::incoming(Scope::External));
  EXPECT_EQ(d.velmont_outputs[0].note, *to_a);
  EXPECT_EQ(d.velmont_outputs[0].memo.bytes, memo_of(7));
  EXPECT_FALSE(d.velmont_outputs[0].bundle_kind);
  EXPECT_EQ(d.velmont_outputs[1].account, s.b.id);
  EXPECT_EQ(d.velmont_outputs[1].index, 0u);
  EXPECT_EQ(d.velmont_outputs[1].transfer_type, TransferType::outgoing());
  EXPECT_EQ(d.velmont_outputs[2].account, s.b.id);
  EXPECT_EQ(d.velmont_outputs[2].index, 1u);
  // Decrypted by the internal incoming key; never also tried with the outgoing keys for the same account.
  EXPECT_EQ(d.velmont_outputs[2].transfer_type, TransferType::incoming(Scope::Internal));
  EXPECT_EQ(d.velmont_outputs[2].note, *change_b);

  // A single action gives two records as well, incoming for A and outgoing for B.
  ASSERT_EQ(d.tesmara_outputs.size(), 2u);
  EXPECT_EQ(d.tesmara_outputs[0].transfer_type, TransferType::incoming(Scope::External));
  EXPECT_EQ(d.tesmara_outputs[0].bundle_kind, BundleKind::Tesmara);
  EXPECT_EQ(d.tesmara_outputs[0].memo.bytes, memo_of(9));
  EXPECT_EQ(d.tesmara_outputs[1].account, s.b.id);
  EXPECT_EQ(d.tesmara_outputs[1].transfer_type, TransferType::outgoing());
  EXPECT_TRUE(d.harvenel_outputs.empty());
}

TEST(TrialDecryptTransaction, TransparentOnlyAccountOpensOutputsWithItsShieldingKeys) {
  Accounts s;
  dravo_keys::UnifiedFullViewingKey transparent_only;
  // Only the transparent part is copied, so this key has no shielded viewing keys of its own to
  // try.
  transparent_only.transparent = s.a.ufvk.transparent;
  const auto& tpk = std::get<dravo_transparent::TransparentAccountPubKey>(s.a.ufvk.transparent);
  const auto internal_ovk = dravo_transparent::transparent_internal_ovk(tpk);
  TxParts p;
  // The recipients are B's addresses and B is not in the key map, so the outgoing keys are the
  // only way to open these outputs. The Velmont output uses the external one and the Harvenel
  // action the internal one, so losing either would leave one of the lists empty.
  p.velmont_outputs = {velmont_output(s.b.velmont_external, 5, s.rng, dravo_transparent::transparent_external_ovk(tpk))};
  p.harvenel_actions = {action_to(s.b.tesmara_external, 6, tesmara::NoteVersion::V2, s.rng, {},
                                  tesmara::OutgoingViewingKey(internal_ovk))};
  const auto tx = make_tx(std::move(p));
  const auto d = trial_decrypt_transaction(s.network, std::nullopt, 10u, *tx, Keys{{s.a.id, transparent_only}});
  // The chain tip of 10 helps to choose the decryption height only; it is not reported as a mined
  // height.
  EXPECT_FALSE(d.mined_height);
  ASSERT_EQ(d.velmont_outputs.size(), 1u);
  EXPECT_EQ(d.velmont_outputs[0].transfer_type, TransferType::outgoing());
  ASSERT_EQ(d.harvenel_outputs.size(), 1u);
  EXPECT_EQ(d.harvenel_outputs[0].transfer_type, TransferType::outgoing());
  EXPECT_EQ(d.harvenel_outputs[0].bundle_kind, BundleKind::Harvenel);
  EXPECT_EQ(d.harvenel_outputs[0].note.version, tesmara::NoteVersion::V2);
}

TEST(TrialDecryptTransaction, LeadBytesFollowThePoolAndTheHeight) {
  Accounts s;
  const Keys keys{{s.a.id, s.a.ufvk}};
  // A Tesmara-version plaintext in the Harvenel bundle and a Harvenel one in the Tesmara bundle open nowhere.
  TxParts crossed;
  // Both actions are addressed to A, whose key is in the map, so the mismatch between note version
  // and bundle is the only reason for them to stay closed.
  crossed.tesmara_actions = {action_to(s.a.tesmara_external, 1, tesmara::NoteVersion::V2, s.rng)};
  crossed.harvenel_actions = {action_to(s.a.tesmara_external, 2, tesmara::NoteVersion::V1, s.rng)};
  const auto c = trial_decrypt_transaction(s.network, 5u, std::nullopt, *make_tx(std::move(crossed)), keys);
  EXPECT_TRUE(c.tesmara_outputs.empty());
  EXPECT_TRUE(c.harvenel_outputs.empty());

  // A seed-form Velmont note (lead byte 0x02): refused at height 0 (before Worsel), taken from height 1.
  TxParts v;
  v.velmont_outputs = {velmont_output(s.a.velmont_external, 3, s.rng)};
  const auto tx = make_tx(std::move(v));
  // The same transaction and keys are used three times and only the mined height changes, so the
  // height alone decides. The call at 40000 shows that this form is still accepted much later.
  EXPECT_TRUE(trial_decrypt_transaction(s.network, 0u, std::nullopt, *tx, keys).velmont_outputs.empty());
  EXPECT_EQ(trial_decrypt_transaction(s.network, 1u, std::nullopt, *tx, keys).velmont_outputs.size(), 1u);
  EXPECT_EQ(trial_decrypt_transaction(s.network, 40000u, std::nullopt, *tx, keys).velmont_outputs.size(), 1u);

  // Nothing to decrypt: three empty lists, the mined height kept.
  TxParts t;
  t.vout = {pay(s.a.transparent, 1)};
  const auto none = trial_decrypt_transaction(s.network, 9u, std::nullopt, *make_tx(std::move(t)), keys);
  EXPECT_TRUE(none.velmont_outputs.empty() && none.tesmara_outputs.empty() && none.harvenel_outputs.empty());
  EXPECT_EQ(none.mined_height, std::optional<BlockHeight>(9));
  // This transaction opened at height 1 with A's key, so the empty result comes from the empty key
  // map.
  EXPECT_TRUE(trial_decrypt_transaction(s.network, 1u, std::nullopt, *tx, Keys{}).velmont_outputs.empty());

  // The decryption results above are either incoming or outgoing. The wallet-internal type is
  // refused with a panic, which the test catches as an exception.
  EXPECT_THROW(assert_shielded_transfer_type(TransferType::wallet_internal()), platform::Panic);
}

}  // namespace decrypt_transaction_test
}  // namespace dravo_client_backend::decrypt
