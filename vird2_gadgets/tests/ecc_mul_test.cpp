// Variable-base multiplication against native multiplication, its running sum, the overflow check
// and wrong witnesses.
#include "ecc_test_support.hpp"
#include "vird2_gadgets/ecc/chip/mul.hpp"

namespace {

using namespace ecc_test;

constexpr std::uint32_t kMulK = 11;

// For v above 0 this is the integer p - v. p_minus(0) is simply zero, so p_minus(0) - tq() further
// down stands for p - t_q.
Fp p_minus(std::uint64_t v) { return -Fp::from_u64(v); }
// t_q = q - 2^254 as a base-field element.
Fp tq() { return Fp::from_u128(0x8c46eb2100000001ULL, 0x224698fc0994a8ddULL); }
Fp two_pow(unsigned e) { return Fp::from_u64(2).pow_u64_vartime(e); }

// zs and product come from two separate multiplications of the same inputs, because the whole
// multiplication does not hand back the full running sum. For an unknown scalar zs stays empty and
// product keeps its default.
struct MulRun {
  Outcome outcome;
  MoraviAffine product;
  std::vector<Fp> zs;
  mul::Config config;
};

// Lays out the multiplication twice in one circuit, so anything counted over the assignment, such
// as copies, includes both. The base is known in every run, and only alpha may be missing. Errors
// leave through the closure's status.
MulRun run_mul(const std::optional<Fp>& alpha, const MoraviAffine& base,
               EccCircuitVersion version = EccCircuitVersion::AnchoredBase, bool v1 = false) {
  MulRun m;
  m.outcome = run_mock(
      kMulK,
      [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
        m.config = chip.config.mul;
        auto b = witness_point_non_id(chip, l, Value<MoraviAffine>::known(base));
        if (!b.ok()) return platform::err(std::move(b).error());
        auto a = l.lay_out_region("alpha", [&](RegionHandle& r) {
          return r.put_advice("alpha", chip.config.advices[0], 0,
                              [&] { return alpha ? Value<Fp>::known(*alpha) : Value<Fp>::unknown(); });
        });
        if (!a.ok()) return platform::err(std::move(a).error());
        // The region alone, to look at the running sum, then the whole multiplication.
        auto region = l.lay_out_region("mul", [&](RegionHandle& r) {
          return mul::variable_base_mul_region(chip.config.mul, r, b.value(), a.value(), version);
        });
        if (!region.ok()) return platform::err(std::move(region).error());
        // The cells are kept in the order returned, z_0 first. Unknown cells are skipped.
        for (const auto& z : region.value().second)
          if (z.value.is_known()) m.zs.push_back(z.value.get());
        auto prod = mul::variable_base_mul(chip.config.mul, l, a.value(), b.value(), version);
        if (!prod.ok()) return platform::err(std::move(prod).error());
        if (prod.value().first.x.value.is_known()) m.product = cell_point(prod.value().first);
        return {};
      },
      version, v1);
  return m;
}

TEST(EccVariableBaseMul, ProductsEqualNativeMultiplication) {
  const MoraviAffine b = rand_point();
  struct Case {
    const char* name;
    Fp alpha;
  };
  // The ladder works on k = alpha + t_q, and the cases sit on its boundaries. alpha = 2^254 - t_q
  // - 1 gives k = 2^254 - 1, all ones below a clear top bit; one more gives k = 2^254, the top bit
  // alone. alpha = p - t_q gives k = p, the first k whose z_0 wraps to 0 in the field. The values
  // around 2^130 lie where the overflow check splits the scalar.
  const std::vector<Case> cases = {
      {"0", Fp::zero()},
      {"1", Fp::one()},
      {"p - 1", p_minus(1)},
      {"random", rand_fp()},
      {"2^254 - t_q - 1 (k_254 = 0)", two_pow(254) - tq() - Fp::one()},
      {"2^254 - t_q (k_254 = 1)", two_pow(254) - tq()},
      {"p - t_q (k >= p)", p_minus(0) - tq()},
      {"2^130", two_pow(130)},
      {"2^130 - 1", two_pow(130) - Fp::one()},
      {"even", Fp::from_u64(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MulRun m = run_mul(c.alpha, b);
    ASSERT_TRUE(m.outcome.status.ok()) << vird2_proofs::debug(m.outcome.status.error());
    EXPECT_TRUE(m.outcome.failures.empty()) << ::testing::PrintToString(m.outcome.failures);
    EXPECT_EQ(m.product, mul_native(b, fp_as_fq(c.alpha)));
    // z_0 = alpha + t_q (mod p), z_254 = k_254, z_255 = 0.
    ASSERT_EQ(m.zs.size(), 256u);
    // The sum is taken in the base field, so z_0 equals k only while k is below p. Telling k from
    // k - p is the task of the overflow check.
    EXPECT_EQ(m.zs[0], c.alpha + tq());
    EXPECT_EQ(m.zs[255], Fp::zero());
    // Every step adds one bit: z_i - 2 z_(i+1) is 0 or 1, and z_254 is the top bit.
    for (std::size_t i = 0; i < 255; ++i) {
      // Because each z_i is 2 z_(i+1) plus the next bit, subtracting the double leaves that bit
      // alone.
      const Fp bit = m.zs[i] - m.zs[i + 1].dbl();
      EXPECT_TRUE(bit == Fp::zero() || bit == Fp::one()) << i;
    }
    EXPECT_EQ(m.zs[254] == Fp::one(), mul::scalar_bits(Value<Fp>::known(c.alpha))[0].get());
  }
}

TEST(EccVariableBaseMul, TopBitIsSetExactlyFromTwoPow254MinusTq) {
  for (const auto& [alpha, top] : std::vector<std::pair<Fp, bool>>{{Fp::zero(), false},
                                                                   {two_pow(254) - tq() - Fp::one(), false},
                                                                   {two_pow(254) - tq(), true},
                                                                   {p_minus(1), true}}) {
    // The bits come with the highest first: entry j is k_(254 - j), so entry 0 is k_254 and entry
    // 254 is k_0.
    const auto bits = mul::scalar_bits(Value<Fp>::known(alpha));
    ASSERT_EQ(bits.size(), 255u);
    EXPECT_EQ(bits[0].get(), top);
  }
  // alpha = 0 gives k = t_q: bits k_254 .. k_126 are 0.
  const auto zero = mul::scalar_bits(Value<Fp>::known(Fp::zero()));
  // t_q is smaller than 2^126, so the 129 entries from k_254 down to k_126 have to be clear.
  for (std::size_t j = 0; j <= 254 - 126; ++j) EXPECT_FALSE(zero[j].get());
  EXPECT_TRUE(zero[254].get());  // t_q is odd
  for (const auto& b : mul::scalar_bits(Value<Fp>::unknown())) EXPECT_FALSE(b.is_known());
}

TEST(EccVariableBaseMul, BothVersionsAndPlannersGiveTheSameProduct) {
  const MoraviAffine b = rand_point();
  const Fp alpha = rand_fp();
  const MulRun anchored = run_mul(alpha, b, EccCircuitVersion::AnchoredBase);
  // The version changes which cells are tied together, not the values assigned, so a correct
  // witness passes in both and gives the same product.
  const MulRun insecure = run_mul(alpha, b, EccCircuitVersion::InsecureUnanchoredBase);
  const MulRun v1 = run_mul(alpha, b, EccCircuitVersion::AnchoredBase, true);
  for (const MulRun* m : {&anchored, &insecure, &v1}) {
    ASSERT_TRUE(m->outcome.status.ok());
    EXPECT_TRUE(m->outcome.failures.empty()) << ::testing::PrintToString(m->outcome.failures);
    EXPECT_EQ(m->product, mul_native(b, fp_as_fq(alpha)));
  }
  // Only the anchoring copies differ: two per ladder and multiplication (the region runs twice).
  EXPECT_EQ(anchored.outcome.assignment->copies.size(), insecure.outcome.assignment->copies.size() + 8);
  // The same gates are on at the same rows in both versions, so the copies are the whole
  // difference.
  EXPECT_EQ(anchored.outcome.assignment->selectors, insecure.outcome.assignment->selectors);
}

TEST(EccVariableBaseMul, UnknownScalarLaysOutTheSameCells) {
  const MoraviAffine b = rand_point();
  const MulRun known = run_mul(rand_fp(), b);
  const MulRun unknown = run_mul(std::nullopt, b);
  ASSERT_TRUE(unknown.outcome.status.ok());
  EXPECT_EQ(known.outcome.assignment->selectors, unknown.outcome.assignment->selectors);
  ASSERT_EQ(known.outcome.assignment->copies.size(), unknown.outcome.assignment->copies.size());
  // Copies are compared one by one, in order and with both endpoints. An equal count alone would
  // miss a copy that moved to another cell.
  for (std::size_t i = 0; i < known.outcome.assignment->copies.size(); ++i) {
    const auto &x = known.outcome.assignment->copies[i], &y = unknown.outcome.assignment->copies[i];
    EXPECT_TRUE(x.l == y.l && x.lr == y.lr && x.r == y.r && x.rr == y.rr) << i;
  }
}

TEST(EccVariableBaseMul, WrongWitnessesFailTheirGates) {
  const MoraviAffine b = rand_point();
  const Fp alpha = rand_fp();
  MulRun m = run_mul(alpha, b);
  ASSERT_TRUE(m.outcome.failures.empty());
  // A product moved off [alpha]B breaks the last complete addition.
  EXPECT_TRUE(fails(m.outcome.tamper(m.product.y, m.product.y + Fp::one()), "complete addition"));

  // A running-sum cell of the high ladder changed: its bit is no longer boolean or the ladder breaks.
  MulRun m2 = run_mul(alpha, b);
  // Raising z_200 by one lowers the bit z_199 - 2 z_200 by two, from 0 or 1 to -2 or -1, so it
  // cannot remain boolean.
  const auto f2 = m2.outcome.tamper(m2.zs[200], m2.zs[200] + Fp::one());
  EXPECT_FALSE(f2.empty());
  EXPECT_TRUE(fails(f2, "q_mul_2 == 1 checks", "bool_check") || fails(f2, "q_mul_2 == 1 checks")) << ::testing::PrintToString(f2);
}

// The last-bit step on its own: z_1 at row 0 of z_complete, B and A witnessed elsewhere.
TEST(EccVariableBaseMul, LastBitStepAddsTheIdentityOrMinusTheBase) {
  // The accumulator and the base are independent random points, and z_1 belongs to neither. The
  // step can be tested this way because it only combines what it is given.
  const MoraviAffine b = rand_point(), a = rand_point();
  const Fp z_1 = rand_fp();
  // The ladder ends as if the last bit were 1. A last bit of 1 therefore needs no correction and
  // adds the identity, while 0 has to take the base away once.
  for (const bool k_0 : {false, true}) {
    SCOPED_TRACE(k_0);
    MoraviAffine product;
    Fp z_0;
    const Outcome o = run_mock(kMulK, [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
      const auto& c = chip.config.mul;
      BRELM_TRY(base, witness_point_non_id(chip, l, Value<MoraviAffine>::known(b)));
      BRELM_TRY(acc, witness_point(chip, l, Value<MoraviAffine>::known(a)));
      return l.lay_out_region("lsb", [&](RegionHandle& r) -> PlonkStatus {
        // z_1 goes into row 0 of z_complete and the step is then called with offset 0, so the
        // assignment must come first.
        BRELM_TRY(z, r.put_advice("z_1", c.complete_config.z_complete, 0, [&] { return Value<Fp>::known(z_1); }));
        BRELM_TRY(out, mul::lsb_step(c, r, 0, base, acc, z, Value<bool>::known(k_0)));
        if (out.second.value.is_known()) {
          product = cell_point(out.first);
          z_0 = out.second.value.get();
        }
        return {};
      });
    });
    ASSERT_TRUE(o.status.ok());
    EXPECT_TRUE(o.failures.empty()) << ::testing::PrintToString(o.failures);
    // The same recurrence as in the ladder, z_0 = 2 z_1 + k_0, here for the last bit.
    EXPECT_EQ(z_0, z_1.dbl() + Fp::from_u64(k_0));
    EXPECT_EQ(product, k_0 ? a : add_native(a, -b));
  }
}

TEST(EccVariableBaseMul, OverflowSValueAndShortRunningSums) {
  const Fp alpha = rand_fp();
  // s is alpha + k_254 * 2^130, so it equals alpha whenever the top bit is clear.
  EXPECT_EQ(mul::overflow_s_value(Value<Fp>::known(alpha), Value<Fp>::known(Fp::one())).get(), alpha + two_pow(130));
  EXPECT_EQ(mul::overflow_s_value(Value<Fp>::known(alpha), Value<Fp>::known(Fp::zero())).get(), alpha);
  EXPECT_FALSE(mul::overflow_s_value(Value<Fp>::unknown(), Value<Fp>::known(Fp::one())).is_known());
  EXPECT_FALSE(mul::overflow_s_value(Value<Fp>::known(alpha), Value<Fp>::unknown()).is_known());
  // Fewer than 255 running-sum cells is a broken invariant of the caller, before anything is assigned.
  const Outcome o = run_mock(kMulK, [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
    BRELM_TRY(cell, l.lay_out_region("alpha", [&](RegionHandle& r) {
      return r.put_advice("alpha", chip.config.advices[0], 0, [&] { return Value<Fp>::known(alpha); });
    }));
    // 254 cells end at index 253, one short of the z_254 that check_overflow needs for the top
    // bit. The region function below reads z_130 and so needs at least 131 cells.
    const std::vector<CellF> short_sum(254, cell);
    EXPECT_PANIC((void)mul::check_overflow(chip.config.mul.overflow_config, l, cell, short_sum),
                 "index out of bounds: the len is 254 but the index is 254");
    return l.lay_out_region("overflow", [&](RegionHandle& r) -> PlonkStatus {
      EXPECT_PANIC((void)mul::assign_overflow_region(chip.config.mul.overflow_config, r, std::vector<CellF>(130, cell),
                                                     cell, cell, cell),
                   "index out of bounds: the len is 130 but the index is 130");
      return {};
    });
  });
  EXPECT_TRUE(o.status.ok());
}

// The overflow region laid out directly with chosen cell values.
std::vector<std::string> overflow_region(const std::array<Fp, 7>& v) {
  // Only the overflow gate is switched on, without a ladder or range checks, so each test can
  // choose cell values that no honest run would produce.
  const Outcome o = run_mock(kMulK, [&](const EccChip& chip, Layouter& l) -> PlonkStatus {
    const auto& c = chip.config.mul.overflow_config;
    return l.lay_out_region("overflow", [&](RegionHandle& r) -> PlonkStatus {
      BRELM_TRY_VOID(r.enable_selector(c.q_mul_overflow, 1));
      const std::array<std::pair<std::size_t, std::size_t>, 7> at = {
          {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 1}}};  // z_0 z_130 eta k_254 alpha s_lo s
      // Each position is a column index followed by a row, and v follows the order noted beside
      // the table. The gate is on at row 1 and reads all three rows.
      for (std::size_t i = 0; i < 7; ++i)
        BRELM_TRY_VOID(r.put_advice("v", c.advices[at[i].first], at[i].second, [&] { return Value<Fp>::known(v[i]); }));
      return {};
    });
  });
  EXPECT_TRUE(o.status.ok());
  return o.failures;
}

// 130 is two 64-bit limbs plus two bits, hence the mask 3 on limb 2. Once the low part is gone the
// integer is divisible by 2^130, so multiplying by the inverse gives the exact quotient: 2^130 + 5
// loses 5 and becomes 1.
Fp shifted_130(const Fp& s) {  // (s - (s mod 2^130)) / 2^130 in the field
  const marso_curves::Limbs l = s.to_canonical();
  const Fp low = Fp::from_limbs({l[0], l[1], l[2] & 3, 0});
  return (s - low) * two_pow(130).invert().unwrap();
}

TEST(EccVariableBaseMul, OverflowGateAcceptsTheTrueBitsOnly) {
  const Fp pm1 = p_minus(1);
  // p - 1 + t_q is 2^254 plus less than 2^130, so dropping its low 130 bits leaves 2^254 / 2^130 =
  // 2^124. This is the z_130 of the honest witness.
  const Fp p124 = two_pow(124);
  // alpha = 0: k = t_q.
  EXPECT_TRUE(overflow_region({tq(), Fp::zero(), Fp::zero(), Fp::zero(), Fp::zero(), Fp::zero(), Fp::zero()}).empty());
  // alpha = p - 1 with the bits of p - 1 + t_q.
  const Fp s = pm1 + two_pow(130);
  EXPECT_EQ(shifted_130(s), Fp::zero());
  EXPECT_TRUE(overflow_region({pm1 + tq(), p124, p124.invert().unwrap(), Fp::one(), pm1, Fp::zero(), s}).empty());
  // alpha = p - 1 with the bits of the wrapped integer t_q - 1: same z_0 modulo p, refused.
  const auto wrapped = overflow_region({tq() - Fp::one(), Fp::zero(), Fp::zero(), Fp::zero(), pm1, shifted_130(pm1), pm1});
  EXPECT_EQ(wrapped, std::vector<std::string>{"overflow checks / canonicity @ 1"});
  // k_254 = 1 with a bit between 130 and 253 set.
  const auto lo = overflow_region({pm1 + tq(), p124 + Fp::one(), Fp::zero(), Fp::one(), pm1, Fp::zero(), s});
  EXPECT_TRUE(fails(lo, "overflow checks", "lo_zero")) << ::testing::PrintToString(lo);
  // A z_0 that is not alpha + t_q.
  const auto rec = overflow_region({tq() + Fp::one(), Fp::zero(), Fp::zero(), Fp::zero(), Fp::zero(), Fp::zero(), Fp::zero()});
  EXPECT_EQ(rec, std::vector<std::string>{"overflow checks / recovery @ 1"});
}

TEST(EccVariableBaseMul, ProofOfAMultiplicationVerifies) {
  const MoraviAffine b = rand_point();
  const Fp alpha = rand_fp();
  ProofCircuit circuit;
  // As in the fixed-base proof, w switches only between values and unknowns, here for both the
  // base and alpha. The cells and copies stay the same either way.
  circuit.synth = [&](const EccChip& chip, Layouter& l, bool w) -> PlonkStatus {
    auto bp = witness_point_non_id(chip, l, w ? Value<MoraviAffine>::known(b) : Value<MoraviAffine>::unknown());
    if (!bp.ok()) return platform::err(std::move(bp).error());
    auto a = l.lay_out_region("alpha", [&](RegionHandle& r) {
      return r.put_advice("alpha", chip.config.advices[0], 0,
                          [&] { return w ? Value<Fp>::known(alpha) : Value<Fp>::unknown(); });
    });
    if (!a.ok()) return platform::err(std::move(a).error());
    // The version is taken from the chip, so the circuit that is proved follows the one it was
    // configured with.
    auto prod = mul::variable_base_mul(chip.config.mul, l, a.value(), bp.value(), chip.circuit_version);
    if (!prod.ok()) return platform::err(std::move(prod).error());
    return {};
  };
  const PlonkStatus st = keygen_prove_verify(kMulK, circuit);
  EXPECT_TRUE(st.ok()) << vird2_proofs::debug(st.error());
}

}  // namespace
