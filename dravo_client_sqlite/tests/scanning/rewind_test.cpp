/*
 * Exercises rolling a SQLite wallet database back to a lower block height, from the queries that
 * judge each pool's checkpoints up to the truncation that cuts trees, blocks, transactions, scan
 * queue and pool migrations. A test fills a ScanDb with chosen blocks, checkpoints, notes and
 * queue rows, makes the call, and compares its answer or the rows left behind. Some truncations
 * get RecordingSteps, whose callbacks log each request and change no table; the
 * TruncationWithStores tests run the store's own steps on real rows. A failed truncation relies on
 * the caller's transaction to undo what it had already changed.
 */
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "../pool_migration/pool_migration_fixture.hpp"
#include "scan_fixture.hpp"
#include "dravo_client_sqlite/wallet/accounts/creation.hpp"
#include "wallet/pool_migration/store.hpp"
#include "dravo_client_sqlite/wallet/chain/blocks.hpp"
#include "dravo_client_sqlite/wallet/chain/rewind.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/pool_shard_store.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"

namespace dravo_client_sqlite::wallet {
namespace scanning_rewind_test {

using testing::QueueRow;
using testing::ScanDb;
using testing::show_rows;
using dravo_protocol::WalletNetwork;
using K = WalletStoreError::Kind;

// Records the tree and pool-migration steps a truncation asks for.
struct RecordingSteps {
  // Requests in the order they arrived. Each callback logs before it picks its result, so a step
  // that fails or finds nothing is still listed.
  std::vector<std::string> calls;
  // False makes the rewind step succeed with the answer "no such checkpoint". That is not an error
  // in itself; the truncation has to turn it into one, as the "checkpoint vanished" case expects.
  bool checkpoint_found = true;
  // When set, the migration step returns a copy of this error after logging the call; when empty,
  // that step succeeds.
  std::optional<WalletStoreError> migration_error;

  // The three callbacks capture this object by pointer, so it must stay alive and in place for as
  // long as the returned steps are in use. Flags changed after this call still take effect,
  // because they are read when a callback runs.
  TruncationSteps steps() {
    return TruncationSteps{
        [this](sql::Connection&, ShieldedPool p, RewindHeight h) -> StoreResult<bool> {
          // The height here is that of the checkpoint to go back to, which can be lower than the
          // truncation height: a truncation to 110 logs "rewind Velmont 95" when block 110 has the
          // same tree as checkpoint 95.
          calls.push_back(std::string("rewind ") + shielded_pool_name(p) + " " + std::to_string(h));
          return checkpoint_found;
        },
        [this](sql::Connection&, ShieldedPool p, RewindHeight h) -> StoreResult<platform::Unit> {
          // Unlike a rewind, a rebuild gets the truncation height itself, since there is no
          // checkpoint at or below it to name: with one checkpoint at 110, a truncation to 100
          // logs "rebuild Velmont 100".
          calls.push_back(std::string("rebuild ") + shielded_pool_name(p) + " " + std::to_string(h));
          return platform::Unit{};
        },
        [this](sql::Connection&, RewindHeight h) -> StoreResult<platform::Unit> {
          // The migration step takes no pool. It is logged once per truncation, after the tree
          // steps, and is missing from the log when a tree step has failed.
          calls.push_back("migrations " + std::to_string(h));
          if (migration_error) return platform::err(*migration_error);
          return platform::Unit{};
        }};
  }
};

// Classifies one pool's tree for a rewind to 100, with every case run against each of the three
// pools to show that they follow the same rules on their own tables.
TEST(RewindSupport, RewindCheckTable) {
  struct Case {
    std::vector<Height> checkpoints;
    // The outer optional says whether a note exists and the inner one whether it is mined, so an
    // engaged outer value holding an empty inner one is an unmined note.
    std::optional<std::optional<Height>> note_mined;  // a note with a position, mined at (or unmined)
    RewindCheck want;
  };
  // For height 100, checkpoints 90 and 110 straddle it without a match, so the tree has diverged;
  // 80 and 90 leave nothing to cut. With checkpoints at 110 and 120 alone, the note decides: mined
  // at 95 it would survive the rewind and still need its witness, while one mined at 101 or not
  // mined at all does not stand in the way of dropping the tree.
  const Case cases[] = {
      {{90, 110}, std::nullopt, RewindCheck::Diverged},
      {{100, 110}, std::nullopt, RewindCheck::CheckpointAtHeight},
      {{80, 90}, std::nullopt, RewindCheck::NothingAbove},
      {{}, std::nullopt, RewindCheck::NothingAbove},
      {{110, 120}, std::optional<Height>(95), RewindCheck::OnlyAboveWithNotes},
      {{110, 120}, std::optional<Height>(std::nullopt), RewindCheck::OnlyAboveNoNotes},
      {{110, 120}, std::optional<Height>(101), RewindCheck::OnlyAboveNoNotes},
  };
  for (ShieldedPool pool : {ShieldedPool::Velmont, ShieldedPool::Tesmara, ShieldedPool::Harvenel}) {
    for (const auto& c : cases) {
      // A new database per case keeps checkpoints and notes of one row from changing the verdict
      // on the next.
      ScanDb db;
      for (Height h : c.checkpoints) db.add_checkpoint(pool, h);
      if (c.note_mined) db.add_note(pool, db.add_tx(1, *c.note_mined), 3);
      EXPECT_EQ(rewind_check(db.conn(), pool, 100, 100).value(), c.want) << shielded_pool_name(pool);
    }
  }
}

TEST(RewindSupport, CheckpointQueriesAndBlockDeletion) {
  ScanDb db;
  // With checkpoints 5, 9 and 12, the lowest at or above 10 is 12, and from 13 up there is none,
  // which comes back as an empty value and not as an error.
  for (Height h : {5u, 9u, 12u}) db.add_checkpoint(ShieldedPool::Tesmara, h);
  EXPECT_EQ(min_checkpoint_at_or_above(db.conn(), ShieldedPool::Tesmara, 10).value(), 12u);
  EXPECT_EQ(min_checkpoint_at_or_above(db.conn(), ShieldedPool::Tesmara, 13).value(), std::nullopt);
  {
    // The lookup reads a tree's table, so its failure is the tree's error, not a bare database error.
    ScanDb broken;
    // Renaming the table makes the query itself fail, which must stay distinct from finding no
    // checkpoint.
    broken.exec("ALTER TABLE harvenel_tree_checkpoints RENAME TO harvenel_tree_checkpoints_gone");
    auto r = min_checkpoint_at_or_above(broken.conn(), ShieldedPool::Harvenel, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), WalletStoreError::Kind::CommitmentTree);
    EXPECT_NE(r.error().text().find("no such table: harvenel_tree_checkpoints"), std::string::npos)
        << r.error().text();
  }
  EXPECT_TRUE(checkpoint_exists(db.conn(), ShieldedPool::Tesmara, 9).value());
  // The same height asked of another pool must be false, which shows that the lookup reads the
  // named pool's table and not a shared one.
  EXPECT_FALSE(checkpoint_exists(db.conn(), ShieldedPool::Velmont, 9).value());
  // Marks are stored per checkpoint, in no particular order. Reading checkpoint 9 must give 7 and
  // 40 and leave out the mark 1 that belongs to checkpoint 12.
  db.exec("INSERT INTO tesmara_tree_checkpoint_marks_removed VALUES (9, 40), (9, 7), (12, 1)");
  EXPECT_EQ(checkpoint_marks_removed(db.conn(), "tesmara", 9).value(), (std::set<std::uint64_t>{7, 40}));
  // The shard store's checkpoint reads take their removed marks from it.
  const commitment_tree::PoolShardStore<commitment_tree::MerkleHashTesmara> store(db.conn(), "tesmara");
  const auto read = store.get_checkpoint(9);
  ASSERT_TRUE(read.ok() && read.value().has_value());
  EXPECT_EQ(read.value()->marks_removed, (std::set<Position>{Position(7), Position(40)}));
  // Reading a single checkpoint and visiting checkpoints in bulk are separate paths, so the marks
  // of checkpoint 9 are collected here again and must match those of the direct read.
  std::set<Position> visited;
  ASSERT_TRUE(store
                  .visit_checkpoints(10,
                                     [&](const std::uint32_t& id, const shardtree::Checkpoint& c) {
                                       if (id == 9) visited = c.marks_removed;
                                       return platform::Status<ShardStoreError>{};
                                     })
                  .ok());
  EXPECT_EQ(visited, read.value()->marks_removed);

