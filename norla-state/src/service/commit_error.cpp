/*
 * Turns commit, invalidate and reconsider errors into text. The switch on an error's kind either
 * picks a fixed sentence or passes on text stored in the error. For block commits there are two
 * forms: message gives a sentence to read, while debug names the kind and shows the fields behind
 * it.
 */
#include "norla_state/service/commit_error.hpp"

namespace norla_state::service {

std::string BlockCommitError::message() const {
  switch (kind) {
    // The wording depends on location alone; hash_or_height appears only in debug.
    case Kind::Duplicate: return duplicate_block_message(location);
    case Kind::ValidateContextError: return "could not contextually validate semantically verified block";
    case Kind::WriteTaskExited: return "block commit task exited. Is Norla shutting down?";
    case Kind::OrphanQueueFull: return "block was dropped from the full queue of blocks waiting for their parent blocks";
    case Kind::OrphanExpired: return "block was dropped after waiting too long for its parent block";
    case Kind::DatabaseWriteFailed: return detail;
  }
  // Reached only when kind holds none of the listed values. A new kind needs a case in both
  // switches, or its text comes out empty.
  return {};
}

std::string BlockCommitError::debug() const {
  switch (kind) {
    case Kind::Duplicate: {
      std::string h = "None";
      // An optional around a variant gives three shapes: None, Some around a hash, or Some around
      // a height, as when QueuedBlocks::prune_by_height reports a duplicate.
      if (hash_or_height) {
        h = std::holds_alternative<BlockHash>(*hash_or_height)
                ? "Some(" + std::get<BlockHash>(*hash_or_height).debug() + ")"
                : "Some(" + std::get<Height>(*hash_or_height).debug() + ")";
      }
      return "Duplicate { hash_or_height: " + h + ", location: " + known_block_debug(location) + " }";
    }
    case Kind::ValidateContextError:
      // A refused finalized write has no contextual error, only the finalized state's text.
      return "ValidateContextError(" + (context_error ? context_error->debug() : "\"" + detail + "\"") + ")";
    case Kind::WriteTaskExited: return "WriteTaskExited";
    case Kind::OrphanQueueFull: return "OrphanQueueFull";
    case Kind::OrphanExpired: return "OrphanExpired";
    case Kind::DatabaseWriteFailed: return "DatabaseWriteFailed { detail: \"" + detail + "\" }";
  }
  return {};
}

std::string InvalidateError::message() const {
  switch (kind) {
    case Kind::ProcessingCheckpointedBlocks: return "cannot invalidate blocks while still committing checkpointed blocks";
    case Kind::SendInvalidateRequestFailed: return "failed to send invalidate block request to block write task";
    case Kind::InvalidateRequestDropped: return "invalidate block request was unexpectedly dropped";
    // The text stored in the error is the whole message here, with no prefix added.
    case Kind::NonFinalized: return non_finalized_message;
  }
  return {};
}

std::string ReconsiderError::message() const {
  switch (kind) {
    case Kind::CheckpointCommitInProgress: return "cannot reconsider blocks while still committing checkpointed blocks";
    case Kind::ReconsiderSendFailed: return "failed to send reconsider block request to block write task";
    case Kind::ReconsiderResponseDropped: return "reconsider block request was unexpectedly dropped";
    case Kind::NonFinalized: return non_finalized_message;
  }
  return {};
}

}  // namespace norla_state::service
