/*
 * Sorts latencies into whole milliseconds over fixed windows and derives a delay from a quantile
 * of the window before the current one. Recording fills the current window, while reads look at
 * the previous, completed one. Both call rotate() first, so windows advance on use and need no
 * timer. Two separate helpers clear per-arm bits and pick one error text from several failures.
 */
#include "norlad/components/sync/hedge.hpp"

#include <algorithm>
#include <cmath>

namespace norlad::components::sync::hedge {

// A non-positive period becomes one nanosecond, because rotate() divides by it.
RotatingLatencyHistogram::RotatingLatencyHistogram(std::chrono::nanoseconds rotation_period,
                                                   std::shared_ptr<const platform::Clock> clock)
    : period_(rotation_period.count() > 0 ? rotation_period : std::chrono::nanoseconds(1)),
      clock_(clock ? std::move(clock) : platform::system_clock()),
      rotated_at_(clock_->now()) {}

void RotatingLatencyHistogram::rotate() {
  const auto elapsed = clock_->now() - rotated_at_;
  if (elapsed < period_) return;
  const auto periods = elapsed / period_;
  if (periods == 1) {
    last_ = std::move(current_);
    last_count_ = 0;
    for (const auto& [v, n] : last_) last_count_ += n;
  } else {
    // After two or more periods, the window just before now had no records, so older counts must
    // not stand in for it.
    last_.clear();
    last_count_ = 0;
  }
  current_.clear();
  rotated_at_ += periods * period_;
}

void RotatingLatencyHistogram::record(std::chrono::nanoseconds latency) {
  rotate();
  const auto ns = latency.count() < 0 ? 0 : static_cast<std::uint64_t>(latency.count());
  // Rounds up: 1,000,001 ns counts as 2 ms.
  ++current_[(ns + 999'999) / 1'000'000];
}

std::uint64_t RotatingLatencyHistogram::last_window_count() {
  rotate();
  return last_count_;
}

std::optional<std::uint64_t> RotatingLatencyHistogram::last_window_quantile_ms(float quantile) {
  rotate();
  if (last_count_ == 0) return std::nullopt;
  const double q = std::clamp(static_cast<double>(quantile), 0.0, 1.0);
  // With three entries at 5 ms and one at 9 ms, quantile 0.95 wants rank 4 and yields 9.
  auto wanted = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(last_count_)));
  if (wanted == 0) wanted = 1;
  std::uint64_t seen = 0;
  for (const auto& [v, n] : last_) {
    seen += n;
    if (seen >= wanted) return v;
  }
  return last_.rbegin()->first;
}

std::optional<std::chrono::milliseconds> RotatingLatencyHistogram::hedge_delay(std::uint64_t min_latencies, float quantile) {
  if (last_window_count() < min_latencies) return std::nullopt;
  auto q = last_window_quantile_ms(quantile);
  if (!q) return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::int64_t>(*q));
}

// True only for the call that clears a set bit, so concurrent callers for one index get a single
// winner.
bool ArmLiveSet::finish(unsigned index) noexcept {
  const auto bit = static_cast<std::uint8_t>(1u << index);
  return (bits_.fetch_and(static_cast<std::uint8_t>(~bit)) & bit) != 0;
}

// The latest text containing NotFound wins; otherwise the first failure is returned.
std::optional<std::string> choose_hedge_error(const std::vector<std::string>& failure_debug_texts) {
  if (failure_debug_texts.empty()) return std::nullopt;
  for (auto it = failure_debug_texts.rbegin(); it != failure_debug_texts.rend(); ++it)
    if (it->find("NotFound") != std::string::npos) return *it;
  return failure_debug_texts.front();
}

}  // namespace norlad::components::sync::hedge
