/*
 * Provides the shared steady clock and a clock that moves only by hand. A move changes time and
 * generation under one lock, then calls a copy of the listener list on the moving thread, so
 * `advance` returns only after those calls have.
 */
#include "batch_control/clock.hpp"

#include <vector>

namespace batch_control {

namespace {
class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

std::shared_ptr<Clock> system_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

// Starts well away from the epoch so that deadline arithmetic never underflows.
ManualClock::ManualClock() : now_(time_point{} + std::chrono::hours(1)) {}

Clock::time_point ManualClock::now() const {
  platform::MutexLock lock(mu_);
  return now_;
}

std::uint64_t ManualClock::generation() const {
  platform::MutexLock lock(mu_);
  return generation_;
}

std::uint64_t ManualClock::subscribe(std::function<void(std::uint64_t)> listener) {
  platform::MutexLock lock(mu_);
  const std::uint64_t id = next_id_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void ManualClock::unsubscribe(std::uint64_t id) {
  platform::MutexLock lock(mu_);
  listeners_.erase(id);
}

void ManualClock::advance(duration d) {
  // Held until the last listener returns, so moves cannot overlap; a listener must not call
  // `advance` itself.
  platform::MutexLock serial(advance_mu_);
  std::vector<std::function<void(std::uint64_t)>> listeners;
  std::uint64_t gen = 0;
  {
    platform::MutexLock lock(mu_);
    now_ += d;
    gen = ++generation_;
    // Copied so that listeners run without `mu_` and can call `now` or `generation`.
    for (auto& [id, f] : listeners_) listeners.push_back(f);
  }
  for (auto& f : listeners) f(gen);
}

}  // namespace batch_control
