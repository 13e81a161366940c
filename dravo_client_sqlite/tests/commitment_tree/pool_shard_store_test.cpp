// Rows of the SQLite shard store beyond the shared store contract: stored root hashes, corrupt rows,
// the continuity guard, checkpoint conflicts and dependent rows, retained ids, and pool isolation.
#include <gtest/gtest.h>

#include "shard_fixture.hpp"

namespace dravo_client_sqlite::wallet::commitment_tree::test {
namespace pool_shard_store_test {

using testing::dump_rows;
using H = MerkleHashTesmara;
using Store = PoolShardStore<H>;
using T = PrunableSubtree<H>;
using LT = LocatedPrunableSubtree<H>;
using incrementalmerkletree::CheckpointState;

// Exercises the SQLite store that keeps one pool's note commitment tree as shards, a cap,
// checkpoints and retained ids, in tables whose names start with the pool name. Tests either plant
// rows with direct SQL and read them through the store, or write through the store and inspect the
// rows with SQL, so reading and writing are checked apart from each other. Shard writes must keep
// the stored indexes contiguous, which fixes the order of put_shard calls. The last test copies a
// whole store into the memory cache and compares the two.
Address A(std::uint8_t l, std::uint64_t i) { return Address(Level(l), i); }
// Flags default to 0, meaning the leaf carries no retention flags.
T leaf(std::uint64_t v, std::uint8_t f = 0) { return T::leaf({node<H>(v), RetentionFlags(f)}); }
sql::Blob blob(const H& h) {
  auto b = bytes_of(h);
  return sql::Blob(b.begin(), b.end());
}

// Writes the row directly, past the encoding and the continuity check of put_shard, so a test can
// store data the store would not produce. It is a plain INSERT, so the index must be unused. A
// failed ASSERT_TRUE here returns only from this helper, and the calling test goes on.
void set_row(sql::Connection& c, std::uint64_t index, const sql::Value& data, const sql::Value& root) {
  auto r = c.execute("INSERT INTO tesmara_tree_shards (shard_index, shard_data, root_hash) VALUES (:i, :d, :r)",
                     {{":i", index}, {":d", data}, {":r", root}});
  ASSERT_TRUE(r.ok()) << r.error().text();
}

TEST(PoolShardStore, StoredRootHashAndShapeOfTheRow) {
  ScratchDb db;
  Store s(db.conn(), "tesmara");
  // The blob's annotation and the root_hash column get different hashes, so the result shows which
  // of the two was used.
  const H a = node<H>(11), b = node<H>(12);
  // A root Parent takes the stored root hash, whatever its blob's annotation says.
  set_row(db.conn(), 0, encode_shard<H>(T::parent(a, leaf(1), T())), blob(b));
  EXPECT_EQ(s.get_shard(A(16, 0)).value()->root, T::parent(b, leaf(1), T()));
  // A Leaf or Nil root keeps what it holds; the hash is still decoded.
  set_row(db.conn(), 1, encode_shard<H>(leaf(5)), blob(node<H>(15)));
  // The planted hash differs from those of the other rows, since the table does not accept the
  // same root hash twice.
  EXPECT_EQ(s.get_shard(A(16, 1)).value()->root, leaf(5));
  set_row(db.conn(), 2, encode_shard<H>(T()), blob(node<H>(13)));
  EXPECT_TRUE(s.get_shard(A(16, 2)).value()->root.is_nil());
  // 33 bytes are read from their first 32.
  sql::Blob long_hash = blob(node<H>(14));
  // The extra byte must be ignored: the expected parent below carries the plain 32-byte hash.
  long_hash.push_back(0xee);
  set_row(db.conn(), 3, encode_shard<H>(T::parent(std::nullopt, leaf(1), T())), long_hash);
  EXPECT_EQ(s.get_shard(A(16, 3)).value()->root, T::parent(node<H>(14), leaf(1), T()));
  EXPECT_FALSE(s.get_shard(A(16, 9)).value().has_value());

  // put_shard: the annotation becomes root_hash, an unannotated or leaf root writes NULL over it, and
  // rows written by the subtree-root import keep their end height.
  ASSERT_TRUE(db.conn().execute("UPDATE tesmara_tree_shards SET subtree_end_height = 77 WHERE shard_index = 3").ok());
  ASSERT_TRUE(s.put_shard(LT{A(16, 3), T::parent(node<H>(20), leaf(1), T())}).ok());
  EXPECT_EQ(dump_rows(db.conn(),
                      "SELECT root_hash IS NULL, subtree_end_height FROM tesmara_tree_shards WHERE shard_index = 3"),
            std::vector<std::string>{"0|77"});
  // Clearing the column matters because a stored hash overrides the annotation on reading: if the
  // hash of node 20 stayed, the next get_shard would attach it to a tree that no longer claims it.
  ASSERT_TRUE(s.put_shard(LT{A(16, 3), T::parent(std::nullopt, leaf(1), T())}).ok());
  ASSERT_TRUE(s.put_shard(LT{A(16, 1), leaf(5)}).ok());
  EXPECT_EQ(dump_rows(db.conn(),
                      "SELECT shard_index, root_hash IS NULL, subtree_end_height FROM tesmara_tree_shards "
                      "WHERE shard_index IN (1, 3) ORDER BY shard_index"),
            (std::vector<std::string>{"1|1|NULL", "3|1|77"}));
  // Two shards with one root hash break the table's uniqueness: a query error, the first row unchanged.
  ASSERT_TRUE(s.put_shard(LT{A(16, 4), T::parent(node<H>(30), leaf(1), T())}).ok());
  auto dup = s.put_shard(LT{A(16, 5), T::parent(node<H>(30), leaf(2), T())});
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().kind(), ShardStoreError::Kind::Query);
  EXPECT_FALSE(s.get_shard(A(16, 5)).value().has_value());
}

TEST(PoolShardStore, CorruptRowsAreErrorsNamingTheFault) {
  ScratchDb db;
  Store s(db.conn(), "tesmara");
  sql::Blob short_hash = blob(node<H>(1));
  short_hash.pop_back();
  // 17 levels of parents below a level-16 root: a Parent sits at level 0, first at (0, 0).
  sql::Blob deep{1};
  // The 17 nested parents are written before their children, so 18 empty subtrees follow: one for
  // the innermost left side and 17 for the right sides. Counting down from the root at level 16,
  // the seventeenth parent lands on level 0, where only a leaf or an empty node fits.
  for (int i = 0; i < 17; ++i) deep.insert(deep.end(), {2, 0});
  deep.push_back(0);
  deep.insert(deep.end(), 17, 0);
  // The blob decodes without error on its own, so the failure expected below comes from checking
  // the tree against its address.
  ASSERT_TRUE(decode_shard<H>(deep).ok());
  struct Case {
    const char* name;
    sql::Value data, root;
    ShardStoreError::Kind kind;
    std::string message;
  };
  // The short hash sits over a leaf on purpose: a leaf does not use the stored hash, yet a damaged
  // one must still be reported. An empty message means that only the error kind is compared.
  const Case cases[] = {
      {"NULL shard_data", sql::Null{}, sql::Null{}, ShardStoreError::Kind::Query, ""},
      {"empty blob", sql::Blob{}, sql::Null{}, ShardStoreError::Kind::Serialization,
       "Commitment tree serialization error: failed to fill whole buffer"},
      {"31-byte root hash over a leaf", encode_shard<H>(leaf(1)), short_hash, ShardStoreError::Kind::Serialization,
       "Commitment tree serialization error: failed to fill whole buffer"},
      {"parent at level 0", deep, sql::Null{}, ShardStoreError::Kind::Serialization,
       "Commitment tree serialization error: Tree contained invalid data at address Address { level: Level(0), "
       "index: 0 }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case plants its row at index 0, so the previous one has to go first.
    ASSERT_TRUE(db.conn().execute("DELETE FROM tesmara_tree_shards").ok());
    set_row(db.conn(), 0, c.data, c.root);
    auto r = s.get_shard(A(16, 0));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), c.kind);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
  // The cap: an empty table is the empty tree, an empty blob does not decode.
  EXPECT_TRUE(s.get_cap().value().is_nil());
  ASSERT_TRUE(db.conn().execute("INSERT INTO tesmara_tree_cap (cap_id, cap_data) VALUES (0, x'')").ok());
  EXPECT_EQ(s.get_cap().error().message(), "Commitment tree serialization error: failed to fill whole buffer");
  // Replaces the undecodable blob as well: the cap is a single row with cap_id 0, and each put_cap
  // overwrites it.
  ASSERT_TRUE(s.put_cap(leaf(3)).ok());
  ASSERT_TRUE(s.put_cap(leaf(4)).ok());
  EXPECT_EQ(dump_rows(db.conn(), "SELECT cap_id FROM tesmara_tree_cap"), std::vector<std::string>{"0"});
  EXPECT_EQ(s.get_cap().value(), leaf(4));
}

TEST(PoolShardStore, ContinuityGuard) {
  ScratchDb db;
  Store s(db.conn(), "tesmara");
  // Each write extends the range by one, leaving 3..6 with the end exclusive, the form the errors
  // report.
  for (std::uint64_t i = 3; i <= 5; ++i) ASSERT_TRUE(s.put_shard(LT{A(16, i), leaf(i)}).ok());
  // With no rows any index goes; the first write above made 3 the start.
  struct Case {
    std::uint64_t start, end;
    bool passes;
  };
  // A range passes when it touches or overlaps 3..6, that is, when its start is at most 6 and its
  // end at least 3. So 6..7 and 0..3 just touch it, 7..8 would leave index 6 missing, and 0..2
  // would leave index 2 missing. 1..10 covers the existing rows and is allowed.
  const Case cases[] = {{6, 7, true}, {0, 3, true}, {4, 5, true}, {7, 8, false}, {0, 2, false}, {1, 10, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    auto r = check_shard_discontinuity(db.conn(), "tesmara", c.start, c.end);
    EXPECT_EQ(r.ok(), c.passes);
    if (!c.passes) {
      EXPECT_EQ(r.error().kind(), ShardStoreError::Kind::SubtreeDiscontinuity);
      EXPECT_EQ(r.error().existing_range(), (std::pair<std::uint64_t, std::uint64_t>{3, 6}));
      EXPECT_EQ(r.error().message(), "Attempted to write subtree roots with indices " + std::to_string(c.start) + ".." +
                                         std::to_string(c.end) +
                                         " which is discontinuous with existing subtree range 3..6");
    }
  }
  // Writing one shard is checked as the range 7..8, and on refusal no row is written.
  auto gap = s.put_shard(LT{A(16, 7), leaf(7)});
  ASSERT_FALSE(gap.ok());
  EXPECT_EQ(gap.error().attempted_insertion_range(), (std::pair<std::uint64_t, std::uint64_t>{7, 8}));
  EXPECT_FALSE(s.get_shard(A(16, 7)).value().has_value());
  EXPECT_EQ(s.shard_roots().value(), (std::vector<Address>{A(16, 3), A(16, 4), A(16, 5)}));
  // A failing guard query fails the write; it never lets it through.
  ASSERT_TRUE(db.conn().execute_batch("DROP TABLE tesmara_tree_shards").ok());
  auto failed = check_shard_discontinuity(db.conn(), "tesmara", 0, 1);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), ShardStoreError::Kind::Query);
}

