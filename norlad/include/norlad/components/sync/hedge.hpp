#pragma once
// The pieces of block-request hedging that need no runtime: the rotating latency histogram that sets the
// hedge delay, the live set of a hedged request's two arms, and the choice of the error a hedged request
// fails with.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"

namespace norlad::components::sync::hedge {

inline constexpr std::uint64_t MIN_LATENCIES = 20;
inline constexpr float LATENCY_QUANTILE = 0.95f;
inline constexpr std::chrono::seconds ROTATION_PERIOD{134};

// Successful latencies in whole milliseconds, in a current window and the last completed one. Every read or
// write first rotates: after one period the current window becomes the last one; after two, both empty.
class RotatingLatencyHistogram {
 public:
  // Windows rotate on `clock`'s steady time (the system clock when null).
  explicit RotatingLatencyHistogram(std::chrono::nanoseconds rotation_period = ROTATION_PERIOD,
                                    std::shared_ptr<const platform::Clock> clock = platform::system_clock());

  // A started millisecond counts as a whole one.
  void record(std::chrono::nanoseconds latency);
  // Values in the last completed window.
  std::uint64_t last_window_count();
  // The smallest recorded value with at least `quantile` of the last window at or below it; none when empty.
  std::optional<std::uint64_t> last_window_quantile_ms(float quantile);
  // The hedge delay: the quantile, only when the last window holds at least `min_latencies` values.
  std::optional<std::chrono::milliseconds> hedge_delay(std::uint64_t min_latencies = MIN_LATENCIES,
                                                       float quantile = LATENCY_QUANTILE);

 private:
  void rotate();
  std::chrono::nanoseconds period_;
  std::shared_ptr<const platform::Clock> clock_;
  platform::Clock::time_point rotated_at_;
  std::map<std::uint64_t, std::uint64_t> current_, last_;
  std::uint64_t last_count_ = 0;
};

// The live set of a hedged request's arms: bit i is set while arm i may still answer.
class ArmLiveSet {
 public:
  // Only the primary arm is live at first.
  ArmLiveSet() = default;
  // The hedge arm's copy was made.
  void add_hedge_arm() noexcept { bits_.fetch_or(2); }
  // Arm `index` (0 or 1) finished or was dropped; true when it was live, so the other arm must be woken.
  bool finish(unsigned index) noexcept;
  bool is_live(unsigned index) const noexcept { return (bits_.load() >> index) & 1u; }

 private:
  std::atomic<std::uint8_t> bits_{1};
};

// The error a hedged request fails with once neither arm can succeed: the last one whose debug text
// contains "NotFound", otherwise the first. None for no failures.
std::optional<std::string> choose_hedge_error(const std::vector<std::string>& failure_debug_texts);

}  // namespace norlad::components::sync::hedge
