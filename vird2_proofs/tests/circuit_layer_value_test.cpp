/*
 * Covers the values that cells carry: Assigned, which delays division by holding a numerator and
 * denominator, and Value, which may be unknown. Addition and evaluation of fractions come first,
 * with zero denominators as the main edge case. The Value tests then check that an unknown spreads
 * through arithmetic and through conversions between a value of a list and a list of values. The
 * exact debug texts close the file.
 */
#include "vird2_proofs_test_support/floor_planner_test_backend.hpp"

using namespace vird2_proofs;
using vird2_test::fp;

namespace {
Assigned T(std::uint64_t x) { return Assigned::trivial(fp(x)); }
// Neither reduces the fraction nor rejects d = 0, so the tests can build values such as 7/0.
Assigned R(std::uint64_t n, std::uint64_t d) { return Assigned::rational(fp(n), fp(d)); }
const Assigned Z = Assigned::zero();
}  // namespace

TEST(CircuitLayerValue, AssignedAdditionFollowsTheRuleOrder) {
  // Minus one in the field, so adding 1 wraps round to zero.
  const Fp pm1 = -fp(1);
  struct Case {
    const char* what;
    Assigned l, r, want;
  };
  // The zero rules come before the zero-denominator rules: Z + 7/0 keeps 7/0, whereas the other
  // order would give Z. After those, fractions are cross-multiplied without reduction, so 1/2 +
  // 1/3 becomes (1*3 + 1*2)/(2*3) = 5/6.
  const std::vector<Case> cases = {
      {"zero left keeps a zero-denominator right", Z, R(7, 0), R(7, 0)},
      {"zero right keeps a zero-denominator left", R(7, 0), Z, R(7, 0)},
      {"zero-denominator left yields the right", R(7, 0), T(9), T(9)},
      {"zero-denominator right yields the left", T(9), R(7, 0), T(9)},
      {"two zero denominators: the right", R(7, 0), R(8, 0), R(8, 0)},
      {"rational + trivial", R(1, 2), T(1), R(3, 2)},
      {"trivial + rational", T(1), R(1, 2), R(3, 2)},
      {"rational + rational", R(1, 2), R(1, 3), R(5, 6)},
      {"trivial wraps to trivial zero, not Zero", Assigned::trivial(pm1), T(1), T(0)},
      {"no normalisation of d = 1", R(4, 1), T(0), R(4, 1)},
  };
  for (const Case& c : cases) EXPECT_TRUE(assigned_add(c.l, c.r) == c.want) << c.what << ": " << debug(assigned_add(c.l, c.r));

  EXPECT_TRUE(assigned_sub(T(5), T(5)) == T(0));
  EXPECT_TRUE(assigned_sub(Z, T(5)) == Assigned::trivial(-fp(5)));
  EXPECT_TRUE(assigned_neg(Z) == Z);
  EXPECT_TRUE(assigned_neg(T(0)) == T(0));
  // The sign goes to the numerator and the denominator stays as it is.
  EXPECT_TRUE(assigned_neg(R(2, 3)) == Assigned::rational(-fp(2), fp(3)));
}

TEST(CircuitLayerValue, EvaluationOfFractions) {
  EXPECT_EQ(assigned_evaluate(Z), fp(0));
  EXPECT_EQ(assigned_evaluate(T(11)), fp(11));
  EXPECT_EQ(assigned_evaluate(R(11, 1)), fp(11));
  // A zero denominator evaluates to zero instead of failing, in line with invert_or_zero below.
  EXPECT_EQ(assigned_evaluate(R(11, 0)), fp(0));
  EXPECT_EQ(assigned_evaluate(R(0, 5)), fp(0));
  // Field division: 6 times the inverse of 3 is 2.
  EXPECT_EQ(assigned_evaluate(R(6, 3)), fp(2));

  // Evaluating a cell changes its value type alone; an unknown stays unknown and the position is
  // carried over.
  const AssignedCell<Assigned> unknown{Value<Assigned>(), Cell{3, 1, advice_column(2)}};
  const AssignedCell<Fp> e = value_assigned_evaluate(unknown);
  EXPECT_FALSE(e.value.is_known());
  EXPECT_EQ(e.cell, unknown.cell);
  EXPECT_EQ(value_assigned_evaluate({Value<Assigned>::known(R(6, 3)), Cell{}}).value.get(), fp(2));
}

