#pragma once
// What a state call hands back: a future of the `Response`, answered by the block write task on a one-shot
// channel (commits, invalidate, reconsider), by an output delivery (`AwaitUtxo`), or at once.
//
// The node has no async runtime yet, so waiting blocks the calling thread (`get`, `get_for`); the runtime
// adapts these futures to its tasks later. A future completes once: a second `get` is a programming error.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "norla_state/response.hpp"
#include "norla_state/service/commit_error.hpp"
#include "norla_state/service/finalized_state/disk_db.hpp"
#include "norla_state/service/oneshot.hpp"
#include "norla_state/service/pending_utxos.hpp"
#include "norla_state/service/queued_blocks.hpp"
#include "platform/result.hpp"

namespace norla_state::service {

// The error of a state call, as callers receive it: one of the state's typed errors, or the text of a
// read-side error.
struct ServiceError {
  struct Other {
    std::string message;
  };
  std::variant<CommitSemanticallyVerifiedError, CommitCheckpointVerifiedError, InvalidateError, ReconsiderError,
               UtxoWaitError, finalized_state::DatabaseDamage, Other>
      error;

  static ServiceError other(std::string message) { return ServiceError{Other{std::move(message)}}; }
  std::string message() const;
  // The wrapped cause's message, for the two commit errors.
  std::optional<std::string> source_message() const;
  const BlockCommitError* commit_source() const;
};

using ServiceResult = platform::Result<Response, ServiceError>;
using InvalidateResult = platform::Result<BlockHash, InvalidateError>;
using ReconsiderResult = platform::Result<std::vector<BlockHash>, ReconsiderError>;

enum class CommitKind : std::uint8_t { SemanticallyVerified, CheckpointVerified };

class ResponseFuture {
 public:
  static ResponseFuture ready(ServiceResult result);
  static ResponseFuture commit(CommitReceiver receiver, CommitKind kind);
  static ResponseFuture invalidate(OneshotReceiver<InvalidateResult> receiver);
  static ResponseFuture reconsider(OneshotReceiver<ReconsiderResult> receiver);
  static ResponseFuture utxo(UtxoReceiver receiver);

  ResponseFuture(ResponseFuture&&) noexcept = default;
  ResponseFuture& operator=(ResponseFuture&&) noexcept = default;

  // Waits for the answer.
  ServiceResult get();
  // None while not answered within `timeout` (the future can be waited on again).
  std::optional<ServiceResult> get_for(std::chrono::nanoseconds timeout);
  bool is_complete() const noexcept { return std::holds_alternative<Done>(state_); }

 private:
  struct Done {};
  struct Commit {
    CommitReceiver receiver;
    CommitKind kind;
  };
  using State = std::variant<std::optional<ServiceResult>, Commit, OneshotReceiver<InvalidateResult>,
                             OneshotReceiver<ReconsiderResult>, UtxoReceiver, Done>;
  explicit ResponseFuture(State s) : state_(std::move(s)) {}
  std::optional<ServiceResult> poll(std::optional<std::chrono::nanoseconds> timeout);
  State state_;
};

// The outcome of a commit reply mapped to the caller's answer.
ServiceResult map_commit_reply(std::optional<CommitResult> reply, CommitKind kind);

}  // namespace norla_state::service
