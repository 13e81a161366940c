// The chain record over real regtest blocks: push with every index, tip pop, fork, root removal, the tree
// and anchor maps, duplicate nullifiers and the chain order.
#include <gtest/gtest.h>

#include "norla_state_test_support/non_finalized_support.hpp"
#include "norla_state_test_support/subtree_chain_support.hpp"
#include "platform/panic.hpp"

namespace {

using namespace nfs_test;
using nfs::Chain;

// Everything a push writes, for before/after comparisons.
struct Snapshot {
  // Copied into an ordered map, so two snapshots compare by their entries alone and not by how the
  // chain's own map happens to iterate.
  std::map<Hash, Height> heights;
  // Only the sizes of these six indexes are kept. A test that cares about one particular key has
  // to look it up separately, as the tip pop test does with the spent output.
  std::size_t tx_locs, spent, mulvec, velmont, tesmara, harvenel;
  // The heights at which each by-height map has an entry, in the map's own order. The values
  // stored there are not part of the comparison.
  std::vector<Height> address_heights, info_heights, history_heights, entry_heights;
  norla_chain::work::u128 work;
  nfs::ValuePools pools;
  // Both anchor records are kept whole, because they must move together: a multiset count lowered
  // once too often or too seldom shows up as a difference even when the by-height map is right.
  nfs::ByHeight<std::array<std::uint8_t, 32>> velmont_anchors_by_height;
  nfs::AnchorMultiset velmont_anchors;
  std::size_t velmont_trees;

  static Snapshot of(const Chain& c) {
    Snapshot s;
    for (const auto& [hash, height] : c.height_by_hash) s.heights.emplace(hash, height);
    s.tx_locs = c.indexes.tx_loc_by_hash.size();
    s.spent = c.indexes.spent_utxos.size();
    s.mulvec = c.indexes.mulvec_nullifiers.size();
    s.velmont = c.indexes.velmont_nullifiers.size();
    s.tesmara = c.indexes.tesmara_nullifiers.size();
    s.harvenel = c.indexes.harvenel_nullifiers.size();
    for (const auto& [h, v] : c.address_changes_by_height) s.address_heights.push_back(h);
    for (const auto& [h, v] : c.block_info_by_height) s.info_heights.push_back(h);
    for (const auto& [h, v] : c.history_trees_by_height) s.history_heights.push_back(h);
    for (const auto& [h, v] : c.index_entries_by_height) s.entry_heights.push_back(h);
    s.work = c.partial_cumulative_work.as_u128();
    s.pools = c.chain_value_pools;
    s.velmont_anchors_by_height = c.velmont_anchors_by_height;
    s.velmont_anchors = c.velmont_anchors;
    s.velmont_trees = c.velmont_trees_by_height.size();
    return s;
  }
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Runs f and returns the text of the panic it raises. Only platform::Panic is caught, so another
// exception still reaches the test runner. The fallback text makes a missing panic fail an
// EXPECT_EQ with a readable message.
std::string panic_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const platform::Panic& p) {
    return p.what();
  }
  return "no panic";
}

