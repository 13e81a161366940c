// The trees over the SQLite store: subtree roots entering the cap, the rebuild from shard roots, roots at
// checkpoints, frontier insertion, and pruning that leaves the same rows as the in-memory store.
#include <gtest/gtest.h>

#include <cctype>
#include <random>

#include "shard_fixture.hpp"
#include "shardtree/batch.hpp"
#include "shardtree/store/memory.hpp"

namespace dravo_client_sqlite::wallet::commitment_tree::test {
namespace shard_tree_over_sqlite_test {

using incrementalmerkletree::CheckpointState;
using incrementalmerkletree::LeafMarking;
using testing::dump_rows;
using Ret = incrementalmerkletree::Retention<std::uint32_t>;

Address A(std::uint8_t l, std::uint64_t i) { return Address(Level(l), i); }

// End heights count up from first_height, because the vector's size is read before the new entry
// is added: three values give 100, 101 and 102.
template <class H>
std::vector<ShardRoot<H>> roots_of(std::initializer_list<std::uint64_t> values, std::uint32_t first_height = 100) {
  std::vector<ShardRoot<H>> out;
  for (auto v : values) out.push_back({node<H>(v), first_height + static_cast<std::uint32_t>(out.size())});
  return out;
}

// Dumps one pool's five tree tables as text, blobs in hex and rows in a fixed order, so that
// comparing two dumps shows whether a call changed stored data.
template <class H>
std::vector<std::string> tree_rows(sql::Connection& c, std::string_view prefix) {
  std::vector<std::string> rows;
  const std::string p(prefix);
  for (const auto& q :
       {"SELECT shard_index, subtree_end_height, hex(root_hash), hex(shard_data) FROM " + p +
            "_tree_shards ORDER BY shard_index",
        "SELECT cap_id, hex(cap_data) FROM " + p + "_tree_cap",
        "SELECT checkpoint_id, position FROM " + p + "_tree_checkpoints ORDER BY checkpoint_id",
        "SELECT checkpoint_id, mark_removed_position FROM " + p + "_tree_checkpoint_marks_removed ORDER BY 1, 2",
        "SELECT checkpoint_id FROM " + p + "_tree_retained_checkpoints ORDER BY 1"}) {
    // A heading from the start of the query separates the tables, so a row that moved from one
    // table to another still makes the dumps differ.
    rows.push_back("-- " + q.substr(0, 40));
    for (auto& r : dump_rows(c, q)) rows.push_back(std::move(r));
  }
  return rows;
}

template <class H>
class ShardRoots : public ::testing::Test {};
using Hashes = ::testing::Types<VelmontNodeHash, MerkleHashTesmara>;
TYPED_TEST_SUITE(ShardRoots, Hashes);

template <class H>
std::string_view prefix_of() {
  return std::is_same_v<H, VelmontNodeHash> ? kVelmontPrefix : kTesmaraPrefix;
}

TYPED_TEST(ShardRoots, RootsBecomeReferenceLeavesOfTheCapAndSingleLeafShards) {
  using H = TypeParam;
  using T = PrunableSubtree<H>;
  const auto prefix = prefix_of<H>();
  {
    ScratchDb db;
    PoolShardStore<H> s(db.conn(), prefix);
    const auto roots = roots_of<H>({1, 2, 3});
    ASSERT_TRUE(put_shard_roots<H>(db.conn(), prefix, 0, roots).ok());
    // The cap covers levels 32 down to 16, so its leaves sit at level 16 and the one for shard i
    // is at (16, i).
    const LocatedPrunableSubtree<H> cap{A(32, 0), s.get_cap().value()};
    for (std::uint64_t i = 0; i < 3; ++i) {
      auto at = cap.subtree_at(A(16, i));
      ASSERT_TRUE(at.has_value());
      ASSERT_TRUE(at->root.is_leaf());
      // Flag 4 is the reference flag, which the inserted root carries in the cap but not in the
      // shard row checked below.
      EXPECT_EQ(*at->root.leaf_value(), (shardtree::PrunableValue<H>{node<H>(i + 1), RetentionFlags(4)}));
    }
    EXPECT_TRUE(cap.subtree_at(A(16, 3))->root.is_nil());
    // Both children of (17, 0) are known, yet the parent has no annotation: the insertion places
    // leaves and does not store the hashes that could be computed above them.
    EXPECT_FALSE(cap.subtree_at(A(17, 0))->root.as_parent()->ann.has_value());
    EXPECT_FALSE(cap.subtree_at(A(18, 0))->root.as_parent()->ann.has_value());
    std::vector<std::string> want;
    // SQLite's hex() returns capital letters while the fixture's hex() gives small ones, so the
    // expected text is raised to match.
    auto upper = [](std::string x) {
      for (auto& ch : x) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return x;
    };
    for (std::uint64_t i = 0; i < 3; ++i) {
      const auto b = bytes_of(node<H>(i + 1));
      // The columns are joined by a bar, so the first row starts with 0|100|. The shard data is a
      // single leaf with flags 0, holding the same hash as the root_hash column.
      want.push_back(std::to_string(i) + "|" + std::to_string(100 + i) + "|" + upper(hex({b.begin(), b.end()})) + "|" +
                     upper(hex(encode_shard<H>(T::leaf({node<H>(i + 1), RetentionFlags(0)})))));
    }
    EXPECT_EQ(dump_rows(db.conn(), "SELECT shard_index, subtree_end_height, hex(root_hash), hex(shard_data) FROM " +
                                       std::string(prefix) + "_tree_shards ORDER BY shard_index"),
              want);
  }

  // A scanned shard keeps its data when its root arrives later; root hash and end height are replaced.
  ScratchDb db2;
  PoolShardStore<H> s2(db2.conn(), prefix);
  const T scanned = T::parent(std::nullopt, T::leaf({node<H>(40), RetentionFlags(2)}), T());
  ASSERT_TRUE(s2.put_shard({A(16, 0), scanned}).ok());
  ASSERT_TRUE(put_shard_roots<H>(db2.conn(), prefix, 0, roots_of<H>({9}, 500)).ok());
  // The arriving root becomes the annotation of the scanned parent. The left child with its marked
  // leaf stays, so what the scan found is not replaced by a bare leaf.
  EXPECT_EQ(s2.get_shard(A(16, 0)).value()->root, T::parent(node<H>(9), scanned.as_parent()->left, T()));
  EXPECT_EQ(dump_rows(db2.conn(), "SELECT subtree_end_height FROM " + std::string(prefix) + "_tree_shards"),
            std::vector<std::string>{"500"});
}

// The cap insertion reports the batch insertion's steps as the shard tree's own batch builder does over
// the same reference leaves: the minimal-tree request, the aligned fragments and the spanning address.
TYPED_TEST(ShardRoots, CapInsertionTracesTheBatchSteps) {
  using H = TypeParam;
  const auto prefix = prefix_of<H>();
  struct Case {
    std::uint64_t start;
    std::initializer_list<std::uint64_t> values;
  };
  // The starts vary the alignment: 3 to 5 crosses the boundary at 4, 5 alone is one odd position,
  // and 6 to 12 crosses the boundary at 8.
  for (const Case& c : {Case{0, {1, 2, 3}}, Case{3, {1, 2, 3}}, Case{5, {7}}, Case{6, {1, 2, 3, 4, 5, 6, 7}}}) {
    SCOPED_TRACE(c.start);
    const auto roots = roots_of<H>(c.values);
    std::vector<shardtree::trace::Event> events;
    // The sink collects batch events alone, and it stays installed for both the store's insertion
    // and the direct build further down.
    shardtree::trace::set_sink([&](const shardtree::trace::Event& e) {
      if (e.target == shardtree::trace::kBatch) events.push_back(e);
    });
    {
      ScratchDb db;
      ASSERT_TRUE(put_shard_roots<H>(db.conn(), prefix, c.start, roots).ok());
    }
    // Copied before the list is cleared, since the second run writes its events into the same
    // vector.
    const auto ours = events;
    events.clear();
    std::vector<std::pair<H, Ret>> leaves;
    for (const auto& r : roots) leaves.emplace_back(r.root_hash, Ret::reference());
    // In the cap's own coordinates a shard index is a leaf position, so the cap has 2^16 = 65536
    // positions and its root is at level 16.
    auto built = shardtree::build_from_leaves<H, std::uint32_t>(Position(c.start), Position(65536), Level(16),
                                                                  leaves.begin(), leaves.end());
    // The sink refers to a vector local to this pass, so it has to be removed before that vector
    // goes away.
    shardtree::trace::set_sink({});
    ASSERT_TRUE(built.has_value());
    auto pick = [](const std::vector<shardtree::trace::Event>& v) {
      std::vector<std::string> out;
      for (const auto& e : v) {
        // The opening event is left out of the comparison and checked by itself below.
        if (e.message.starts_with("Batch inserting")) continue;
        std::string line = e.message;
        for (const auto& [k, val] : e.fields) line += " " + k + "=" + val;
        out.push_back(line);
      }
      return out;
    };
    EXPECT_EQ(pick(ours), pick(events));
    // One opening event plus the three steps that are compared.
    ASSERT_EQ(ours.size(), 4u);
    EXPECT_TRUE(ours[0].message.starts_with("Batch inserting into "));
  }
}

TYPED_TEST(ShardRoots, RefusalsWriteNothing) {
  using H = TypeParam;
  using T = PrunableSubtree<H>;
  const auto prefix = prefix_of<H>();
  // A lone root at 5 makes a cap subtree at (16, 5); two roots at 3 and 4 span cap address (3, 0).
  {
    ScratchDb db;
    ASSERT_TRUE(put_shard_roots<H>(db.conn(), prefix, 5, roots_of<H>({1})).ok());
    const LocatedPrunableSubtree<H> cap{A(32, 0), PoolShardStore<H>(db.conn(), prefix).get_cap().value()};
    EXPECT_TRUE(cap.subtree_at(A(16, 5))->root.is_leaf());
    EXPECT_TRUE(cap.subtree_at(A(16, 4))->root.is_nil());
  }
  struct Case {
    const char* name;
    std::uint64_t start;
    std::vector<ShardRoot<H>> roots;
    std::string message;
  };
  // Shards 0 and 1 are stored with roots 1 and 2 before these run, so a 7 at index 1 conflicts.
  // Addresses count levels from the cap's leaves, hence Level(0). A start of 65535 with two roots
  // fits the first and fails on the second, so the message names 65536 and not the start.
  const std::vector<Case> cases = {
      {"a root differing from the cap's leaf", 1, roots_of<H>({7}),
       "Inserted root conflicts with existing root at address Address { level: Level(0), index: 1 }"},
      {"start past the cap", 65536, roots_of<H>({1}),
       "Attempted insertion point Position(65536) is not in range Position(0)..Position(65536)"},
      {"a batch running past the cap", 65535, roots_of<H>({1, 2}),
       "Attempted insertion point Position(65536) is not in range Position(0)..Position(65536)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDb db;
    ASSERT_TRUE(put_shard_roots<H>(db.conn(), prefix, 0, roots_of<H>({1, 2})).ok());
    const auto before = tree_rows<H>(db.conn(), prefix);
    auto r = put_shard_roots<H>(db.conn(), prefix, c.start, c.roots);
    ASSERT_FALSE(r.ok());
    // A refusal by the tree arrives as an insertion error; failures of the tables or their blobs
    // come through storage_error() instead.
    ASSERT_NE(r.error().insert(), nullptr);
    EXPECT_EQ(r.error().message(), c.message);
    // Compared inside the still open transaction, so the equality shows that nothing was written,
    // not that something was rolled back.
    EXPECT_EQ(tree_rows<H>(db.conn(), prefix), before);
  }
  // The cap is read before the range is checked: a corrupt cap fails first, even out of range. An empty
  // batch reads nothing at all. (A new wallet may already hold a cap row: the empty tree.)
  const std::string put_cap = "INSERT OR REPLACE INTO " + std::string(prefix) + "_tree_cap (cap_id, cap_data) ";
  {
    ScratchDb db;
    // The single byte 07 is read as an unknown version, so the cap fails to decode before any node
    // is reached.
    ASSERT_TRUE(db.conn().execute(put_cap + "VALUES (0, x'07')").ok());
    auto r = put_shard_roots<H>(db.conn(), prefix, 65536, roots_of<H>({1}));
    ASSERT_FALSE(r.ok());
    ASSERT_NE(r.error().storage_error(), nullptr);
    EXPECT_EQ(r.error().storage_error()->message(),
              "Commitment tree serialization error: Shard serialization version not recognized: 7");
    // The corrupt cap is still in place, so success here shows that the empty batch did not read
    // it.
    EXPECT_TRUE(put_shard_roots<H>(db.conn(), prefix, 0, std::span<const ShardRoot<H>>()).ok());
  }
  // A cap with a Parent at cap level 0 (17 nested parents below the cap root).
  {
    ScratchDb db;
    sql::Blob deep{1};
    // The first parent is the cap root at cap level 16, so the seventeenth lies at level 0.
    // Seventeen is within the decoder's limit of 32, which means the blob decodes and the refusal
    // comes from the check on the tree's shape.
    for (int i = 0; i < 17; ++i) deep.insert(deep.end(), {2, 0});
    deep.push_back(0);
    deep.insert(deep.end(), 17, 0);
    ASSERT_TRUE(db.conn().execute(put_cap + "VALUES (0, :d)", {{":d", deep}}).ok());
    auto r = put_shard_roots<H>(db.conn(), prefix, 0, roots_of<H>({1}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(
        r.error().message(),
        "An error occurred persisting or retrieving tree data: Commitment tree serialization error: Note commitment "
        "tree cap was invalid at address Address { level: Level(0), index: 0 }");
  }
  // A gap after the stored shards: the cap is already written in the transaction, no shard row is.
  {
    ScratchDb db;
    ASSERT_TRUE(put_shard_roots<H>(db.conn(), prefix, 0, roots_of<H>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})).ok());
    // Shards 0 to 9 are stored, so a start of 12 would leave 10 and 11 missing. The roots are new
    // to the cap, so no conflict there stops the call first.
    auto r = put_shard_roots<H>(db.conn(), prefix, 12, roots_of<H>({20, 21}));
    ASSERT_FALSE(r.ok());
    ASSERT_NE(r.error().storage_error(), nullptr);
    EXPECT_EQ(r.error().storage_error()->kind(), ShardStoreError::Kind::SubtreeDiscontinuity);
    EXPECT_EQ(r.error().storage_error()->message(),
              "Attempted to write subtree roots with indices 12..14 which is discontinuous with existing subtree range "
              "0..10");
    EXPECT_EQ(dump_rows(db.conn(), "SELECT COUNT(*) FROM " + std::string(prefix) + "_tree_shards"),
              std::vector<std::string>{"10"});
  }
  (void)sizeof(T);
}

TYPED_TEST(ShardRoots, RebuildFromShardRootsKeepsTheUnbrokenRun) {
  using H = TypeParam;
  using T = PrunableSubtree<H>;
  ScratchDb db;
  const std::string_view prefix = std::is_same_v<H, VelmontNodeHash> ? kVelmontPrefix : kTesmaraPrefix;
  PoolShardStore<H> s(db.conn(), prefix);
  // Shards 0, 1, 3 complete at or below 300; shard 2 completed above it; shard 4 not complete.
  struct Row {
    std::uint64_t index;
    std::optional<std::uint32_t> end;
  };
  for (const Row& r : {Row{0, 100}, Row{1, 200}, Row{2, 400}, Row{3, 250}, Row{4, std::nullopt}}) {
    // The annotation gives the shard a known root hash although both children are empty.
    ASSERT_TRUE(s.put_shard({A(16, r.index), T::parent(node<H>(r.index + 1), T(), T())}).ok());
    if (r.end) {
      // put_shard takes no end height, so the test sets the column directly. Shard 4 is skipped
      // and keeps no end.
      ASSERT_TRUE(db.conn()
                      .execute("UPDATE " + std::string(prefix) +
                                   "_tree_shards SET subtree_end_height = :h WHERE shard_index = :i",
                               {{":h", *r.end}, {":i", r.index}})
                      .ok());
    }
  }
  // One checkpoint lies below the truncation height and one above, and the first also has a
  // removed mark, so the checks below cover both tables.
  ASSERT_TRUE(s.add_checkpoint(90, {CheckpointState::at_position(Position(5)), {Position(2)}}).ok());
  ASSERT_TRUE(s.add_checkpoint(350, shardtree::Checkpoint::at_position(Position(70000))).ok());
  ASSERT_TRUE(s.retain_checkpoint(90).ok());
  ASSERT_TRUE(s.put_cap(T::parent(std::nullopt, T(), T())).ok());
  // The other pool sharing the hash keeps its tree.
  const std::string_view other = prefix == kVelmontPrefix ? kVelmontPrefix : kHarvenelPrefix;
  // The Velmont hash has one pool, so there other equals prefix and the comparison is skipped. The
  // Tesmara hash also serves the Harvenel tables.
  if (other != prefix) {
    ASSERT_TRUE(put_shard_roots<H>(db.conn(), other, 0, roots_of<H>({50})).ok());
  }
  const auto other_before = tree_rows<H>(db.conn(), other);

  ASSERT_TRUE(truncate_tree_to_shard_roots<H>(db.conn(), prefix, 300).ok());
  // Shard 2 ends at 400, above 300, and breaks the run. Shard 3 ends at 250 but is dropped as
  // well, since keeping it would leave a gap at 2.
  EXPECT_EQ(s.shard_roots().value(), (std::vector<Address>{A(16, 0), A(16, 1)}));
  // The kept shard shrinks from an annotated parent to a single leaf with the same hash, 2.
  EXPECT_EQ(s.get_shard(A(16, 1)).value()->root, T::leaf({node<H>(2), RetentionFlags(0)}));
  EXPECT_EQ(s.checkpoint_count().value(), 0u);
  EXPECT_EQ(dump_rows(db.conn(), "SELECT COUNT(*) FROM " + std::string(prefix) + "_tree_checkpoint_marks_removed"),
            std::vector<std::string>{"0"});
  // The retained id outlives its checkpoint: the request to keep 90 stays on record although no
  // checkpoint 90 exists now.
  EXPECT_EQ(s.retained_checkpoint_ids().value(), std::set<std::uint32_t>{90});
  const LocatedPrunableSubtree<H> cap{A(32, 0), s.get_cap().value()};
  // The old cap was an empty parent, so this leaf can only come from the rebuild.
  EXPECT_EQ(*cap.subtree_at(A(16, 1))->root.leaf_value(), (shardtree::PrunableValue<H>{node<H>(2), RetentionFlags(4)}));
  if (other != prefix) {
    EXPECT_EQ(tree_rows<H>(db.conn(), other), other_before);
  }

  // No usable root: the pool's tree tables end up empty.
  ASSERT_TRUE(truncate_tree_to_shard_roots<H>(db.conn(), prefix, 50).ok());
  // Shard 0 ends at 100, above 50, so the run stops before its first shard.
  EXPECT_TRUE(s.shard_roots().value().empty());
  // The cap row itself is gone; it is not replaced by a row holding an empty tree.
  EXPECT_EQ(dump_rows(db.conn(), "SELECT COUNT(*) FROM " + std::string(prefix) + "_tree_cap"),
            std::vector<std::string>{"0"});
}

// Roots at checkpoints and a frontier insertion, through the shard tree over the SQLite store.
TYPED_TEST(ShardRoots, RootsAtCheckpointsAndFrontierInsertion) {
  using H = TypeParam;
  using T = PrunableSubtree<H>;
  // The pool node's tree operations agree with each other.
  EXPECT_EQ(H::empty_root(Level(0)), H::empty_leaf());
  EXPECT_EQ(H::empty_root(Level(1)), H::combine(Level(0), H::empty_leaf(), H::empty_leaf()));
  // The level enters the hash, so equal children combined at different heights must give different
  // parents.
  EXPECT_NE(H::combine(Level(0), node<H>(1), node<H>(2)), H::combine(Level(1), node<H>(1), node<H>(2)));
  ScratchDb db;
  PoolShardStore<H> s(db.conn(), prefix_of<H>());
  PoolShardTree<H> tree(s, kCheckpointLimit);
  // A frontier of one leaf at position 0, which has no ommers.
  auto f = shardtree::NonEmptyFrontier<H>(node<H>(42));
  std::vector<std::string> bookkeeping;
  shardtree::trace::set_sink([&](const shardtree::trace::Event& e) {
    if (e.level == shardtree::trace::Severity::Trace && e.target == shardtree::trace::kTarget)
      bookkeeping.push_back(e.message);
  });
  // The outcome is kept and the sink removed before the assertion, because a failed assertion
  // returns at once and would leave the sink pointing at a dead local vector.
  const bool inserted = tree.insert_frontier_nodes(f, Ret::checkpoint(7, LeafMarking::Reference)).ok();
  shardtree::trace::set_sink({});
  ASSERT_TRUE(inserted);
  // The wallet's checkpoint identifiers are block heights and show as such.
  ASSERT_FALSE(bookkeeping.empty());
  EXPECT_EQ(bookkeeping.front(), "Adding checkpoint BlockHeight(7) at Position(0)");
  // The shard at (16, 0) is a path of parents down to a leaf with flags 5 at position 0.
  const auto shard = s.get_shard(A(16, 0));
  ASSERT_TRUE(shard.ok() && shard.value().has_value());
  const T* cur = &shard.value()->root;
  // Sixteen steps lead from the shard root at level 16 to level 0. Position 0 is on the left at
  // each of them, so the right children are empty.
  for (int l = 16; l > 0; --l) {
    ASSERT_TRUE(cur->is_parent()) << l;
    EXPECT_TRUE(cur->as_parent()->right.is_nil());
    cur = &cur->as_parent()->left;
  }
  // Flags 5 are checkpoint (1) plus reference (4), matching the retention passed to the insertion.
  EXPECT_EQ(*cur->leaf_value(), (shardtree::PrunableValue<H>{node<H>(42), RetentionFlags(5)}));
  // The frontier lies wholly inside shard 0, so nothing had to be put into the cap.
  EXPECT_TRUE(s.get_cap().value().is_nil());
  EXPECT_EQ(s.get_checkpoint(7).value(), std::optional(shardtree::Checkpoint::at_position(Position(0))));

  ASSERT_TRUE(s.add_checkpoint(3, shardtree::Checkpoint::empty()).ok());
  // A checkpoint of the empty tree gives the empty root of all 32 levels, even though a leaf is
  // stored by now.
  EXPECT_EQ(root_at_checkpoint<H>(s, 3).value(), std::optional(H::empty_root(Level(32))));
  // An unknown checkpoint id is a successful call without a value, not an error.
  EXPECT_FALSE(root_at_checkpoint<H>(s, 99).value().has_value());
  // The root at 7 over the one leaf.
  H want = node<H>(42);
  // The leaf is the left input in each round and the right one is the empty root of the same
  // level. Round 0 yields the node at level 1, and round 31 the root at level 32.
  for (std::uint8_t l = 0; l < 32; ++l) want = H::combine(Level(l), want, H::empty_root(Level(l)));
  EXPECT_EQ(root_at_checkpoint<H>(s, 7).value(), std::optional(want));
}

// A frontier past the first shard puts its ommer into the cap; an ommer that disagrees with the stored
// shard below it is refused and nothing is written.
TYPED_TEST(ShardRoots, FrontierOmmersAboveTheShardMeetTheStoredTree) {
  using H = TypeParam;
  using T = PrunableSubtree<H>;
  const auto prefix = prefix_of<H>();
  for (bool agree : {true, false}) {
    SCOPED_TRACE(agree);
    ScratchDb db;
    PoolShardStore<H> s(db.conn(), prefix);
    // Shard 0 is known by its root alone.
    ASSERT_TRUE(put_shard_roots<H>(db.conn(), prefix, 0, roots_of<H>({70})).ok());
    const auto before = tree_rows<H>(db.conn(), prefix);
    // Position 65536 is 2^16, the first leaf of shard 1. It has a single set bit, so the frontier
    // carries one ommer: the root of shard 0 at level 16, which agrees with the stored 70 or
    // contradicts it as 71.
    auto f = shardtree::NonEmptyFrontier<H>::from_parts(Position(65536), node<H>(5), {node<H>(agree ? 70 : 71)});
    ASSERT_TRUE(f.ok());
    PoolShardTree<H> tree(s, kCheckpointLimit);
    auto r = tree.insert_frontier_nodes(std::move(f).value(), Ret::checkpoint(9, LeafMarking::None));
    if (!agree) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(),
                "Inserted root conflicts with existing root at address Address { level: Level(16), index: 0 }");
      // The checkpoint table is part of the dump, so this also shows that checkpoint 9 was not
      // added by the refused call.
      EXPECT_EQ(tree_rows<H>(db.conn(), prefix), before);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(s.get_checkpoint(9).value(), std::optional(shardtree::Checkpoint::at_position(Position(65536))));
    EXPECT_TRUE(s.get_shard(A(16, 1)).value().has_value());
    const LocatedPrunableSubtree<H> cap{A(32, 0), s.get_cap().value()};
    // The cap leaf for shard 0 keeps the hash that both sides agreed on.
    EXPECT_EQ(cap.subtree_at(A(16, 0))->root.leaf_value()->hash, node<H>(70));
    (void)sizeof(T);
  }
}

// Random insertions with checkpoints, marks and retained ids, pruned after each batch, give the same
// shards, cap, checkpoints and retained ids over SQLite, over a caching store flushed to SQLite, and in
// memory.
TEST(ShardTreeOverSqlite, PruningLeavesTheSameRowsAsInMemory) {
  using H = MerkleHashTesmara;
  using Mem = shardtree::InMemoryShardStorage<H, std::uint32_t>;
  const std::uint64_t seed = std::random_device{}();
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);

