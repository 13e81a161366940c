/*
 * Defines what a checkpoint records and, as a compile-time concept, the interface a backing store
 * must offer. The concept checks calls by their exact result types, so a method whose result
 * merely converts to the required type is rejected. It cannot express behaviour such as ordering
 * or overwriting, which each store settles for itself. Failures travel as values in Result and
 * Status, while an absent shard or checkpoint is an empty optional inside a successful Result.
 */
#pragma once
// The storage contract of a shard tree: shards (subtrees at the shard level), the cap above them,
// checkpoints and the set of retained checkpoint identifiers.
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "incrementalmerkletree/position.hpp"
#include "platform/result.hpp"
#include "shardtree/prunable.hpp"

namespace shardtree {

using incrementalmerkletree::CheckpointState;

// A plain value that does not carry its own identifier; stores keep that beside it, as the pair
// returned by checkpoint_at_depth shows.
struct Checkpoint {
  CheckpointState tree_state;
  // An ordered set holds each position once, so equality does not depend on insertion order.
  // InMemoryShardStorage clears this set on the checkpoint a truncation is aimed at.
  std::set<Position> marks_removed;

  // Like empty(), this starts with nothing in marks_removed, so the two differ only in tree_state.
  static Checkpoint at_position(Position p) { return {CheckpointState::at_position(p), {}}; }
  static Checkpoint empty() { return {CheckpointState::empty(), {}}; }
  // Compares both members; the defaulted equality of InMemoryShardStorage relies on it for its
  // checkpoint map.
  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
  std::string debug_string() const;
};

std::string positions_set_to_string(const std::set<Position>& s);

// The operations a ShardTree relies on. Every operation returns its result or the store's error.
template <class S>
concept ShardStorage =
    requires {
      typename S::Hash;
      typename S::CheckpointId;
      typename S::Error;
    } && StorageError<typename S::Error> &&
    requires(S& s, const S& cs, Address a, LocatedPrunableSubtree<typename S::Hash> shard,
             PrunableSubtree<typename S::Hash> cap, typename S::CheckpointId id, Checkpoint cp, uint64_t idx,
             size_t n, std::function<platform::Status<typename S::Error>(const typename S::CheckpointId&, const Checkpoint&)> visitor) {
      { s.get_shard(a) } -> std::same_as<platform::Result<std::optional<LocatedPrunableSubtree<typename S::Hash>>, typename S::Error>>;
      { s.put_shard(shard) } -> std::same_as<platform::Status<typename S::Error>>;
      { s.shard_roots() } -> std::same_as<platform::Result<std::vector<Address>, typename S::Error>>;
      { s.truncate_shards(idx) } -> std::same_as<platform::Status<typename S::Error>>;
      { s.get_cap() } -> std::same_as<platform::Result<PrunableSubtree<typename S::Hash>, typename S::Error>>;
      { s.put_cap(cap) } -> std::same_as<platform::Status<typename S::Error>>;
      { s.add_checkpoint(id, cp) } -> std::same_as<platform::Status<typename S::Error>>;
      { s.checkpoint_count() } -> std::same_as<platform::Result<size_t, typename S::Error>>;
      { s.get_checkpoint(id) } -> std::same_as<platform::Result<std::optional<Checkpoint>, typename S::Error>>;
      { s.checkpoint_at_depth(n) } -> std::same_as<platform::Result<std::optional<std::pair<typename S::CheckpointId, Checkpoint>>, typename S::Error>>;
      { s.min_checkpoint_id() } -> std::same_as<platform::Result<std::optional<typename S::CheckpointId>, typename S::Error>>;
      { s.visit_checkpoints(n, visitor) } -> std::same_as<platform::Status<typename S::Error>>;
      { s.remove_checkpoint(id) } -> std::same_as<platform::Status<typename S::Error>>;
      { s.truncate_checkpoints_after(id) } -> std::same_as<platform::Status<typename S::Error>>;
      { s.retained_checkpoint_ids() } -> std::same_as<platform::Result<std::set<typename S::CheckpointId>, typename S::Error>>;
      { s.retain_checkpoint(id) } -> std::same_as<platform::Status<typename S::Error>>;
      { s.release_checkpoint(id) } -> std::same_as<platform::Status<typename S::Error>>;
    };

}  // namespace shardtree
