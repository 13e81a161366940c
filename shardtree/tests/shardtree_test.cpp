#include "shardtree/store/caching.hpp"
#include "support.hpp"

namespace shardtree::test {
namespace {

// A small geometry (depth 8, shards of height 4) exercises the same code as the wallet's 32/16.
using Small = ShardTree<H, MemStore, 8, 4>;
using F8 = incrementalmerkletree::Frontier<H, 8>;

struct DbError {
  std::string message() const { return "Commitment tree query or update error: database is locked"; }
  std::string debug_string() const { return "Query(DatabaseLocked)"; }
};

TEST(Errors, ExactTexts) {
  EXPECT_EQ(QueryFailure::checkpoint_pruned().message(),
            "The leaf corresponding to the requested checkpoint is not present in the tree.");
  EXPECT_EQ(QueryFailure::checkpoint_pruned().message().size(), 78u);
  EXPECT_EQ(QueryFailure::tree_incomplete({}).message(), "Unable to compute root; missing values for nodes []");
  EXPECT_EQ(QueryFailure::tree_incomplete({A(0, 1), A(16, 3)}).message(),
            "Unable to compute root; missing values for nodes [Address { level: Level(0), index: 1 }, "
            "Address { level: Level(16), index: 3 }]");
  EXPECT_EQ(QueryFailure::not_contained(A(16, 3)).debug_string(), "NotContained(Address { level: Level(16), index: 3 })");
  struct Case {
    InsertionFailure f;
    const char* message;
    const char* debug;
  };
  const Case cases[] = {
      {InsertionFailure::not_contained(A(3, 7)), "Tree does not contain a root at address Address { level: Level(3), index: 7 }",
       "NotContained(Address { level: Level(3), index: 7 })"},
      {InsertionFailure::out_of_range(P(20), P(0), P(16)),
       "Attempted insertion point Position(20) is not in range Position(0)..Position(16)",
       "OutOfRange(Position(20), Position(0)..Position(16))"},
      {InsertionFailure::conflict(A(1, 2)), "Inserted root conflicts with existing root at address Address { level: Level(1), index: 2 }",
       "Conflict(Address { level: Level(1), index: 2 })"},
      {InsertionFailure::checkpoint_out_of_order(), "Cannot append out-of-order checkpoint identifier.", "CheckpointOutOfOrder"},
      {InsertionFailure::tree_full(), "Note commitment tree is full.", "TreeFull"},
      {InsertionFailure::input_malformed(A(0, 0)), "Input malformed for insertion at address Address { level: Level(0), index: 0 }",
       "InputMalformed(Address { level: Level(0), index: 0 })"},
      {InsertionFailure::marked_retention_invalid(), "Cannot use `Marked` retention for the empty tree.", "MarkedRetentionInvalid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.f.message(), c.message);
    EXPECT_EQ(c.f.debug_string(), c.debug);
  }
  auto s = ShardTreeFailure<DbError>::storage(DbError{});
  EXPECT_EQ(s.message(),
            "An error occurred persisting or retrieving tree data: Commitment tree query or update error: database is locked");
  EXPECT_EQ(s.debug_string(), "Storage(Query(DatabaseLocked))");
  EXPECT_EQ(ShardTreeFailure<DbError>(QueryFailure::checkpoint_pruned()).debug_string(), "Query(CheckpointPruned)");
  EXPECT_EQ(ShardTreeFailure<DbError>(InsertionFailure::tree_full()).message(), "Note commitment tree is full.");
  EXPECT_EQ(Checkpoint({CheckpointState::at_position(P(5)), {P(1), P(2)}}).debug_string(),
            "Checkpoint { tree_state: AtPosition(Position(5)), marks_removed: {Position(1), Position(2)} }");
}

TEST(Frontier, EmptyFrontierRetentions) {
  MemTree t(MemStore(), 100);
  ASSERT_TRUE(t.insert_frontier({}, Ret::ephemeral()).ok());
  ASSERT_TRUE(t.insert_frontier({}, Ret::reference()).ok());
  EXPECT_TRUE(t.store() == MemStore());
  for (Ret r : {Ret::marked(), Ret::checkpoint(1, LeafMarking::Marked)}) {
    auto f = t.insert_frontier({}, r);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().message(), "Cannot use `Marked` retention for the empty tree.");
  }
  EXPECT_TRUE(t.store() == MemStore());
  // Checkpoints of the empty tree are not followed by pruning.
  for (uint32_t id = 1; id <= 101; ++id) ASSERT_TRUE(t.insert_frontier({}, Ret::checkpoint(id, LeafMarking::None)).ok());
  EXPECT_EQ(t.store().checkpoint_count().value(), 101u);
  EXPECT_EQ(t.store().get_checkpoint(1).value()->tree_state, CheckpointState::empty());
  EXPECT_TRUE(t.store().shards().empty());
}

TEST(Frontier, ShardChoiceSupertreeAndConflicts) {
  MemTree t(MemStore(), 100);
  // The frontier of 65,536 leaves ends at 65,535, in shard 0; all its ommers lie below level 16.
  std::vector<H> ommers;
  for (uint8_t l = 0; l < 16; ++l) ommers.push_back(dense_root(l, (65535u >> l) - 1, 65536, 65536));
  auto f0 = F8::from_parts(P(1), h(1), {h(0)});  // unused; keeps F8 instantiated
  (void)f0;
  auto last0 = Frontier<H, 32>::from_parts(P(65535), h(65535), ommers).value();
  ASSERT_TRUE(t.insert_frontier(last0, Ret::checkpoint(1, LeafMarking::Reference)).ok());
  EXPECT_EQ(t.store().shards().size(), 1u);
  EXPECT_TRUE(t.store().cap().is_nil());  // no supertree: the cap is not written
  H shard0 = dense_root(16, 0, 65536, 65536);
  EXPECT_EQ(t.root_as_of_checkpoint(1).value(), dense_root(32, 0, 65536, 65536));

  // The first leaf of shard 1 has one ommer, the root of shard 0, which the tree already knows.
  MemStore before = t.store();
  TraceRecorder rec;
  auto wrong = Frontier<H, 32>::from_parts(P(65536), h(65536), {h(5)}).value();
  auto c = t.insert_frontier(wrong, Ret::checkpoint(2, LeafMarking::Reference));
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().debug_string(), "Insert(Conflict(Address { level: Level(16), index: 0 }))");
  EXPECT_TRUE(rec.saw("Inserted root conflicts with the tree"));
  EXPECT_TRUE(t.store() == before);
  auto right = Frontier<H, 32>::from_parts(P(65536), h(65536), {shard0}).value();
  ASSERT_TRUE(t.insert_frontier(right, Ret::checkpoint(2, LeafMarking::Reference)).ok());
  EXPECT_EQ(t.store().shards().size(), 2u);
  ASSERT_TRUE(t.store().cap().is_parent());
  EXPECT_EQ(t.root_as_of_checkpoint(2).value(), dense_root(32, 0, 65537, 65537));
}

TEST(ShardAndCap, ChecksBeforeWrites) {
  TraceRecorder rec;
  Small t(MemStore(), 100);
  // Without a cap subtree into an empty tree: stored, cap untouched.
  LT shard{A(4, 0), parent(leaf(0, MK), nil())};
  ASSERT_TRUE(t.insert_shard_and_cap(shard, std::nullopt, true).ok());
  EXPECT_EQ(t.store().get_shard(A(4, 0)).value(), std::optional(shard));
  EXPECT_TRUE(t.store().cap().is_nil());
  // A cap leaf at the shard level that disagrees with a complete shard's root.
  LT capped = insert_located_subtree<H>(LT{A(8, 0), nil()}, LT{A(4, 1), leaf(77)}, false).value().first;
  ASSERT_TRUE(t.store().put_cap(capped.root).ok());
  MemStore before = t.store();
  LT full1{A(4, 1), leaf(78)};
  auto c = t.insert_shard_and_cap(full1, std::nullopt, false);
  EXPECT_EQ(c.error().debug_string(), "Insert(Conflict(Address { level: Level(4), index: 1 }))");
  EXPECT_TRUE(rec.saw("Root conflicts with cap"));
  EXPECT_TRUE(t.store() == before);
  // An incomplete shard is stored without any check.
  ASSERT_TRUE(t.insert_shard_and_cap(LT{A(4, 1), parent(leaf(16), nil())}, std::nullopt, false).ok());
}

TEST(ShardAndCap, KnownCapNodesAgainstShards) {
  TraceRecorder rec;
  Small t(MemStore(), 100);
  append_leaves(t, 0, 64);  // shards 0..3 complete
  H r5 = dense_root(5, 0, 64, 64), r6 = dense_root(6, 0, 64, 64);
  // A cap subtree whose known node at level 5 matches the shards is accepted, written after the shard.
  LT next{A(4, 4), parent(leaf(64, MK), nil())};
  LT good{A(6, 0), parent(hleaf(r5), nil())};
  ASSERT_TRUE(t.insert_shard_and_cap(next, good, true).ok());
  EXPECT_TRUE(t.store().cap().is_parent());
  EXPECT_EQ(t.store().get_shard(A(4, 4)).value(), std::optional(next));
  // A known node that differs from the shards' root conflicts at its own address.
  MemStore before = t.store();
  auto bad = t.insert_shard_and_cap(next, LT{A(7, 0), parent(hleaf(h(1)), nil())}, false);
  EXPECT_EQ(bad.error().debug_string(), "Insert(Conflict(Address { level: Level(6), index: 0 }))");
  EXPECT_TRUE(rec.saw("Inserted root conflicts with the tree"));
  EXPECT_TRUE(t.store() == before);
  (void)r6;
}

TEST(ShardAndCap, UncomputableSiblingEndsTheClimb) {
  Small t(MemStore(), 100);
  // The cap claims a level-6 root; shard 1's sibling shard 0 is unknown, so the climb from the
  // inserted shard stops before reaching it and the insertion succeeds.
  LT cap = insert_located_subtree<H>(LT{A(8, 0), nil()}, LT{A(6, 0), aparent(h(123), nil(), nil())}, false).value().first;
  ASSERT_TRUE(t.store().put_cap(cap.root).ok());
  ASSERT_TRUE(t.insert_shard_and_cap(LT{A(4, 1), leaf(5)}, std::nullopt, false).ok());
}

TEST(Roots, TruncationAndMissingShards) {
  Small t(MemStore(), 100);
  EXPECT_EQ(t.root_at_address(A(8, 0), P(0)).value(), empty(8));
  EXPECT_EQ(t.root_at_address(A(5, 1), P(0)).value(), empty(5));
  auto none = t.root_at_address(A(8, 0), P(40));
  EXPECT_EQ(none.error().debug_string(),
            "Query(TreeIncomplete([Address { level: Level(4), index: 0 }, Address { level: Level(4), index: 1 }, "
            "Address { level: Level(4), index: 2 }]))");
  ASSERT_TRUE(t.store().add_checkpoint(1, Checkpoint::empty()).ok());
  EXPECT_EQ(t.root_as_of_checkpoint(1).value(), std::optional(empty(8)));
  EXPECT_EQ(t.root_as_of_checkpoint(2).value(), std::nullopt);

  // Shards 0..2 complete, 3 absent, 4 incomplete, 5 absent; truncation at the start of shard 6.
  append_leaves(t, 0, 48);
  append_leaves(t, 64, 3);
  ASSERT_TRUE(t.store().truncate_checkpoints_after(0).ok());
  auto mixed = t.root_at_address(A(8, 0), P(96));
  ASSERT_FALSE(mixed.ok());
  std::vector<Address> want{A(4, 3)};
  auto shard4 = compute_root<H>(*t.store().get_shard(A(4, 4)).value(), P(96));
  for (const auto& a : shard4.error()) want.push_back(a);
  want.push_back(A(4, 5));
  EXPECT_EQ(mixed.error().query()->missing(), want);
  // At a checkpoint inside shard 4 everything needed is present.
  ASSERT_TRUE(t.store().add_checkpoint(9, Checkpoint::at_position(P(66))).ok());
  auto r = t.root_as_of_checkpoint(9);
  ASSERT_FALSE(r.ok());  // shard 3 is absent
  EXPECT_EQ(r.error().query()->missing(), std::vector<Address>{A(4, 3)});
  EXPECT_EQ(t.root_at_address(A(6, 0), P(48)).value(), dense_root(6, 0, 48, 48));
}

TEST(Roots, CapCachingRules) {
  Small t(MemStore(), 100);
  append_leaves(t, 0, 64, [](uint64_t) { return Ret::marked(); });
  H s0 = dense_root(4, 0, 64, 64), s1 = dense_root(4, 1, 64, 64);
  // A cap leaf at the shard level answers when nothing is truncated inside it.
  LT cap = insert_located_subtree<H>(LT{A(8, 0), nil()}, LT{A(4, 0), hleaf(h(42))}, false).value().first;
  ASSERT_TRUE(t.store().put_cap(cap.root).ok());
  EXPECT_EQ(t.root_at_address(A(4, 0), P(16)).value(), h(42));
  EXPECT_EQ(t.root_at_address(A(4, 0), P(10)).value(), dense_root(4, 0, 64, 10));

  // Unannotated parent at level 5 over two Nils: caching fills both children and annotates it.
  ASSERT_TRUE(t.store().put_cap(insert_located_subtree<H>(LT{A(8, 0), nil()}, LT{A(5, 0), parent(nil(), nil())}, false)
                                    .value().first.root).ok());
  EXPECT_EQ(t.root_at_address_caching(A(5, 0), P(64)).value(), comb(4, s0, s1));
  auto n5 = LT{A(8, 0), t.store().cap()}.subtree_at(A(5, 0));
  ASSERT_TRUE(n5.has_value());
  EXPECT_EQ(n5->root, aparent(comb(4, s0, s1), hleaf(s0), hleaf(s1)));
  MemStore saved = t.store();
  ASSERT_TRUE(t.store().truncate_shards(0).ok());
  EXPECT_EQ(t.root_at_address(A(5, 0), P(64)).value(), comb(4, s0, s1));  // answered from the cap
  t.store() = saved;

  // The same with the left child already cached: no replacement on the left, no annotation.
  ASSERT_TRUE(t.store().put_cap(insert_located_subtree<H>(LT{A(8, 0), nil()}, LT{A(5, 0), parent(hleaf(s0), nil())}, false)
                                    .value().first.root).ok());
  ASSERT_TRUE(t.root_at_address_caching(A(5, 0), P(64)).ok());
  auto m5 = LT{A(8, 0), t.store().cap()}.subtree_at(A(5, 0));
  EXPECT_EQ(m5->root, parent(hleaf(s0), hleaf(s1)));

  // A cap leaf at level 6 with the truncation inside it: recomputed, and with caching it becomes
  // a parent annotated with the leaf's hash.
  ASSERT_TRUE(t.store().put_cap(insert_located_subtree<H>(LT{A(8, 0), nil()}, LT{A(6, 0), hleaf(h(66))}, false)
                                    .value().first.root).ok());
  EXPECT_EQ(t.root_at_address_caching(A(6, 0), P(40)).value(), dense_root(6, 0, 64, 40));
  auto l6 = LT{A(8, 0), t.store().cap()}.subtree_at(A(6, 0));
  ASSERT_TRUE(l6->root.is_parent());
  EXPECT_EQ(l6->root.as_parent()->ann, h(66));

  // A target below the shard level caches nothing at the shard level.
  ASSERT_TRUE(t.store().put_cap(T()).ok());
  EXPECT_EQ(t.root_at_address_caching(A(2, 1), P(64)).value(), dense_root(2, 1, 64, 64));
  auto s = LT{A(8, 0), t.store().cap()}.subtree_at(A(4, 0));
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->root.is_leaf());

