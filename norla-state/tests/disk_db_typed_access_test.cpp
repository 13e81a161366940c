// Block entries written for finalized blocks and the typed reads of the block and shielded families.
#include "norla_state/service/finalized_state/disk_db/typed_access.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_state_test_support/disk_test_support.hpp"

namespace {

using namespace norla_state::service::finalized_state;
using disk_test::Bytes;
using disk_test::bytes_of;
using disk_test::hex;
using disk_test::TempDir;
namespace tx = norla_chain::transaction;

// STATE_COLUMN_FAMILIES_IN_CODE is passed to open because expect_column_family panics on a family
// name that was not created with the database.
StateDatabase open_ephemeral() {
  norla_state::Config c;
  c.ephemeral = true;
  return StateDatabase::open(c, "state", platform::SemVer(29, 0, 0), norla_chain::parameters::Network::default_regtest(),
                             STATE_COLUMN_FAMILIES_IN_CODE, false)
      .value();
}

// The order of the result matters: add_block_entries pairs hash i with transaction i, and the
// reads below expect that hash at TransactionLocation index i.
std::vector<tx::Hash> hashes_of(const norla_chain::block::Block& b) {
  std::vector<tx::Hash> out;
  for (const auto& t : b.transactions) out.push_back(t->hash());
  return out;
}

TEST(BlockEntries, WrittenAndReadBackForEveryTransaction) {
  TempDir dir;
  auto db = open_ephemeral();
  EXPECT_FALSE(finalized_tip(db).has_value());
  // (The fixture has no height-0 coinbase; the stored height is what keys the entries.)
  const auto genesis = chain_test::mixed_block(3, 1, 1);
  auto next = chain_test::mixed_block(7, 2, 1);
  // The header is held through a pointer to const, so the nonce is changed on a copy and the
  // pointer replaced. This has to happen before next.hash() is taken for the batch.
  auto header = *next.header;
  header.nonce[0] = 1;  // a hash of its own
  next.header = std::make_shared<const norla_chain::block::Header>(header);
  StateWriteBatch batch;
  add_block_entries(batch, db, genesis, Height(0), genesis.hash(), hashes_of(genesis));
  // Both blocks share one batch and become readable together when apply_batch runs.
  add_block_entries(batch, db, next, Height(1), next.hash(), hashes_of(next));
  ASSERT_TRUE(db.apply_batch(std::move(batch)).ok());

  // The genesis block's keys are 00 00 00 and 00 00 00 00 00.
  EXPECT_TRUE(db.contains(expect_column_family(db, "hash_by_height"), hex("000000")));
  // Five zero bytes: three for height 0, then two for transaction index 0.
  EXPECT_TRUE(db.contains(expect_column_family(db, "tx_by_loc"), hex("0000000000")));
  // The tip is the entry with the greatest height, so with heights 0 and 1 stored it is block 1
  // together with its hash.
  EXPECT_EQ(finalized_tip(db), std::make_pair(Height(1), next.hash()));
  EXPECT_EQ(height_of_hash(db, genesis.hash()), Height(0));
  EXPECT_EQ(hash_at_height(db, Height(1)), next.hash());
  EXPECT_EQ(*header_at_height(db, Height(1)), *next.header);
  // Nothing was written at height 2. The header read answers with a null pointer and the hash list
  // read with an empty vector; neither panics.
  EXPECT_EQ(header_at_height(db, Height(2)), nullptr);
  EXPECT_EQ(transaction_hashes_of_block(db, Height(1)), hashes_of(next));
  EXPECT_EQ(transaction_hashes_of_block(db, Height(0)), hashes_of(genesis));
  EXPECT_TRUE(transaction_hashes_of_block(db, Height(2)).empty());
  // Follows each transaction round the indexes: hash to location, location back to hash, then
  // location to the full transaction. A mix-up of positions in any one of them breaks the circle.
  for (std::size_t i = 0; i < next.transactions.size(); ++i) {
    const auto loc = TransactionLocation::from_usize(Height(1), i);
    const auto& t = next.transactions[i];
    EXPECT_EQ(location_of_transaction_hash(db, t->hash()), loc);
    EXPECT_EQ(transaction_hash_at_location(db, loc), t->hash());
    EXPECT_EQ(transaction_at_location(db, loc)->data(), t->data());
  }
  // Height 1 exists but index 100 lies past its last transaction, so the lookup must match the
  // whole key and not settle for a neighbour.
  EXPECT_EQ(transaction_at_location(db, {Height(1), TransactionIndex(100)}), nullptr);
  // The batch holds no spend of output 0 of the first transaction, so there is no spender to
  // report.
  EXPECT_FALSE(spending_transaction_location(db, {{Height(0), TransactionIndex(0)}, 0}).has_value());
}

TEST(BlockEntries, OutOfRangePositionsAndHeightsAreRefused) {
  TempDir dir;
  auto db = open_ephemeral();
  auto block = chain_test::mixed_block(0, 1, 5);
  StateWriteBatch batch;
  // 16,777,216 is 2^24, one more than three bytes can hold. The key encoding would saturate it to
  // ff ff ff, the key of height 16,777,215, so the block is refused instead.
  EXPECT_PANIC_WITH(add_block_entries(batch, db, block, Height(16'777'216), block.hash(), hashes_of(block)),
                    "cannot be stored");
  // The height is checked before the first put, so a refused block leaves the caller's batch
  // empty.
  EXPECT_EQ(batch.count(), 0u);
  // The 65,537th transaction has no index.
  block.transactions.resize(65'537, block.transactions[0]);
  // The hash list is grown to the same length as the block, and height 5 is valid, so position
  // 65,536 is the one thing left to refuse: a 16-bit index ends at 65,535.
  std::vector<tx::Hash> hashes(65'537, block.transactions[0]->hash());
  EXPECT_PANIC_WITH(add_block_entries(batch, db, block, Height(5), block.hash(), hashes),
                    "the maximum valid index fits in the inner type");
}

// Leaf i is a node whose first byte is i, so trees of different sizes have different contents.
// With n = 0 the append is skipped and the tree stays empty.
TesmaraTree tree_with_leaves(std::uint8_t n) {
  TesmaraTree t;
  std::vector<TesmaraNode> leaves;
  for (std::uint8_t i = 1; i <= n; ++i) {
    std::array<std::uint8_t, 32> b{};
    b[0] = i;
    leaves.push_back(*TesmaraNode::from_bytes(b));
  }
  if (!leaves.empty()) (void)norla_chain::tesmara::tree::batch::append_batch(t, std::span<const TesmaraNode>(leaves)).value();
  return t;
}

TEST(ShieldedReads, TreesAtOrBelowAHeight) {
  TempDir dir;
  auto db = open_ephemeral();
  const auto trees = expect_column_family(db, "tesmara_note_commitment_tree");
  StateWriteBatch batch;
  // The two heights leave a gap, so a lookup between them has to step back to the earlier tree.
  batch.put(trees, Height(90), tree_with_leaves(2));
  batch.put(trees, Height(120), tree_with_leaves(5));
  ASSERT_TRUE(db.apply_batch(std::move(batch)).ok());
  const auto at = [&](std::uint32_t h) { return note_commitment_tree_at_or_below<TesmaraTree>(db, "tesmara_note_commitment_tree", Height(h)); };
  // The pair carries the height the tree was stored under, not the one asked for: 100 gives 90 and
  // its two leaves. From 120 upwards the later tree answers, and below 90 there is nothing to step
  // back to.
  EXPECT_EQ(at(100)->first, Height(90));
  EXPECT_EQ(at(100)->second->size(), 2u);
  EXPECT_EQ(at(90)->first, Height(90));
  EXPECT_EQ(at(120)->second->size(), 5u);
  EXPECT_EQ(at(1'000'000)->first, Height(120));
  EXPECT_FALSE(at(89).has_value());
  // Harvenel has a family of its own with the same value bytes.
  EXPECT_FALSE((note_commitment_tree_at_or_below<TesmaraTree>(db, "harvenel_note_commitment_tree", Height(100)).has_value()));
  // An existing family without entries gives an empty result, while an unknown family name panics.
  EXPECT_PANIC_WITH((note_commitment_tree_at_or_below<TesmaraTree>(db, "no_such_family", Height(1))),
                    "column family was created when database was created");
}

TEST(ShieldedReads, MulvecTreesAndSubtrees) {
  TempDir dir;
  norla_state::Config c;
  c.ephemeral = true;
  // The anchors are read through the finalized database, the one scan of the family.
  const auto fdb = FinalizedDatabase::open(c, "state", platform::SemVer(29, 0, 0),
                                           norla_chain::parameters::Network::default_regtest(),
                                           STATE_COLUMN_FAMILIES_IN_CODE, false)
                       .value();
  const StateDatabase& db = fdb.db();
  EXPECT_EQ(current_mulvec_tree(db), nullptr);
  EXPECT_TRUE(fdb.mulvec_trees_by_anchor().empty());
  EXPECT_FALSE(last_subtree<TesmaraNode>(db, "tesmara_note_commitment_subtree").has_value());

  MulvecTree one;
  ASSERT_TRUE(one.append({1}).ok());
  // Copied before the second append, so one keeps a single leaf and the two trees have different
  // roots to serve as keys.
  MulvecTree two = one;
  ASSERT_TRUE(two.append({2}).ok());
  StateWriteBatch batch;
  // The Unit key encodes to zero bytes, so this family has room for a single entry, the current
  // tree.
  batch.put(expect_column_family(db, "mulvec_note_commitment_tree"), platform::Unit{}, two);
  for (const MulvecTree* t : {&one, &two}) batch.put(expect_column_family(db, "mulvec_anchors"), t->root(), *t);
  const auto subtrees = expect_column_family(db, "tesmara_note_commitment_subtree");
  for (std::uint16_t i : {0, 1, 2, 300}) {
    std::array<std::uint8_t, 32> root{};
    // The cast keeps the low byte, so index 300 becomes 300 - 256 = 44 and the four roots still
    // differ. End heights are 1000 + i, which lets the checks below tell the entries apart.
    root[0] = static_cast<std::uint8_t>(i);
    batch.put(subtrees, i, NoteCommitmentSubtreeData<TesmaraNode>{Height(1000u + i), *TesmaraNode::from_bytes(root)});
  }
  ASSERT_TRUE(db.apply_batch(std::move(batch)).ok());

  EXPECT_EQ(current_mulvec_tree(db)->frontier(), two.frontier());
  const auto anchors = fdb.mulvec_trees_by_anchor();
  ASSERT_EQ(anchors.size(), 2u);
  EXPECT_EQ(anchors.at(one.root())->frontier(), one.frontier());
  EXPECT_EQ(anchors.at(two.root())->cached_root(), two.root());

  // Index 0 lies below the range and 300 above it, leaving 1 and 2 in ascending order. The missing
  // indexes 3 to 299 are skipped without ending in an error.
  const auto range = subtrees_in_range<TesmaraNode>(db, "tesmara_note_commitment_subtree", 1, 299);
  ASSERT_EQ(range.size(), 2u);
  EXPECT_EQ(range[0].first, 1);
  EXPECT_EQ(range[1].second.end_height, Height(1002));
  EXPECT_EQ(subtrees_in_range<TesmaraNode>(db, "tesmara_note_commitment_subtree", 0, 0xffff).size(), 4u);
  const auto last = last_subtree<TesmaraNode>(db, "tesmara_note_commitment_subtree");
  // The last subtree is the one with the highest index, here 300 with end height 1300, even though
  // the indexes before it have a gap.
  EXPECT_EQ(last->first, 300);
  EXPECT_EQ(last->second.end_height, Height(1300));
}

}  // namespace
