// The generic persistent witness tree and its two node hashes. Everything here works on public
// data (commitments, positions, mark keys), so branches on it are fine.
#include "brelm_token_primitives/witness_tree.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "brelm_zavi/deposit_right.hpp"
#include "platform/panic.hpp"
#include "tesmara/tree.hpp"

namespace brelm_token_primitives {

namespace {

namespace wte = witness_tree_error;

// A leaf node carries no hash; its presence in a SubtreeRef is what marks the leaf as retained.
// The hash sits beside it in the SubtreeRef.
std::shared_ptr<RetainedNode> new_leaf_node() {
  auto n = std::make_shared<RetainedNode>();
  n->kind = RetainedNode::Kind::Leaf;
  return n;
}

// Copy-on-write: a count of one is final, since the node is reached only through nodes this tree
// owns alone and one tree object has one writer.
RetainedNode& make_private(std::shared_ptr<RetainedNode>& p) {
  // The copy is shallow: both versions now point at the same children, so their counts rise above
  // one and a descent copies them in turn. Just the path being changed is duplicated.
  if (p.use_count() != 1) p = std::make_shared<RetainedNode>(*p);
  return *p;
}

}  // namespace

// The same node hash that deposit_right_climb uses, so a path taken from this tree climbs to the
// same root there.
Fp DepositRightHash::node(std::uint8_t level, const Fp& left, const Fp& right) {
  return brelm_zavi::deposit_right_node_hash(level, left, right);
}

const Fp& DepositRightHash::empty_root(unsigned level) { return brelm_zavi::deposit_right_empty_root(level); }

Fp NoteCommitmentHash::node(std::uint8_t level, const Fp& left, const Fp& right) {
  return tesmara::tesmara_merkle_combine(level, tesmara::MerkleHashTesmara::from_fp(left),
                                         tesmara::MerkleHashTesmara::from_fp(right))
      .inner;
}

const Fp& NoteCommitmentHash::empty_root(unsigned level) {
  // Built once, on first use. It has one entry more than the depth because the root of a wholly
  // empty tree is needed too.
  static const std::array<Fp, kWitnessTreeDepth + 1> table = [] {
    std::array<Fp, kWitnessTreeDepth + 1> t{};
    for (unsigned l = 0; l <= kWitnessTreeDepth; ++l) t[l] = tesmara::tesmara_empty_root(static_cast<std::uint8_t>(l)).inner;
    return t;
  }();
  BRELM_ASSERT(level <= kWitnessTreeDepth, "note commitment tree level out of range");
  return table[level];
}

std::array<Bytes32, kWitnessTreeDepth> WitnessPath::sibling_bytes() const {
  std::array<Bytes32, kWitnessTreeDepth> out{};
  for (unsigned h = 0; h < kWitnessTreeDepth; ++h) out[h] = siblings[h].to_bytes();
  return out;
}

// Hashes two subtrees of equal height into their parent. A parent node is allocated only if a
// child retains something, so subtrees without marks shrink to a single hash and memory follows
// the marks, not the leaf count.
template <class Hash>
SubtreeRef join_subtrees(std::uint8_t level, SubtreeRef left, SubtreeRef right) {
  SubtreeRef out;
  out.hash = Hash::node(level, left.hash, right.hash);
  if (left.node || right.node) {
    auto parent = std::make_shared<RetainedNode>();
    parent->kind = RetainedNode::Kind::Parent;
    parent->left = std::move(left);
    parent->right = std::move(right);
    out.node = std::move(parent);
  }
  return out;
}

// Removes one retained leaf and then, on the way back up, each parent left with no retained child.
// Hashes are untouched, so the root stays the same. At depth 3, position 5 (binary 101) leads
// right, left, right.
void forget_leaf(SubtreeRef& subtree, std::size_t depth, std::uint32_t position) {
  if (!subtree.node) return;
  RetainedNode& n = make_private(subtree.node);
  if (n.kind == RetainedNode::Kind::Parent) {
    // depth 0 under a parent cannot occur in a well-formed tree; the modulo keeps the shift defined.
    const std::size_t bit = (depth + 31u) % 32u;
    SubtreeRef& child = ((position >> bit) & 1u) ? n.right : n.left;
    forget_leaf(child, depth == 0 ? 0 : depth - 1, position);
    // Another marked leaf below this parent still needs it for its path, so the pruning stops
    // here.
    if (n.left.node || n.right.node) return;
  }
  subtree.node.reset();
}

// Walks from the root down, storing at index h the sibling hash at height h, so the siblings come
// out in leaf-to-root order. It needs a retained node at each step: a gap on the way gives
// MissingWitness, and an end that is not a retained leaf gives WitnessMismatch.
platform::Result<WitnessPath, WitnessTreeError> witness_path(const SubtreeRef& root, std::uint32_t position) {
  WitnessPath out;
  const SubtreeRef* cur = &root;
  for (int h = static_cast<int>(kWitnessTreeDepth) - 1; h >= 0; --h) {
    if (!cur->node || cur->node->kind != RetainedNode::Kind::Parent) return platform::err(wte::MissingWitness{});
    const bool right = (position >> h) & 1u;
    out.siblings[static_cast<unsigned>(h)] = right ? cur->node->left.hash : cur->node->right.hash;
    cur = right ? &cur->node->right : &cur->node->left;
  }
  if (!cur->node || cur->node->kind != RetainedNode::Kind::Leaf) return platform::err(wte::WitnessMismatch{});
  out.leaf = cur->hash;
  return out;
}

// Holds the lazily computed root. A once_flag cannot be reset, so code that changes the tree calls
// clear_root first instead of reusing a filled cell.
template <class Hash>
struct WitnessTree<Hash>::RootCell {
  std::once_flag once;
  SubtreeRef root;
};

template <class Hash>
WitnessTree<Hash>::WitnessTree() : root_(std::make_shared<RootCell>()) {}

// Rebuilds a tree from hashes alone. Slot h must be present exactly when bit h of size is set:
// size 6 (binary 110) needs slots 1 and 2 and no others. The slots carry no nodes, so leaves from
// before this point have no witness here.
template <class Hash>
platform::Result<WitnessTree<Hash>, WitnessTreeError> WitnessTree<Hash>::from_frontier(
    std::uint64_t size, const std::array<std::optional<Bytes32>, kWitnessTreeDepth + 1>& slots) {
  if (size > kWitnessTreeCapacity) return platform::err(wte::InvalidFrontier{});
  WitnessTree t;
  for (unsigned h = 0; h <= kWitnessTreeDepth; ++h) {
    if (slots[h].has_value() != (((size >> h) & 1u) != 0)) return platform::err(wte::InvalidFrontier{});
    if (!slots[h]) continue;
    const auto v = Fp::from_bytes(*slots[h]);
    if (!v.has_value_vartime()) return platform::err(wte::NoncanonicalLeaf{Hash::kTree});
    t.slots_[h] = SubtreeRef{v.value, nullptr};
  }
  t.next_position_ = size;
  return t;
}

// Works like adding one to a binary counter. With 3 leaves, slots 0 and 1 are filled; the new leaf
// joins slot 0, the pair joins slot 1, and the result lands in slot 2. Callers must already have
// checked capacity and the mark and cleared the cached root.
template <class Hash>
void WitnessTree<Hash>::append_unchecked(const Fp& leaf, const std::optional<Bytes32>& mark) {
  SubtreeRef carry{leaf, nullptr};
  if (mark) {
    marks_.insert(*mark, static_cast<std::uint32_t>(next_position_));
    carry.node = new_leaf_node();
  }
  unsigned h = 0;
  for (; h < kWitnessTreeDepth; ++h) {
    if (!slots_[h]) break;
    // The stored subtree holds the earlier leaves, so it goes on the left.
    SubtreeRef left = std::move(*slots_[h]);
    slots_[h].reset();
    carry = join_subtrees<Hash>(static_cast<std::uint8_t>(h), std::move(left), std::move(carry));
  }
  // When the last free position is filled, h has reached kWitnessTreeDepth, and the full tree sits
  // in the extra top slot.
  slots_[h] = std::move(carry);
  ++next_position_;
}

template <class Hash>
platform::Status<WitnessTreeError> WitnessTree<Hash>::append_leaf(const Bytes32& leaf,
                                                                  const std::optional<Bytes32>& mark) {
  const auto v = Fp::from_bytes(leaf);
  if (!v.has_value_vartime()) return platform::err(wte::NoncanonicalLeaf{Hash::kTree});
  // The checks come before clear_root, so a refused leaf leaves the tree and its cached root
  // unchanged.
  if (next_position_ >= kWitnessTreeCapacity) return platform::err(wte::Full{Hash::kTree});
  if (mark && marks_.contains(*mark)) return platform::err(wte::InvalidMark{});
  clear_root();
  append_unchecked(v.value, mark);
  return {};
}

// Either the whole batch applies or none of it: leaves and marks are checked before the first
// change. Marks are forgotten last, so a batch can also forget a mark it has just added; unknown
// keys in forget are ignored.
template <class Hash>
platform::Status<WitnessTreeError> WitnessTree<Hash>::append_batch(std::span<const Bytes32> leaves,
                                                                   std::span<const BatchMark> marks,
                                                                   std::span<const Bytes32> forget) {
  std::vector<Fp> values;
  values.reserve(leaves.size());
  for (const Bytes32& b : leaves) {
    const auto v = Fp::from_bytes(b);
    if (!v.has_value_vartime()) return platform::err(wte::NoncanonicalLeaf{Hash::kTree});
    values.push_back(v.value);
  }
  // Written as a subtraction from the capacity so that the sum of size and batch cannot overflow.
  if (leaves.size() > kWitnessTreeCapacity - next_position_) return platform::err(wte::Full{Hash::kTree});
  // Marks by batch offset; each must name a distinct new leaf under a key neither repeated nor present.
  std::vector<std::optional<Bytes32>> by_offset(leaves.size());
  std::vector<Bytes32> keys;
  keys.reserve(marks.size());
  for (const BatchMark& m : marks) {
    // With 10 leaves present and 3 new ones, positions 10 to 12 pass. The first comparison keeps
    // the unsigned subtraction from wrapping.
    if (m.position < next_position_ || m.position - next_position_ >= leaves.size())
      return platform::err(wte::InvalidMark{});
    auto& slot = by_offset[static_cast<std::size_t>(m.position - next_position_)];
    if (slot || marks_.contains(m.key)) return platform::err(wte::InvalidMark{});
    slot = m.key;
    keys.push_back(m.key);
  }
  // Sorting puts equal keys side by side, which catches a key used for two different leaves of
  // this batch.
  std::sort(keys.begin(), keys.end());
  if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) return platform::err(wte::InvalidMark{});

