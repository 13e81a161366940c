#include "support.hpp"

namespace shardtree::test {
namespace {

TEST(RetentionFlags, BytesAndDebug) {
  for (uint8_t b = 0; b < 8; ++b) EXPECT_TRUE(RetentionFlags::from_byte(b).has_value());
  EXPECT_FALSE(RetentionFlags::from_byte(8).has_value());
  EXPECT_FALSE(RetentionFlags::from_byte(255).has_value());
  EXPECT_EQ(RetentionFlags::invalid_byte_message(8), "Byte value 8 does not correspond to a valid set of retention flags");
  EXPECT_EQ(RetentionFlags(0).debug_string(), "RetentionFlags(EPHEMERAL)");
  EXPECT_EQ(RetentionFlags(7).debug_string(), "RetentionFlags(CHECKPOINT | MARKED | REFERENCE)");
  struct Case {
    Ret r;
    uint8_t flags;
  };
  const Case cases[] = {{Ret::ephemeral(), 0}, {Ret::checkpoint(1, LeafMarking::Marked), 3},
                        {Ret::checkpoint(1, LeafMarking::Reference), 5}, {Ret::checkpoint(1, LeafMarking::None), 1},
                        {Ret::marked(), 2}, {Ret::reference(), 4}};
  for (const auto& c : cases) EXPECT_EQ(RetentionFlags::from_retention(c.r).bits, c.flags);
}

TEST(Prunable, UniteCollapseRules) {
  struct Case {
    T left, right;
    bool collapses;
    uint8_t flags;
  };
  const Case cases[] = {
      {leaf(1), leaf(2), true, 0},       {leaf(1), leaf(2, CP), true, CP},  {leaf(1), leaf(2, MK), false, 0},
      {leaf(1), leaf(2, RF), false, 0},  {leaf(1, CP), leaf(2), false, 0},  {leaf(1, MK), leaf(2), false, 0},
      {leaf(1), nil(), false, 0},
  };
  for (const auto& c : cases) {
    T u = unite<H>(Level(0), std::nullopt, c.left, c.right);
    ASSERT_EQ(u.is_leaf(), c.collapses);
    if (c.collapses) {
      EXPECT_EQ(u.leaf_value()->hash, comb(0, c.left.leaf_value()->hash, c.right.leaf_value()->hash));
      EXPECT_EQ(u.leaf_value()->flags.bits, c.flags);
    }
  }
  EXPECT_TRUE(unite<H>(Level(3), std::nullopt, nil(), nil()).is_nil());
  T annotated = unite<H>(Level(3), h(9), nil(), nil());
  ASSERT_TRUE(annotated.is_parent());
  EXPECT_EQ(annotated.as_parent()->ann, h(9));
  // A collapse drops the annotation.
  EXPECT_TRUE(unite<H>(Level(0), h(9), leaf(1), leaf(2)).is_leaf());
}

TEST(Prunable, ComputeRootTruncationAndMissing) {
  // Nil truncated at its start is the empty root.
  EXPECT_EQ(compute_root<H>(nil(), A(2, 1), P(4)).value(), empty(2));
  // Truncation inside a pruned leaf reports the leaf.
  auto inside = compute_root<H>(leaf(7), A(2, 0), P(2));
  ASSERT_FALSE(inside.ok());
  EXPECT_EQ(inside.error(), std::vector<Address>{A(2, 0)});
  // An annotated parent partly truncated is recomputed from its children.
  T p = aparent(h(100), leaf(1), leaf(2));
  EXPECT_EQ(compute_root<H>(p, A(1, 0), P(2)).value(), h(100));
  EXPECT_EQ(compute_root<H>(p, A(1, 0), P(1)).value(), comb(0, h(1), empty(0)));
  // Both children missing: left first.
  auto both = compute_root<H>(parent(nil(), nil()), A(1, 3), P(100));
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error(), (std::vector<Address>{A(0, 6), A(0, 7)}));
  // Deeper: left subtree's missing nodes before the right one's.
  T t = parent(parent(nil(), leaf(1)), parent(leaf(2), nil()));
  EXPECT_EQ(compute_root<H>(t, A(2, 0), P(4)).error(), (std::vector<Address>{A(0, 0), A(0, 3)}));
}

TEST(Prunable, RootIsComputable) {
  EXPECT_TRUE(root_is_computable<H>(aparent(h(1), nil(), nil())));
  EXPECT_FALSE(root_is_computable<H>(parent(leaf(1), nil())));
  EXPECT_TRUE(root_is_computable<H>(parent(leaf(1), parent(leaf(2), aparent(h(3), nil(), nil())))));
  EXPECT_FALSE(root_is_computable<H>(nil()));
}

TEST(Prunable, CheckParentAnnotation) {
  TraceRecorder rec;
  H good = comb(0, h(1), h(2));
  EXPECT_EQ(check_parent_annotation<H>(A(1, 0), good, leaf(1), leaf(2)), AnnotationCheck::Ok);
  EXPECT_EQ(check_parent_annotation<H>(A(1, 0), h(5), leaf(1), leaf(2)), AnnotationCheck::Conflict);
  const auto* e = rec.find("Annotation conflicts with children");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->target, "shardtree::prunable");
  EXPECT_EQ(e->level, trace::Severity::Trace);
  EXPECT_EQ(check_parent_annotation<H>(A(1, 0), std::nullopt, leaf(1), leaf(2)), AnnotationCheck::Ok);
  EXPECT_EQ(check_parent_annotation<H>(A(1, 0), h(5), leaf(1), nil()), AnnotationCheck::Ok);
  EXPECT_EQ(check_parent_annotation<H>(A(0, 0), h(5), leaf(1), leaf(2)), AnnotationCheck::Malformed);
}

