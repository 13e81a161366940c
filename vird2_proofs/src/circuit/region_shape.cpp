/*
 * Stands in for a region during the measuring pass and records only which columns are touched and
 * how many rows are needed. All assignments end in touch, while values are never requested and
 * constraints are dropped. The cells it returns have the same form as those of the assignment
 * pass, so the same region body can run against both.
 */
#include "vird2_proofs/circuit/region_shape.hpp"

#include <algorithm>

namespace vird2_proofs {

bool RegionShape::contains(const LayoutColumn& c) const noexcept {
  // Walks the whole run of entries that tie in the order, since the first of them may be the
  // selector with the other simple flag.
  for (auto it = std::lower_bound(columns_.begin(), columns_.end(), c, layout_column_less);
       it != columns_.end() && !layout_column_less(c, *it); ++it)
    if (*it == c) return true;
  return false;
}

void RegionShape::touch(const LayoutColumn& c, std::size_t offset) {
  // Selectors order by index alone, so a simple and a complex selector of one index are neighbours
  // that only equality tells apart.
  auto it = std::lower_bound(columns_.begin(), columns_.end(), c, layout_column_less);
  while (it != columns_.end() && !layout_column_less(c, *it) && !(*it == c)) ++it;
  // The iterator stands at the end of the tied run or at the first larger entry, so inserting
  // there keeps the list sorted without duplicates.
  if (it == columns_.end() || !(*it == c)) columns_.insert(it, c);
  // Rows are counted up to the highest offset, gaps included: offsets 0 and 5 need 6 rows.
  row_count_ = std::max(row_count_, offset + 1);
}

std::string RegionShape::debug() const {
  std::string s = "RegionShape { region_index: " + debug_region_index(region_index_) + ", columns: {";
  for (std::size_t i = 0; i < columns_.size(); ++i) s += (i ? ", " : "") + vird2_proofs::debug(columns_[i]);
  return s + "}, row_count: " + std::to_string(row_count_) + " }";
}

PlonkStatus RegionShape::mark_selector(NameRef, const Selector& selector, std::size_t offset) {
  touch(LayoutColumn::of(selector), offset);
  return {};
}

PlonkResult<Cell> RegionShape::put_advice(NameRef, const Column& column, std::size_t offset, ValueRef) {
  const Column c{column.index, ColumnType::Advice};
  touch(LayoutColumn::of(c), offset);
  return Cell{region_index_, offset, c};
}

PlonkResult<Cell> RegionShape::put_advice_constant(NameRef name, const Column& column, std::size_t offset,
                                                   const Assigned&) {
  // The constant itself is not kept; V1Region queues it when the body runs again.
  return put_advice(name, column, offset, [] { return Value<Assigned>(); });
}

PlonkResult<std::pair<Cell, Value<Fp>>> RegionShape::put_advice_from_instance(NameRef, const Column&, std::size_t,
                                                                              const Column& advice,
                                                                              std::size_t offset) {
  const Column c{advice.index, ColumnType::Advice};
  // Only the advice column joins the shape, because the instance cell lies outside the region.
  touch(LayoutColumn::of(c), offset);
  return std::pair<Cell, Value<Fp>>{Cell{region_index_, offset, c}, Value<Fp>()};
}

// Reports an unknown value, so a region body has to cope with that in this pass.
PlonkResult<Value<Fp>> RegionShape::instance_cell_value(const Column&, std::size_t) { return Value<Fp>(); }

PlonkResult<Cell> RegionShape::put_fixed(NameRef, const Column& column, std::size_t offset, ValueRef) {
  const Column c{column.index, ColumnType::Fixed};
  touch(LayoutColumn::of(c), offset);
  return Cell{region_index_, offset, c};
}

// Constraints need no rows of the region, so they leave the shape as it is.
PlonkStatus RegionShape::bind_constant(const Cell&, const Assigned&) { return {}; }
PlonkStatus RegionShape::bind_equal(const Cell&, const Cell&) { return {}; }

}  // namespace vird2_proofs
