#include "vird2_proofs_test_support/floor_planner_test_backend.hpp"
#include "test_columns.hpp"

using namespace vird2_proofs;
using vird2_test::Copy;
using vird2_test::fp;
using vird2_test::kv;
using vird2_test::LogBackend;

namespace {
using vird2_columns_test::A0;
using vird2_columns_test::A1;
using vird2_columns_test::A2;
using vird2_columns_test::F0;
using vird2_columns_test::F1;
using vird2_columns_test::I0;
LayoutColumn L(const Column& c) { return LayoutColumn::of(c); }

// A measured shape touching `cols` for `rows` rows (selectors as given).
RegionShape shape(RegionIndex i, std::vector<Column> cols, std::size_t rows, std::vector<Selector> sels = {}) {
  RegionShape s(i);
  RegionHandle h(s);
  for (const Column& c : cols) {
    auto r = c.column_type == ColumnType::Fixed ? h.put_fixed("f", c, rows - 1, [] { return kv(0); })
                                                : h.put_advice("a", c, rows - 1, [] { return kv(0); });
    EXPECT_TRUE(r.ok());
  }
  for (const Selector& sel : sels) EXPECT_TRUE(h.enable_selector(sel, rows - 1).ok());
  return s;
}
using vird2_test::put;

// Every free span the walk visits, in order.
std::vector<FreeSpan> free_spans_of(const ColumnAllocations& c, std::size_t start, std::optional<std::size_t> end) {
  std::vector<FreeSpan> out;
  c.free_spans(start, end, [&out](const FreeSpan& f) {
    out.push_back(f);
    return true;
  });
  return out;
}
}  // namespace

TEST(FloorPlannerV1Strategy, PacksLargestAdviceAreaFirstIntoTheLowestFreeRows) {
  struct Case {
    const char* what;
    std::vector<RegionShape> shapes;
    std::vector<RegionStart> starts;
    std::size_t first_unassigned;
  };
  std::vector<Case> cases;
  cases.push_back({"no shapes", {}, {}, 0});
  cases.push_back({"worked example", {shape(0, {A0}, 3), shape(1, {A0, A1}, 2), shape(2, {F0}, 5)}, {2, 0, 0}, 5});
  cases.push_back({"a shape with no columns", {RegionShape(0)}, {0}, 0});
  cases.push_back({"equal areas under 21 shapes: the higher index first", {shape(0, {A0}, 1), shape(1, {A0}, 1)}, {1, 0}, 2});
  {
    std::vector<RegionShape> s;
    std::vector<RegionStart> want;
    for (std::size_t i = 0; i < 25; ++i) {
      s.push_back(shape(i, {A0}, 1));
      want.push_back(24 - i);
    }
    cases.push_back({"25 equal one-row regions", std::move(s), want, 25});
  }
  const Selector sel{3, true};
  cases.push_back({"a shared selector keeps regions on disjoint rows",
                   {shape(0, {A0}, 2, {sel}), shape(1, {A1}, 1, {sel})}, {0, 2}, 3});
  cases.push_back({"advice area ignores fixed columns and selectors",
                   {shape(0, {F0, F1}, 4, {sel}), shape(1, {A0, F0}, 1)}, {1, 0}, 5});
  for (Case& c : cases) {
    PackedRegions p = pack_regions(std::move(c.shapes));
    EXPECT_EQ(p.starts, c.starts) << c.what;
    std::size_t end = 0;
    for (const auto& [col, alloc] : p.allocations) end = std::max(end, alloc.open_end_row());
    EXPECT_EQ(end, c.first_unassigned) << c.what;
  }
  EXPECT_EQ(advice_area(shape(0, {A0, A1, F0}, 7, {sel})), 14u);
}

