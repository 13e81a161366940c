/*
 * Exercises lookup table layout from the assigned cells to the padding of the unused rows. A table
 * body writes cells through a TableAssigner; when it returns, the layouter checks that the columns
 * have no gaps and equal lengths, then fills each from the first unused row with its row 0 value.
 * Failures are compared by exact text, and a failed table must leave no column marked as used. The
 * final test covers the multi-line form of the debug texts that such errors contain.
 */
#include "vird2_proofs/circuit/alternate_form.hpp"
#include "vird2_proofs_test_support/floor_planner_test_backend.hpp"

using namespace vird2_proofs;
using vird2_test::fp;
using vird2_test::LogBackend;

namespace {
TableColumn tc(std::size_t i) { return TableColumn{fixed_column(i)}; }
// The row is captured by value, so the callback stays valid after the loop variable that supplied
// it has moved on.
auto row_value(std::size_t r) {
  return [r] { return Value<Fp>::known(fp(r)); };
}

// Lays out one table body with the single-pass layouter and returns the error text, or "" on success.
template <class F>
std::string lay_out(LogBackend& b, std::vector<TableColumn>* used_out, F&& body) {
  // A new layouter per call means columns used in one case are free again in the next.
  SingleChipLayouter l(b, {});
  PlonkStatus st = l.lay_out_table("t", body);
  // Copied out on failure as well, so callers can check that a refused table took no columns.
  if (used_out) *used_out = l.table_columns();
  return st.ok() ? "" : message(st.error());
}
}  // namespace

TEST(CircuitLayerTable, CompleteTablesArePaddedWithTheirFirstRow) {
  LogBackend b(1000);
  std::vector<TableColumn> used;
  // Row 7 first, then rows 0..6: the same record as in order.
  ASSERT_EQ(lay_out(b, &used,
                    [](TableAssigner& t) -> PlonkStatus {
                      for (std::size_t c : {4u, 5u, 6u}) {
                        // Column 4 receives 11 at row 7 before it receives 4 at row 0. The padding
                        // must therefore come from row 0, not from the first value written.
                        BRELM_TRY_VOID(t.assign_cell("x", tc(c), 7, row_value(7 + c)));
                        for (std::size_t r = 0; r < 7; ++r) BRELM_TRY_VOID(t.assign_cell("x", tc(c), r, row_value(r + c)));
                      }
                      return {};
                    }),
            "");
  ASSERT_EQ(used.size(), 3u);
  // Eight rows, 0 to 7, are assigned, so filling starts at row 8 in each column.
  EXPECT_EQ(b.fills, (std::vector<std::pair<std::size_t, std::size_t>>{{4, 8}, {5, 8}, {6, 8}}));
  for (std::size_t c : {4u, 5u, 6u}) EXPECT_TRUE(b.fill_values.at(c) == Assigned::trivial(fp(c))) << c;
  // Three columns of eight explicit cells; the padding is logged in fills and does not count here.
  EXPECT_EQ(b.fixed.size(), 24u);

  // An empty table: length 0, nothing taken or filled.
  LogBackend e;
  // used still holds three columns from the table above, and lay_out replaces them with the empty
  // list of the new layouter.
  ASSERT_EQ(lay_out(e, &used, [](TableAssigner&) -> PlonkStatus { return {}; }), "");
  EXPECT_TRUE(used.empty());
  EXPECT_TRUE(e.fills.empty());
}

TEST(CircuitLayerTable, ErrorsCarryTheirExactTexts) {
  const std::string c3 = "TableColumn { inner: Column { index: 3, column_type: Fixed } }";
  const std::string c5 = "TableColumn { inner: Column { index: 5, column_type: Fixed } }";
  struct Case {
    const char* what;
    std::function<PlonkStatus(TableAssigner&)> body;
    std::string text;
  };
  // Builds a body that writes the listed rows of one column in the given order, so {0, 2} leaves a
  // gap and {0, 0} repeats a row. Both arguments are copied into the closure because it outlives
  // this call.
  auto rows = [](std::size_t col, std::vector<std::size_t> rs) {
    return [col, rs](TableAssigner& t) -> PlonkStatus {
      for (std::size_t r : rs) BRELM_TRY_VOID(t.assign_cell("x", tc(col), r, row_value(r)));
      return {};
    };
  };
  // Row 0 supplies the padding default, so a second write to it is refused even when both values
  // are the same zero. In the uneven case column 5 is written first with 4 rows, yet the text
  // starts with column 3 and its 6 rows.
  const std::vector<Case> cases = {
      {"gap below the last row", rows(3, {0, 2}), c3 + " not fully assigned. Help: assign a value at offset 0."},
      {"no row 0", rows(3, {1, 2}), c3 + " not fully assigned. Help: assign a value at offset 0."},
      {"uneven, lower index first whatever the order",
       [&](TableAssigner& t) -> PlonkStatus {
         BRELM_TRY_VOID(rows(5, {0, 1, 2, 3})(t));
         return rows(3, {0, 1, 2, 3, 4, 5})(t);
       },
       c3 + " has length 6 while " + c5 + " has length 4"},
      {"row 0 twice", rows(3, {0, 0}),
       "Attempted to overwrite default value Value { inner: Some(Trivial(0x" + std::string(64, '0') +
           ")) } with Value { inner: Some(Trivial(0x" + std::string(64, '0') + ")) } in " + c3},
  };
  for (const Case& c : cases) {
    LogBackend b;
    std::vector<TableColumn> used;
    EXPECT_EQ(lay_out(b, &used, c.body), c.text) << c.what;
    // The checks come before any column is recorded or filled, so a rejected table leaves neither
    // trace.
    EXPECT_TRUE(used.empty()) << c.what;
    EXPECT_TRUE(b.fills.empty()) << c.what;
  }

  // The prover's back end never runs the value callback: both texts show unknown values.
  WitnessCollector w(4, ConstraintSystem{}, {});
  SingleChipLayouter l(w, {});
  PlonkStatus st = l.lay_out_table("t", rows(3, {0, 0}));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(message(st.error()),
            "Attempted to overwrite default value Value { inner: None } with Value { inner: None } in " + c3);
  EXPECT_EQ(st.error().kind, PlonkError::Kind::TableError);
  // The debug form nests the variant names and puts the two value texts in quotes, while the
  // message shows them bare.
  EXPECT_EQ(debug(st.error()),
            "TableError(OverwriteDefault(" + c3 + ", \"Value { inner: None }\", \"Value { inner: None }\"))");
}