TEST(CircuitLayerValue, ValuesPropagateUnknownAndTranspose) {
  // u is default constructed and therefore unknown.
  const Value<Fp> a = vird2_test::kv(3), b = vird2_test::kv(4), u;
  EXPECT_EQ((a + b).get(), fp(7));
  EXPECT_EQ((a * b).get(), fp(12));
  EXPECT_FALSE((a - u).is_known());
  EXPECT_EQ(invert_or_zero(vird2_test::kv(0)).get(), fp(0));
  // Multiplying back by 4 tests the inverse without writing out a large field element.
  EXPECT_EQ(invert_or_zero(vird2_test::kv(4)).get() * fp(4), fp(1));
  EXPECT_TRUE(to_assigned(a).get() == T(3));
  EXPECT_FALSE(to_assigned(u).is_known());
  // The largest 64-bit integer shows that no bits are lost on the way into the field.
  EXPECT_TRUE(to_assigned(Value<std::uint64_t>::known(~std::uint64_t{0})).get() == Assigned::trivial(Fp::from_u64(~0ull)));

  EXPECT_TRUE(transpose_values(Value<std::vector<Fp>>(), 0).empty());
  // The length is passed separately because an unknown list cannot supply one; here it yields 85
  // unknown entries. For a known list the length must match, as the panic check below shows.
  const auto unknowns = transpose_values(Value<std::vector<Fp>>(), 85);
  ASSERT_EQ(unknowns.size(), 85u);
  for (const auto& v : unknowns) EXPECT_FALSE(v.is_known());
  EXPECT_TRUE(transpose_values(Value<std::vector<Fp>>::known({}), 0).empty());
  const auto bits = transpose_values(Value<std::vector<bool>>::known({true, false, true}), 3);
  ASSERT_EQ(bits.size(), 3u);
  EXPECT_TRUE(bits[0].get() && !bits[1].get() && bits[2].get());

  std::vector<std::uint8_t> windows(85);
  // Small integers from 0 to 7, which the widening form turns into field elements entry by entry.
  for (std::size_t i = 0; i < 85; ++i) windows[i] = static_cast<std::uint8_t>(i % 8);
  const auto wide = transpose_values_widened(Value<std::vector<std::uint8_t>>::known(windows), 85);
  ASSERT_EQ(wide.size(), 85u);
  for (std::size_t i = 0; i < 85; ++i) EXPECT_EQ(wide[i].get(), fp(i % 8));

  // The reverse direction: a single unknown makes the whole list unknown, while an empty list
  // counts as known.
  EXPECT_FALSE(collect_values(std::vector<Value<Fp>>{a, u, b}).is_known());
  EXPECT_EQ(collect_values(std::vector<Value<Fp>>{a, b}).get(), (std::vector<Fp>{fp(3), fp(4)}));
  EXPECT_TRUE(collect_values(std::vector<Value<Fp>>{}).is_known());
  auto is_zero = [](const Fp& x) { return x == Fp::zero(); };
  const PlonkError synth = PlonkError::of(PlonkError::Kind::Synthesis);
  EXPECT_FALSE(vird2_test::kv(0).error_if_known_and(is_zero, synth).ok());
  EXPECT_TRUE(vird2_test::kv(1).error_if_known_and(is_zero, synth).ok());
  // The predicate cannot hold for an unknown, so the check passes; it fails just for a known value
  // that satisfies it.
  EXPECT_TRUE(u.error_if_known_and(is_zero, synth).ok());

  EXPECT_PANIC(transpose_values(Value<std::vector<Fp>>::known({fp(1), fp(2), fp(3)}), 4),
               "left: 3\n right: 4");
}

TEST(CircuitLayerValue, DebugForms) {
  EXPECT_EQ(debug(Value<Assigned>()), "Value { inner: None }");
  EXPECT_EQ(debug(Value<Assigned>::known(T(1))),
            "Value { inner: Some(Trivial(0x0000000000000000000000000000000000000000000000000000000000000001)) }");
  EXPECT_EQ(debug(Cell{2, 5, fixed_column(3)}),
            "Cell { region_index: RegionIndex(2), row_offset: 5, column: Column { index: 3, column_type: Fixed } }");
  // A default Cell prints as region 0, row 0, advice column 0, so its text looks like that of a
  // real position.
  EXPECT_EQ(debug(AssignedCell<Fp>{Value<Fp>(), Cell{}}),
            "AssignedCell { value: Value { inner: None }, cell: Cell { region_index: RegionIndex(0), row_offset: 0, "
            "column: Column { index: 0, column_type: Advice } }, _marker: PhantomData<marso_curves::fields::fp::Fp> }");
}