TEST(PoolShardStore, CheckpointConflictsAndDependentRows) {
  ScratchDb db;
  Store s(db.conn(), "tesmara");
  const shardtree::Checkpoint at7{CheckpointState::at_position(Position(7)), {Position(3)}};
  ASSERT_TRUE(s.add_checkpoint(100, at7).ok());
  ASSERT_TRUE(s.add_checkpoint(101, shardtree::Checkpoint::empty()).ok());
  struct Case {
    std::uint32_t id;
    shardtree::Checkpoint cp;
    std::string message;
  };
  // The first case repeats the position but drops the removed mark, so the message lists the
  // stored marks. In the other two the tree state already differs, and the marks are reported as
  // None.
  const Case cases[] = {
      {100, shardtree::Checkpoint::at_position(Position(7)),
       "Conflict at checkpoint id 100, tried to insert Checkpoint { tree_state: AtPosition(Position(7)), "
       "marks_removed: "
       "{} }, which is incompatible with existing state (AtPosition(Position(7)), Some({Position(3)}))"},
      {100, shardtree::Checkpoint::at_position(Position(8)),
       "Conflict at checkpoint id 100, tried to insert Checkpoint { tree_state: AtPosition(Position(8)), "
       "marks_removed: "
       "{} }, which is incompatible with existing state (AtPosition(Position(7)), None)"},
      {101, shardtree::Checkpoint::at_position(Position(1)),
       "Conflict at checkpoint id 101, tried to insert Checkpoint { tree_state: AtPosition(Position(1)), "
       "marks_removed: "
       "{} }, which is incompatible with existing state (Empty, None)"},
  };
  for (const auto& c : cases) {
    auto r = s.add_checkpoint(c.id, c.cp);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ShardStoreError::Kind::CheckpointConflict);
    EXPECT_EQ(r.error().message(), c.message);
  }
  // The refused inserts must leave both stored checkpoints as they were.
  EXPECT_EQ(s.get_checkpoint(100).value(), std::optional(at7));
  EXPECT_EQ(s.get_checkpoint(101).value(), std::optional(shardtree::Checkpoint::empty()));

  // Removing a checkpoint takes its removed marks with it; a retained id stays retained without its
  // checkpoint, as in the tree's memory store.
  ASSERT_TRUE(s.retain_checkpoint(100).ok());
  ASSERT_TRUE(s.add_checkpoint(102, {CheckpointState::at_position(Position(9)), {Position(4), Position(5)}}).ok());
  ASSERT_TRUE(s.add_checkpoint(103, {CheckpointState::at_position(Position(9)), {Position(6)}}).ok());
  ASSERT_TRUE(s.remove_checkpoint(100).ok());
  // The marks table is queried directly, because get_checkpoint finds no checkpoint 100 and so
  // could not show marks left behind.
  EXPECT_EQ(
      dump_rows(db.conn(), "SELECT COUNT(*) FROM tesmara_tree_checkpoint_marks_removed WHERE checkpoint_id = 100"),
      std::vector<std::string>{"0"});
  EXPECT_FALSE(s.get_checkpoint(100).value().has_value());
  EXPECT_EQ(s.retained_checkpoint_ids().value(), std::set<std::uint32_t>{100});
  ASSERT_TRUE(s.delete_checkpoint(77).ok());  // no such checkpoint
  // Truncating after 101 takes the later checkpoints' marks too.
  ASSERT_TRUE(s.truncate_checkpoints_after(101).ok());
  EXPECT_EQ(dump_rows(db.conn(), "SELECT COUNT(*) FROM tesmara_tree_checkpoint_marks_removed"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(s.checkpoint_count().value(), 1u);
}

TEST(PoolShardStore, RemovalWithoutForeignKeysLeavesNoOrphans) {
  // A connection of its own, without foreign-key enforcement, on a copy of the schema.
  testing::TempWalletDb w;
  w.migrate_ok({});
  ASSERT_TRUE(w.conn().execute_batch("PRAGMA foreign_keys = OFF").ok());
  Store s(w.conn(), "harvenel");
  ASSERT_TRUE(s.add_checkpoint(5, {CheckpointState::at_position(Position(1)), {Position(0)}}).ok());
  ASSERT_TRUE(s.add_checkpoint(6, {CheckpointState::at_position(Position(2)), {Position(1)}}).ok());
  ASSERT_TRUE(s.add_checkpoint(7, {CheckpointState::at_position(Position(3)), {Position(2)}}).ok());
  ASSERT_TRUE(s.retain_checkpoint(5).ok());
  ASSERT_TRUE(s.remove_checkpoint(5).ok());
  // Checkpoint 5 is already gone, yet it still serves as the boundary: 6 and 7 are deleted along
  // with their marks.
  ASSERT_TRUE(s.truncate_checkpoints_after(5).ok());
  EXPECT_EQ(dump_rows(w.conn(), "SELECT COUNT(*) FROM harvenel_tree_checkpoint_marks_removed"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(dump_rows(w.conn(), "SELECT checkpoint_id FROM harvenel_tree_retained_checkpoints"),
            std::vector<std::string>{"5"});
}

TEST(PoolShardStore, RetainedIdsAndTheirTable) {
  ScratchDb db;
  Store s(db.conn(), "tesmara");
  // Retaining 2 twice succeeds and leaves a single entry.
  for (std::uint32_t id : {9u, 2u, 5u, 2u}) ASSERT_TRUE(s.retain_checkpoint(id).ok());
  EXPECT_EQ(s.retained_checkpoint_ids().value(), (std::set<std::uint32_t>{2, 5, 9}));
  ASSERT_TRUE(s.release_checkpoint(5).ok());
  // Releasing an id that was never retained is not an error.
  ASSERT_TRUE(s.release_checkpoint(77).ok());
  EXPECT_EQ(s.retained_checkpoint_ids().value(), (std::set<std::uint32_t>{2, 9}));
  // Without the table (a database before the step that creates it) the set is empty; a view of that
  // name is no table; the writers report the missing table.
  ASSERT_TRUE(db.conn().execute_batch("DROP TABLE tesmara_tree_retained_checkpoints").ok());
  EXPECT_TRUE(s.retained_checkpoint_ids().value().empty());
  // The view would yield the id 1, so an empty set shows that the reader looked for a real table
  // and did not just query the name.
  ASSERT_TRUE(
      db.conn().execute_batch("CREATE VIEW tesmara_tree_retained_checkpoints AS SELECT 1 AS checkpoint_id").ok());
  EXPECT_TRUE(s.retained_checkpoint_ids().value().empty());
  EXPECT_EQ(s.retain_checkpoint(1).error().kind(), ShardStoreError::Kind::Query);
}

TEST(PoolShardStore, TesmaraAndHarvenelTablesAreSeparate) {
  ScratchDb db;
  // Both stores use the same hash type and connection, so the table prefix is all that keeps them
  // apart.
  Store tesmara(db.conn(), "tesmara"), harvenel(db.conn(), "harvenel");
  ASSERT_TRUE(tesmara.put_shard(LT{A(16, 0), leaf(1)}).ok());
  ASSERT_TRUE(tesmara.put_cap(leaf(2)).ok());
  ASSERT_TRUE(tesmara.add_checkpoint(3, shardtree::Checkpoint::at_position(Position(0))).ok());
  ASSERT_TRUE(tesmara.retain_checkpoint(3).ok());
  EXPECT_TRUE(harvenel.shard_roots().value().empty());
  EXPECT_TRUE(harvenel.get_cap().value().is_nil());
  EXPECT_EQ(harvenel.checkpoint_count().value(), 0u);
  EXPECT_TRUE(harvenel.retained_checkpoint_ids().value().empty());
  // A shard far from Tesmara's range is no gap in Harvenel's.
  EXPECT_TRUE(harvenel.put_shard(LT{A(16, 40), leaf(1)}).ok());
  // The constructor panics when the hash type and the pool name do not belong together, checked
  // here in both directions.
  EXPECT_THROW(Store(db.conn(), "velmont"), platform::Panic);
  EXPECT_THROW(PoolShardStore<VelmontNodeHash>(db.conn(), "tesmara"), platform::Panic);
}

TEST(PoolShardStore, CheckpointWalkOrderAndLoadIntoMemory) {
  ScratchDb db;
  Store s(db.conn(), "tesmara");
  std::vector<std::uint32_t> seen;
  auto visit = [&](std::size_t limit) {
    // Clearing first makes seen hold the ids of the latest walk alone.
    seen.clear();
    return s.visit_checkpoints(limit, [&](const std::uint32_t& id, const shardtree::Checkpoint&) -> StoreStatus {
      seen.push_back(id);
      return {};
    });
  };
  ASSERT_TRUE(visit(10).ok());
  EXPECT_TRUE(seen.empty());
  // Ids are added as 30, 10, 20, so the ascending walk cannot come from insertion order.
  ASSERT_TRUE(s.add_checkpoint(30, shardtree::Checkpoint::at_position(Position(5))).ok());
  ASSERT_TRUE(s.add_checkpoint(10, shardtree::Checkpoint::empty()).ok());
  ASSERT_TRUE(s.add_checkpoint(20, {CheckpointState::at_position(Position(3)), {Position(1)}}).ok());
  ASSERT_TRUE(visit(10).ok());
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{10, 20, 30}));
  ASSERT_TRUE(visit(0).ok());
  EXPECT_TRUE(seen.empty());

  ASSERT_TRUE(s.put_shard(LT{A(16, 0), T::parent(std::nullopt, leaf(1, 2), T())}).ok());
  ASSERT_TRUE(s.put_shard(LT{A(16, 1), leaf(2)}).ok());
  ASSERT_TRUE(s.put_cap(T::parent(std::nullopt, leaf(3), T())).ok());
  ASSERT_TRUE(s.retain_checkpoint(20).ok());
  auto cached = load_caching_store<H>(s);
  ASSERT_TRUE(cached.ok());
  const auto& mem = cached->cache();
  ASSERT_EQ(mem.shards().size(), 2u);
  // The copy is compared with what the store itself reads back, so the leaf's retention flags must
  // survive loading too.
  EXPECT_EQ(mem.shards()[0], s.get_shard(A(16, 0)).value().value());
  EXPECT_EQ(mem.cap(), s.get_cap().value());
  EXPECT_EQ(mem.checkpoints().size(), 3u);
  EXPECT_EQ(mem.checkpoints().at(20), s.get_checkpoint(20).value().value());
  EXPECT_EQ(mem.checkpoints().at(10).tree_state, CheckpointState::empty());
  EXPECT_EQ(mem.retained(), std::set<std::uint32_t>{20});
  // Loading must not itself be recorded as changes to the store.
  EXPECT_TRUE(cached->actions().empty());

  // Depth counts from the newest id.
  EXPECT_EQ(s.checkpoint_at_depth(0).value()->first, 30u);
  EXPECT_EQ(s.checkpoint_at_depth(1).value()->second, s.get_checkpoint(20).value().value());
  EXPECT_FALSE(s.checkpoint_at_depth(3).value().has_value());
}

}  // namespace pool_shard_store_test
}  // namespace dravo_client_sqlite::wallet::commitment_tree::test