TEST(Merge, Cases) {
  TraceRecorder rec;
  auto merge = [](T x, Address a, T y) { return merge_checked<H>(std::move(x), a, std::move(y)); };
  // Nil takes the other side whole.
  T some = parent(leaf(1), leaf(2, MK));
  EXPECT_EQ(merge(nil(), A(1, 0), some).value().identity(), some.identity());
  EXPECT_EQ(merge(some, A(1, 0), nil()).value().identity(), some.identity());
  EXPECT_TRUE(merge(nil(), A(1, 0), nil()).value().is_nil());
  // Equal leaves unite their flags.
  EXPECT_EQ(merge(leaf(1, CP), A(0, 3), leaf(1, MK)).value().leaf_value()->flags.bits, CP | MK);
  EXPECT_EQ(merge(leaf(1, RF), A(0, 3), leaf(1)).value().leaf_value()->flags.bits, RF);
  // Different leaves conflict.
  auto c = merge(leaf(1), A(0, 3), leaf(2));
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), (MergeFailure{MergeFailure::Kind::Conflict, A(0, 3)}));
  EXPECT_TRUE(rec.saw("Merge conflict for leaves"));
  // A leaf over a parent whose root matches gives the parent annotated by the leaf; flags lost.
  H r12 = comb(0, h(1), h(2));
  T p12 = parent(leaf(1), leaf(2, MK));
  auto lp = merge(hleaf(r12, CP), A(1, 0), p12);
  ASSERT_TRUE(lp.ok());
  EXPECT_EQ(lp.value().as_parent()->ann, r12);
  EXPECT_EQ(lp.value().as_parent()->left.identity(), p12.as_parent()->left.identity());
  // A leaf over an incomplete parent is accepted as the annotation, in either order.
  auto inc = merge(parent(leaf(1), nil()), A(1, 0), hleaf(h(77)));
  ASSERT_TRUE(inc.ok());
  EXPECT_EQ(inc.value().as_parent()->ann, h(77));
  EXPECT_FALSE(merge(hleaf(h(77)), A(1, 0), p12).ok());
  EXPECT_TRUE(rec.saw("Merge conflict for leaf into node"));
  // Parents with different annotations conflict at the root before any child is visited.
  rec.events.clear();
  auto pp = merge(aparent(h(1), leaf(5), nil()), A(1, 0), aparent(h(2), leaf(6), nil()));
  EXPECT_EQ(pp.error(), (MergeFailure{MergeFailure::Kind::Conflict, A(1, 0)}));
  EXPECT_TRUE(rec.saw("Merge conflict for nodes"));
  EXPECT_FALSE(rec.saw("Merge conflict for leaves"));
  // Roots that cannot be computed: the deep leaf conflict is reported at its own address.
  auto deep = merge(parent(parent(leaf(1), nil()), nil()), A(2, 0), parent(parent(leaf(2), nil()), nil()));
  EXPECT_EQ(deep.error(), (MergeFailure{MergeFailure::Kind::Conflict, A(0, 0)}));
  // x annotated with a Nil right child, y unannotated with a Nil left child: the merged children
  // are compared with x's annotation.
  rec.events.clear();
  auto ann = merge(aparent(h(50), leaf(1), nil()), A(1, 0), parent(nil(), leaf(2, MK)));
  EXPECT_EQ(ann.error(), (MergeFailure{MergeFailure::Kind::Conflict, A(1, 0)}));
  EXPECT_TRUE(rec.saw("Annotation conflicts with children"));
  auto ann_ok = merge(aparent(r12, leaf(1), nil()), A(1, 0), parent(nil(), leaf(2, MK)));
  ASSERT_TRUE(ann_ok.ok());
  EXPECT_EQ(ann_ok.value().as_parent()->ann, r12);
  // Parents at level 0 are malformed.
  EXPECT_EQ(merge(aparent(h(3), nil(), nil()), A(0, 0), aparent(h(3), nil(), nil())).error(),
            (MergeFailure{MergeFailure::Kind::Malformed, A(0, 0)}));
  // Merged children that collapse give a leaf, dropping the annotation.
  auto collapse = merge(aparent(r12, leaf(1), nil()), A(1, 0), parent(nil(), leaf(2)));
  ASSERT_TRUE(collapse.ok());
  ASSERT_TRUE(collapse.value().is_leaf());
  EXPECT_EQ(collapse.value().leaf_value()->hash, r12);
  // self's annotation wins when both agree.
  auto wins = merge(aparent(r12, leaf(1, MK), nil()), A(1, 0), aparent(r12, nil(), leaf(2, MK)));
  ASSERT_TRUE(wins.ok());
  EXPECT_EQ(wins.value().as_parent()->ann, r12);
}

