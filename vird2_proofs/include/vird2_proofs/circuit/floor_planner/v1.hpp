#pragma once
// The V1 floor planner: the synthesis runs twice through one layouter type. The measurement pass
// (every witness unknown) records one RegionShape per region; the shapes are packed; the assignment
// pass writes every cell at its absolute row; last, the constants the regions asked for go into free
// rows of the constants columns, tied to their advice cells by copy constraints.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "vird2_proofs/circuit/floor_planner/v1/strategy.hpp"
#include "vird2_proofs/circuit/layouter.hpp"
#include "vird2_proofs/circuit/region_shape.hpp"
#include "vird2_proofs/keygen.hpp"

namespace vird2_proofs {

struct V1Plan {
  std::vector<RegionStart> region_starts;
  std::vector<std::pair<Assigned, Cell>> pending_constants;
  std::vector<TableColumn> used_table_columns;
  Assignment* backend = nullptr;

  // Start row of a region; an index beyond the plan is a broken invariant.
  RegionStart start_of(RegionIndex i) const;
  // The bare name, without fields.
  std::string debug() const { return "floor_planner::V1Plan"; }
};

struct SecondPassState {
  V1Plan* plan = nullptr;
  std::size_t next_region_index = 0;
};

class PlannerPassLayouter final : public Layouter {
 public:
  enum class PassKind : std::uint8_t { Measure = 0, Assign = 1 };
  explicit PlannerPassLayouter(std::vector<RegionShape>& shapes) noexcept
      : kind_(PassKind::Measure), shapes_(&shapes) {}
  explicit PlannerPassLayouter(SecondPassState& state) noexcept : kind_(PassKind::Assign), state_(&state) {}

  PassKind kind() const noexcept { return kind_; }
  PlonkStatus bind_instance(const Cell& cell, const Column& instance, std::size_t row) override;

 protected:
  PlonkStatus region_pass(FnRef<PlonkStatus(Region&)> body) override;
  PlonkStatus table_pass(FnRef<PlonkStatus(TableAssigner&)> body) override;

 private:
  PassKind kind_;
  std::vector<RegionShape>* shapes_ = nullptr;
  SecondPassState* state_ = nullptr;
};

// The region object of the assignment pass.
class V1Region final : public Region {
 public:
  V1Region(V1Plan& plan, RegionIndex index) noexcept : plan_(plan), region_index_(index) {}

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
  V1Plan& plan_;
  RegionIndex region_index_;
};

// Number of constant slots of one constants column: free rows below `bound` (the first unassigned
// row).
std::size_t count_constant_slots(const ColumnAllocations& allocations, std::size_t bound);

// The entry. measure(Layouter&) runs the synthesis on the witness-free circuit with a copy of the
// configuration; assign(Layouter&) runs it on the real circuit. Both return PlonkStatus.
[[nodiscard]] PlonkStatus v1_lay_out(Assignment& backend, std::vector<Column> constants,
                                     FnRef<PlonkStatus(Layouter&)> measure, FnRef<PlonkStatus(Layouter&)> assign);

// A circuit C with `C without_witnesses() const` and `PlonkStatus synthesize(Config, Layouter&) const`.
template <class C, class Config>
[[nodiscard]] PlonkStatus v1_lay_out_circuit(Assignment& backend, const C& circuit, Config config,
                                             std::vector<Column> constants) {
  const C witness_free = circuit.without_witnesses();
  auto measure = [&](Layouter& l) -> PlonkStatus { return witness_free.synthesize(Config(config), l); };
  auto assign = [&](Layouter& l) -> PlonkStatus { return circuit.synthesize(std::move(config), l); };
  return v1_lay_out(backend, std::move(constants), measure, assign);
}

}  // namespace vird2_proofs
