// Continuity and tree-size errors, the shape of blocks without wallet activity, and a long run in which a
// note received in one block is spent in a later one.
#include <gtest/gtest.h>

#include "chain_fixture.hpp"
#include "decryptor_harness.hpp"
#include "dravo_client_backend/scanning/full.hpp"

namespace dravo_client_backend::scanning {
namespace scan_run_test {

using namespace dcb_scan_test;
using dravo_client_backend::data_api::ll::wallet::TransparentReceivers;
using dravo_protocol::NetworkUpgrade;

dravo_primitives::BlockHash hash_of(std::uint8_t b) {
  dravo_primitives::BlockHash h;
  h.bytes.fill(b);
  return h;
}

TrialDecryptedTransaction undecrypted(TransactionRef tx) { return TrialDecryptedTransaction{std::move(tx), {}, {}, {}}; }

dravo_protocol::WalletNetwork network_with(std::optional<std::uint32_t> velmont, std::optional<std::uint32_t> nu5,
                                           std::optional<std::uint32_t> nu6_3) {
  dravo_protocol::WalletNetwork::RegtestHeights h{};
  h[static_cast<std::size_t>(NetworkUpgrade::Velmont)] = velmont;
  h[static_cast<std::size_t>(NetworkUpgrade::Nu5)] = nu5;
  h[static_cast<std::size_t>(NetworkUpgrade::Nu6_3)] = nu6_3;
  return dravo_protocol::WalletNetwork::regtest(h);
}

TEST(ScanErrors, ContinuityAndTreeSizeFailuresCarryTheirTexts) {
  const auto net = all_upgrades_network();
  const AccountScanKeys keys;
  const TrackedNullifiers tracked;
  const TransparentReceivers receivers;
  const BlockRecord after9 = block_record(10, hash_of(9).bytes);
  struct Case {
    const char* name;
    dravo_protocol::WalletNetwork network;
    BlockHeight height;
    std::optional<BlockMetadata> prior;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"height gap", net, 11, BlockMetadata{9, hash_of(9), 0, 0, 0},
       "Block height discontinuity at height 11; previous height was: 9"},
      {"parent hash", net, 10, BlockMetadata{9, hash_of(8), 0, 0, 0},
       "The parent hash of proposed block does not correspond to the block hash at height 10."},
      {"no Harvenel size while active", net, 10, BlockMetadata{9, hash_of(9), 4, 4, std::nullopt},
       "Unable to determine Harvenel note commitment tree size at height 10"},
      {"first unknown pool in order", net, 10, BlockMetadata{9, hash_of(9), 4, std::nullopt, std::nullopt},
       "Unable to determine Tesmara note commitment tree size at height 10"},
      {"no prior, Velmont active", net, 10, std::nullopt,
       "Unable to determine Velmont note commitment tree size at height 10"},
      {"overflow", net, 10, BlockMetadata{9, hash_of(9), 0xFFFFFFFFu, 0, 0},
       "The Velmont note commitment tree size at height 10 would exceed the `u32` range."},
  };
  SeededRandom rng(3);
  const auto to = stranger_velmont(0x31);
  const TransactionRef one_output = make_tx({{}, {}, {}, {velmont_output(to, 1, rng)}, {}, {}});
  for (const auto& c : cases) {
    std::vector<TrialDecryptedTransaction> txs;
    txs.push_back(undecrypted(one_output));
    auto r = scan_full_block(c.network, c.height, after9, std::move(txs), keys, tracked, c.prior, receivers);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
  }
  // The saturating successor of the largest height is itself.
  EXPECT_TRUE(check_block_continuity(0xFFFFFFFFu, block_record(1, hash_of(5).bytes),
                                     BlockMetadata{0xFFFFFFFFu, hash_of(5), 0, 0, 0})
                  .ok());
}

TEST(ScanErrors, InactivePoolsStartAtZeroWithoutPriorMetadata) {
  // Nu6_3 unscheduled, Nu5 above the height: both start at 0; Velmont is active and has the prior size.
  const auto net = network_with(1, 50, std::nullopt);
  std::vector<TrialDecryptedTransaction> none;
  auto r = compute_block_tree_sizes(net, 10, none, std::nullopt);
  ASSERT_FALSE(r.ok());  // Velmont active without a size
  const auto ok = compute_block_tree_sizes(network_with(std::nullopt, 50, std::nullopt), 10, none, std::nullopt);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().velmont.final, 0u);
  EXPECT_EQ(ok.value().tesmara.final, 0u);
  EXPECT_EQ(ok.value().harvenel.final, 0u);
}

