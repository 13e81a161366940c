// The incomplete ladder and the complete steps of variable-base multiplication on their own, and the
// range checks beneath the chip.
#include "ecc_test_support.hpp"
#include "vird2_gadgets/ecc/chip/mul.hpp"

namespace {

using namespace ecc_test;

constexpr std::uint32_t kLadderK = 11;

// Takes an Assigned and not a plain field element, so that a test can place an unreduced fraction
// such as 2x/2 or 1/0 in a cell.
PlonkResult<CellA> assigned_cell(RegionHandle& r, const Column& c, std::size_t row, const Assigned& v) {
  return r.put_advice("v", c, row, [&] { return Value<Assigned>::known(v); });
}

// Runs the 125-bit ladder from row 1 of a region whose row 0 holds the base and the accumulator.
struct LadderRun {
  PlonkStatus status;
  std::vector<std::string> failures;
  // Stays at its default value when the ladder returns an error or its result is unknown.
  MoraviAffine acc;
  std::vector<Fp> zs;
  // Counts every copy constraint of the run, including those not made by the ladder, so only the
  // difference between two runs of the same shape means anything.
  std::size_t copies = 0;
};

// Lays out the inputs and the ladder in one region and gathers what the tests compare. Errors from
// the ladder come back in status, while unmet constraints come back in failures. It always uses
// the high ladder's configuration, so bits has to hold 125 entries.
LadderRun ladder(const Assigned& bx, const Assigned& by, const Assigned& ax, const Assigned& ay,
                 const std::vector<Value<bool>>& bits, EccCircuitVersion version = EccCircuitVersion::AnchoredBase) {
  LadderRun out;
  const Outcome o = run_mock(kLadderK, [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
    const auto& c = chip.config.mul.hi_config;
    auto r = l.lay_out_region("ladder", [&](RegionHandle& reg) -> PlonkResult<mul::LadderOut> {
      // Inputs in columns the ladder does not use (a6, a7, a8), rows 0 and 1.
      const auto& a = chip.config.advices;
      auto x = assigned_cell(reg, a[6], 0, bx);
      auto y = assigned_cell(reg, a[7], 0, by);
      auto xa = assigned_cell(reg, a[6], 1, ax);
      auto ya = assigned_cell(reg, a[7], 1, ay);
      // The running sum starts from zero, so the values in zs depend on the bits alone.
      auto z = reg.put_advice("z", a[8], 0, [] { return Value<Fp>::known(Fp::zero()); });
      if (!x.ok() || !y.ok() || !xa.ok() || !ya.ok() || !z.ok()) return platform::err(PlonkError::of(PlonkError::Kind::Synthesis));
      const EccAssignedNonIdPoint base{x.value(), y.value()};
      // Row 2 is the first row after the inputs in rows 0 and 1.
      return mul::assign_ladder(c, reg, 2, base, bits, mul::LadderAcc{xa.value(), ya.value(), z.value()}, version);
    });
    if (!r.ok()) return platform::err(std::move(r).error());
    if (r.value().x.value.is_known()) out.acc = cell_point(EccAssignedPoint{r.value().x, r.value().y});
    for (const auto& z : r.value().zs)
      if (z.value.is_known()) out.zs.push_back(z.value.get());
    return {};
  });
  out.status = o.status;
  out.failures = o.failures;
  // Read after failed runs as well, so run_mock has to hand back an assignment in both cases.
  out.copies = o.assignment->copies.size();
  return out;
}

std::vector<Value<bool>> constant_bits(std::size_t n, bool b) { return std::vector<Value<bool>>(n, Value<bool>::known(b)); }

// Uses constant bits because the result then has a formula that can be computed without following
// the ladder step by step.
TEST(EccLadder, AllOnesAndAllZerosGiveTheClosedForms) {
  const MoraviAffine p = rand_point(), a = rand_point();
  const Fq two_n = Fq::from_u64(2).pow_u64_vartime(125);
  for (bool b : {true, false}) {
    SCOPED_TRACE(b);
    const LadderRun r = ladder(Assigned::trivial(p.x), Assigned::trivial(p.y), Assigned::trivial(a.x),
                               Assigned::trivial(a.y), constant_bits(125, b));
    ASSERT_TRUE(r.status.ok());
    EXPECT_TRUE(r.failures.empty()) << ::testing::PrintToString(r.failures);
    // Each step turns the accumulator A into 2A + P for a one and 2A - P for a zero. Two ones give
    // 2(2A + P) + P = 4A + 3P, so n ones give 2^n A + (2^n - 1)P, and n zeros give the same with
    // the second term negated.
    const Fq coeff = b ? two_n - Fq::one() : -(two_n - Fq::one());
    EXPECT_EQ(r.acc, add_native(mul_native(a, two_n), mul_native(p, coeff)));
    // The running sum after bit i is 2 z + k_i from z = 0.
    ASSERT_EQ(r.zs.size(), 125u);
    EXPECT_EQ(r.zs[0], Fp::from_u64(b));
    // From z = 0, three ones give 1, 3, 7, while zeros leave the sum at 0.
    EXPECT_EQ(r.zs[2], Fp::from_u64(b ? 7 : 0));
  }
}

// Incomplete addition has no usable slope when a point is the identity or both points share an
// x-coordinate. Such starts have to come back as an error before any result is produced.
TEST(EccLadder, ExceptionalStartsAreRefused) {
  const MoraviAffine p = rand_point(), a = rand_point();
  const Assigned px = Assigned::trivial(p.x), py = Assigned::trivial(p.y);
  const Assigned ax = Assigned::trivial(a.x), ay = Assigned::trivial(a.y);
  // x_p equal to x_a as rationals: 2x/2 against x.
  const Assigned half_form = Assigned::rational(p.x.dbl(), Fp::from_u64(2));
  struct Case {
    const char* name;
    Assigned bx, by, ax, ay;
  };
  // The second case writes y as 1/0, which counts as zero, so the identity has to be recognised
  // from the value and not from a zero numerator.
  const std::vector<Case> cases = {
      {"base is (0, 0)", Assigned::zero(), Assigned::zero(), ax, ay},
      {"accumulator is (0, 0)", px, py, Assigned::trivial(Fp::zero()), Assigned::rational(Fp::one(), Fp::zero())},
      {"same x as a ratio", px, py, half_form, ay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LadderRun r = ladder(c.bx, c.by, c.ax, c.ay, constant_bits(125, true));
    ASSERT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.error().kind, PlonkError::Kind::Synthesis);
  }
  // A wrong number of bits is a caller's mistake and panics, unlike the refused points above,
  // which return an error.
  EXPECT_PANIC(ladder(px, py, ax, ay, constant_bits(124, true)), "left: 124");
}

// With honest inputs the two versions give the same point and no failures; they differ only in
// their copy constraints.
TEST(EccLadder, OnlyTheAnchoredLadderTiesItsFirstBaseRowToTheBase) {
  const MoraviAffine p = rand_point(), a = rand_point();
  // Both runs share the points and the bits, so any difference in the number of copies comes from
  // the version.
  auto run = [&](EccCircuitVersion v) {
    return ladder(Assigned::trivial(p.x), Assigned::trivial(p.y), Assigned::trivial(a.x), Assigned::trivial(a.y),
                  constant_bits(125, false), v);
  };
  const LadderRun anchored = run(EccCircuitVersion::AnchoredBase);
  const LadderRun insecure = run(EccCircuitVersion::InsecureUnanchoredBase);
  EXPECT_TRUE(anchored.failures.empty() && insecure.failures.empty());
  // The two extra copies tie the x and y of the first base row to the base's own cells.
  EXPECT_EQ(anchored.copies, insecure.copies + 2);
  EXPECT_EQ(anchored.acc, insecure.acc);
}

// Checks the three complete steps against 8 * acc + 7 * base for ones and 8 * acc - 7 * base for
// zeros, the same formula as for the ladder with n = 3.
TEST(EccCompleteBits, ThreeOnesAndThreeZeros) {
  const MoraviAffine base = rand_point(), acc = rand_point();
  for (bool b : {true, false}) {
    SCOPED_TRACE(b);
    MoraviAffine out;
    std::vector<Fp> zs;
    const Outcome o = run_mock(kLadderK, [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
      auto bp = witness_point_non_id(chip, l, Value<MoraviAffine>::known(base)).value();
      auto ap = witness_point(chip, l, Value<MoraviAffine>::known(acc)).value();
      auto z = l.lay_out_region("z", [&](RegionHandle& r) {
        // Starting from 5 and not 0 shows that the incoming sum is carried on; with 0, a step that
        // ignored it would give the same result.
        return r.put_advice("z", chip.config.advices[9], 0, [] { return Value<Fp>::known(Fp::from_u64(5)); });
      }).value();
      auto res = l.lay_out_region("complete", [&](RegionHandle& r) {
        return mul::assign_complete_bits(chip.config.mul.complete_config, r, 0, constant_bits(3, b), bp, ap.x, ap.y,
                                         z);
      });
      if (!res.ok()) return platform::err(std::move(res).error());
      out = cell_point(res.value().first);
      for (const auto& c : res.value().second) zs.push_back(c.value.get());
      return {};
    });
    ASSERT_TRUE(o.status.ok());
    EXPECT_TRUE(o.failures.empty()) << ::testing::PrintToString(o.failures);
    EXPECT_EQ(out, add_native(mul_native(acc, Fq::from_u64(8)), mul_native(base, b ? Fq::from_u64(7) : -Fq::from_u64(7))));
    ASSERT_EQ(zs.size(), 3u);
    // From 5, three ones give 11, 23, 47 and three zeros give 10, 20, 40.
    EXPECT_EQ(zs[2], Fp::from_u64(b ? 8 * 5 + 7 : 8 * 5));
  }
  // The expected message names the count of 2, so it is the number of bits that stops the run and
  // not the empty operands.
  EXPECT_PANIC(run_mock(kLadderK,
                        [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
                          return l.lay_out_region("complete", [&](RegionHandle& r) -> PlonkStatus {
                            auto res = mul::assign_complete_bits(chip.config.mul.complete_config, r, 0,
                                                                 constant_bits(2, true), {}, {}, {}, {});
                            return res.ok() ? PlonkStatus{} : platform::err(std::move(res).error());
                          });
                        }),
               "left: 2");
}

// ---- Range checks ----

std::vector<std::string> range_check(const Fp& v, std::size_t words, bool strict, std::size_t* cells = nullptr) {
  // Returns the unmet constraints, so an empty list means the value was accepted. A value out of
  // range still has to synthesise without error, which is why the status is expected to be good
  // for each input. The cell count is written only if asked for and only on success.
  const Outcome o = run_mock(kLadderK, [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
    auto zs = vird2_gadgets::check_witnessed_words(chip.config.lookup_config, l, Value<Fp>::known(v), words, strict);
    if (!zs.ok()) return platform::err(std::move(zs).error());
    if (cells) *cells = zs.value().size();
    return {};
  });
  EXPECT_TRUE(o.status.ok());
  return o.failures;
}

// Words are 10 bits wide, so 3 words reach up to 2^30 - 1. The strict form also requires the last
// running sum to be zero.
TEST(EccRangeCheck, StrictChecksAcceptExactlyTheValuesBelowTheBound) {
  const Fp two = Fp::from_u64(2);
  std::size_t cells = 0;
  EXPECT_TRUE(range_check(two.pow_u64_vartime(30) - Fp::one(), 3, true, &cells).empty());
  // Three words leave four running sums, z_0 to z_3, where z_0 is the value itself.
  EXPECT_EQ(cells, 4u);
  EXPECT_FALSE(range_check(two.pow_u64_vartime(30), 3, true).empty());
  EXPECT_TRUE(range_check(two.pow_u64_vartime(30), 3, false).empty());  // non-strict: z_3 = 1 is left to the caller
  // With no words the only running sum is the value itself, so the strict check accepts nothing
  // but zero.
  EXPECT_TRUE(range_check(Fp::zero(), 0, true, &cells).empty());
  EXPECT_EQ(cells, 1u);
  EXPECT_FALSE(range_check(Fp::one(), 0, true).empty());
  EXPECT_TRUE(range_check(rand_fp(), 25, false).empty());
  // 26 words would cover 260 bits, more than the field can hold without wrapping, while the 25
  // words above cover 250.
  EXPECT_PANIC(range_check(Fp::one(), 26, false), "assertion failed: num_words * K <= F::CAPACITY as usize");
}

// With 3-bit windows, 23 windows cover 69 bits, and 69 < 64 + 3 is false. 22 windows would cover
// 66 bits and pass.
TEST(EccRangeCheck, RunningSumRefusesTooManyWindows) {
  EXPECT_PANIC(run_mock(kLadderK,
                        [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
                          return l.lay_out_region("decompose", [&](RegionHandle& r) -> PlonkStatus {
                            // The value sits in row 0 and the decomposition is asked to start at
                            // row 1, so the two do not collide.
                            auto v = r.put_advice("v", chip.config.advices[0], 0,
                                                  [] { return Value<Fp>::known(Fp::one()); });
                            if (!v.ok()) return platform::err(std::move(v).error());
                            auto zs = vird2_gadgets::decompose_copied_alpha(
                                chip.config.mul_fixed_short.super_config.running_sum_config, r, 1, v.value(), true, 64, 23);
                            return zs.ok() ? PlonkStatus{} : platform::err(std::move(zs).error());
                          });
                        }),
               "assertion failed: WINDOW_NUM_BITS * num_windows < word_num_bits + WINDOW_NUM_BITS");
}

}  // namespace
