#pragma once
// The V1 planner's region-packing strategy: regions with the largest advice area go first, and each
// is put at the lowest row where all of its columns are free for its whole height. Every order and
// tie-break here reaches the verifying key.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vird2_proofs/circuit/region_shape.hpp"

namespace vird2_proofs {

struct AllocatedSpan {
  std::size_t start = 0;
  std::size_t length = 0;
  friend bool operator==(const AllocatedSpan&, const AllocatedSpan&) = default;
};

struct FreeSpan {
  std::size_t start = 0;
  std::optional<std::size_t> end;  // none: free to the end of the column
  friend bool operator==(const FreeSpan&, const FreeSpan&) = default;
};

// The spans of one column, ordered and identified by start row.
class ColumnAllocations {
 public:
  // A span whose start is already present leaves the set unchanged.
  void add(AllocatedSpan span) { spans_.emplace(span.start, span.length); }
  // The row after the span with the greatest start; 0 when empty.
  std::size_t open_end_row() const noexcept;
  std::vector<AllocatedSpan> spans() const;

  // Visits the free spans within [start, end) (end absent: unbounded, the last span open-ended) in
  // ascending order, one at a time, without collecting them; f returns false to stop. Spans that end
  // at or before `start` cannot matter, so the walk begins at the one span that may cover it.
  template <class F>
  void free_spans(std::size_t start, std::optional<std::size_t> end, F&& f) const {
    std::size_t row = start;
    auto it = spans_.lower_bound(start);
    if (it != spans_.begin()) --it;
    for (; it != spans_.end(); ++it) {
      const auto [s, len] = *it;
      if (end && s >= *end) break;  // every later span starts higher still
      if (row < s && !f(FreeSpan{row, s})) return;
      row = std::max(row, s + len);
    }
    if (!end) {
      (void)f(FreeSpan{row, std::nullopt});
    } else if (row < *end) {
      (void)f(FreeSpan{row, *end});
    }
  }
  bool empty() const noexcept { return spans_.empty(); }
  std::size_t size() const noexcept { return spans_.size(); }

 private:
  std::map<std::size_t, std::size_t> spans_;  // start -> length
};

using AllocationMap = std::unordered_map<LayoutColumn, ColumnAllocations, LayoutColumnHash>;

// Number of advice columns times the row count, wrapping modulo 2^64.
std::uint64_t advice_area(const RegionShape& shape) noexcept;

struct PackedRegions {
  std::vector<RegionStart> starts;  // by region index
  AllocationMap allocations;
};

// shapes: in measurement order (region i at position i).
PackedRegions pack_regions(std::vector<RegionShape> shapes);

// The lowest start >= start (within start + length + spare when spare is given) where every column is
// free for `length` rows; records the span in every column. Exposed for tests.
std::optional<std::size_t> fit_region(AllocationMap& map, const std::vector<LayoutColumn>& columns,
                                      std::size_t length, std::size_t start, std::optional<std::size_t> spare);

}  // namespace vird2_proofs