TEST(ScanShape, BlockWithoutWalletActivityKeepsEveryCommitmentAndEntry) {
  const auto net = all_upgrades_network();
  SeededRandom rng(4);
  const auto stranger_t = stranger_tesmara(rng);
  const auto stranger_v = stranger_velmont(0x41);
  // A Velmont output in tx 0 and a spend-only Velmont bundle in tx 1: the checkpoint stays on tx 0's output.
  auto out = velmont_output(stranger_v, 5, rng);
  TxParts p0;
  p0.velmont_outputs = {out};
  p0.tesmara_actions = {action_to(stranger_t, 1, tesmara::NoteVersion::V1, rng)};
  TxParts p1;
  p1.velmont_spends = {velmont_spend(random_velmont_nullifier(rng), out)};
  std::vector<TrialDecryptedTransaction> txs;
  txs.push_back(undecrypted(make_tx(std::move(p0))));
  txs.push_back(undecrypted(make_tx(std::move(p1))));
  auto r = scan_full_block(net, 10, block_record(10, hash_of(9).bytes), std::move(txs), AccountScanKeys{},
                           TrackedNullifiers{}, BlockMetadata{9, hash_of(9), 2, 3, 4}, TransparentReceivers{});
  ASSERT_TRUE(r.ok());
  const ScannedBlock& b = r.value();
  EXPECT_TRUE(b.transactions.empty());
  ASSERT_EQ(b.velmont.commitments.size(), 1u);
  EXPECT_EQ(b.velmont.commitments[0].second,
            CommitmentRetention::checkpoint(10, incrementalmerkletree::LeafMarking::None));
  EXPECT_EQ(b.velmont.final_tree_size, 3u);
  EXPECT_EQ(b.tesmara.final_tree_size, 4u);
  EXPECT_TRUE(b.harvenel.commitments.empty());  // no checkpoint entry for a pool without commitments
  EXPECT_EQ(b.harvenel.final_tree_size, 4u);
  for (const auto* n : {&b.velmont.unlinked_nullifiers}) ASSERT_EQ(n->size(), 2u);
  EXPECT_EQ(b.velmont.unlinked_nullifiers[1].items.size(), 1u);
  EXPECT_EQ(b.tesmara.unlinked_nullifiers.size(), 2u);
  EXPECT_EQ(b.harvenel.unlinked_nullifiers.size(), 2u);
  EXPECT_EQ(b.transparent_unlinked_outpoints.size(), 2u);

  // An empty block: empty lists, sizes unchanged.
  auto e = scan_full_block(net, 11, block_record(11, b.hash.bytes), {}, AccountScanKeys{}, TrackedNullifiers{},
                           block_metadata_of(b), TransparentReceivers{});
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e.value().velmont.final_tree_size, 3u);
  EXPECT_TRUE(e.value().velmont.commitments.empty());
  EXPECT_TRUE(e.value().transparent_unlinked_outpoints.empty());
}

