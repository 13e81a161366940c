// A block with Velmont, Tesmara, Harvenel and transparent parts for two accounts goes through the batch
// decryptor and the full-block scanner; the ScannedBlock is checked field by field against what the block
// was built with.
#include <gtest/gtest.h>

#include "chain_fixture.hpp"
#include "decryptor_harness.hpp"
#include "dravo_client_backend/scanning/full.hpp"
#include "log_capture.hpp"

namespace dravo_client_backend::scanning {
namespace full_scan_test {

using namespace dcb_scan_test;
using dravo_client_backend::data_api::ll::wallet::TransparentReceivers;
using incrementalmerkletree::LeafMarking;
using platform::log::Level;
using R = CommitmentRetention;
using dcb_test::LogCapture;

struct Scenario {
  dravo_protocol::WalletNetwork network = all_upgrades_network();
  SeededRandom rng{7};
  TestAccount a = TestAccount::make(network, 0x11, uuid(0x01));
  TestAccount b = TestAccount::make(network, 0x22, uuid(0x02));
  ViewingKeys keys{{a.id, a.ufvk}, {b.id, b.ufvk}};

  velmont_crypto::Nullifier a_velmont_nf = random_velmont_nullifier(rng);
  tesmara::Nullifier a_tesmara_nf{tesmara::tesmara_rho_dummy(rng).inner};
  tesmara::Nullifier b_harvenel_nf{tesmara::tesmara_rho_dummy(rng).inner};
  OutPoint a_outpoint{[] {
                        std::array<std::uint8_t, 32> t{};
                        t.fill(0xA0);
                        return t;
                      }(),
                      3};
  TrackedNullifiers tracked;
  TransparentReceivers receivers;

  std::optional<velmont_crypto::Note> v_change_a, v_to_b;
  std::optional<tesmara::Note> t_to_b, h_to_a;
  std::vector<TransactionRef> txs;