  // An empty batch keeps the cached root; forget_mark clears it itself if it removes something.
  if (!leaves.empty()) clear_root();
  for (std::size_t i = 0; i < values.size(); ++i) append_unchecked(values[i], by_offset[i]);
  for (const Bytes32& k : forget) forget_mark(k);
  return {};
}

template <class Hash>
void WitnessTree<Hash>::forget_mark(const Bytes32& mark) {
  const std::optional<std::uint32_t> removed = marks_.erase(mark);
  if (!removed) return;
  // Dropped first, so the old root's references do not force copies of nodes only this tree holds.
  clear_root();
  const std::uint32_t p = *removed;
  if (slots_[kWitnessTreeDepth]) {
    forget_leaf(*slots_[kWitnessTreeDepth], kWitnessTreeDepth, p);
    return;
  }
  // Slots cover positions from the highest filled slot down. With 6 leaves, slot 2 covers 0 to 3
  // and slot 1 covers 4 and 5, so position 5 is passed over at sum 4 and found at sum 6.
  // forget_leaf reads just the bits below the slot's height, so no offset is subtracted.
  std::uint64_t sum = 0;
  for (int h = static_cast<int>(kWitnessTreeDepth) - 1; h >= 0; --h) {
    auto& slot = slots_[static_cast<unsigned>(h)];
    if (!slot) continue;
    sum += std::uint64_t{1} << h;
    if (p < sum) {
      forget_leaf(*slot, static_cast<unsigned>(h), p);
      return;
    }
  }
}

