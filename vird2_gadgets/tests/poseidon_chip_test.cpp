// The Poseidon chip's configuration form (selectors, gates, query order) and its permutation and
// absorption regions against the native permutation.
#include <map>

#include "ecc_test_support.hpp"
#include "vird2_gadgets/poseidon/pow5.hpp"

using namespace vird2_gadgets::poseidon;
using vird2_proofs::Column;
using vird2_proofs::ConstraintSystem;
using vird2_proofs::Fp;
using vird2_proofs::Layouter;
using vird2_proofs::PlonkStatus;
using vird2_proofs::RegionHandle;
using vird2_proofs::Value;

namespace {

// The columns one test circuit hands to the chip, plus input, which the chip's configuration does
// not receive. The tests witness state words and absorbed words there.
struct Columns {
  std::array<Column, kWidth> state, rc_a, rc_b;
  Column sbox, input;
};

// Builds the columns in a fixed order: three state columns, then sbox, then input among the advice
// columns, and rc_a before rc_b among the fixed ones. Column indexes follow from that order, and
// the cell map of the "pad-and-add" row test is keyed by them.
Columns make_columns(ConstraintSystem& cs) {
  Columns c;
  for (auto& x : c.state) x = cs.new_advice_column();
  c.sbox = cs.new_advice_column();
  c.input = cs.new_advice_column();
  for (auto& x : c.rc_a) x = cs.new_fixed_column();
  for (auto& x : c.rc_b) x = cs.new_fixed_column();
  // The chip takes its words as cells of this column and ties them to its own by equality, so the
  // column must take part in copy constraints. The state columns are not enabled here; that is
  // left to the chip's configuration.
  cs.enable_copy_constraints(c.input);
  // Constants get a fixed column of their own, so they do not share rows with the round constants.
  // It needs equality too, because a cell assigned from a constant is tied to the fixed cell that
  // holds it.
  const Column constants = cs.new_fixed_column();
  cs.enable_copy_constraints(constants);
  cs.allow_constants(constants);
  return c;
}

}  // namespace

