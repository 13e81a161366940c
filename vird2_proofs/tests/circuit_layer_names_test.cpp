/*
 * Checks how the names given to cells, regions and tables travel through the layout layer.
 * RegionHandle accepts a literal, a string or a callable and hands the region below a callback,
 * which a recording region calls to reveal the text. A synthesis with a counting name then runs
 * through both planners, and the counter must stay at zero. The last test wraps a planner in a
 * logging layouter and copies a cell of unknown value under a proving and a key generation back
 * end.
 */
#include "test_columns.hpp"
#include "vird2_proofs_test_support/floor_planner_test_backend.hpp"
#include "vird2_proofs_test_support/name_log_layouter.hpp"

using namespace vird2_proofs;
using vird2_test::fp;
using vird2_test::kv;
using vird2_test::LogBackend;

namespace {
using vird2_columns_test::A0;
using vird2_columns_test::A1;
using vird2_columns_test::F0;
using vird2_columns_test::I0;

// Calls every name callback it receives, to show what the typed front hands over.
class NameReadingRegion final : public Region {
 public:
  // One entry per named operation, in call order, so the test can compare the whole sequence at
  // once.
  std::vector<std::string> names;

  std::string debug() const override { return "NameReadingRegion"; }
  // enable_selector takes no name from its caller, yet a NameRef still arrives here; calling it
  // adds an empty string to the list.
  PlonkStatus mark_selector(NameRef name, const Selector&, std::size_t) override {
    names.push_back(name());
    return {};
  }
  PlonkResult<Cell> put_advice(NameRef name, const Column& column, std::size_t offset, ValueRef value) override {
    names.push_back(name());
    (void)value();
    // The region index is fixed at 0, which is enough because the test drives a single region and
    // compares names rather than cells.
    return Cell{0, offset, column};
  }
  PlonkResult<Cell> put_advice_constant(NameRef name, const Column& column, std::size_t offset,
                                        const Assigned&) override {
    names.push_back(name());
    return Cell{0, offset, column};
  }
  PlonkResult<std::pair<Cell, Value<Fp>>> put_advice_from_instance(NameRef name, const Column&, std::size_t,
                                                                   const Column& advice, std::size_t offset) override {
    names.push_back(name());
    return std::pair<Cell, Value<Fp>>{Cell{0, offset, advice}, Value<Fp>()};
  }
  PlonkResult<Value<Fp>> instance_cell_value(const Column&, std::size_t) override { return Value<Fp>(); }
  PlonkResult<Cell> put_fixed(NameRef name, const Column& column, std::size_t offset, ValueRef value) override {
    names.push_back(name());
    (void)value();
    return Cell{0, offset, column};
  }
  PlonkStatus bind_constant(const Cell&, const Assigned&) override { return {}; }
  PlonkStatus bind_equal(const Cell&, const Cell&) override { return {}; }
};

// One synthesis that passes a counting name to every operation that takes one.
struct NamedCircuit {
  // A pointer, so the const synthesize can count and the total adds up over several runs of the
  // same circuit.
  int* calls;
  // Runs two regions and a table, stopping at the first failure. The second region copies the cell
  // returned by the first, so their order matters.
  PlonkStatus synthesize(Layouter& l) const {
    auto name = [this] {
      ++*calls;
      return std::string("n");
    };
    auto a = l.lay_out_region(name, [&](RegionHandle& r) -> PlonkResult<AssignedCell<Fp>> {
      BRELM_TRY_VOID(r.enable_selector(Selector{0, true}, 0));
      BRELM_TRY_VOID(r.put_fixed(name, F0, 1, [] { return kv(2); }));
      BRELM_TRY_VOID(r.put_advice_constant(name, A1, 0, fp(3)));
      BRELM_TRY_VOID(r.put_advice_from_instance(name, I0, 0, A1, 1));
      return r.put_advice(name, A0, 0, [] { return kv(1); });
    });
    // The error must leave here, because the next region reads a.value().
    if (!a.ok()) return platform::err(std::move(a).error());
    BRELM_TRY_VOID(l.lay_out_region(name, [&](RegionHandle& r) -> PlonkStatus {
      // The copy yields a cell but this region returns a bare status, so the error is passed on by
      // hand and the cell dropped.
      auto copy = a.value().copy_into_advice(name, r, A0, 0);
      if (!copy.ok()) return platform::err(std::move(copy).error());
      return {};
    }));
    // A single value at row 0 makes a complete table of length 1.
    return l.lay_out_table(name, [&](TableAssigner& t) -> PlonkStatus {
      return t.assign_cell(name, TableColumn{fixed_column(5)}, 0, [] { return kv(0); });
    });
  }
};
}  // namespace

