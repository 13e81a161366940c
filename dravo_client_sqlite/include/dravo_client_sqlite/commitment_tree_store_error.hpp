#pragma once
// The storage error of every shard tree that the wallet keeps in its SQLite database.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "shardtree/store.hpp"

namespace dravo_client_sqlite {

using incrementalmerkletree::CheckpointState;
using incrementalmerkletree::Position;

class CommitmentTreeStoreError {
 public:
  enum class Kind : std::uint8_t { Serialization, Query, CheckpointConflict, SubtreeDiscontinuity };

  // An I/O error from encoding or decoding stored tree data, by its text.
  static CommitmentTreeStoreError serialization(std::string io_error);
  // A database error, by its text.
  static CommitmentTreeStoreError query(std::string db_error);
  static CommitmentTreeStoreError checkpoint_conflict(std::uint32_t checkpoint_id, shardtree::Checkpoint checkpoint,
                                                      CheckpointState extant_tree_state,
                                                      std::optional<std::set<Position>> extant_marks_removed);
  static CommitmentTreeStoreError subtree_discontinuity(std::uint64_t attempted_start, std::uint64_t attempted_end,
                                                        std::uint64_t existing_start, std::uint64_t existing_end);

  // The I/O error a shard decoder reports for a retention-flags byte with bits above the low three.
  static CommitmentTreeStoreError invalid_retention_flags(std::uint8_t byte);

  Kind kind() const { return kind_; }
  std::string message() const;
  std::string debug_string() const;

 private:
  explicit CommitmentTreeStoreError(Kind k) : kind_(k) {}
  Kind kind_;
  std::string text_;
  std::uint32_t checkpoint_id_ = 0;
  shardtree::Checkpoint checkpoint_ = shardtree::Checkpoint::empty();
  CheckpointState extant_state_ = CheckpointState::empty();
  std::optional<std::set<Position>> extant_marks_;
  std::uint64_t attempted_[2] = {0, 0};
  std::uint64_t existing_[2] = {0, 0};
};

}  // namespace dravo_client_sqlite
