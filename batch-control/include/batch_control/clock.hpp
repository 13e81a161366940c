#pragma once
// The time source of a batch worker. The system clock drives timers in production; a manual clock lets
// tests move time by hand, and each move waits until every worker listening to it has acted on it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/thread_annotations.hpp"

namespace batch_control {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // A manual clock never fires timers by itself; workers wait for `advance` instead.
  virtual bool manual() const { return false; }
  // Bumped on every manual move.
  virtual std::uint64_t generation() const { return 0; }
  // The listener is called after each move with the new generation and returns once it has caught up.
  virtual std::uint64_t subscribe(std::function<void(std::uint64_t)>) { return 0; }
  virtual void unsubscribe(std::uint64_t) {}
};

std::shared_ptr<Clock> system_clock();

class ManualClock final : public Clock {
 public:
  ManualClock();
  time_point now() const override;
  bool manual() const override { return true; }
  std::uint64_t generation() const override;
  std::uint64_t subscribe(std::function<void(std::uint64_t)> listener) override;
  void unsubscribe(std::uint64_t id) override;
  // Moves time forward (a zero step is a barrier) and waits for every listener.
  void advance(duration d);

 private:
  mutable platform::Mutex mu_;
  time_point now_ GUARDED_BY(mu_);
  std::uint64_t generation_ GUARDED_BY(mu_) = 0;
  std::uint64_t next_id_ GUARDED_BY(mu_) = 1;
  std::map<std::uint64_t, std::function<void(std::uint64_t)>> listeners_ GUARDED_BY(mu_);
  platform::Mutex advance_mu_;  // one move at a time
};

}  // namespace batch_control
