#pragma once
// The Velmont note commitment tree: depth 32, Pedersen-hash nodes (Ternak base elements), filled by
// batch insertion of aligned chunks reduced in parallel.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "norla_chain/parallel/batch_frontier.hpp"
#include "norla_chain/parallel/tree_core.hpp"
#include "norla_chain/parallel/tree_forms.hpp"
#include "ternak/scalar.hpp"

namespace velmont_crypto {
struct Node;
}

namespace norla_chain::velmont::tree {

inline constexpr std::uint8_t kDepth = 32;
using parallel::tree::NoteCommitmentSubtreeIndex;

// A node: the 32-byte little-endian encoding of a Ternak base element.
struct Node {
  std::array<std::uint8_t, 32> b{};
  static Node from_crypto(const velmont_crypto::Node& n);
  static Node from_base(const ternak::TernakBase& x) { return Node{ternak::ternak_base_to_bytes(x)}; }
  const std::array<std::uint8_t, 32>& bytes() const { return b; }
  // The Pedersen hash of the pool library, out of line so this header needs none of it.
  static Node combine(incrementalmerkletree::Level level, const Node& left, const Node& right);
  static Node empty_leaf();
  static Node empty_root(incrementalmerkletree::Level h);
  std::string debug_string() const;
  friend bool operator==(const Node&, const Node&) = default;
};

struct TreeFullError {
  static constexpr const char* kText = "The note commitment tree is full";
  std::string to_string() const { return kText; }
  friend bool operator==(TreeFullError, TreeFullError) = default;
};

inline constexpr const char* kInvalidRoot = "Invalid ternak::Base value for Velmont note commitment tree root";

class NoteCommitmentTree : public parallel::tree::TreeCore<Node, kDepth> {
 public:
  using TreeCore::TreeCore;
  // The root as a Ternak base element; a non-canonical root node panics with kInvalidRoot.
  ternak::TernakBase root() const;
  std::optional<ternak::TernakBase> cached_root() const;
  std::uint64_t note_commitment_tree_size() const { return size(); }
  std::optional<NoteCommitmentSubtreeIndex> tree_subtree_index() const { return subtree_index(); }
  bool tree_is_complete_subtree() const { return is_complete_subtree(); }
  // The RPC's serialized commitment tree.
  std::vector<std::uint8_t> serialized() const { return parallel::tree::serialized_commitment_tree(frontier()); }
};

inline ternak::TernakBase velmont_note_commitment_tree_root(const NoteCommitmentTree& t) { return t.root(); }
inline bool velmont_note_commitment_tree_eq(const NoteCommitmentTree& a, const NoteCommitmentTree& b) { return a == b; }

// Batch insertion by aligned chunks into a depth-32 frontier (the error is the depth failure of a full
// tree, MaxDepthExceeded { depth: 33 }).
[[nodiscard]] platform::Result<parallel::batch_frontier::CompletedSubtree<Node>, incrementalmerkletree::FrontierFailure>
velmont_batch_insert(incrementalmerkletree::Frontier<Node, kDepth>& f, std::span<const Node> leaves);

// Appends a block's Velmont commitments to the tree; clears the cached root when the tree changed and
// fills it again on success.
[[nodiscard]] platform::Result<parallel::batch_frontier::CompletedSubtree<Node>, TreeFullError> velmont_append_batch(
    NoteCommitmentTree& t, std::span<const Node> leaves);

namespace legacy {
using LegacyNoteCommitmentTree = parallel::tree::LegacyNoteCommitmentTree<Node, ternak::TernakBase>;
LegacyNoteCommitmentTree to_legacy(const NoteCommitmentTree& t);
NoteCommitmentTree from_legacy(const LegacyNoteCommitmentTree& l);
}  // namespace legacy

}  // namespace norla_chain::velmont::tree
