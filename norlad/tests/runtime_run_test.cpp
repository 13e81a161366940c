/*
 * Drives run_until_done with small main tasks and checks how the run ends, which exit status
 * follows and which spawned tasks are reported as abandoned. Tasks are spawned on a Runtime first,
 * because the runtime is then moved into the call. FakeSignal replaces a process signal with a
 * pipe and a flag, and wait_stopped gives tasks that sleep until they are cancelled. The last test
 * covers taking the runtime out of its component and the order in which shutdown hooks run.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <thread>

#include "norlad/components/runtime/runtime.hpp"
#include "platform/test_support/log_capture.hpp"

using namespace norlad::components::runtime;
using namespace std::chrono_literals;

namespace {

// A signal source over a pipe the test writes to.
struct FakeSignal {
  int p[2];
  // Holds whether a signal is due; the bytes in the pipe only make the descriptor readable.
  std::atomic<bool> pending{false};
  // Non-blocking mode lets the drain loop in source() end once the pipe is empty; a blocking read
  // would hang there.
  FakeSignal() { EXPECT_EQ(::pipe2(p, O_NONBLOCK | O_CLOEXEC), 0); }
  ~FakeSignal() {
    ::close(p[0]);
    ::close(p[1]);
  }
  void raise() {
    // Set before the write, so whoever is woken by the byte already finds the flag true.
    pending = true;
    [[maybe_unused]] auto w = ::write(p[1], "x", 1);
  }
  // The callback keeps a pointer to this object, so the FakeSignal must outlive the run that uses
  // the source. It empties the pipe, then reads and clears the flag in one step: two raises before
  // a check are reported as one signal.
  SignalSource source() {
    return SignalSource{p[0], [this] {
                          char b;
                          while (::read(p[0], &b, 1) > 0) {
                          }
                          return pending.exchange(false);
                        }};
  }
};

void wait_stopped(std::stop_token st) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate is never true, so only a stop request ends the wait. A request made before this
  // point makes it return at once.
  cv.wait(lock, st, [] { return false; });
}

}  // namespace

// Runs the same set-up with a main task that succeeds and one that fails. In both, the helper must
// have been stopped and the clean-up must have run exactly once before the result is returned.
TEST(RuntimeRun, MainOutcomes) {
  struct Case {
    const char* name;
    bool fail;
    RunEnd want;
    int status;
  };
  const Case cases[] = {{"success", false, RunEnd::Completed, 0}, {"failure", true, RunEnd::Failed, 1}};
  for (const Case& c : cases) {
    Runtime rt;
    std::atomic<bool> helper_stopped{false};
    rt.spawn("helper", [&helper_stopped](std::stop_token st) {
      wait_stopped(st);
      helper_stopped = true;
    });
    std::vector<std::string> order;
    FakeSignal sig;
    RunOptions opts;
    // The spawned helper task has already ended when the clean-up runs.
    opts.after_drain = [&] { order.push_back(helper_stopped ? "drained" : "not drained"); };
    const bool fail = c.fail;
    RunResult r = run_until_done(
        std::move(rt),
        [fail](std::stop_token) -> platform::Status<ErrorReport> {
          if (fail) return platform::err(ErrorReport{"state copy failed", "state copy failed\n\nCaused by: disk"});
          return {};
        },
        sig.source(), opts);
    EXPECT_EQ(r.end, c.want) << c.name;
    EXPECT_EQ(exit_status(r.end, false), c.status) << c.name;
    // With true as the second argument, even a completed run gives status 1.
    EXPECT_EQ(exit_status(r.end, true), 1) << c.name;
    EXPECT_TRUE(r.abandoned.empty());
    EXPECT_EQ(r.failure.has_value(), c.fail);
    if (c.fail) {
      EXPECT_EQ(r.failure->error, "state copy failed");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"drained"}));
  }
}

// The main task returns at once, so nothing but the stop request sent at shutdown can end the four
// workers. The count of 4 afterwards shows that the run waited for them.
TEST(RuntimeRun, SpawnedTasksAreCancelledAtShutdown) {
  Runtime rt;
  std::atomic<int> stopped{0};
  for (int i = 0; i < 4; ++i) {
    rt.spawn("worker", [&stopped](std::stop_token st) {
      wait_stopped(st);
      ++stopped;
    });
  }
  EXPECT_EQ(rt.running(), 4u);
  FakeSignal sig;
  RunResult r = run_until_done(std::move(rt), [](std::stop_token) -> platform::Status<ErrorReport> { return {}; },
                               sig.source());
  EXPECT_EQ(r.end, RunEnd::Completed);
  EXPECT_TRUE(r.abandoned.empty());
  EXPECT_EQ(stopped.load(), 4);
}

TEST(RuntimeRun, SignalEndsABusyMainTask) {
  FakeSignal sig;
  std::atomic<bool> main_saw_stop{false};
  // The delay gives the main task time to be spinning when the signal comes. The task never
  // sleeps, so the signal has to be noticed while it is busy.
  std::thread raiser([&] {
    std::this_thread::sleep_for(20ms);
    sig.raise();
  });
  RunResult r = run_until_done(
      Runtime(),
      [&](std::stop_token st) -> platform::Status<ErrorReport> {
        while (!st.stop_requested()) std::this_thread::yield();  // always has work ready
        main_saw_stop = true;
        return platform::err(ErrorReport{"never seen", "never seen"});
      },
      sig.source());
  // The thread uses sig, so it must end before sig goes out of scope.
  raiser.join();
  EXPECT_EQ(r.end, RunEnd::Signalled);
  EXPECT_FALSE(r.failure.has_value());  // the error returned after the stop is not the outcome
  EXPECT_TRUE(main_saw_stop.load());
  EXPECT_EQ(exit_status(r.end, false), 0);
}

TEST(RuntimeRun, SignalWinsOverAFinishedMainTask) {
  FakeSignal sig;
  // Raised before the run starts, so the signal is already pending when the main task returns its
  // error. The signal decides the outcome and the error is dropped.
  sig.raise();
  std::atomic<bool> returned{false};
  RunResult r = run_until_done(
      Runtime(),
      [&](std::stop_token) -> platform::Status<ErrorReport> {
        returned = true;
        return platform::err(ErrorReport{"failed", "failed"});
      },
      sig.source());
  EXPECT_EQ(r.end, RunEnd::Signalled);
  EXPECT_FALSE(r.failure.has_value());
}

TEST(RuntimeRun, AStuckTaskIsAbandonedAfterTheBoundedWait) {
  // Shared and captured by value because the abandoned task may still read the flag after this
  // test has returned.
  auto release = std::make_shared<std::atomic<bool>>(false);
  Runtime rt;
  rt.spawn("stuck blocking work", [release](std::stop_token) {
    while (!*release) std::this_thread::sleep_for(1ms);  // ignores the stop request
  });
  FakeSignal sig;
  RunOptions opts = node_run_options();
  // Shortened so the test need not sit through the node's own time-out; the task cannot end
  // sooner, as it is released only after the run.
  opts.shutdown_timeout = 50ms;
  auto capture = std::make_shared<platform::test_support::LogCapture>();
  platform::log::set_subscriber(capture);
  RunResult r = run_until_done(std::move(rt), [](std::stop_token) -> platform::Status<ErrorReport> { return {}; },
                               sig.source(), opts);
  // Removed again so that later tests do not log into this capture.
  platform::log::set_subscriber(nullptr);
  EXPECT_EQ(r.end, RunEnd::Completed);
  // The stuck task is reported by its spawn name, while the end stays Completed: abandoning a task
  // does not turn a successful run into a failure.
  EXPECT_EQ(r.abandoned, (std::vector<std::string>{"stuck blocking work"}));
  *release = true;
  // The expired wait leaves no event of its own between the waiting message and the outcome.
  std::vector<std::string> messages;
  // Keeps only events of the runtime's log target, so messages from elsewhere cannot upset the
  // exact comparison below.
  for (const auto& e : capture->events())
    if (e.target == kLogTarget) messages.push_back(e.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"waiting for async runtime tasks to shut down", "shutting down Norla"}));
}

TEST(RuntimeRun, ComponentAndShutdownHooks) {
  RuntimeComponent component;
  auto rt = component.take();
  EXPECT_TRUE(rt.has_value());
  EXPECT_FALSE(component.take().has_value());  // taken once

  std::vector<std::string> ran;
  // Hooks run in the reverse of the order they were added: tracing goes in first and runs last,
  // after the hooks added later have finished.
  ShutdownHooks hooks;
  hooks.add("tracing", [&]() -> platform::Status<platform::runtime::HookError> {
    ran.push_back("tracing");
    return {};
  });
  hooks.add("runtime", [&]() -> platform::Status<platform::runtime::HookError> {
    ran.push_back("runtime");
    return {};
  });
  hooks.add("metrics", [&]() -> platform::Status<platform::runtime::HookError> {
    ran.push_back("metrics");
    return {};
  });
  EXPECT_TRUE(hooks.run().ok());
  EXPECT_EQ(ran, (std::vector<std::string>{"metrics", "runtime", "tracing"}));

  ran.clear();
  ShutdownHooks failing;
  failing.add("first", [&]() -> platform::Status<platform::runtime::HookError> {
    ran.push_back("first");
    return {};
  });
  failing.add("broken", [&]() -> platform::Status<platform::runtime::HookError> {
    ran.push_back("broken");
    return platform::err(platform::runtime::HookError(platform::runtime::hook_error::StepFailed{"flush failed"}));
  });
  failing.add("last", [&]() -> platform::Status<platform::runtime::HookError> {
    ran.push_back("last");
    return {};
  });
  auto r = failing.run();
  ASSERT_FALSE(r.ok());
  const auto* failed = r.error().get_if<platform::runtime::shutdown_error::HookFailed>();
  ASSERT_NE(failed, nullptr) << r.error().debug();
  // The error names the hook that failed, while its message is the hook's own text.
  EXPECT_EQ(failed->component, "broken");
  EXPECT_EQ(r.error().message(), "flush failed");
  // "last" runs first, then "broken" fails, so "first" is never reached.
  EXPECT_EQ(ran, (std::vector<std::string>{"last", "broken"}));  // stops at the first failure
}
