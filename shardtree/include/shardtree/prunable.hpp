/*
 * Builds, merges and cuts prunable trees as plain values: an operation takes nodes and addresses
 * and hands back a new tree or a failure, without touching storage. Nodes do not hold their own
 * address, so the walks carry it along and take its children at each step. Insertion descends to
 * where the new data belongs, merges there, and rebuilds the parents on the way back with unite,
 * which is also where flag clearing and truncation collapse pairs. Hashes come from compute_root,
 * whose cut-off position is exclusive. Known hashes stay as annotations and are compared with the
 * children's once these are complete.
 */
#pragma once
// Prunable subtrees: binary trees whose leaves carry a node hash with retention flags and whose
// parents may cache their subtree's hash as an annotation. Unneeded leaf pairs collapse into one
// leaf; roots can be computed as of a truncation position or report the addresses they lack.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "incrementalmerkletree/position.hpp"
#include "platform/result.hpp"
#include "shardtree/error.hpp"
#include "shardtree/trace.hpp"
#include "shardtree/tree.hpp"

namespace shardtree {

using incrementalmerkletree::hash_debug;
using incrementalmerkletree::Retention;
using incrementalmerkletree::TreeHash;
using incrementalmerkletree::to_string;

// A bit set, so one leaf can have several reasons to stay. EPHEMERAL is the empty set:
// contains(EPHEMERAL) is true for any value, which is why emptiness has its own test,
// is_ephemeral.
struct RetentionFlags {
  static constexpr uint8_t EPHEMERAL = 0;
  static constexpr uint8_t CHECKPOINT = 1;
  static constexpr uint8_t MARKED = 2;
  static constexpr uint8_t REFERENCE = 4;

  uint8_t bits = 0;

  constexpr RetentionFlags() = default;
  constexpr explicit RetentionFlags(uint8_t b) : bits(b) {}
  constexpr bool contains(uint8_t f) const { return (bits & f) == f; }
  constexpr bool intersects(uint8_t f) const { return (bits & f) != 0; }
  constexpr bool is_ephemeral() const { return bits == 0; }

  // A stored flag byte is valid when only the three low bits are set.
  static constexpr std::optional<RetentionFlags> from_byte(uint8_t b) {
    // The defined bits add up to at most 1 + 2 + 4 = 7, so 8 is the first byte refused.
    if (b >= 8) return std::nullopt;
    return RetentionFlags(b);
  }
  static std::string invalid_byte_message(uint8_t b) {
    return "Byte value " + std::to_string(b) + " does not correspond to a valid set of retention flags";
  }

  // A checkpoint's marking is added to its own bit: with Marked the result is 1 | 2 = 3, with
  // Reference 1 | 4 = 5, with None just 1. A kind or marking outside the listed cases ends in the
  // empty set.
  template <class C>
  static RetentionFlags from_retention(const Retention<C>& r) {
    using K = typename Retention<C>::Kind;
    switch (r.kind) {
      case K::Ephemeral: return RetentionFlags(EPHEMERAL);
      case K::Marked: return RetentionFlags(MARKED);
      case K::Reference: return RetentionFlags(REFERENCE);
      case K::Checkpoint:
        switch (r.marking) {
          case incrementalmerkletree::LeafMarking::Marked: return RetentionFlags(CHECKPOINT | MARKED);
          case incrementalmerkletree::LeafMarking::Reference: return RetentionFlags(CHECKPOINT | REFERENCE);
          case incrementalmerkletree::LeafMarking::None: return RetentionFlags(CHECKPOINT);
        }
    }
    return RetentionFlags();
  }