TEST(PoseidonChip, ConfigurationOrderAndRepeatedConfiguration) {
  ConstraintSystem cs;
  const Columns c = make_columns(cs);
  const auto before = cs.new_selector();  // a selector created earlier keeps its index
  // Taken after the columns and the extra selector exist, so whatever lies beyond these counts
  // afterwards was added by the chip's configuration alone.
  const std::size_t advice_before = cs.advice_queries.size(), fixed_before = cs.fixed_queries.size();
  const PoseidonChipConfig k = configure_poseidon_chip(cs, c.state, c.sbox, c.rc_a, c.rc_b);
  EXPECT_EQ(k.full_round_selector.index, before.index + 1);
  EXPECT_EQ(k.partial_rounds_selector.index, before.index + 2);
  EXPECT_EQ(k.pad_and_add_selector.index, before.index + 3);
  ASSERT_EQ(cs.gates.size(), 3u);
  EXPECT_EQ(cs.gates[0].name, "full round");
  EXPECT_EQ(cs.gates[1].name, "partial rounds");
  EXPECT_EQ(cs.gates[2].name, "pad-and-add");
  // "full round" and "pad-and-add" have one polynomial for each of the three state words; "partial
  // rounds" has one more than the state width.
  EXPECT_EQ(cs.gates[0].polynomials.size(), 3u);
  EXPECT_EQ(cs.gates[1].polynomials.size(), 4u);
  EXPECT_EQ(cs.gates[2].polynomials.size(), 3u);
  // Queries in the order the chip first mentions them.
  using Q = vird2_proofs::Query;
  // Only the tail added by the configuration is compared. The position of a query in this list is
  // the index stored in the gate expressions, so a different order of first mentions would change
  // the printed trees even if the constraints meant the same.
  const std::vector<Q> advice(cs.advice_queries.begin() + static_cast<std::ptrdiff_t>(advice_before),
                              cs.advice_queries.end());
  // A query is listed once, at its first mention. That gives the current state, the next state,
  // the sbox cell, and then the previous row, which "pad-and-add" reads starting with the capacity
  // word: 3 + 3 + 1 + 3 = 10 entries.
  const std::vector<Q> expect_advice = {{c.state[0], 0},  {c.state[1], 0},  {c.state[2], 0}, {c.state[0], 1},
                                        {c.state[1], 1},  {c.state[2], 1},  {c.sbox, 0},     {c.state[2], -1},
                                        {c.state[0], -1}, {c.state[1], -1}};
  EXPECT_EQ(advice, expect_advice);
  const std::vector<Q> fixed(cs.fixed_queries.begin() + static_cast<std::ptrdiff_t>(fixed_before),
                             cs.fixed_queries.end());
  // The "full round" gate reads rc_a, yet the rc_b queries are expected first, so the
  // configuration has to mention rc_b before it first reads rc_a.
  const std::vector<Q> expect_fixed = {{c.rc_b[0], 0}, {c.rc_b[1], 0}, {c.rc_b[2], 0},
                                       {c.rc_a[0], 0}, {c.rc_a[1], 0}, {c.rc_a[2], 0}};
  EXPECT_EQ(fixed, expect_fixed);
  // The weighted terms are scaled expressions.
  EXPECT_NE(vird2_proofs::debug(cs.gates[0].polynomials[0]).find("Scaled"), std::string::npos);

  // Configured again on the same columns: no new equality entries or queries, three more selectors
  // and gates.
  const auto perm = cs.permutation.columns.size();
  // Asking again for a known column and rotation has to give back the existing index, so this sum
  // must stay the same across the second configuration.
  const auto nq = cs.advice_queries.size() + cs.fixed_queries.size();
  const PoseidonChipConfig k2 = configure_poseidon_chip(cs, c.state, c.sbox, c.rc_a, c.rc_b);
  EXPECT_EQ(cs.permutation.columns.size(), perm);
  EXPECT_EQ(cs.advice_queries.size() + cs.fixed_queries.size(), nq);
  EXPECT_EQ(cs.gates.size(), 6u);
  // The second set of selectors starts right after the first set's last one, so the two
  // configurations share columns but no selector.
  EXPECT_EQ(k2.full_round_selector.index, k.pad_and_add_selector.index + 1);
  // Constants of the native permutation (telling values).
  ASSERT_EQ(k.round_constant_rows.size(), 64u);
  // Four full rounds in each half and 28 pairs of partial rounds give 2 * 4 + 2 * 28 = 64 rounds,
  // which agrees with the 64 rows of round constants.
  EXPECT_EQ(k.full_rounds_per_half, 4u);
  EXPECT_EQ(k.partial_round_pairs, 28u);
  // The exponent is held as four 64-bit limbs with the lowest first, so this is 5, the power that
  // the "full round" tree in the next test spells out as products.
  EXPECT_EQ(k.sbox_exponent, (std::array<std::uint64_t, 4>{5, 0, 0, 0}));
  // Literal values pin the constants themselves. The comparisons with the native permutation would
  // still pass if the chip and the native side changed together.
  EXPECT_EQ(vird2_proofs::debug(k.round_constant_rows[0][0]),
            "0x360d7470611e473d353f628f76d110f34e71162f31003b7057538c2596426303");
  EXPECT_EQ(vird2_proofs::debug(k.mds[0][0]), "0x0ab5e5b874a68de7b3d59fbdc8c9ead497d7a0ab23850b56323f2486d7e11b63");
  // The inverse matrix is a constant of the "partial rounds" gate only; the record holds none.
  EXPECT_EQ(vird2_proofs::debug(vird2_poseidon::poseidon_constants().mds_inv[0][0]),
            "0x2cc057f3fa14687acc59ffd00de864434543705f35e98ab5c6de463cd1404e6b");
}