TEST(NonFinalizedChain, PushIndexesEveryTransactionSpendAndAddress) {
  ChainBuilder b;
  // The coinbase pays 100'000 to address 1, which gives the next block an output to spend.
  auto b1 = b.push({}, 100'000, 1);
  const tx::Hash cb1 = b1.block->transactions[0]->hash();
  // Pays address 2 twice and spends address 1's output once.
  auto pay = transfer({spend(cb1, 0)}, {out(40'000, p2pkh(2)), out(50'000, p2pkh(2))});
  const tx::Hash pay_id = txid(pay);
  // The spend puts in 100'000 and pays out 90'000. This block's coinbase claims 0, so the 10'000
  // fee is claimed by nobody and the transparent pool shrinks by that much.
  auto b2 = b.push({pay}, 0, 9);
  const Chain& c = b.chain;

  EXPECT_EQ(c.len(), 2u);
  EXPECT_EQ(c.non_finalized_root_height(), Height(1));
  EXPECT_EQ(c.non_finalized_tip_height(), Height(2));
  EXPECT_EQ(c.height_of_hash(b2.hash), Height(2));
  EXPECT_EQ(c.hash_at_height(Height(1)), b1.hash);
  // Two coinbases and the one transfer.
  EXPECT_EQ(c.indexes.tx_loc_by_hash.size(), 3u);
  const auto loc = c.transaction_location(pay_id);
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->height, 2u);
  // Index 0 in the block is the coinbase, so the first ordinary transaction sits at 1.
  EXPECT_EQ(loc->index, 1u);
  EXPECT_EQ(c.spending_transaction(OutPoint{cb1, 0}), pay_id);
  // ASSERT rather than EXPECT, since the next line dereferences the pointer.
  ASSERT_NE(c.created_utxo(OutPoint{pay_id, 1}), nullptr);
  EXPECT_EQ(c.created_utxo(OutPoint{pay_id, 1})->utxo.output.value.value(), 50'000);
  // An index at the transaction's output count is none without a look at the outputs.
  EXPECT_EQ(c.created_utxo(OutPoint{pay_id, 2}), nullptr);
  auto found = c.chain_index_lookup(pay_id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->height, Height(2));
  EXPECT_EQ(found->transaction->hash(), pay_id);

  const auto& changes = *c.address_changes_by_height.at(Height(2));
  const auto& a2 = changes.at(address(2));
  // Both outputs come from the same transaction, which must be listed once for the address and not
  // once per output.
  EXPECT_EQ(a2.transactions.size(), 1u);
  EXPECT_EQ(a2.created_outputs.size(), 2u);
  EXPECT_EQ(a2.balance_change.value(), 90'000);
  EXPECT_EQ(a2.received, 90'000u);
  const auto& a1 = changes.at(address(1));
  EXPECT_EQ(a1.spent_locations.size(), 1u);
  // Reads as height 1, transaction 0, output 0: the place where the spent output was created, not
  // where it was spent.
  EXPECT_EQ(a1.spent_locations[0], (nfs::OutputLocation{{1, 0}, 0}));
  EXPECT_EQ(a1.balance_change.value(), -100'000);
  // Received totals only what came in during this block, so a spend lowers the balance and leaves
  // this at 0.
  EXPECT_EQ(a1.received, 0u);

  EXPECT_EQ(c.block_info_by_height.at(Height(2)).size, fs::block_serialized_size(*b2.block));
  // Three transactions and one spend entered the persistent maps over two blocks.
  EXPECT_EQ(c.index_entries_by_height.at(Height(1)), 1u);
  // Two transaction ids and one spent output: 2 + 1 = 3.
  EXPECT_EQ(c.index_entries_by_height.at(Height(2)), 3u);
  const auto w = b1.block->header->difficulty_threshold.to_work()->as_u128();
  EXPECT_EQ(c.partial_cumulative_work.as_u128(), 2 * w);
  EXPECT_EQ(c.chain_value_pools.transparent().value(), 100'000 + 0 - 10'000);

  nfs::AddressSet wanted{address(1), address(2)};
  auto [balance, received] = c.transparent_balance_change(wanted, Height(1));
  // From height 1 on, address 1 gains and loses 100'000 and address 2 gains 90'000, so the net is
  // 90'000. Received ignores the spend: 100'000 + 90'000 = 190'000.
  EXPECT_EQ(balance.value(), 90'000);
  EXPECT_EQ(received, 190'000u);
  // A start height above the tip covers no block and yields zeros instead of an error.
  auto [b_above, r_above] = c.transparent_balance_change(wanted, Height(3));
  EXPECT_EQ(b_above.value(), 0);
  EXPECT_EQ(r_above, 0u);
  auto [b_none, r_none] = c.transparent_balance_change({}, Height(1));
  EXPECT_EQ(b_none.value(), 0);
  EXPECT_EQ(r_none, 0u);
}

// The contextual record holds the semantic record's id list itself, not a copy of it.
TEST(NonFinalizedChain, ContextualRecordSharesTheTransactionIdList) {
  ChainBuilder b;
  const std::uint32_t height = b.next_height();
  const auto block = b.next_block({coinbase(height, {out(100'000, p2pkh(1))})});
  const SemanticallyVerifiedBlock s = semantically_verified(block, height);
  // The spent-output argument is empty because a block with only a coinbase spends nothing.
  auto cvb = nfs::with_spent_outputs(s, {}, norla_chain::Amount<norla_chain::NegativeAllowed>::zero(), b.chain.network,
                                     b.chain.chain_value_pools);
  ASSERT_TRUE(cvb.ok());
  // Compares the pointers. Equal contents in a second list would not pass.
  EXPECT_EQ(cvb->transaction_hashes.get(), s.transaction_hashes.get());
  ASSERT_EQ(cvb->transaction_hashes->size(), 1u);
  EXPECT_EQ((*cvb->transaction_hashes)[0], block->transactions[0]->hash());
}

TEST(NonFinalizedChain, PushThenPopTipRestoresEveryIndex) {
  ChainBuilder b;
  auto b1 = b.push();
  const tx::Hash cb1 = b1.block->transactions[0]->hash();
  const Snapshot before = Snapshot::of(b.chain);
  // Touches the transparent and the shielded side in one block: a spent output, new outputs for
  // address 3 and two Velmont nullifiers, so the pop has several kinds of entry to undo.
  b.push({transfer({spend(cb1, 0)}, {out(90'000, p2pkh(3))}), shielded_spender({{1}, {2}})});
  ASSERT_EQ(b.chain.len(), 2u);
  // Without this the equality below could also hold for a push that wrote nothing the snapshot
  // sees.
  EXPECT_NE(Snapshot::of(b.chain), before);
  b.chain.pop_tip();
  EXPECT_EQ(Snapshot::of(b.chain), before);
  // The snapshot holds just the size of the spent index, so the key itself is checked here.
  EXPECT_FALSE(b.chain.spending_transaction(OutPoint{cb1, 0}));
}

TEST(NonFinalizedChain, PopTipOfTheLastBlockPanicsAfterRemovingIt) {
  ChainBuilder b;
  b.push();
  EXPECT_EQ(panic_message([&] { b.chain.pop_tip(); }), "Non-finalized chains must have at least one block to be valid");
  // The block is already gone when the first panic is raised. The second call therefore fails on
  // the empty chain, with a different message.
  EXPECT_TRUE(b.chain.is_empty());
  EXPECT_EQ(panic_message([&] { b.chain.pop_tip(); }), "only called while blocks is populated");
}

// The running weight the memory limit reads equals the walk over the blocks after every way a block comes or
// goes, on the chain and on a copy cut back from it.
TEST(NonFinalizedChain, BlockWeightsFollowEveryPushAndRemoval) {
  ChainBuilder b;
  auto walked = [](const Chain& c) {
    std::uint64_t n = 0;
    // Recomputes the weight from scratch: per block its new outputs, its index entries and 1. A
    // block with a lone one-output coinbase weighs 1 + 1 + 1 = 3. A height without an entry count
    // adds 0 for that part.
    for (const auto& [h, block] : c.blocks)
      n += block->new_outputs->size() + (c.index_entries_by_height.contains(h) ? c.index_entries_by_height.at(h) : 0) + 1;
    return n;
  };
  EXPECT_EQ(b.chain.block_weights, 0u);
  auto b1 = b.push({}, 100'000, 1);
  b.push({}, 100'000, 2);
  b.push({}, 100'000, 3);
  EXPECT_EQ(b.chain.block_weights, walked(b.chain));
  // Three such blocks weigh 9. More than 3 shows that outputs and entries are counted and not just
  // the blocks.
  EXPECT_GT(b.chain.block_weights, 3u);
  auto cut = b.chain.fork(b1.hash);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->block_weights, walked(*cut));
  b.chain.pop_tip();
  EXPECT_EQ(b.chain.block_weights, walked(b.chain));
  (void)b.chain.pop_root();
  EXPECT_EQ(b.chain.block_weights, walked(b.chain));
  EXPECT_EQ(nfs::best_chain_index_entries(b.chain), walked(b.chain));
}

TEST(NonFinalizedChain, ForkCutsACopyBackAndLeavesTheSourceAlone) {
  ChainBuilder b;
  auto b1 = b.push({}, 100'000, 1);
  auto b2 = b.push({}, 100'000, 2);
  auto b3 = b.push({}, 100'000, 3);
  const Chain& c = b.chain;

  // Forking at the tip has nothing to cut, so the copy keeps all three blocks and the fork height
  // it had before.
  auto at_tip = c.fork(b3.hash);
  ASSERT_TRUE(at_tip);
  EXPECT_EQ(at_tip->len(), 3u);
  EXPECT_EQ(at_tip->last_fork_height, c.last_fork_height);

  // A hash that is not in the chain gives an empty result.
  EXPECT_FALSE(c.fork(Hash{{0xee}}));

  auto at_root = c.fork(b1.hash);
  ASSERT_TRUE(at_root);
  EXPECT_EQ(at_root->len(), 1u);
  EXPECT_EQ(at_root->last_fork_height, Height(1));
  EXPECT_EQ(at_root->indexes.tx_loc_by_hash.size(), 1u);
  // The two cut blocks' entries are tallied as retained by the shared maps, each at the tip height of its cut.
  EXPECT_EQ(at_root->finalized_index_entries, 2u);
  const auto& tallies = at_root->finalized_index_entries_by_height;
  EXPECT_EQ((std::map<Height, std::uint64_t>(tallies.begin(), tallies.end())),
            (std::map<Height, std::uint64_t>{{Height(2), 1}, {Height(3), 1}}));
  // The tallies add up to 2, but the transaction map holds 1 entry after the cut, and the smaller
  // number is returned.
  EXPECT_EQ(at_root->retained_finalized_index_entries(), 1u);  // capped at the maps' own size

  auto mid = c.fork(b2.hash);
  ASSERT_TRUE(mid);
  EXPECT_EQ(mid->non_finalized_tip_hash(), b2.hash);
  EXPECT_EQ(mid->last_fork_height, Height(2));
  EXPECT_EQ(c.len(), 3u);
  EXPECT_EQ(c.indexes.tx_loc_by_hash.size(), 3u);
  EXPECT_EQ(c.non_finalized_tip_hash(), b3.hash);
}

TEST(NonFinalizedChain, DuplicateNullifiersAreReportedPoolByPoolInTransactionOrder) {
  const std::array<std::uint8_t, 32> v{7}, m{8}, other{9};
  struct Case {
    const char* name;
    std::vector<tx::TransactionData> txs;
    VK kind;
    std::array<std::uint8_t, 32> nullifier;
  };
  // Where one transaction repeats several nullifiers, the case pins down which is reported. In the
  // second case the last transaction repeats both m and v, and the Mulvec one wins. In the third
  // it repeats both other and v, and other is expected because an earlier transaction revealed it.
  const std::vector<Case> cases = {
      {"velmont twice in one block", {shielded_spender({v}), shielded_spender({v}, {}, 4)}, VK::DuplicateVelmontNullifier, v},
      {"mulvec before velmont", {shielded_spender({v}, {m}), shielded_spender({v}, {m}, 5)}, VK::DuplicateMulvecNullifier, m},
      {"earlier transaction first",
       {shielded_spender({other}), shielded_spender({v}), shielded_spender({other, v}, {}, 6)},
       VK::DuplicateVelmontNullifier,
       other},
  };
  for (const auto& c : cases) {
    ChainBuilder b;
    b.push();
    const Chain before = b.chain;
    // The builder's next_block takes the full transaction list, so the coinbase for height 2 has
    // to be put in front by hand.
    std::vector<tx::TransactionData> txs{coinbase(2, {out(0, {0x51})})};
    txs.insert(txs.end(), c.txs.begin(), c.txs.end());
    auto block = b.next_block(txs);
    // Building the contextual record does not report the duplicate. The refusal comes from the
    // push below.
    auto cvb = contextually_verified(block, 2, b.chain, b.utxos);
    auto r = Chain::push(b.chain, cvb);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    EXPECT_EQ(r.error().nullifier, c.nullifier) << c.name;
    // The first use of the nullifier is in this same chain, so the error must not point at the
    // finalized state.
    EXPECT_FALSE(r.error().in_finalized_state);
    // The chain the failed push was cloned from has no trace of the block.
    EXPECT_EQ(b.chain.len(), 1u);
    EXPECT_EQ(Snapshot::of(b.chain), Snapshot::of(before));
    // Nor has a chain the block is refused in place on: the refusal comes before any change.
    auto in_place = b.chain.push_in_place(cvb);
    ASSERT_FALSE(in_place.ok()) << c.name;
    EXPECT_EQ(in_place.error().kind, c.kind) << c.name;
    EXPECT_EQ(in_place.error().nullifier, c.nullifier) << c.name;
    EXPECT_EQ(Snapshot::of(b.chain), Snapshot::of(before)) << c.name;
    // And the untouched chain takes the next valid block.
    b.push();
    EXPECT_EQ(b.chain.len(), 2u) << c.name;
  }
}

TEST(NonFinalizedChain, TreesAreStoredOnlyWhereTheyChangeAndAnchorsAtEveryHeight) {
  ChainBuilder b;
  // A fixed seed keeps the generated bundle the same on each run.
  tx_fixtures::Rng r(11);
  auto with_output = shielded_spender({});
  with_output.velmont_bundle = tx_fixtures::velmont(r, 0, 2, 0);
  b.push({with_output});
  b.push();
  const Chain& c = b.chain;
  // Heights 0 (finalized tip) and 1 hold trees; height 2 reuses height 1's.
  EXPECT_EQ(c.velmont_trees_by_height.size(), 2u);
  // Heights 0, 1 and 2, although only two of them have a tree of their own.
  EXPECT_EQ(c.velmont_anchors_by_height.size(), 3u);
  const auto root1 = c.velmont_anchors_by_height.at(Height(1));
  // Block 2 adds no outputs, so its root equals block 1's and the multiset counts that root twice,
  // once for each height.
  EXPECT_EQ(c.velmont_anchors.at(root1), 2u);
  EXPECT_TRUE(c.contains_velmont_anchor(root1));
  // Height 2 has no stored tree, so the lookup falls back to the one at height 1, with its two
  // outputs.
  EXPECT_EQ(c.velmont_tree_at(Height(2))->size(), 2u);
  // One tree for the Tesmara pool at the finalized tip, counted at three heights.
  EXPECT_EQ(c.tesmara_trees_by_height.size(), 1u);
  EXPECT_EQ(c.tesmara_anchors.begin()->second, 3u);
  // History trees are not thinned out like the note commitment trees: there is one for each of the
  // heights 0 to 2.
  EXPECT_EQ(c.history_trees_by_height.size(), 3u);
}

TEST(NonFinalizedChain, PopRootHandsOverTheTreestateAndKeepsATreeAtTheNewRoot) {
  ChainBuilder b;
  tx_fixtures::Rng r(12);
  auto with_output = shielded_spender({});
  with_output.velmont_bundle = tx_fixtures::velmont(r, 0, 3, 0);
  auto b1 = b.push({with_output});
  b.push();
  b.push();
  auto [root, treestate] = b.chain.pop_root();
  EXPECT_EQ(root->hash, b1.hash);
  EXPECT_EQ(treestate.note_commitment_trees.velmont->size(), 3u);
  // Three leaves are far from filling a subtree, so there is none to hand over.
  EXPECT_FALSE(treestate.note_commitment_trees.velmont_subtree);
  ASSERT_TRUE(treestate.history_tree);
  const Chain& c = b.chain;
  EXPECT_EQ(c.non_finalized_root_height(), Height(2));
  // The finalized tip's and the root's anchors went together; the root's tree moved up to the new root.
  EXPECT_EQ(c.velmont_anchors_by_height.begin()->first, Height(2));
  EXPECT_EQ(c.velmont_anchors_by_height.size(), 2u);
  // Blocks 2 and 3 changed no Velmont tree and stored none. Had the tree not moved from height 1
  // to height 2, a lookup in the remaining chain would find nothing at or below its height.
  ASSERT_EQ(c.velmont_trees_by_height.size(), 1u);
  EXPECT_EQ(c.velmont_trees_by_height.begin()->first, Height(2));
  EXPECT_EQ(c.velmont_trees_by_height.begin()->second->size(), 3u);
  EXPECT_EQ(c.history_trees_by_height.begin()->first, Height(2));
  // Reverting at the root leaves the pools of the tip.
  EXPECT_EQ(c.chain_value_pools.transparent().value(), 300'000);
  EXPECT_FALSE(c.contains_block_hash(b1.hash));
}

TEST(NonFinalizedChain, PopRootHandsOverTheSubtreesItsBlockCompleted) {
  // The finalized tip's Velmont tree is two leaves and its Tesmara tree one leaf short of subtree 0, so
  // block 1 completes both in the middle of the block; block 2 completes none.
  ChainBuilder b;
  b.chain = Chain(b.network, Height(0), std::make_shared<nfs::MulvecTree>(),
                  std::make_shared<nfs::VelmontTree>(subtree_test::tree_of_size<nfs::VelmontTree>(65534)),
                  std::make_shared<nfs::TesmaraTree>(subtree_test::tree_of_size<nfs::TesmaraTree>(65535)),
                  std::make_shared<nfs::TesmaraTree>(), std::make_shared<nfs::HistoryTree>(), nfs::ValuePools{});
  // Adds three Velmont and two Tesmara leaves: 65534 + 3 = 65537 and 65535 + 2 = 65537. Both trees
  // pass the boundary at 65536 leaves with one leaf to spare.
  b.push({subtree_test::shielded(21, 3, 2)});
  // Each tree goes from 65537 to 65538 leaves, well inside the second subtree.
  b.push({subtree_test::shielded(22, 1, 1)});
  ASSERT_EQ(b.chain.velmont_subtrees.size(), 1u);
  ASSERT_EQ(b.chain.tesmara_subtrees.size(), 1u);
  // Copied out first, because pop_root removes the entry from the chain's map.
  const auto velmont = b.chain.velmont_subtrees.at(0);
  const auto tesmara = b.chain.tesmara_subtrees.at(0);
  EXPECT_EQ(velmont.end_height, Height(1));
  EXPECT_EQ(tesmara.end_height, Height(1));

  auto [first, first_state] = b.chain.pop_root();
  EXPECT_EQ(first_state.note_commitment_trees.velmont_subtree, velmont);
  EXPECT_EQ(first_state.note_commitment_trees.tesmara_subtree, tesmara);
  EXPECT_FALSE(first_state.note_commitment_trees.harvenel_subtree);
  EXPECT_EQ(first_state.note_commitment_trees.velmont->size(), 65537u);
  // The handed-over subtrees left the chain; the block above completed none.
  EXPECT_TRUE(b.chain.velmont_subtrees.empty());
  EXPECT_TRUE(b.chain.tesmara_subtrees.empty());
  // Unlike pop_tip, pop_root may take the last block and leaves an empty chain without a panic.
  auto [second, second_state] = b.chain.pop_root();
  EXPECT_FALSE(second_state.note_commitment_trees.velmont_subtree);
  EXPECT_FALSE(second_state.note_commitment_trees.tesmara_subtree);
  EXPECT_TRUE(b.chain.is_empty());
}

TEST(NonFinalizedChain, ChainOrderWorkThenReceivedTimeThenTipHash) {
  // Fixed time points, so the order under test does not depend on the clock.
  const auto t0 = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
  const auto t1 = t0 + std::chrono::seconds(1);
  auto chain_with = [&](std::optional<std::chrono::steady_clock::time_point> received, std::uint8_t tag,
                        std::size_t blocks) {
    ChainBuilder b;
    // Pushes every block but the last the usual way. The last is built by hand below, as that is
    // where the received time is passed in.
    for (std::size_t i = 0; i + 1 < blocks; ++i) b.push({}, 1000, tag);
    // An empty chain has no tip block to ask, so its first block gets height 1 directly.
    const std::uint32_t h = b.chain.is_empty() ? 1 : b.chain.non_finalized_tip_height().value + 1;
    auto blk = b.next_block({coinbase(h, {out(1000, p2pkh(tag))})});
    auto cvb = contextually_verified(blk, h, b.chain, b.utxos, received);
    // EXPECT and not ASSERT: the gtest ASSERT macros return without a value, which a lambda
    // returning a chain does not allow.
    EXPECT_TRUE(b.chain.push_in_place(cvb).ok());
    return b.chain;
  };
  const Chain longer = chain_with(t1, 1, 2);
  const Chain early = chain_with(t0, 2, 1);
  const Chain late = chain_with(t1, 3, 1);
  const Chain none = chain_with(std::nullopt, 4, 1);
  // More work wins although this chain's tip arrived later, so time is looked at only when work is
  // equal.
  EXPECT_TRUE(compare_chains(longer, early) > 0);
  // With equal work the earlier arrival ranks higher.
  EXPECT_TRUE(compare_chains(early, late) > 0);
  // A tip without a received time ranks above one that has a time.
  EXPECT_TRUE(compare_chains(none, early) > 0);
  const Chain late2 = chain_with(t1, 5, 1);
  // Work and time tie here, leaving the tip hash to decide. Which hash is larger is not known
  // beforehand, so the expected result is worked out from the bytes.
  const bool greater_hash = late2.non_finalized_tip_hash().bytes > late.non_finalized_tip_hash().bytes;
  EXPECT_EQ(compare_chains(late2, late) > 0, greater_hash);
  EXPECT_TRUE(compare_chains(late, late) == 0);
}

TEST(NonFinalizedChain, PrecomputedTreeUpdateIsUsedOnlyForTheSameSharedBlock) {
  ChainBuilder b;
  b.push();
  tx_fixtures::Rng r(13);
  auto with_output = shielded_spender({});
  with_output.velmont_bundle = tx_fixtures::velmont(r, 0, 1, 0);
  auto blk = b.next_block({coinbase(2, {out(0, {0x51})}), with_output});
  auto cvb = contextually_verified(blk, 2, b.chain, b.utxos);

  // A stand-in "after" record that no real update produces: used only when the block is the same value.
  nfs::PrecomputedTreeUpdate pre;
  pre.before = b.chain.tip_note_commitment_trees();
  // Leaves the Velmont tree empty although the block adds one output. The tree size at height 2
  // then tells which path ran: 1 if computed, 0 if taken from this record.
  pre.after = pre.before;
  pre.block = std::make_shared<const Block>(*blk);  // equal, separately held
  auto computed = Chain::push(b.chain, cvb, &pre);
  ASSERT_TRUE(computed.ok());
  EXPECT_EQ(computed->velmont_tree_at(Height(2))->size(), 1u);

  pre.block = blk;
  // The first push returned a new chain and left the builder's at height 1, so the same block can
  // be pushed again.
  auto reused = Chain::push(b.chain, cvb, &pre);
  ASSERT_TRUE(reused.ok());
  EXPECT_EQ(reused->velmont_tree_at(Height(2))->size(), 0u);
}

TEST(NonFinalizedChain, BestChainIndexEntriesCountsOutputsEntriesAndBlocks) {
  ChainBuilder b;
  auto b1 = b.push();
  const tx::Hash cb1 = b1.block->transactions[0]->hash();
  // Spends block 1's output and creates three. With the coinbase that makes four outputs, and the
  // two transaction ids plus the spend make three entries.
  b.push({transfer({spend(cb1, 0)}, {out(1, p2pkh(2)), out(1, p2pkh(3)), out(1, p2pkh(4))})});
  // Block 1: 1 output + 1 entry + 1; block 2: 4 outputs + 3 entries + 1.
  EXPECT_EQ(nfs::best_chain_index_entries(b.chain), 3u + 8u);
}

}  // namespace
