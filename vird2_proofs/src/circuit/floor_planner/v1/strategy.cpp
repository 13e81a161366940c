/*
 * Packs regions into rows by a greedy first fit, where a region takes the same run of rows in each
 * of its columns. pack_regions orders the shapes by advice area, place_regions fits them one at a
 * time, and fit_from searches column by column. The allocation map carries the spans taken so far
 * from one region to the next, so the placement order decides the result.
 */
#include "vird2_proofs/circuit/floor_planner/v1/strategy.hpp"

#include <algorithm>

#include "vird2_legacy_pdqsort/pdqsort.hpp"

namespace vird2_proofs {

std::size_t ColumnAllocations::open_end_row() const noexcept {
  if (spans_.empty()) return 0;
  // Spans are kept by start row and do not overlap, so the last one also ends highest.
  const auto& last = *spans_.rbegin();
  return last.first + last.second;
}

std::vector<AllocatedSpan> ColumnAllocations::spans() const {
  std::vector<AllocatedSpan> out;
  out.reserve(spans_.size());
  for (const auto& [s, len] : spans_) out.push_back({s, len});
  return out;
}

std::uint64_t advice_area(const RegionShape& shape) noexcept {
  // Fixed columns and selectors count for nothing: 3 advice columns over 10 rows give 30, and a
  // region without advice gives 0 and is placed among the last.
  std::uint64_t advice = 0;
  for (const LayoutColumn& c : shape.columns())
    if (c.kind == LayoutColumn::Kind::Column && c.column.column_type == ColumnType::Advice) ++advice;
  return advice * static_cast<std::uint64_t>(shape.row_count());
}

namespace {
// Tries the free spans of the first column and recurses into the rest within each one. For length
// 4 and a free span of rows 10 to 19 the slack is 6, so the next column is searched from row 10 up
// to 10 + 4 + 6 = 20.
std::optional<std::size_t> fit_from(AllocationMap& map, const LayoutColumn* cols, std::size_t k, std::size_t length,
                                    std::size_t start, std::optional<std::size_t> spare) {
  // No column is left to object, so this start holds for all of them. A region without columns
  // ends up at the initial start.
  if (k == 0) return start;
  // Inserting later columns' entries never moves this one (node-based map).
  ColumnAllocations& first = map[cols[0]];
  const std::optional<std::size_t> window_end =
      spare ? std::optional<std::size_t>(start + length + *spare) : std::nullopt;
  std::optional<std::size_t> found;
  first.free_spans(start, window_end, [&](const FreeSpan& f) {
    std::optional<std::size_t> slack;
    if (f.end) {
      const std::size_t width = *f.end - f.start;
      if (width < length) return true;
      slack = width - length;
      if (spare) BRELM_ASSERT(*slack <= *spare, "a free span's slack fits its window");
    }
    found = fit_from(map, cols + 1, k - 1, length, f.start, slack);
    return !found;
  });
  if (found) {
    if (window_end) BRELM_ASSERT(*found + length <= *window_end, "a fitted region stays inside its window");
    // Spans are added only on the way back from a full fit, so a failed attempt reserves no rows.
    // The start found by the deepest column is used for every column.
    first.add({*found, length});
  }
  return found;
}
}  // namespace

std::optional<std::size_t> fit_region(AllocationMap& map, const std::vector<LayoutColumn>& columns,
                                      std::size_t length, std::size_t start, std::optional<std::size_t> spare) {
  return fit_from(map, columns.data(), columns.size(), length, start, spare);
}

namespace {
// Places the shapes in the given order; yields (region index, start) pairs in that order.
std::vector<std::pair<RegionIndex, RegionStart>> place_regions(AllocationMap& map,
                                                               const std::vector<RegionShape>& shapes) {
  std::vector<std::pair<RegionIndex, RegionStart>> placed;
  placed.reserve(shapes.size());
  for (const RegionShape& shape : shapes) {
    // The shape keeps its columns in ascending layout order already.
    const std::optional<std::size_t> start = fit_region(map, shape.columns(), shape.row_count(), 0, std::nullopt);
    if (!start) platform::panic("We can always fit a region somewhere");
    placed.emplace_back(shape.region_index(), *start);
  }
  return placed;
}
}  // namespace

PackedRegions pack_regions(std::vector<RegionShape> shapes) {
  vird2_legacy_pdqsort::region_order_sort(
      std::span<RegionShape>(shapes),
      [](const RegionShape& a, const RegionShape& b) { return advice_area(a) < advice_area(b); });
  // The largest area goes first. Equal areas end up in the reverse of the order the sort left them
  // in, so another sort or a descending comparison could move regions to other rows.
  std::reverse(shapes.begin(), shapes.end());

  PackedRegions out;
  std::vector<std::pair<RegionIndex, RegionStart>> placed = place_regions(out.allocations, shapes);
  // Back to region index order, so that starts[i] belongs to region i.
  std::sort(placed.begin(), placed.end());
  out.starts.reserve(placed.size());
  for (const auto& [index, start] : placed) out.starts.push_back(start);
  return out;
}

}  // namespace vird2_proofs
