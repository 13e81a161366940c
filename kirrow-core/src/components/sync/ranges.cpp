/*
 * Cuts scan ranges to height limits, picks the first queued range with a part inside them, and
 * splits it into batches. Ends are exclusive, and the functions keep no state.
 */
#include "kirrow_core/sync/ranges.hpp"

#include <algorithm>

namespace kirrow_core::sync {

// With start 10 and end 20, a limit of 15 gives {15, false, true}; a limit of 10 leaves nothing
// and gives {10, true, false}.
TruncatedEnd truncate_height_range(std::uint32_t start, std::uint32_t end, std::optional<std::uint32_t> limit) {
  const std::uint32_t new_end = limit ? std::min(end, *limit) : end;
  if (new_end <= start) return {new_end, true, false};
  return {new_end, false, new_end < end};
}

std::optional<ScanRange> cut_below(const ScanRange& r, std::uint32_t b) {
  if (r.start() < b && r.start() < r.end()) return ScanRange(r.start(), std::min(r.end(), b), r.priority());
  return std::nullopt;
}

std::optional<ScanRange> select_recovery_range(const std::vector<ScanRange>& queue, std::uint32_t b) {
  for (const auto& r : queue)
    if (auto part = cut_below(r, b)) return part;
  return std::nullopt;
}

std::optional<ScanRange> select_recent_range(const std::vector<ScanRange>& queue, std::uint32_t floor,
                                             std::uint32_t end) {
  for (const auto& r : queue) {
    const std::uint32_t s = std::max(r.start(), floor);
    const std::uint32_t e = std::min(r.end(), end);
    if (s < e) return ScanRange(s, e, r.priority());
  }
  return std::nullopt;
}

std::pair<ScanRange, std::optional<ScanRange>> next_batch(const ScanRange& remainder, std::uint32_t batch_size) {
  const std::uint32_t s = remainder.start();
  const std::uint32_t e = remainder.end();
  // Stops at UINT32_MAX instead of wrapping. For 100 to 250 and a batch size of 100, the split
  // falls at 200; a batch size of 0 returns the remainder whole.
  const std::uint32_t n = s > UINT32_MAX - batch_size ? UINT32_MAX : s + batch_size;
  if (s < n && n < e) return {ScanRange(s, n, remainder.priority()), ScanRange(n, e, remainder.priority())};
  return {remainder, std::nullopt};
}

bool more_urgent_queued(const std::vector<ScanRange>& queue, ScanPriority current) {
  // Looks at the front alone, so it relies on the queue being ordered most urgent first.
  return !queue.empty() && queue.front().priority() > current;
}

}  // namespace kirrow_core::sync
