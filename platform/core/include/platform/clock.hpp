#pragma once
// The tree's one clock: steady time for deadlines and timers, wall time for what is stored or shown, and
// timed waits against the steady time. Production reads the system's clocks; a test's manual clock moves
// only when told to, so no test depends on real time passing.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "platform/thread_annotations.hpp"

namespace platform {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  using wall_time = std::chrono::sys_time<std::chrono::nanoseconds>;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  virtual wall_time wall_now() const = 0;
  // Waits on `cv` (with `lk` held) until `pred()` holds or this clock reaches `deadline` (none: no
  // deadline); returns `pred()`. Whoever makes `pred()` true notifies `cv` holding `lk`'s mutex.
  virtual bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                          std::optional<time_point> deadline, const std::function<bool()>& pred) const = 0;
  // Sleeps until this clock reaches `deadline` (none: until stopped); false when `stop` was requested first.
  virtual bool sleep_until(std::optional<time_point> deadline, const std::stop_token& stop = {}) const;
  bool sleep_for(duration d, const std::stop_token& stop = {}) const { return sleep_until(now() + d, stop); }
};

// The system's steady and wall clocks.
std::shared_ptr<const Clock> system_clock();

// A clock that moves only when told to. An advance wakes every wait parked on it to compare its deadline
// again, so a test advancing it never waits for real time to pass.
class ManualClock final : public Clock {
 public:
  // At the system's present times.
  ManualClock();
  ManualClock(time_point start, wall_time wall);

  time_point now() const override;
  wall_time wall_now() const override;
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, std::optional<time_point> deadline,
                  const std::function<bool()>& pred) const override;
  bool sleep_until(std::optional<time_point> deadline, const std::stop_token& stop = {}) const override;

  // Moves both times forward (a zero step wakes every wait to look again), then calls every listener.
  // One move at a time.
  void advance(duration d);
  void set_wall(wall_time t);

  // A jumping clock never parks a sleep: each one moves the clock to its deadline at once and is recorded,
  // then `on_sleep` runs (without any lock held, so it may stop the sleeper or throw). Waits through
  // `wait_until` are not affected.
  void set_jump_sleeps(bool jump);
  // A jumping clock from the steady and wall epochs.
  static std::shared_ptr<ManualClock> jumping();
  std::vector<duration> sleeps() const;
  std::function<void(duration)> on_sleep;

  // Listeners for owners that do not wait through this clock (a worker that waits on its own variable):
  // called after each move with the move's generation, each returns once its owner has acted on the move.
  std::uint64_t generation() const;
  std::uint64_t subscribe(std::function<void(std::uint64_t)> listener) const;
  void unsubscribe(std::uint64_t id) const;

  // For tests that must know a task is parked before they move the clock or check that nothing happened.
  // The number of waits that have parked on `deadline` so far (each wait counts once, however long it lasts).
  std::uint64_t waits_parked(time_point deadline) const;
  // Blocks until a thread is parked on `deadline` after reading the clock since the last `advance`, and at
  // least `min_parked` waits have parked on it; false when `limit` of real time passes first.
  bool wait_for_waiter(time_point deadline, std::uint64_t min_parked = 1,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Blocks until exactly `n` waits with a deadline are parked; false when `limit` of real time passes first.
  bool wait_for_parked(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct Parked {
    time_point deadline;
    std::uint64_t seen = 0;  // the advance generation the waiter last compared against its deadline
    std::mutex* mu = nullptr;  // the waiter's lock and variable, which an advance wakes it through
    std::condition_variable* cv = nullptr;
    std::uint32_t waking = 0;  // advances that have yet to deliver their wake; the waiter stays until none
  };
  // A jumping sleep moves the clock from a const sleep, hence the mutable times.
  void move(duration d) const EXCLUDES(mu_);
  // Takes the wait `id` (none: never parked) off the parked list, unless an advance is about to wake it;
  // true when it is off.
  bool leave_parked(const std::optional<std::uint64_t>& id) const REQUIRES(mu_);

  mutable Mutex move_mu_;  // one move at a time
  mutable Mutex mu_;
  mutable std::condition_variable parked_cv_;
  mutable time_point now_ GUARDED_BY(mu_);
  mutable wall_time wall_ GUARDED_BY(mu_);
  mutable std::uint64_t generation_ GUARDED_BY(mu_) = 0;
  bool jump_sleeps_ GUARDED_BY(mu_) = false;
  mutable std::vector<duration> sleeps_ GUARDED_BY(mu_);
  mutable std::uint64_t next_waiter_ GUARDED_BY(mu_) = 0;
  mutable std::map<std::uint64_t, Parked> parked_ GUARDED_BY(mu_);
  mutable std::map<time_point, std::uint64_t> parked_count_ GUARDED_BY(mu_);
  mutable std::uint64_t next_listener_ GUARDED_BY(mu_) = 1;
  mutable std::map<std::uint64_t, std::function<void(std::uint64_t)>> listeners_ GUARDED_BY(mu_);
};

}  // namespace platform