  Scenario() {
    tracked.velmont = {{a.id, a_velmont_nf}, {b.id, random_velmont_nullifier(rng)}};
    tracked.tesmara = {{a.id, a_tesmara_nf}};
    tracked.harvenel = {{b.id, b_harvenel_nf}};
    tracked.outpoints[a_outpoint] = a.id;
    receivers[a.transparent] = {a.id, dravo_transparent::TransparentKeyScope::EXTERNAL};
    receivers[b.transparent] = {b.id, dravo_transparent::TransparentKeyScope::EXTERNAL};

    const auto stranger_v = stranger_velmont(0x77);
    const auto stranger_t = stranger_tesmara(rng);
    const auto stranger_taddr = dravo_transparent::TransparentAddress::public_key_hash({9, 9, 9});
    // 0: coinbase paying A.
    txs.push_back(make_tx({{coinbase_input()}, {pay(a.transparent, 5000)}, {}, {}, {}, {}}));
    // 1: A spends a Velmont note: one output to a stranger, change to A, a payment to B, and a
    //    transparent payment to a stranger.
    {
      TxParts p;
      auto o0 = velmont_output(stranger_v, 10, rng);
      auto o1 = velmont_output(a.velmont_internal, 20, rng, a.velmont_ovk(), 1, &v_change_a);
      auto o2 = velmont_output(b.velmont_external, 30, rng, a.velmont_ovk(), 2, &v_to_b);
      p.velmont_spends.push_back(velmont_spend(a_velmont_nf, o0));
      p.velmont_outputs = {o0, o1, o2};
      p.vout.push_back(pay(stranger_taddr, 700));
      txs.push_back(make_tx(std::move(p)));
    }
    // 2: A spends a Tesmara note into a note for B; a second action pays a stranger.
    {
      TxParts p;
      p.tesmara_actions.push_back(action_to(b.tesmara_external, 40, tesmara::NoteVersion::V1, rng, a_tesmara_nf,
                                            a.tesmara_ovk(), 3, &t_to_b));
      p.tesmara_actions.push_back(action_to(stranger_t, 41, tesmara::NoteVersion::V1, rng));
      txs.push_back(make_tx(std::move(p)));
    }
    // 3: B spends a Harvenel note into a note for A, A spends a transparent output, and an unknown input.
    {
      TxParts p;
      p.harvenel_actions.push_back(action_to(a.tesmara_external, 50, tesmara::NoteVersion::V2, rng, b_harvenel_nf,
                                             std::nullopt, 4, &h_to_a));
      p.harvenel_actions.push_back(action_to(stranger_t, 51, tesmara::NoteVersion::V2, rng));
      OutPoint unknown{};
      unknown.txid.fill(0xEE);
      p.vin = {spend_of(a_outpoint), spend_of(unknown)};
      txs.push_back(make_tx(std::move(p)));
    }
    // 4: nothing of the wallet: an unknown Velmont spend and an output to a stranger (the block's last
    //    Velmont commitment).
    {
      TxParts p;
      auto o = velmont_output(stranger_v, 60, rng);
      p.velmont_spends.push_back(velmont_spend(random_velmont_nullifier(rng), o));
      p.velmont_outputs = {o};
      txs.push_back(make_tx(std::move(p)));
    }
  }
};

dec::DecryptedBlock decrypt(const Scenario& s, const BlockRecord& record, BlockHeight height) {
  DecryptorHarness h(s.network, fixed_keys(s.keys),
                     dec::decryptor_settings_for(dravo_protocol::WalletNetwork::Kind::Regtest));
  std::vector<TransactionRef> rest(s.txs.begin() + 1, s.txs.end());
  auto rx = h.handle().decrypt_block(record, height, s.txs[0], rest);
  EXPECT_TRUE(rx.ok());
  auto answer = std::move(rx).value().recv();
  if (!answer.ok()) platform::panic("the decryptor answers the block");
  return std::move(answer).value();
}

TEST(FullBlockScan, DecryptedBlockBecomesTheExpectedScannedBlock) {
  Scenario s;
  const BlockRecord record = block_record(10, [] {
    dravo_primitives::Bytes32 p{};
    p.fill(9);
    return p;
  }());
  BlockMetadata prior{9, dravo_primitives::BlockHash{[] {
                           dravo_primitives::Bytes32 p{};
                           p.fill(9);
                           return p;
                         }()},
                      5, 7, 3};

  dec::DecryptedBlock decrypted = decrypt(s, record, 10);
  ASSERT_EQ(decrypted.transactions.size(), 5u);
  ASSERT_TRUE(decrypted.keys);
  EXPECT_EQ(decrypted.keys->velmont.size(), 4u);
  EXPECT_EQ(decrypted.keys->harvenel.size(), 4u);
  // The decryptor found exactly the wallet's outputs, each with the key that opened it.
  EXPECT_EQ(decrypted.transactions[1].velmont.size(), 2u);
  EXPECT_EQ(decrypted.transactions[1].velmont.at(1).key, (KeyTag{s.a.id, Scope::Internal}));
  EXPECT_EQ(decrypted.transactions[1].velmont.at(2).key, (KeyTag{s.b.id, Scope::External}));
  EXPECT_EQ(decrypted.transactions[2].tesmara.size(), 1u);
  EXPECT_EQ(decrypted.transactions[3].harvenel.size(), 1u);
  EXPECT_TRUE(decrypted.transactions[4].velmont.empty());

  LogCapture cap;
  auto scanned_r = scan_full_block(s.network, 10, decrypted.block, std::move(decrypted.transactions), *decrypted.keys,
                                   s.tracked, prior, s.receivers);
  ASSERT_TRUE(scanned_r.ok()) << scanned_r.error().text();
  const ScannedBlock& sb = scanned_r.value();

  EXPECT_EQ(sb.height, 10u);
  EXPECT_EQ(sb.hash, record.hash);
  EXPECT_EQ(sb.time, record.time);

  // Trees: every commitment in order, retention by decryption and the block's last commitment.
  EXPECT_EQ(sb.velmont.final_tree_size, 9u);
  EXPECT_EQ(sb.tesmara.final_tree_size, 9u);
  EXPECT_EQ(sb.harvenel.final_tree_size, 5u);
  auto retentions = [](const auto& pool) {
    std::vector<R> r;
    for (const auto& c : pool.commitments) r.push_back(c.second);
    return r;
  };
  EXPECT_EQ(retentions(sb.velmont), (std::vector<R>{R::ephemeral(), R::marked(), R::marked(),
                                                     R::checkpoint(10, LeafMarking::None)}));
  EXPECT_EQ(retentions(sb.tesmara), (std::vector<R>{R::marked(), R::checkpoint(10, LeafMarking::None)}));
  EXPECT_EQ(retentions(sb.harvenel), (std::vector<R>{R::marked(), R::checkpoint(10, LeafMarking::None)}));
  EXPECT_EQ(sb.velmont.commitments[1].first, velmont_crypto::Node::from_base(s.txs[1]->data().velmont_bundle->outputs[1].cmu));
  EXPECT_EQ(sb.tesmara.commitments[0].first,
            tesmara::MerkleHashTesmara::from_fp(s.txs[2]->data().tesmara_bundle->actions()[0].cmx.inner));

  // One unlinked entry per transaction in each list, holding what matched nothing.
  for (const auto* list : {&sb.velmont.unlinked_nullifiers}) ASSERT_EQ(list->size(), 5u);
  ASSERT_EQ(sb.tesmara.unlinked_nullifiers.size(), 5u);
  ASSERT_EQ(sb.harvenel.unlinked_nullifiers.size(), 5u);
  ASSERT_EQ(sb.transparent_unlinked_outpoints.size(), 5u);
  for (std::uint16_t i = 0; i < 5; ++i) {
    EXPECT_EQ(sb.velmont.unlinked_nullifiers[i].block_index, i);
    EXPECT_EQ(sb.velmont.unlinked_nullifiers[i].txid, s.txs[i]->txid());
  }
  EXPECT_TRUE(sb.velmont.unlinked_nullifiers[1].items.empty());
  EXPECT_EQ(sb.velmont.unlinked_nullifiers[4].items,
            (std::vector<velmont_crypto::Nullifier>{s.txs[4]->data().velmont_bundle->spends[0].nullifier}));
  EXPECT_EQ(sb.tesmara.unlinked_nullifiers[2].items.size(), 1u);  // the stranger's dummy spend
  EXPECT_TRUE(sb.transparent_unlinked_outpoints[0].items.empty());  // coinbase
  ASSERT_EQ(sb.transparent_unlinked_outpoints[3].items.size(), 1u);
  EXPECT_EQ(sb.transparent_unlinked_outpoints[3].items[0].txid[0], 0xEE);

  // Recorded transactions: all but the last.
  ASSERT_EQ(sb.transactions.size(), 4u);
  const ScannedTransaction& t0 = sb.transactions[0];
  EXPECT_EQ(t0.block_index, 0u);
  ASSERT_EQ(t0.transparent_outputs.size(), 1u);
  EXPECT_EQ(t0.transparent_outputs[0].receiving_account->account, s.a.id);
  EXPECT_FALSE(t0.transparent_outputs[0].funding_account);
  EXPECT_EQ(t0.transparent_outputs[0].mined_height, std::optional<BlockHeight>(10));
  EXPECT_TRUE(t0.transparent_spends.empty());

  const ScannedTransaction& t1 = sb.transactions[1];
  ASSERT_EQ(t1.velmont_spends.size(), 1u);
  EXPECT_EQ(t1.velmont_spends[0], (VelmontScannedSpend{0, s.a_velmont_nf, s.a.id}));
  ASSERT_EQ(t1.velmont_outputs.size(), 2u);
  const auto& change = t1.velmont_outputs[0];
  EXPECT_EQ(change.index, 1u);
  EXPECT_EQ(change.account, s.a.id);
  EXPECT_TRUE(change.is_change);
  EXPECT_EQ(change.position, 6u);
  EXPECT_EQ(change.recipient_key_scope, Scope::Internal);
  EXPECT_EQ(change.note, *s.v_change_a);
  EXPECT_EQ(change.ephemeral_key.bytes, s.txs[1]->data().velmont_bundle->outputs[1].ephemeral_key);
  EXPECT_EQ(change.nullifier, velmont_crypto::velmont_note_nullifier(
                                  *s.v_change_a,
                                  velmont_crypto::velmont_dfvk_scoped_nk(*s.a.ufvk.velmont, velmont_crypto::Scope::Internal),
                                  6));
  const auto& to_b = t1.velmont_outputs[1];
  EXPECT_EQ(to_b.account, s.b.id);
  EXPECT_FALSE(to_b.is_change);
  EXPECT_EQ(to_b.position, 7u);
  EXPECT_EQ(to_b.recipient_key_scope, Scope::External);
  EXPECT_EQ(to_b.note, *s.v_to_b);
  // Funded by A: the transparent payment to a stranger is recorded without a receiving account.
  ASSERT_EQ(t1.transparent_outputs.size(), 1u);
  EXPECT_FALSE(t1.transparent_outputs[0].receiving_account);
  EXPECT_EQ(t1.transparent_outputs[0].funding_account, s.a.id);

  const ScannedTransaction& t2 = sb.transactions[2];
  ASSERT_EQ(t2.tesmara_spends.size(), 1u);
  EXPECT_EQ(t2.tesmara_spends[0].account, s.a.id);
  EXPECT_EQ(t2.tesmara_spends[0].index, 0u);
  ASSERT_EQ(t2.tesmara_outputs.size(), 1u);
  EXPECT_EQ(t2.tesmara_outputs[0].index, 0u);  // same index as the spend: one action spends and receives
  EXPECT_EQ(t2.tesmara_outputs[0].account, s.b.id);
  EXPECT_FALSE(t2.tesmara_outputs[0].is_change);
  EXPECT_EQ(t2.tesmara_outputs[0].position, 7u);
  EXPECT_EQ(t2.tesmara_outputs[0].bundle_kind, BundleKind::Tesmara);
  EXPECT_EQ(t2.tesmara_outputs[0].nullifier, s.b.ufvk.tesmara->nullifier(*s.t_to_b));
  EXPECT_EQ(t2.tesmara_outputs[0].note.value, s.t_to_b->value);

  const ScannedTransaction& t3 = sb.transactions[3];
  ASSERT_EQ(t3.harvenel_spends.size(), 1u);
  EXPECT_EQ(t3.harvenel_spends[0].account, s.b.id);
  ASSERT_EQ(t3.transparent_spends.size(), 1u);
  EXPECT_EQ(t3.transparent_spends[0], (TransparentSpend{0, s.a_outpoint, s.a.id}));
  ASSERT_EQ(t3.harvenel_outputs.size(), 1u);
  // A also spent (transparently) in this transaction: its Harvenel note counts as change.
  EXPECT_TRUE(t3.harvenel_outputs[0].is_change);
  EXPECT_EQ(t3.harvenel_outputs[0].account, s.a.id);
  EXPECT_EQ(t3.harvenel_outputs[0].position, 3u);
  EXPECT_EQ(t3.harvenel_outputs[0].bundle_kind, BundleKind::Harvenel);
  EXPECT_EQ(t3.harvenel_outputs[0].note.version, tesmara::NoteVersion::V2);
  EXPECT_EQ(t3.harvenel_outputs[0].nullifier, s.a.ufvk.tesmara->nullifier(*s.h_to_a));

  // Two funding accounts in transaction 3: the smaller id is chosen, with one warning.
  const auto warnings = cap.at(Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "More than one wallet account detected as funding transaction TxId(\"" +
                             s.txs[3]->txid().to_string() + "\"), selecting AccountUuid(01010101-0101-0101-0101-010101010101)");
}

}  // namespace full_scan_test
}  // namespace dravo_client_backend::scanning
