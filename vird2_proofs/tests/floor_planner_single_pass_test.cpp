/*
 * Tests the planner that places regions one after another in a single pass. A region body runs
 * twice: first against a shape that only notes which columns and how many rows it touches, then
 * against the real back end at a row chosen from the ends of those columns. The layouter carries
 * column ends and region starts from one region to the next, so expected rows depend on the
 * earlier regions of a test. A logging back end exposes the absolute writes, while the key
 * generation and witness back ends show which values and errors each one produces.
 */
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
using vird2_columns_test::F2;
using vird2_columns_test::I0;

using vird2_test::put;
}  // namespace

TEST(FloorPlannerSinglePass, RegionShapesRecordColumnsAndRows) {
  const Selector simple{5, true}, complex5{5, false};
  // The body runs against a fresh shape. The columns are the full expected set, in no particular
  // order, and rows is the highest offset used plus one, or 0 if no cell is used.
  struct Case {
    const char* what;
    std::function<PlonkStatus(RegionHandle&)> body;
    std::vector<LayoutColumn> columns;
    std::size_t rows;
  };
  const std::vector<Case> cases = {
      {"constraints only",
       [](RegionHandle& r) -> PlonkStatus {
         // Naming a cell in a constraint does not occupy it: offset 1 here still leaves a row
         // count of 0.
         BRELM_TRY_VOID(r.bind_equal(Cell{0, 0, A0}, Cell{0, 1, A1}));
         return r.bind_constant(Cell{0, 0, A0}, fp(3));
       },
       {}, 0},
      {"selector at 5", [&](RegionHandle& r) { return r.enable_selector(simple, 5); }, {LayoutColumn::of(simple)}, 6},
      {"one column at 3 then 0",
       [](RegionHandle& r) -> PlonkStatus {
         // The first write already needs 3 + 1 = 4 rows, and the later one at a lower offset must
         // not shrink that.
         BRELM_TRY_VOID(put(r, A0, 3));
         return put(r, A0, 0);
       },
       {LayoutColumn::of(A0)}, 4},
      {"advice 2 and fixed 2 are two keys",
       [](RegionHandle& r) -> PlonkStatus {
         BRELM_TRY_VOID(put(r, A2, 0));
         return put(r, F2, 0);
       },
       {LayoutColumn::of(A2), LayoutColumn::of(F2)}, 1},
      {"instance copy records the advice column only",
       [](RegionHandle& r) -> PlonkStatus {
         // Only the advice offset 2 counts, giving 3 rows; the instance row 7 is absolute and lies
         // outside the region's shape.
         auto c = r.put_advice_from_instance("i", I0, 7, A1, 2);
         if (!c.ok()) return platform::err(std::move(c).error());
         EXPECT_FALSE(c.value().value.is_known());
         auto v = r.instance_value(I0, 3);
         EXPECT_FALSE(v.value().is_known());
         return {};
       },
       {LayoutColumn::of(A1)}, 3},
      {"a simple and a complex selector of one index",
       [&](RegionHandle& r) -> PlonkStatus {
         BRELM_TRY_VOID(r.enable_selector(complex5, 0));
         return r.enable_selector(simple, 1);
       },
       {LayoutColumn::of(complex5), LayoutColumn::of(simple)}, 2},
  };
  for (const Case& c : cases) {
    RegionShape shape(4);
    RegionHandle h(shape);
    ASSERT_TRUE(c.body(h).ok()) << c.what;
    EXPECT_EQ(shape.row_count(), c.rows) << c.what;
    // Equal size plus each expected key present means that no extra column was recorded.
    ASSERT_EQ(shape.columns().size(), c.columns.size()) << c.what;
    for (const LayoutColumn& col : c.columns) EXPECT_TRUE(shape.contains(col)) << c.what << " " << debug(col);
  }

  // Measuring never runs a value callback; cells carry the shape's index and unknown values.
  RegionShape shape(9);
  RegionHandle h(shape);
  bool ran = false;
  auto cell = h.put_advice("a", A0, 2, [&] {
    ran = true;
    return kv(1);
  });
  ASSERT_TRUE(cell.ok());
  EXPECT_FALSE(ran);
  EXPECT_EQ(cell.value().cell, (Cell{9, 2, A0}));
  // The source value 5 is known, yet the copy made while measuring is not. Its offset 4 raises the
  // row count from 3 to 5.
  auto copy = AssignedCell<Fp>{kv(5), Cell{1, 0, A1}}.copy_into_advice("c", h, A2, 4);
  ASSERT_TRUE(copy.ok());
  EXPECT_FALSE(copy.value().value.is_known());
  EXPECT_EQ(copy.value().cell, (Cell{9, 4, A2}));
  EXPECT_EQ(shape.row_count(), 5u);
  EXPECT_EQ(shape.debug().rfind("RegionShape { region_index: RegionIndex(9), columns: {", 0), 0u);
}