TEST(FloorPlannerV1Strategy, FitRegionUsesGapsAllColumnsShare) {
  AllocationMap map;
  map[L(A0)].add({0, 2});
  map[L(A0)].add({5, 1});
  AllocationMap blocked = map;
  blocked[L(A1)].add({3, 1});

  // An exact gap: rows 2..4 (slack 0).
  EXPECT_EQ(fit_region(map, {L(A0)}, 3, 0, std::nullopt), 2u);
  EXPECT_EQ(map.at(L(A0)).spans(), (std::vector<AllocatedSpan>{{0, 2}, {2, 3}, {5, 1}}));
  // The second column blocks the gap: the region goes below everything.
  EXPECT_EQ(fit_region(blocked, {L(A0), L(A1)}, 3, 0, std::nullopt), 6u);
  EXPECT_EQ(blocked.at(L(A1)).spans(), (std::vector<AllocatedSpan>{{3, 1}, {6, 3}}));

  ColumnAllocations c;
  c.add({4, 2});
  c.add({4, 9});  // same start: unchanged
  EXPECT_EQ(c.spans(), (std::vector<AllocatedSpan>{{4, 2}}));
  EXPECT_EQ(c.open_end_row(), 6u);
  EXPECT_EQ(free_spans_of(c, 0, std::nullopt), (std::vector<FreeSpan>{{0, 4}, {6, std::nullopt}}));
  EXPECT_EQ(free_spans_of(c, 0, 6), (std::vector<FreeSpan>{{0, 4}}));
  EXPECT_EQ(free_spans_of(c, 5, 10), (std::vector<FreeSpan>{{6, 10}}));
  EXPECT_EQ(free_spans_of(c, 0, 3), (std::vector<FreeSpan>{{0, 3}}));
  EXPECT_EQ(free_spans_of(ColumnAllocations{}, 0, 5), (std::vector<FreeSpan>{{0, 5}}));
  EXPECT_TRUE(free_spans_of(ColumnAllocations{}, 0, 0).empty());
  EXPECT_EQ(ColumnAllocations{}.open_end_row(), 0u);

  ColumnAllocations zero;
  zero.add({3, 0});  // a zero-length span splits a free run
  EXPECT_EQ(free_spans_of(zero, 0, 6), (std::vector<FreeSpan>{{0, 3}, {3, 6}}));
  EXPECT_EQ(count_constant_slots(c, 10), 8u);
  EXPECT_EQ(count_constant_slots(c, 5), 4u);
  EXPECT_EQ(count_constant_slots(ColumnAllocations{}, 0), 0u);
}

namespace {
// Three regions opened in order: r0 on A0 (2 rows), r1 on A0 and A1 (3 rows, area 6), r2 on A1 with a
// constant (1 row). V1 places r1 first at 0, then r0 at 3 (A0 busy 0..2), then r2 at 3 (A1 busy
// 0..2).
struct SmallV1Circuit {
  bool known = true;
  std::size_t constants = 1;
  SmallV1Circuit without_witnesses() const { return {false, constants}; }
  PlonkStatus synthesize(int, Layouter& l) const {
    auto v = [this](std::uint64_t x) { return known ? kv(x) : Value<Fp>(); };
    auto c0 = l.lay_out_region("r0", [&](RegionHandle& r) -> PlonkResult<AssignedCell<Fp>> {
      BRELM_TRY_VOID(put(r, A0, 0));
      return r.put_advice("x", A0, 1, [&] { return v(5); });
    });
    if (!c0.ok()) return platform::err(std::move(c0).error());
    BRELM_TRY_VOID(l.lay_out_region("r1", [&](RegionHandle& r) -> PlonkStatus {
      BRELM_TRY_VOID(put(r, A1, 0));
      BRELM_TRY_VOID(put(r, A0, 2));
      auto copy = c0.value().copy_into_advice("copy", r, A1, 2);
      if (!copy.ok()) return platform::err(std::move(copy).error());
      return {};
    }));
    auto c2 = l.lay_out_region("r2", [&](RegionHandle& r) -> PlonkResult<AssignedCell<Fp>> {
      for (std::size_t i = 0; i < constants; ++i) {
        auto c = r.put_advice_constant("k", i == 0 ? A1 : A2, 0, fp(70 + i));
        if (!c.ok()) return platform::err(std::move(c).error());
      }
      return r.put_advice("y", A2, 0, [&] { return v(6); });
    });
    if (!c2.ok()) return platform::err(std::move(c2).error());
    BRELM_TRY_VOID(l.lay_out_table("t", [&](TableAssigner& t) -> PlonkStatus {
      for (std::size_t row = 0; row < 4; ++row)
        BRELM_TRY_VOID(t.assign_cell("t", TableColumn{fixed_column(5)}, row, [row] { return kv(row); }));
      return {};
    }));
    return l.bind_instance(c0.value().cell, I0, 1);
  }
};
}  // namespace