  for (Height h = 99; h <= 102; ++h) db.add_block(h);
  // The bound is exclusive: of blocks 99 to 102, the two above 100 go and block 100 itself stays.
  // The returned value is the number of rows deleted.
  EXPECT_EQ(delete_blocks_above(db.conn(), 100).value(), 2u);
  EXPECT_EQ(testing::dump_rows(db.conn(), "SELECT height FROM blocks ORDER BY height"),
            (std::vector<std::string>{"99", "100"}));
}

// A note's witness counts as stable when its shard is complete, ends at or below a floor of 99
// blocks under the latest block, and has no scanning left to do. Each database below breaks one of
// these conditions, apart from the first note, which meets them all.
TEST(RewindSupport, WitnessStabilisationFloorAndConditions) {
  ScanDb db;
  const auto tx = db.add_tx(1, 10);
  db.add_note(ShieldedPool::Tesmara, tx, 1);                           // shard 0, ends at 51
  // A shard spans 65536 positions, so position 1 shifted left by 16 is the first leaf of shard 1
  // and 2 shifted left by 16 the first of shard 2.
  db.add_note(ShieldedPool::Tesmara, tx, std::uint64_t{1} << 16);      // shard 1, ends at 52 (above the floor)
  db.add_note(ShieldedPool::Tesmara, tx, std::uint64_t{2} << 16);      // shard 2, end unknown
  db.add_note(ShieldedPool::Tesmara, tx, std::nullopt);                // no position
  db.add_shard(ShieldedPool::Tesmara, 0, 51);
  db.add_shard(ShieldedPool::Tesmara, 1, 52);
  db.add_shard(ShieldedPool::Tesmara, 2, std::nullopt);
  // The latest block sets the floor: 150 minus 99 is 51. Shard 0 ends exactly there and counts as
  // deep enough, while shard 1, ending at 52, misses by one block.
  db.add_block(150);  // floor 51
  ASSERT_TRUE(stabilize_witnesses(db.conn(), db.network()));
  EXPECT_EQ(testing::dump_rows(db.conn(), "SELECT witness_stabilized FROM tesmara_received_notes ORDER BY id"),
            (std::vector<std::string>{"1", "0", "0", "0"}));

  // A shard that still holds an unscanned range stays unstable.
  ScanDb db2;
  const auto tx2 = db2.add_tx(1, 10);
  db2.add_note(ShieldedPool::Velmont, tx2, 1);
  // This shard ends at 20, well under the floor of 51, so the queue row that covers its blocks is
  // the sole reason for the note to stay unstable.
  db2.add_shard(ShieldedPool::Velmont, 0, 20);
  db2.set_queue({{1, 21, 20}});
  db2.add_block(150);
  ASSERT_TRUE(stabilize_witnesses(db2.conn(), db2.network()));
  EXPECT_EQ(testing::dump_rows(db2.conn(), "SELECT witness_stabilized FROM velmont_received_notes"),
            (std::vector<std::string>{"0"}));
  // Below height 99 the floor is 0.
  ScanDb db3;
  db3.add_note(ShieldedPool::Velmont, db3.add_tx(1, 1), 1);
  db3.add_shard(ShieldedPool::Velmont, 0, 1);
  // Taking 99 from 60 would go below zero, so the floor is held at 0. Even a shard that ended at
  // block 1 is then too recent.
  db3.add_block(60);
  ASSERT_TRUE(stabilize_witnesses(db3.conn(), db3.network()));
  EXPECT_EQ(testing::dump_rows(db3.conn(), "SELECT witness_stabilized FROM velmont_received_notes"),
            (std::vector<std::string>{"0"}));
  // The floor comes from the latest block as the block reader gives it: a damaged latest block stops the
  // pass before any note is marked.
  ScanDb db4;
  db4.add_note(ShieldedPool::Velmont, db4.add_tx(1, 1), 1);
  db4.add_shard(ShieldedPool::Velmont, 0, 1);
  db4.add_block(150);
  // The stored hash is cut to one byte, which the block reader rejects. The shard ends at 1, so
  // with a floor worked out from the height alone the note would have been marked.
  db4.exec("UPDATE blocks SET hash = X'00' WHERE height = 150");
  auto damaged = stabilize_witnesses(db4.conn(), db4.network());
  ASSERT_FALSE(damaged);
  // The expected text is taken from the block reader, so the test demands that its error is passed
  // on unchanged without spelling out the wording.
  EXPECT_EQ(damaged.error().text(), latest_block_metadata(db4.conn(), db4.network()).error().text());
  EXPECT_EQ(testing::dump_rows(db4.conn(), "SELECT witness_stabilized FROM velmont_received_notes"),
            (std::vector<std::string>{"0"}));
}

// Picks the highest height, at or below the request, that all three trees can reach and that has a
// stored block. When there is none, the call fails and names the lowest height that would work.
TEST(RewindHeight, ChooseTruncationHeightTable) {
  struct Case {
    const char* name;
    // The outer index follows the pools array below: Velmont, Tesmara, Harvenel. Every case must
    // give three lists, even empty ones, because the loop reads indexes 0 to 2.
    std::vector<std::vector<Height>> checkpoints;  // per pool
    std::optional<Height> note_mined;              // a Velmont note with a position
    Height first_block, last_block, requested;
    // An empty value means that the call must be refused, and then the safe field is compared
    // instead.
    std::optional<Height> want;
    std::optional<Height> safe;  // when none is chosen
  };
  // A request of 500 is capped at the last block, 130. With checkpoint 120 alone and a note mined
  // at 95, the answer drops from 110 to 94, the highest height at which that note is no longer
  // mined. In the last case the Velmont note blocks 95 to 119, so 120, where Velmont has a
  // checkpoint, is the lowest height left.
  const std::vector<Case> cases = {
      {"checkpoints at 100 and 120 everywhere", {{100, 120}, {100, 120}, {100, 120}}, std::nullopt, 90, 130, 115,
       100, std::nullopt},
      {"request above every block", {{100, 120}, {100, 120}, {100, 120}}, std::nullopt, 90, 130, 500, 130,
       std::nullopt},
      {"no checkpoints and no notes", {{}, {}, {}}, std::nullopt, 90, 130, 115, 115, std::nullopt},
      {"checkpoints only above, no notes", {{120}, {}, {}}, std::nullopt, 90, 130, 110, 110, std::nullopt},
      {"checkpoints only above, a note below", {{120}, {}, {}}, 95, 90, 130, 110, 94, std::nullopt},
      {"blocks all above the request: the lowest block is safe", {{}, {}, {}}, std::nullopt, 200, 300, 115,
       std::nullopt, 200},
      {"every height checkpointed in every tree", {{110, 111, 112, 113, 114, 115}, {110, 111, 112, 113, 114, 115},
       {110, 111, 112, 113, 114, 115}}, std::nullopt, 110, 115, 113, 113, std::nullopt},
      {"a Harvenel checkpoint missing blocks the height",
       {{100, 110, 120}, {100, 110, 120}, {100, 120}},
       std::nullopt,
       90,
       130,
       115,
       100,
       std::nullopt},
      // 120 is no Tesmara checkpoint, but Tesmara holds no note and is rebuilt there.
      {"nothing qualifies: the safe height is the lowest one a rewind reaches",
       {{120, 125}, {125}, {}},
       95,
       95,
       130,
       110,
       std::nullopt,
       120},
  };
  const ShieldedPool pools[] = {ShieldedPool::Velmont, ShieldedPool::Tesmara, ShieldedPool::Harvenel};
  for (const auto& c : cases) {
    ScanDb db;
    for (int p = 0; p < 3; ++p)
      for (Height h : c.checkpoints[p]) db.add_checkpoint(pools[p], h);
    if (c.note_mined) db.add_note(ShieldedPool::Velmont, db.add_tx(1, *c.note_mined), 3);
    for (Height h = c.first_block; h <= c.last_block; ++h) db.add_block(h);
    auto r = choose_truncation_height(db.conn(), c.requested);
    if (c.want) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().text();
      EXPECT_EQ(*r, *c.want) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind(), K::RequestedRewindInvalid) << c.name;
      // The whole error is compared, so both the safe height offered and the height that was asked
      // for have to be right.
      EXPECT_EQ(r.error(), WalletStoreError::requested_rewind_invalid(c.safe, c.requested))
          << c.name << ": " << r.error().text();
    }
  }
}

