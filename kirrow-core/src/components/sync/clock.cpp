/*
 * Gives the sync tasks their time source: a system clock on steady time, whose waits a stop
 * request cuts short, and a manual clock that waits for nothing. A manual sleep records its
 * duration and moves the time on at once, under the same mutex that guards the reads.
 */
#include "kirrow_core/sync/clock.hpp"

#include <condition_variable>

namespace kirrow_core::sync {
namespace {

class SystemSyncClock final : public SyncClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  bool sleep_for(duration d, const std::stop_token& stop) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    // Wakes only for the stop request; the predicate is the stop itself.
    return !cv.wait_for(lk, stop, d, [] { return false; });
  }
};

}  // namespace

std::shared_ptr<SyncClock> system_sync_clock() {
  static const auto clock = std::make_shared<SystemSyncClock>();
  return clock;
}

ManualSyncClock::time_point ManualSyncClock::now() const {
  std::lock_guard lk(mu_);
  return now_;
}

bool ManualSyncClock::sleep_for(duration d, const std::stop_token& stop) {
  {
    std::lock_guard lk(mu_);
    sleeps_.push_back(d);
    now_ += d;
  }
  // Called after the lock is released, so the hook can itself use now(), advance() or sleeps().
  if (on_sleep) on_sleep(d);
  return !stop.stop_requested();
}

void ManualSyncClock::advance(duration d) {
  std::lock_guard lk(mu_);
  now_ += d;
}

std::vector<ManualSyncClock::duration> ManualSyncClock::sleeps() const {
  std::lock_guard lk(mu_);
  return sleeps_;
}

}  // namespace kirrow_core::sync
