#pragma once
// Witnesses of the notes a transaction spends: for one pool's tree, the (note, path) pairs of the
// selected notes of that pool, in selection order, as of the anchor height's checkpoint.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "dravo_client_backend/shielded_protocol.hpp"
#include "platform/panic.hpp"
#include "platform/result.hpp"
#include "shardtree/shardtree.hpp"

namespace dravo_client_backend {

using incrementalmerkletree::Position;

using ShieldedPool = ShieldedProtocol;

// A note chosen by input selection, with the pool it belongs to and its position in that pool's tree.
// Tesmara-protocol notes carry Tesmara or Harvenel as their pool.
template <class Note>
struct SelectedNote {
  ShieldedPool pool;
  Note note;
  Position position;
};

// The action-pool library's path form: the sibling hashes, lowest level first, and the position.
template <class H, std::size_t DEPTH>
struct ActionMerklePath {
  std::uint32_t position;
  std::array<H, DEPTH> auth_path;
  friend bool operator==(const ActionMerklePath&, const ActionMerklePath&) = default;
};

template <std::size_t DEPTH, class H>
ActionMerklePath<H, DEPTH> to_action_path(const shardtree::AuthPath<H>& p) {
  BRELM_ASSERT(p.path.size() == DEPTH, "authentication path has the wrong depth");
  BRELM_ASSERT(p.position.value() <= UINT32_MAX, "note position beyond a 32-bit tree");
  ActionMerklePath<H, DEPTH> out{static_cast<std::uint32_t>(p.position.value()), {}};
  for (std::size_t i = 0; i < DEPTH; ++i) out.auth_path[i] = p.path[i];
  return out;
}

// Walks `notes` in order, keeps those of `tree_pool`, and witnesses each with the memoising
// auth_path_at_checkpoint of `tree` (cap annotations it stores go out with the caller's transaction).
// `convert` turns a shard-tree AuthPath into the pool's own path form. The first failure ends the
// walk and drops the pairs made so far; a missing checkpoint is QueryFailure CheckpointPruned.
template <class Note, class Tree, class Convert>
auto spend_auth_paths(const std::vector<SelectedNote<Note>>& notes, ShieldedPool tree_pool, Tree& tree,
                      std::uint32_t anchor_height, Convert&& convert)
    -> platform::Result<std::vector<std::pair<Note, decltype(convert(*tree.auth_path_at_checkpoint(Position(0), anchor_height).value()))>>,
                        typename Tree::Failure> {
  using PathOut = decltype(convert(*tree.auth_path_at_checkpoint(Position(0), anchor_height).value()));
  using Failure = typename Tree::Failure;
  std::vector<std::pair<Note, PathOut>> out;
  for (const auto& selected : notes) {
    if (selected.pool != tree_pool) continue;
    auto witness = tree.auth_path_at_checkpoint(selected.position, anchor_height);
    if (!witness.ok()) return platform::err(std::move(witness).error());
    if (!witness.value()) return platform::err(Failure(shardtree::QueryFailure::checkpoint_pruned()));
    out.emplace_back(selected.note, convert(*witness.value()));
  }
  return out;
}

}  // namespace dravo_client_backend
