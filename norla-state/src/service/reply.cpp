/*
 * Turns the write side's raw replies into service responses and errors. A `ResponseFuture` holds
 * either a finished result or the receiver of one kind of reply; `get` and `get_for` go through
 * `poll`, which waits on whatever is held and converts it. Once a result has been handed out the
 * state becomes `Done`, and asking again panics.
 */
#include "norla_state/service/reply.hpp"

#include "platform/panic.hpp"

namespace norla_state::service {

std::string ServiceError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        // `Other` carries its text as a plain field, while the remaining alternatives build theirs
        // in a method, so the two need separate branches.
        if constexpr (std::is_same_v<T, Other>) {
          return e.message;
        } else {
          return e.message();
        }
      },
      error);
}

// The pointer leads into this error's own variant, so it must not be used after the error is
// destroyed or reassigned. Null means the error did not come from a commit.
const BlockCommitError* ServiceError::commit_source() const {
  if (const auto* s = std::get_if<CommitSemanticallyVerifiedError>(&error)) return &s->source;
  if (const auto* c = std::get_if<CommitCheckpointVerifiedError>(&error)) return &c->source;
  return nullptr;
}

std::optional<std::string> ServiceError::source_message() const {
  if (const auto* s = commit_source()) return s->message();
  return std::nullopt;
}

// An empty `reply` means the responder went away without answering, which is reported as the write
// task having exited. `kind` only selects the error wrapper; a successful commit looks the same
// for both kinds.
ServiceResult map_commit_reply(std::optional<CommitResult> reply, CommitKind kind) {
  auto wrap = [kind](BlockCommitError e) -> ServiceError {
    if (kind == CommitKind::SemanticallyVerified) return ServiceError{CommitSemanticallyVerifiedError{std::move(e)}};
    return ServiceError{CommitCheckpointVerifiedError{std::move(e)}};
  };
  if (!reply) return platform::err(wrap(BlockCommitError::write_task_exited()));
  if (!reply->ok()) return platform::err(wrap(std::move(*reply).error()));
  return Response(Response::Committed{reply->value()});
}

ResponseFuture ResponseFuture::ready(ServiceResult result) { return ResponseFuture(State(std::optional(std::move(result)))); }
ResponseFuture ResponseFuture::commit(CommitReceiver receiver, CommitKind kind) {
  return ResponseFuture(State(Commit{std::move(receiver), kind}));
}
ResponseFuture ResponseFuture::invalidate(OneshotReceiver<InvalidateResult> receiver) {
  return ResponseFuture(State(std::move(receiver)));
}
ResponseFuture ResponseFuture::reconsider(OneshotReceiver<ReconsiderResult> receiver) {
  return ResponseFuture(State(std::move(receiver)));
}
ResponseFuture ResponseFuture::utxo(UtxoReceiver receiver) { return ResponseFuture(State(std::move(receiver))); }

namespace {

// There are two layers of failure: an empty optional means the timeout ran out, while a
// `OneshotClosed` inside it means no answer will come. Without a timeout the call blocks and the
// optional is always filled.
template <class R>
std::optional<platform::Result<R, OneshotClosed>> receive(OneshotReceiver<R>& rx,
                                                          std::optional<std::chrono::nanoseconds> timeout) {
  if (!timeout) return rx.recv();
  return rx.recv_for(*timeout);
}

}  // namespace

// On a timeout the receiver stays in `state_`, so the same future can be polled again. This method
// does not set `Done` itself; its callers do that once they hold a result.
std::optional<ServiceResult> ResponseFuture::poll(std::optional<std::chrono::nanoseconds> timeout) {
  return std::visit(
      [&](auto& s) -> std::optional<ServiceResult> {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, Done>) {
          platform::panic("a state response future was polled after it completed");
        } else if constexpr (std::is_same_v<T, std::optional<ServiceResult>>) {
          return std::move(s);
        } else if constexpr (std::is_same_v<T, Commit>) {
          auto r = receive(s.receiver, timeout);
          if (!r) return std::nullopt;
          std::optional<CommitResult> reply;
          if (r->ok()) reply.emplace(std::move(*r).value());
          return map_commit_reply(std::move(reply), s.kind);
        } else if constexpr (std::is_same_v<T, OneshotReceiver<InvalidateResult>>) {
          auto r = receive(s, timeout);
          if (!r) return std::nullopt;
          if (!r->ok()) return ServiceResult(platform::err(ServiceError{InvalidateError{}}));
          auto inner = std::move(*r).value();
          if (!inner.ok()) return ServiceResult(platform::err(ServiceError{std::move(inner).error()}));
          return ServiceResult(Response(Response::Invalidated{inner.value()}));
        } else if constexpr (std::is_same_v<T, OneshotReceiver<ReconsiderResult>>) {
          auto r = receive(s, timeout);
          if (!r) return std::nullopt;
          if (!r->ok()) return ServiceResult(platform::err(ServiceError{ReconsiderError{}}));
          auto inner = std::move(*r).value();
          if (!inner.ok()) return ServiceResult(platform::err(ServiceError{std::move(inner).error()}));
          return ServiceResult(Response(Response::Reconsidered{std::move(inner).value()}));
        } else {
          // This receiver reports its own `UtxoWaitError` and not `OneshotClosed`, so it can't go
          // through `receive` and its error is passed on unchanged.
          std::optional<platform::Result<norla_chain::transparent::Utxo, UtxoWaitError>> r;
          if (timeout) {
            r = s.recv_for(*timeout);
          } else {
            r.emplace(s.recv());
          }
          if (!r) return std::nullopt;
          if (!r->ok()) return ServiceResult(platform::err(ServiceError{std::move(*r).error()}));
          return ServiceResult(Response(Response::Utxo{std::move(*r).value()}));
        }
      },
      state_);
}

ServiceResult ResponseFuture::get() {
  auto r = poll(std::nullopt);
  BRELM_ASSERT(r.has_value(), "a blocking wait always completes");
  state_ = Done{};
  return std::move(*r);
}

std::optional<ServiceResult> ResponseFuture::get_for(std::chrono::nanoseconds timeout) {
  auto r = poll(timeout);
  if (r) state_ = Done{};
  return r;
}

}  // namespace norla_state::service
