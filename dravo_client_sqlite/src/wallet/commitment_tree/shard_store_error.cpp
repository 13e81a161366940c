/*
 * Builds and prints the errors of the commitment tree store. Each factory sets the kind and fills
 * the fields belonging to that kind, and both printers switch on the kind to pick the same fields
 * again. A field read under the wrong kind would hold nothing useful, so a new kind needs a
 * factory and a case in both message and debug_string.
 */
#include "dravo_client_sqlite/wallet/commitment_tree/shard_store_error.hpp"

namespace dravo_client_sqlite {

// The I/O kind is kept beside the text but printed by neither message nor debug_string, so
// anything a reader must see belongs in the text.
ShardStoreError ShardStoreError::serialization(IoError io_error) {
  ShardStoreError e(Kind::Serialization);
  e.io_kind_ = io_error.kind;
  e.text_ = std::move(io_error.message);
  return e;
}

ShardStoreError ShardStoreError::query(std::string db_error) {
  ShardStoreError e(Kind::Query);
  e.text_ = std::move(db_error);
  return e;
}

// Records both sides of the clash: the checkpoint that was to be inserted, and the tree state and
// removed marks already stored under the same id.
ShardStoreError ShardStoreError::checkpoint_conflict(std::uint32_t checkpoint_id, shardtree::Checkpoint checkpoint,
                                                     CheckpointState extant_tree_state,
                                                     std::optional<std::set<Position>> extant_marks_removed) {
  ShardStoreError e(Kind::CheckpointConflict);
  e.checkpoint_id_ = checkpoint_id;
  e.checkpoint_ = std::move(checkpoint);
  e.extant_state_ = extant_tree_state;
  e.extant_marks_ = std::move(extant_marks_removed);
  return e;
}

// Each range is kept as a start and end pair in a two-element array, the form range_text expects.
ShardStoreError ShardStoreError::subtree_discontinuity(std::uint64_t attempted_start, std::uint64_t attempted_end,
                                                       std::uint64_t existing_start, std::uint64_t existing_end) {
  ShardStoreError e(Kind::SubtreeDiscontinuity);
  e.attempted_[0] = attempted_start;
  e.attempted_[1] = attempted_end;
  e.existing_[0] = existing_start;
  e.existing_[1] = existing_end;
  return e;
}

// Reported under the serialization kind, so callers that branch on the kind see a bad flag byte as
// undecodable data. Byte 9, if refused, reads "Byte value 9 does not correspond...".
ShardStoreError ShardStoreError::invalid_retention_flags(std::uint8_t byte) {
  return serialization("Byte value " + std::to_string(byte) + " does not correspond to a valid set of retention flags");
}

namespace {
// The pair 5 and 7 prints as 5..7.
std::string range_text(const std::uint64_t r[2]) { return std::to_string(r[0]) + ".." + std::to_string(r[1]); }
}  // namespace

// Keeps an absent set apart from an empty one: the first prints None, the second still prints
// inside Some(...).
std::string ShardStoreError::extant_marks_text() const {
  return extant_marks_ ? "Some(" + shardtree::positions_set_to_string(*extant_marks_) + ")" : std::string("None");
}

std::string ShardStoreError::message() const {
  switch (kind_) {
    case Kind::Serialization:
      return "Commitment tree serialization error: " + text_;
    case Kind::Query:
      return "Commitment tree query or update error: " + text_;
    case Kind::CheckpointConflict:
      return "Conflict at checkpoint id " + std::to_string(checkpoint_id_) + ", tried to insert " +
             checkpoint_.debug_string() + ", which is incompatible with existing state (" +
             incrementalmerkletree::to_string(extant_state_) + ", " + extant_marks_text() + ")";
    case Kind::SubtreeDiscontinuity:
      return "Attempted to write subtree roots with indices " + range_text(attempted_) +
             " which is discontinuous with existing subtree range " + range_text(existing_);
  }
  // Reached only if kind_ holds none of the listed values. Leaving out a default case lets
  // compilers warn when a new kind is not handled.
  return {};
}

std::string ShardStoreError::debug_string() const {
  switch (kind_) {
    case Kind::Serialization:
      return "Serialization(" + text_ + ")";
    case Kind::Query:
      return "Query(" + text_ + ")";
    case Kind::CheckpointConflict:
      return "CheckpointConflict { checkpoint_id: BlockHeight(" + std::to_string(checkpoint_id_) +
             "), checkpoint: " + checkpoint_.debug_string() +
             ", extant_tree_state: " + incrementalmerkletree::to_string(extant_state_) +
             ", extant_marks_removed: " + extant_marks_text() + " }";
    case Kind::SubtreeDiscontinuity:
      return "SubtreeDiscontinuity { attempted_insertion_range: " + range_text(attempted_) +
             ", existing_range: " + range_text(existing_) + " }";
  }
  return {};
}

}  // namespace dravo_client_sqlite