// The "full round" and "pad-and-add" trees as printed into the verifying key, and "pad-and-add" on one row.
TEST(PoseidonChip, FullRoundAndPadAndAddTrees) {
  using vird2_proofs::ColumnType;
  using vird2_proofs::Expression;
  using vird2_proofs::Rotation;
  ConstraintSystem cs;
  const Columns c = make_columns(cs);
  const PoseidonChipConfig k = configure_poseidon_chip(cs, c.state, c.sbox, c.rc_a, c.rc_b);
  const auto m = vird2_poseidon::poseidon_constants().mds;
  // Rebuilds a query leaf with the index the constraint system holds for that column and rotation.
  // This must run after the configuration, when the chip's own queries are already registered in
  // their order.
  auto adv = [&](const Column& col, Rotation r) {
    return Expression::query(ColumnType::Advice, cs.get_advice_query_index(col, r), col.index, r);
  };
  auto fix = [&](const Column& col) {
    return Expression::query(ColumnType::Fixed, cs.get_fixed_query_index(col, 0), col.index, 0);
  };
  auto sum = [](Expression a, Expression b) { return Expression::sum(std::move(a), std::move(b)); };
  // A difference is written as a sum with a negated right side. The comparison is on the printed
  // tree, so the shape counts and not just the value.
  auto sub = [](Expression a, Expression b) { return Expression::sum(std::move(a), Expression::negated(std::move(b))); };
  auto mul = [](Expression a, Expression b) { return Expression::product(std::move(a), std::move(b)); };
  // The fifth power is (v*v)*(v*v)*v with this exact nesting: for v = 2 that is 4 * 4 * 2 = 32.
  // Multiplying v in one factor at a time would give the same value but another printed tree.
  auto pow5 = [&](const Expression& v) { return mul(mul(mul(v, v), mul(v, v)), v); };
  // The selector is the left factor of the product, so the constraint vanishes on rows where the
  // selector is off.
  auto selected = [&](const vird2_proofs::Selector& s, Expression e) {
    return vird2_proofs::debug(mul(Expression::selector(s), std::move(e)));
  };

  const auto& full = cs.gates[0];
  ASSERT_EQ(full.polynomials.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // One summand of the matrix row: the state word plus its round constant, raised to the fifth
    // power and scaled by m[i][j]. The round constant is added before the power is taken.
    auto term = [&](std::size_t j) {
      return Expression::scaled(pow5(sum(adv(c.state[j], 0), fix(c.rc_a[j]))), m[i][j]);
    };
    // Says that the word on the next row equals the sum of the three scaled terms. The sum is
    // nested to the left, ((t0 + t1) + t2) - next, to match the printed form.
    const Expression want = sub(sum(sum(term(0), term(1)), term(2)), adv(c.state[i], 1));
    EXPECT_EQ(vird2_proofs::debug(full.polynomials[i]), selected(k.full_round_selector, want)) << "row " << i;
    EXPECT_EQ(full.constraint_names[i], "");
  }

  const auto& pad = cs.gates[2];
  ASSERT_EQ(pad.polynomials.size(), 3u);
  EXPECT_EQ(pad.constraint_names, (std::vector<std::string>{"", "", ""}));
  // The capacity word's queries come first, so its rotation -1 is indexed before the rate words'.
  EXPECT_LT(cs.get_advice_query_index(c.state[2], -1), cs.get_advice_query_index(c.state[0], -1));
  // For the two rate words, the previous row plus the current row must equal the next row. The
  // current row therefore holds the absorbed input and not a state.
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(vird2_proofs::debug(pad.polynomials[i]),
              selected(k.pad_and_add_selector,
                       sub(sum(adv(c.state[i], -1), adv(c.state[i], 0)), adv(c.state[i], 1))));
  // The capacity word has no input: the previous row must simply equal the next one.
  EXPECT_EQ(vird2_proofs::debug(pad.polynomials[2]),
            selected(k.pad_and_add_selector, sub(adv(c.state[2], -1), adv(c.state[2], 1))));

  // State (1, 2, 3) above, inputs (10, 20), next row (11, 22, capacity).
  for (const std::uint64_t capacity : {3u, 4u}) {
    // Keys are column index and rotation. The capacity column has no entry at rotation 0 because
    // the gate does not read it there; if it did, cells.at below would throw and the test would
    // fail.
    std::map<std::pair<std::size_t, Rotation>, Fp> cells{
        {{c.state[0].index, -1}, Fp::from_u64(1)},  {{c.state[1].index, -1}, Fp::from_u64(2)},
        {{c.state[2].index, -1}, Fp::from_u64(3)},  {{c.state[0].index, 0}, Fp::from_u64(10)},
        {{c.state[1].index, 0}, Fp::from_u64(20)},  {{c.state[0].index, 1}, Fp::from_u64(11)},
        {{c.state[1].index, 1}, Fp::from_u64(22)},  {{c.state[2].index, 1}, Fp::from_u64(capacity)}};
    // The polynomials are evaluated with the selector at one, so the row is active, and with fixed
    // cells at zero, since these trees contain no fixed query.
    std::vector<Fp> values;
    for (const auto& p : pad.polynomials)
      values.push_back(ecc_test::evaluate_expression(
          p, [](const vird2_proofs::Selector&) { return Fp::one(); },
          [](std::size_t, Rotation) { return Fp::zero(); },
          [&](std::size_t col, Rotation r) { return cells.at({col, r}); }));
    // The capacity polynomial is previous minus next: 3 - 3 = 0 for the valid row and 3 - 4 = -1
    // for the other. The rate polynomials stay zero in both cases, as 1 + 10 = 11 and 2 + 20 = 22.
    const Fp third = capacity == 3 ? Fp::zero() : -Fp::one();
    EXPECT_EQ(values, (std::vector<Fp>{Fp::zero(), Fp::zero(), third})) << "capacity " << capacity;
  }
}

