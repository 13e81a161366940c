#include "platform/clock.hpp"

#include <exception>
#include <utility>

#include "platform/native_lock.hpp"

namespace platform {

namespace {

class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  wall_time wall_now() const override {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, std::optional<time_point> deadline,
                  const std::function<bool()>& pred) const override {
    if (!deadline) {
      cv.wait(lk, pred);
      return true;
    }
    return cv.wait_until(lk, *deadline, pred);
  }
};

}  // namespace

bool Clock::sleep_until(std::optional<time_point> deadline, const std::stop_token& stop) const {
  Mutex mu;  // guards nothing: the variable only needs one to wait
  std::condition_variable cv;
  // Registered before the lock is taken: a stop already requested runs the callback here and now.
  const std::stop_callback wake(stop, [&] {
    { const MutexLock g(mu); }
    cv.notify_all();
  });
  NativeUniqueLock lk(mu);
  return !wait_until(cv, lk.native(), deadline, [&] { return stop.stop_requested(); });
}

std::shared_ptr<const Clock> system_clock() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

ManualClock::ManualClock() : ManualClock(system_clock()->now(), system_clock()->wall_now()) {}
ManualClock::ManualClock(time_point start, wall_time wall) : now_(start), wall_(wall) {}

Clock::time_point ManualClock::now() const {
  const MutexLock lk(mu_);
  return now_;
}

Clock::wall_time ManualClock::wall_now() const {
  const MutexLock lk(mu_);
  return wall_;
}

void ManualClock::advance(duration d) { move(d); }

void ManualClock::move(duration d) const {
  // Every parked wait is woken to compare its deadline again. The waits are marked before the clock's lock
  // is let go, so none of them returns (and lets its variable go) until its wake has been delivered; each
  // wake takes the waiter's own lock, so a wait between its check and its block cannot miss it.
  const MutexLock serial(move_mu_);
  std::vector<std::pair<std::uint64_t, Parked>> to_wake;
  std::vector<std::function<void(std::uint64_t)>> listeners;
  std::uint64_t generation = 0;
  {
    const MutexLock lk(mu_);
    now_ += d;
    wall_ += d;
    generation = ++generation_;
    for (auto& [id, p] : parked_) {
      ++p.waking;
      to_wake.emplace_back(id, p);
    }
    for (const auto& [id, f] : listeners_) listeners.push_back(f);
  }
  for (const auto& [id, p] : to_wake) {
    const std::lock_guard waiter(*p.mu);
    p.cv->notify_all();
    const MutexLock lk(mu_);
    --parked_.at(id).waking;
  }
  for (const auto& f : listeners) f(generation);
}

std::uint64_t ManualClock::generation() const {
  const MutexLock lk(mu_);
  return generation_;
}

std::uint64_t ManualClock::subscribe(std::function<void(std::uint64_t)> listener) const {
  const MutexLock lk(mu_);
  const std::uint64_t id = next_listener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void ManualClock::unsubscribe(std::uint64_t id) const {
  const MutexLock lk(mu_);
  listeners_.erase(id);
}

void ManualClock::set_wall(wall_time t) {
  const MutexLock lk(mu_);
  wall_ = t;
}

void ManualClock::set_jump_sleeps(bool jump) {
  const MutexLock lk(mu_);
  jump_sleeps_ = jump;
}

std::shared_ptr<ManualClock> ManualClock::jumping() {
  auto clock = std::make_shared<ManualClock>(time_point{}, wall_time{});
  clock->set_jump_sleeps(true);
  return clock;
}

std::vector<Clock::duration> ManualClock::sleeps() const {
  const MutexLock lk(mu_);
  return sleeps_;
}

bool ManualClock::sleep_until(std::optional<time_point> deadline, const std::stop_token& stop) const {
  duration step{};
  bool jump = false;
  {
    const MutexLock lk(mu_);
    jump = jump_sleeps_ && deadline;
    if (jump) {
      step = *deadline > now_ ? *deadline - now_ : duration::zero();
      sleeps_.push_back(step);
    }
  }
  if (!jump) return Clock::sleep_until(deadline, stop);
  move(step);
  if (on_sleep) on_sleep(step);
  return !stop.stop_requested();
}

bool ManualClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                             std::optional<time_point> deadline, const std::function<bool()>& pred) const {
  if (!deadline) {
    cv.wait(lk, pred);
    return true;
  }
  std::optional<std::uint64_t> id;
  // A predicate that throws still takes this wait off the parked list before the exception leaves, so no
  // advance wakes a wait that is gone.
  struct LeaveOnUnwind {
    const ManualClock& clock;
    std::condition_variable& cv;
    std::unique_lock<std::mutex>& lk;
    const std::optional<std::uint64_t>& id;
    const int unwinding = std::uncaught_exceptions();
    ~LeaveOnUnwind() {
      if (std::uncaught_exceptions() <= unwinding) return;
      for (;;) {
        {
          const MutexLock g(clock.mu_);
          if (clock.leave_parked(id)) return;
        }
        cv.wait(lk);
      }
    }
  };
  for (;;) {
    // The condition may read the clock. A move while it runs, before this wait is parked, wakes nobody, so
    // the answer is taken as current only if no move came in between.
    const std::uint64_t asked_at = generation();
    bool ready = false;
    {
      const LeaveOnUnwind guard{*this, cv, lk, id};
      ready = pred();
    }
    {
      const MutexLock g(mu_);
      if (ready || now_ >= *deadline) {
        // A wake still on its way is let in first (the lock is let go meanwhile, so `pred` is asked again).
        if (leave_parked(id)) return ready;
      } else if (generation_ != asked_at) {
        continue;  // moved while asked: ask again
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

bool ManualClock::leave_parked(const std::optional<std::uint64_t>& id) const {
  if (!id) return true;
  const auto it = parked_.find(*id);
  if (it->second.waking != 0) return false;
  parked_.erase(it);
  parked_cv_.notify_all();
  return true;
}

std::uint64_t ManualClock::waits_parked(time_point deadline) const {
  const MutexLock lk(mu_);
  const auto it = parked_count_.find(deadline);
  return it == parked_count_.end() ? 0 : it->second;
}

bool ManualClock::wait_for_waiter(time_point deadline, std::uint64_t min_parked, std::chrono::milliseconds limit) const {
  NativeUniqueLock lk(mu_);
  return parked_cv_.wait_for(lk.native(), limit, [&]() REQUIRES(mu_) {
    const auto count = parked_count_.find(deadline);
    if (count == parked_count_.end() || count->second < min_parked) return false;
    for (const auto& [id, p] : parked_)
      if (p.deadline == deadline && p.seen == generation_) return true;
    return false;
  });
}

bool ManualClock::wait_for_parked(std::size_t n, std::chrono::milliseconds limit) const {
  NativeUniqueLock lk(mu_);
  return parked_cv_.wait_for(lk.native(), limit, [&]() REQUIRES(mu_) { return parked_.size() == n; });
}

}  // namespace platform
