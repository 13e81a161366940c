// The outputs of a built transaction that unified full viewing keys open: by account and scope, with
// the whole memo, and the Velmont plaintext rule taken from the height.
#include <gtest/gtest.h>

#include "tesmara_test_support/builder_support.hpp"
#include "velmont_crypto_test_support/builder_support.hpp"
#include "dravo_primitives/builder.hpp"
#include "dravo_primitives/decrypt.hpp"
#include "tesmara_prover/action_prover.hpp"

namespace dravo_primitives {
namespace {

using dravo_protocol::NetworkUpgrade;

dravo_protocol::WalletNetwork network_through(NetworkUpgrade last) {
  dravo_protocol::WalletNetwork::RegtestHeights h{};
  for (std::size_t i = 0; i <= static_cast<std::size_t>(last); ++i) h[i] = 1;
  return dravo_protocol::WalletNetwork::regtest(h);
}

TEST(DecryptWithViewingKeys, AccountsScopesMemosAndThePlaintextRule) {
  const builder_test::Wallet w;
  const auto payee_key = builder_test::wallet_key(9);
  tesmara::test::SeededRandom trng(41);
  tesmara::test::TestWallet alice(trng), bob(trng), stranger(trng);
  const auto placed = tesmara::test::place_note(alice.address, 100'000, tesmara::NoteVersion::V1, trng);
  const auto net = network_through(NetworkUpgrade::Nu6);
  BuildMode::Standard mode;
  mode.velmont_anchor = w.tree.anchor;
  mode.tesmara_anchor = placed.anchor.to_bytes();
  TransactionBuilder b(net, 40'000, BuildMode::standard(mode));
  velmont_crypto::Memo memo{};
  memo[0] = 'h';
  memo[1] = 'i';
  ASSERT_TRUE(b.add_velmont_output(w.fvk().ovk, w.payee, 1000, memo).ok());
  ASSERT_TRUE(b.add_velmont_output(w.fvk().ovk, w.addr, 2000, velmont_crypto::Memo{}).ok());
  ASSERT_TRUE(b.add_tesmara_spend(alice.fvk, placed.note, placed.path).ok());
  ASSERT_TRUE(b.add_tesmara_output(std::nullopt, bob.address, 50'000, tesmara::Memo{}).ok());
  // Two Velmont outputs and two actions: 4000 dribs of fee.
  ASSERT_TRUE(b.add_tesmara_change_output(alice.fvk.ovk(tesmara::TesmaraKeyScope::Internal), alice.internal, 43'000,
                                          alice.fvk, tesmara::Memo{}).ok());
  const tesmara::SpendAuthorizingKey keys[] = {alice.ask()};
  builder_test::SeededRng rng(42);
  const velmont_crypto::VelmontProver prover{velmont_crypto::VelmontSpendParameters{}, builder_test::output_params()};
  auto built = std::move(b).build({}, {}, rng, prover, keys, &tesmara::process_action_proving_keys());
  ASSERT_TRUE(built.ok()) << built.error().message();
  const Transaction& tx = built->transaction;

  std::map<std::uint32_t, dravo_keys::UnifiedFullViewingKey> ufvks;
  ufvks[3].velmont = velmont_crypto::velmont_full_viewing_key(w.key);
  ufvks[3].tesmara = alice.fvk;
  ufvks[5].velmont = velmont_crypto::velmont_full_viewing_key(payee_key);
  ufvks[5].tesmara = bob.fvk;
  ufvks[8].tesmara = stranger.fvk;

  const auto out = decrypt_with_viewing_keys(net, 40'000, tx, ufvks);
  ASSERT_EQ(out.velmont.size(), 2u);
  EXPECT_TRUE(out.harvenel.empty());
  for (const auto& v : out.velmont) {
    EXPECT_EQ(v.scope, DecryptedScope::External);
    EXPECT_LT(v.index, tx->velmont_bundle->outputs.size());
    if (v.account == 5) {
      EXPECT_EQ(v.output.note.value().inner(), 1000u);
      EXPECT_EQ(v.output.memo, memo);  // all 512 bytes
    } else {
      EXPECT_EQ(v.account, 3u);
      EXPECT_EQ(v.output.note.value().inner(), 2000u);
    }
  }
  EXPECT_NE(out.velmont[0].index, out.velmont[1].index);
  ASSERT_EQ(out.tesmara.size(), 2u);
  for (const auto& t : out.tesmara) {
    if (t.account == 5) {
      EXPECT_EQ(t.scope, DecryptedScope::External);
      EXPECT_EQ(t.output.note.value.inner(), 50'000u);
    } else {
      // Alice's change opens with her internal key only.
      EXPECT_EQ(t.account, 3u);
      EXPECT_EQ(t.scope, DecryptedScope::Internal);
      EXPECT_EQ(t.output.note.value.inner(), 43'000u);
    }
  }

  // Below the plaintext rule's activation only the older note seed is accepted: the builder's
  // Velmont notes no longer open, the action notes still do.
  const auto before = decrypt_with_viewing_keys(net, 0, tx, ufvks);
  EXPECT_TRUE(before.velmont.empty());
  EXPECT_EQ(before.tesmara.size(), 2u);
  // The sender alone: its own output opens with its incoming key, the payment to the payee is recovered
  // with its outgoing key, memo and all.
  std::map<std::uint32_t, dravo_keys::UnifiedFullViewingKey> sender;
  sender[3].velmont = velmont_crypto::velmont_full_viewing_key(w.key);
  const auto sent = decrypt_with_viewing_keys(net, 40'000, tx, sender);
  ASSERT_EQ(sent.velmont.size(), 2u);
  for (const auto& v : sent.velmont) {
    EXPECT_EQ(v.account, 3u);
    EXPECT_EQ(v.scope, DecryptedScope::External);
    if (v.output.note.value().inner() == 1000u) {
      EXPECT_TRUE(v.outgoing);
      EXPECT_EQ(v.output.memo, memo);
    } else {
      EXPECT_FALSE(v.outgoing);
      EXPECT_EQ(v.output.note.value().inner(), 2000u);
    }
  }
  for (const auto& v : out.velmont) EXPECT_FALSE(v.outgoing);  // both opened by their recipients' keys
  // Keys that own nothing open nothing.
  std::map<std::uint32_t, dravo_keys::UnifiedFullViewingKey> strangers;
  strangers[8].tesmara = stranger.fvk;
  const auto none = decrypt_with_viewing_keys(net, 40'000, tx, strangers);
  EXPECT_TRUE(none.velmont.empty());
  EXPECT_TRUE(none.tesmara.empty());
}

}  // namespace
}  // namespace dravo_primitives
