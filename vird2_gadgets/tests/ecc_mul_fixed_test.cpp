// Fixed-base multiplication by full-width, short signed and base-field-element scalars.
#include "ecc_test_support.hpp"
#include "vird2_gadgets/ecc/chip/mul_fixed.hpp"

namespace {

using namespace ecc_test;
using namespace vird2_gadgets::ecc::mul_fixed;

constexpr std::uint32_t kMulFixedK = 11;

// The value gets a region of its own at row 0 of col. A missing v still assigns the cell, only
// with an unknown value, so runs with and without a witness place the same cells.
PlonkResult<CellF> load(Layouter& l, const Column& col, const std::optional<Fp>& v) {
  return l.lay_out_region("load", [&](RegionHandle& r) {
    return r.put_advice("load", col, 0, [&] { return v ? Value<Fp>::known(*v) : Value<Fp>::unknown(); });
  });
}

// product keeps its default value when the scalar was unknown, since no point can be read back
// then. Compare it only for runs that were given a scalar.
struct FixedRun {
  Outcome outcome;
  MoraviAffine product;
};

// Runs one full-width multiplication on the mock prover and copies the resulting point out of the
// synthesis closure. The function shares its name with the namespace it calls into; lookup of a
// name before :: ignores functions, so full_width::ecc_fixed_full_flow still resolves. A failing
// flow is returned as the closure's status and shows up in outcome.status, which callers check
// before they look at failures or product.
FixedRun full_width(const std::optional<Fq>& k, const FixedBase& base, bool v1 = false) {
  FixedRun run;
  run.outcome = run_mock(
      kMulFixedK,
      [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
        // The second member stays empty because the flow itself witnesses the windows and returns
        // a scalar that carries them. A scalar that already has its cells is refused, as
        // AWitnessedScalarCannotBeUsedAgain shows.
        const EccScalarFixed scalar{k ? Value<Fq>::known(*k) : Value<Fq>::unknown(), std::nullopt};
        auto r = full_width::ecc_fixed_full_flow(chip.config.mul_fixed_full, l, scalar, base);
        if (!r.ok()) return platform::err(std::move(r).error());
        // One cell for each 3-bit window: 255 bits give 85 windows, numbered 0 to 84. There is no
        // extra closing cell here, unlike the running sums of the other two scalar kinds.
        EXPECT_EQ(r.value().second.window_cells->size(), kNumWindows);
        if (r.value().first.x.value.is_known()) run.product = cell_point(r.value().first);
        return {};
      },
      EccCircuitVersion::AnchoredBase, v1);
  return run;
}

TEST(EccFixedBaseFull, ProductsEqualNativeMultiplication) {
  struct Case {
    const char* name;
    Fq k;
    std::uint8_t base;
  };
  // The edge scalars are chosen for their windows. 0 has to end in the identity although every
  // window still adds a table point; -1 is the largest scalar; 2^254 = 4 * 8^84 has a 4 in window
  // 84 and zeros below it. The random scalars then take the bases 0, 1 and 3 that the edge cases
  // leave out.
  const std::vector<Case> cases = {
      {"0", Fq::zero(), 2},
      {"1", Fq::one(), 2},
      {"q - 1", -Fq::one(), 2},
      {"2^254", Fq::from_u64(2).pow_u64_vartime(254), 2},
      {"random, base 0", rand_fq(), 0},
      {"random, base 1", rand_fq(), 1},
      {"random, base 3", rand_fq(), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FixedBase base = EccFixedBases::full_width(c.base);
    const FixedRun r = full_width(c.k, base);
    // Synthesis has to succeed before the failure list or the product means anything, so this
    // check stops the test while the next two only record a mismatch.
    ASSERT_TRUE(r.outcome.status.ok()) << vird2_proofs::debug(r.outcome.status.error());
    EXPECT_TRUE(r.outcome.failures.empty()) << ::testing::PrintToString(r.outcome.failures);
    EXPECT_EQ(r.product, mul_native(fixed_base_point(base), c.k));
  }
  // q - 1 has window 84 = 4 and window 0 = 0.
  const auto w = vird2_gadgets::split_windows(-Fq::one(), 255, 3);
  // Window 84 has weight 8^84 = 2^252 and q lies a little above 2^254 = 4 * 2^252, hence the 4. q
  // itself ends in the bits 001, so q - 1 ends in 000. This confirms that the "q - 1" case above
  // reaches the top window with a value other than 0.
  EXPECT_EQ(w[84], 4);
  EXPECT_EQ(w[0], 0);
}

// Keys are made without a witness, so the layout may not depend on whether the scalar is known.
// The unknown run is therefore compared with the single-pass run by selectors and number of
// copies. The V1 run is held only to a clean check and the same product, not to the same rows.
TEST(EccFixedBaseFull, V1PlannerAndUnknownScalarLayOutTheSame) {
  const Fq k = rand_fq();
  const FixedBase base = EccFixedBases::full_width(2);
  const FixedRun single = full_width(k, base);
  const FixedRun v1 = full_width(k, base, true);
  const FixedRun unknown = full_width(std::nullopt, base);
  ASSERT_TRUE(v1.outcome.status.ok());
  EXPECT_TRUE(v1.outcome.failures.empty()) << ::testing::PrintToString(v1.outcome.failures);
  EXPECT_EQ(v1.product, single.product);
  ASSERT_TRUE(unknown.outcome.status.ok());
  EXPECT_EQ(unknown.outcome.assignment->selectors, single.outcome.assignment->selectors);
  EXPECT_EQ(unknown.outcome.assignment->copies.size(), single.outcome.assignment->copies.size());
}

TEST(EccFixedBaseFull, AWindowOutOfRangeFailsTheGate) {
  // Window 0 of k = 3 holds 3; moved to 8 (3 + 8 * 5 = 43 keeps nothing else consistent).
  const FixedRun r = full_width(Fq::from_u64(3), EccFixedBases::full_width(2));
  // The untouched run has to be clean, otherwise a failure found after the change below could not
  // be put down to that change.
  ASSERT_TRUE(r.outcome.failures.empty());
  // tamper is told the old and the new value rather than a cell position. 3 is window 0 of this
  // scalar, whose other windows are all 0, and 8 is the first value outside the range 0 to 7.
  const auto f = r.outcome.tamper(Fp::from_u64(3), Fp::from_u64(8));
  EXPECT_TRUE(fails(f, "Full-width fixed-base scalar mul", "window range check")) << ::testing::PrintToString(f);
  // The x-coordinate in the row still belongs to the table entry for window value 3, so it no
  // longer matches what the coefficients give for the changed window.
  EXPECT_TRUE(fails(f, "Full-width fixed-base scalar mul", "check x"));
}

// Pins both sides of the life of a scalar: the flow accepts it only before its windows are
// witnessed, and window_values and window_indices read it only afterwards. Mixing up the order is
// a panic, not an error status, so a caller cannot handle it through PlonkStatus.
TEST(EccFixedBaseFull, AWitnessedScalarCannotBeUsedAgain) {
  EXPECT_PANIC(
      run_mock(kMulFixedK,
               [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
                 const EccScalarFixed scalar{Value<Fq>::known(Fq::one()), std::nullopt};
                 auto first = full_width::ecc_fixed_full_flow(chip.config.mul_fixed_full, l, scalar,
                                                              EccFixedBases::full_width(0));
                 if (!first.ok()) return platform::err(std::move(first).error());
                 // first.value().second is the scalar returned by the first flow, now with its
                 // window cells filled in. Passing it back is what triggers the panic, so the
                 // return below is reached only if the flow wrongly goes through.
                 auto again = full_width::ecc_fixed_full_flow(chip.config.mul_fixed_full, l, first.value().second,
                                                              EccFixedBases::full_width(0));
                 return again.ok() ? PlonkStatus{} : platform::err(std::move(again).error());
               }),
      "not yet implemented: unimplemented for vird2_gadgets v0.1.0");
  // A default-built scalar has no window cells yet, which is the opposite misuse: reading before
  // witnessing.
  EXPECT_PANIC((void)window_values(FixedBaseScalar{EccScalarFixed{}}), "EccScalarFixed has been witnessed");
  EXPECT_PANIC((void)window_indices(FixedBaseScalar{EccScalarFixed{}}), "EccScalarFixed has been witnessed");
  // The short scalar keeps its running sum in an optional as well, so it has the same empty state.
  // The base-field scalar holds a plain vector of cells and so has no matching case here.
  EXPECT_PANIC((void)window_values(FixedBaseScalar{EccScalarFixedShort{}}), "EccScalarFixedShort has been constrained");
  EXPECT_PANIC((void)window_indices(FixedBaseScalar{EccScalarFixedShort{}}),
               "EccScalarFixedShort has been constrained");
}

// A cell with a known value but a default position. It serves the functions that only read values;
// it was never assigned in a region, so it must not be used as the source of a copy.
CellF value_cell(std::uint64_t v) { return CellF{Value<Fp>::known(Fp::from_u64(v)), {}}; }

// The windows the core reads: the cells themselves for a full-width scalar, z_i - 8 z_(i+1) of a
// running sum otherwise, as scalar-field values; the index is the three lowest bits of each.
TEST(EccFixedBase, WindowValuesAndIndicesOfEachKind) {
  // values holds the expected window words before reduction and indices the expected table
  // positions. They differ only when a word leaves the range 0 to 7.
  struct Case {
    const char* name;
    FixedBaseScalar scalar;
    std::vector<std::uint64_t> values;
    std::vector<std::size_t> indices;
  };
  // A running sum needs one cell more than it has windows, since each window takes two
  // neighbouring cells: the four cells 83, 10, 1, 0 give 83 - 8 * 10 = 3, 10 - 8 * 1 = 2 and 1 - 8
  // * 0 = 1. In the last case 105, 12, 0 give 105 - 8 * 12 = 9 and 12, whose low three bits are 1
  // and 4.
  const std::vector<Case> cases = {
      {"full-width windows", EccScalarFixed{Value<Fq>::unknown(), std::vector{value_cell(5), value_cell(0), value_cell(7)}},
       {5, 0, 7}, {5, 0, 7}},
      // 83 = 3 + 8 * (2 + 8 * 1): windows 3, 2, 1.
      {"short running sum", EccScalarFixedShort{value_cell(83), value_cell(1),
                                                std::vector{value_cell(83), value_cell(10), value_cell(1), value_cell(0)}},
       {3, 2, 1}, {3, 2, 1}},
      // A running sum whose words leave 0..7 (the gate refuses it): the index keeps the low three bits.
      {"base-field words above 7", EccScalarFixedBaseField{value_cell(9 + 8 * 12), {value_cell(9 + 8 * 12), value_cell(12), value_cell(0)}},
       {9, 12}, {1, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto values = window_values(c.scalar);
    const auto indices = window_indices(c.scalar);
    // Both lengths are asserted before the loop, which indexes the expected lists by the size of
    // values.
    ASSERT_EQ(values.size(), c.values.size());
    ASSERT_EQ(indices.size(), c.indices.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(values[i].get(), Fq::from_u64(c.values[i])) << i;
      EXPECT_EQ(indices[i].get(), c.indices[i]) << i;
    }
  }
  // Unknown cells give unknown windows.
  const auto unknown = window_indices(FixedBaseScalar{EccScalarFixed{Value<Fq>::unknown(), std::vector{CellF{}}}});
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_FALSE(unknown[0].is_known());
}

// ---- Short signed ----

FixedRun short_signed_run(const std::optional<std::pair<Fp, Fp>>& ms, const FixedBase& base) {
  // Runs one short signed multiplication. The pair holds magnitude and sign and is either wholly
  // present or wholly absent, so a run never has just one of the two known. Neither is checked
  // here, which lets the tests below pass a sign of 2 or a magnitude above 64 bits.
  FixedRun run;
  run.outcome = run_mock(kMulFixedK, [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
    // Magnitude and sign enter as cells that already exist, in two different advice columns,
    // because the short scalar is built from cells and not from bare values.
    auto m = load(l, chip.config.advices[0], ms ? std::optional(ms->first) : std::nullopt);
    auto s = load(l, chip.config.advices[1], ms ? std::optional(ms->second) : std::nullopt);
    if (!m.ok() || !s.ok()) return platform::err(PlonkError::of(PlonkError::Kind::Synthesis));
    // The empty last member is the running sum, which the flow creates and returns with the
    // scalar.
    const EccScalarFixedShort scalar{m.value(), s.value(), std::nullopt};
    auto r = short_signed::ecc_fixed_short_flow(chip.config.mul_fixed_short, l, scalar, base);
    if (!r.ok()) return platform::err(std::move(r).error());
    // 22 windows need the 23 running-sum cells z_0 to z_22; the last one closes the sum.
    EXPECT_EQ(r.value().second.running_sum_cells->size(), kNumWindowsShort + 1);
    if (r.value().first.x.value.is_known()) run.product = cell_point(r.value().first);
    return {};
  });
  return run;
}

TEST(EccFixedBaseShort, SignedProductsEqualNativeMultiplication) {
  // 2^64 - 1 is the largest magnitude. Its bit 63 is the only one that falls into window 21, so
  // the top window holds 1 there.
  const std::uint64_t max = ~std::uint64_t{0};
  const std::uint64_t random = rng()();
  struct Case {
    std::uint64_t magnitude;
    bool negative;
    std::uint8_t base;
  };
  // Zero appears with both signs, since -0 must also give the identity. The same random magnitude
  // is run with both signs, and 2^63 = 8^21 leaves every window but the top one at zero.
  const std::vector<Case> cases = {{0, false, 0},      {0, true, 0},      {1, false, 0},      {1, true, 0},
                                   {max, false, 0},    {max, true, 1},    {random, true, 1},  {random, false, 1},
                                   {1ull << 63, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.magnitude << (c.negative ? " negative" : " positive"));
    const FixedBase base = EccFixedBases::short_signed(c.base);
    // The sign lives in the circuit as a base-field element, so minus one is p - 1 here. The
    // expected product further down needs the negation in the scalar field instead, q - magnitude;
    // the two must not be mixed.
    const Fp sign = c.negative ? -Fp::one() : Fp::one();
    const FixedRun r = short_signed_run(std::pair{Fp::from_u64(c.magnitude), sign}, base);
    ASSERT_TRUE(r.outcome.status.ok()) << vird2_proofs::debug(r.outcome.status.error());
    EXPECT_TRUE(r.outcome.failures.empty()) << ::testing::PrintToString(r.outcome.failures);
    const Fq k = c.negative ? -Fq::from_u64(c.magnitude) : Fq::from_u64(c.magnitude);
    EXPECT_EQ(r.product, mul_native(fixed_base_point(base), k));
  }
}

// Each bad input still synthesizes without an error, so the refusal has to come from the
// constraints. That is why the status is asserted to be ok before the failures are searched.
TEST(EccFixedBaseShort, BadSignsAndMagnitudesAreUnsatisfiable) {
  const FixedBase base = EccFixedBases::short_signed(0);
  // 2 is neither 1 nor -1, while the magnitude 5 is an ordinary one, so only the sign is at fault.
  const FixedRun two = short_signed_run(std::pair{Fp::from_u64(5), Fp::from_u64(2)}, base);
  ASSERT_TRUE(two.outcome.status.ok());
  EXPECT_TRUE(fails(two.outcome.failures, "Short fixed-base mul gate", "sign_check"))
      << ::testing::PrintToString(two.outcome.failures);
  // 2^64 needs a 23rd window: the strict running sum leaves z_22 = 1 against its constant 0 and
  // the top window holds 2, which "last_window_check" refuses.
  const FixedRun big = short_signed_run(std::pair{Fp::from_u128(0, 1), Fp::one()}, base);
  ASSERT_TRUE(big.outcome.status.ok());
  EXPECT_FALSE(big.outcome.failures.empty());
  EXPECT_TRUE(fails(big.outcome.failures, "Short fixed-base mul gate", "last_window_check"))
      << ::testing::PrintToString(big.outcome.failures);
  // A y not negated for sign -1.
  const FixedRun neg = short_signed_run(std::pair{Fp::from_u64(9), -Fp::one()}, base);
  ASSERT_TRUE(neg.outcome.failures.empty());
  // The point (x, -y) lies on the curve as well, so a curve equation alone could not notice the
  // swap. Only the check that ties y to the sign can.
  const auto f = neg.outcome.tamper(neg.product.y, -neg.product.y);
  EXPECT_TRUE(fails(f, "Short fixed-base mul gate", "negation_check")) << ::testing::PrintToString(f);
}

// The same rule as for full-width scalars: whether the magnitude and sign are known must not
// change which selectors are on or how many copies are made.
TEST(EccFixedBaseShort, UnknownScalarLaysOutTheSameCells) {
  const FixedBase base = EccFixedBases::short_signed(1);
  const FixedRun known = short_signed_run(std::pair{Fp::from_u64(77), -Fp::one()}, base);
  const FixedRun unknown = short_signed_run(std::nullopt, base);
  ASSERT_TRUE(unknown.outcome.status.ok());
  EXPECT_EQ(known.outcome.assignment->selectors, unknown.outcome.assignment->selectors);
  EXPECT_EQ(known.outcome.assignment->copies.size(), unknown.outcome.assignment->copies.size());
}

// ---- Base-field elements ----

FixedRun base_field_run(const std::optional<Fp>& alpha, const FixedBase& base, bool v1 = false) {
  // Runs one multiplication by a base-field element. alpha is loaded into a cell first, because
  // the flow takes an assigned cell and ties its own decomposition to it.
  FixedRun run;
  run.outcome = run_mock(kMulFixedK, [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
    auto a = load(l, chip.config.advices[0], alpha);
    if (!a.ok()) return platform::err(std::move(a).error());
    auto r = base_field_elem::base_field_elem_assign(chip.config.mul_fixed_base_field, l, a.value(), base);
    if (!r.ok()) return platform::err(std::move(r).error());
    // 85 windows and the closing cell make 86. The running sum is a plain vector here, so nothing
    // has to be unwrapped.
    EXPECT_EQ(r.value().second.running_sum_cells.size(), kNumWindows + 1);
    if (r.value().first.x.value.is_known()) run.product = cell_point(r.value().first);
    return {};
  }, EccCircuitVersion::AnchoredBase, v1);
  return run;
}

// Compares the three runs in the same way as the full-width test: the V1 run by product and clean
// gates, the unknown run by selectors and number of copies.
TEST(EccFixedBaseField, V1PlannerAndUnknownValueLayOutTheSame) {
  const Fp alpha = rand_fp();
  const FixedBase base = EccFixedBases::base_field(1);
  const FixedRun single = base_field_run(alpha, base);
  const FixedRun v1 = base_field_run(alpha, base, true);
  const FixedRun unknown = base_field_run(std::nullopt, base);
  ASSERT_TRUE(v1.outcome.status.ok());
  EXPECT_TRUE(v1.outcome.failures.empty()) << ::testing::PrintToString(v1.outcome.failures);
  EXPECT_EQ(v1.product, single.product);
  ASSERT_TRUE(unknown.outcome.status.ok());
  EXPECT_EQ(unknown.outcome.assignment->selectors, single.outcome.assignment->selectors);
  EXPECT_EQ(unknown.outcome.assignment->copies.size(), single.outcome.assignment->copies.size());
}

TEST(EccFixedBaseField, ProductsEqualNativeMultiplication) {
  // p - 1 and 2^254 have bit 254 set, where the canonicity rules take effect. 2^253 + 7 has that
  // bit clear but a nonzero part just below it: 2^253 = 2 * 8^84 puts 2 into window 84, and the 7
  // fills window 0.
  const std::vector<std::pair<const char*, Fp>> cases = {
      {"0", Fp::zero()},         {"1", Fp::one()},
      {"p - 1", -Fp::one()},     {"2^254", Fp::from_u64(2).pow_u64_vartime(254)},
      {"random", rand_fp()},     {"2^253 + 7", Fp::from_u64(2).pow_u64_vartime(253) + Fp::from_u64(7)},
  };
  for (std::uint8_t b = 0; b < 2; ++b) {
    for (const auto& [name, alpha] : cases) {
      SCOPED_TRACE(::testing::Message() << name << " base " << int(b));
      const FixedBase base = EccFixedBases::base_field(b);
      const FixedRun r = base_field_run(alpha, base);
      ASSERT_TRUE(r.outcome.status.ok()) << vird2_proofs::debug(r.outcome.status.error());
      EXPECT_TRUE(r.outcome.failures.empty()) << ::testing::PrintToString(r.outcome.failures);
      // p is smaller than q, so every base-field element is the same integer in the scalar field
      // and the expected product needs no reduction.
      EXPECT_EQ(r.product, mul_native(fixed_base_point(base), fp_as_fq(alpha)));
    }
  }
}

TEST(EccFixedBaseField, CanonicityCopiesTheScalarsOwnCell) {
  // "Copy α" is tied to the scalar's z_0 in the window column, not to the caller's cell of α.
  std::optional<mul_fixed::base_field_elem::Config> config;
  Column loaded;
  const Outcome o = run_mock(kMulFixedK, [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
    // The configuration and the loaded column are copied out of the closure, since the assignment
    // is examined only after the run has ended.
    config = chip.config.mul_fixed_base_field;
    loaded = chip.config.advices[0];
    auto a = load(l, loaded, rand_fp());
    if (!a.ok()) return platform::err(std::move(a).error());
    auto r = base_field_elem::base_field_elem_assign(*config, l, a.value(), EccFixedBases::base_field(0));
    if (!r.ok()) return platform::err(std::move(r).error());
    return {};
  });
  ASSERT_TRUE(o.status.ok());
  EXPECT_TRUE(o.failures.empty());
  const auto& a = *o.assignment;
  const Column window = config->super_config.running_sum_config.z;
  // If both were the same column, the comparison at the end could not tell the scalar's own cell
  // from the caller's.
  ASSERT_FALSE(window == loaded);
  const auto& rows = a.selectors[config->q_mul_fixed_base_field.index];
  // Finds the row on which the canonicity gate is switched on. If the selector is on nowhere, find
  // returns the end and row equals the size, which the next assertion catches.
  const auto row = static_cast<std::size_t>(std::find(rows.begin(), rows.end(), true) - rows.begin());
  ASSERT_LT(row, rows.size());
  std::vector<Column> sources;
  // A copy may name the gate's cell on either side, so both sides are tried. The cell looked for
  // is the first canonicity column one row above the gate, where alpha stands.
  for (const auto& c : a.copies) {
    if (c.r == config->canon_advices[0] && c.rr == row - 1) sources.push_back(c.l);
    if (c.l == config->canon_advices[0] && c.lr == row - 1) sources.push_back(c.r);
  }
  // Comparing the whole list demands exactly one copy into that cell as well as the right column.
  EXPECT_EQ(sources, std::vector<Column>{window});
}

// The canonicity region laid out directly with chosen values (rows 0 to 2).
std::vector<std::string> canonicity(const std::array<Fp, 8>& v) {
  // No multiplication is laid out here, so the values need not come from a real decomposition and
  // only the canonicity gate can object. The returned list is empty when the gate accepts them.
  const Outcome o = run_mock(kMulFixedK, [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
    const auto& c = chip.config.mul_fixed_base_field;
    return l.lay_out_region("canonicity", [&](RegionHandle& r) -> PlonkStatus {
      // The selector sits on the middle row because the gate also reads the row above and the row
      // below. Failures are therefore reported with "@ 1".
      BRELM_TRY_VOID(r.enable_selector(c.q_mul_fixed_base_field, 1));
      // alpha, z_84 | alpha_0', alpha_1, alpha_2 | z_13, z_44, z_43
      const std::array<std::pair<std::size_t, std::size_t>, 8> at = {
          {{0, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}};
      // Each entry of at is a column index followed by a row. The order of v is thus alpha, z_84,
      // alpha_0', alpha_1, alpha_2, z_13, z_44, z_43, which callers have to keep.
      for (std::size_t i = 0; i < 8; ++i)
        BRELM_TRY_VOID(
            r.put_advice("v", c.canon_advices[at[i].first], at[i].second, [&] { return Value<Fp>::known(v[i]); }));
      return {};
    });
  });
  EXPECT_TRUE(o.status.ok());
  return o.failures;
}

TEST(EccFixedBaseField, CanonicityRefusesTheDecompositionOfAlphaPlusP) {
  // Both decompositions below describe an integer of the form 2^254 plus something under 2^130.
  // That gives z_84 = 2^254 / 2^252 = 4, z_44 = 2^254 / 2^132 = 2^122 and z_43 = 2^254 / 2^129 =
  // 2^125. They differ in alpha_0': 2^130 - 1 leaves nothing above its low 130 bits, while 2^130 +
  // 5 leaves 1, and that must be 0 when the top bit is set.
  const Fp two = Fp::from_u64(2);
  // alpha = p - 1: alpha_2 = 1, alpha_1 = 0, alpha_0' = 2^130 - 1.
  EXPECT_TRUE(canonicity({-Fp::one(), Fp::from_u64(4), two.pow_u64_vartime(130) - Fp::one(), Fp::zero(), Fp::one(), Fp::zero(),
                          two.pow_u64_vartime(122), two.pow_u64_vartime(125)})
                  .empty());
  // alpha = 5 decomposed as the integer 5 + p: every other check holds, z_13 of alpha_0' is 1.
  EXPECT_EQ(canonicity({Fp::from_u64(5), Fp::from_u64(4), two.pow_u64_vartime(130) + Fp::from_u64(5), Fp::zero(), Fp::one(),
                        Fp::one(), two.pow_u64_vartime(122), two.pow_u64_vartime(125)}),
            std::vector<std::string>{"Canonicity checks / MSB = 1 => z_13_alpha_0_prime = 0 @ 1"});
}

// All three kinds are laid out in one circuit, so their regions have to get along in the shared
// columns. Products are not compared here; the tests above do that, and this one asks only that a
// real proof is accepted.
TEST(EccFixedBase, ProofOfAllThreeKindsVerifies) {
  const Fq k = rand_fq();
  const Fp alpha = rand_fp();
  ProofCircuit circuit;
  // The flag w decides between values and unknowns and nothing else. Both ways through the closure
  // must make the same calls in the same order, or the proof would not fit the keys.
  circuit.synth = [&](const EccChip& chip, Layouter& l, bool w) -> PlonkStatus {
    const EccScalarFixed full{w ? Value<Fq>::known(k) : Value<Fq>::unknown(), std::nullopt};
    auto p1 = full_width::ecc_fixed_full_flow(chip.config.mul_fixed_full, l, full, EccFixedBases::full_width(2));
    if (!p1.ok()) return platform::err(std::move(p1).error());
    auto m = load(l, chip.config.advices[0], w ? std::optional(Fp::from_u64(12345)) : std::nullopt);
    auto s = load(l, chip.config.advices[1], w ? std::optional(-Fp::one()) : std::nullopt);
    if (!m.ok() || !s.ok()) return platform::err(PlonkError::of(PlonkError::Kind::Synthesis));
    auto p2 = short_signed::ecc_fixed_short_flow(chip.config.mul_fixed_short, l,
                                                 EccScalarFixedShort{m.value(), s.value(), std::nullopt},
                                                 EccFixedBases::short_signed(0));
    if (!p2.ok()) return platform::err(std::move(p2).error());
    auto a = load(l, chip.config.advices[2], w ? std::optional(alpha) : std::nullopt);
    if (!a.ok()) return platform::err(std::move(a).error());
    auto p3 = base_field_elem::base_field_elem_assign(chip.config.mul_fixed_base_field, l, a.value(),
                                                      EccFixedBases::base_field(0));
    if (!p3.ok()) return platform::err(std::move(p3).error());
    return {};
  };
  const PlonkStatus st = keygen_prove_verify(kMulFixedK, circuit);
  EXPECT_TRUE(st.ok()) << vird2_proofs::debug(st.error());
}

}  // namespace

namespace {

TEST(EccFixedBase, FixedLoadBuildsTheTablesOnTheFirstCoefficientAndZReadsThem) {
  for (const FixedBase& base : {EccFixedBases::full_width(2), EccFixedBases::short_signed(0)}) {
    // The number of windows depends on the kind of base, so the loop bounds its indices by n and
    // not by a fixed constant.
    const std::size_t n = fixed_base_window_count(base.kind);
    const auto coeffs = lagrange_coeffs_of_table(fixed_base_window_table(base));
    const auto z = fixed_base_z_table(base);
    FixedBaseConstants slot;
    // A z value before any coefficient of the step has nothing to read.
    EXPECT_PANIC((void)fixed_z_value(slot, 0), "called `Option::unwrap()` on a `None` value");
    // The very first request is for the last coefficient of the last window. That it succeeds, and
    // that the slot then holds n windows, shows that the whole table is built at once and not
    // window by window.
    EXPECT_EQ(fixed_coeff_value(slot, base, n - 1, 7).get(), coeffs[n - 1][7]);
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(slot->first.size(), n);
    EXPECT_EQ(fixed_z_value(slot, 0).get(), Fp::from_u64(z[0]));
    EXPECT_EQ(fixed_z_value(slot, n - 1).get(), Fp::from_u64(z[n - 1]));
    EXPECT_EQ(fixed_coeff_value(slot, base, 0, 0).get(), coeffs[0][0]);
    // The filled slot still checks its bounds: n is one past the last window, and 8 in the next
    // check is one past the eight coefficients 0 to 7 of a window.
    EXPECT_PANIC((void)fixed_z_value(slot, n), "index out of bounds");
    EXPECT_PANIC((void)fixed_coeff_value(slot, base, 0, 8), "index out of bounds");
  }
}

// A window list of the wrong length stops after window 0 is laid out and before any middle window.
TEST(EccFixedBase, AWrongWindowCountStopsAfterTheFirstWindow) {
  const FixedBase base = EccFixedBases::short_signed(0);
  for (const std::size_t len : {kNumWindowsShort - 1, kNumWindowsShort + 1}) {
    SCOPED_TRACE(len);
    // A full-width scalar gives one window for each cell, so the length of this vector sets the
    // window count directly. It is paired with a short base, which expects 22 windows, and gets 21
    // and then 23.
    const FixedBaseScalar scalar{
        EccScalarFixed{Value<Fq>::unknown(), std::vector<CellF>(len, value_cell(1))}};
    EccConfig ecc;
    const Outcome o = run_mock(kMulFixedK, [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
      ecc = chip.config;
      const auto& c = chip.config.mul_fixed_short.super_config;
      return l.lay_out_region("windows", [&](RegionHandle& r) -> PlonkStatus {
        // The panic is caught inside the region closure, which then returns normally. Whatever was
        // assigned before the panic stays in the assignment and can be inspected below.
        EXPECT_PANIC((void)fixed_base_mul_core(c, r, 0, scalar, base, c.running_sum_config.q_range_check),
                     "assertion `left == right` failed");
        return {};
      });
    });
    ASSERT_TRUE(o.status.ok());
    // Every window holds 1, so window 0 selects entry 1 of its table. That entry is [3]B and not
    // [1]B: the table stores shifted multiples.
    const auto& a = *o.assignment;
    // Window 0's point [3]B stands in x_p of row 0; no incomplete addition has been enabled.
    EXPECT_EQ(vird2_proofs::assigned_evaluate(a.advice[ecc.add.x_p.index][0]),
              fixed_base_window_table(base)[0][1].x);
    for (const bool on : a.selectors[ecc.add_incomplete.q_add_incomplete.index]) EXPECT_FALSE(on);
  }
}

// The values the canonicity check is given: alpha_0 = alpha - 2^252 z_84 and alpha_0' = alpha_0 + 2^130 - t_p.
TEST(EccFixedBaseField, CanonicityValuesOfTheEdgeScalars) {
  using base_field_elem::alpha_0_prime_value;
  using base_field_elem::alpha_0_value;
  // The low 64-bit word comes first. p is 2^254 + t_p, so t_p is what remains of p once its top
  // bit is removed.
  const Fp t_p = Fp::from_u128(0x992d30ed00000001ULL, 0x224698fc094cf91bULL);
  const Fp four = Fp::from_u64(4);
  struct Case {
    const char* name;
    Fp alpha, z_84, alpha_0;
  };
  // z_84 is the top three bits of alpha. For p - 1 they are 4, and 2^254 + t_p - 1 - 4 * 2^252
  // leaves t_p - 1. For 2^254 - 1 they are 3, and 2^254 - 1 - 3 * 2^252 leaves 2^252 - 1.
  const std::vector<Case> cases = {
      {"0", Fp::zero(), Fp::zero(), Fp::zero()},
      {"p - 1", -Fp::one(), four, t_p - Fp::one()},
      {"2^254", pow2(254), four, Fp::zero()},
      {"2^254 - 1", pow2(254) - Fp::one(), Fp::from_u64(3), pow2(252) - Fp::one()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value<Fp> a0 = alpha_0_value(Value<Fp>::known(c.alpha), Value<Fp>::known(c.z_84));
    EXPECT_EQ(a0.get(), c.alpha_0);
    EXPECT_EQ(alpha_0_prime_value(a0).get(), c.alpha_0 + pow2(130) - t_p);
  }
  // t_p - 1 is the largest alpha_0 that goes with a set top bit, and it lands on the last value
  // below 2^130. An alpha_0 of t_p would give 2^130 itself, which no longer fits in 130 bits.
  EXPECT_EQ(alpha_0_prime_value(Value<Fp>::known(t_p - Fp::one())).get(), pow2(130) - Fp::one());
  // One unknown operand is enough to make the result unknown, whichever side it is on.
  EXPECT_FALSE(alpha_0_value(Value<Fp>::unknown(), Value<Fp>::known(four)).is_known());
  EXPECT_FALSE(alpha_0_value(Value<Fp>::known(four), Value<Fp>::unknown()).is_known());
  EXPECT_FALSE(alpha_0_prime_value(Value<Fp>::unknown()).is_known());
}

}  // namespace