TEST(FloorPlannerV1, TwoPassesPlaceRegionsConstantsTablesAndInstances) {
  LogBackend b;
  ASSERT_TRUE(v1_lay_out_circuit(b, SmallV1Circuit{}, 0, {F0}).ok());
  // r0 at 3, r1 at 0, r2 at 3: cells at absolute rows.
  EXPECT_TRUE(*b.advice.at({0, 4}) == Assigned::trivial(fp(5)));
  EXPECT_TRUE(b.advice.count({0, 3}) && b.advice.count({0, 2}) && b.advice.count({1, 0}));
  EXPECT_TRUE(*b.advice.at({1, 2}) == Assigned::trivial(fp(5)));  // the copy
  EXPECT_TRUE(*b.advice.at({1, 3}) == Assigned::trivial(fp(70)));
  EXPECT_TRUE(*b.advice.at({2, 3}) == Assigned::trivial(fp(6)));
  // The one constant goes to the lowest free row of the constants column (no region uses it).
  EXPECT_TRUE(*b.fixed.at({0, 0}) == Assigned::trivial(fp(70)));
  EXPECT_EQ(b.copies, (std::vector<Copy>{{A1, 2, A0, 4}, {A0, 4, I0, 1}, {F0, 0, A1, 3}}));
  EXPECT_EQ(b.fills, (std::vector<std::pair<std::size_t, std::size_t>>{{5, 4}}));

  // Regions end at row 4, so the constants column offers 4 slots; a fifth constant does not fit,
  // and is refused only after the whole assignment pass.
  LogBackend four;
  ASSERT_TRUE(v1_lay_out_circuit(four, SmallV1Circuit{true, 3}, 0, {F0}).ok());
  LogBackend none;
  PlonkStatus st = v1_lay_out_circuit(none, SmallV1Circuit{true, 5}, 0, {});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, PlonkError::Kind::NotEnoughColumnsForConstants);
  EXPECT_FALSE(none.fills.empty());  // the table was assigned before the constants check
}

TEST(FloorPlannerV1, ConstantSlotsSkipRegionRowsAndFillColumnsInOrder) {
  // A region spans its whole height in every column it touches. r0 occupies F0 rows 0..1; r1 the
  // advice rows 0..3 with 5 constants: F0 offers rows 2 and 3, then F1 rows 0..2.
  struct C {
    C without_witnesses() const { return {}; }
    PlonkStatus synthesize(int, Layouter& l) const {
      BRELM_TRY_VOID(l.lay_out_region("r0", [](RegionHandle& r) { return put(r, F0, 1); }));
      return l.lay_out_region("r1", [](RegionHandle& r) -> PlonkStatus {
        for (std::size_t i = 0; i < 4; ++i) {
          auto c = r.put_advice_constant("k", A0, i, fp(i + 1));
          if (!c.ok()) return platform::err(std::move(c).error());
        }
        auto c = r.put_advice("d", A1, 0, [] { return kv(9); });
        if (!c.ok()) return platform::err(std::move(c).error());
        return r.bind_constant(c.value().cell, fp(9));
      });
    }
  };
  LogBackend b;
  ASSERT_TRUE(v1_lay_out_circuit(b, C{}, 0, {F0, F1}).ok());
  EXPECT_EQ(b.copies, (std::vector<Copy>{{F0, 2, A0, 0}, {F0, 3, A0, 1}, {F1, 0, A0, 2}, {F1, 1, A0, 3}, {F1, 2, A1, 0}}));
  EXPECT_TRUE(*b.fixed.at({1, 2}) == Assigned::trivial(fp(9)));

  // Key generation ignores advice rows, so the regions fit; the first constant slot at or beyond the
  // usable rows fails with k.
  ConstraintSystem cs;
  for (int i = 0; i < 2; ++i) cs.enable_copy_constraints(cs.new_advice_column());
  for (int i = 0; i < 2; ++i) cs.enable_copy_constraints(cs.new_fixed_column());
  KeygenRecorder kg(3, cs);
  ASSERT_EQ(kg.usable_range.end, 2u);
  PlonkStatus st = v1_lay_out_circuit(kg, C{}, 0, {F0, F1});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, PlonkError::Kind::NotEnoughRowsAvailable);
  EXPECT_EQ(st.error().current_k, 3u);

  // With F1 first the slots run F1 rows 0, 1, 2, ...: the two usable ones take the first two
  // constants, which stay written, and placement stops at row 2 without reaching F0.
  KeygenRecorder kg2(3, cs);
  st = v1_lay_out_circuit(kg2, C{}, 0, {F1, F0});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, PlonkError::Kind::NotEnoughRowsAvailable);
  EXPECT_TRUE(kg2.fixed[F1.index][0] == Assigned::trivial(fp(1)));
  EXPECT_TRUE(kg2.fixed[F1.index][1] == Assigned::trivial(fp(2)));
  for (std::size_t row : {2u, 3u}) EXPECT_TRUE(kg2.fixed[F0.index][row] == Assigned::trivial(Fp::zero())) << row;
  EXPECT_TRUE(kg2.fixed[F1.index][2] == Assigned::trivial(Fp::zero()));
}