  ScratchDb db;
  PoolShardTree<H> sql_tree(PoolShardStore<H>(db.conn(), kTesmaraPrefix), kCheckpointLimit);
  shardtree::ShardTree<H, Mem, kTreeDepth, kShardHeight> mem_tree(Mem(), kCheckpointLimit);
  // All batches are drawn before any insertion, so the SQLite and in-memory trees receive
  // identical input and the random draws do not depend on either tree.
  std::vector<std::vector<std::pair<H, Ret>>> batches;
  std::uint32_t height = 1;
  std::uint64_t position = 0;
  std::set<std::uint32_t> retained;
  for (int b = 0; b < 60; ++b) {
    std::vector<std::pair<H, Ret>> leaves;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      const auto roll = rng() % 10;
      // Rolls 0 to 4 make a checkpoint, 5 and 6 a marked leaf, 7 to 9 an ephemeral one. The height
      // goes up with each checkpoint, so ids are unique and rising.
      Ret r = roll < 5   ? Ret::checkpoint(height++, rng() % 3 == 0 ? LeafMarking::Marked : LeafMarking::None)
              : roll < 7 ? Ret::marked()
                         : Ret::ephemeral();
      // About one checkpoint in fifteen is to be retained, which lets pruning meet both kinds.
      if (r.is_checkpoint() && rng() % 15 == 0) retained.insert(r.id);
      leaves.emplace_back(node<H>(1000 + position++), r);
    }
    batches.push_back(std::move(leaves));
  }
  // The position is passed by reference so that a later call can continue where an earlier one
  // stopped, even on a different tree.
  auto insert_all = [&](auto& tree, std::size_t from, std::size_t to, std::uint64_t& pos) {
    for (std::size_t b = from; b < to; ++b) {
      const auto& leaves = batches[b];
      auto built = shardtree::build_from_leaves<H, std::uint32_t>(Position(pos), Position(pos + leaves.size()),
                                                                  Level(kShardHeight), leaves.cbegin(), leaves.cend());
      ASSERT_TRUE(built.has_value());
      for (const auto& [id, p] : built->checkpoints)
        if (retained.count(id)) {
          // The id is retained before insert_tree, because the insertion may prune, and a
          // checkpoint not yet retained could be removed with the surplus.
          ASSERT_TRUE(tree.store().retain_checkpoint(id).ok());
        }
      auto r = tree.insert_tree(std::move(built->subtree), std::move(built->checkpoints));
      ASSERT_TRUE(r.ok()) << r.error().message() << " seed " << seed;
      pos += leaves.size();
    }
  };
  // The SQLite side takes batches 0 to 39 directly and 40 to 59 through the cache, so sql_pos
  // carries over. The in-memory side takes all 60 in one call.
  std::uint64_t sql_pos = 0, mem_pos = 0;
  insert_all(sql_tree, 0, 40, sql_pos);
  insert_all(mem_tree, 0, 60, mem_pos);
  // The last batches go through a caching store loaded from the SQLite rows and flushed back.
  {
    auto cached = load_caching_store<H>(PoolShardStore<H>(db.conn(), kTesmaraPrefix));
    ASSERT_TRUE(cached.ok());
    CachingPoolTree<H> caching_tree(std::move(cached).value(), kCheckpointLimit);
    insert_all(caching_tree, 40, 60, sql_pos);
    // The tree is consumed to get its store back, and the flush must succeed before the reads
    // below, which go to the SQLite rows and not to the cache.
    auto flushed = std::move(caching_tree).into_store().flush();
    ASSERT_TRUE(flushed.ok()) << flushed.error().message();
  }