TEST(CircuitLayerTable, UsedColumnsAndBackEndFailures) {
  LogBackend b;
  SingleChipLayouter l(b, {});
  ASSERT_TRUE(l.lay_out_table("a", [](TableAssigner& t) { return t.assign_cell("x", tc(2), 0, row_value(0)); }).ok());
  const std::size_t writes = b.fixed.size();
  // Writes row 1, which is still free, to show that the whole column is closed after its first
  // table and not just the rows it filled.
  PlonkStatus again = l.lay_out_table("b", [](TableAssigner& t) { return t.assign_cell("x", tc(2), 1, row_value(1)); });
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(message(again.error()), "TableColumn { inner: Column { index: 2, column_type: Fixed } } has already been used");
  EXPECT_EQ(b.fixed.size(), writes);  // refused before anything was written

  // Key generation: an absent value is a synthesis failure and no row is marked; a row beyond the
  // usable rows fails with the circuit's k.
  ConstraintSystem cs;
  // One column for each of the two failing tables below, so neither can affect the other.
  cs.new_fixed_column();
  cs.new_fixed_column();
  KeygenRecorder kg(4, cs);
  SingleChipLayouter lk(kg, {});
  PlonkStatus absent = lk.lay_out_table("c", [](TableAssigner& t) {
    return t.assign_cell("x", tc(0), 0, [] { return Value<Fp>(); });
  });
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().kind, PlonkError::Kind::Synthesis);
  // With k = 4 the circuit has at most 16 rows, so row 1000 lies far outside.
  PlonkStatus far = lk.lay_out_table("d", [](TableAssigner& t) { return t.assign_cell("x", tc(1), 1000, row_value(0)); });
  ASSERT_FALSE(far.ok());
  EXPECT_EQ(far.error().kind, PlonkError::Kind::NotEnoughRowsAvailable);
  EXPECT_EQ(far.error().current_k, 4u);
}

TEST(CircuitLayerTable, AlternateFormPutsEachFieldOnItsOwnLine) {
  // Table column `index`, `levels` levels down.
  auto column = [](std::size_t index, std::size_t levels) {
    // Four spaces per level. The first line gets no padding because the caller has already placed
    // it after its own indentation.
    const std::string pad(4 * levels, ' ');
    return "TableColumn {\n" + pad + "    inner: Column {\n" + pad + "        index: " + std::to_string(index) + ",\n" +
           pad + "        column_type: Fixed,\n" + pad + "    },\n" + pad + "}";
  };
  struct Case {
    const char* what;
    std::string plain;
    std::string alternate;
  };
  // Inputs are one-line debug texts. Brackets and commas open new lines, except within quotes and
  // type parameters, and empty lists and maps stay closed up. The uneven case passes column 5
  // first, but its text lists column 3 first.
  const std::vector<Case> cases = {
      {"structure", debug(tc(3)), column(3, 0)},
      {"tuple variant", debug(TableError::column_not_assigned(tc(3))), "ColumnNotAssigned(\n    " + column(3, 1) + ",\n)"},
      {"tuples inside a tuple", debug(TableError::uneven({tc(5), 4}, {tc(3), 6})),
       "UnevenColumnLengths(\n    (\n        " + column(3, 2) + ",\n        6,\n    ),\n    (\n        " + column(5, 2) +
           ",\n        4,\n    ),\n)"},
      {"quoted texts stay whole", debug(TableError::overwrite_default(tc(3), "Value { inner: None }", "[1, 2]")),
       "OverwriteDefault(\n    " + column(3, 1) + ",\n    \"Value { inner: None }\",\n    \"[1, 2]\",\n)"},
      {"list, empty list and map, type parameters",
       "A { xs: [Selector(0, true)], ys: [], zs: {}, m: PhantomData<(u8, u8)> }",
       "A {\n    xs: [\n        Selector(\n            0,\n            true,\n        ),\n    ],\n    ys: [],\n"
       "    zs: {},\n    m: PhantomData<(u8, u8)>,\n}"},
      {"a bare name", "AnchoredBase", "AnchoredBase"},
  };
  for (const Case& c : cases) EXPECT_EQ(alternate_form(c.plain), c.alternate) << c.what;
  EXPECT_EQ(debug_alternate(tc(3)), column(3, 0));
}