// Blocks that added no leaf since a pool's checkpoint below them have that checkpoint's tree, so a
// rewind reaches them without a checkpoint of their own, and a refused rewind names a height it can reach.
TEST(RewindHeight, ABlockWithTheTreeOfTheCheckpointBelowIsReachable) {
  const ShieldedPool pools[] = {ShieldedPool::Velmont, ShieldedPool::Tesmara, ShieldedPool::Harvenel};
  {
    // Empty trees checkpointed below the first stored block (no block 0) and at 299; no leaf anywhere.
    ScanDb db;
    for (ShieldedPool p : pools) {
      // A checkpoint without a position stands for a tree with no leaves; with a position, that
      // position is the last leaf, so the leaf count is one higher.
      db.add_checkpoint(p, 0, std::nullopt);
      db.add_checkpoint(p, 299, std::nullopt);
    }
    for (Height h = 1; h <= 400; ++h) db.add_block(h);
    auto r = choose_truncation_height(db.conn(), 112);
    // Checkpoints 0 and 299 straddle 112, which alone would make it diverged. Block 112 is
    // reachable because its tree has no leaves, just like the one at checkpoint 0.
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, 112u);
    EXPECT_EQ(min_truncation_height(db.conn()).value(), std::optional<Height>(1));
    // Block 0 is no block of the wallet: nothing at or below 0 can be reached.
    auto zero = choose_truncation_height(db.conn(), 0);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error(), WalletStoreError::requested_rewind_invalid(1, 0));
  }
  {
    // Velmont gains a leaf in every block from 1; its checkpoints are 0 (empty) and 30. A note at 5
    // forbids dropping the tree, so below 30 nothing is reachable, and the safe height is 30, not 0.
    ScanDb db;
    db.add_checkpoint(ShieldedPool::Velmont, 0, std::nullopt);
    // Position 29 is the last of 30 leaves, which matches block 30, where the loop below stores a
    // size equal to the height.
    db.add_checkpoint(ShieldedPool::Velmont, 30, 29);
    db.add_note(ShieldedPool::Velmont, db.add_tx(1, 5), 4);
    for (Height h = 1; h <= 40; ++h) db.add_block(h, h);
    auto r = choose_truncation_height(db.conn(), 10);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), WalletStoreError::requested_rewind_invalid(30, 10));
    auto again = choose_truncation_height(db.conn(), 30);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, 30u);
    // A block whose tree grew after the checkpoint below is not reached that way: 31 to 40 only through
    // the nothing-above rule, so 35 is reachable, and the checkpoint below 31 is 30 with size 31.
    EXPECT_EQ(checkpoint_below_if_unchanged(db.conn(), ShieldedPool::Velmont, 35).value(), std::nullopt);
    EXPECT_EQ(checkpoint_below_if_unchanged(db.conn(), ShieldedPool::Velmont, 31).value(), std::nullopt);
  }
  {
    // The same leaf count as the checkpoint below: reachable from it.
    ScanDb db;
    db.add_checkpoint(ShieldedPool::Velmont, 10, 4);
    db.add_checkpoint(ShieldedPool::Velmont, 20, 9);
    // The size jumps from 5 to 10 at block 15. Checkpoint 10, with last leaf 4, therefore
    // describes blocks 10 to 14, and checkpoint 20, with last leaf 9, has the size of blocks 15 to
    // 20.
    for (Height h = 10; h <= 20; ++h) db.add_block(h, h < 15 ? 5 : 10);
    EXPECT_EQ(checkpoint_below_if_unchanged(db.conn(), ShieldedPool::Velmont, 14).value(), std::optional<Height>(10));
    EXPECT_EQ(checkpoint_below_if_unchanged(db.conn(), ShieldedPool::Velmont, 15).value(), std::nullopt);
    auto r = choose_truncation_height(db.conn(), 17);
    ASSERT_TRUE(r) << r.error().text();
    // From 17 the search goes down past 17, 16 and 15, which have 10 leaves where checkpoint 10
    // has 5, and stops at 14, where the counts agree.
    EXPECT_EQ(*r, 14u);
  }
}