TEST(Insert, LiftRecordsAndShapes) {
  // Leaf at (0, 5) into Nil at (3, 0).
  auto r = insert_located_subtree<H>(LT{A(3, 0), nil()}, LT{A(0, 5), leaf(5)}, true);
  ASSERT_TRUE(r.ok());
  auto [tree, recs] = std::move(r).value();
  EXPECT_EQ(tree.root, parent(nil(), parent(parent(nil(), leaf(5)), nil())));
  EXPECT_EQ(recs, (std::vector<IncompleteNode>{{A(0, 4), true}, {A(1, 3), true}, {A(2, 0), true}}));
  // Nil subtree: unchanged inside, NotContained outside.
  LT base{A(3, 0), parent(leaf(1), nil())};
  auto same = insert_located_subtree<H>(base, LT{A(1, 2), nil()}, false);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same.value().first.root.identity(), base.root.identity());
  EXPECT_TRUE(same.value().second.empty());
  auto out = insert_located_subtree<H>(base, LT{A(1, 9), nil()}, false);
  EXPECT_EQ(out.error(), InsertionFailure::not_contained(A(1, 9)));
  // A subtree at the root address into Nil loses its annotation.
  auto at_root = insert_located_subtree<H>(LT{A(1, 0), nil()}, LT{A(1, 0), aparent(h(9), leaf(1), nil())}, false);
  EXPECT_EQ(at_root.value().first.root, parent(leaf(1), nil()));
}

TEST(Insert, LeafRules) {
  TraceRecorder rec;
  auto ins = [](T existing, Address a, T sub) {
    return insert_located_subtree<H>(LT{a, std::move(existing)}, LT{a, std::move(sub)}, false);
  };
  struct FlagCase {
    uint8_t existing, added, expect;
  };
  const FlagCase fc[] = {{MK | RF, CP, CP | MK}, {RF, RF, RF}, {0, 0, 0}, {CP, RF, CP}};
  for (const auto& c : fc)
    EXPECT_EQ(ins(leaf(1, c.existing), A(0, 3), leaf(1, c.added)).value().first.root.leaf_value()->flags.bits, c.expect);
  auto conflict = ins(leaf(1), A(0, 3), leaf(2));
  EXPECT_EQ(conflict.error(), InsertionFailure::conflict(A(0, 3)));
  EXPECT_TRUE(rec.events.empty() || !rec.saw("Insertion conflict"));
  // Strictly below a pruned leaf: annotated by the leaf's hash, siblings recorded, flags gone.
  auto below = insert_located_subtree<H>(LT{A(2, 0), leaf(40, CP)}, LT{A(0, 1), leaf(1, MK)}, true);
  ASSERT_TRUE(below.ok());
  EXPECT_EQ(below.value().first.root, aparent(h(40), parent(nil(), leaf(1, MK)), nil()));
  EXPECT_EQ(below.value().second, (std::vector<IncompleteNode>{{A(0, 0), true}, {A(1, 1), true}}));
  // A complete subtree at a pruned leaf: replaces it when the roots match, else WARN and conflict.
  H r12 = comb(0, h(1), h(2));
  T complete = parent(leaf(1), leaf(2, MK));
  auto replaced = ins(hleaf(r12, CP), A(1, 0), complete);
  EXPECT_EQ(replaced.value().first.root.identity(), complete.identity());
  auto warn = ins(hleaf(h(3)), A(1, 0), complete);
  EXPECT_EQ(warn.error(), InsertionFailure::conflict(A(1, 0)));
  const auto* e = rec.find("Insertion conflict");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->level, trace::Severity::Warn);
  ASSERT_EQ(e->fields.size(), 2u);
  EXPECT_EQ(e->fields[0].first, "cur_root");
  // An incomplete subtree at a pruned leaf is accepted and annotated.
  auto incomplete = ins(hleaf(h(3)), A(1, 0), parent(leaf(1), nil()));
  EXPECT_EQ(incomplete.value().first.root, aparent(h(3), leaf(1), nil()));
}

