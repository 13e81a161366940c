// The finalized state over a temporary database: committing a chain of real blocks, reading every index
// back, reopening read-only, value-pool errors and chain-order faults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "norla_state_test_support/finalized_chain_support.hpp"
#include "platform/metrics.hpp"

namespace {

using namespace finalized_test;
using fs::FinalizedState;
using norla_chain::transparent::OutPoint;

// Source label for checkpoint commits. The contextually verified commits further down pass a
// literal of their own, which the expected panic text there ends with.
constexpr const char* kCommitSource = "commit checkpoint-verified request";

// Opens on the default regtest network. A failed open is turned into an exception carrying the
// error text, so a caller gets a usable state or its test fails at this point. The state is moved
// out of the local result, not copied.
FinalizedState open_finalized_state(const norla_state::Config& config, bool read_only = false) {
  auto s = FinalizedState::open(config, norla_chain::parameters::Network::default_regtest(), read_only);
  if (!s.ok()) throw std::runtime_error(s.error().message());
  return std::move(*s);
}

// Commits blocks [0, n) of the chain, handing the trees of each commit to the next.
void commit_chain(FinalizedState& state, const TestChain& chain, std::size_t n) {
  // Empty for block 0, which has no earlier commit to take trees from. The loop starts at height
  // 0, so the state passed in must still be empty.
  std::optional<fs::NoteCommitmentTrees> trees;
  for (std::size_t h = 0; h < n; ++h) {
    auto r = state.commit_finalized_block(checkpoint(chain.blocks[h], static_cast<std::uint32_t>(h)), trees, kCommitSource);
    // A failed ASSERT returns from this helper, not from the test that called it, so the test
    // carries on with a shorter chain and its own checks then fail too.
    ASSERT_TRUE(r.ok()) << "height " << h << ": " << r.error().message;
    EXPECT_EQ(r->first, chain.blocks[h]->hash());
    // The commit returns the block hash and the trees. Moving the trees here makes them the input
    // of the next height, so this path does not need the stored trees that commit_chain_from
    // relies on.
    trees = std::move(r->second);
  }
}

// Commits blocks [from, end) with the trees read from the database.
void commit_chain_from(FinalizedState& state, const TestChain& chain, std::size_t from) {
  // The value of from must be the number of blocks already committed, because a commit has to
  // extend the tip by one. With from = 1 after a lone genesis, heights 1, 2 and 3 are added.
  for (std::size_t h = from; h < chain.blocks.size(); ++h) {
    auto r = state.commit_finalized_block(checkpoint(chain.blocks[h], static_cast<std::uint32_t>(h)), std::nullopt, kCommitSource);
    ASSERT_TRUE(r.ok()) << "height " << h << ": " << r.error().message;
  }
}

// Copies the disk encoding of a value into a vector, the form in which the damage cases below hand
// raw keys to delete_raw.
template <class T>
std::vector<std::uint8_t> into_disk_bytes(const T& v) {
  const auto b = fs::into_disk(v);
  return std::vector<std::uint8_t>(b.begin(), b.end());
}

// An empty database answers in several shapes: no tip, a zero tip hash, zero pools and trees of
// size 0. Callers that read before genesis depend on these instead of on an error.
TEST(FinalizedStateTest, EmptyDatabaseReads) {
  disk_test::TempDir dir;
  auto state = open_finalized_state(config_in(dir));
  const auto& db = state.db();
  EXPECT_TRUE(db.is_empty());
  EXPECT_FALSE(db.tip_height_and_hash());
  EXPECT_EQ(db.tip_hash_or_zero(), norla_chain::block::Hash{});
  EXPECT_EQ(db.finalized_value_pool(), fs::ValuePools::zero());
  // The read still yields a tree object that can be dereferenced; it is the value inside it that
  // is missing.
  EXPECT_FALSE(db.finalized_history_tree()->value());
  auto trees = db.note_commitment_trees_for_tip();
  EXPECT_EQ(trees.velmont->size(), 0u);
  EXPECT_EQ(trees.harvenel->size(), 0u);
  EXPECT_FALSE(trees.velmont_subtree);
  // A missing block is a successful read holding a null pointer. An error is kept for damaged
  // data, as the inconsistent-data test below shows, so both layers have to be checked.
  auto b = db.block_at(Height(0));
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b, nullptr);
}

// The id list is held through a pointer, so a default-built block must point at an empty list for
// code that dereferences it without a check.
TEST(FinalizedStateTest, DefaultBuiltBlockHoldsAnEmptyTransactionIdList) {
  const fs::FinalizedBlock fb;
  ASSERT_NE(fb.transaction_hashes, nullptr);
  EXPECT_TRUE(fb.transaction_hashes->empty());
}