// Finds the lowest height that is a checkpoint in every pool that has checkpoints. A pool with
// none is left out of the comparison and does not veto the result.
TEST(RewindHeight, MinCheckpointHeight) {
  struct Case {
    std::vector<std::vector<Height>> checkpoints;
    std::optional<Height> want;
  };
  // With 10 and 20 in one pool and 20 in the next, the answer is 20. With 10 in one and 20 in the
  // other there is no common height, so the result is empty, as it is when no pool has a
  // checkpoint.
  const Case cases[] = {
      {{{}, {}, {}}, std::nullopt},
      {{{10, 20}, {}, {}}, 10},
      {{{10, 20}, {20}, {}}, 20},
      {{{10, 20}, {20}, {5, 20}}, 20},
      {{{10}, {20}, {}}, std::nullopt},
  };
  const ShieldedPool pools[] = {ShieldedPool::Velmont, ShieldedPool::Tesmara, ShieldedPool::Harvenel};
  for (const auto& c : cases) {
    ScanDb db;
    for (int p = 0; p < 3; ++p)
      for (Height h : c.checkpoints[p]) db.add_checkpoint(pools[p], h);
    EXPECT_EQ(min_checkpoint_height(db.conn()).value(), c.want);
  }
}

// A wallet with blocks 90..130, locators at 95 and 125, and transactions mined at 95 and 125; answers
// the ids of the two transactions.
std::pair<std::int64_t, std::int64_t> seed_truncation_wallet(ScanDb& db) {
  for (Height h = 90; h <= 130; ++h) db.add_block(h);
  // Each locator id is written as 64 hex digits, which makes a 32-byte blob; the two differ so
  // that the rows stay distinct.
  db.exec("INSERT INTO tx_locator_map VALUES (95, 0, x'" + std::string(64, 'a') + "'), (125, 0, x'" +
          std::string(64, 'b') + "')");
  const auto low = db.add_tx(1, 95);
  const auto high = db.add_tx(2, 125);
  // Fills the block column as well, so that a rewind has two columns to clear and a test can see
  // if just one of them was.
  db.exec("UPDATE transactions SET block = mined_height");
  // Queue rows are start, exclusive end and priority. The second row ends at 131, one past the
  // highest block, so a rewind to 130 has nothing to cut.
  db.set_queue({{1, 100, 10}, {100, 131, 50}});
  return {low, high};
}

// Gives one "id|block|mined_height" string per transaction, ordered by id, with a cleared column
// shown as NULL.
std::vector<std::string> mined_rows(ScanDb& db) {
  return testing::dump_rows(db.conn(), "SELECT id_tx, block, mined_height FROM transactions ORDER BY id_tx");
}

// Gives each test a freshly seeded wallet and a recorder. The seed holds no checkpoints, so tests
// that need tree steps add their own before truncating.
class Truncation : public ::testing::Test {
 protected:
  void SetUp() override { std::tie(tx_low_, tx_high_) = seed_truncation_wallet(db_); }
  std::vector<std::string> mined() { return mined_rows(db_); }
  ScanDb db_;
  RecordingSteps rec_;
  std::int64_t tx_low_ = 0, tx_high_ = 0;
};

// A transaction mined at the height a rewind goes to stays mined there; only those above it are unmined.
TEST(TruncationTable, TransactionsMinedAtTheHeightStayMined) {
  struct Case {
    Height height;
    bool low_mined, high_mined;  // the transactions mined at 95 and 125
  };
  // Heights on both sides of 95 and 125 pin down the comparison: 94 unmines both transactions, 95
  // keeps the lower one, 124 still loses the upper one and 125 keeps both.
  const Case cases[] = {{94, false, false}, {95, true, false}, {100, true, false},
                        {124, true, false}, {125, true, true},  {130, true, true}};
  for (const auto& c : cases) {
    ScanDb db;
    const auto [low, high] = seed_truncation_wallet(db);
    RecordingSteps rec;
    // No pool has checkpoints here, so there is no tree to cut, and the result depends on the
    // transaction rows alone.
    auto r = truncate_to_height(db.conn(), db.network(), c.height, c.height, rec.steps());
    ASSERT_TRUE(r) << c.height << ": " << r.error().text();
    EXPECT_EQ(mined_rows(db), (std::vector<std::string>{std::to_string(low) + (c.low_mined ? "|95|95" : "|NULL|NULL"),
                                                        std::to_string(high) +
                                                            (c.high_mined ? "|125|125" : "|NULL|NULL")}))
        << "rewind to " << c.height;
  }
}

