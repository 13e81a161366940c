#pragma once
// Region measurement: a region object that assigns nothing and records the columns (and selector
// columns) a region touches and how many rows it spans. No value callback is ever run.
#include <cstddef>
#include <string>
#include <vector>

#include "vird2_proofs/circuit/layouter.hpp"

namespace vird2_proofs {

class RegionShape final : public Region {
 public:
  explicit RegionShape(RegionIndex index) noexcept : region_index_(index) {}

  RegionIndex region_index() const noexcept { return region_index_; }
  // Distinct columns, kept in ascending layout_column_less order.
  const std::vector<LayoutColumn>& columns() const noexcept { return columns_; }
  // One more than the largest offset used; 0 when nothing was placed.
  std::size_t row_count() const noexcept { return row_count_; }
  bool contains(const LayoutColumn& c) const noexcept;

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
  void touch(const LayoutColumn& c, std::size_t offset);

  RegionIndex region_index_;
  std::vector<LayoutColumn> columns_;
  std::size_t row_count_ = 0;
};

}  // namespace vird2_proofs
