// The repair rewinds the wallet to the highest block checkpointed in both the Velmont and Tesmara trees.
#include <gtest/gtest.h>

#include "dravo_client_sqlite/wallet/commitment_tree/pool_shard_store.hpp"
#include "m3_chain_support.hpp"
#include "shardtree/batch.hpp"
#include "shardtree/store/memory.hpp"

namespace dravo_client_sqlite::testing {
namespace fix_broken_commitment_trees_test {

using namespace m3t;
namespace ct = wallet::commitment_tree;
using incrementalmerkletree::Level;
using incrementalmerkletree::Position;
using Retention = incrementalmerkletree::Retention<std::uint32_t>;
using VelmontHash = ct::VelmontNodeHash;
using MemoryTree = shardtree::ShardTree<VelmontHash, shardtree::InMemoryShardStorage<VelmontHash, std::uint32_t>,
                                        ct::kTreeDepth, ct::kShardHeight>;

// One leaf per block from 100, each block checkpointed.
template <class Tree>
void insert_leaves(Tree& tree, std::uint32_t leaves) {
  std::vector<std::pair<VelmontHash, Retention>> items;
  for (std::uint32_t i = 0; i < leaves; ++i) {
    // Empty roots of rising levels serve as leaf values that differ from each other. With 6
    // leaves, levels 1 to 6 are used and the checkpoints run from 100 to 105.
    items.emplace_back(VelmontHash::empty_root(Level(static_cast<std::uint8_t>(i + 1))),
                       Retention::checkpoint(100 + i, incrementalmerkletree::LeafMarking::None));
  }
  // The leaves fill positions from 0 upward within a range of 65536, so leaf i sits at position i
  // and belongs to block 100 + i.
  auto built = shardtree::build_from_leaves<VelmontHash, std::uint32_t>(Position(0), Position(1 << 16), Level(0),
                                                                         items.begin(), items.end());
  ASSERT_TRUE(built.has_value());
  ASSERT_TRUE(tree.insert_tree(built->subtree, built->checkpoints).ok());
}

// A reference tree that never touches the database. It takes the same leaves as the stored one, so
// its shards, checkpoints and roots can be used as expected values.
MemoryTree velmont_tree(std::uint32_t leaves) {
  MemoryTree tree({}, ct::kCheckpointLimit);
  insert_leaves(tree, leaves);
  return tree;
}

ct::CachingPoolStore<VelmontHash> load_velmont(sql::Connection& c) {
  auto loaded = ct::load_caching_store(ct::PoolShardStore<VelmontHash>(c, ct::kVelmontPrefix));
  // The function returns a value, so gtest's ASSERT cannot be used here; a failed load ends the
  // test program with the error text.
  if (!loaded.ok()) platform::panic("load: " + loaded.error().debug_string());
  return std::move(loaded).value();
}

// The same tree written into the wallet's Velmont tables through the wallet's store.
void store_velmont_tree(sql::Connection& c, std::uint32_t leaves) {
  ct::CachingPoolTree<VelmontHash> tree(load_velmont(c), ct::kCheckpointLimit);
  insert_leaves(tree, leaves);
  // The insert works on the caching store, and flush is what writes the changes to the tables.
  // into_store consumes the tree, hence the move.
  ASSERT_TRUE(std::move(tree).into_store().flush().ok());
}

class FixBrokenCommitmentTrees : public ::testing::Test {
 protected:
  void SetUp() override {
    db.migrate_ok({ids::older_sqlite_keywords});
    // The seeded outputs name account 1, which no test here creates, so enforcement would reject
    // them.
    batch(db.conn(), "PRAGMA foreign_keys = OFF");
  }
  // Blocks 100 to `last`, Velmont checkpoints at each of them and Tesmara checkpoints (of an empty tree)
  // up to `tesmara_last`.
  void seed(std::uint32_t last, std::uint32_t tesmara_last) {
    // `last` must be at least 100, the first block. Callers pass 105 and vary `tesmara_last`,
    // which sets the highest height checkpointed in both trees.
    auto& c = db.conn();
    for (std::uint32_t h = 100; h <= last; ++h) {
      exec(c, "INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (:h, :hash, 0, x'00')",
           {{":h", h}, {":hash", txid_of(static_cast<std::uint8_t>(h))}});
      // These txids are filled from h + 50, that is 150 to 155, and so stay apart from the txids 1
      // to 4 of the transactions below.
      exec(c, "INSERT INTO tx_locator_map (block_height, tx_index, txid) VALUES (:h, 0, :txid)",
           {{":h", h}, {":txid", txid_of(static_cast<std::uint8_t>(h + 50))}});
    }
    for (std::uint32_t h = 100; h <= tesmara_last; ++h) {
      exec(c, "INSERT INTO tesmara_tree_checkpoints (checkpoint_id, position) VALUES (:h, NULL)", {{":h", h}});
    }
    // One leaf per block: for a last block of 105 this gives 6 leaves with checkpoints 100 to 105.
    store_velmont_tree(c, last - 99);
    // Range ends are exclusive. The first range lies below any rewind height used here, the second
    // ends with block 105 and the third starts above the last stored block.
    batch(c,
          "INSERT INTO scan_queue (block_range_start, block_range_end, priority) VALUES "
          "(90, 101, 10), (101, 106, 50), (106, 120, 30)");
    // Transactions mined at 102, 104 and 105, and one unmined; outputs observed unspent above and below.
    for (auto [id, mined] : {std::pair{1, 102}, std::pair{2, 104}, std::pair{3, 105}, std::pair{4, 0}}) {
      // A mined height of 0 stands for unmined, and then block, mined_height and tx_index are all
      // NULL.
      exec(c, "INSERT INTO transactions (id_tx, txid, block, mined_height, tx_index) VALUES (:id, :txid, :b, :b, :i)",
           {{":id", id}, {":txid", txid_of(static_cast<std::uint8_t>(id))},
            {":b", mined ? std::optional<std::int64_t>(mined) : std::nullopt},
            {":i", mined ? std::optional<std::int64_t>(0) : std::nullopt}});
    }
    // The tuples are output id, transaction and the height at which the output was last seen
    // unspent. The id also serves as output index, so outputs 1 and 4 of transaction 1 do not
    // collide.
    for (auto [id, tx, observed] : {std::tuple{1, 1, 105}, std::tuple{2, 2, 105}, std::tuple{3, 4, 104},
                                    std::tuple{4, 1, 102}}) {
      exec(c,
           "INSERT INTO transparent_received_outputs (id, transaction_id, output_index, account_id, address, script, "
           "value_drib, max_observed_unspent_height) VALUES (:id, :tx, :id, 1, 't', x'00', 1, :h)",
           {{":id", id}, {":tx", tx}, {":h", observed}});
    }
  }
  TempWalletDb db;
};

TEST_F(FixBrokenCommitmentTrees, RewindsToTheLastCommonCheckpoint) {
  // Velmont is checkpointed up to 105 but Tesmara only up to 103, so 103 is the highest height
  // both trees share and the target of the rewind.
  seed(105, 103);
  const auto before = velmont_tree(6);
  db.migrate_ok({ids::fix_broken_commitment_trees});
  auto& c = db.conn();

  // The range that crossed the target now ends at 104, which is 103 + 1 because ends are
  // exclusive. The range from 106 on is dropped entirely.
  EXPECT_EQ(dump_rows(c, "SELECT * FROM scan_queue ORDER BY block_range_start"), (Rows{"90|101|10", "101|104|50"}));
  // Output 1 was seen unspent at 105 and is lowered to 103, while output 4 at 102 is already below
  // the target. Outputs 2 and 3 lose their height because their transactions, 2 and 4, are unmined
  // after the rewind.
  EXPECT_EQ(dump_rows(c, "SELECT id, max_observed_unspent_height FROM transparent_received_outputs ORDER BY id"),
            (Rows{"1|103", "2|NULL", "3|NULL", "4|102"}));
  // Transactions mined above 103 keep their rows but lose block, height and index together, ending
  // up like transaction 4, which was never mined.
  EXPECT_EQ(dump_rows(c, "SELECT id_tx, block, mined_height, tx_index FROM transactions ORDER BY id_tx"),
            (Rows{"1|102|102|0", "2|NULL|NULL|NULL", "3|NULL|NULL|NULL", "4|NULL|NULL|NULL"}));
  EXPECT_EQ(dump_rows(c, "SELECT height FROM blocks ORDER BY height"), (Rows{"100", "101", "102", "103"}));
  EXPECT_EQ(dump_rows(c, "SELECT block_height FROM tx_locator_map ORDER BY block_height"),
            (Rows{"100", "101", "102", "103"}));
  EXPECT_EQ(dump_rows(c, "SELECT checkpoint_id FROM tesmara_tree_checkpoints ORDER BY checkpoint_id"),
            (Rows{"100", "101", "102", "103"}));

  // The Velmont tree is the tree of the first four blocks, with the same root at the kept checkpoints.
  auto loaded = load_velmont(c);
  const auto expected = velmont_tree(4);
  std::vector<shardtree::LocatedPrunableSubtree<VelmontHash>> shards;
  const auto roots = loaded.shard_roots();
  ASSERT_TRUE(roots.ok());
  for (const auto& a : roots.value()) {
    auto shard = loaded.get_shard(a);
    ASSERT_TRUE(shard.ok() && shard.value().has_value());
    shards.push_back(*shard.value());
  }
  // Comparing the shards themselves is stricter than comparing roots: leaves left over from blocks
  // 104 and 105, or a different pruning, would show here.
  EXPECT_EQ(shards, expected.store().shards());
  std::map<std::uint32_t, shardtree::Checkpoint> checkpoints;
  ASSERT_TRUE(loaded
                  .visit_checkpoints(ct::kCheckpointLimit,
                                     [&](const std::uint32_t& id, const shardtree::Checkpoint& cp) {
                                       checkpoints.emplace(id, cp);
                                       return ct::StoreStatus{};
                                     })
                  .ok());
  EXPECT_EQ(checkpoints, expected.store().checkpoints());
  // The store is moved into the tree, so this has to follow the direct reads of its shards and
  // checkpoints above.
  ct::CachingPoolTree<VelmontHash> rewound(std::move(loaded), ct::kCheckpointLimit);
  auto original = before;
  // The comparison is with the six-leaf tree: cutting off later leaves must not change the root at
  // a checkpoint that is kept.
  for (std::uint32_t id : {101u, 103u}) {
    auto a = rewound.root_as_of_checkpoint(id);
    auto b = original.root_as_of_checkpoint(id);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, *b) << id;
  }
}

TEST_F(FixBrokenCommitmentTrees, AtTheHighestBlockOnlyTheQueueAndHeightsChange) {
  // Both trees reach 105, the highest stored block, so there are no blocks or leaves to remove.
  seed(105, 105);
  auto& c = db.conn();
  // With no block set, only mined_height ties this transaction to the chain. At 107 it lies above
  // the common height 105, so the migration must clear it although no block row goes away.
  exec(c, "UPDATE transactions SET block = NULL, mined_height = 107 WHERE id_tx = 3");  // mined in an unstored block
  const auto shards = dump_rows(c, "SELECT * FROM velmont_tree_shards");
  db.migrate_ok({ids::fix_broken_commitment_trees});
  // The range starting at 106 goes even though no block is removed; the one ending at 106 already
  // stops right after block 105 and stays as it was.
  EXPECT_EQ(dump_rows(c, "SELECT * FROM scan_queue ORDER BY block_range_start"),
            (Rows{"90|101|10", "101|106|50"}));
  EXPECT_EQ(dump_rows(c, "SELECT id_tx, mined_height FROM transactions ORDER BY id_tx"),
            (Rows{"1|102", "2|104", "3|NULL", "4|NULL"}));
  EXPECT_EQ(dump_rows(c, "SELECT count(*) FROM blocks"), (Rows{"6"}));
  // The stored shard rows must be identical, not merely equivalent, when there is nothing to
  // truncate.
  EXPECT_EQ(dump_rows(c, "SELECT * FROM velmont_tree_shards"), shards);
  EXPECT_EQ(dump_rows(c, "SELECT count(*) FROM velmont_tree_checkpoints"), (Rows{"6"}));
}

TEST_F(FixBrokenCommitmentTrees, WithoutACommonCheckpointNothingChanges) {
  // The first pass runs on an empty wallet, the second on one whose trees are checkpointed only at
  // different heights: 100 for Velmont, 101 for Tesmara.
  for (bool with_blocks : {false, true}) {
    TempWalletDb fresh;
    fresh.migrate_ok({ids::older_sqlite_keywords});
    auto& c = fresh.conn();
    if (with_blocks) {
      exec(c, "INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (100, x'01', 0, x'00')");
      exec(c, "INSERT INTO velmont_tree_checkpoints (checkpoint_id, position) VALUES (100, NULL)");
      exec(c, "INSERT INTO tesmara_tree_checkpoints (checkpoint_id, position) VALUES (101, NULL)");
      // This range reaches far above block 100, so a rewind made by mistake would shorten or
      // remove it and show up in the comparison.
      exec(c, "INSERT INTO scan_queue (block_range_start, block_range_end, priority) VALUES (90, 200, 10)");
    }
    // The schema is part of the snapshot, so the migration may change neither the tables nor these
    // rows. The text built after the migration must use the same table order and separators.
    const auto dump = schema_dump(c) + "\n" +
                      [&] {
                        std::string all;
                        for (auto t : {"blocks", "scan_queue", "velmont_tree_checkpoints", "tesmara_tree_checkpoints"})
                          for (const auto& r : dump_rows(c, std::string("SELECT * FROM ") + t)) all += r + "\n";
                        return all;
                      }();
    fresh.migrate_ok({ids::fix_broken_commitment_trees});
    std::string after = schema_dump(c) + "\n";
    for (auto t : {"blocks", "scan_queue", "velmont_tree_checkpoints", "tesmara_tree_checkpoints"})
      for (const auto& r : dump_rows(c, std::string("SELECT * FROM ") + t)) after += r + "\n";
    EXPECT_EQ(after, dump) << "with blocks: " << with_blocks;
  }
}

TEST_F(FixBrokenCommitmentTrees, APrunedCheckpointShardIsACommitmentTreeError) {
  seed(105, 103);
  // The checkpoints stay while the shards they refer to are gone, so the tree cannot be cut back
  // to 103.
  exec(db.conn(), "DELETE FROM velmont_tree_shards");
  expect_error(db.migrate({ids::fix_broken_commitment_trees}), MigrationError::Kind::CommitmentTree);
  // All six blocks are still there: a failure in the tree must not leave the wallet partly
  // rewound.
  EXPECT_EQ(dump_rows(db.conn(), "SELECT count(*) FROM blocks"), (Rows{"6"}));
}

}  // namespace fix_broken_commitment_trees_test
}  // namespace dravo_client_sqlite::testing