// An output last seen unspent above the rewind height was seen unspent at that height when its
// transaction is mined there or below, and is unknown otherwise; one seen at or below it keeps its height.
TEST(TruncationTable, ObservedUnspentHeightsAtTheBoundaries) {
  struct Case {
    Height height;
    bool of_high;  // the output belongs to the transaction mined at 125, else to the one at 95
    Height observed;
    const char* want;
  };
  // Rewinding to 110 lowers an observation at 128 to 110 when the transaction was mined at 95, but
  // clears it for the one mined at 125. An observation at exactly 110 is not above the height, so
  // it stays even for the later transaction.
  const Case cases[] = {
      {110, false, 128, "110"}, {110, true, 128, "NULL"}, {110, false, 99, "99"},
      {110, false, 111, "110"}, {110, false, 110, "110"}, {110, true, 110, "110"},
      {95, false, 128, "95"},   {95, false, 96, "95"},    {125, true, 128, "125"},
      {124, true, 128, "NULL"}, {125, true, 125, "125"},  {94, false, 128, "NULL"},
  };
  for (const auto& c : cases) {
    ScanDb db;
    const auto [low, high] = seed_truncation_wallet(db);
    db.add_account(1);
    db.exec("INSERT INTO addresses (account_id, diversifier_index_be, key_scope, address, receiver_flags) "
            "VALUES (1, zeroblob(11), 0, 'a', 1)");
    // The row id has to be read before the next insert on this connection, which would replace it;
    // the output row below refers to this address.
    const auto addr = db.conn().last_insert_rowid();
    db.exec("INSERT INTO transparent_received_outputs (transaction_id, output_index, account_id, address, script, "
            "value_drib, max_observed_unspent_height, address_id) VALUES (" +
            std::to_string(c.of_high ? high : low) + ", 0, 1, 'a', x'00', 5, " + std::to_string(c.observed) + ", " +
            std::to_string(addr) + ")");
    RecordingSteps rec;
    auto r = truncate_to_height(db.conn(), db.network(), c.height, c.height, rec.steps());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(testing::dump_rows(db.conn(), "SELECT max_observed_unspent_height FROM transparent_received_outputs"),
              (std::vector<std::string>{c.want}))
        << "rewind to " << c.height << ", mined at " << (c.of_high ? 125 : 95) << ", seen unspent at " << c.observed;
  }
}

TEST_F(Truncation, ABlockWithTheTreeOfTheCheckpointBelowIsCheckpointedAfterTheRewind) {
  // Blocks 90..130 add no leaf; every pool has empty-tree checkpoints at 95 and 120 only.
  for (ShieldedPool p : {ShieldedPool::Velmont, ShieldedPool::Tesmara, ShieldedPool::Harvenel}) {
    db_.add_checkpoint(p, 95, std::nullopt);
    db_.add_checkpoint(p, 120, std::nullopt);
  }
  auto r = truncate_to_height(db_.conn(), db_.network(), 110, 110, rec_.steps());
  ASSERT_TRUE(r) << r.error().text();
  // Each tree is sent back to 95, the checkpoint with the same contents, while the migrations get
  // the real height of 110.
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"rewind Velmont 95", "rewind Tesmara 95", "rewind Harvenel 95",
                                                  "migrations 110"}));
  // The recorder changes no table, so a row for 110 can come just from the truncation itself. The
  // trailing 1 means that its position is NULL, the same empty tree as at checkpoint 95.
  for (const char* t : {"velmont", "tesmara", "harvenel"})
    EXPECT_EQ(testing::dump_rows(db_.conn(), std::string("SELECT checkpoint_id, position IS NULL FROM ") + t +
                                                 "_tree_checkpoints WHERE checkpoint_id = 110"),
              (std::vector<std::string>{"110|1"}))
        << t;
  EXPECT_EQ(testing::dump_rows(db_.conn(), "SELECT MAX(height) FROM blocks"), (std::vector<std::string>{"110"}));

  // A leaf added between the checkpoint below and the height leaves the pool diverged.
  ScanDb grown;
  // The first leaf arrives at block 100, so block 110 has one leaf where checkpoint 95 has none.
  // Checkpoint 120 above rules out the nothing-to-cut case, which leaves no way to reach 110.
  for (Height h = 90; h <= 130; ++h) grown.add_block(h, h >= 100 ? 1 : 0);
  grown.add_checkpoint(ShieldedPool::Velmont, 95, std::nullopt);
  grown.add_checkpoint(ShieldedPool::Velmont, 120, 0);
  RecordingSteps rec;
  auto d = truncate_to_height(grown.conn(), grown.network(), 110, 110, rec.steps());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), WalletStoreError::diverged_checkpoints(ShieldedPool::Velmont, 110));
}

TEST_F(Truncation, AtOrAboveTheHighestBlockOnlyCutsTheQueueAndUnminesAbove) {
  auto r = truncate_to_height(db_.conn(), db_.network(), 130, 130, rec_.steps());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, 130u);
  // With no block above 130 the trees are left alone, but the migrations are still told of the
  // height.
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"migrations 130"}));
  EXPECT_EQ(db_.count("blocks"), 41);
  EXPECT_EQ(db_.count("tx_locator_map"), 2);
  EXPECT_EQ(show_rows(db_.queue()), show_rows({{1, 100, 10}, {100, 131, 50}}));
}