TEST(Insert, ParentsChecksAndCollapse) {
  // Below an annotated parent whose side already had a computable root: no check is made.
  LT annotated{A(2, 0), aparent(h(99), parent(leaf(0, MK), leaf(1)), nil())};
  EXPECT_TRUE(insert_located_subtree<H>(annotated, LT{A(0, 0), leaf(0)}, false).ok());
  // On a side that had no computable root the annotation is checked.
  auto checked = insert_located_subtree<H>(annotated, LT{A(1, 1), parent(leaf(2), leaf(3, MK))}, false);
  EXPECT_EQ(checked.error(), InsertionFailure::conflict(A(2, 0)));
  // A right leaf without MARKED/REFERENCE next to an EPHEMERAL left leaf collapses.
  auto collapsed = insert_located_subtree<H>(LT{A(1, 0), parent(leaf(0), nil())}, LT{A(0, 1), leaf(1, CP)}, false);
  ASSERT_TRUE(collapsed.value().first.root.is_leaf());
  EXPECT_EQ(collapsed.value().first.root.leaf_value()->flags.bits, CP);
  // Same address, parent into parent: merged inside a merge_checked span; a deep conflict keeps its
  // address.
  TraceRecorder rec;
  LT shard{A(3, 0), parent(parent(parent(leaf(0, MK), leaf(1)), nil()), nil())};
  auto deep = insert_located_subtree<H>(shard, LT{A(3, 0), parent(parent(parent(leaf(0, MK), leaf(7)), nil()), nil())}, false);
  // Both roots at (1, 0) are computable and differ: the conflict is found there, before descending.
  EXPECT_EQ(deep.error(), InsertionFailure::conflict(A(1, 0)));
  const auto* span = rec.find("merge_checked");
  ASSERT_NE(span, nullptr);
  EXPECT_EQ(span->target, "shardtree::prunable");
  ASSERT_EQ(span->fields.size(), 4u);
  EXPECT_EQ(span->fields[1], (std::pair<std::string, std::string>{"root_addr", "Address { level: Level(3), index: 0 }"}));
}

