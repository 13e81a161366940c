#pragma once
// Time as the sync tasks see it: every wait is stop-aware, and tests replace the clock with one whose waits
// return at once and are recorded, so no test depends on real time passing.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace kirrow_core::sync {

class SyncClock {
 public:
  using duration = std::chrono::milliseconds;
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~SyncClock() = default;
  virtual time_point now() const = 0;
  // False when `stop` was requested before the delay ran out.
  virtual bool sleep_for(duration d, const std::stop_token& stop) = 0;
};

std::shared_ptr<SyncClock> system_sync_clock();

// Each wait moves the clock forward by its delay at once and is recorded; `on_sleep` lets a test stop the
// task at a chosen wait.
class ManualSyncClock final : public SyncClock {
 public:
  time_point now() const override;
  bool sleep_for(duration d, const std::stop_token& stop) override;
  void advance(duration d);
  std::vector<duration> sleeps() const;
  std::function<void(duration)> on_sleep;

 private:
  mutable std::mutex mu_;
  time_point now_{};
  std::vector<duration> sleeps_;
};

}  // namespace kirrow_core::sync