TEST_F(Truncation, BelowTheHighestBlockRewindsTreesBlocksAndLocators) {
  for (ShieldedPool p : {ShieldedPool::Velmont, ShieldedPool::Tesmara, ShieldedPool::Harvenel}) {
    db_.add_checkpoint(p, 100);
    db_.add_checkpoint(p, 120);
  }
  auto r = truncate_to_height(db_.conn(), db_.network(), 100, 100, rec_.steps());
  ASSERT_TRUE(r) << r.error().text();
  // Trees are rewound in a fixed pool order, and the migrations follow once all three have
  // succeeded.
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"rewind Velmont 100", "rewind Tesmara 100", "rewind Harvenel 100",
                                                  "migrations 100"}));
  EXPECT_EQ(testing::dump_rows(db_.conn(), "SELECT MAX(height) FROM blocks"), (std::vector<std::string>{"100"}));
  EXPECT_EQ(testing::dump_rows(db_.conn(), "SELECT block_height FROM tx_locator_map"),
            (std::vector<std::string>{"95"}));
  EXPECT_EQ(mined(), (std::vector<std::string>{std::to_string(tx_low_) + "|95|95",
                                               std::to_string(tx_high_) + "|NULL|NULL"}));
  // The exclusive end moves to 101, so block 100 remains covered; the row below it is untouched.
  EXPECT_EQ(show_rows(db_.queue()), show_rows({{1, 100, 10}, {100, 101, 50}}));
}

// Puts three outputs through one truncation to 110, so that the lowered, cleared and kept outcomes
// must all come out of the same update.
TEST_F(Truncation, ObservedUnspentHeightsFollowTheRewind) {
  db_.add_account(1);
  db_.exec("INSERT INTO addresses (account_id, diversifier_index_be, key_scope, address, receiver_flags) "
           "VALUES (1, zeroblob(11), 0, 'a', 1)");
  const auto addr = db_.conn().last_insert_rowid();
  db_.exec("INSERT INTO transparent_received_outputs (transaction_id, output_index, account_id, address, script, "
           "value_drib, max_observed_unspent_height, address_id) VALUES (" +
           std::to_string(tx_low_) + ", 0, 1, 'a', x'00', 5, 128, " + std::to_string(addr) + "), (" +
           std::to_string(tx_high_) + ", 0, 1, 'a', x'00', 5, 128, " + std::to_string(addr) + "), (" +
           std::to_string(tx_low_) + ", 1, 1, 'a', x'00', 5, 99, " + std::to_string(addr) + ")");
  ASSERT_TRUE(truncate_to_height(db_.conn(), db_.network(), 110, 110, rec_.steps()));
  EXPECT_EQ(testing::dump_rows(db_.conn(), "SELECT max_observed_unspent_height FROM transparent_received_outputs "
                                           "ORDER BY id"),
            (std::vector<std::string>{"110", "NULL", "99"}));
}

TEST_F(Truncation, FailuresNameThePoolAndLeaveTheRestToTheRollback) {
  struct Case {
    const char* name;
    std::vector<std::pair<ShieldedPool, Height>> checkpoints;
    bool note_below;
    bool checkpoint_found;
    // An empty text marks a case that must succeed; otherwise the full error text has to match.
    std::string want_text;
    // Shows how far the truncation got. A list without a "migrations" entry means that it stopped
    // at a tree.
    std::vector<std::string> want_calls;
  };
  // In the first case Velmont is rewound before Tesmara's checkpoints 90 and 110 are found to
  // straddle 100, so one call is logged ahead of the failure. In the second, Velmont is looked at
  // first and its note at 95 would lose its witness, so no step runs at all.
  const std::vector<Case> cases = {
      {"diverged Tesmara",
       {{ShieldedPool::Velmont, 100}, {ShieldedPool::Tesmara, 90}, {ShieldedPool::Tesmara, 110}},
       false,
       true,
       WalletStoreError::diverged_checkpoints(ShieldedPool::Tesmara, 100).text(),
       {"rewind Velmont 100"}},
      {"witnesses would be lost",
       {{ShieldedPool::Harvenel, 110}, {ShieldedPool::Velmont, 120}, {ShieldedPool::Harvenel, 120}},
       true,
       true,
       // Block 90 lies below every checkpoint and the note: the lowest height a rewind reaches.
       WalletStoreError::requested_rewind_invalid(90, 100).text(),
       {}},
      {"no checkpoints above: rebuilt from roots",
       {{ShieldedPool::Velmont, 110}},
       false,
       true,
       "",
       {"rebuild Velmont 100", "migrations 100"}},
      {"checkpoint vanished",
       {{ShieldedPool::Velmont, 100}},
       false,
       false,
       "Data DB is corrupted: the Velmont note commitment tree reported no checkpoint at height 100 to truncate to",
       {"rewind Velmont 100"}},
  };
  for (const auto& c : cases) {
    ScanDb db;
    for (Height h = 90; h <= 130; ++h) db.add_block(h);
    for (const auto& [p, h] : c.checkpoints) db.add_checkpoint(p, h);
    if (c.note_below) db.add_note(ShieldedPool::Velmont, db.add_tx(9, 95), 4);
    RecordingSteps rec;
    rec.checkpoint_found = c.checkpoint_found;
    auto r = truncate_to_height(db.conn(), db.network(), 100, 100, rec.steps());
    if (c.want_text.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), c.want_text) << c.name;
    }
    EXPECT_EQ(rec.calls, c.want_calls) << c.name;
  }
}

TEST_F(Truncation, APoolMigrationFailureBlocksTheTruncation) {
  // The migration store names the corrupt migration; the truncation passes its error on unchanged.
  rec_.migration_error = WalletStoreError::corrupted_data("migration 00000000-0000-4000-8000-000000000001 is corrupt");
  // Height 130 is the highest block, so no tree step runs and the migration step is the one thing
  // that can fail here.
  auto r = truncate_to_height(db_.conn(), db_.network(), 130, 130, rec_.steps());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Data DB is corrupted: migration 00000000-0000-4000-8000-000000000001 is corrupt");
}

TEST(TruncationOnMain, EmptyBlocksSkipTheTreeSteps) {
  // No block is stored, so nothing lies above 500000 to cut from the trees, although the
  // checkpoints at 490000 and 510000 straddle it.
  ScanDb db(WalletNetwork::main());
  // Diverged checkpoints would fail the tree steps if they ran: the last scanned height is 419199.
  db.add_checkpoint(ShieldedPool::Velmont, 490000);
  db.add_checkpoint(ShieldedPool::Velmont, 510000);
  RecordingSteps rec;
  auto r = truncate_to_height(db.conn(), db.network(), 500000, 500000, rec.steps());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"migrations 500000"}));
}