  // Names are joined in ascending bit order, so 5 prints as RetentionFlags(CHECKPOINT |
  // REFERENCE).
  std::string debug_string() const {
    if (bits == 0) return "RetentionFlags(EPHEMERAL)";
    std::string s;
    auto add = [&](uint8_t f, const char* name) {
      if (!(bits & f)) return;
      if (!s.empty()) s += " | ";
      s += name;
    };
    add(CHECKPOINT, "CHECKPOINT");
    add(MARKED, "MARKED");
    add(REFERENCE, "REFERENCE");
    return "RetentionFlags(" + s + ")";
  }
  friend constexpr bool operator==(RetentionFlags, RetentionFlags) = default;
};

// In a leaf above level 0 the hash is the root of the whole range the leaf stands for. Equality
// covers the flags too, so leaves with the same hash but different retention compare unequal.
template <TreeHash H>
struct PrunableValue {
  H hash;
  RetentionFlags flags;
  friend bool operator==(const PrunableValue&, const PrunableValue&) = default;
};

template <TreeHash H>
using PrunableSubtree = Tree<std::optional<H>, PrunableValue<H>>;
template <TreeHash H>
using LocatedPrunableSubtree = LocatedTree<std::optional<H>, PrunableValue<H>>;

// Builds the parent as given, without the collapse that unite does, so two ephemeral leaves stay
// separate.
template <TreeHash H>
PrunableSubtree<H> prunable_tree_parent(std::optional<H> ann, PrunableSubtree<H> left, PrunableSubtree<H> right) {
  return PrunableSubtree<H>::parent(std::move(ann), std::move(left), std::move(right));
}

// The record of a Nil node created beside inserted data.
struct IncompleteNode {
  // Where the Nil stands: the sibling of a node on the path that lift_to_level built.
  Address address;
  // Copied from the caller's has_marked_leaves, so the records of one insertion share the same
  // value.
  bool needed_for_witness = false;
  friend bool operator==(const IncompleteNode&, const IncompleteNode&) = default;
};

// Debug forms: Tree(Parent { ann: Some(..), left: Tree(..), right: Tree(..) }), Tree(Leaf { value:
// (hash, RetentionFlags(..)) }), Tree(Nil), and LocatedTree { root_addr: .., root: Tree(..) }.
template <TreeHash H>
std::string tree_debug(const PrunableSubtree<H>& t) {
  std::string s = "Tree(";
  if (auto* p = t.as_parent()) {
    s += "Parent { ann: ";
    if (p->ann) {
      s += "Some(";
      s += hash_debug(*p->ann);
      s += ")";
    } else {
      s += "None";
    }
    s += ", left: ";
    s += tree_debug(p->left);
    s += ", right: ";
    s += tree_debug(p->right);
    s += " }";
  } else if (auto* v = t.leaf_value()) {
    s += "Leaf { value: (";
    s += hash_debug(v->hash);
    s += ", ";
    s += v->flags.debug_string();
    s += ") }";
  } else {
    s += "Nil";
  }
  s += ")";
  return s;
}

template <TreeHash H>
std::string located_debug(const LocatedPrunableSubtree<H>& t) {
  std::string s = "LocatedTree { root_addr: ";
  s += to_string(t.root_addr);
  s += ", root: ";
  s += tree_debug<H>(t.root);
  s += " }";
  return s;
}

inline constexpr const char* kParentMustHaveChildren = "The root address of a parent node must have children.";

// Builds the node above two siblings at `level`, collapsing a leaf pair that nobody needs apart.
template <TreeHash H>
PrunableSubtree<H> unite(Level level, std::optional<H> ann, PrunableSubtree<H> left, PrunableSubtree<H> right) {
  // Two Nils with an annotation stay a parent, since the annotation is then the only record of the
  // subtree's hash.
  if (left.is_nil() && right.is_nil() && !ann) return PrunableSubtree<H>();
  const auto* lv = left.leaf_value();
  const auto* rv = right.leaf_value();
  // The left leaf must hold no flag at all, while the right one may hold CHECKPOINT: the merged
  // leaf ends at the same position as the right one, so the flag still marks the end of its range.
  // Flags 0 and 1 collapse into a leaf with flags 1; flags 1 and 0 stay apart, or the tree could
  // no longer be cut after the left leaf.
  if (lv && rv && lv->flags.is_ephemeral() &&
      !rv->flags.intersects(RetentionFlags::MARKED | RetentionFlags::REFERENCE)) {
    // The annotation is dropped here, as the leaf holds the combined hash itself. `level` is that
    // of the two children, not of the result.
    return PrunableSubtree<H>::leaf({H::combine(level, lv->hash, rv->hash), rv->flags});
  }
  return PrunableSubtree<H>::parent(std::move(ann), std::move(left), std::move(right));
}

// On failure the error lists the addresses whose hashes are lacking, from left to right.
template <TreeHash H>
using RootResult = platform::Result<H, std::vector<Address>>;

// Both children are evaluated before they are joined, so a caller learns of the gaps on both sides
// at once: {a} on the left and {b, c} on the right give {a, b, c}. left_addr serves only to supply
// the level of the two hashes.
template <TreeHash H>
RootResult<H> combine_root_results(RootResult<H> left, RootResult<H> right, Address left_addr) {
  if (left.ok() && right.ok()) return H::combine(left_addr.level(), left.value(), right.value());
  if (left.ok()) return right;
  if (right.ok()) return left;
  std::vector<Address> missing = std::move(left).error();
  auto r = std::move(right).error();
  missing.insert(missing.end(), r.begin(), r.end());
  return platform::err(std::move(missing));
}

// Root of `node` at `addr`, every position from `truncate_at` on counted as empty.
template <TreeHash H>
RootResult<H> compute_root(const PrunableSubtree<H>& node, Address addr, Position truncate_at) {
  // Tested before the node's kind, so a Nil past the cut-off counts as empty rather than missing.
  // With truncate_at 5 and a parent over 4..7, the child over 6..7 gives its empty root, while the
  // child over 4..5 has to be a parent, because a leaf cannot be split at 5.
  if (truncate_at <= addr.position_range_start()) return H::empty_root(addr.level());
  if (auto* p = node.as_parent()) {
    // An annotation covers the full range, so with a cut-off inside that range the children are
    // hashed instead.
    if (p->ann && truncate_at >= addr.position_range_end()) return *p->ann;
    auto ch = addr.children();
    if (!ch) platform::panic(kParentMustHaveChildren);
    auto l = compute_root<H>(p->left, ch->first, truncate_at);
    auto r = compute_root<H>(p->right, ch->second, truncate_at);
    return combine_root_results<H>(std::move(l), std::move(r), ch->first);
  }
  if (auto* v = node.leaf_value()) {
    // A collapsed leaf no longer knows the hashes beneath it, so a cut-off inside its range makes
    // it missing, at its own address.
    if (truncate_at >= addr.position_range_end()) return v->hash;
    return platform::err(std::vector<Address>{addr});
  }
  return platform::err(std::vector<Address>{addr});
}

template <TreeHash H>
RootResult<H> compute_root(const LocatedPrunableSubtree<H>& t, Position truncate_at) {
  return compute_root<H>(t.root, t.root_addr, truncate_at);
}

// Answers from shape alone, without hashing: a leaf or an annotated parent is enough, a Nil is
// not, and an unannotated parent needs both children. The answer concerns the full range; with an
// earlier cut-off compute_root may succeed where this is false, or fail where it is true.
template <TreeHash H>
bool root_is_computable(const PrunableSubtree<H>& t) {
  const PrunableSubtree<H>* cur = &t;
  while (true) {
    if (cur->is_leaf()) return true;
    auto* p = cur->as_parent();
    if (!p) return false;
    if (p->ann) return true;
    if (!root_is_computable<H>(p->left)) return false;
    cur = &p->right;
  }
}

// Conflict means that a hash was computed and differs. Malformed means that the children could not
// be addressed or hashed although their shape said they could.
enum class AnnotationCheck { Ok, Conflict, Malformed };

template <TreeHash H>
AnnotationCheck check_parent_annotation(Address addr, const std::optional<H>& ann, const PrunableSubtree<H>& left,
                                        const PrunableSubtree<H>& right) {
  // Ok also covers the cases with nothing to compare: no annotation, or a child whose root is not
  // computable yet.
  if (!ann || !root_is_computable<H>(left) || !root_is_computable<H>(right)) return AnnotationCheck::Ok;
  auto ch = addr.children();
  if (!ch) return AnnotationCheck::Malformed;
  // Each child is hashed up to the end of its own range, so neither is truncated.
  auto l = compute_root<H>(left, ch->first, ch->first.position_range_end());
  auto r = compute_root<H>(right, ch->second, ch->second.position_range_end());
  auto c = combine_root_results<H>(std::move(l), std::move(r), ch->first);
  if (!c.ok()) return AnnotationCheck::Malformed;
  if (c.value() == *ann) return AnnotationCheck::Ok;
  SHARDTREE_EVENT(trace::Severity::Trace, trace::kPrunable, "Annotation conflicts with children",
                  {"ann", hash_debug(*ann)}, {"computed", hash_debug(c.value())});
  return AnnotationCheck::Conflict;
}

// The address is that of the node where the two trees disagree, which may lie far below the root
// of the merge, and the conversion keeps it.
struct MergeFailure {
  enum class Kind : uint8_t { Conflict, Malformed };
  Kind kind;
  Address address;
  InsertionFailure to_insertion_failure() const {
    return kind == Kind::Conflict ? InsertionFailure::conflict(address) : InsertionFailure::input_malformed(address);
  }
  friend bool operator==(const MergeFailure&, const MergeFailure&) = default;
};

namespace detail {

// The untruncated root of a node, or none; a parent at level 0 has only its annotation.
template <TreeHash H>
std::optional<H> full_root(const PrunableSubtree<H>& node, Address addr) {
  // compute_root would panic on an unannotated parent at level 0, whose address has no children,
  // so this case is answered before the call.
  if (auto* p = node.as_parent(); p && addr.level().value() == 0) return p->ann;
  auto r = compute_root<H>(node, addr, addr.position_range_end());
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

template <TreeHash H>
std::string optional_hash_debug(const std::optional<H>& h) {
  return h ? "Some(" + hash_debug(*h) + ")" : std::string("None");
}

template <TreeHash H>
platform::Result<PrunableSubtree<H>, MergeFailure> merge_rec(PrunableSubtree<H> x, Address a, PrunableSubtree<H> y) {
  using T = PrunableSubtree<H>;
  // Nil is the neutral element: the other side is returned untouched, with its flags and
  // annotations.
  if (x.is_nil()) return y;
  if (y.is_nil()) return x;
  const auto* xl = x.leaf_value();
  const auto* yl = y.leaf_value();
  if (xl && yl) {
    // Flags are united, so neither side loses retention: CHECKPOINT with MARKED gives 1 | 2 = 3.
    // For a single leaf inserted over another, merge_equal_leaf treats REFERENCE differently.
    if (xl->hash == yl->hash) return T::leaf({xl->hash, RetentionFlags(xl->flags.bits | yl->flags.bits)});
    SHARDTREE_EVENT(trace::Severity::Trace, trace::kPrunable, "Merge conflict for leaves",
                    {"left", hash_debug(xl->hash)}, {"right", hash_debug(yl->hash)});
    return platform::err(MergeFailure{MergeFailure::Kind::Conflict, a});
  }
  if (xl || yl) {
    const auto& leaf = xl ? *xl : *yl;
    const T& parent = xl ? y : x;
    auto* p = parent.as_parent();
    auto root = full_root<H>(parent, a);
    // The parent has more detail, so it is kept and the leaf's hash becomes its annotation; the
    // leaf's flags are not carried over, as a parent has none. A parent whose root is unknown
    // cannot contradict the leaf and is accepted.
    if (!root || *root == leaf.hash) return T::parent(leaf.hash, p->left, p->right);
    SHARDTREE_EVENT(trace::Severity::Trace, trace::kPrunable, "Merge conflict for leaf into node",
                    {"leaf", "(" + hash_debug(leaf.hash) + ", " + leaf.flags.debug_string() + ")"},
                    {"node", "Ok(" + hash_debug(*root) + ")"});
    return platform::err(MergeFailure{MergeFailure::Kind::Conflict, a});
  }
  auto* px = x.as_parent();
  auto* py = y.as_parent();
  auto rx = full_root<H>(x, a);
  auto ry = full_root<H>(y, a);
  // Only two known roots can disagree. If either is unknown, the comparison is left to the
  // children and, where it is due, to the annotation check after they are merged.
  if (rx && ry && *rx != *ry) {
    SHARDTREE_EVENT(trace::Severity::Trace, trace::kPrunable, "Merge conflict for nodes",
                    {"left", optional_hash_debug<H>(rx)}, {"right", optional_hash_debug<H>(ry)});
    return platform::err(MergeFailure{MergeFailure::Kind::Conflict, a});
  }
  auto ch = a.children();
  if (!ch) return platform::err(MergeFailure{MergeFailure::Kind::Malformed, a});
  std::optional<H> ann = px->ann ? px->ann : py->ann;
  // The later check is due only if there is an annotation and neither side had both children
  // computable, so that the merge itself may have completed them. If x has a left leaf and a Nil,
  // and y a Nil and a right leaf, only the merged pair can be hashed and compared with ann.
  bool skip_check = !ann || (root_is_computable<H>(px->left) && root_is_computable<H>(px->right)) ||
                    (root_is_computable<H>(py->left) && root_is_computable<H>(py->right));
  auto l = merge_rec<H>(px->left, ch->first, py->left);
  if (!l.ok()) return l;
  auto r = merge_rec<H>(px->right, ch->second, py->right);
  if (!r.ok()) return r;
  if (!skip_check) {
    switch (check_parent_annotation<H>(a, ann, l.value(), r.value())) {
      case AnnotationCheck::Ok: break;
      case AnnotationCheck::Conflict: return platform::err(MergeFailure{MergeFailure::Kind::Conflict, a});
      case AnnotationCheck::Malformed: return platform::err(MergeFailure{MergeFailure::Kind::Malformed, a});
    }
  }
  return unite<H>(ch->first.level(), std::move(ann), std::move(l).value(), std::move(r).value());
}

}  // namespace detail

// Strict, additive merge of two trees rooted at `root_addr`: any disagreement fails at its node.
template <TreeHash H>
platform::Result<PrunableSubtree<H>, MergeFailure> merge_checked(PrunableSubtree<H> self, Address root_addr,
                                                                 PrunableSubtree<H> other) {
  std::optional<trace::Span> span;
  // Rendering both trees is costly, so the span is built only while tracing is on; held in an
  // optional, it still lasts until the merge returns.
  if (trace::enabled())
    span.emplace(trace::kPrunable, "merge_checked",
                 std::vector<std::pair<std::string, std::string>>{
                     {"self", tree_debug<H>(self)}, {"root_addr", to_string(root_addr)}, {"other", tree_debug<H>(other)}});
  return detail::merge_rec<H>(std::move(self), root_addr, std::move(other));
}

// An annotated parent counts as filled to the end of its range even if its children are Nil, just
// as a leaf does. Otherwise the right child is asked first and the left one only if the right
// holds nothing: a leaf over 0..1 beside a Nil over 2..3 gives 1.
template <TreeHash H>
std::optional<Position> max_position(const PrunableSubtree<H>& node, Address addr) {
  const PrunableSubtree<H>* cur = &node;
  while (true) {
    if (cur->is_leaf()) return addr.max_position();
    auto* p = cur->as_parent();
    if (!p) return std::nullopt;
    if (p->ann) return addr.max_position();
    auto ch = addr.children();
    if (!ch) platform::panic(kParentMustHaveChildren);
    if (auto r = max_position<H>(p->right, ch->second)) return r;
    cur = &p->left;
    addr = ch->first;
  }
}

template <TreeHash H>
std::optional<Position> max_position(const LocatedPrunableSubtree<H>& t) {
  return max_position<H>(t.root, t.root_addr);
}

template <TreeHash H>
using InsertionResult = platform::Result<std::pair<LocatedPrunableSubtree<H>, std::vector<IncompleteNode>>, InsertionFailure>;

namespace detail {

template <TreeHash H>
using NodeInsertion = platform::Result<std::pair<PrunableSubtree<H>, std::vector<IncompleteNode>>, InsertionFailure>;

// Wraps `s` in parents with Nil siblings up to the level of `a`, recording the siblings from the
// lowest up. From level 0, index 5 to level 2 it records index 4 at level 0, then index 3 at level
// 1. That `a` contains the subtree is a precondition and is not tested here.
template <TreeHash H>
std::pair<PrunableSubtree<H>, std::vector<IncompleteNode>> lift_to_level(Address a, std::optional<H> h,
                                                                        LocatedPrunableSubtree<H> s, bool m) {
  using T = PrunableSubtree<H>;
  std::vector<IncompleteNode> records;
  Address addr = s.root_addr;
  T node = std::move(s.root);
  while (addr.level() < a.level()) {
    records.push_back({addr.sibling(), m});
    node = addr.is_right_child() ? T::parent(std::nullopt, T(), std::move(node))
                                 : T::parent(std::nullopt, std::move(node), T());
    addr = addr.parent();
  }
  // `h` is the hash already known for `a`, so opening a collapsed leaf into a path does not lose
  // it.
  if (auto* p = node.as_parent()) node = T::parent(std::move(h), p->left, p->right);
  return {std::move(node), std::move(records)};
}

// A new leaf over an existing one at the same address: the hashes must agree; CHECKPOINT and
// MARKED are united, REFERENCE is kept only when both hold it.
template <TreeHash H>
platform::Result<PrunableSubtree<H>, InsertionFailure> merge_equal_leaf(const PrunableValue<H>& existing,
                                                                       const PrunableValue<H>& inserted, Address a) {
  if (inserted.hash != existing.hash) return platform::err(InsertionFailure::conflict(a));
  constexpr uint8_t R = RetentionFlags::REFERENCE;
  const uint8_t e = existing.flags.bits, n = inserted.flags.bits;
  // Existing 5 (CHECKPOINT | REFERENCE) with inserted 2 (MARKED) gives 7 when united, 3 without
  // REFERENCE, and nothing from the last term, so 3. With 4 on both sides the last term keeps the
  // 4.
  const auto f = static_cast<uint8_t>(((e | n) & ~R) | (e & n & R));
  return PrunableSubtree<H>::leaf({existing.hash, RetentionFlags(f)});
}

// Descends from `a` until it reaches the subtree's address, a leaf or a Nil, puts the data in
// there and rebuilds each parent on the way back. Records come from lift_to_level alone, since
// that is where Nil siblings are created.
template <TreeHash H>
NodeInsertion<H> insert_into_node(Address a, const PrunableSubtree<H>& n, LocatedPrunableSubtree<H> s, bool m) {
  using T = PrunableSubtree<H>;
  using Out = std::pair<T, std::vector<IncompleteNode>>;
  if (s.root.is_nil()) return Out{n, {}};
  if (n.is_nil()) return lift_to_level<H>(a, std::nullopt, std::move(s), m);
  if (const auto* lv = n.leaf_value()) {
    // A leaf above the insertion point is opened up. The Nil siblings leave the new node
    // incomplete, so there is no root yet to compare with the leaf's hash.
    if (s.root_addr != a) return lift_to_level<H>(a, lv->hash, std::move(s), m);
    if (const auto* sv = s.root.leaf_value()) {
      auto merged = merge_equal_leaf<H>(*lv, *sv, a);
      if (!merged.ok()) return platform::err(std::move(merged).error());
      return Out{std::move(merged).value(), {}};
    }
    auto* sp = s.root.as_parent();
    if (root_is_computable<H>(s.root)) {
      auto r = compute_root<H>(s.root, a, a.position_range_end());
      if (!r.ok()) return platform::err(InsertionFailure::input_malformed(a));
      // The inserted tree hashes to what the leaf stood for, so it takes the leaf's place and
      // brings the detail back.
      if (r.value() == lv->hash) return Out{std::move(s.root), {}};
      SHARDTREE_EVENT(trace::Severity::Warn, trace::kPrunable, "Insertion conflict",
                      {"cur_root", hash_debug(lv->hash)}, {"new_root", hash_debug(r.value())});
      return platform::err(InsertionFailure::conflict(a));
    }
    // The inserted children are incomplete, so the leaf's hash is kept as an annotation to check
    // them against later.
    return Out{T::parent(lv->hash, sp->left, sp->right), {}};
  }
  auto* p = n.as_parent();
  if (s.root_addr == a) {
    auto merged = merge_checked<H>(n, a, std::move(s.root));
    if (!merged.ok()) return platform::err(merged.error().to_insertion_failure());
    return Out{std::move(merged).value(), {}};
  }
  auto ch = a.children();
  if (!ch) platform::panic(kParentAtLevelZero);
  // The subtree lies strictly below `a` here, so if the left child does not contain it, the right
  // one does.
  bool go_left = ch->first.contains(s.root_addr);
  const T& before = go_left ? p->left : p->right;
  // Must be read before the insertion: the annotation is compared with the children only if this
  // child was not computable before, which is when the insertion may have completed the pair.
  bool was_computable = root_is_computable<H>(before);
  auto sub = insert_into_node<H>(go_left ? ch->first : ch->second, before, std::move(s), m);
  if (!sub.ok()) return sub;
  auto [new_child, records] = std::move(sub).value();
  T new_left = go_left ? std::move(new_child) : p->left;
  T new_right = go_left ? p->right : std::move(new_child);
  if (p->ann && !was_computable) {
    switch (check_parent_annotation<H>(a, p->ann, new_left, new_right)) {
      case AnnotationCheck::Ok: break;
      case AnnotationCheck::Conflict: return platform::err(InsertionFailure::conflict(a));
      case AnnotationCheck::Malformed: return platform::err(InsertionFailure::input_malformed(a));
    }
  }
  return Out{unite<H>(ch->first.level(), p->ann, std::move(new_left), std::move(new_right)), std::move(records)};
}

}  // namespace detail

// Places `subtree` into `tree` (whose root address contains the subtree's), checking the new data
// against what the tree knows there and recording the empty siblings it creates.
template <TreeHash H>
InsertionResult<H> insert_located_subtree(const LocatedPrunableSubtree<H>& tree, LocatedPrunableSubtree<H> subtree,
                                          bool has_marked_leaves) {
  auto before = max_position<H>(tree);
  SHARDTREE_EVENT(trace::Severity::Trace, trace::kPrunable, "Current shard",
                  {"max_position", before ? "Some(" + to_string(*before) + ")" : std::string("None")},
                  {"tree", located_debug<H>(tree)}, {"to_insert", located_debug<H>(subtree)});
  if (!tree.root_addr.contains(subtree.root_addr))
    return platform::err(InsertionFailure::not_contained(subtree.root_addr));
  auto r = detail::insert_into_node<H>(tree.root_addr, tree.root, std::move(subtree), has_marked_leaves);
  if (!r.ok()) return platform::err(std::move(r).error());
  auto [root, records] = std::move(r).value();
  LocatedPrunableSubtree<H> out{tree.root_addr, std::move(root)};
  // A tree that held no data before passes the assertion whatever comes out; one that held data
  // fails it if the result holds none.
  auto after = max_position<H>(out);
  // Insertion never lowers the highest filled position.
  if (before && !(after && *after >= *before))
    platform::panic("assertion failed: new_tree.max_position() >= max_position");
  return std::pair{std::move(out), std::move(records)};
}

namespace detail {

template <TreeHash H>
PrunableSubtree<H> clear_flags_step(std::span<const std::pair<Position, RetentionFlags>> e, Address a,
                                    const PrunableSubtree<H>& n) {
  using T = PrunableSubtree<H>;
  // `e` holds the entries inside the range of `a` in ascending order, as the binary search below
  // requires. Without entries the node is returned as it is. An entry with empty flags clears
  // nothing, yet its path is still rebuilt through unite, which may collapse pairs on it.
  if (e.empty()) return n;
  if (auto* p = n.as_parent()) {
    auto ch = a.children();
    if (!ch) platform::panic(kParentAtLevelZero);
    // This is the first position of the right child. For `a` over 0..7 and entries at 2, 3 and 4
    // it is 4, so k is 2 and the entry at 4 goes right.
    Position split = ch->first.position_range_end();
    auto it = std::lower_bound(e.begin(), e.end(), split,
                               [](const std::pair<Position, RetentionFlags>& x, Position s) { return x.first < s; });
    size_t k = static_cast<size_t>(it - e.begin());
    auto left_part = e.subspan(0, k);
    auto right_part = e.subspan(k);
    if (trace::enabled()) {
      auto render = [](std::span<const std::pair<Position, RetentionFlags>> s) {
        std::string out = "[";
        for (size_t i = 0; i < s.size(); ++i) {
          if (i) out += ", ";
          out += '(';
          out += to_string(s[i].first);
          out += ", ";
          out += s[i].second.debug_string();
          out += ')';
        }
        return out + "]";
      };
      trace::emit({trace::Severity::Trace, trace::kPrunable,
                   "Tree::unite at " + to_string(a) + ", partitioned: " + render(left_part) + " " + render(right_part),
                   {}});
    }
    return unite<H>(ch->first.level(), p->ann, clear_flags_step<H>(left_part, ch->first, p->left),
                    clear_flags_step<H>(right_part, ch->second, p->right));
  }
  if (auto* v = n.leaf_value()) {
    // Several entries can fall into one collapsed leaf, so their flags are united and removed in
    // one step. Clearing 1 from 3 leaves 2; bits that are not set make no difference.
    uint8_t clear = 0;
    for (const auto& [pos, f] : e) clear |= f.bits;
    if (trace::enabled()) {
      std::string m = "In " + to_string(a) + ", clearing [";
      for (size_t i = 0; i < e.size(); ++i) {
        if (i) m += ", ";
        m += '(';
        m += to_string(e[i].first);
        m += ", ";
        m += e[i].second.debug_string();
        m += ')';
      }
      m += ']';
      trace::emit({trace::Severity::Trace, trace::kPrunable, std::move(m), {}});
    }
    return T::leaf({v->hash, RetentionFlags(static_cast<uint8_t>(v->flags.bits & ~clear))});
  }
  // Reached for a Nil: listed positions without data are passed over silently.
  return T();
}

template <TreeHash H>
std::optional<PrunableSubtree<H>> truncate_step(Position p, Address a, const PrunableSubtree<H>& n) {
  using T = PrunableSubtree<H>;
  // A node that ends at or before `p` survives whole, with its annotation. One that reaches past
  // `p` has to be a parent to be cut.
  if (a.max_position() <= p) return n;
  auto* par = n.as_parent();
  if (!par) return std::nullopt;
  auto ch = a.children();
  if (!ch) platform::panic(kParentAtLevelZero);
  // The parent is rebuilt without its annotation, which also covered the positions now removed.
  // Cutting 0..3 at 1 keeps the child over 0..1 as it is and puts a Nil in place of 2..3.
  if (p < ch->second.position_range_start()) {
    auto l = truncate_step<H>(p, ch->first, par->left);
    if (!l) return std::nullopt;
    return unite<H>(ch->first.level(), std::nullopt, std::move(*l), T());
  }
  auto r = truncate_step<H>(p, ch->second, par->right);
  if (!r) return std::nullopt;
  // `p` is in the right half, so the left child lies wholly before it and is copied unchanged.
  return unite<H>(ch->first.level(), std::nullopt, par->left, std::move(*r));
}

}  // namespace detail

// Removes, at each listed position, the listed flags; branches that no longer hold retained data
// collapse through `unite`.
template <TreeHash H>
LocatedPrunableSubtree<H> clear_retention_flags(const LocatedPrunableSubtree<H>& t,
                                                const std::map<Position, RetentionFlags>& to_clear) {
  // std::map iterates in key order, which gives the sorted entries that clear_flags_step needs.
  std::vector<std::pair<Position, RetentionFlags>> e(to_clear.begin(), to_clear.end());
  return {t.root_addr, detail::clear_flags_step<H>(e, t.root_addr, t.root)};
}

// Everything after `p` becomes empty; absent when the path to `p` meets a Nil or a pruned leaf
// whose range extends past `p`.
template <TreeHash H>
std::optional<LocatedPrunableSubtree<H>> truncate_to_position(const LocatedPrunableSubtree<H>& t, Position p) {
  if (!t.root_addr.contains_position(p)) return std::nullopt;
  auto r = detail::truncate_step<H>(p, t.root_addr, t.root);
  if (!r) return std::nullopt;
  return LocatedPrunableSubtree<H>{t.root_addr, std::move(*r)};
}

// Like truncation, but a leaf or Nil straddling `p` is dropped whole.
template <TreeHash H>
PrunableSubtree<H> cut_after_position(Position p, Address a, const PrunableSubtree<H>& n) {
  using T = PrunableSubtree<H>;
  if (p < a.position_range_start()) return T();
  if (a.max_position() <= p) return n;
  auto* par = n.as_parent();
  // Where truncate_step gives up, a Nil takes the node's place, so the caller gets a tree in any
  // case: a leaf over 0..3 cut at 1 becomes Nil.
  if (!par) return T();
  auto ch = a.children();
  if (!ch) platform::panic(kParentAtLevelZero);
  if (p < ch->second.position_range_start())
    return unite<H>(ch->first.level(), std::nullopt, cut_after_position<H>(p, ch->first, par->left), T());
  return unite<H>(ch->first.level(), std::nullopt, par->left, cut_after_position<H>(p, ch->second, par->right));
}

}  // namespace shardtree
