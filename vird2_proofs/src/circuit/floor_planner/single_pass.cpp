/*
 * Places regions in the order they arrive, each at the first row free in all the columns it uses,
 * and forwards assignments to the backend at absolute rows. region_pass runs the body twice, first
 * to measure its shape and then to assign, so both runs must use the same columns and rows. Cells
 * carry a region index and an offset, which start_of turns into a row; column_ends_ holds the next
 * free row of each column.
 */
#include "vird2_proofs/circuit/floor_planner/single_pass.hpp"

#include <algorithm>

#include "vird2_proofs/circuit/region_shape.hpp"

namespace vird2_proofs {

RegionStart SingleChipLayouter::start_of(RegionIndex i) const {
  if (i >= regions_.size()) [[unlikely]]
    platform::panic("index out of bounds: the len is " + std::to_string(regions_.size()) + " but the index is " +
                    std::to_string(i));
  return regions_[i];
}

std::string SingleChipLayouter::debug() const {
  std::string s = "SingleChipLayouter { regions: [";
  for (std::size_t i = 0; i < regions_.size(); ++i)
    s += (i ? ", " : "") + std::string("RegionStart(") + std::to_string(regions_[i]) + ")";
  s += "], columns: {";
  bool first = true;
  for (const auto& [c, end] : column_ends_) {
    s += (first ? "" : ", ") + vird2_proofs::debug(c) + ": " + std::to_string(end);
    first = false;
  }
  return s + "} }";
}

PlonkStatus SingleChipLayouter::region_pass(FnRef<PlonkStatus(Region&)> body) {
  const RegionIndex index = regions_.size();

  RegionShape shape(index);
  // A failure while measuring returns before regions_ or column_ends_ is changed here.
  BRELM_TRY_VOID(body(shape));

  // The fullest column decides. If one column ends at 5 and another at 3, a two-row region using
  // both starts at 5 and both then end at 7, leaving rows 3 and 4 of the second unused. A column
  // not seen before counts as 0.
  std::size_t start = 0;
  for (const LayoutColumn& c : shape.columns()) {
    auto it = column_ends_.find(c);
    if (it != column_ends_.end()) start = std::max(start, it->second);
  }
  // Must come before the assigning run, whose region looks up its own start by index and would
  // panic without this entry.
  regions_.push_back(start);
  for (const LayoutColumn& c : shape.columns()) column_ends_[c] = start + shape.row_count();

  SingleChipLayouterRegion region(*this, index);
  BRELM_TRY_VOID(body(region));

  auto& constants = region.pending_constants();
  // Lacking a constant column is an error only once a region has asked for a constant.
  if (constant_columns_.empty()) {
    if (!constants.empty()) return platform::err(PlonkError::of(PlonkError::Kind::NotEnoughColumnsForConstants));
    return {};
  }
  const Column k{constant_columns_.front().index, ColumnType::Fixed};
  // A reference, so each ++next also moves the column's recorded end and later regions start below
  // the constants. With the end at 4, two constants take rows 4 and 5 and leave it at 6; equal
  // values are not merged.
  std::size_t& next = column_ends_[LayoutColumn::of(k)];
  for (const auto& [value, cell] : constants) {
    const Assigned v = value;
    BRELM_TRY_VOID(backend_.record_fixed(k, next, [v]() -> std::optional<Assigned> { return v; }));
    BRELM_TRY_VOID(backend_.record_copy(k, next, cell.column, start_of(cell.region_index) + cell.row_offset));
    ++next;
  }
  return {};
}

PlonkStatus SingleChipLayouter::table_pass(FnRef<PlonkStatus(TableAssigner&)> body) {
  TableAssigner table(backend_, table_columns_);
  BRELM_TRY_VOID(body(table));
  return finish_table(backend_, table_columns_, table.column_records());
}

PlonkStatus SingleChipLayouter::bind_instance(const Cell& cell, const Column& instance, std::size_t row) {
  // Only the cell's row depends on a region; the instance row is already absolute.
  const std::size_t abs = start_of(cell.region_index) + cell.row_offset;
  return backend_.record_copy(cell.column, abs, Column{instance.index, ColumnType::Instance}, row);
}

// ---- Region of the assigning pass ----

std::string SingleChipLayouterRegion::debug() const {
  return "SingleChipLayouterRegion { layouter: " + layouter_.debug() +
         ", region_index: " + debug_region_index(region_index_) + " }";
}

PlonkStatus SingleChipLayouterRegion::mark_selector(NameRef, const Selector& selector, std::size_t offset) {
  return layouter_.backend_.record_selector(selector, layouter_.start_of(region_index_) + offset);
}

PlonkResult<Cell> SingleChipLayouterRegion::put_advice(NameRef, const Column& column, std::size_t offset,
                                                       ValueRef value) {
  // The column type is set here whatever the caller passed. The value goes down as a closure,
  // computed only if the backend calls it.
  const Column c{column.index, ColumnType::Advice};
  BRELM_TRY_VOID(layouter_.backend_.record_advice(c, layouter_.start_of(region_index_) + offset,
                                                  [&]() -> std::optional<Assigned> { return value().inner; }));
  return Cell{region_index_, offset, c};
}

PlonkResult<Cell> SingleChipLayouterRegion::put_advice_constant(NameRef name, const Column& column, std::size_t offset,
                                                                const Assigned& constant) {
  PlonkResult<Cell> c = put_advice(name, column, offset, [&] { return Value<Assigned>::known(constant); });
  if (!c.ok()) return c;
  // Only queued here: region_pass writes the fixed cell and the copy after the body has finished.
  pending_constants_.emplace_back(constant, c.value());
  return c;
}

PlonkResult<std::pair<Cell, Value<Fp>>> SingleChipLayouterRegion::put_advice_from_instance(
    NameRef name, const Column& instance, std::size_t row, const Column& advice, std::size_t offset) {
  const Column inst{instance.index, ColumnType::Instance};
  auto read = layouter_.backend_.read_instance(inst, row);
  if (!read.ok()) return platform::err(std::move(read).error());
  const Value<Fp> v(read.value());
  PlonkResult<Cell> c = put_advice(name, advice, offset, [&] { return to_assigned(v); });
  if (!c.ok()) return platform::err(std::move(c).error());
  // This copy ties the advice cell to the public input; without it the two would merely start with
  // the same value.
  BRELM_TRY_VOID(layouter_.backend_.record_copy(c.value().column, layouter_.start_of(region_index_) + offset, inst, row));
  return std::pair<Cell, Value<Fp>>{c.value(), v};
}

PlonkResult<Value<Fp>> SingleChipLayouterRegion::instance_cell_value(const Column& instance, std::size_t row) {
  // Reads the value without recording a copy, so nothing constrains a cell that is later filled
  // from it.
  auto read = layouter_.backend_.read_instance(Column{instance.index, ColumnType::Instance}, row);
  if (!read.ok()) return platform::err(std::move(read).error());
  return Value<Fp>(read.value());
}

PlonkResult<Cell> SingleChipLayouterRegion::put_fixed(NameRef, const Column& column, std::size_t offset,
                                                      ValueRef value) {
  // Same pattern as put_advice. WitnessCollector ignores fixed cells, so with it the value is
  // never computed.
  const Column c{column.index, ColumnType::Fixed};
  BRELM_TRY_VOID(layouter_.backend_.record_fixed(c, layouter_.start_of(region_index_) + offset,
                                                 [&]() -> std::optional<Assigned> { return value().inner; }));
  return Cell{region_index_, offset, c};
}

PlonkStatus SingleChipLayouterRegion::bind_constant(const Cell& cell, const Assigned& constant) {
  pending_constants_.emplace_back(constant, cell);
  return {};
}

PlonkStatus SingleChipLayouterRegion::bind_equal(const Cell& left, const Cell& right) {
  // Each side is resolved through its own region, so the cells may lie in different regions as
  // long as both have been placed.
  const std::size_t l = layouter_.start_of(left.region_index) + left.row_offset;
  const std::size_t r = layouter_.start_of(right.region_index) + right.row_offset;
  return layouter_.backend_.record_copy(left.column, l, right.column, r);
}

}  // namespace vird2_proofs