TEST(Pruning, ClearRetentionFlags) {
  LT t{A(2, 0), parent(parent(leaf(0), leaf(1, MK)), parent(leaf(2, CP | MK), leaf(3, MK)))};
  auto same = clear_retention_flags<H>(t, {});
  EXPECT_EQ(same.root.identity(), t.root.identity());
  // Clearing MARKED of the right leaf collapses the left pair into an EPHEMERAL leaf at level 1.
  auto a = clear_retention_flags<H>(t, {{P(1), RetentionFlags(MK)}});
  const auto* left = a.root.as_parent()->left.leaf_value();
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->hash, comb(0, h(0), h(1)));
  EXPECT_EQ(left->flags.bits, 0);
  // CHECKPOINT cleared from CHECKPOINT|MARKED keeps MARKED; clearing an unset flag changes nothing.
  auto b = clear_retention_flags<H>(t, {{P(2), RetentionFlags(CP)}, {P(3), RetentionFlags(CP)}});
  EXPECT_EQ(b.leaf_value_at(P(2))->flags.bits, MK);
  EXPECT_EQ(b.leaf_value_at(P(3))->flags.bits, MK);
  // Clearing MARKED of the left leaf while the right keeps MARKED keeps the parent.
  LT u{A(1, 0), parent(leaf(0, MK), leaf(1, MK))};
  EXPECT_TRUE(clear_retention_flags<H>(u, {{P(0), RetentionFlags(MK)}}).root.is_parent());
  // Under Nil nothing happens.
  LT n{A(2, 0), parent(nil(), leaf(9))};
  EXPECT_TRUE(clear_retention_flags<H>(n, {{P(0), RetentionFlags(MK)}}).root.as_parent()->left.is_nil());
  // An empty flag set still rebuilds the path through unite.
  LT v{A(2, 0), parent(parent(leaf(0), leaf(1, CP)), leaf(7, MK))};
  auto w = clear_retention_flags<H>(v, {{P(0), RetentionFlags(0)}});
  EXPECT_TRUE(w.root.as_parent()->left.is_leaf());
  // Several entries under one pruned leaf at level 2 all apply to it.
  LT x{A(3, 0), parent(leaf(40, CP | MK | RF), leaf(41, MK))};
  auto y = clear_retention_flags<H>(x, {{P(1), RetentionFlags(CP)}, {P(2), RetentionFlags(RF)}});
  EXPECT_EQ(y.root.as_parent()->left.leaf_value()->flags.bits, MK);
}

TEST(Pruning, MaxPositionTruncateAndCut) {
  EXPECT_FALSE(max_position<H>(LT{A(4, 0), nil()}).has_value());
  LT five{A(4, 0), parent(parent(nil(), parent(parent(nil(), leaf(5)), nil())), nil())};
  EXPECT_EQ(max_position<H>(five), P(5));
  EXPECT_EQ(max_position<H>(LT{A(16, 2), aparent(h(1), nil(), nil())}), P(196607));

  // Leaves 0..9 under a level-4 root.
  T l01 = parent(leaf(0, MK), leaf(1, MK)), l23 = parent(leaf(2, MK), leaf(3, MK));
  T l45 = parent(leaf(4, MK), leaf(5, MK)), l67 = parent(leaf(6, MK), leaf(7, MK));
  T l89 = parent(leaf(8, MK), leaf(9, MK));
  LT ten{A(4, 0), parent(parent(parent(l01, l23), parent(l45, l67)), aparent(h(1234), parent(l89, nil()), nil()))};
  EXPECT_EQ(truncate_to_position<H>(ten, P(15)).value().root.identity(), ten.root.identity());
  EXPECT_FALSE(truncate_to_position<H>(ten, P(16)).has_value());
  auto six = truncate_to_position<H>(ten, P(6));
  ASSERT_TRUE(six.has_value());
  for (uint64_t p = 0; p <= 6; ++p) EXPECT_NE(six->leaf_value_at(P(p)), nullptr) << p;
  EXPECT_EQ(six->leaf_value_at(P(7)), nullptr);
  EXPECT_EQ(max_position<H>(*six), P(6));
  EXPECT_TRUE(six->root.as_parent()->right.is_nil());
  EXPECT_FALSE(six->root.as_parent()->ann.has_value());
  // Inside Nil, or inside a pruned leaf whose range ends later: absent.
  EXPECT_FALSE(truncate_to_position<H>(ten, P(10)).has_value());
  EXPECT_TRUE(truncate_to_position<H>(ten, P(11)).has_value());
  LT pruned{A(3, 0), parent(leaf(40), nil())};
  EXPECT_FALSE(truncate_to_position<H>(pruned, P(2)).has_value());
  EXPECT_TRUE(truncate_to_position<H>(pruned, P(3)).has_value());

  // Cut: before the range gives Nil, at or after its end the node itself.
  EXPECT_TRUE(cut_after_position<H>(P(3), A(2, 1), leaf(1)).is_nil());
  T node = leaf(1);
  EXPECT_EQ(cut_after_position<H>(P(7), A(2, 1), node).identity(), node.identity());
  // Positions 8..11 held by one leaf at level 2: cut at 9 drops it and keeps what is before 8.
  T first8 = parent(parent(l01, l23), parent(l45, l67));
  T cut = cut_after_position<H>(P(9), A(4, 0), parent(first8, parent(leaf(811), nil())));
  EXPECT_EQ(cut, parent(first8, nil()));
  EXPECT_EQ(cut.as_parent()->left.identity(), first8.identity());
}

}  // namespace
}  // namespace shardtree::test
