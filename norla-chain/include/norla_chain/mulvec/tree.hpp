#pragma once
// The Mulvec note commitment tree: depth 29, SHA-256-compression nodes, appended one leaf at a time.
#include <array>
#include <cstdint>
#include <string>

#include "norla_chain/parallel/tree_core.hpp"
#include "norla_chain/parallel/tree_forms.hpp"
#include "platform/result.hpp"

namespace norla_chain::mulvec::tree {

inline constexpr std::uint8_t kDepth = 29;

struct Node {
  std::array<std::uint8_t, 32> b{};
  const std::array<std::uint8_t, 32>& bytes() const { return b; }
  // One SHA-256 compression of left || right from the standard initial value, output big-endian; the
  // level is not used.
  static Node combine(incrementalmerkletree::Level level, const Node& left, const Node& right);
  static Node empty_leaf() { return Node{}; }
  // Height above 29 panics (index out of bounds).
  static Node empty_root(incrementalmerkletree::Level height);
  std::string debug_string() const;
  friend bool operator==(const Node&, const Node&) = default;
};

// The 30 empty-subtree roots, root first: entry j is E(29 - j).
const std::array<Node, 30>& mulvec_empty_roots();

struct TreeFullError {
  static constexpr const char* kText = "the note commitment tree is full";
  std::string to_string() const { return kText; }
  friend bool operator==(TreeFullError, TreeFullError) = default;
};

class NoteCommitmentTree : public parallel::tree::TreeCore<Node, kDepth> {
 public:
  using TreeCore::TreeCore;
  std::array<std::uint8_t, 32> root() const { return root_node().b; }
  std::optional<std::array<std::uint8_t, 32>> cached_root() const {
    auto c = cached_root_node();
    if (!c) return std::nullopt;
    return c->b;
  }
  std::uint64_t note_commitment_tree_size() const { return size(); }
  // Fails, unchanged, when the last leaf is at position 2^29 - 1.
  [[nodiscard]] platform::Status<TreeFullError> append(const std::array<std::uint8_t, 32>& cm);
  std::string debug_string() const;
};

inline std::array<std::uint8_t, 32> mulvec_note_commitment_tree_root(const NoteCommitmentTree& t) { return t.root(); }
inline bool mulvec_note_commitment_tree_eq(const NoteCommitmentTree& a, const NoteCommitmentTree& b) { return a == b; }

namespace legacy {
using LegacyNoteCommitmentTree = parallel::tree::LegacyNoteCommitmentTree<Node, std::array<std::uint8_t, 32>>;
LegacyNoteCommitmentTree to_legacy(const NoteCommitmentTree& t);
NoteCommitmentTree from_legacy(const LegacyNoteCommitmentTree& l);
}  // namespace legacy

}  // namespace norla_chain::mulvec::tree
