/*
 * Keeps prioritised, half-open block ranges and merges new ones into an ordered, gap-free
 * sequence. A SpanningTree holds the ranges as leaves; insert passes a range down to the leaves it
 * touches, splitting it at child boundaries, and the join functions decide there which priority
 * survives. Gaps between ranges are filled with Historic ones. flatten then reads the leaves from
 * left to right and merges neighbours of equal priority. Trees are passed by value and consumed,
 * so a caller goes on with the returned tree.
 */
#include "dravo_client_backend/scanning/data_api/scan_range.hpp"

#include "platform/panic.hpp"

namespace dravo_client_backend::data_api::scanning {

// A value outside the enum, such as one from a bad cast, panics instead of returning a made-up
// name.
const char* scan_priority_name(ScanPriority p) {
  switch (p) {
    case ScanPriority::Ignored: return "Ignored";
    case ScanPriority::Scanned: return "Scanned";
    case ScanPriority::Historic: return "Historic";
    case ScanPriority::OpenAdjacent: return "OpenAdjacent";
    case ScanPriority::FoundNote: return "FoundNote";
    case ScanPriority::ChainTip: return "ChainTip";
    case ScanPriority::Verify: return "Verify";
  }
  platform::panic("scan priority out of range");
}

std::string block_range_debug(const BlockRange& r) {
  return "BlockHeight(" + std::to_string(r.start) + ")..BlockHeight(" + std::to_string(r.end) + ")";
}

// An empty range, with start equal to end, is accepted; only a reversed one panics.
ScanRange::ScanRange(BlockRange range, ScanPriority priority) : range_(range), priority_(priority) {
  if (range.end < range.start)
    platform::panic(block_range_debug(range) + " is invalid for ScanRange(" + scan_priority_name(priority) + ")");
}

// Both halves are non-empty, because p must lie strictly inside: 10..20 at 15 gives 10..15 and
// 15..20, while 10 or 20 gives nullopt.
std::optional<std::pair<ScanRange, ScanRange>> ScanRange::split_at(std::uint32_t p) const {
  if (!(range_.start < p && p < range_.end)) return std::nullopt;
  return std::pair{ScanRange(range_.start, p, priority_), ScanRange(p, range_.end, priority_)};
}

// Keeps the part from p onwards. For 10..20, p = 15 gives 15..20, p = 5 leaves it unchanged and p
// = 20 gives nullopt.
std::optional<ScanRange> ScanRange::truncate_start(std::uint32_t p) const {
  if (!(p < range_.end)) return std::nullopt;
  return ScanRange(std::max(range_.start, p), range_.end, priority_);
}

// Keeps the part before p. For 10..20, p = 15 gives 10..15, p = 25 leaves it unchanged and p = 10
// gives nullopt.
std::optional<ScanRange> ScanRange::truncate_end(std::uint32_t p) const {
  if (!(range_.start < p)) return std::nullopt;
  return ScanRange(range_.start, std::min(range_.end, p), priority_);
}

std::string ScanRange::text() const {
  return std::string(scan_priority_name(priority_)) + "(" + std::to_string(range_.start) + ".." +
         std::to_string(range_.end) + ")";
}

// Scanned and Verify win whenever they are inserted. Otherwise the higher priority wins, by the
// enum's declared order, except that an existing Scanned range stays unless override_scanned is
// set: inserting ChainTip over Scanned without it gives Existing.
Dominance dominance(ScanPriority current, ScanPriority inserted, bool override_scanned) {
  if (current == inserted) return Dominance::Equal;
  if (inserted == ScanPriority::Scanned || inserted == ScanPriority::Verify ||
      (current < inserted && (override_scanned || current != ScanPriority::Scanned)))
    return Dominance::Inserted;
  return Dominance::Existing;
}

namespace {

// Step 1 of the join: ranges that touch.
std::vector<ScanRange> join_touching(const ScanRange& l, const ScanRange& r) {
  if (l.priority() == r.priority()) return {ScanRange(l.start(), r.end(), l.priority())};
  return {l, r};
}

// dominance is not symmetric, so the join has to know which side is new.
enum class Inserted : std::uint8_t { Left, Right };

// Joins overlapping ranges, left starting no later than right; `which` names the inserted one.
std::vector<ScanRange> join_overlapping(const ScanRange& l, const ScanRange& r, Inserted which,
                                        bool override_scanned) {
  if (!(l.start() <= r.start() && l.end() > r.start()))
    platform::panic(
        "assertion failed: left.block_range().start <= right.block_range().start &&\n"
        "    left.block_range().end > right.block_range().start");
  const Dominance d = which == Inserted::Left ? dominance(r.priority(), l.priority(), override_scanned)
                                              : dominance(l.priority(), r.priority(), override_scanned);
  // The left side wins if it is the inserted one and that dominates, or if it is the existing one
  // and that does. For Equal the value means nothing, and the next line returns before it is used.
  const bool left_wins = (d == Dominance::Inserted) == (which == Inserted::Left);
  if (d == Dominance::Equal) return {ScanRange(l.start(), std::max(l.end(), r.end()), l.priority())};
  if (left_wins) {
    // The winner stays whole and the loser keeps only what sticks out: 10..20 over 15..30 gives
    // 10..20 and 20..30, while 12..18 would vanish.
    if (r.end() > l.end()) return {l, ScanRange(l.end(), r.end(), r.priority())};
    return {l};
  }
  std::vector<ScanRange> out;
  // A winning right side can cut the left one in two: 15..20 inside 10..30 gives 10..15, 15..20
  // and 20..30. Three pieces are the most from_joined accepts.
  if (l.start() < r.start()) out.emplace_back(l.start(), r.start(), l.priority());
  out.push_back(r);
  if (l.end() > r.end()) out.emplace_back(r.end(), l.end(), l.priority());
  return out;
}

}  // namespace

std::vector<ScanRange> join_nonoverlapping(const ScanRange& left, const ScanRange& right) {
  if (!(left.end() <= right.start()))
    platform::panic("assertion failed: left.block_range().end <= right.block_range().start");
  if (left.end() == right.start()) return join_touching(left, right);
  // The gap may merge with either neighbour. Scanned 10..20 and ChainTip 25..30 get a separate
  // Historic 20..25, but if the left range is Historic too it simply grows to 10..25.
  const ScanRange gap(left.end(), right.start(), ScanPriority::Historic);
  auto lg = join_touching(left, gap);
  if (lg.size() == 1) return join_touching(lg[0], right);
  auto gr = join_touching(gap, right);
  if (gr.size() == 1) return {left, gr[0]};
  return {left, gap, right};
}

// A node either has leaf set or has both children, never a mix. A parent's span runs from its left
// child's start to its right child's end, which relies on the children being in order and
// touching.
struct SpanningTree::Node {
  std::optional<ScanRange> leaf;  // set for a leaf
  BlockRange span;
  std::unique_ptr<Node> left;
  std::unique_ptr<Node> right;