// Folds the slots into one root, once per cell. With 5 leaves, slot 0 is joined with an empty
// leaf, the result with an empty subtree at level 1, and slot 2 then goes on its left. The
// reference points into the cell, so it must not outlive a change to the tree.
template <class Hash>
const SubtreeRef& WitnessTree<Hash>::tree_root() const {
  RootCell& cell = *root_;
  std::call_once(cell.once, [&] {
    if (slots_[kWitnessTreeDepth]) {
      // A full tree is already one subtree, with nothing left to join.
      cell.root = *slots_[kWitnessTreeDepth];
      return;
    }
    std::optional<SubtreeRef> acc;
    for (unsigned h = 0; h < kWitnessTreeDepth; ++h) {
      const auto level = static_cast<std::uint8_t>(h);
      const SubtreeRef empty{Hash::empty_root(h), nullptr};
      if (slots_[h])
        acc = join_subtrees<Hash>(level, *slots_[h], acc ? std::move(*acc) : empty);
      else if (acc)
        acc = join_subtrees<Hash>(level, std::move(*acc), empty);
    }
    // With no leaf at all, nothing was accumulated and the root is the empty root at full depth.
    cell.root = acc ? std::move(*acc) : SubtreeRef{Hash::empty_root(kWitnessTreeDepth), nullptr};
  });
  return cell.root;
}

