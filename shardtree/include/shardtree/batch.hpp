/*
 * Builds subtrees from a run of leaves or from a frontier and merges them into a target. For
 * leaves, build_from_leaves folds the input into a stack of complete fragments and closes the
 * ragged edges with empty nodes; insert_leaf_batch then merges that tree through
 * insert_located_subtree. The frontier path climbs from the leaf to the target's root and turns
 * leftover ommers into a separate tree. Targets are taken by const reference, so the caller must
 * store the returned tree itself.
 */
#pragma once
// Putting many leaves into a prunable subtree at once: the minimal tree over a run of consecutive
// leaves, batch insertion into an existing subtree, and the split of a frontier into the part
// inside a shard and the ommers above it.
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "incrementalmerkletree/frontier.hpp"
#include "shardtree/prunable.hpp"

namespace shardtree {

using incrementalmerkletree::NonEmptyFrontier;

template <TreeHash H, class C, class It>
struct BatchInsertionOutcome {
  LocatedPrunableSubtree<H> subtree;
  bool has_marked_leaves = false;
  // Addresses of the empty nodes created while closing the edges; insert_leaf_batch appends those
  // that the insertion reports.
  std::vector<IncompleteNode> incomplete;
  Position last_position;
  std::map<C, Position> checkpoints;
  // Points at the first unread leaf, which belongs at last_position + 1.
  It remainder;
};

namespace detail {
inline std::string addr_list(const std::vector<Address>& v) { return address_list_to_string(v); }
}  // namespace detail

// The parent's address is derived from the children. Children below prune_below are combined by
// unite, which is given their level; from prune_below upwards a plain parent node is built
// instead.
template <TreeHash H>
LocatedPrunableSubtree<H> join_located_siblings(LocatedPrunableSubtree<H> left, LocatedPrunableSubtree<H> right,
                                                Level prune_below) {
  BRELM_ASSERT(left.root_addr.parent() == right.root_addr.parent() && left.root_addr.is_left_child() &&
                   right.root_addr.is_right_child(),
               "join_located_siblings: roots are not siblings");
  Level level = left.root_addr.level();
  Address parent = left.root_addr.parent();
  if (level < prune_below)
    return {parent, unite<H>(level, std::nullopt, std::move(left.root), std::move(right.root))};
  return {parent, PrunableSubtree<H>::parent(std::nullopt, std::move(left.root), std::move(right.root))};
}

// Records the empty sibling's address, then orders the pair by the side t is on. expect_left
// states which edge is being closed: true when padding to the right of the data, false when
// padding to its left.
template <TreeHash H>
LocatedPrunableSubtree<H> grow_with_empty_sibling(LocatedPrunableSubtree<H> t, bool expect_left,
                                                  std::vector<IncompleteNode>& records, bool flag, Level prune_below) {
  BRELM_ASSERT(t.root_addr.is_left_child() == expect_left, "grow_with_empty_sibling: unexpected side");
  Address sib = t.root_addr.sibling();
  records.push_back({sib, flag});
  LocatedPrunableSubtree<H> empty{sib, PrunableSubtree<H>()};
  if (t.root_addr.is_left_child()) return join_located_siblings<H>(std::move(t), std::move(empty), prune_below);
  return join_located_siblings<H>(std::move(empty), std::move(t), prune_below);
}

// The smallest located subtree holding the leaves read from [first, last) at consecutive positions
// from `range_start`, at most up to `range_end`. Absent when nothing was read.
template <TreeHash H, class C, class It>
std::optional<BatchInsertionOutcome<H, C, It>> build_from_leaves(Position range_start, Position range_end,
                                                                 Level prune_below, It first, It last) {
  using LT = LocatedPrunableSubtree<H>;
  SHARDTREE_EVENT(trace::Severity::Trace, trace::kBatch, "Creating minimal tree for insertion",
                  {"position_range", incrementalmerkletree::range_to_string(range_start, range_end)},
                  {"prune_below", to_string(prune_below)});
  std::vector<std::pair<LT, bool>> stack;
  std::map<C, Position> checkpoints;
  Position p = range_start;
  while (p < range_end && first != last) {
    // The binding is still used after the increment, so It must yield references that outlive it.
    const auto& [hash, retention] = *first;
    ++first;
    RetentionFlags flags = RetentionFlags::from_retention(retention);
    // A repeated checkpoint id overwrites the earlier position, so the last one read wins.
    if (retention.is_checkpoint()) checkpoints[retention.id] = p;
    LT cur{Address(Level(0), p.value()), PrunableSubtree<H>::leaf({hash, flags})};
    // A left child cannot complete a pair, so merging starts at right children. Reading positions
    // 0 to 3 leaves one fragment: 1 joins 0, 3 joins 2, and the two pairs then join at level 2.
    if (p.is_right_child()) {
      while (!stack.empty()) {
        const LT& top = stack.back().first;
        if (top.root_addr.level() == cur.root_addr.level() &&
            (top.root_addr.index() >> 1) == (cur.root_addr.index() >> 1)) {
          LT left = std::move(stack.back().first);
          stack.pop_back();
          cur = join_located_siblings<H>(std::move(left), std::move(cur), prune_below);
        } else {
          break;
        }
      }
    }
    stack.emplace_back(std::move(cur), flags.contains(RetentionFlags::MARKED));
    p = p + 1;
  }
  if (trace::enabled()) {
    std::vector<Address> addrs;
    for (const auto& f : stack) addrs.push_back(f.first.root_addr);
    trace::emit({trace::Severity::Trace, trace::kBatch, "Initial fragments: " + detail::addr_list(addrs), {}});
  }
  // Empty input or an empty range ends here; the subtraction below relies on at least one leaf
  // having been read.
  if (stack.empty()) return std::nullopt;

  Position last_pos = p - 1;
  // The highest bit in which the first and last positions differ gives the root's level. For
  // positions 5 and 6 the xor is 3, so b is 2 and the root has index 1, covering 4 to 7. A single
  // leaf gives b = 0.
  uint64_t x = range_start.value() ^ last_pos.value();
  uint8_t b = static_cast<uint8_t>(64 - std::countl_zero(x));
  Address min_root(Level(b), b >= 64 ? 0 : last_pos.value() >> b);
  SHARDTREE_EVENT(trace::Severity::Trace, trace::kBatch, "Building minimal tree at " + to_string(min_root));

  std::vector<IncompleteNode> records;
  auto [cur, marked] = std::move(stack.back());
  stack.pop_back();
  // Right to left: close the right edge up to the level of the fragment before it.
  while (!stack.empty()) {
    auto [top, top_flag] = std::move(stack.back());
    stack.pop_back();
    while (cur.root_addr.level() < top.root_addr.level())
      cur = grow_with_empty_sibling<H>(std::move(cur), true, records, top_flag, prune_below);
    // cur is already larger than its left neighbour, so what remains belongs to the left edge and
    // waits for the second pass.
    if (cur.root_addr.level() > top.root_addr.level()) {
      stack.emplace_back(std::move(top), top_flag);
      break;
    }
    marked = marked || top_flag;
    // At equal levels a left child cannot be the sibling of the fragment before it; the two meet
    // further up. The earlier one goes back on the stack while cur grows to the right.
    if (cur.root_addr.is_left_child()) {
      stack.emplace_back(std::move(top), top_flag);
      cur = grow_with_empty_sibling<H>(std::move(cur), true, records, top_flag, prune_below);
      break;
    }
    cur = join_located_siblings<H>(std::move(top), std::move(cur), prune_below);
  }
  // Stops one level under the root, leaving the final join to the second pass. For positions 3 and
  // 4, b is 3, and leaf 4 reaches level 2 with empty nodes at 5 and at 6 to 7.
  while (cur.root_addr.level().value() + 1 < b)
    cur = grow_with_empty_sibling<H>(std::move(cur), true, records, marked, prune_below);
  stack.emplace_back(std::move(cur), marked);
  // Left to right: fold the fragments, with empty nodes before the range start.
  LT acc = std::move(stack.front().first);
  for (size_t i = 1; i < stack.size(); ++i) {
    auto& [f, f_flag] = stack[i];
    // In the same example leaf 3 gains empty nodes at 2 and at 0 to 1, then joins the right half.
    while (acc.root_addr.level() < f.root_addr.level()) {
      marked = marked || f_flag;
      acc = grow_with_empty_sibling<H>(std::move(acc), false, records, f_flag, prune_below);
    }
    acc = join_located_siblings<H>(std::move(acc), std::move(f), prune_below);
  }
  BRELM_ASSERT(acc.root_addr == min_root, "minimal tree built at an unexpected address");
  return BatchInsertionOutcome<H, C, It>{std::move(acc), marked, std::move(records), last_pos,
                                         std::move(checkpoints), first};
}

template <TreeHash H, class C, class It>
using BatchResult = platform::Result<std::optional<BatchInsertionOutcome<H, C, It>>, InsertionFailure>;

// Leaves beyond the target's end stay unread and are reached through the outcome's remainder.
// Having no leaves is a success with an absent outcome, not a failure.
template <TreeHash H, class C, class It>
BatchResult<H, C, It> insert_leaf_batch(const LocatedPrunableSubtree<H>& target, Position start, It first, It last) {
  SHARDTREE_EVENT(trace::Severity::Trace, trace::kBatch,
                  "Batch inserting into " + to_string(target.root_addr) + " from " + to_string(start));
  Position rs = target.root_addr.position_range_start(), re = target.root_addr.position_range_end();
  if (!target.root_addr.contains_position(start))
    return platform::err(InsertionFailure::out_of_range(start, rs, re));
  auto built = build_from_leaves<H, C, It>(start, re, target.root_addr.level(), first, last);
  if (!built) return std::optional<BatchInsertionOutcome<H, C, It>>();
  auto ins = insert_located_subtree<H>(target, std::move(built->subtree), built->has_marked_leaves);
  if (!ins.ok()) return platform::err(std::move(ins).error());
  auto [tree, recs] = std::move(ins).value();
  built->subtree = std::move(tree);
  built->incomplete.insert(built->incomplete.end(), recs.begin(), recs.end());
  return built;
}

template <TreeHash H>
using FrontierPartsResult =
    platform::Result<std::pair<LocatedPrunableSubtree<H>, std::optional<LocatedPrunableSubtree<H>>>, InsertionFailure>;

// Inserts the frontier's leaf and the ommers inside `target`; the ommers above it come back as a
// supertree for the cap, holding Nil where the target lies.
template <TreeHash H, class C>
FrontierPartsResult<H> insert_frontier_parts(const LocatedPrunableSubtree<H>& target, NonEmptyFrontier<H> frontier,
                                             const Retention<C>& retention) {
  using T = PrunableSubtree<H>;
  Position pos = frontier.position();
  if (!target.root_addr.contains_position(pos))
    return platform::err(InsertionFailure::out_of_range(pos, target.root_addr.position_range_start(),
                                                        target.root_addr.position_range_end()));
  RetentionFlags flags = RetentionFlags::from_retention(retention);
  const auto& ommers = frontier.ommers();
  size_t next = 0;
  Address addr(Level(0), pos.value());
  T node = T::leaf({frontier.leaf(), flags});
  while (addr.level() < target.root_addr.level()) {
    // Ommers are used from the lowest level up, one per right child on the path. For position 5
    // and a target over 4 to 7, the first ommer is leaf 4, and the next step adds an empty right
    // node.
    if (addr.is_left_child()) {
      node = T::parent(std::nullopt, std::move(node), T());
    } else {
      if (next >= ommers.size()) break;
      node = T::parent(std::nullopt, T::leaf({ommers[next++], RetentionFlags()}), std::move(node));
    }
    addr = addr.parent();
  }
  std::optional<LocatedPrunableSubtree<H>> super;
  if (addr.level() == target.root_addr.level() && next < ommers.size()) {
    Address sa = addr;
    std::optional<T> st;
    for (; next < ommers.size(); ++next) {
      // Until the first ommer is placed there is nothing to wrap, so st stays absent while the
      // address climbs.
      while (sa.is_left_child()) {
        if (st) st = T::parent(std::nullopt, std::move(*st), T());
        sa = sa.parent();
      }
      // For position 5 the second ommer covers 0 to 3 and becomes the left child of a level 3
      // root, with Nil over 4 to 7.
      st = T::parent(std::nullopt, T::leaf({ommers[next], RetentionFlags()}), st ? std::move(*st) : T());
      sa = sa.parent();
    }
    super = LocatedPrunableSubtree<H>{sa, std::move(*st)};
  }
  auto ins = insert_located_subtree<H>(target, LocatedPrunableSubtree<H>{addr, std::move(node)}, retention.is_marked());
  if (!ins.ok()) return platform::err(std::move(ins).error());
  return std::pair{std::move(ins).value().first, std::move(super)};
}

}  // namespace shardtree
