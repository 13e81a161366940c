#pragma once
// Persistent witness trees: append-only binary Merkle trees of depth 32 over Moravi base-field
// leaves that remember only what witnesses of marked leaves need. The frontier is a row of perfect
// subtrees (the binary digits of the leaf count); below each subtree, nodes are retained only on the
// paths of marked leaves, everything else is kept as its hash alone. Retained nodes are shared and
// reference counted (atomically), so a copy of a tree is constant time and copies share structure; a
// change copies only the shared nodes on the path it touches.
//
// One structure, two node hashes:
//   DepositRightWalletTree Poseidon over (0x50425300 + level, left, right); the empty leaf is 0.
//   WalletCommitmentTree  the Tesmara Merkle hash over note commitments; the empty leaf is 2.
//
// A tree object is not synchronised: appends and forgets need exclusive access; root and witness
// requests on an unchanged tree may come from several threads (the root is computed once per state).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brelm_token_primitives/witness_tree_error.hpp"
#include "marso_curves/fields.hpp"
#include "platform/persistent_ordered_map.hpp"
#include "platform/result.hpp"

namespace brelm_token_primitives {

using marso_curves::Bytes32;
using marso_curves::Fp;

inline constexpr unsigned kWitnessTreeDepth = 32;
inline constexpr std::uint64_t kWitnessTreeCapacity = std::uint64_t{1} << kWitnessTreeDepth;

struct RetainedNode;

// One perfect subtree by value: its root hash and, when a marked leaf lies below, the retained node.
struct SubtreeRef {
  Fp hash{};
  std::shared_ptr<RetainedNode> node;
};

// A retained node: a marked leaf (no data; its hash is the referring SubtreeRef's) or a parent with
// the lower-position half first. A parent exists only while one of its children retains a node.
struct RetainedNode {
  enum class Kind : std::uint8_t { Leaf, Parent };
  Kind kind = Kind::Leaf;
  SubtreeRef left;   // Parent only
  SubtreeRef right;  // Parent only
};

// Releases `subtree`'s nodes on the path to `position` that no longer serve another retained leaf.
// `depth` is the subtree's height; position bits from depth - 1 down to 0 choose the path. Nodes shared
// with other holders are copied before they change; hashes never change.
void forget_leaf(SubtreeRef& subtree, std::size_t depth, std::uint32_t position);

// The authentication path of one leaf: the leaf value and its 32 siblings, leaf level first.
struct WitnessPath {
  Fp leaf{};
  std::array<Fp, kWitnessTreeDepth> siblings{};

  std::array<Bytes32, kWitnessTreeDepth> sibling_bytes() const;
};

// Walks from `root` (height 32) along `position`'s bits, most significant first: "missing wallet
// witness" when a node on the way is not retained, "wallet witness does not match the note" when the
// reached leaf is not a marked one.
[[nodiscard]] platform::Result<WitnessPath, WitnessTreeError> witness_path(const SubtreeRef& root,
                                                                    std::uint32_t position);

// Node hash of the deposit-right tree; its tree names the leaf and room errors.
struct DepositRightHash {
  static Fp node(std::uint8_t level, const Fp& left, const Fp& right);
  static const Fp& empty_root(unsigned level);  // level 0 to 32
  static constexpr WitnessTreeKind kTree = WitnessTreeKind::DepositRight;
};

// Node hash of the note-commitment tree.
struct NoteCommitmentHash {
  static Fp node(std::uint8_t level, const Fp& left, const Fp& right);
  static const Fp& empty_root(unsigned level);  // level 0 to 32
  static constexpr WitnessTreeKind kTree = WitnessTreeKind::NoteCommitment;
};

// Joins two subtrees of height `level` into their parent; the parent retains a node exactly when one
// of the children does.
template <class Hash>
SubtreeRef join_subtrees(std::uint8_t level, SubtreeRef left, SubtreeRef right);

// A new mark of a batch: the mark's key and the position of a leaf of that batch.
struct BatchMark {
  Bytes32 key{};
  std::uint32_t position = 0;
};

template <class Hash>
class WitnessTree {
 public:
  using Marks = platform::PersistentOrderedMap<Bytes32, std::uint32_t>;

  WitnessTree();
  // Copies are cheap (shared nodes), and a move is a copy, so no tree is ever left without a root cell.
  WitnessTree(const WitnessTree&) = default;
  WitnessTree& operator=(const WitnessTree&) = default;