  // Both children incomplete: only the left one's addresses are reported.
  Small e(MemStore(), 100);
  ASSERT_TRUE(e.store().put_cap(parent(nil(), nil())).ok());
  auto both = e.root_at_address(A(8, 0), P(256));
  std::vector<Address> left_only;
  for (uint64_t i = 0; i < 8; ++i) left_only.push_back(A(4, i));
  EXPECT_EQ(both.error().query()->missing(), left_only);
}

TEST(Witness, EdgeCases) {
  Small t(MemStore(), 100);
  // Leaves 0..9; 4 and 6 marked; checkpoint 1 at 6, checkpoint 2 at 9.
  append_leaves(t, 0, 7, [](uint64_t p) {
    if (p == 6) return Ret::checkpoint(1, LeafMarking::Marked);
    return p == 4 ? Ret::marked() : Ret::ephemeral();
  });
  append_leaves(t, 7, 3, [](uint64_t p) { return p == 9 ? Ret::checkpoint(2, LeafMarking::None) : Ret::ephemeral(); });
  // The even leaf at the checkpoint position has the empty leaf as its sibling although leaf 7 exists.
  auto w6 = t.auth_path_at_checkpoint(P(6), 1).value();
  ASSERT_TRUE(w6.has_value());
  EXPECT_EQ(w6->path[0], H::empty_leaf());
  EXPECT_EQ(w6->root(h(6)), dense_root(8, 0, 10, 7));
  auto again = t.auth_path_at_checkpoint(P(6), 1).value();
  EXPECT_EQ(again, w6);
  EXPECT_EQ(t.auth_path_at_checkpoint(P(4), 2).value()->root(h(4)), dense_root(8, 0, 10, 10));
  // Depth 0 is the newest checkpoint.
  EXPECT_EQ(t.auth_path_at_checkpoint_depth(P(4), 0).value(), t.auth_path_at_checkpoint(P(4), 2).value());
  EXPECT_FALSE(t.auth_path_at_checkpoint(P(4), 99).value().has_value());
  EXPECT_FALSE(t.auth_path_at_checkpoint_depth(P(4), 2).value().has_value());
  // Present but not marked: the sibling leaf is named.
  auto unmarked = t.auth_path_at_checkpoint(P(5), 2);
  EXPECT_EQ(unmarked.error().debug_string(), "Query(TreeIncomplete([Address { level: Level(0), index: 4 }]))");
  // Pruned into a leaf above level 0: that leaf is named.
  auto pruned = t.auth_path_at_checkpoint(P(9), 2);
  EXPECT_EQ(pruned.error().debug_string(), "Query(TreeIncomplete([Address { level: Level(1), index: 4 }]))");
  // After the checkpoint position, or at an empty checkpoint: NotContained.
  EXPECT_EQ(t.auth_path_at_checkpoint(P(9), 1).error().debug_string(),
            "Query(NotContained(Address { level: Level(0), index: 9 }))");
  ASSERT_TRUE(t.store().add_checkpoint(0, Checkpoint::empty()).ok());
  EXPECT_EQ(t.auth_path_at_checkpoint(P(0), 0).error().query()->kind(), QueryFailure::Kind::NotContained);
  // The shard of the leaf is absent.
  ASSERT_TRUE(t.store().add_checkpoint(5, Checkpoint::at_position(P(40))).ok());
  EXPECT_EQ(t.auth_path_at_checkpoint(P(35), 5).error().query()->missing(), std::vector<Address>{A(4, 2)});

  // Several missing nodes: left ones first.
  LT sparse{A(4, 0), parent(parent(parent(nil(), parent(leaf(2), leaf(3, MK))), nil()), nil())};
  auto miss = Small::subtree_auth_path(sparse, P(3), P(16));
  EXPECT_EQ(miss.error(), QueryFailure::tree_incomplete({A(1, 0), A(2, 1), A(3, 1)}));
  EXPECT_EQ(Small::subtree_auth_path(sparse, P(20), P(16)).error(), QueryFailure::not_contained(A(4, 0)));
}