// Disjoint, ordered rows after any mix of scans, tips, truncations and rescans.
TEST(ScanQueueSequence, RandomOperationsKeepRangesDisjointAndOrdered) {
  // The seed changes on every run. Each assertion prints it with the history of operations, and
  // putting that number in here replays the same sequence.
  const std::uint32_t seed = std::random_device{}();
  std::mt19937 rng(seed);
  ScanDb db;
  db.add_account(20);
  RecordingSteps rec;
  Height tip = 0;
  std::string history;
  for (int step = 0; step < 250; ++step) {
    const int op = static_cast<int>(rng() % 4);
    if (op == 0) {
      // The tip moves up by 0 to 39 and is at least 1 afterwards, which gets the sequence going
      // again after a truncation to 0 has switched off the other three operations.
      tip = std::max<Height>(tip, 1) + rng() % 40;
      history += " tip " + std::to_string(tip);
      ASSERT_TRUE(update_chain_tip(db.conn(), db.network(), tip)) << "seed " << seed << history;
    } else if (op == 1 && tip > 20) {
      const Height a = 20 + rng() % (tip - 19), b = 20 + rng() % (tip - 19);
      // Ordering the two random heights and adding one gives a half-open range that holds at least
      // one block and ends no later than one past the tip.
      const BlockRange r{std::min(a, b), std::max(a, b) + 1};
      std::vector<NotePosition> notes;
      if (rng() % 3 == 0) notes.push_back({static_cast<std::uint8_t>(rng() % 3), rng() % 3});
      history += " scan " + std::to_string(r.start) + ".." + std::to_string(r.end);
      // Stores a block row for every scanned height, and a repeated scan keeps the row that is
      // already there. All sizes are 0, so no block adds a leaf that could make a truncation
      // diverge.
      for (Height h = r.start; h < r.end; ++h)
        db.exec("INSERT OR IGNORE INTO blocks (height, hash, time, velmont_tree, velmont_commitment_tree_size) "
                "VALUES (" + std::to_string(h) + ", zeroblob(32), 0, x'00', 0)");
      auto s = record_scanned_range(db.conn(), db.network(), r, notes);
      ASSERT_TRUE(s) << "seed " << seed << history << ": " << s.error().text();
    } else if (op == 2 && tip > 0) {
      const Height h = rng() % (tip + 1);
      history += " truncate " + std::to_string(h);
      auto t = truncate_to_height(db.conn(), db.network(), h, h, rec.steps());
      ASSERT_TRUE(t) << "seed " << seed << history << ": " << t.error().text();
      // The model tip has to follow the truncation, or later scans and rescans would be drawn from
      // heights that were just removed.
      tip = h;
    } else if (op == 3 && tip > 0) {
      const Height a = rng() % (tip + 1), b = rng() % (tip + 1);
      const BlockRange r{std::min(a, b), std::max(a, b) + 1};
      // Draws from the codes 0 to 6 with no regard to what the range held before, so a rescan may
      // raise or lower the priority.
      const auto p = static_cast<ScanPriority>(rng() % 7);
      history += " rescan " + ScanRange(r, p).text();
      ASSERT_TRUE(replace_scan_queue_ranges(db.conn(), r, std::vector<ScanRange>{ScanRange(r, p)}, true))
          << "seed " << seed << history;
    }
    // Checked after every step, including those whose guard skipped the operation. An end equal to
    // the next start is allowed, and so are gaps; an overlap or a wrong order is not.
    const auto rows = db.queue();
    for (std::size_t i = 1; i < rows.size(); ++i)
      ASSERT_LE(std::get<1>(rows[i - 1]), std::get<0>(rows[i])) << "seed " << seed << history << " -> "
                                                                  << show_rows(rows);
    // Every stored number must still convert back to a known priority, so an operation cannot
    // leave a row that later reads would reject.
    for (const auto& [s, e, p] : rows) ASSERT_TRUE(scan_priority_from_code(p)) << "seed " << seed << history;
  }
}

}  // namespace scanning_rewind_test
}  // namespace dravo_client_sqlite::wallet

namespace dravo_client_sqlite::wallet {
namespace scanning_rewind_test {

// The shard store's own rewinds, over empty trees with checkpoints.
TEST(TruncationWithStores, RewindsEveryPoolsTreeToTheHeight) {
  testing::ScanDb db;
  for (Height h = 90; h <= 130; ++h) db.add_block(h);
  for (ShieldedPool p : {ShieldedPool::Velmont, ShieldedPool::Tesmara, ShieldedPool::Harvenel})
    for (Height id : {100u, 110u, 120u}) db.add_checkpoint(p, id, std::nullopt);
  // Attaches a removed mark to checkpoint 110, which lies above the target, to see that a rewind
  // clears rows that depend on a dropped checkpoint along with the checkpoint itself.
  db.exec("INSERT INTO harvenel_tree_checkpoint_marks_removed VALUES (110, 3)");
  // Called without steps, the truncation uses the store's own, so the checkpoint tables below
  // really change.
  auto r = truncate_to_height(db.conn(), db.network(), 100, 100);
  ASSERT_TRUE(r) << r.error().text();
  for (const char* t : {"velmont", "tesmara", "harvenel"})
    EXPECT_EQ(testing::dump_rows(db.conn(), std::string("SELECT checkpoint_id FROM ") + t + "_tree_checkpoints"),
              (std::vector<std::string>{"100"}))
        << t;
  EXPECT_EQ(db.count("harvenel_tree_checkpoint_marks_removed"), 0);
  EXPECT_EQ(testing::dump_rows(db.conn(), "SELECT MAX(height) FROM blocks"), (std::vector<std::string>{"100"}));
}

// Tesmara has checkpoints at 110 and 120 and no note, so its tree can be dropped for a rewind to
// 100. Both checkpoints go, and the table ends up empty, with no new row for 100.
TEST(TruncationWithStores, RebuildsAPoolWhoseCheckpointsAllLieAbove) {
  testing::ScanDb db;
  for (Height h = 90; h <= 130; ++h) db.add_block(h);
  for (Height id : {110u, 120u}) db.add_checkpoint(ShieldedPool::Tesmara, id, std::nullopt);
  auto r = truncate_to_height(db.conn(), db.network(), 100, 100);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(db.count("tesmara_tree_checkpoints"), 0);
}

}  // namespace scanning_rewind_test
}  // namespace dravo_client_sqlite::wallet

