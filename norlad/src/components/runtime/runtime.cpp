#include "norlad/components/runtime/runtime.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "norlad/components/runtime/signal.hpp"
#include "platform/log.hpp"

namespace norlad::components::runtime {

struct Runtime::State {
  std::stop_source stop;
  std::mutex mu;
  std::condition_variable done;
  std::map<std::uint64_t, std::string> live;  // id -> name
  std::uint64_t next_id = 0;
  bool shut = false;
};

Runtime::Runtime() : state_(std::make_shared<State>()) {}
Runtime::Runtime(Runtime&&) noexcept = default;
Runtime& Runtime::operator=(Runtime&&) noexcept = default;
Runtime::~Runtime() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    if (state_->shut) return;
  }
  (void)shutdown_timeout(RUNTIME_SHUTDOWN_TIMEOUT);
}

void Runtime::spawn(std::string name, Task task) {
  std::uint64_t id;
  {
    std::lock_guard lock(state_->mu);
    id = state_->next_id++;
    state_->live.emplace(id, std::move(name));
  }
  // Detached: the state outlives the runtime value, so an abandoned task ends safely with the process.
  // The task runs inside the span that was current where it was spawned.
  std::thread([state = state_, id, task = std::move(task), span = platform::log::Span::current()] {
    {
      const platform::log::SpanGuard entered = span.enter();
      task(state->stop.get_token());
    }
    std::lock_guard lock(state->mu);
    state->live.erase(id);
    state->done.notify_all();
  }).detach();
}

std::size_t Runtime::running() const {
  std::lock_guard lock(state_->mu);
  return state_->live.size();
}

std::vector<std::string> Runtime::shutdown_timeout(std::chrono::milliseconds timeout) {
  state_->stop.request_stop();
  std::unique_lock lock(state_->mu);
  state_->shut = true;
  state_->done.wait_for(lock, timeout, [this] { return state_->live.empty(); });
  std::vector<std::string> abandoned;
  for (const auto& [id, name] : state_->live) abandoned.push_back(name);
  return abandoned;
}

SignalSource process_signals() {
  ShutdownSignal::install();
  return SignalSource{ShutdownSignal::fd(), [] { return ShutdownSignal::try_take().has_value(); }};
}

RunResult run_until_done(Runtime rt, MainTask main, const SignalSource& signals, RunOptions options) {
  // The main task's end is seen through an eventfd, so one poll waits for either it or a signal.
  const int done_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Closed by whichever of this run and the main task lets go last: an abandoned main task may still write.
  auto done_owner = std::shared_ptr<int>(new int(done_fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  auto outcome = std::make_shared<std::optional<platform::Status<ErrorReport>>>();
  auto outcome_mu = std::make_shared<std::mutex>();
  rt.spawn("main", [main = std::move(main), outcome, outcome_mu, done_owner, done_fd](std::stop_token st) {
    auto r = main(st);
    {
      std::lock_guard lock(*outcome_mu);
      *outcome = std::move(r);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(done_fd, &one, sizeof one);
  });

  RunResult result;
  for (;;) {
    // The signal is checked first every time: a pending one wins even if the main task has finished too.
    if (signals.try_take && signals.try_take()) {
      result.end = RunEnd::Signalled;
      break;
    }
    {
      std::lock_guard lock(*outcome_mu);
      if (outcome->has_value()) {
        if ((*outcome)->ok()) {
          result.end = RunEnd::Completed;
        } else {
          result.end = RunEnd::Failed;
          result.failure = (*outcome)->error();
        }
        break;
      }
    }
    pollfd fds[2] = {{done_fd, POLLIN, 0}, {signals.fd, POLLIN, 0}};
    ::poll(fds, signals.fd >= 0 ? 2 : 1, -1);
  }

  platform::log::info(kLogTarget, "waiting for async runtime tasks to shut down",
                      {{"RUNTIME_SHUTDOWN_TIMEOUT", std::to_string(options.shutdown_timeout.count() / 1000) + "s"}});
  result.abandoned = rt.shutdown_timeout(options.shutdown_timeout);
  if (options.after_drain) options.after_drain();
  if (result.end == RunEnd::Failed) {
    platform::log::error(kLogTarget, "shutting down Norla due to an error",
                         {{"error", result.failure->error}, {"report", result.failure->report}});
  } else {
    platform::log::info(kLogTarget, "shutting down Norla");
  }
  return result;
}

int exit_status(RunEnd end, bool hook_failed) {
  if (hook_failed || end == RunEnd::Failed) return 1;
  return 0;
}

std::optional<Runtime> RuntimeComponent::take() {
  std::optional<Runtime> out = std::move(rt_);
  rt_.reset();
  return out;
}

void ShutdownHooks::add(std::string component, Hook hook) { hooks_.emplace_back(std::move(component), std::move(hook)); }

platform::Status<std::string> ShutdownHooks::run() {
  for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it) {
    auto r = it->second();
    if (!r.ok()) return platform::err(r.error());
  }
  return {};
}

}  // namespace norlad::components::runtime