TEST(Prune, LimitRetainedAndSharedPositions) {
  // Limit 3; checkpoints at leaves 0..5 (ids 1..6); ids 1 and 2 retained, 99 retained but absent.
  Small t(MemStore(), 3);
  ASSERT_TRUE(t.store().retain_checkpoint(1).ok());
  ASSERT_TRUE(t.store().retain_checkpoint(2).ok());
  ASSERT_TRUE(t.store().retain_checkpoint(99).ok());
  append_leaves(t, 0, 6, [](uint64_t p) { return Ret::checkpoint(static_cast<uint32_t>(p + 1), LeafMarking::None); });
  std::vector<uint32_t> ids;
  for (const auto& [id, c] : t.store().checkpoints()) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 4, 5, 6}));
  // The deleted checkpoint's leaf lost CHECKPOINT and collapsed with its neighbour; the retained kept theirs.
  EXPECT_EQ(t.store().get_shard(A(4, 0)).value()->leaf_value_at(P(0))->flags.bits, CP);
  EXPECT_EQ(t.store().get_shard(A(4, 0)).value()->leaf_value_at(P(2)), nullptr);

  // Two checkpoints at one position: deleting the older keeps the flag for the newer.
  Small u(MemStore(), 1);
  append_leaves(u, 0, 4, [](uint64_t p) { return p == 2 ? Ret::checkpoint(10, LeafMarking::None) : Ret::ephemeral(); });
  ASSERT_TRUE(u.insert_frontier(F8(), Ret::checkpoint(0, LeafMarking::None)).ok());  // Empty: ordered first
  ASSERT_TRUE(u.store().add_checkpoint(11, Checkpoint::at_position(P(2))).ok());
  {
    // The position's entry stays, emptied by the kept checkpoint, and its shard is still rebuilt.
    TraceRecorder rec;
    ASSERT_TRUE(u.prune_excess_checkpoints().ok());
    const trace::Event* removing = nullptr;
    for (const auto& e : rec.events)
      if (e.message.starts_with("Removing checkpoints ")) removing = &e;
    ASSERT_NE(removing, nullptr);
    EXPECT_TRUE(removing->message.ends_with(
        "], pruning subtrees {Address { level: Level(4), index: 0 }: {Position(2): RetentionFlags(EPHEMERAL)}}"))
        << removing->message;
  }
  EXPECT_EQ(u.store().checkpoint_count().value(), 1u);
  EXPECT_TRUE(u.store().get_checkpoint(11).value().has_value());
  EXPECT_EQ(u.store().get_shard(A(4, 0)).value()->leaf_value_at(P(2))->flags.bits, CP);

  // A shard whose only entry a kept checkpoint emptied is still rebuilt: a leaf pair that no longer needs
  // to stand apart collapses on that path.
  Small x(MemStore(), 1);
  ASSERT_TRUE(x.store().put_shard(LT{A(4, 0), parent(parent(parent(nil(), parent(leaf(2), leaf(3, CP))), nil()), nil())}).ok());
  ASSERT_TRUE(x.store().add_checkpoint(10, Checkpoint::at_position(P(3))).ok());
  ASSERT_TRUE(x.store().add_checkpoint(11, Checkpoint::at_position(P(3))).ok());
  ASSERT_TRUE(x.prune_excess_checkpoints().ok());
  EXPECT_FALSE(x.store().get_checkpoint(10).value().has_value());
  const LT rebuilt = *x.store().get_shard(A(4, 0)).value();
  EXPECT_EQ(rebuilt.leaf_value_at(P(3)), nullptr);
  const auto pair = rebuilt.subtree_at(A(1, 1));
  ASSERT_TRUE(pair.has_value());
  ASSERT_NE(pair->root.leaf_value(), nullptr);
  EXPECT_EQ(pair->root.leaf_value()->hash, comb(0, h(2), h(3)));
  EXPECT_EQ(pair->root.leaf_value()->flags.bits, CP);

  // Marks removed by a deleted checkpoint are cleared, unless a kept checkpoint removes them too.
  Small w(MemStore(), 1);
  append_leaves(w, 0, 4, [](uint64_t p) { return p == 3 ? Ret::checkpoint(1, LeafMarking::None) : Ret::marked(); });
  ASSERT_TRUE(w.store().add_checkpoint(1, {CheckpointState::at_position(P(3)), {P(0), P(1)}}).ok());
  ASSERT_TRUE(w.store().add_checkpoint(2, {CheckpointState::at_position(P(3)), {P(1)}}).ok());
  ASSERT_TRUE(w.prune_excess_checkpoints().ok());
  auto shard = *w.store().get_shard(A(4, 0)).value();
  EXPECT_EQ(shard.leaf_value_at(P(0))->flags.bits, 0);
  EXPECT_EQ(shard.leaf_value_at(P(1))->flags.bits, MK);
  EXPECT_EQ(shard.leaf_value_at(P(3))->flags.bits, CP);  // kept checkpoint 2 has the same position
  EXPECT_EQ(w.store().checkpoints().begin()->first, 2u);

  // Checkpoints in a shard the store does not hold delete cleanly.
  Small v(MemStore(), 0);
  ASSERT_TRUE(v.store().add_checkpoint(3, Checkpoint::at_position(P(200))).ok());
  ASSERT_TRUE(v.prune_excess_checkpoints().ok());
  EXPECT_EQ(v.store().checkpoint_count().value(), 0u);
  EXPECT_TRUE(v.store().shards().empty());
}