  // A tree that continues from a frontier: `slots[h]` must be present exactly for the one bits of
  // `size` (slot 32 alone when the tree is full), each the canonical encoding of a subtree root. No
  // leaf below it is marked. "invalid witness tree frontier" or the policy's noncanonical text.
  [[nodiscard]] static platform::Result<WitnessTree, WitnessTreeError> from_frontier(
      std::uint64_t size, const std::array<std::optional<Bytes32>, kWitnessTreeDepth + 1>& slots);

  // Copies share every node and the mark map; either copy may then change alone.
  WitnessTree copy() const { return *this; }

  // Appends one leaf (canonical little-endian encoding), marked under `mark` when given. Fails with the
  // policy's noncanonical or full text, or "invalid wallet witness mark" for a mark already present;
  // nothing changes on failure.
  [[nodiscard]] platform::Status<WitnessTreeError> append_leaf(const Bytes32& leaf, const std::optional<Bytes32>& mark);

  // Appends `leaves` in order, marking the leaves `marks` name, then forgets each key of `forget` in
  // order. Every check comes first (canonical leaves, room, marks naming distinct new positions with
  // distinct keys not already marked): nothing changes on failure.
  [[nodiscard]] platform::Status<WitnessTreeError> append_batch(std::span<const Bytes32> leaves,
                                                           std::span<const BatchMark> marks,
                                                           std::span<const Bytes32> forget);

  // Removes a mark and the retained nodes only it needed; an unknown mark changes nothing (and a
  // computed root stays cached). The root never changes.
  void forget_mark(const Bytes32& mark);

  // The root with its retained nodes, computed once per state.
  const SubtreeRef& tree_root() const;
  Bytes32 root_bytes() const { return tree_root().hash.to_bytes(); }

  // The witness of the leaf at `position` against this state's root.
  [[nodiscard]] platform::Result<WitnessPath, WitnessTreeError> witness(std::uint32_t position) const {
    return witness_path(tree_root(), position);
  }
  std::optional<std::uint32_t> mark_position(const Bytes32& mark) const;

  std::uint64_t size() const noexcept { return next_position_; }
  bool full() const noexcept { return next_position_ == kWitnessTreeCapacity; }
  const Marks& marks() const noexcept { return marks_; }
  // Slot h is the perfect subtree of 2^h leaves for bit h of the size (slot 32 only when full).
  const std::array<std::optional<SubtreeRef>, kWitnessTreeDepth + 1>& slots() const noexcept { return slots_; }
  // Distinct nodes retained under the slots (for accounting: forgetting marks makes it shrink).
  std::size_t retained_node_count() const;

 private:
  struct RootCell;
  void append_unchecked(const Fp& leaf, const std::optional<Bytes32>& mark);
  void clear_root() { root_ = std::make_shared<RootCell>(); }

  std::array<std::optional<SubtreeRef>, kWitnessTreeDepth + 1> slots_{};
  Marks marks_;
  std::uint64_t next_position_ = 0;
  // Shared between copies of one unchanged state; every change replaces it with an empty cell.
  std::shared_ptr<RootCell> root_;
};

using DepositRightWalletTree = WitnessTree<DepositRightHash>;
// The wallet's note-commitment tree; its marks are keyed by the marked leaf's 32-byte value.
using WalletCommitmentTree = WitnessTree<NoteCommitmentHash>;

extern template class WitnessTree<DepositRightHash>;
extern template class WitnessTree<NoteCommitmentHash>;
extern template SubtreeRef join_subtrees<DepositRightHash>(std::uint8_t, SubtreeRef, SubtreeRef);
extern template SubtreeRef join_subtrees<NoteCommitmentHash>(std::uint8_t, SubtreeRef, SubtreeRef);

// The wallet tree's batch update: appends `leaves`, records `marks`, then forgets `forget` in order
// (the marks of spent notes, so retained paths do not grow). Fails with "invalid note commitment",
// "wallet commitment tree full" or "invalid wallet witness mark", changing nothing.
[[nodiscard]] platform::Status<WitnessTreeError> apply_wallet_tree_batch(WalletCommitmentTree& tree,
                                                                    std::span<const Bytes32> leaves,
                                                                    std::span<const BatchMark> marks,
                                                                    std::span<const Bytes32> forget);

// The witness of a marked deposit right as its spenders take it: position, leaf and siblings as
// canonical encodings. "missing deposit-right wallet witness" for a mark the tree does not hold; the
// walk's own failures otherwise.
struct DepositRightPath {
  std::uint32_t position = 0;
  Bytes32 leaf{};
  std::array<Bytes32, kWitnessTreeDepth> siblings{};  // leaf level first
};
[[nodiscard]] platform::Result<DepositRightPath, WitnessTreeError> deposit_right_path(
    const DepositRightWalletTree& tree, const Bytes32& mark);

}  // namespace brelm_token_primitives