TEST(CircuitLayerNames, TheTypedFrontPassesEachNameAsText) {
  NameReadingRegion region;
  RegionHandle h(region);
  // Captured by value in the callable name below, which builds "z_3" when it is called.
  const std::size_t j = 3;
  ASSERT_TRUE(h.enable_selector(Selector{1, true}, 0).ok());
  ASSERT_TRUE(h.put_advice("x_p", A0, 0, [] { return kv(1); }).ok());
  ASSERT_TRUE(h.put_fixed([j] { return "z_" + std::to_string(j); }, F0, 0, [] { return kv(1); }).ok());
  ASSERT_TRUE(h.put_advice_constant("zero", A1, 0, fp(0)).ok());
  ASSERT_TRUE(h.put_advice_from_instance(std::string("pub input anchor"), I0, 0, A1, 1).ok());
  // Built by hand rather than assigned, so it adds no name; the copy from it adds exactly one.
  const AssignedCell<Fp> source{kv(4), Cell{0, 0, A0}};
  ASSERT_TRUE(source.copy_into_advice("copy a", h, A1, 2).ok());
  // Selectors are turned on with an empty name.
  EXPECT_EQ(region.names, (std::vector<std::string>{"", "x_p", "z_3", "zero", "pub input anchor", "copy a"}));
}

TEST(CircuitLayerNames, NoPlannerRegionObjectOrTableEverCallsAName) {
  {
    LogBackend b;
    int calls = 0;
    SingleChipLayouter l(b, {F0});
    ASSERT_TRUE(NamedCircuit{&calls}.synthesize(l).ok());
    EXPECT_EQ(calls, 0);
  }
  {
    LogBackend b;
    int calls = 0;
    // Both callables given to v1_lay_out run this one circuit, so a name called in either would
    // raise the same counter.
    const NamedCircuit c{&calls};
    auto pass = [&](Layouter& l) { return c.synthesize(l); };
    ASSERT_TRUE(v1_lay_out(b, {F0}, pass, pass).ok());
    EXPECT_EQ(calls, 0);
  }
}

// A copy of a cell whose value is unknown: proving refuses the new cell and asks for no equality;
// key generation, which produces no advice values, makes the copy with an unknown value.
TEST(CircuitLayerNames, CopyOfAnUnknownValue) {
  ConstraintSystem cs;
  const Column a = cs.new_advice_column();
  const Column b = cs.new_advice_column();
  // Both columns join the permutation before the back ends are built from cs, since the copy ties
  // a cell of one to a cell of the other.
  cs.enable_copy_constraints(a);
  cs.enable_copy_constraints(b);
  WitnessCollector prover(4, cs, {});
  KeygenRecorder keys(4, cs);
  for (Assignment* backend : std::initializer_list<Assignment*>{&prover, &keys}) {
    SingleChipLayouter inner(*backend, {});
    vird2_test::NameLogLayouter l(inner);
    auto source = l.lay_out_region("source", [&](RegionHandle& r) { return r.put_advice("x", a, 0, [] { return kv(3); }); });
    ASSERT_TRUE(source.ok());
    // Keeps the real position of the source cell but drops its value, so the copy is the one step
    // that meets an unknown.
    const AssignedCell<Fp> unknown{Value<Fp>(), source.value().cell};
    auto copy = l.lay_out_region("copy", [&](RegionHandle& r) { return unknown.copy_into_advice("copy x", r, b, 0); });
    // The log keeps the region even when its body fails, which lets the proving branch inspect
    // what was attempted.
    const auto& assigning = l.regions.back();
    if (backend == &prover) {
      ASSERT_FALSE(copy.ok());
      EXPECT_EQ(copy.error().kind, PlonkError::Kind::Synthesis);
      EXPECT_TRUE(assigning.equalities.empty());
    } else {
      ASSERT_TRUE(copy.ok());
      EXPECT_FALSE(copy.value().value.is_known());
      EXPECT_EQ(assigning.equalities.size(), 1u);
      ASSERT_EQ(assigning.cells.size(), 1u);
      EXPECT_EQ(assigning.cells[0].kind, vird2_test::NameLogLayouter::Kind::Copy);
      EXPECT_FALSE(assigning.cells[0].value.is_known());
    }
  }
}