TEST(FloorPlannerSinglePass, RegionsStartBelowTheirColumnsEnds) {
  LogBackend b;
  SingleChipLayouter l(b, {});
  const Selector s{0, true};
  auto region = [&](std::function<PlonkStatus(RegionHandle&)> body) {
    ASSERT_TRUE(l.lay_out_region("r", body).ok());
  };
  // A: advice 0 and 1, 3 rows. B: advice 1 and fixed 2, 2 rows -> starts at 3.
  region([](RegionHandle& r) -> PlonkStatus {
    // Both columns end at row 3, the region's full height, although advice 0 is written only at
    // offset 0.
    BRELM_TRY_VOID(put(r, A0, 0));
    return put(r, A1, 2);
  });
  region([](RegionHandle& r) -> PlonkStatus {
    BRELM_TRY_VOID(put(r, A1, 0));
    return put(r, F2, 1);
  });
  // C: only advice 2, unused so far -> row 0, even though others end lower.
  region([](RegionHandle& r) { return put(r, A2, 5); });
  // D: touches nothing -> row 0, no end changes.
  region([](RegionHandle&) -> PlonkStatus { return {}; });
  // E and F share a selector but no concrete column: F starts after E.
  region([&](RegionHandle& r) -> PlonkStatus {
    // Nothing has used this selector or fixed 0 yet, so the region starts at 0 and both end at 2.
    BRELM_TRY_VOID(r.enable_selector(s, 0));
    return put(r, F0, 1);
  });
  // Advice 0 already ends at 3 and the selector at 2; the larger end wins, so this one-row region
  // starts at 3 and moves both ends to 4.
  region([&](RegionHandle& r) -> PlonkStatus {
    BRELM_TRY_VOID(r.enable_selector(s, 0));
    return put(r, A0, 0);
  });
  EXPECT_EQ(l.regions(), (std::vector<RegionStart>{0, 3, 0, 0, 0, 3}));
  const auto& ends = l.column_ends();
  EXPECT_EQ(ends.at(LayoutColumn::of(A0)), 4u);
  EXPECT_EQ(ends.at(LayoutColumn::of(A1)), 5u);
  EXPECT_EQ(ends.at(LayoutColumn::of(F2)), 5u);
  EXPECT_EQ(ends.at(LayoutColumn::of(A2)), 6u);
  EXPECT_EQ(ends.at(LayoutColumn::of(F0)), 2u);
  EXPECT_EQ(ends.at(LayoutColumn::of(s)), 4u);
  EXPECT_EQ(ends.size(), 6u);
  // Cells reached the back end at absolute rows.
  EXPECT_TRUE(b.advice.count({1, 3}) && b.fixed.count({2, 4}) && b.advice.count({2, 5}) && b.advice.count({0, 3}));
  EXPECT_EQ(b.selectors, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {0, 3}}));
}