  PoolShardStore<H> s(db.conn(), kTesmaraPrefix);
  const Mem& m = mem_tree.store();
  // More checkpoints than the limit means that retained ones outlived the pruning. Without this
  // the comparison could pass without having tested retention.
  ASSERT_GT(m.checkpoints().size(), kCheckpointLimit) << "seed " << seed;
  std::vector<Address> mem_roots;
  for (const auto& sh : m.shards()) mem_roots.push_back(sh.root_addr);
  // Compared first, so that the shard lookups below do not ask for an address that SQLite lacks.
  ASSERT_EQ(s.shard_roots().value(), mem_roots) << "seed " << seed;
  for (const auto& sh : m.shards()) EXPECT_EQ(s.get_shard(sh.root_addr).value().value(), sh) << "seed " << seed;
  EXPECT_EQ(s.get_cap().value(), m.cap()) << "seed " << seed;
  std::map<std::uint32_t, shardtree::Checkpoint> stored;
  // The limit of 1000 cannot cut the visit short: 60 batches of at most 12 leaves make no more
  // than 720 checkpoints.
  ASSERT_TRUE(s.visit_checkpoints(1000, [&](const std::uint32_t& id, const shardtree::Checkpoint& c) -> StoreStatus {
                 stored.emplace(id, c);
                 return {};
               }).ok());
  EXPECT_EQ(stored, m.checkpoints()) << "seed " << seed;
  EXPECT_EQ(s.retained_checkpoint_ids().value(), m.retained()) << "seed " << seed;
  std::size_t not_retained = 0;
  for (const auto& [id, c] : stored) not_retained += m.retained().count(id) ? 0 : 1;
  // Retained checkpoints do not count towards the limit, so exactly kCheckpointLimit others remain
  // beside them.
  EXPECT_EQ(not_retained, kCheckpointLimit);
}

}  // namespace shard_tree_over_sqlite_test
}  // namespace dravo_client_sqlite::wallet::commitment_tree::test
