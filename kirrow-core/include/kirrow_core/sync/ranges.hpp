#pragma once
// Which heights the history-recovery task scans next: the most urgent queued range that reaches below its
// cut, taken in batches.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "dravo_client_backend/scanning/data_api/scan_range.hpp"

namespace kirrow_core::sync {

using dravo_client_backend::data_api::scanning::ScanPriority;
using dravo_client_backend::data_api::scanning::ScanRange;

inline constexpr std::uint32_t DEFAULT_RECOVER_BATCH_SIZE = 1000;

// The end of a range cut at an optional limit: none when nothing is left above `start`, else the new end and
// whether the range was cut.
struct TruncatedEnd {
  std::uint32_t end = 0;
  bool empty = false;
  bool cut = false;
};
TruncatedEnd truncate_height_range(std::uint32_t start, std::uint32_t end, std::optional<std::uint32_t> limit);

// The part of `r` below `b`, if any.
std::optional<ScanRange> cut_below(const ScanRange& r, std::uint32_t b);

// The first range of `queue` (store order: priority, then end, descending) with a part below the recovery
// boundary `b`; that part.
std::optional<ScanRange> select_recovery_range(const std::vector<ScanRange>& queue, std::uint32_t b);

// What the steady-state task scans itself when it is at the tip: the first range of `queue` (store order)
// with a part in [floor, end), where `floor` is the recovery boundary (below it history recovery scans) and
// `end` is one above the steady-state task's tip; that part.
std::optional<ScanRange> select_recent_range(const std::vector<ScanRange>& queue, std::uint32_t floor,
                                             std::uint32_t end);

// The next batch of at most `batch_size` (>= 1) blocks from the start of `remainder`, and what is left.
std::pair<ScanRange, std::optional<ScanRange>> next_batch(const ScanRange& remainder, std::uint32_t batch_size);

// After a stored batch: a range more urgent than the current one is queued (whatever its heights).
bool more_urgent_queued(const std::vector<ScanRange>& queue, ScanPriority current);

}  // namespace kirrow_core::sync
