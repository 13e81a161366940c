#pragma once
// Why the state refused a block commit, and the errors of the invalidate and reconsider requests, as the
// requesters receive them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "norla_chain/block/hash.hpp"
#include "norla_state/known_block.hpp"
#include "norla_state/service/check/validate_context_error.hpp"


namespace norla_state::service {

using BlockHash = norla_chain::block::Hash;
using Height = norla_chain::block::Height;
using HashOrHeight = std::variant<BlockHash, Height>;

// The contextual error of a refused block. It is immutable once built, so one answer shared by many
// requesters is as good as a copy each.
using SharedContextError = std::shared_ptr<const ValidateContextError>;

struct BlockCommitError {
  enum class Kind : std::uint8_t {
    Duplicate,
    ValidateContextError,
    WriteTaskExited,
    OrphanQueueFull,
    OrphanExpired,
    DatabaseWriteFailed,
  };
  Kind kind = Kind::WriteTaskExited;
  // Duplicate: the block's hash or height, when known, and where the block already is.
  std::optional<HashOrHeight> hash_or_height;
  KnownBlock location = KnownBlock::Finalized;
  // ValidateContextError: the contextual error; a refused finalized write carries the finalized state's own
  // error text in `detail` instead. DatabaseWriteFailed: the database's error, naming its directory.
  SharedContextError context_error;
  std::string detail;

  static BlockCommitError duplicate(std::optional<HashOrHeight> hash_or_height, KnownBlock location) {
    BlockCommitError e;
    e.kind = Kind::Duplicate;
    e.hash_or_height = hash_or_height;
    e.location = location;
    return e;
  }
  static BlockCommitError validate_context(SharedContextError error) {
    BlockCommitError e;
    e.kind = Kind::ValidateContextError;
    e.context_error = std::move(error);
    return e;
  }
  static BlockCommitError write_task_exited() { return BlockCommitError{}; }
  // The state could not write to its database (a full disk, an I/O error) and writes nothing more.
  static BlockCommitError database_write_failed(std::string detail) {
    BlockCommitError e;
    e.kind = Kind::DatabaseWriteFailed;
    e.detail = std::move(detail);
    return e;
  }
  static BlockCommitError orphan_queue_full() {
    BlockCommitError e;
    e.kind = Kind::OrphanQueueFull;
    return e;
  }
  // A block whose parent did not arrive while it waited as long as its requester does.
  static BlockCommitError orphan_expired() {
    BlockCommitError e;
    e.kind = Kind::OrphanExpired;
    return e;
  }

  // "block hash is a duplicate: already in <location>", "could not contextually validate semantically
  // verified block", "block commit task exited. Is Norla shutting down?", "block was dropped from the full
  // queue of blocks waiting for their parent blocks", "block was dropped after waiting too long for its parent block"
  std::string message() const;
  // Duplicate { hash_or_height: Some(Height(5)), location: Finalized }, ...
  std::string debug() const;
};

struct CommitSemanticallyVerifiedError {
  BlockCommitError source;
  static constexpr const char* MESSAGE = "could not commit semantically-verified block";
  std::string message() const { return MESSAGE; }
};

struct CommitCheckpointVerifiedError {
  BlockCommitError source;
  static constexpr const char* MESSAGE = "could not commit checkpoint-verified block";
  std::string message() const { return MESSAGE; }
};

// The invalidate request's failures; the non-finalized state's own failures keep their text.
struct InvalidateError {
  enum class Kind : std::uint8_t {
    ProcessingCheckpointedBlocks,
    SendInvalidateRequestFailed,
    InvalidateRequestDropped,
    NonFinalized,
  };
  Kind kind = Kind::InvalidateRequestDropped;
  std::string non_finalized_message;
  std::string message() const;
};

struct ReconsiderError {
  enum class Kind : std::uint8_t {
    CheckpointCommitInProgress,
    ReconsiderSendFailed,
    ReconsiderResponseDropped,
    NonFinalized,
  };
  Kind kind = Kind::ReconsiderResponseDropped;
  std::string non_finalized_message;
  std::string message() const;
};

}  // namespace norla_state::service