TEST(FinalizedStateTest, CommittedChainReadsBack) {
  disk_test::TempDir dir;
  const TestChain chain = TestChain::build();
  auto state = open_finalized_state(config_in(dir));
  // Commits heights 0 to 3, which makes height 4 the first absent one in the checks below.
  commit_chain(state, chain, chain.blocks.size());
  const auto& db = state.db();

  auto tip = db.tip_height_and_hash();
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->first, Height(3));
  EXPECT_EQ(tip->second, chain.blocks[3]->hash());
  for (std::uint32_t h = 0; h < chain.blocks.size(); ++h) {
    SCOPED_TRACE(h);
    auto by_height = db.block_at(Height(h));
    ASSERT_TRUE(by_height.ok());
    ASSERT_NE(*by_height, nullptr);
    // Comparing serialized bytes covers the whole block, while the lookup by hash below is held to
    // the block's hash alone.
    EXPECT_EQ(norla_chain::block::block_to_bytes(**by_height), norla_chain::block::block_to_bytes(*chain.blocks[h]));
    auto by_hash = db.block_at(chain.blocks[h]->hash());
    ASSERT_TRUE(by_hash.ok());
    ASSERT_NE(*by_hash, nullptr);
    EXPECT_EQ((*by_hash)->hash(), chain.blocks[h]->hash());
    EXPECT_EQ(db.transaction_ids_of_block(Height(h)).size(), chain.blocks[h]->transactions.size());
    auto info = db.block_info_at(Height(h));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, chain.blocks[h]->dravo_serialized_size());
  }
  // One height above the tip gives a null block and an empty id list, not an error.
  EXPECT_EQ(*db.block_at(Height(4)), nullptr);
  EXPECT_TRUE(db.transaction_ids_of_block(Height(4)).empty());

  // A transaction of block 2 with its height and block time.
  const auto& a = chain.blocks[2]->transactions[1];
  auto found = db.transaction_with_time(a->hash());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->height, Height(2));
  EXPECT_EQ(found->transaction->hash(), a->hash());
  EXPECT_EQ(found->block_time, chain.blocks[2]->header->time);

  // Unspent outputs: the coinbase's 7-drib output has no address and is still indexed by location.
  const auto cb1 = chain.blocks[1]->transactions[0]->hash();
  // Output 2 is the third output of the height 1 coinbase. No later block spends it, so it is
  // still present at the tip.
  auto unspent = db.finalized_utxo_by_outpoint(OutPoint{cb1, 2});
  ASSERT_TRUE(unspent);
  EXPECT_TRUE(unspent->utxo.from_coinbase);
  EXPECT_EQ(unspent->tx_index_in_block, 0u);
  EXPECT_EQ(unspent->utxo.output.value.value(), 7);
  EXPECT_EQ(unspent->utxo.height, 1u);
  EXPECT_FALSE(db.finalized_utxo_by_outpoint(OutPoint{cb1, 0})) << "spent at height 2";
  EXPECT_FALSE(db.finalized_utxo_by_outpoint(OutPoint{a->hash(), 0})) << "created and spent in one block";
  // Output 1 of the same transaction is the 39,000 change. It outlives the block that also
  // consumed output 0, and its index is 1 because the coinbase takes index 0.
  auto change = db.finalized_utxo_by_outpoint(OutPoint{a->hash(), 1});
  ASSERT_TRUE(change);
  EXPECT_FALSE(change->utxo.from_coinbase);
  EXPECT_EQ(change->tx_index_in_block, 1u);

  // Spending index: the coinbase output 0 was spent by (2, 1), A's output 0 by (2, 2).
  EXPECT_EQ(db.spending_tx_location(fs::OutputLocation{{Height(1), fs::TransactionIndex(0)}, 0}),
            (fs::TransactionLocation{Height(2), fs::TransactionIndex(1)}));
  // This output was created and consumed inside block 2, so it is absent from the unspent outputs
  // checked above, yet its spender is still recorded.
  EXPECT_EQ(db.spending_tx_location(fs::OutputLocation{{Height(2), fs::TransactionIndex(1)}, 0}),
            (fs::TransactionLocation{Height(2), fs::TransactionIndex(2)}));
  // The 7-drib output is unspent and so has no spender, although the output itself exists.
  EXPECT_FALSE(db.spending_tx_location(fs::OutputLocation{{Height(1), fs::TransactionIndex(0)}, 2}));
}