TEST(FloorPlannerV1, MeasurementRunsNoTablesAndAFailureWritesNothing) {
  int table_runs = 0, region_runs = 0;
  struct C {
    int* tables;
    int* regions;
    bool fail_when_unknown = false;
    bool known = true;
    C without_witnesses() const { return {tables, regions, fail_when_unknown, false}; }
    PlonkStatus synthesize(int, Layouter& l) const {
      BRELM_TRY_VOID(l.lay_out_table("t", [&](TableAssigner&) -> PlonkStatus {
        ++*tables;
        return {};
      }));
      BRELM_TRY_VOID(l.bind_instance(Cell{7, 0, A0}, I0, 0));  // ignored while measuring
      return l.lay_out_region("r", [&](RegionHandle& r) -> PlonkStatus {
        ++*regions;
        if (fail_when_unknown && !known) return platform::err(PlonkError::of(PlonkError::Kind::Synthesis));
        return put(r, A0, 0);
      });
    }
  };
  LogBackend b;
  PlonkStatus st = v1_lay_out_circuit(b, C{&table_runs, &region_runs, true}, 0, {});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(table_runs, 0);
  EXPECT_EQ(region_runs, 1);
  EXPECT_TRUE(b.advice.empty() && b.fixed.empty() && b.copies.empty());

  // Without the failure the assignment pass reaches the bogus instance tie: region 7 is not planned.
  LogBackend b2;
  EXPECT_PANIC((void)v1_lay_out_circuit(b2, C{&table_runs, &region_runs, false}, 0, {}), "index out of bounds");
  EXPECT_EQ(table_runs, 1);
}

TEST(FloorPlannerV1, RegionObjectAddressesItsPlannedStart) {
  LogBackend b;
  V1Plan plan;
  plan.backend = &b;
  plan.region_starts = {10, 20, 30};
  V1Region r(plan, 2);
  RegionHandle h(r);
  auto c = h.put_advice("a", A0, 1, [] { return kv(3); });
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value().cell, (Cell{2, 1, A0}));
  EXPECT_TRUE(b.advice.count({0, 31}));
  ASSERT_TRUE(h.bind_equal(Cell{0, 2, A1}, Cell{1, 0, A0}).ok());
  EXPECT_EQ(b.copies.back(), (Copy{A1, 12, A0, 20}));
  ASSERT_TRUE(h.bind_constant(Cell{1, 0, A0}, fp(4)).ok());
  EXPECT_EQ(plan.pending_constants.size(), 1u);
  EXPECT_EQ(r.debug(), "V1Region { plan: floor_planner::V1Plan, region_index: RegionIndex(2) }");
  V1Region beyond(plan, 3);
  RegionHandle hb(beyond);
  EXPECT_PANIC((void)hb.enable_selector(Selector{0, true}, 0), "index out of bounds");
}