template <class Hash>
std::optional<std::uint32_t> WitnessTree<Hash>::mark_position(const Bytes32& mark) const {
  const std::uint32_t* p = marks_.find(mark);
  if (!p) return std::nullopt;
  return *p;
}

// Counts distinct nodes reachable from the slots, so one reached twice counts once. Parents built
// just for the cached root are not included.
template <class Hash>
std::size_t WitnessTree<Hash>::retained_node_count() const {
  std::unordered_set<const RetainedNode*> seen;
  std::vector<const RetainedNode*> todo;
  for (const auto& s : slots_)
    if (s && s->node) todo.push_back(s->node.get());
  while (!todo.empty()) {
    const RetainedNode* n = todo.back();
    todo.pop_back();
    if (!seen.insert(n).second) continue;
    if (n->kind != RetainedNode::Kind::Parent) continue;
    if (n->left.node) todo.push_back(n->left.node.get());
    if (n->right.node) todo.push_back(n->right.node.get());
  }
  return seen.size();
}

platform::Status<WitnessTreeError> apply_wallet_tree_batch(WalletCommitmentTree& tree, std::span<const Bytes32> leaves,
                                                           std::span<const BatchMark> marks,
                                                           std::span<const Bytes32> forget) {
  return tree.append_batch(leaves, marks, forget);
}

// Looks up the position by mark, then the witness by position. An unknown mark gets the
// deposit-right error, while a failure in the path itself is passed on unchanged.
platform::Result<DepositRightPath, WitnessTreeError> deposit_right_path(const DepositRightWalletTree& tree,
                                                                        const Bytes32& mark) {
  const std::optional<std::uint32_t> p = tree.mark_position(mark);
  if (!p) return platform::err(wte::MissingDepositRightWitness{});
  auto w = tree.witness(*p);
  if (!w.ok()) return platform::err(std::move(w).error());
  return DepositRightPath{*p, w.value().leaf.to_bytes(), w.value().sibling_bytes()};
}

// The template bodies live in this source file, so a new hash type needs its own instantiations
// here or its users will not link.
template class WitnessTree<DepositRightHash>;
template class WitnessTree<NoteCommitmentHash>;
template SubtreeRef join_subtrees<DepositRightHash>(std::uint8_t, SubtreeRef, SubtreeRef);
template SubtreeRef join_subtrees<NoteCommitmentHash>(std::uint8_t, SubtreeRef, SubtreeRef);

}  // namespace brelm_token_primitives