namespace dravo_client_sqlite::wallet {
namespace scanning_rewind_test {

TEST(TruncationWithStores, ACorruptLiveMigrationBlocksIt) {
  testing::ScanDb db;
  db.add_account(1);
  // The status is a word that the migration store cannot convert. With no blocks or checkpoints in
  // the database the tree steps have nothing to fail on, so the error must come from reading this
  // row.
  db.exec("INSERT INTO tesmara_harvenel_migrations (id, account_id, status, note_split_fee_buffer, "
          "note_split_prep_fees, note_split_total_input, note_split_total_migratable, uuid) "
          "VALUES (7, 1, 'bogus', 0, 0, 0, 0, x'00000000000040008000000000000007')");
  auto r = truncate_to_height(db.conn(), db.network(), 100, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), WalletStoreError::Kind::CorruptedData);
  EXPECT_EQ(r.error().text(),
            "Data DB is corrupted: pool-migration store: corrupt stored value for status");
  // The caller rolls back: the queue cut and the unmining above were done inside its transaction.
}

}  // namespace scanning_rewind_test
}  // namespace dravo_client_sqlite::wallet

namespace dravo_client_sqlite::wallet {
namespace scanning_rewind_test {

TEST(TruncationWithStores, AFailedTruncationRollsBackWhole) {
  testing::ScanDb db;
  // Tesmara gains its first leaf at 95, so block 100 does not hold the empty tree of checkpoint 90.
  for (Height h = 90; h <= 130; ++h) db.add_block(h, 0, h >= 95 ? 1 : 0);
  db.add_tx(1, 120);
  db.set_queue({{1, 131, 10}});
  db.add_checkpoint(ShieldedPool::Tesmara, 90, std::nullopt);
  // Position 0 is one leaf, the tree of blocks 95 and up. Together with checkpoint 90 it straddles
  // 100, and block 100 matches neither an exact checkpoint nor the one below.
  db.add_checkpoint(ShieldedPool::Tesmara, 110, 0);
  {
    // The truncation runs on the same connection, so all its writes belong to this transaction and
    // vanish when the object leaves the scope without a commit.
    auto tx = db.conn().transaction();
    ASSERT_TRUE(tx);
    auto r = truncate_to_height(db.conn(), db.network(), 100, 100);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), WalletStoreError::diverged_checkpoints(ShieldedPool::Tesmara, 100));
  }  // dropped uncommitted
  // The queue, the transaction mined at 120 and all 41 blocks must look as they did before, since
  // a partial rewind would leave them at odds with the trees.
  EXPECT_EQ(testing::show_rows(db.queue()), "(1, 131, 10)");
  EXPECT_EQ(testing::dump_rows(db.conn(), "SELECT mined_height FROM transactions"),
            (std::vector<std::string>{"120"}));
  EXPECT_EQ(db.count("blocks"), 41);
}

}  // namespace scanning_rewind_test
}  // namespace dravo_client_sqlite::wallet

namespace dravo_client_sqlite::wallet {
namespace scanning_rewind_test {

// With the store's own steps, one truncation rewinds the trees, the scan queue and the pool
// migrations together, whether it is called directly or through the chain-state steps that account
// creation uses.
TEST(TruncationWithStores, DefaultStepsRewindTreesQueueAndMigrationsTogether) {
  using pool_migration::MigrationStatus;
  using pool_migration::MigrationTransactionState;
  // Both entry points run on identical databases and face the same checks, so a difference between
  // the two wirings shows up as a failure in one pass.
  for (bool through_chain_state : {false, true}) {
    SCOPED_TRACE(through_chain_state ? "chain-state steps" : "direct");
    testing::ScanDb db;
    db.add_account(90);
    for (Height h = 90; h <= 130; ++h) db.add_block(h);
    db.set_queue({{90, 131, 10}});
    for (ShieldedPool p : {ShieldedPool::Velmont, ShieldedPool::Tesmara, ShieldedPool::Harvenel})
      for (Height id : {100u, 110u, 120u}) db.add_checkpoint(p, id, std::nullopt);
    pool_migration::PoolMigrationPlan plan;
    // The plan starts as finished, with its one transaction mined at 120, which is above the
    // target of 100. The rewind therefore has to reopen it.
    plan.status = MigrationStatus::Complete;
    plan.transactions = {pool_migration::testing::transaction(0, pool_migration::TransferKind{0},
                                                              MigrationTransactionState::mined(120))};
    const auto account = db.conn().query_value<std::int64_t>("SELECT MIN(id) FROM accounts");
    ASSERT_TRUE(account);
    ASSERT_TRUE(pool_migration::write_migration_plan(db.conn(), pool_migration::kMigrationTables, *account, false, 0, plan));

    auto tx = db.conn().transaction();
    ASSERT_TRUE(tx);
    StoreResult<RewindHeight> r = through_chain_state
                                      ? store_chain_state_steps(db.network()).truncate_to_height(tx->conn(), 100, 100)
                                      : truncate_to_height(tx->conn(), db.network(), 100, 100);
    ASSERT_TRUE(r) << r.error().text();
    // Committing before the checks shows that the combined changes are accepted as one
    // transaction, not just visible inside it.
    ASSERT_TRUE(tx->commit());

    for (const char* t : {"velmont", "tesmara", "harvenel"})
      EXPECT_EQ(testing::dump_rows(db.conn(), std::string("SELECT checkpoint_id FROM ") + t + "_tree_checkpoints"),
                (std::vector<std::string>{"100"}))
          << t;
    EXPECT_EQ(show_rows(db.queue()), "(90, 101, 10)");
    EXPECT_EQ(testing::dump_rows(db.conn(), "SELECT MAX(height) FROM blocks"), (std::vector<std::string>{"100"}));
    auto stored = pool_migration::read_migration(db.conn(), pool_migration::kMigrationTables, 1);
    ASSERT_TRUE(stored);
    // The block that mined the transfer is gone, so the transfer falls back from mined to
    // broadcast, and a plan with an unmined transfer can no longer count as complete.
    EXPECT_EQ(stored->status, MigrationStatus::InProgress);
    EXPECT_EQ(stored->transactions[0].state, MigrationTransactionState::broadcast());
  }
}

}  // namespace scanning_rewind_test
}  // namespace dravo_client_sqlite::wallet