TEST(InsertTree, PiecesCheckpointsAndCapCheck) {
  TraceRecorder rec;
  Small t(MemStore(), 100);
  auto r = t.insert_tree(LT{A(5, 0), parent(nil(), nil())}, {{3, P(1)}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(t.store().shards().empty());
  EXPECT_TRUE(rec.saw("Subtree with root Address { level: Level(4), index: 0 } is empty."));
  EXPECT_TRUE(rec.saw("Subtree with root Address { level: Level(4), index: 1 } is empty."));
  EXPECT_EQ(t.store().checkpoint_count().value(), 1u);
  // The operation and the pruning it ends with run in INFO spans.
  for (const char* span : {"insert_tree", "prune_excess_checkpoints"}) {
    const auto* e = rec.find(span);
    ASSERT_NE(e, nullptr) << span;
    EXPECT_EQ(e->level, trace::Severity::Info);
    EXPECT_EQ(e->target, "shardtree");
  }
  // A run across a shard boundary touches both shards.
  std::vector<std::pair<H, Ret>> leaves;
  for (uint64_t p = 12; p < 20; ++p) leaves.emplace_back(h(p), Ret::ephemeral());
  auto built = build_from_leaves<H, uint32_t>(P(12), P(256), Level(4), leaves.cbegin(), leaves.cend());
  ASSERT_TRUE(t.insert_tree(std::move(built->subtree), {}).ok());
  EXPECT_EQ(t.store().shards().size(), 2u);
  EXPECT_FALSE(t.store().get_shard(A(4, 0)).value()->root.is_nil());
  EXPECT_FALSE(t.store().get_shard(A(4, 1)).value()->root.is_nil());
  // A shard that becomes complete is compared with the cap.
  LT cap = insert_located_subtree<H>(LT{A(8, 0), nil()}, LT{A(4, 3), hleaf(h(1))}, false).value().first;
  ASSERT_TRUE(t.store().put_cap(cap.root).ok());
  std::vector<std::pair<H, Ret>> full;
  for (uint64_t p = 48; p < 64; ++p) full.emplace_back(h(p), Ret::ephemeral());
  auto f = build_from_leaves<H, uint32_t>(P(48), P(64), Level(4), full.cbegin(), full.cend());
  EXPECT_EQ(t.insert_tree(std::move(f->subtree), {}).error().debug_string(),
            "Insert(Conflict(Address { level: Level(4), index: 3 }))");
}

TEST(Rewind, Cases) {
  Small t(MemStore(), 100);
  EXPECT_FALSE(t.rewind_to_checkpoint(7).value());
  ASSERT_TRUE(t.insert_frontier(F8(), Ret::checkpoint(1, LeafMarking::None)).ok());
  append_leaves(t, 0, 40, [](uint64_t p) {
    if (p == 15) return Ret::checkpoint(2, LeafMarking::None);
    if (p == 20) return Ret::checkpoint(3, LeafMarking::Marked);
    if (p == 39) return Ret::checkpoint(4, LeafMarking::None);
    return Ret::ephemeral();
  });
  ASSERT_TRUE(t.store().add_checkpoint(4, {CheckpointState::at_position(P(39)), {P(20)}}).ok());
  MemStore before = t.store();
  EXPECT_FALSE(t.rewind_to_checkpoint(99).value());
  EXPECT_TRUE(t.store() == before);
  // The newest: everything kept, its removed marks forgotten.
  ASSERT_TRUE(t.rewind_to_checkpoint(4).value());
  EXPECT_TRUE(t.store().get_checkpoint(4).value()->marks_removed.empty());
  EXPECT_EQ(t.root_as_of_checkpoint(4).value(), dense_root(8, 0, 40, 40));
  // Twice to one checkpoint gives the same tree.
  ASSERT_TRUE(t.rewind_to_checkpoint(3).value());
  MemStore once = t.store();
  ASSERT_TRUE(t.rewind_to_checkpoint(3).value());
  EXPECT_TRUE(t.store() == once);
  EXPECT_EQ(t.root_as_of_checkpoint(3).value(), dense_root(8, 0, 21, 21));
  EXPECT_EQ(max_position<H>(*t.store().get_shard(A(4, 1)).value()), P(20));
  // At the last position of a shard: the shard is kept whole and later shards go.
  ASSERT_TRUE(t.rewind_to_checkpoint(2).value());
  EXPECT_EQ(t.store().shards().size(), 1u);
  EXPECT_EQ(t.root_as_of_checkpoint(2).value(), dense_root(8, 0, 16, 16));
  // To the empty tree.
  ASSERT_TRUE(t.rewind_to_checkpoint(1).value());
  EXPECT_TRUE(t.store().shards().empty());
  EXPECT_TRUE(t.store().cap().is_nil());
  EXPECT_EQ(t.store().checkpoint_count().value(), 1u);
  // A checkpoint whose leaf has been pruned away cannot be rewound to.
  Small u(MemStore(), 100);
  append_leaves(u, 0, 8);
  ASSERT_TRUE(u.store().add_checkpoint(5, Checkpoint::at_position(P(2))).ok());
  MemStore pruned = u.store();
  EXPECT_EQ(u.rewind_to_checkpoint(5).error().debug_string(), "Query(CheckpointPruned)");
  EXPECT_TRUE(u.store() == pruned);
  ASSERT_TRUE(u.store().add_checkpoint(6, Checkpoint::at_position(P(100))).ok());
  EXPECT_EQ(u.rewind_to_checkpoint(6).error().debug_string(), "Query(CheckpointPruned)");
}

}  // namespace
}  // namespace shardtree::test
