/*
 * Lays out a circuit by running its synthesis twice and then placing its constants. The measuring
 * pass collects one shape per region, pack_regions turns the shapes into start rows, and the
 * assignment pass writes cells to the backend at start row plus offset. V1Plan is the state shared
 * by the later steps: backend, start rows, used table columns and the queue of pending constants.
 * Both passes must open the same regions in the same order, because a region finds its start row
 * by its running number alone.
 */
#include "vird2_proofs/circuit/floor_planner/v1.hpp"

#include <algorithm>

namespace vird2_proofs {

// Panics when the assignment pass touches a region that the measuring pass did not produce, since
// such a region has no start row.
RegionStart V1Plan::start_of(RegionIndex i) const {
  if (i >= region_starts.size()) [[unlikely]]
    platform::panic("index out of bounds: the len is " + std::to_string(region_starts.size()) + " but the index is " +
                    std::to_string(i));
  return region_starts[i];
}

// ---- The layouter of both passes ----

PlonkStatus PlannerPassLayouter::region_pass(FnRef<PlonkStatus(Region&)> body) {
  if (kind_ == PassKind::Measure) {
    // The number of shapes stored so far serves as the region index, so indices run 0, 1, 2 in
    // opening order. A body that fails leaves no shape behind.
    RegionShape shape(shapes_->size());
    BRELM_TRY_VOID(body(shape));
    shapes_->push_back(std::move(shape));
    return {};
  }
  // Counts regions just as the measuring pass did, which is what ties this region to its measured
  // shape.
  const RegionIndex index = state_->next_region_index++;
  V1Region region(*state_->plan, index);
  return body(region);
}

PlonkStatus PlannerPassLayouter::table_pass(FnRef<PlonkStatus(TableAssigner&)> body) {
  // Tables leave no shape, so they take no part in the packing of regions.
  if (kind_ == PassKind::Measure) return {};
  V1Plan& plan = *state_->plan;
  TableAssigner table(*plan.backend, plan.used_table_columns);
  BRELM_TRY_VOID(body(table));
  // Runs only after the body succeeded, because it checks and fills the columns that the body
  // recorded.
  return finish_table(*plan.backend, plan.used_table_columns, table.column_records());
}

PlonkStatus PlannerPassLayouter::bind_instance(const Cell& cell, const Column& instance, std::size_t row) {
  if (kind_ == PassKind::Measure) return {};
  const V1Plan& plan = *state_->plan;
  // Cells carry rows relative to their region. With a region starting at row 10, offset 3 becomes
  // absolute row 13.
  const std::size_t abs = plan.start_of(cell.region_index) + cell.row_offset;
  return plan.backend->record_copy(cell.column, abs, Column{instance.index, ColumnType::Instance}, row);
}

// ---- The region of the assignment pass ----

std::string V1Region::debug() const {
  return "V1Region { plan: " + plan_.debug() + ", region_index: " + debug_region_index(region_index_) + " }";
}

PlonkStatus V1Region::mark_selector(NameRef, const Selector& selector, std::size_t offset) {
  return plan_.backend->record_selector(selector, plan_.start_of(region_index_) + offset);
}

// The value travels as a closure, so it is computed only if the backend calls it. The returned
// cell keeps the relative offset, and start_of has to be added again wherever an absolute row is
// needed.
PlonkResult<Cell> V1Region::put_advice(NameRef, const Column& column, std::size_t offset, ValueRef value) {
  const Column c{column.index, ColumnType::Advice};
  BRELM_TRY_VOID(plan_.backend->record_advice(c, plan_.start_of(region_index_) + offset,
                                              [&]() -> std::optional<Assigned> { return value().inner; }));
  return Cell{region_index_, offset, c};
}

PlonkResult<Cell> V1Region::put_advice_constant(NameRef name, const Column& column, std::size_t offset,
                                                const Assigned& constant) {
  PlonkResult<Cell> c = put_advice(name, column, offset, [&] { return Value<Assigned>::known(constant); });
  if (!c.ok()) return c;
  // The advice cell is written now, but its tie to a fixed cell waits in the queue until
  // v1_lay_out knows the free rows.
  plan_.pending_constants.emplace_back(constant, c.value());
  return c;
}

PlonkResult<std::pair<Cell, Value<Fp>>> V1Region::put_advice_from_instance(NameRef name, const Column& instance,
                                                                           std::size_t row, const Column& advice,
                                                                           std::size_t offset) {
  const Column inst{instance.index, ColumnType::Instance};
  // The instance is read first, so a failed read returns before any advice cell is written.
  auto read = plan_.backend->read_instance(inst, row);
  if (!read.ok()) return platform::err(std::move(read).error());
  const Value<Fp> v(read.value());
  PlonkResult<Cell> c = put_advice(name, advice, offset, [&] { return to_assigned(v); });
  if (!c.ok()) return platform::err(std::move(c).error());
  BRELM_TRY_VOID(plan_.backend->record_copy(c.value().column, plan_.start_of(region_index_) + offset, inst, row));
  return std::pair<Cell, Value<Fp>>{c.value(), v};
}

PlonkResult<Value<Fp>> V1Region::instance_cell_value(const Column& instance, std::size_t row) {
  auto read = plan_.backend->read_instance(Column{instance.index, ColumnType::Instance}, row);
  if (!read.ok()) return platform::err(std::move(read).error());
  return Value<Fp>(read.value());
}

PlonkResult<Cell> V1Region::put_fixed(NameRef, const Column& column, std::size_t offset, ValueRef value) {
  const Column c{column.index, ColumnType::Fixed};
  BRELM_TRY_VOID(plan_.backend->record_fixed(c, plan_.start_of(region_index_) + offset,
                                             [&]() -> std::optional<Assigned> { return value().inner; }));
  return Cell{region_index_, offset, c};
}

PlonkStatus V1Region::bind_constant(const Cell& cell, const Assigned& constant) {
  // Only queues the pair; a lack of room for it shows up at the end of v1_lay_out, not here.
  plan_.pending_constants.emplace_back(constant, cell);
  return {};
}

PlonkStatus V1Region::bind_equal(const Cell& left, const Cell& right) {
  // Each side is resolved with its own region's start, so the two cells may lie in different
  // regions.
  const std::size_t l = plan_.start_of(left.region_index) + left.row_offset;
  const std::size_t r = plan_.start_of(right.region_index) + right.row_offset;
  return plan_.backend->record_copy(left.column, l, right.column, r);
}

// ---- The entry ----

std::size_t count_constant_slots(const ColumnAllocations& allocations, std::size_t bound) {
  // Sums the gaps between spans below the bound. Spans of 3 rows at 2 and 1 row at 7 with bound 10
  // leave rows 0-1, 5-6 and 8-9, so 6 slots. It relies on spans coming in ascending order of
  // start.
  std::size_t cursor = 0, count = 0;
  for (const AllocatedSpan& s : allocations.spans()) {
    if (s.start >= bound) continue;
    if (cursor < s.start) count += s.start - cursor;
    cursor = std::max(cursor, s.start + s.length);
  }
  if (cursor < bound) count += bound - cursor;
  return count;
}

PlonkStatus v1_lay_out(Assignment& backend, std::vector<Column> constants, FnRef<PlonkStatus(Layouter&)> measure,
                       FnRef<PlonkStatus(Layouter&)> assign) {
  V1Plan plan;
  plan.backend = &backend;

  std::vector<RegionShape> shapes;
  {
    PlannerPassLayouter pass(shapes);
    BRELM_TRY_VOID(measure(pass));
  }

  PackedRegions packed = pack_regions(std::move(shapes));
  plan.region_starts = std::move(packed.starts);

  // One past the highest row used by a region in any column. Constants go only below it, so
  // placing them never makes the layout taller.
  std::size_t first_unassigned = 0;
  for (const auto& [col, alloc] : packed.allocations) first_unassigned = std::max(first_unassigned, alloc.open_end_row());

  std::vector<ColumnAllocations> constant_allocs;
  constant_allocs.reserve(constants.size());
  for (const Column& c : constants) {
    // A constants column that no region touched has no entry, and an empty allocation makes all
    // its rows below the limit free.
    auto it = packed.allocations.find(LayoutColumn::of(Column{c.index, ColumnType::Fixed}));
    constant_allocs.push_back(it == packed.allocations.end() ? ColumnAllocations{} : it->second);
  }

  {
    SecondPassState state{&plan, 0};
    PlannerPassLayouter pass(state);
    BRELM_TRY_VOID(assign(pass));
  }

  // The number of constants is known only after the assignment pass. Checking it here reports a
  // shortage before the first constant is written.
  std::size_t slots = 0;
  for (const ColumnAllocations& a : constant_allocs) slots += count_constant_slots(a, first_unassigned);
  if (slots < plan.pending_constants.size())
    return platform::err(PlonkError::of(PlonkError::Kind::NotEnoughColumnsForConstants));

  // The slots are walked lazily, span by span, and the walk stops at the last constant.
  const std::size_t total = plan.pending_constants.size();
  std::size_t next = 0;
  PlonkStatus placed;
  for (std::size_t ci = 0; ci < constants.size() && next < total && placed.ok(); ++ci) {
    const Column f{constants[ci].index, ColumnType::Fixed};
    // Returning false from the callback ends the walk, either on a backend error or when the queue
    // is used up.
    constant_allocs[ci].free_spans(0, first_unassigned, [&](const FreeSpan& span) {
      if (!span.end) platform::panic("a constants slot span is bounded");
      for (std::size_t row = span.start; row < *span.end && next < total; ++row) {
        // Constants are taken in queue order, one row each, so equal constants still take separate
        // rows.
        const auto& [value, cell] = plan.pending_constants[next++];
        const Assigned v = value;
        placed = backend.record_fixed(f, row, [v]() -> std::optional<Assigned> { return v; });
        if (!placed.ok()) return false;
        const std::size_t abs = plan.start_of(cell.region_index) + cell.row_offset;
        placed = backend.record_copy(f, row, cell.column, abs);
        if (!placed.ok()) return false;
      }
      return next < total;
    });
  }
  return placed;
}

}  // namespace vird2_proofs