// The instance read comes first: a bad instance row fails before the region start is looked up and
// before any write; a good one writes the advice cell at its absolute row and ties it to the
// unshifted instance row.
TEST(FloorPlannerV1, RegionCopiesFromInstanceAfterReadingIt) {
  LogBackend b(64);
  b.instance[{I0.index, 3}] = fp(9);
  V1Plan plan;
  plan.backend = &b;
  plan.region_starts = {10, 20};
  V1Region r(plan, 1);
  RegionHandle h(r);
  auto c = h.put_advice_from_instance("x", I0, 3, A1, 2);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value().cell, (Cell{1, 2, A1}));
  EXPECT_EQ(c.value().value.inner, std::optional<Fp>(fp(9)));
  EXPECT_TRUE(b.advice.count({A1.index, 22}));
  ASSERT_EQ(b.copies.size(), 1u);
  EXPECT_EQ(b.copies.back(), (Copy{A1, 22, Column{I0.index, ColumnType::Instance}, 3}));

  V1Region beyond(plan, 2);
  RegionHandle hb(beyond);
  auto bad_row = hb.put_advice_from_instance("x", I0, 64, A1, 0);
  ASSERT_FALSE(bad_row.ok());
  EXPECT_EQ(bad_row.error().kind, PlonkError::Kind::NotEnoughRowsAvailable);
  EXPECT_EQ(b.advice.size(), 1u);
  EXPECT_EQ(b.copies.size(), 1u);
  EXPECT_PANIC((void)hb.put_advice_from_instance("x", I0, 3, A1, 0), "index out of bounds");
}

// The assignment pass numbers regions in opening order, a failing region included, and ties an
// instance cell at the region's start plus its offset to the unshifted instance row. The region
// index is checked with either back end, also with the prover's, whose copies do nothing.
TEST(FloorPlannerV1, AssignmentPassNumbersRegionsAndTiesInstanceCells) {
  LogBackend b;
  V1Plan plan;
  plan.backend = &b;
  plan.region_starts = {10, 20, 30};
  SecondPassState state{&plan, 0};
  PlannerPassLayouter l(state);
  std::vector<Cell> cells;
  for (std::size_t i = 0; i < 3; ++i) {
    PlonkStatus st = l.lay_out_region("r", [&](RegionHandle& r) -> PlonkStatus {
      auto c = r.put_advice("a", A0, i, [] { return kv(1); });
      if (!c.ok()) return platform::err(std::move(c).error());
      cells.push_back(c.value().cell);
      if (i == 1) return platform::err(PlonkError::of(PlonkError::Kind::Synthesis));
      return {};
    });
    EXPECT_EQ(st.ok(), i != 1) << i;
  }
  EXPECT_EQ(state.next_region_index, 3u);
  EXPECT_EQ(cells, (std::vector<Cell>{{0, 0, A0}, {1, 1, A0}, {2, 2, A0}}));
  EXPECT_TRUE(b.advice.count({0, 10}) && b.advice.count({0, 21}) && b.advice.count({0, 32}));

  ASSERT_TRUE(l.bind_instance(cells[2], I0, 5).ok());
  EXPECT_EQ(b.copies.back(), (Copy{A0, 32, Column{I0.index, ColumnType::Instance}, 5}));
  EXPECT_PANIC((void)l.bind_instance(Cell{3, 0, A0}, I0, 0), "index out of bounds");

  // Key generation refuses an instance row beyond the usable rows with the circuit's k; the prover
  // accepts the same call.
  ConstraintSystem cs;
  cs.enable_copy_constraints(cs.new_advice_column());
  cs.enable_copy_constraints(cs.new_instance_column());
  KeygenRecorder kg(4, cs);
  WitnessCollector w(4, cs, {});
  for (Assignment* backend : std::initializer_list<Assignment*>{&kg, &w}) {
    plan.backend = backend;
    const bool keygen = backend == &kg;
    PlonkStatus far = l.bind_instance(cells[0], I0, 1000);
    EXPECT_EQ(far.ok(), !keygen);
    if (keygen) {
      EXPECT_EQ(far.error().kind, PlonkError::Kind::NotEnoughRowsAvailable);
      EXPECT_EQ(far.error().current_k, 4u);
    }
    EXPECT_PANIC((void)l.bind_instance(Cell{3, 0, A0}, I0, 0), "index out of bounds");
  }
}
