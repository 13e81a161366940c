#pragma once
// Judging how spawned tasks end: a task's panic is raised again in whoever waits for it, a cancellation is
// an expected end that is never reported; and the process-wide shutting-down flag.
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "platform/panic.hpp"
#include "platform/result.hpp"

namespace norla_chain::diagnostic {

// False at start, true once shutdown has begun; never cleared. Sequentially consistent.
bool is_shutting_down() noexcept;
void set_shutting_down() noexcept;

// How a task ended other than with its value: it panicked (the payload is kept) or was cancelled.
struct JoinError {
  std::uint64_t task_id = 0;
  std::exception_ptr panic;  // null: cancelled
  bool is_panic() const noexcept { return panic != nullptr; }
  bool is_cancelled() const noexcept { return panic == nullptr; }
};

// Whether a cancellation given back by `check_join_error` is noted in the log (a debug event). The wallet
// notes its expected task ends; the node, which leaves this off, logs nothing on that path. Process-wide.
void set_note_expected_task_ends(bool on) noexcept;
bool note_expected_task_ends() noexcept;

// Raises a panic again on this thread with the task's own payload (does not return); gives a
// cancellation back unchanged. The shutting-down flag is not consulted.
JoinError check_join_error(JoinError error);

// Logs the debug event of a joined thread that ended without a panic.
void note_expected_thread_exit();

// The thread form, used by the wallet's state code for its format upgrade thread: a joined thread's output,
// or its panic payload raised again.
template <class T>
T check_thread_result(std::variant<T, std::exception_ptr> result) {
  if (auto* p = std::get_if<std::exception_ptr>(&result)) std::rethrow_exception(*p);
  note_expected_thread_exit();
  return std::get<T>(std::move(result));
}

// Waits for one task through its runtime join handle. `Handle` offers
//     std::optional<platform::Result<T, JoinError>> try_join();   // none while the task runs
// and releases the task (detached, never cancelled) when destroyed.
template <class T, class Handle>
class TaskWaiter {
 public:
  enum class State : std::uint8_t { Built, Waiting, Finished, WaitingForever };

  explicit TaskWaiter(Handle handle) : handle_(std::move(handle)) {}

  // The task's value once it has one; none while it runs and, after a cancellation, for ever. A panic of
  // the task leaves this call. Polling after the value was returned is a programming error.
  std::optional<T> poll() {
    switch (state_) {
      case State::Built: state_ = State::Waiting; [[fallthrough]];
      case State::Waiting: {
        std::optional<platform::Result<T, JoinError>> joined = handle_->try_join();
        if (!joined.has_value()) return std::nullopt;
        handle_.reset();  // the task has ended: release the handle at once
        if (joined->ok()) {
          state_ = State::Finished;
          return std::optional<T>(std::move(joined->value()));
        }
        const JoinError& error = joined->error();
        kept_.emplace(check_join_error(JoinError{error.task_id, error.panic}));
        state_ = State::WaitingForever;
        return std::nullopt;
      }
      case State::WaitingForever: return std::nullopt;
      case State::Finished: platform::panic("TaskWaiter polled after its value was returned");
    }
    return std::nullopt;
  }

  State state() const noexcept { return state_; }

 private:
  std::optional<Handle> handle_;
  State state_ = State::Built;
  std::optional<JoinError> kept_;
};

template <class T, class Handle>
TaskWaiter<T, Handle> wait_for_task(Handle handle) {
  return TaskWaiter<T, Handle>(std::move(handle));
}

}  // namespace norla_chain::diagnostic
