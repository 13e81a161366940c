/*
 * Runs a body on its own thread and lets other threads watch, abort and join it through a
 * TaskHandle. The handle and the running thread share one Inner, so the state outlives whichever
 * of them goes first. When the body ends, its outcome is stored under the mutex, and only then are
 * the condition variable, the wakeup and the exit watchers notified. Aborting is cooperative: it
 * raises signals that the body has to look at.
 */
#include "norla_network/peer/runtime.hpp"

#include <exception>
#include <thread>
#include <vector>

#include "platform/log.hpp"
#include "platform/runtime/capture_exception.hpp"
#include "platform/runtime/thread_group.hpp"
#include "platform/thread_annotations.hpp"
#include "platform/thread_name.hpp"

namespace norla_network {

void Wakeup::wait(const platform::Clock& clock, std::uint64_t seen, std::optional<Instant> deadline) {
  (void)wait_with(seen, [&](std::condition_variable& cv, std::unique_lock<std::mutex>& lk, const auto& changed) {
    return clock.wait_until(cv, lk, deadline, changed);
  });
}

struct TaskHandle::Inner {
  platform::Mutex mu;
  std::condition_variable cv;
  std::thread thread;
  std::atomic<bool> aborted{false};
  std::stop_source stop;  // requested with the flag, for bodies that block in stop-aware waits
  State state GUARDED_BY(mu) = State::Running;
  std::exception_ptr panic GUARDED_BY(mu);
  // Set before the thread starts and not reassigned, so abort() and the exit path notify the same
  // wakeup.
  SharedWakeup wake;
  std::vector<SharedWakeup> exit_watchers GUARDED_BY(mu);
};

TaskHandle TaskHandle::spawn(std::function<void(const std::atomic<bool>&)> body, SharedWakeup on_exit) {
  return spawn_with_stop([body = std::move(body)](const std::atomic<bool>& aborted, const std::stop_token&) { body(aborted); },
                         std::move(on_exit));
}

TaskHandle TaskHandle::spawn_with_stop(std::function<void(const std::atomic<bool>&, const std::stop_token&)> body,
                                       SharedWakeup on_exit) {
  TaskHandle h;
  h.inner_ = std::make_shared<Inner>();
  h.inner_->wake = on_exit;
  auto inner = h.inner_;
  // A task runs inside the span that was current where it was spawned.
  inner->thread = std::thread([inner, body = std::move(body), span = platform::log::Span::current()] {
    platform::set_thread_name("peer");
    const platform::log::SpanGuard entered = span.enter();
    // What ends the body is handed to the joiner, which rethrows it, so a failure surfaces in the task's
    // owner rather than as terminate on this thread.
    const std::exception_ptr panic =
        platform::runtime::capture_exception([&] { body(inner->aborted, inner->stop.get_token()); });
    SharedWakeup w;
    std::vector<SharedWakeup> watchers;
    {
      // State and exception change under one lock, so whoever reads Panicked also finds the
      // exception. The wakeups are copied out and notified after the lock is released.
      platform::MutexLock lk(inner->mu);
      inner->state = panic ? State::Panicked : State::Finished;
      inner->panic = panic;
      w = inner->wake;
      watchers = inner->exit_watchers;
    }
    inner->cv.notify_all();
    if (w) w->notify();
    for (auto& x : watchers) x->notify();
  });
  return h;
}

TaskHandle& TaskHandle::operator=(TaskHandle&& o) noexcept {
  if (this != &o) {
    // The old task moves into a local whose destructor runs at the closing brace, after inner_ is
    // replaced. Nothing here aborts it, so call abort() first if it should end early.
    TaskHandle old(std::move(*this));
    inner_ = std::move(o.inner_);
  }
  return *this;
}

TaskHandle::~TaskHandle() {
  if (!inner_) return;
  // A task dropping its own last handle is adopted and joined once it returns.
  platform::runtime::join_or_adopt(inner_->thread);
}

TaskHandle::State TaskHandle::state() const {
  if (!inner_) return State::Finished;
  platform::MutexLock lk(inner_->mu);
  return inner_->state;
}
void TaskHandle::watch_exit(SharedWakeup w) {
  if (!inner_ || !w) return;
  {
    platform::MutexLock lk(inner_->mu);
    // Checked under the lock the exiting thread takes: the watcher is either listed in time to be
    // copied, or sees the task ended and is notified here.
    if (inner_->state == State::Running) {
      inner_->exit_watchers.push_back(std::move(w));
      return;
    }
  }
  w->notify();
}

bool TaskHandle::aborted() const { return inner_ && inner_->aborted.load(); }
void TaskHandle::abort() {
  if (!inner_) return;
  // The flag goes up before the stop request and the wakeup, so a body roused by either already
  // reads it as true.
  inner_->aborted.store(true);
  inner_->stop.request_stop();
  SharedWakeup w;
  {
    platform::MutexLock lk(inner_->mu);
    w = inner_->wake;
  }
  if (w) w->notify();
}
void TaskHandle::join() {
  join_keeping_panic();
  if (auto p = panic()) std::rethrow_exception(p);
}
void TaskHandle::join_keeping_panic() {
  if (!inner_) return;
  // A repeated join is a no-op, and a task calling this on itself returns at once instead of
  // waiting for its own end.
  if (inner_->thread.joinable() && inner_->thread.get_id() != std::this_thread::get_id()) inner_->thread.join();
}
std::exception_ptr TaskHandle::panic() const {
  if (!inner_) return nullptr;
  platform::MutexLock lk(inner_->mu);
  return inner_->panic;
}

}  // namespace norla_network