TEST(FloorPlannerSinglePass, ConstantsTakeConsecutiveRowsOfTheFirstConstantsColumn) {
  LogBackend b;
  SingleChipLayouter l(b, {fixed_column(7), fixed_column(8)});
  const Column K{7, ColumnType::Fixed};
  // Region 0 puts an ordinary fixed cell into the constants column at rows 0..1.
  ASSERT_TRUE(l.lay_out_region("r0", [&](RegionHandle& r) { return put(r, K, 1); }).ok());
  // Region 1: two constants -> rows 2 and 3 of column 7, copied to their advice cells.
  auto r1 = l.lay_out_region("r1", [&](RegionHandle& r) -> PlonkResult<Cell> {
    // Writes the advice cell and asks for its constant in one call. The cell after it does the
    // same in two steps with bind_constant, and both must lead to the same kind of copy.
    auto c = r.put_advice_constant("c", A0, 0, fp(11));
    if (!c.ok()) return platform::err(std::move(c).error());
    auto d = r.put_advice("d", A0, 1, [] { return kv(12); });
    if (!d.ok()) return platform::err(std::move(d).error());
    BRELM_TRY_VOID(r.bind_constant(d.value().cell, fp(12)));
    return d.value().cell;
  });
  ASSERT_TRUE(r1.ok());
  // The returned cell is relative: region 1, offset 1. It matches the absolute row here only
  // because advice 0 was unused and the region starts at 0.
  EXPECT_EQ(r1.value(), (Cell{1, 1, A0}));
  EXPECT_TRUE(*b.fixed.at({7, 2}) == Assigned::trivial(fp(11)));
  EXPECT_TRUE(*b.fixed.at({7, 3}) == Assigned::trivial(fp(12)));
  EXPECT_TRUE(*b.advice.at({0, 0}) == Assigned::trivial(fp(11)));
  EXPECT_EQ(b.copies, (std::vector<Copy>{{K, 2, A0, 0}, {K, 3, A0, 1}}));
  // Region 2 uses the constants column and lands below the constants.
  ASSERT_TRUE(l.lay_out_region("r2", [&](RegionHandle& r) { return put(r, K, 0); }).ok());
  // Region 0 took rows 0 and 1 of this column and the constants took 2 and 3, so the next free row
  // is 4.
  EXPECT_EQ(l.regions().back(), 4u);
  EXPECT_FALSE(b.fixed.count({8, 0}));  // the second constants column is never used

  // No constants column: the region's cells are assigned, then the layout fails.
  LogBackend nb;
  SingleChipLayouter none(nb, {});
  PlonkStatus st = none.lay_out_region("c", [](RegionHandle& r) -> PlonkStatus {
    auto c = r.put_advice_constant("c", A0, 0, fp(1));
    if (!c.ok()) return platform::err(std::move(c).error());
    return {};
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, PlonkError::Kind::NotEnoughColumnsForConstants);
  // The advice write stays in the back end after the error; nothing is rolled back.
  EXPECT_TRUE(nb.advice.count({0, 0}));
  EXPECT_TRUE(none.lay_out_region("plain", [](RegionHandle& r) { return put(r, A0, 0); }).ok());

  // Key generation refuses a constants row beyond the usable rows; the prover does not notice.
  ConstraintSystem cs;
  cs.new_advice_column();
  const Column kc = cs.new_fixed_column();
  // Both ends of the constant's copy have to be enabled, or key generation could fail for that
  // reason instead of the row limit.
  cs.enable_copy_constraints(advice_column(0));
  cs.enable_copy_constraints(kc);
  cs.constants.push_back(kc);
  KeygenRecorder kg(4, cs);
  const std::size_t usable = kg.usable_range.end;
  // Fills the constants column up to its last usable row, usable - 1, so the next constant has to
  // go to row usable, the first one outside. Taking the interface lets both back ends run the same
  // layout.
  auto fill_then_constant = [&](Assignment& backend) {
    SingleChipLayouter lay(backend, {kc});
    PlonkStatus a = lay.lay_out_region("fill", [&](RegionHandle& r) { return put(r, kc, usable - 1); });
    EXPECT_TRUE(a.ok());
    return lay.lay_out_region("const", [](RegionHandle& r) -> PlonkStatus {
      auto c = r.put_advice_constant("c", A0, 0, fp(1));
      if (!c.ok()) return platform::err(std::move(c).error());
      return {};
    });
  };
  PlonkStatus kst = fill_then_constant(kg);
  ASSERT_FALSE(kst.ok());
  EXPECT_EQ(kst.error().kind, PlonkError::Kind::NotEnoughRowsAvailable);
  EXPECT_EQ(kst.error().current_k, 4u);
  WitnessCollector w(4, cs, {});
  EXPECT_TRUE(fill_then_constant(w).ok());
}

TEST(FloorPlannerSinglePass, CopiesInstancesAndFailures) {
  LogBackend b;
  b.instance[{0, 6}] = fp(42);
  SingleChipLayouter l(b, {});
  auto c0 = l.lay_out_region("r0", [](RegionHandle& r) -> PlonkResult<AssignedCell<Fp>> {
    BRELM_TRY_VOID(put(r, A1, 1));
    return r.put_advice("a", A0, 2, [] { return kv(9); });
  });
  ASSERT_TRUE(c0.ok());
  EXPECT_EQ(c0.value().value.get(), fp(9));
  // Each pad takes one row of advice 0, moving its end from 3 to 5 while advice 1 stays at 3.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(l.lay_out_region("pad", [](RegionHandle& r) { return put(r, A0, 0); }).ok());
  // Region 3 copies region 0's cell (row 2) into its offset 1 and reads the instance.
  auto c3 = l.lay_out_region("r3", [&](RegionHandle& r) -> PlonkResult<AssignedCell<Fp>> {
    auto inst = r.put_advice_from_instance("i", I0, 6, A1, 0);
    if (!inst.ok()) return platform::err(std::move(inst).error());
    // The check is needed because the body also runs while measuring, when the instance value is
    // still unknown.
    if (inst.value().value.is_known()) {
      EXPECT_EQ(inst.value().value.get(), fp(42));
    }
    return c0.value().copy_into_advice("copy", r, A0, 1);
  });
  ASSERT_TRUE(c3.ok());
  // Region 3 uses advice 1, ending at 3, and advice 0, ending at 5, and starts at the larger.
  EXPECT_EQ(l.regions(), (std::vector<RegionStart>{0, 3, 4, 5}));
  EXPECT_EQ(c3.value().value.get(), fp(9));
  EXPECT_EQ(c3.value().cell, (Cell{3, 1, A0}));
  EXPECT_TRUE(*b.advice.at({1, 5}) == Assigned::trivial(fp(42)));
  ASSERT_TRUE(l.bind_instance(c3.value().cell, I0, 2).ok());
  // Region offsets become absolute rows, 5 + 0 and 5 + 1, while instance rows pass through
  // unchanged. The copied cell points back to row 2, counted from region 0's own start at 0.
  EXPECT_EQ(b.copies, (std::vector<Copy>{{A1, 5, I0, 6}, {A0, 6, A0, 2}, {A0, 6, I0, 2}}));

  // An assignment that fails makes no equality constraint; a failing measurement leaves no trace.
  const std::size_t copies = b.copies.size(), regions = l.regions().size();
  PlonkStatus bad = l.lay_out_region("bad", [&](RegionHandle& r) -> PlonkStatus {
    // Measuring accepts offset 5000, as a shape has no row limit here; the error comes only from
    // the back end.
    auto c = c0.value().copy_into_advice("copy", r, A2, 5000);
    if (!c.ok()) return platform::err(std::move(c).error());
    return {};
  });
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, PlonkError::Kind::NotEnoughRowsAvailable);
  EXPECT_EQ(b.copies.size(), copies);
  EXPECT_EQ(l.regions().size(), regions + 1);  // placed before its assigning run failed
  // Fails in the measuring run, so no start is chosen for it, unlike the region before.
  PlonkStatus measure_fail = l.lay_out_region("mf", [](RegionHandle&) -> PlonkStatus {
    return platform::err(PlonkError::of(PlonkError::Kind::Synthesis));
  });
  ASSERT_FALSE(measure_fail.ok());
  EXPECT_EQ(l.regions().size(), regions + 1);

  // An instance row outside the usable rows fails before anything is written.
  const std::size_t writes = b.advice.size();
  PlonkStatus far = l.lay_out_region("far", [](RegionHandle& r) -> PlonkStatus {
    auto c = r.put_advice_from_instance("i", I0, 99999, A2, 0);
    if (!c.ok()) return platform::err(std::move(c).error());
    return {};
  });
  ASSERT_FALSE(far.ok());
  EXPECT_EQ(b.advice.size(), writes);
}

