#pragma once
// The Tesmara tree type (also the Harvenel pool's): depth 32, filled level by level so that each layer of
// a batch is one call of the node hash's batched form. The tree is written against a node-hash interface
// (`TesmaraNodeHash`): the Corvantile MerkleCRH node binds to it.
#include <concepts>
#include <cstdint>
#include <span>
#include <string>

#include "norla_chain/parallel/batch_frontier.hpp"
#include "norla_chain/parallel/tree_core.hpp"
#include "norla_chain/parallel/tree_forms.hpp"
#include "norla_chain/tesmara/node.hpp"

namespace norla_chain::tesmara::tree {

inline constexpr std::uint8_t kDepth = 32;

// A node hash with a batched layer form: out[i] = combine(level, nodes[2i], nodes[2i+1]).
template <class H>
concept TesmaraNodeHash = incrementalmerkletree::TreeHash<H> &&
                          requires(std::uint8_t level, std::span<const H> nodes, std::span<H> out, const H& h) {
                            H::combine_layer(level, nodes, out);
                            { h.bytes() } -> std::convertible_to<std::span<const std::uint8_t, 32>>;
                          };

struct TreeFullError {
  static constexpr const char* kText = "The note commitment tree is full";
  std::string to_string() const { return kText; }
  friend bool operator==(TreeFullError, TreeFullError) = default;
};

template <TesmaraNodeHash H>
class BasicNoteCommitmentTree : public parallel::tree::TreeCore<H, kDepth> {
 public:
  using parallel::tree::TreeCore<H, kDepth>::TreeCore;
  H root() const { return this->root_node(); }
  std::optional<H> cached_root() const { return this->cached_root_node(); }
  std::uint64_t note_commitment_tree_size() const { return this->size(); }
  auto tesmara_subtree_index() const { return this->subtree_index(); }
  std::vector<std::uint8_t> serialized() const { return parallel::tree::serialized_commitment_tree(this->frontier()); }
};

namespace batch {
template <TesmaraNodeHash H>
struct LayerHash {
  void operator()(std::uint8_t level, std::span<const H> nodes, std::span<H> out) const {
    H::combine_layer(level, nodes, out);
  }
};

// Batch insertion level by level into a depth-32 frontier.
template <TesmaraNodeHash H>
[[nodiscard]] platform::Result<parallel::batch_frontier::CompletedSubtree<H>, incrementalmerkletree::FrontierFailure>
batch_insert(incrementalmerkletree::Frontier<H, kDepth>& f, std::span<const H> leaves) {
  return parallel::batch_frontier::batch_insert(f, leaves,
                                                parallel::batch_frontier::LayerReducer<H, LayerHash<H>>{LayerHash<H>{}});
}

// Appends a block's commitments; clears the cached root when the tree changed and refills it on success.
template <TesmaraNodeHash H>
[[nodiscard]] platform::Result<parallel::batch_frontier::CompletedSubtree<H>, TreeFullError> append_batch(
    BasicNoteCommitmentTree<H>& t, std::span<const H> leaves) {
  auto f = t.frontier();
  auto r = batch_insert(f, leaves);
  if (!r) return platform::err(TreeFullError{});
  if (f.tree_size() != t.size()) t.replace_frontier(std::move(f));
  (void)t.root_node();
  return std::move(r).value();
}
}  // namespace batch

namespace legacy {
template <TesmaraNodeHash H>
using LegacyNoteCommitmentTree = parallel::tree::LegacyNoteCommitmentTree<H, H>;
template <TesmaraNodeHash H>
LegacyNoteCommitmentTree<H> to_legacy(const BasicNoteCommitmentTree<H>& t) {
  return {parallel::tree::frontier_to_legacy(t.frontier()), t.cached_root()};
}
template <TesmaraNodeHash H>
BasicNoteCommitmentTree<H> from_legacy(const LegacyNoteCommitmentTree<H>& l) {
  return BasicNoteCommitmentTree<H>(parallel::tree::frontier_from_legacy<H, kDepth>(l.inner), l.cached_root);
}
}  // namespace legacy

// The Tesmara tree type, shared by the Harvenel pool.
using NoteCommitmentTree = BasicNoteCommitmentTree<tesmara::Node>;
static_assert(TesmaraNodeHash<tesmara::Node>);
inline marso_curves::Fp tesmara_note_commitment_tree_root(const NoteCommitmentTree& t) { return t.root().x; }
inline bool tesmara_note_commitment_tree_eq(const NoteCommitmentTree& a, const NoteCommitmentTree& b) { return a == b; }

}  // namespace norla_chain::tesmara::tree
