#include "norla_network/peer/runtime.hpp"

#include <exception>
#include <thread>
#include <vector>

#include "platform/log.hpp"
#include "platform/runtime/thread_group.hpp"

namespace norla_network {

namespace {
class SystemTaskClock final : public TaskClock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  norla_chain::DateTime wall_now() const override { return system_clock()->wall_now(); }
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, std::optional<Instant> deadline,
                  const std::function<bool()>& pred) const override {
    if (!deadline) {
      cv.wait(lk, pred);
      return true;
    }
    return cv.wait_until(lk, *deadline, pred);
  }
};
}  // namespace

std::shared_ptr<const TaskClock> system_task_clock() {
  static const auto clock = std::make_shared<const SystemTaskClock>();
  return clock;
}

ManualClock::ManualClock() : now_(std::chrono::steady_clock::now()), wall_(system_clock()->wall_now()) {}

Instant ManualClock::now() const {
  std::lock_guard lk(mu_);
  return now_;
}
norla_chain::DateTime ManualClock::wall_now() const {
  std::lock_guard lk(mu_);
  return wall_;
}
void ManualClock::advance(std::chrono::nanoseconds d) {
  // Every parked wait is woken to compare its deadline again. The waits are marked before the clock's lock
  // is let go, so none of them returns (and lets its variable go) until its wake has been delivered; each
  // wake takes the waiter's own lock, so a wait between its check and its block cannot miss it.
  std::vector<std::pair<std::uint64_t, Parked>> to_wake;
  {
    std::lock_guard lk(mu_);
    now_ += d;
    wall_ += d;
    ++generation_;
    for (auto& [id, p] : parked_) {
      ++p.waking;
      to_wake.emplace_back(id, p);
    }
  }
  for (const auto& [id, p] : to_wake) {
    const std::lock_guard waiter(*p.mu);
    p.cv->notify_all();
    const std::lock_guard lk(mu_);
    --parked_.at(id).waking;
  }
}
void ManualClock::set_wall(norla_chain::DateTime t) {
  std::lock_guard lk(mu_);
  wall_ = t;
}
bool ManualClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                             std::optional<Instant> deadline, const std::function<bool()>& pred) const {
  if (!deadline) {
    cv.wait(lk, pred);
    return true;
  }
  std::optional<std::uint64_t> id;
  // Leaves the parked list, once no advance is about to wake this wait through `cv`; true when it left.
  const auto try_leave = [&] {
    if (!id) return true;
    const auto it = parked_.find(*id);
    if (it->second.waking != 0) return false;
    parked_.erase(it);
    return true;
  };
  // A predicate that throws still takes this wait off the parked list before the exception leaves, so no
  // advance wakes a wait that is gone.
  struct LeaveOnUnwind {
    const ManualClock& clock;
    std::condition_variable& cv;
    std::unique_lock<std::mutex>& lk;
    const decltype(try_leave)& leave;
    const int unwinding = std::uncaught_exceptions();
    ~LeaveOnUnwind() {
      if (std::uncaught_exceptions() <= unwinding) return;
      for (;;) {
        {
          std::lock_guard g(clock.mu_);
          if (leave()) return;
        }
        cv.wait(lk);
      }
    }
  };
  for (;;) {
    bool ready = false;
    {
      const LeaveOnUnwind guard{*this, cv, lk, try_leave};
      ready = pred();
    }
    {
      std::lock_guard g(mu_);
      if (ready || now_ >= *deadline) {
        // A wake still on its way is let in first (the lock is let go meanwhile, so `pred` is asked again).
        if (try_leave()) return ready;
      } else {
        if (!id) {
          id = next_waiter_++;
          ++parked_count_[*deadline];
        }
        Parked& p = parked_[*id];
        p.deadline = *deadline;
        p.seen = generation_;
        p.mu = lk.mutex();
        p.cv = &cv;
        parked_cv_.notify_all();
      }
    }
    cv.wait(lk);
  }
}
std::uint64_t ManualClock::waits_parked(Instant deadline) const {
  std::lock_guard lk(mu_);
  const auto it = parked_count_.find(deadline);
  return it == parked_count_.end() ? 0 : it->second;
}
bool ManualClock::wait_for_waiter(Instant deadline, std::uint64_t min_parked, std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu_);
  return parked_cv_.wait_for(lk, limit, [&] {
    const auto count = parked_count_.find(deadline);
    if (count == parked_count_.end() || count->second < min_parked) return false;
    for (const auto& [id, p] : parked_)
      if (p.deadline == deadline && p.seen == generation_) return true;
    return false;
  });
}

void Wakeup::wait(const TaskClock& clock, std::uint64_t seen, std::optional<Instant> deadline) {
  (void)wait_with(seen, [&](std::condition_variable& cv, std::unique_lock<std::mutex>& lk, const auto& changed) {
    return clock.wait_until(cv, lk, deadline, changed);
  });
}

struct TaskHandle::Inner {
  std::mutex mu;
  std::condition_variable cv;
  std::thread thread;
  std::atomic<bool> aborted{false};
  std::stop_source stop;  // requested with the flag, for bodies that block in stop-aware waits
  State state = State::Running;
  std::exception_ptr panic;
  SharedWakeup wake;
  std::vector<SharedWakeup> exit_watchers;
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
    const platform::log::SpanGuard entered = span.enter();
    std::exception_ptr panic;
    try {
      body(inner->aborted, inner->stop.get_token());
    } catch (...) {
      panic = std::current_exception();
    }
    SharedWakeup w;
    std::vector<SharedWakeup> watchers;
    {
      std::lock_guard lk(inner->mu);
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
  std::lock_guard lk(inner_->mu);
  return inner_->state;
}
void TaskHandle::watch_exit(SharedWakeup w) {
  if (!inner_ || !w) return;
  {
    std::lock_guard lk(inner_->mu);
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
  inner_->aborted.store(true);
  inner_->stop.request_stop();
  SharedWakeup w;
  {
    std::lock_guard lk(inner_->mu);
    w = inner_->wake;
  }
  if (w) w->notify();
}
void TaskHandle::join() {
  if (!inner_) return;
  if (inner_->thread.joinable() && inner_->thread.get_id() != std::this_thread::get_id()) inner_->thread.join();
  if (inner_->panic) std::rethrow_exception(inner_->panic);
}
std::exception_ptr TaskHandle::panic() const {
  if (!inner_) return nullptr;
  std::lock_guard lk(inner_->mu);
  return inner_->panic;
}

}  // namespace norla_network