// A note received at P+5 is spent at P+10 of one 300-block run: the spend is linked to the wallet because
// each block's received notes join the tracked lists before the next block is scanned. Within one block a
// receive-and-spend stays unlinked.
TEST(ScanRun, NoteReceivedEarlierInTheRunIsLinkedWhenSpent) {
  const auto net = all_upgrades_network();
  SeededRandom rng(5);
  const TestAccount a = TestAccount::make(net, 0x51, uuid(0x05));
  const ViewingKeys keys{{a.id, a.ufvk}};
  const auto stranger_t = stranger_tesmara(rng);
  const auto stranger_v = stranger_velmont(0x52);
  const auto stranger_taddr = dravo_transparent::TransparentAddress::public_key_hash({7});
  constexpr BlockHeight P = 100;
  constexpr int kBlocks = 300;

  // Blocks P .. P+299; P+5 pays A in every pool, P+10 spends all of it, P+20 receives and spends in one block.
  std::optional<tesmara::Note> t_note, same_block_note;
  std::optional<velmont_crypto::Note> v_note;
  TransactionRef receive;
  {
    TxParts p;
    p.velmont_outputs = {velmont_output(a.velmont_external, 11, rng, {}, 1, &v_note)};
    p.tesmara_actions = {action_to(a.tesmara_external, 12, tesmara::NoteVersion::V1, rng, {}, {}, 2, &t_note)};
    p.vout = {pay(a.transparent, 13)};
    receive = make_tx(std::move(p));
  }
  // The Velmont note sits at position 0 (the run starts with empty trees).
  const auto v_nf = velmont_crypto::velmont_note_nullifier(
      *v_note, velmont_crypto::velmont_dfvk_scoped_nk(*a.ufvk.velmont, velmont_crypto::Scope::External), 0);
  const auto t_nf = a.ufvk.tesmara->nullifier(*t_note);
  TransactionRef spend;
  {
    TxParts p;
    auto o = velmont_output(stranger_v, 1, rng);
    p.velmont_spends = {velmont_spend(v_nf, o)};
    p.velmont_outputs = {o};
    p.tesmara_actions = {action_to(stranger_t, 2, tesmara::NoteVersion::V1, rng, t_nf)};
    p.vin = {spend_of(OutPoint{receive->txid().bytes, 0})};
    p.vout = {pay(stranger_taddr, 3)};
    spend = make_tx(std::move(p));
  }
  TransactionRef same_receive, same_spend;
  {
    TxParts p;
    p.tesmara_actions = {action_to(a.tesmara_external, 21, tesmara::NoteVersion::V1, rng, {}, {}, 2, &same_block_note)};
    same_receive = make_tx(std::move(p));
    TxParts q;
    q.tesmara_actions = {action_to(stranger_t, 22, tesmara::NoteVersion::V1, rng, a.ufvk.tesmara->nullifier(*same_block_note))};
    same_spend = make_tx(std::move(q));
  }

  DecryptorHarness h(net, fixed_keys(keys), dec::decryptor_settings_for(dravo_protocol::WalletNetwork::Kind::Regtest));
  std::vector<platform::channel::OneshotReceiver<dec::DecryptedBlock>> replies;
  dravo_primitives::Bytes32 prev{};
  for (int i = 0; i < kBlocks; ++i) {
    const BlockHeight height = P + static_cast<BlockHeight>(i);
    TxParts cb;
    cb.vin = {coinbase_input()};
    cb.vout = {pay(stranger_taddr, 1000 + static_cast<std::uint64_t>(i))};
    std::vector<TransactionRef> rest;
    if (i == 5) rest.push_back(receive);
    if (i == 10) rest.push_back(spend);
    if (i == 20) rest = {same_receive, same_spend};
    BlockRecord record = block_record(static_cast<std::uint8_t>(i), prev);
    record.hash.bytes[1] = static_cast<std::uint8_t>(i >> 8);
    prev = record.hash.bytes;
    auto rx = h.handle().decrypt_block(record, height, make_tx(std::move(cb)), rest);
    ASSERT_TRUE(rx.ok());
    replies.push_back(std::move(rx).value());
  }
  std::vector<BlockToScan> run;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    auto d = replies[i].recv();
    ASSERT_TRUE(d.ok());
    auto block = std::move(d).value();
    run.push_back(
        BlockToScan{P + static_cast<BlockHeight>(i), std::move(block.block), std::move(block.transactions), block.keys});
  }

  TrackedNullifiers tracked;
  const TransparentReceivers receivers{{a.transparent, {a.id, dravo_transparent::TransparentKeyScope::EXTERNAL}}};
  auto scanned = scan_block_run(net, std::move(run), tracked, BlockMetadata{P - 1, hash_of(0), 0, 0, 0}, receivers);
  ASSERT_TRUE(scanned.ok()) << scanned.error().text();
  ASSERT_EQ(scanned.value().size(), static_cast<std::size_t>(kBlocks));

  const ScannedBlock& at5 = scanned.value()[5];
  ASSERT_EQ(at5.transactions.size(), 1u);
  EXPECT_EQ(at5.transactions[0].velmont_outputs.at(0).nullifier, v_nf);

  const ScannedBlock& at10 = scanned.value()[10];
  ASSERT_EQ(at10.transactions.size(), 1u);
  const ScannedTransaction& t = at10.transactions[0];
  ASSERT_EQ(t.velmont_spends.size(), 1u);
  EXPECT_EQ(t.velmont_spends[0].account, a.id);
  ASSERT_EQ(t.tesmara_spends.size(), 1u);
  EXPECT_EQ(t.tesmara_spends[0].account, a.id);
  ASSERT_EQ(t.transparent_spends.size(), 1u);
  EXPECT_EQ(t.transparent_spends[0].account, a.id);
  // Funded by A: its payment to a stranger is recorded as sent.
  ASSERT_EQ(t.transparent_outputs.size(), 1u);
  EXPECT_EQ(t.transparent_outputs[0].funding_account, a.id);
  EXPECT_TRUE(at10.velmont.unlinked_nullifiers[1].items.empty());
  EXPECT_TRUE(at10.tesmara.unlinked_nullifiers[1].items.empty());
  EXPECT_TRUE(at10.transparent_unlinked_outpoints[1].items.empty());
  // Spent notes leave the tracked lists.
  EXPECT_TRUE(tracked.velmont.empty());
  EXPECT_TRUE(tracked.outpoints.empty());

  const ScannedBlock& at20 = scanned.value()[20];
  ASSERT_EQ(at20.transactions.size(), 1u);  // the receipt; its spend in the same block is not linked
  EXPECT_EQ(at20.transactions[0].tesmara_outputs.size(), 1u);
  EXPECT_EQ(at20.tesmara.unlinked_nullifiers[2].items,
            (std::vector<tesmara::Nullifier>{a.ufvk.tesmara->nullifier(*same_block_note)}));
  // The run carried continuity: the last block's sizes count every commitment of the run.
  EXPECT_EQ(scanned.value().back().velmont.final_tree_size, 2u);
  EXPECT_EQ(scanned.value().back().tesmara.final_tree_size, 4u);
}

}  // namespace scan_run_test
}  // namespace dravo_client_backend::scanning