  static std::unique_ptr<Node> make_leaf(const ScanRange& r) {
    auto n = std::make_unique<Node>();
    n->leaf = r;
    n->span = r.block_range();
    return n;
  }
  static std::unique_ptr<Node> make_parent(std::unique_ptr<Node> l, std::unique_ptr<Node> r) {
    auto n = std::make_unique<Node>();
    n->span = BlockRange{l->span.start, r->span.end};
    n->left = std::move(l);
    n->right = std::move(r);
    return n;
  }
  // One range is a leaf; two a parent of two leaves; three a, (b, c).
  static std::unique_ptr<Node> from_joined(const std::vector<ScanRange>& rs) {
    switch (rs.size()) {
      case 1: return make_leaf(rs[0]);
      case 2: return make_parent(make_leaf(rs[0]), make_leaf(rs[1]));
      case 3: return make_parent(make_leaf(rs[0]), make_parent(make_leaf(rs[1]), make_leaf(rs[2])));
      default: platform::panic("internal error: entered unreachable code");
    }
  }
};

namespace {

using NodePtr = std::unique_ptr<SpanningTree::Node>;

}  // namespace

// Recursion helpers live on the tree's node so they can see its layout.
static NodePtr insert_node(NodePtr node, const ScanRange& to_insert, bool override_scanned);

static NodePtr insert_leaf(NodePtr node, const ScanRange& ins, bool ov) {
  const ScanRange cur = *node->leaf;
  using N = SpanningTree::Node;
  // Touching counts as not overlapping, so these two cases cover both neighbouring and distant
  // ranges.
  if (ins.end() <= cur.start()) return N::from_joined(join_nonoverlapping(ins, cur));
  if (ins.start() >= cur.end()) return N::from_joined(join_nonoverlapping(cur, ins));
  if (ins.block_range() == cur.block_range()) {
    const Dominance d = dominance(cur.priority(), ins.priority(), ov);
    return N::make_leaf(ScanRange(ins.block_range(), d == Dominance::Inserted ? ins.priority() : cur.priority()));
  }
  // Picks the range that starts first as the left one. On equal starts the shorter insertion goes
  // right: 10..15 into 10..20, if it wins, leaves 10..15 and 15..20.
  if (cur.start() < ins.start() || (cur.start() == ins.start() && ins.end() < cur.end()))
    return N::from_joined(join_overlapping(cur, ins, Inserted::Right, ov));
  return N::from_joined(join_overlapping(ins, cur, Inserted::Left, ov));
}

static NodePtr insert_parent(NodePtr node, const ScanRange& ins, bool ov) {
  using N = SpanningTree::Node;
  const std::uint32_t s = node->span.start;
  const std::uint32_t e = node->span.end;
  // The children meet at p, so it decides which of them receives the new range.
  const std::uint32_t p = node->left->span.end;
  NodePtr left = std::move(node->left);
  NodePtr right = std::move(node->right);
  auto into_left = [&](const ScanRange& r) { left = insert_node(std::move(left), r, ov); };
  auto into_right = [&](const ScanRange& r) { right = insert_node(std::move(right), r, ov); };
  // Splits at p; a split point at an end of the range only occurs below a child with an empty span,
  // where the whole range goes to the other child.
  auto split = [&] {
    if (p < ins.start() || p > ins.end()) platform::panic("Split point is within the range of to_insert");
    if (p == ins.start()) return into_right(ins);
    if (p == ins.end()) return into_left(ins);
    auto parts = ins.split_at(p);
    into_left(parts->first);
    into_right(parts->second);
  };
  // A range beyond the span sinks to the outermost leaf, where the join fills the gap. Adding
  // 40..50 to a span of 10..30 creates 30..40 on the way.
  if (ins.start() >= e) {
    into_right(ins);
  } else if (ins.end() <= s) {
    into_left(ins);
  } else if (ins.start() == s && ins.end() == e) {
    if (p > ins.start()) {
      split();
    } else {
      // Here p equals the start, so the left child spans nothing; it is dropped and the right
      // child takes this node's place.
      return insert_node(std::move(right), ins, ov);
    }
  } else if ((ins.start() == s && ins.end() > e) || (ins.start() < s && ins.end() >= e)) {
    // The new range covers the whole span and reaches past it. With a span of 10..30 and p = 20,
    // 5..40 becomes 5..20 on the left and 20..40 on the right.
    split();
  } else if (ins.start() < s) {  // and ends before e
    if (ins.end() <= p) into_left(ins);
    else split();
  } else if (ins.end() > e) {  // starts after s
    if (p <= ins.start()) into_right(ins);
    else split();
  } else {  // inside the span
    if (p <= ins.start()) into_right(ins);
    else if (ins.end() <= p) into_left(ins);
    else split();
  }
  // The parent is rebuilt because either child may have grown, and its span has to follow them.
  return N::make_parent(std::move(left), std::move(right));
}

static NodePtr insert_node(NodePtr node, const ScanRange& ins, bool ov) {
  if (node->leaf) return insert_leaf(std::move(node), ins, ov);
  return insert_parent(std::move(node), ins, ov);
}

// Visits left before right, so leaves come out in ascending block order, which flatten's joins
// depend on.
static void collect_leaves(const SpanningTree::Node& n, std::vector<ScanRange>& out) {
  if (n.leaf) {
    out.push_back(*n.leaf);
    return;
  }
  collect_leaves(*n.left, out);
  collect_leaves(*n.right, out);
}

SpanningTree::SpanningTree(ScanRange leaf) : root_(Node::make_leaf(leaf)) {}
SpanningTree::SpanningTree(std::unique_ptr<Node> root) : root_(std::move(root)) {}
// Defaulted here rather than in the header, since destroying the owned root needs the complete
// Node type.
SpanningTree::~SpanningTree() = default;
SpanningTree::SpanningTree(SpanningTree&&) noexcept = default;
SpanningTree& SpanningTree::operator=(SpanningTree&&) noexcept = default;

BlockRange SpanningTree::span() const { return root_->span; }

SpanningTree SpanningTree::insert(SpanningTree tree, const ScanRange& to_insert, bool override_scanned) {
  return SpanningTree(insert_node(std::move(tree.root_), to_insert, override_scanned));
}

std::vector<ScanRange> SpanningTree::flatten(SpanningTree tree) {
  std::vector<ScanRange> leaves;
  collect_leaves(*tree.root_, leaves);
  std::vector<ScanRange> out;
  for (const ScanRange& leaf : leaves) {
    // Skipping empty leaves lets the ranges on either side of one still merge.
    if (leaf.is_empty()) continue;
    if (out.empty()) {
      out.push_back(leaf);
      continue;
    }
    // Copied, as pop_back destroys the element.
    const ScanRange last = out.back();
    out.pop_back();
    auto joined = join_nonoverlapping(last, leaf);
    // Three ranges would mean a gap between neighbouring leaves, which insertion rules out by
    // filling gaps.
    if (joined.size() == 3) platform::panic("internal error: entered unreachable code");
    out.insert(out.end(), joined.begin(), joined.end());
  }
  return out;
}

}  // namespace dravo_client_backend::data_api::scanning
