#pragma once
// The single-pass floor planner: each region is measured and placed as soon as the synthesis asks for
// it, directly below the last row already used in any of its columns (gaps are never reused). A
// region's constants go to consecutive rows of the first constants column.
#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vird2_proofs/circuit/layouter.hpp"
#include "vird2_proofs/keygen.hpp"

namespace vird2_proofs {

class SingleChipLayouter final : public Layouter {
 public:
  // constants: the constraint system's constants columns (fixed); only the first is used.
  SingleChipLayouter(Assignment& backend, std::vector<Column> constants)
      : backend_(backend), constant_columns_(std::move(constants)) {}

  PlonkStatus bind_instance(const Cell& cell, const Column& instance, std::size_t row) override;

  // Absolute first row of every region, by region index.
  const std::vector<RegionStart>& regions() const noexcept { return regions_; }
  // First row after everything placed so far in each column.
  const std::unordered_map<LayoutColumn, std::size_t, LayoutColumnHash>& column_ends() const noexcept {
    return column_ends_;
  }
  const std::vector<TableColumn>& table_columns() const noexcept { return table_columns_; }
  const std::vector<Column>& constant_columns() const noexcept { return constant_columns_; }
  std::string debug() const;

 protected:
  PlonkStatus region_pass(FnRef<PlonkStatus(Region&)> body) override;
  PlonkStatus table_pass(FnRef<PlonkStatus(TableAssigner&)> body) override;

 private:
  friend class SingleChipLayouterRegion;
  RegionStart start_of(RegionIndex i) const;

  Assignment& backend_;
  std::vector<Column> constant_columns_;
  std::vector<RegionStart> regions_;
  std::unordered_map<LayoutColumn, std::size_t, LayoutColumnHash> column_ends_;
  std::vector<TableColumn> table_columns_;
};

// The region object of the assigning pass: rows are the region's start plus the offset.
class SingleChipLayouterRegion final : public Region {
 public:
  SingleChipLayouterRegion(SingleChipLayouter& layouter, RegionIndex index) noexcept
      : layouter_(layouter), region_index_(index) {}

  RegionIndex region_index() const noexcept { return region_index_; }
  // (constant, cell) pairs asked for so far, in order.
  std::vector<std::pair<Assigned, Cell>>& pending_constants() noexcept { return pending_constants_; }

  std::string debug() const override;
  PlonkStatus mark_selector(NameRef name, const Selector& selector, std::size_t offset) override;
  PlonkResult<Cell> put_advice(NameRef name, const Column& column, std::size_t offset, ValueRef value) override;
  PlonkResult<Cell> put_advice_constant(NameRef name, const Column& column, std::size_t offset,
                                        const Assigned& constant) override;
  PlonkResult<std::pair<Cell, Value<Fp>>> put_advice_from_instance(NameRef name, const Column& instance,
                                                                   std::size_t row, const Column& advice,
                                                                   std::size_t offset) override;
  PlonkResult<Value<Fp>> instance_cell_value(const Column& instance, std::size_t row) override;
  PlonkResult<Cell> put_fixed(NameRef name, const Column& column, std::size_t offset, ValueRef value) override;
  PlonkStatus bind_constant(const Cell& cell, const Assigned& constant) override;
  PlonkStatus bind_equal(const Cell& left, const Cell& right) override;

 private:
  SingleChipLayouter& layouter_;
  RegionIndex region_index_;
  std::vector<std::pair<Assigned, Cell>> pending_constants_;
};

// The floor-planner entry: synthesize(Layouter&) -> PlonkStatus runs once on a fresh layouter over
// the back end. Use it from a circuit's lay_out(config, assignment, constants).
template <class F>
[[nodiscard]] PlonkStatus single_pass_lay_out(Assignment& backend, std::vector<Column> constants, F&& synthesize) {
  SingleChipLayouter layouter(backend, std::move(constants));
  return synthesize(static_cast<Layouter&>(layouter));
}

}  // namespace vird2_proofs