TEST(FinalizedStateTest, AddressIndexes) {
  disk_test::TempDir dir;
  const TestChain chain = TestChain::build();
  auto state = open_finalized_state(config_in(dir));
  commit_chain(state, chain, chain.blocks.size());
  const auto& db = state.db();
  const auto loc = [](std::uint32_t h, std::uint16_t t) { return fs::TransactionLocation{Height(h), fs::TransactionIndex(t)}; };
  // What one address should show at the tip: balance is what remains unspent, received is the sum
  // of what came in and does not fall on a spend, first is the location of its first output, txs
  // holds receiving and spending transactions alike, and utxos counts the unspent outputs.
  struct Case {
    std::uint8_t tag;
    std::int64_t balance;
    std::uint64_t received;
    fs::OutputLocation first;
    std::set<fs::TransactionLocation> txs;
    std::size_t utxos;
  };
  // Address 2 shows the rules together: 50,000 + 59,000 = 109,000 received, less the 50,000 spent
  // at height 3 leaves 59,000. Its three transactions include the one that merely spends. For
  // address 1 the first location stays at output 0 of (1, 0) even though that output is spent, and
  // address 3 keeps its record at a balance of zero.
  const std::vector<Case> cases = {
      // Received 100,000 then 39,000 change; the 100,000 was spent.
      {1, 39'000, 139'000, {loc(1, 0), 0}, {loc(1, 0), loc(2, 1)}, 1},
      // Received 50,000 (spent at height 3) and 59,000.
      {2, 59'000, 109'000, {loc(1, 0), 1}, {loc(1, 0), loc(2, 2), loc(3, 1)}, 1},
      // Received 60,000 and spent it in the same block.
      {3, 0, 60'000, {loc(2, 1), 0}, {loc(2, 1), loc(2, 2)}, 0},
      {4, 40'000, 40'000, {loc(3, 1), 0}, {loc(3, 1)}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.tag));
    auto r = db.address_balance_record(address(c.tag));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->balance.value(), c.balance);
    EXPECT_EQ(r->received, c.received);
    EXPECT_EQ(r->location, c.first);
    // The range reaches past the tip at height 3, which is allowed and simply takes in everything
    // stored.
    EXPECT_EQ(db.address_tx_locations(address(c.tag), Height(0), Height(10)), c.txs);
    EXPECT_EQ(db.address_utxo_locations(address(c.tag), Height(0), Height(10)).size(), c.utxos);
  }
  // Height ranges and limits.
  EXPECT_EQ(db.address_tx_locations(address(2), Height(2), Height(2)), (std::set{loc(2, 2)}));
  // Address 2 has three transactions, so a limit of 2 has to cut the result.
  EXPECT_EQ(db.address_tx_locations(address(2), Height(0), Height(10), 2).size(), 2u);
  // Address 4 first appears at height 3, so a range ending at 2 finds nothing.
  EXPECT_TRUE(db.address_tx_locations(address(4), Height(0), Height(2)).empty());
  // An address the chain has not used gives an empty set here and no balance record below, neither
  // being an error.
  EXPECT_TRUE(db.address_tx_locations(address(9), Height(0), Height(10)).empty());
  EXPECT_FALSE(db.address_balance_record(address(9)));
  // The sums are 39,000 + 59,000 = 98,000 for the balance and 139,000 + 109,000 = 248,000 for the
  // amount received. Address 9 has no record and adds nothing.
  auto total = db.total_address_balance({address(1), address(2), address(9)});
  EXPECT_EQ(total.balance.value(), 98'000);
  EXPECT_EQ(total.received, 248'000u);
  // The same totals, with the tip they were read at.
  auto at_tip = db.address_balance_at_tip({address(1), address(2), address(9)});
  ASSERT_TRUE(at_tip.ok());
  EXPECT_EQ(at_tip->total.balance.value(), 98'000);
  EXPECT_EQ(at_tip->total.received, 248'000u);
  EXPECT_EQ(at_tip->tip, db.tip_height());
  // Two empty optionals would compare equal in the line above, so the tip must also be shown to be
  // present.
  ASSERT_TRUE(at_tip->tip);
}

TEST(FinalizedStateTest, ShieldedIndexesAndValuePools) {
  disk_test::TempDir dir;
  const TestChain chain = TestChain::build();
  auto state = open_finalized_state(config_in(dir));
  commit_chain(state, chain, chain.blocks.size());
  const auto& db = state.db();
  // The transaction of block 3 that reveals both Velmont and Tesmara nullifiers, which lets one
  // transaction test two pools against each other.
  const auto& v5 = *chain.blocks[3]->transactions[1];

  // Each pool's read answers from that pool's records alone.
  using Nf = std::array<std::uint8_t, 32>;
  // Pairs each pool's name with its read, so the loop can put the same nullifier to the four pools
  // and expect a hit in just one.
  const std::vector<std::pair<const char*, std::function<bool(const Nf&)>>> nullifier_reads = {
      {"mulvec", [&](const Nf& n) { return db.mulvec_nullifier_exists(n); }},
      {"velmont", [&](const Nf& n) { return db.velmont_nullifier_exists(n); }},
      {"tesmara", [&](const Nf& n) { return db.tesmara_nullifier_exists(n); }},
      {"harvenel", [&](const Nf& n) { return db.harvenel_nullifier_exists(n); }},
  };
  // Without these two checks an empty list would let the loops below pass having compared nothing.
  ASSERT_FALSE(v5.velmont_nullifiers().empty());
  ASSERT_FALSE(v5.tesmara_nullifiers().empty());
  for (const auto& [name, exists] : nullifier_reads) {
    // As a std::string the name is compared by its text; comparing the char pointer with a literal
    // would compare addresses.
    const std::string pool = name;
    for (const auto& n : v5.velmont_nullifiers()) EXPECT_EQ(exists(n), pool == "velmont") << pool;
    for (const auto& n : v5.tesmara_nullifiers()) EXPECT_EQ(exists(n), pool == "tesmara") << pool;
    EXPECT_FALSE(exists(Nf{})) << pool;
  }

  // The revealing transaction of a finalized nullifier, and the spender of a finalized outpoint.
  ASSERT_FALSE(v5.velmont_nullifiers().empty());
  ASSERT_FALSE(v5.tesmara_nullifiers().empty());
  const auto cb = chain.blocks[1]->transactions[0]->hash();
  const auto spender = chain.blocks[2]->transactions[1]->hash();
  // A spend is either a nullifier with the name of its set or a transparent outpoint. An empty
  // expected value means that no finalized transaction made that spend.
  struct SpendCase {
    const char* name;
    fs::Spend spend;
    std::optional<norla_chain::transaction::Hash> expected;
  };
  // The pool mismatch row looks up a real Velmont nullifier under the Mulvec name: the answer has
  // to come from the named set and not from a search across pools. An unspent output and an
  // unknown transaction both give an empty result.
  const SpendCase spends[] = {
      {"velmont nullifier", fs::NullifierSpend{"velmont_nullifiers", v5.velmont_nullifiers().front()}, v5.hash()},
      {"tesmara nullifier", fs::NullifierSpend{"tesmara_nullifiers", v5.tesmara_nullifiers().front()}, v5.hash()},
      {"unknown nullifier", fs::NullifierSpend{"velmont_nullifiers", {}}, std::nullopt},
      {"pool mismatch", fs::NullifierSpend{"mulvec_nullifiers", v5.velmont_nullifiers().front()}, std::nullopt},
      {"spent outpoint", OutPoint{cb, 0}, spender},
      {"unspent outpoint", OutPoint{cb, 2}, std::nullopt},
      {"unknown transaction", OutPoint{norla_chain::transaction::Hash{}, 0}, std::nullopt},
  };
  for (const auto& c : spends) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db.spending_tx_id(c.spend), c.expected);
  }

  // Trees change only at heights whose blocks add commitments.
  auto velmont_tip = db.velmont_tip_tree();
  // Both commitments come from block 3, as the empty tree at height 2 below confirms.
  EXPECT_EQ(velmont_tip->size(), 2u);
  EXPECT_EQ(db.tesmara_tip_tree()->size(), 2u);
  // Height 2 has no entry of its own, since entries exist at 0 and 3 alone, so the read falls back
  // to the one from genesis, of size 0.
  EXPECT_EQ(db.velmont_tree_at_height(Height(2))->size(), 0u);
  // That fallback stops at the tip: a height above it gives null, not the tip's tree.
  EXPECT_EQ(db.velmont_tree_at_height(Height(4)), nullptr);
  EXPECT_TRUE(db.velmont_anchor_exists(ternak::ternak_base_to_bytes(velmont_tip->root())));
  EXPECT_TRUE(db.tesmara_anchor_exists(db.tesmara_tip_tree()->root().b));
  // A root that is a valid anchor in one pool must be unknown in another, so the anchor sets are
  // shown to be separate.
  EXPECT_FALSE(db.harvenel_anchor_exists(ternak::ternak_base_to_bytes(velmont_tip->root())));
  EXPECT_FALSE(db.velmont_anchor_exists(db.tesmara_tip_tree()->root().b));
  // The stored entries: genesis and each height whose block changed the tree, in both directions.
  auto heights = [](auto it) {
    // Drains the iterator and keeps the heights in the order it yields them, so the expected lists
    // below also check direction.
    std::vector<std::uint32_t> hs;
    while (auto e = it.next()) hs.push_back(e->first.value);
    return hs;
  };
  EXPECT_EQ(heights(db.velmont_tree_entries()), (std::vector<std::uint32_t>{0, 3}));
  // A range lists stored entries and does not fall back to an earlier one. The genesis entry is in
  // force at height 1 but lies outside 1 to 3, so 3 is the only result.
  EXPECT_EQ(heights(db.velmont_trees_in_range(Height(1), Height(3))), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(heights(db.velmont_trees_down_from(Height(2))), (std::vector<std::uint32_t>{0}));
  // The starting height is included, and the walk runs from newest to oldest.
  EXPECT_EQ(heights(db.tesmara_trees_down_from(Height(3))), (std::vector<std::uint32_t>{3, 0}));
  // The named read must agree with the generic one, which is told the tree type and the column
  // family.
  EXPECT_EQ(heights(db.tesmara_tree_entries()), heights(db.tree_entries<fs::TesmaraTree>("tesmara_note_commitment_tree")));
  EXPECT_EQ(heights(db.tree_entries_up_to<fs::VelmontTree>("velmont_note_commitment_tree", Height(2))),
            (std::vector<std::uint32_t>{0}));
  // The Mulvec tree is stored once under the empty key and under its anchor.
  const fs::MulvecTree empty_mulvec;
  // The chain leaves the Mulvec tree empty, so the root of an empty tree is the one anchor to
  // find, and four blocks still give a single entry.
  EXPECT_NE(db.mulvec_tree_by_anchor(empty_mulvec.root()), nullptr);
  EXPECT_EQ(db.mulvec_tree_by_anchor(Nf{1}), nullptr);
  EXPECT_EQ(db.mulvec_trees_by_anchor().size(), 1u);
  std::size_t mulvec_entries = 0;
  // Calling next in the loop condition both advances the iterator and ends the loop when it
  // returns nothing.
  for (auto it = db.mulvec_tree_entries(); it.next();) ++mulvec_entries;
  EXPECT_EQ(mulvec_entries, 1u);
  EXPECT_FALSE(db.velmont_subtree_by_index(0)) << "no subtree is complete after two commitments";
  EXPECT_FALSE(db.tesmara_subtree_by_index(0));
  auto trees = db.note_commitment_trees_for_tip();
  EXPECT_TRUE(*trees.velmont == *velmont_tip);
  EXPECT_EQ(trees.harvenel->size(), 0u);

  // Pools after block 3: 150,007 created at height 1, 2,000 of fees at height 2 and 10,000 leaving at height 3.
  const auto pools = db.finalized_value_pool();
  EXPECT_EQ(pools.velmont().value(), 300);
  EXPECT_EQ(pools.tesmara().value(), 5'000);
  // 150,007 - 2,000 - 10,000 = 138,007. Of the 10,000 that left at height 3, 300 went to Velmont
  // and 5,000 to Tesmara; the other 4,700 are in none of the three pools checked here.
  EXPECT_EQ(pools.transparent().value(), 138'007);
  auto info3 = db.block_info_at(Height(3));
  ASSERT_TRUE(info3);
  // Block info records the running totals after its block, not the change the block made, so the
  // entry at the tip equals the current pools while the one for height 1 keeps the older figure.
  EXPECT_EQ(info3->value_pools, pools);
  auto info1 = db.block_info_at(Height(1));
  ASSERT_TRUE(info1);
  EXPECT_EQ(info1->value_pools.transparent().value(), 150'007);
  EXPECT_EQ(db.block_info_at(Height(0))->value_pools.transparent().value(), 0) << "genesis outputs are not counted";
}

}  // namespace

namespace {

TEST(FinalizedStateTest, RawBlocksLocatorsAndTipReads) {
  disk_test::TempDir dir;
  const TestChain chain = TestChain::build();
  auto state = open_finalized_state(config_in(dir));
  const auto& db = state.db();
  // Before genesis there is no locator and no depth. The tip read is a successful result around an
  // empty optional, so success alone does not mean there is a tip.
  EXPECT_FALSE(db.block_locator_hashes());
  EXPECT_FALSE(db.depth_of_hash(chain.blocks[0]->hash()));
  ASSERT_TRUE(db.tip_with_value_pools().ok());
  EXPECT_FALSE(*db.tip_with_value_pools());
  // Stops after genesis to check the shortest locator, a single hash, and then carries on from
  // height 1 with the trees read from the database.
  commit_chain(state, chain, 1);
  EXPECT_EQ(*db.block_locator_hashes(), std::vector{chain.blocks[0]->hash()});
  commit_chain_from(state, chain, 1);

  for (std::uint32_t h = 0; h < chain.blocks.size(); ++h) {
    auto raw = db.raw_block_at(Height(h));
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(*raw);
    EXPECT_EQ(**raw, norla_chain::block::block_to_bytes(*chain.blocks[h])) << h;
  }
  // An unknown height or hash is a successful read with nothing in it. The star opens the result,
  // and the check is on the optional inside.
  EXPECT_FALSE(*db.raw_block_at(Height(9)));
  EXPECT_FALSE(*db.raw_block_at(norla_chain::block::Hash{}));
  std::vector<norla_chain::block::Hash> expected;
  // On a chain this short the locator lists each block from the tip down to genesis, without gaps.
  for (int h : {3, 2, 1, 0}) expected.push_back(chain.blocks[h]->hash());
  EXPECT_EQ(*db.block_locator_hashes(), expected);
  // Depth counts down from the tip: block 3 is at 0, and block 1 at 3 - 1 = 2.
  EXPECT_EQ(db.depth_of_hash(chain.blocks[3]->hash()), Height(0));
  EXPECT_EQ(db.depth_of_hash(chain.blocks[1]->hash()), Height(2));
  auto tip = db.tip_with_value_pools();
  ASSERT_TRUE(tip.ok() && *tip);
  EXPECT_EQ((*tip)->height, Height(3));
  EXPECT_EQ((*tip)->pools, db.finalized_value_pool());

  // Newest first, bounded, and resolved to hashes.
  const auto recent = db.recent_address_tx_ids(address(2), Height(10), 2);
  // Address 2 has transactions at (3, 1), (2, 2) and (1, 0). Starting from the newest with a limit
  // of 2 drops the oldest, and the start height may lie above the tip.
  EXPECT_EQ(recent, (std::vector{chain.blocks[3]->transactions[1]->hash(), chain.blocks[2]->transactions[2]->hash()}));
  EXPECT_TRUE(db.recent_address_tx_ids(address(2), Height(10), 0).empty());
  auto ids = db.tx_ids_by_location(db.address_tx_locations(address(3), Height(0), Height(10)));
  EXPECT_EQ(ids.size(), 2u);
}

// Entries are deleted beneath the state's own interface so that the indexes of one block disagree.
// A read-write state must report this as an error with its kind and height, and a read-only one
// must treat the block as absent.
TEST(FinalizedStateTest, InconsistentBlockDataIsReportedNotFatal) {
  disk_test::TempDir dir;
  const TestChain chain = TestChain::build();
  const auto config = config_in(dir);
  using K = fs::BlockBodyError::Kind;
  const auto loc = [](std::uint32_t h, std::uint16_t i) { return into_disk_bytes(fs::TransactionLocation{Height(h), fs::TransactionIndex(i)}); };
  // The damage function adds its deletes to a batch, which is applied after the chain is
  // committed; height names the one block it spoils.
  struct Case {
    const char* name;
    Height height;
    std::function<void(fs::StateWriteBatch&, const fs::StateDatabase&)> damage;
    K kind;
  };
  // Deleting transaction (2, 1) leaves indexes 0 and 2 of block 2, a hole in the body, which is
  // reported as unavailable. The other three rows are reported as corrupt.
  const std::vector<Case> cases = {
      {"header missing", Height(1),
       [](fs::StateWriteBatch& b, const fs::StateDatabase& db) {
         // The key is written out by hand: height 1 in three bytes, most significant first.
         b.delete_raw(fs::expect_column_family(db, "block_header_by_height"), std::vector<std::uint8_t>{0, 0, 1});
       },
       K::CorruptBlock},
      {"gap in transactions", Height(2),
       [&](fs::StateWriteBatch& b, const fs::StateDatabase& db) { b.delete_raw(fs::expect_column_family(db, "tx_by_loc"), loc(2, 1)); },
       K::BlockBodyUnavailable},
      {"more transactions than ids", Height(2),
       [&](fs::StateWriteBatch& b, const fs::StateDatabase& db) {
         // Block 2 keeps three transactions but is left with two ids, so the two counts no longer
         // match.
         b.delete_raw(fs::expect_column_family(db, "hash_by_tx_loc"), loc(2, 2));
       },
       K::CorruptBlock},
      {"no ids at all", Height(3),
       [&](fs::StateWriteBatch& b, const fs::StateDatabase& db) {
         // Block 3 holds two transactions, and both ids have to go for the list to be empty.
         b.delete_raw(fs::expect_column_family(db, "hash_by_tx_loc"), loc(3, 0));
         b.delete_raw(fs::expect_column_family(db, "hash_by_tx_loc"), loc(3, 1));
       },
       K::CorruptBlock},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh database for each case keeps the damage of one from adding to that of the next.
    disk_test::TempDir d;
    const auto cfg = config_in(d);
    {
      // This state lives in an inner scope, so it is closed before the read-only open that
      // follows.
      auto state = open_finalized_state(cfg);
      commit_chain(state, chain, chain.blocks.size());
      fs::StateWriteBatch batch;
      c.damage(batch, state.db().db());
      ASSERT_TRUE(state.db().db().apply_batch(std::move(batch)).ok());
      auto b = state.db().block_at(c.height);
      ASSERT_FALSE(b.ok());
      EXPECT_EQ(b.error().kind, c.kind);
      EXPECT_EQ(b.error().height, c.height);
      // The raw read must fail as well: it depends on the same entries and may not hand out a
      // partial block.
      EXPECT_FALSE(state.db().raw_block_at(c.height).ok());
      // The other blocks still read.
      EXPECT_TRUE(state.db().block_at(Height(0)).ok());
    }
    // A read-only follower reads the same damage as absent.
    auto ro = open_finalized_state(cfg, true);
    // The read succeeds with a null pointer, the same answer as for a height that does not exist.
    auto b = ro.db().block_at(c.height);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(*b, nullptr);
  }
  (void)config;
}

}  // namespace

namespace {

// The root of the best chain, finalized with the trees the non-finalized state computed for it.
fs::ContextuallyVerifiedWithTrees contextual(const fs::FinalizedDatabase& db, std::shared_ptr<const Block> b,
                                             std::uint32_t height, bool push_history = true) {
  // Borrows the checkpoint helper to derive the hash, height, outputs and transaction ids, then
  // repacks them in the contextual shape, so both commit paths start from the same block data.
  auto cp = checkpoint(b, height).block;
  fs::ContextuallyVerifiedWithTrees out;
  out.block.block = b;
  out.block.hash = cp.hash;
  out.block.height = cp.height;
  auto outputs = std::make_shared<norla_state::SharedOutputMap>();
  for (const auto& [op, u] : cp.new_outputs) outputs->emplace(op, std::make_shared<const norla_chain::transparent::OrderedUtxo>(u));
  out.block.new_outputs = outputs;
  out.block.transaction_hashes = cp.transaction_hashes;
  // The trees start from the database's tip, so b must be the next block if its trees and history
  // are to be right.
  out.note_commitment_trees = db.note_commitment_trees_for_tip();
  // Subtrees that came with the tip's trees are dropped before the update, so that the result does
  // not carry them over into this block.
  out.note_commitment_trees.velmont_subtree.reset();
  out.note_commitment_trees.tesmara_subtree.reset();
  out.note_commitment_trees.harvenel_subtree.reset();
  // The update has to come before the roots are taken below, since they must include this block's
  // commitments. EXPECT is used because ASSERT cannot return from a function that yields a value.
  EXPECT_TRUE(norla_chain::parallel::tree::note_commitment_trees_update_with_block(out.note_commitment_trees, *b).ok());
  // Works on a copy, so the push does not change the tree object the database handed out.
  auto history = std::make_shared<fs::HistoryTree>(*db.finalized_history_tree());
  norla_chain::history_tree::TreeRoots roots;
  roots.velmont = ternak::ternak_base_to_bytes(out.note_commitment_trees.velmont->root());
  roots.tesmara = out.note_commitment_trees.tesmara->root().b;
  roots.harvenel = out.note_commitment_trees.harvenel->root().b;
  // Skipped for the out-of-order case at the end of the next test, where block 2 cannot extend a
  // history that already reaches height 3.
  if (push_history) {
    EXPECT_TRUE(history->push(db.network(), *b, roots).ok());
  }
  out.history_tree = history;
  return out;
}

TEST(FinalizedStateTest, ContextuallyVerifiedCommitsMatchCheckpointCommits) {
  const TestChain chain = TestChain::build();
  disk_test::TempDir a, b;
  auto by_checkpoint = open_finalized_state(config_in(a));
  commit_chain(by_checkpoint, chain, chain.blocks.size());
  auto by_context = open_finalized_state(config_in(b));
  // Genesis goes in as a checkpoint block in both databases; from height 1 on the two differ in
  // the kind of commit.
  commit_chain(by_context, chain, 1);
  for (std::uint32_t h = 1; h < chain.blocks.size(); ++h) {
    // The argument has to be built anew at each height, after the commit before it, because it
    // reads the trees and the history from the current tip.
    auto r = by_context.commit_finalized_block(contextual(by_context.db(), chain.blocks[h], h), std::nullopt,
                                               "commit contextually-verified request");
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  // Comparing at each height, not just at the tip, shows where the two paths would first part.
  for (std::uint32_t h = 0; h < chain.blocks.size(); ++h)
    EXPECT_EQ(by_context.db().block_info_at(Height(h)), by_checkpoint.db().block_info_at(Height(h))) << h;
  EXPECT_EQ(by_context.db().finalized_history_tree()->root(), by_checkpoint.db().finalized_history_tree()->root());
  EXPECT_TRUE(*by_context.db().velmont_tip_tree() == *by_checkpoint.db().velmont_tip_tree());
  for (std::uint8_t tag : {1, 2, 3, 4})
    EXPECT_EQ(by_context.db().address_balance_record(address(tag)), by_checkpoint.db().address_balance_record(address(tag)));
  // Chain order is checked in this shape too.
  EXPECT_PANIC_WITH(by_context.commit_finalized_block(contextual(by_context.db(), chain.blocks[2], 2, false), std::nullopt,
                                                      "commit contextually-verified request"),
                    "committed block height must be 1 more than the finalized tip height, source: commit "
                    "contextually-verified request");
}

// A stored history tree of another network kind is a failed equality assertion that shows both kinds. The
// damage is made with no format task running, and read through a read-only open, which runs none either.
TEST(FinalizedStateTest, HistoryTreeOfAnotherNetworkKindIsAFailedEqualityAssertion) {
  const TestChain chain = TestChain::build();
  disk_test::TempDir dir;
  const auto config = config_in(dir);
  {
    auto state = open_finalized_state(config);
    commit_chain(state, chain, chain.blocks.size());
  }
  {
    // Opens the database directly, without the state above it, once the state in the scope before
    // has been closed.
    auto db = fs::StateDatabase::open(config, fs::STATE_DATABASE_KIND, fs::state_database_format_version_in_code(),
                                      norla_chain::parameters::Network::default_regtest(),
                                      fs::STATE_COLUMN_FAMILIES_IN_CODE, false)
                  .value();
    const auto cf = fs::expect_column_family(db, "history_tree");
    // The history tree is stored as a single entry under the unit key, so the put below replaces
    // it.
    auto parts = db.get<platform::Unit, fs::HistoryTreeParts>(cf, platform::Unit{});
    ASSERT_TRUE(parts.has_value());
    // Nothing but the network kind is changed, so the tree still decodes and it is the kind check
    // that fails.
    parts->network_kind = norla_chain::parameters::NetworkKind::Mainnet;
    fs::StateWriteBatch batch;
    batch.put(cf, platform::Unit{}, *parts);
    ASSERT_TRUE(db.apply_batch(std::move(batch)).ok());
  }
  // The open itself succeeds; the panic comes when the history tree is read.
  auto ro = open_finalized_state(config, true);
  EXPECT_PANIC_WITH(ro.db().finalized_history_tree(),
                    "assertion `left == right` failed: history tree network kind should match current network\n"
                    "  left: Mainnet\n right: Regtest");
}

TEST(FinalizedStateTest, CommitPhasesAreTimedForCheckpointBlocksOnly) {
  // The metrics registry is process-wide, so the test compares counts before and after.
  constexpr const char* kPhases[] = {"checkpoint_history_tree_load", "checkpoint_trees_and_commitment",
                                     "checkpoint_history_tree_push", "checkpoint_value_pool",
                                     "checkpoint_tip_checks",         "checkpoint_spent_outputs",
                                     "checkpoint_address_balances",   "checkpoint_batch_build",
                                     "checkpoint_db_write"};
  // A histogram without samples may not exist yet, which counts as zero, so the test also works
  // when it is the first to commit.
  auto phase_count = [](const char* phase) -> std::uint64_t {
    auto h = platform::metrics::histogram_value("state.block_writer.phase.duration_seconds", {{"phase", phase}});
    return h ? h->count : 0;
  };
  auto commit_count = [] {
    auto h = platform::metrics::histogram_value("norla.state.rocksdb.batch_commit.duration_seconds");
    return h ? h->count : 0;
  };
  // Filled in the order of kPhases, so that index i below refers to the same phase in both.
  std::vector<std::uint64_t> before;
  for (const char* p : kPhases) before.push_back(phase_count(p));
  const std::uint64_t commits_before = commit_count();

  const TestChain chain = TestChain::build();
  disk_test::TempDir dir;
  auto state = open_finalized_state(config_in(dir));
  // Two checkpoint commits must add exactly two samples to each phase and two to the batch-commit
  // histogram.
  commit_chain(state, chain, 2);
  for (std::size_t i = 0; i < std::size(kPhases); ++i)
    EXPECT_EQ(phase_count(kPhases[i]), before[i] + 2) << kPhases[i];
  EXPECT_EQ(commit_count(), commits_before + 2);

  // A contextually verified block is written and timed as a batch, without phases.
  auto r = state.commit_finalized_block(contextual(state.db(), chain.blocks[2], 2), std::nullopt,
                                        "commit contextually-verified request");
  ASSERT_TRUE(r.ok()) << r.error().message;
  for (std::size_t i = 0; i < std::size(kPhases); ++i)
    EXPECT_EQ(phase_count(kPhases[i]), before[i] + 2) << kPhases[i];
  // Two checkpoint batches and one contextual batch make three, while the phase counts above stay
  // at two.
  EXPECT_EQ(commit_count(), commits_before + 3);
}

}  // namespace
