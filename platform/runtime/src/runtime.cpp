#include "platform/runtime/runtime.hpp"
#include "platform/runtime/thread_group.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <string>
#include <mutex>
#include <thread>

#include "platform/log.hpp"
#include "platform/thread_name.hpp"
#include "platform/runtime/signal.hpp"
#include "platform/thread_annotations.hpp"

namespace platform::runtime {

struct Runtime::State {
  struct Entry {
    std::string name;
    std::thread thread;
  };
  std::stop_source stop;
  mutable platform::Mutex mu;
  std::condition_variable_any done;
  std::map<std::uint64_t, Entry> live GUARDED_BY(mu);  // spawned and not yet joined
  std::deque<std::uint64_t> ended GUARDED_BY(mu);      // returned, waiting to be joined
  std::uint64_t next_id GUARDED_BY(mu) = 0;
  bool shut GUARDED_BY(mu) = false;

  // Joins every task that has returned. Never called from a task thread.
  void reap() {
    std::vector<std::thread> finished;
    {
      platform::MutexLock lock(mu);
      for (std::uint64_t id : ended) {
        auto it = live.find(id);
        finished.push_back(std::move(it->second.thread));
        live.erase(it);
      }
      ended.clear();
    }
    for (std::thread& t : finished) t.join();
  }

  // Joins every task, blocking until each has returned.
  void join_all() {
    std::map<std::uint64_t, Entry> all;
    {
      platform::MutexLock lock(mu);
      all.swap(live);
      ended.clear();
    }
    for (auto& [id, e] : all) e.thread.join();
  }
};

namespace {

// Runtimes whose tasks outlived the bounded shutdown wait. Never destroyed: the process may end while one of
// their threads still runs, and a joinable thread must not be destroyed.
struct Abandoned {
  platform::Mutex mu;
  std::vector<std::shared_ptr<Runtime::State>> states GUARDED_BY(mu);
};
Abandoned& abandoned() {
  static Abandoned* a = new Abandoned;
  return *a;
}

}  // namespace

Runtime::Runtime() : state_(std::make_shared<State>()) {}
Runtime::Runtime(Runtime&&) noexcept = default;
Runtime& Runtime::operator=(Runtime&&) noexcept = default;
Runtime::~Runtime() {
  if (!state_) return;
  bool shut;
  {
    platform::MutexLock lock(state_->mu);
    shut = state_->shut;
  }
  if (!shut) (void)shutdown_timeout(RUNTIME_SHUTDOWN_TIMEOUT);
  state_->reap();
  bool left;
  {
    platform::MutexLock lock(state_->mu);
    left = !state_->live.empty();
  }
  if (left) {
    Abandoned& a = abandoned();
    platform::MutexLock lock(a.mu);
    a.states.push_back(std::move(state_));
  }
}

void Runtime::spawn(std::string name, Task task) {
  state_->reap();
  platform::MutexLock lock(state_->mu);
  const std::uint64_t id = state_->next_id++;
  // The state is shared with the thread so that an abandoned task still has it. The task runs inside the
  // span that was current where it was spawned.
  std::thread t([state = state_.get(), stop = state_->stop.get_token(), id, task = std::move(task),
                 span = platform::log::Span::current(), name] {
    platform::set_thread_name(name);
    {
      const platform::log::SpanGuard entered = span.enter();
      task(stop);
    }
    platform::MutexLock done_lock(state->mu);
    state->ended.push_back(id);
    state->done.notify_all();
  });
  state_->live.emplace(id, State::Entry{std::move(name), std::move(t)});
}

std::size_t Runtime::running() const {
  platform::MutexLock lock(state_->mu);
  return state_->live.size() - state_->ended.size();
}

std::vector<std::string> Runtime::shutdown_timeout(std::chrono::milliseconds timeout) {
  state_->stop.request_stop();
  {
    platform::UniqueMutexLock lock(state_->mu);
    state_->shut = true;
    state_->done.wait_for(lock, timeout,
                          [this]() REQUIRES(state_->mu) { return state_->live.size() == state_->ended.size(); });
  }
  state_->reap();
  platform::MutexLock lock(state_->mu);
  std::vector<std::string> names;
  for (const auto& [id, e] : state_->live) names.push_back(e.name);
  return names;
}

void join_abandoned() {
  std::vector<std::shared_ptr<Runtime::State>> states;
  {
    Abandoned& a = abandoned();
    platform::MutexLock lock(a.mu);
    states.swap(a.states);
  }
  for (auto& s : states) s->join_all();
  join_adopted();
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
  struct Outcome {
    platform::Mutex mu;
    std::optional<platform::Status<ErrorReport>> value GUARDED_BY(mu);
  };
  auto outcome = std::make_shared<Outcome>();
  rt.spawn("main", [main = std::move(main), outcome, done_owner, done_fd](std::stop_token st) {
    auto r = main(st);
    {
      platform::MutexLock lock(outcome->mu);
      outcome->value = std::move(r);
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
      platform::MutexLock lock(outcome->mu);
      if (outcome->value.has_value()) {
        if (outcome->value->ok()) {
          result.end = RunEnd::Completed;
        } else {
          result.end = RunEnd::Failed;
          result.failure = outcome->value->error();
        }
        break;
      }
    }
    pollfd fds[2] = {{done_fd, POLLIN, 0}, {signals.fd, POLLIN, 0}};
    ::poll(fds, signals.fd >= 0 ? 2 : 1, -1);
  }

  if (options.log_shutdown)
    platform::log::info(options.log_target, "waiting for async runtime tasks to shut down",
                        {{"RUNTIME_SHUTDOWN_TIMEOUT", std::to_string(options.shutdown_timeout.count() / 1000) + "s"}});
  // An expired wait is not logged: the run goes on as if the wait had ended, and the caller sees the
  // abandoned tasks in the result.
  result.abandoned = rt.shutdown_timeout(options.shutdown_timeout);
  if (options.after_drain) options.after_drain();
  if (result.end == RunEnd::Failed) {
    platform::log::error(options.log_target, "shutting down " + options.program + " due to an error",
                         {{"error", result.failure->error}, {"report", result.failure->report}});
  } else if (options.log_shutdown) {
    platform::log::info(options.log_target, "shutting down " + options.program);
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

platform::Status<ShutdownError> ShutdownHooks::run() {
  for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it) {
    auto r = it->second();
    if (!r.ok()) return platform::err(shutdown_error::HookFailed{it->first, std::move(r).error()});
  }
  return {};
}

}  // namespace platform::runtime