namespace {

// Witnesses three words, absorbs (u0, pad u1) when asked, permutes; returns the output words.
struct ChipRun {
  std::array<Value<Fp>, kWidth> out;
  std::vector<std::string> failures;
  // Kept together with the constraint system so that a test can change an assigned cell and run
  // the verification again.
  std::shared_ptr<ecc_test::MockAssignment> mock;
  std::shared_ptr<ConstraintSystem> cs;
  PoseidonChipConfig k;
};

// Lays out one complete circuit: the witnessed words, an optional absorption and one permutation.
// Each call builds a new constraint system and assignment, so runs do not affect one another.
ChipRun run(const std::array<Fp, kWidth>& words, bool absorb, const Fp& u0, const Fp& pad) {
  ChipRun out;
  out.cs = std::make_shared<ConstraintSystem>();
  const Columns c = make_columns(*out.cs);
  out.k = configure_poseidon_chip(*out.cs, c.state, c.sbox, c.rc_a, c.rc_b);
  out.mock = std::make_shared<ecc_test::MockAssignment>(8, *out.cs);
  const PoseidonChip chip{out.k};
  const PlonkStatus st = vird2_proofs::single_pass_lay_out(*out.mock, out.cs->constants, [&](Layouter& l) -> PlonkStatus {
    auto cells = l.lay_out_region("words", [&](RegionHandle& r) -> vird2_proofs::PlonkResult<State> {
      State s;
      // The three words go on rows 0 to 2 of the input column. They sit outside the state columns,
      // so the next region has to copy them in.
      for (std::size_t i = 0; i < kWidth; ++i) {
        auto cell = r.put_advice("w", c.input, i, [&] { return Value<Fp>::known(words[i]); });
        if (!cell.ok()) return platform::err(std::move(cell).error());
        s[i] = StateWord{cell.value()};
      }
      return s;
    });
    if (!cells.ok()) return platform::err(std::move(cells).error());
    State s = cells.value();
    if (absorb) {
      auto in = l.lay_out_region("input", [&](RegionHandle& r) {
        return r.put_advice("u", c.input, 0, [&] { return Value<Fp>::known(u0); });
      });
      if (!in.ok()) return platform::err(std::move(in).error());
      // The block shows both kinds of absorbed word: the first is an assigned cell to be copied,
      // the second a plain field element that is laid out as a constant.
      AbsorbBlock block{AbsorbWord{in.value()}, AbsorbWord{pad}};
      auto added = poseidon_add_input(chip, l, s, block);
      if (!added.ok()) return platform::err(std::move(added).error());
      // The permutation below has to start from the state after absorption, so the new cells
      // replace the old ones here.
      s = added.value();
    }
    auto p = poseidon_permute_region(chip, l, s);
    if (!p.ok()) return platform::err(std::move(p).error());
    // The values are taken out of the layout closure. If a step above failed, the closure has
    // already left and the output words keep their default.
    for (std::size_t i = 0; i < kWidth; ++i) out.out[i] = p.value()[i].cell.value;
    return {};
  });
  // This expectation does not stop the function, so the verification below still runs after a
  // layout error and its failures reach the caller.
  EXPECT_TRUE(st.ok());
  out.failures = ecc_test::mock_verify(*out.cs, *out.mock);
  return out;
}

}  // namespace

