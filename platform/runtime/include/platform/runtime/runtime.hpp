#pragma once
// A program's runtime: its long-lived tasks each on a thread of their own, cancelled through a shared stop
// token, and the run operation that blocks the main thread on the program's main task and the shutdown
// signal, then drains the tasks within a bounded wait. The node, the wallet and the engine start and stop
// through it.
//
// Every task thread is owned and joined: a finished task is joined by the next spawn, count or shutdown. A
// task still running after the bounded shutdown wait is abandoned: its thread moves to the process-wide
// abandoned list (`join_abandoned`) rather than being detached, and the process may end with it running.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace platform::runtime {

inline constexpr std::chrono::seconds RUNTIME_SHUTDOWN_TIMEOUT{20};

// A failed main task: its error and the full report (the error with its causes and context).
struct ErrorReport {
  std::string error;
  std::string report;
};

class Runtime {
 public:
  using Task = std::function<void(std::stop_token)>;

  Runtime();
  Runtime(Runtime&&) noexcept;
  Runtime& operator=(Runtime&&) noexcept;
  ~Runtime();  // shuts down with the default bounded wait if still running

  // Starts a task inside the caller's current log span; it should return soon after its stop token is
  // triggered.
  void spawn(std::string name, Task task);
  // Tasks spawned and not yet finished.
  std::size_t running() const;
  // Asks every task to stop and waits at most `timeout` for them. Tasks still running then are abandoned.
  // Returns the names of the abandoned tasks.
  std::vector<std::string> shutdown_timeout(std::chrono::milliseconds timeout);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Joins the threads of every task abandoned so far, and every adopted or abandoned thread of
// thread_group.hpp, blocking until each has returned.
void join_abandoned();

// Where the run looks for a shutdown signal: a descriptor that turns readable and a non-blocking take.
struct SignalSource {
  int fd = -1;
  std::function<bool()> try_take;  // true once a signal has been taken
};
// SIGINT and SIGTERM, through the installed process handlers.
SignalSource process_signals();

enum class RunEnd { Completed, Signalled, Failed };

struct RunResult {
  RunEnd end = RunEnd::Completed;
  std::optional<ErrorReport> failure;  // for Failed
  std::vector<std::string> abandoned;  // tasks still running after the bounded wait
};

struct RunOptions {
  std::chrono::milliseconds shutdown_timeout = RUNTIME_SHUTDOWN_TIMEOUT;
  // Runs after the tasks are drained and before the outcome is logged (for example a child-process clean-up).
  std::function<void()> after_drain;
  // The log target of the run's events and the program name in "shutting down {}".
  std::string log_target = "platform::runtime";
  std::string program = "the program";
  // False for a short command whose success is silent: the drain and the end are then not logged (a
  // failure of the main task still is).
  bool log_shutdown = true;
};

// Runs `main` as a task of `rt` and blocks until it ends or a signal arrives; a pending signal always wins
// over a main task that has also finished. Then drains the runtime and logs the outcome. Does not exit.
using MainTask = std::function<platform::Status<ErrorReport>(std::stop_token)>;
RunResult run_until_done(Runtime rt, MainTask main, const SignalSource& signals, RunOptions options = {});

// The exit status of a program after a run and its shutdown hooks: 0 graceful, 1 forced or a failed hook.
int exit_status(RunEnd end, bool hook_failed);

// Holds the runtime from boot until a command takes it, once.
class RuntimeComponent {
 public:
  RuntimeComponent() : rt_(Runtime()) {}
  [[nodiscard]] std::optional<Runtime> take();

 private:
  std::optional<Runtime> rt_;
};

namespace hook_error {
// The component could not finish its own shutdown step; `reason` is the component's text.
struct StepFailed {
  static constexpr std::string_view kName = "StepFailed";
  std::string reason;
  std::string message() const { return reason; }
  std::string debug() const { return "StepFailed { reason: " + reason + " }"; }
};
}  // namespace hook_error

// A component's shutdown hook failure.
using HookError = platform::ErrorKinds<hook_error::StepFailed>;

namespace shutdown_error {
// A component's hook failed; the hook's own text is all a person is shown.
struct HookFailed {
  static constexpr std::string_view kName = "HookFailed";
  std::string component;
  HookError cause;
  std::string message() const { return cause.message(); }
  std::string debug() const { return "HookFailed { component: " + component + ", reason: " + cause.message() + " }"; }
};
}  // namespace shutdown_error

using ShutdownError = platform::ErrorKinds<shutdown_error::HookFailed>;

// The application's component shutdown: hooks run in reverse order of registration and stop at the first
// that fails, whose error is returned with the component it belongs to.
class ShutdownHooks {
 public:
  // A component's own step.
  using Hook = std::function<platform::Status<HookError>()>;
  void add(std::string component, Hook hook);
  [[nodiscard]] platform::Status<ShutdownError> run();

 private:
  std::vector<std::pair<std::string, Hook>> hooks_;
};

}  // namespace platform::runtime
