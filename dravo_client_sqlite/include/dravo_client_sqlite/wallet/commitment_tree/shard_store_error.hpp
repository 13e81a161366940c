#pragma once
// The storage error of every shard tree that the wallet keeps in its SQLite database.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "incrementalmerkletree/legacy.hpp"
#include "shardtree/store.hpp"

namespace dravo_client_sqlite {

using incrementalmerkletree::CheckpointState;
using incrementalmerkletree::IoError;
using incrementalmerkletree::IoErrorKind;
using incrementalmerkletree::Position;

class ShardStoreError {
 public:
  enum class Kind : std::uint8_t { Serialization, Query, CheckpointConflict, SubtreeDiscontinuity };

  // Only for containers and visitors that need a value; an empty Query.
  ShardStoreError() : kind_(Kind::Query) {}

  // An I/O error from encoding or decoding stored tree data: its kind and its text.
  static ShardStoreError serialization(IoError io_error);
  static ShardStoreError serialization(std::string io_error) {
    return serialization(IoError{IoErrorKind::InvalidData, std::move(io_error)});
  }
  // A database error, by its text.
  static ShardStoreError query(std::string db_error);
  static ShardStoreError checkpoint_conflict(std::uint32_t checkpoint_id, shardtree::Checkpoint checkpoint,
                                             CheckpointState extant_tree_state,
                                             std::optional<std::set<Position>> extant_marks_removed);
  static ShardStoreError subtree_discontinuity(std::uint64_t attempted_start, std::uint64_t attempted_end,
                                               std::uint64_t existing_start, std::uint64_t existing_end);

  // The I/O error a shard decoder reports for a retention-flags byte with bits above the low three.
  static ShardStoreError invalid_retention_flags(std::uint8_t byte);

  Kind kind() const { return kind_; }
  // Serialization: the I/O error's kind; its text is `text()`.
  IoErrorKind io_kind() const { return io_kind_; }
  // The I/O or database error's own text (Serialization, Query).
  const std::string& text() const { return text_; }
  std::uint32_t checkpoint_id() const { return checkpoint_id_; }
  std::pair<std::uint64_t, std::uint64_t> attempted_insertion_range() const { return {attempted_[0], attempted_[1]}; }
  std::pair<std::uint64_t, std::uint64_t> existing_range() const { return {existing_[0], existing_[1]}; }
  const std::optional<std::set<Position>>& extant_marks_removed() const { return extant_marks_; }

  std::string message() const;
  std::string debug_string() const;

 private:
  explicit ShardStoreError(Kind k) : kind_(k) {}
  // Some({..}) or None, as both the message and the debug form show it.
  std::string extant_marks_text() const;
  Kind kind_;
  IoErrorKind io_kind_ = IoErrorKind::InvalidData;
  std::string text_;
  std::uint32_t checkpoint_id_ = 0;
  shardtree::Checkpoint checkpoint_ = shardtree::Checkpoint::empty();
  CheckpointState extant_state_ = CheckpointState::empty();
  std::optional<std::set<Position>> extant_marks_;
  std::uint64_t attempted_[2] = {0, 0};
  std::uint64_t existing_[2] = {0, 0};
};

using ShardTreeError = shardtree::ShardTreeFailure<ShardStoreError>;

}  // namespace dravo_client_sqlite