TEST(PoseidonChip, PermutationAndAbsorptionMatchTheNativePermutation) {
  for (int round = 0; round < 3; ++round) {
    const std::array<Fp, kWidth> w = {vird2_test::rand_fp(), vird2_test::rand_fp(), vird2_test::rand_fp()};
    const Fp u0 = vird2_test::rand_fp(), pad = vird2_test::rand_fp();
    for (const bool absorb : {false, true}) {
      const ChipRun r = run(w, absorb, u0, pad);
      // The streamed message is evaluated only when the expectation fails, which is when the list
      // has a first element to show.
      EXPECT_TRUE(r.failures.empty()) << r.failures.front();
      vird2_poseidon::PoseidonState s = {w[0], w[1], w[2]};
      if (absorb) {
        // The native side has no absorption step here, so the test adds the two rate words itself
        // before permuting.
        s[0] = s[0] + u0;
        s[1] = s[1] + pad;  // the capacity word passes unchanged
      }
      vird2_poseidon::poseidon_permute(s);
      for (std::size_t i = 0; i < kWidth; ++i) EXPECT_EQ(r.out[i].get(), s[i]) << i;
      // One permutation: 8 full-round rows and 28 partial-round rows.
      EXPECT_EQ(r.mock->selector_rows(r.k.full_round_selector), 8u);
      // Each of these rows covers a pair of partial rounds, so 28 rows stand for 56 rounds; with
      // the 8 full rounds that makes 64.
      EXPECT_EQ(r.mock->selector_rows(r.k.partial_rounds_selector), 28u);
    }
  }
}

TEST(PoseidonChip, AbsorptionCarriesTheCapacityAndTiesThePadding) {
  const std::array<Fp, kWidth> w = {Fp::one(), Fp::from_u64(2), Fp::from_u64(3)};
  const ChipRun r = run(w, true, Fp::from_u64(10), Fp::from_u64(20));
  ASSERT_TRUE(r.failures.empty());
  // The test searches for the row where the gate is on instead of assuming where the planner put
  // the region. The loop relies on the run having absorbed, since otherwise no row would stop it.
  std::size_t row = 0;
  while (!r.mock->selectors[r.k.pad_and_add_selector.index][row]) ++row;
  // The padding value sits in the fixed column and, tied by equality, in the state column.
  EXPECT_EQ(r.mock->cell(r.k.second_constant_columns[1], row), Fp::from_u64(20));
  EXPECT_EQ(r.mock->cell(r.k.state_columns[1], row), Fp::from_u64(20));
  // The gate's output state is one row below the selector, and the capacity word 3 arrives there
  // unchanged. The rate words would be 1 + 10 = 11 and 2 + 20 = 22.
  EXPECT_EQ(r.mock->cell(r.k.state_columns[2], row + 1), Fp::from_u64(3));
  // Another capacity word on the output row fails the gate.
  r.mock->advice[r.k.state_columns[2].index][row + 1] = vird2_proofs::Assigned::trivial(Fp::from_u64(4));
  // The capacity polynomial now gives 3 - 4, which is not zero. The run passed before this one
  // cell was changed, so the failure comes from the change.
  EXPECT_TRUE(ecc_test::fails(ecc_test::mock_verify(*r.cs, *r.mock), "pad-and-add"));
  // An empty input slot is a misuse.
  const PoseidonChip chip{r.k};
  // A fresh assignment, so the attempt below leaves the one checked above alone.
  ecc_test::MockAssignment mock(8, *r.cs);
  // Both arms of the conditional report success, so an error result would not pass for the
  // expected outcome: the panic has to be thrown.
  EXPECT_THROW((void)vird2_proofs::single_pass_lay_out(mock, r.cs->constants, [&](Layouter& l) -> PlonkStatus {
                 const State s{};
                 return poseidon_add_input(chip, l, s, AbsorbBlock{AbsorbWord{Fp::one()}, std::nullopt}).ok()
                            ? PlonkStatus{}
                            : PlonkStatus{};
               }),
               platform::Panic);
}

TEST(PoseidonChip, StateWordDebugWrapsItsCell) {
  const StateWord w{vird2_proofs::AssignedCell<Fp>{}};
  EXPECT_EQ(debug(w), "StateWord(" + vird2_proofs::debug(w.cell) + ")");
  // Calling rfind with position 0 tests for a prefix: the text must begin this way, whatever value
  // follows.
  EXPECT_EQ(debug(w).rfind("StateWord(AssignedCell { value: ", 0), 0u);
}