TEST(FloorPlannerSinglePass, BackEndsAskOnlyForTheirOwnValues) {
  ConstraintSystem cs;
  cs.new_advice_column();
  cs.new_fixed_column();
  KeygenRecorder kg(4, cs);
  WitnessCollector w(4, cs, {});
  for (Assignment* backend : {static_cast<Assignment*>(&kg), static_cast<Assignment*>(&w)}) {
    const bool keygen = backend == &kg;
    // One run is expected where the back end wants the value, not two, since the measuring pass
    // skips the callback.
    int advice_runs = 0, fixed_runs = 0;
    SingleChipLayouter l(*backend, {});
    auto res = l.lay_out_region("r", [&](RegionHandle& r) -> PlonkResult<std::pair<AssignedCell<Fp>, AssignedCell<Fp>>> {
      auto a = r.put_advice("a", A0, 0, [&] {
        ++advice_runs;
        return kv(3);
      });
      if (!a.ok()) return platform::err(std::move(a).error());
      auto f = r.put_fixed("f", F0, 0, [&] {
        ++fixed_runs;
        return kv(4);
      });
      if (!f.ok()) return platform::err(std::move(f).error());
      return std::make_pair(a.value(), f.value());
    });
    ASSERT_TRUE(res.ok());
    EXPECT_EQ(advice_runs, keygen ? 0 : 1);
    EXPECT_EQ(fixed_runs, keygen ? 1 : 0);
    // A cell's value comes from its callback, so it is known only where that back end asked for
    // it.
    EXPECT_EQ(res.value().first.value.is_known(), !keygen);
    EXPECT_EQ(res.value().second.value.is_known(), keygen);
  }
  EXPECT_TRUE(kg.fixed[0][0] == Assigned::trivial(fp(4)));
  EXPECT_TRUE(w.advice[0][0] == Assigned::trivial(fp(3)));

  // The prover refuses an unknown advice value.
  WitnessCollector w2(4, cs, {});
  SingleChipLayouter l2(w2, {});
  PlonkStatus st = l2.lay_out_region("u", [](RegionHandle& r) -> PlonkStatus {
    // Measuring does not run this callback, so the unknown value is first met, and refused, in the
    // assigning run.
    auto a = r.put_advice("a", A0, 0, [] { return Value<Fp>(); });
    if (!a.ok()) return platform::err(std::move(a).error());
    return {};
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, PlonkError::Kind::Synthesis);
}
