#include "norla_network/peer/runtime.hpp"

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
  std::lock_guard lk(mu_);
  now_ += d;
  wall_ += d;
  ++generation_;
}
void ManualClock::set_wall(norla_chain::DateTime t) {
  std::lock_guard lk(mu_);
  wall_ = t;
}
bool ManualClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                             std::optional<Instant> deadline, const std::function<bool()>& pred) const {
  std::optional<std::uint64_t> id;
  struct Unpark {
    const ManualClock& c;
    std::optional<std::uint64_t>& id;
    ~Unpark() {
      if (!id) return;
      std::lock_guard g(c.mu_);
      c.parked_.erase(*id);
    }
  } unpark{*this, id};
  while (!pred()) {
    if (deadline) {
      std::lock_guard g(mu_);
      if (now_ >= *deadline) return false;
      if (!id) {
        id = next_waiter_++;
        ++parked_count_[*deadline];
      }
      parked_[*id] = Parked{*deadline, generation_};
      parked_cv_.notify_all();
    }
    cv.wait_for(lk, std::chrono::milliseconds(1));
  }
  return true;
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
  State state = State::Running;
  std::exception_ptr panic;
  SharedWakeup wake;
  std::vector<SharedWakeup> exit_watchers;
};

TaskHandle TaskHandle::spawn(std::function<void(const std::atomic<bool>&)> body, SharedWakeup on_exit) {
  TaskHandle h;
  h.inner_ = std::make_shared<Inner>();
  h.inner_->wake = on_exit;
  auto inner = h.inner_;
  // A task runs inside the span that was current where it was spawned.
  inner->thread = std::thread([inner, body = std::move(body), span = platform::log::Span::current()] {
    const platform::log::SpanGuard entered = span.enter();
    std::exception_ptr panic;
    try {
      body(inner->aborted);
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
