// Variable-base multiplication: scalar bits, the ladders, the complete steps, the last bit and the
// overflow check. Witness code branches on witness values (prover only).
#include "vird2_gadgets/ecc/chip/mul.hpp"

#include <algorithm>

#include "../gate_util.hpp"
#include "../try.hpp"
#include "platform/panic.hpp"

namespace vird2_gadgets::ecc::mul {

using vird2_proofs::assigned_add;
using vird2_proofs::assigned_neg;
using vird2_proofs::assigned_sub;

namespace {

PlonkError synthesis() { return PlonkError::of(PlonkError::Kind::Synthesis); }

// a when keep is set, -a otherwise, without a branch on the (secret) bit: negation only flips the
// numerator's sign, so selecting the numerator gives exactly assigned_neg.
Assigned keep_or_negate(const Assigned& a, bool keep) {
  Assigned out = a;
  out.num = Fp::conditional_select(-a.num, a.num, marso_curves::Choice::from_bit(static_cast<std::uint8_t>(keep)));
  return out;
}

// One step of the running sum, z' = 2z + k: from z = 5 and bit 1 it gives 11. The result is
// unknown if either input is unknown.
Value<Fp> double_plus_bit(const Value<Fp>& z, const Value<bool>& k) {
  return z.zip(k).map([](const std::pair<Fp, bool>& s) { return s.first.dbl() + Fp::from_u64(s.second); });
}

}  // namespace

// Returns the 255 bits of k = alpha + t_q, highest first, so entry 0 is k_254 and entry 254 is
// k_0. The shift cancels a surplus of the ladder, which yields [2^254 + k] times the base: 2^254 +
// t_q is the scalar-field modulus q, so what remains is [alpha].
std::vector<Value<bool>> scalar_bits(const Value<Fp>& alpha) {
  const Value<std::vector<bool>> bits = alpha.map([](const Fp& a) {
    marso_curves::Limbs v = a.to_canonical();
    const std::uint64_t tq[4] = {0x8c46eb2100000001ULL, 0x224698fc0994a8ddULL, 0, 0};
    unsigned __int128 carry = 0;
    for (int i = 0; i < 4; ++i) {
      // Schoolbook addition limb by limb; the 128-bit sum keeps the carry in its upper half.
      const unsigned __int128 s = static_cast<unsigned __int128>(v[i]) + tq[i] + carry;
      v[i] = static_cast<std::uint64_t>(s);
      carry = s >> 64;
    }
    // Alpha is below p and t_q is below 2^126, so the sum stays below 2^255. No carry leaves the
    // top limb, and 255 bits hold all of k.
    if (carry) platform::panic("arithmetic operation overflow");
    std::vector<bool> out(255);
    for (std::size_t i = 0; i < 255; ++i) out[i] = (v[i / 64] >> (i % 64)) & 1u;
    return out;
  });
  // The length is passed in because an unknown alpha has no vector to measure, while the caller
  // still slices 255 entries.
  std::vector<Value<bool>> le = vird2_proofs::transpose_values(bits, 255);
  return {le.rbegin(), le.rend()};
}

namespace detail {

// Computes acc = 2 acc + P for a one bit and 2 acc - P for a zero bit, one row per bit. Row o
// holds the starting z and y, rows o + 1 to o + n the steps, and row o + n + 1 the final x and y.
// The additions are incomplete, so the inputs must not be the identity or share an x-coordinate.
PlonkResult<LadderOut> assign_ladder(const incomplete::Columns& c, std::size_t n, RegionHandle& region,
                                     std::size_t o, const EccAssignedNonIdPoint& base,
                                     std::span<const Value<bool>> bits, const LadderAcc& acc,
                                     EccCircuitVersion version) {
  vird2_proofs::assert_eq(bits.size(), n, "vird2_gadgets/ecc/chip/mul/incomplete");
  const auto& d = c.double_and_add;
  // With an unknown coordinate, as when no witness is given, there is nothing to test and the
  // layout goes ahead.
  const bool all_known = base.x.value.is_known() && base.y.value.is_known() && acc.x.value.is_known() &&
                         acc.y.value.is_known();
  if (all_known) {
    const Assigned &xp = base.x.value.get(), &yp = base.y.value.get();
    const Assigned &xa = acc.x.value.get(), &ya = acc.y.value.get();
    // The pair (0, 0) encodes the identity. Equal x-coordinates would put a zero denominator into
    // the first lambda1.
    if ((assigned_is_zero(xp) && assigned_is_zero(yp)) || (assigned_is_zero(xa) && assigned_is_zero(ya)) ||
        assigned_eq(xp, xa))
      return platform::err(synthesis());
  }
  // Selector rows for o = 1 and n = 3: q_mul_1 on row 1, q_mul_2 on rows 2 and 3, q_mul_3 on row
  // 4. The last step needs its own gate because no further step follows from which the next y
  // could be derived.
  ECC_CHECK(region.enable_selector(c.q_mul_1, o));
  for (std::size_t r = o + 1; r < o + n; ++r) ECC_CHECK(region.enable_selector(c.q_mul_2, r));
  ECC_CHECK(region.enable_selector(c.q_mul_3, o + n));

  ECC_TRY(z0, copy_cell(acc.z, region, "starting z", c.z, o));
  ECC_TRY(x0, copy_cell(acc.x, region, "starting x_a", d.x_a, o + 1));
  // The ladder has no column for y_a. The starting value borrows the lambda_1 cell of row o, which
  // is free because the first slope is on row o + 1, and the q_mul_1 gate compares it with the y
  // derived there.
  ECC_TRY(y0, copy_cell(acc.y, region, "starting y_a", d.lambda_1, o));
  (void)y0;

  LadderOut out{x0, {}, {}};
  out.zs.reserve(n);
  Value<Fp> z = z0.value;
  Value<Assigned> x_a = x0.value, y_a = acc.y.value;
  const Value<Assigned> x_p = base.x.value, y_p = base.y.value;
  const Value<Assigned> two = Value<Assigned>::known(Assigned::trivial(Fp::from_u64(2)));
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t t = o + 1 + i;
    z = double_plus_bit(z, bits[i]);
    ECC_TRY(zc, assign_cell(region, "z", c.z, t, z));
    out.zs.push_back(std::move(zc));
    // One copy per coordinate is enough, as x_p_check and y_p_check of the q_mul_2 gate carry the
    // equality down to the other rows of this ladder.
    if (i == 0 && version == EccCircuitVersion::AnchoredBase) {
      ECC_CHECK(copy_cell(base.x, region, "anchor x_p to base", d.x_p, t));
      ECC_CHECK(copy_cell(base.y, region, "anchor y_p to base", c.y_p, t));
    } else {
      ECC_CHECK(assign_cell(region, "x_p", d.x_p, t, x_p));
      ECC_CHECK(assign_cell(region, "y_p", c.y_p, t, y_p));
    }
    // Used for the witness only. The y_p cell keeps the unsigned base coordinate, and the gate
    // applies the sign itself through 2k - 1.
    const Value<Assigned> y_p_signed = y_p.zip(bits[i]).map([](const std::pair<Assigned, bool>& s) {
      return keep_or_negate(s.first, s.second);
    });
    const auto mul = [](const Value<Assigned>& a, const Value<Assigned>& b) {
      return a.zip(b).map([](const std::pair<Assigned, Assigned>& s) { return assigned_mul(s.first, s.second); });
    };
    const auto inv = [](const Value<Assigned>& a) { return a.map(assigned_invert); };
    const auto sq = [](const Value<Assigned>& a) { return a.map(assigned_square); };
    // Slope of the line through the accumulator A and the signed base point; x_r below is the
    // x-coordinate of their sum R.
    const Value<Assigned> lambda1 = mul(y_a - y_p_signed, inv(x_a - x_p));
    ECC_CHECK(assign_cell(region, "lambda1", d.lambda_1, t, lambda1));
    const Value<Assigned> x_r = (sq(lambda1) - x_a) - x_p;
    // Slope through A and R without computing y_r: with y_r = lambda1 (x_a - x_r) - y_a, the
    // quotient (y_a - y_r) / (x_a - x_r) becomes 2 y_a / (x_a - x_r) - lambda1.
    const Value<Assigned> lambda2 = mul(mul(two, y_a), inv(x_a - x_r)) - lambda1;
    ECC_CHECK(assign_cell(region, "lambda2", d.lambda_2, t, lambda2));
    const Value<Assigned> x_new = (sq(lambda2) - x_a) - x_r;
    const Value<Assigned> y_new = mul(lambda2, x_a - x_new) - y_a;
    // The new x goes one row down, because the secant_line and gradient_2 constraints read it
    // there as the next x_a.
    ECC_TRY(xc, assign_cell(region, "x_a", d.x_a, t + 1, x_new));
    out.x = std::move(xc);
    x_a = x_new;
    y_a = y_new;
  }
  // The q_mul_3 gate on row o + n reads the final y from lambda_1 one row further down.
  ECC_TRY(yc, assign_cell(region, "y_a", d.lambda_1, o + n + 1, y_a));
  out.y = std::move(yc);
  return out;
}

}  // namespace detail

// Handles the low bits where the accumulator may meet the base point or its negative, so it uses
// complete addition. Each bit takes two rows: the first adds the signed base to acc, the second
// adds acc again, giving 2 acc + P or 2 acc - P. In z_complete the running sums sit on rows
// offset, offset + 2 and so on, with copies of base.y between them.
PlonkResult<std::pair<EccAssignedPoint, std::vector<CellF>>> assign_complete_bits(
    const complete::Config& c, RegionHandle& region, std::size_t offset, std::span<const Value<bool>> bits,
    const EccAssignedNonIdPoint& base, const CellA& x_a, const CellA& y_a, const CellF& z) {
  vird2_proofs::assert_eq(bits.size(), kNumComplete, "vird2_gadgets/ecc/chip/mul/complete");
  for (std::size_t i = 0; i < kNumComplete; ++i)
    ECC_CHECK(region.enable_selector(c.q_mul_decompose_var, offset + 2 * i + 1));
  EccAssignedPoint acc{x_a, y_a};
  ECC_TRY(zc, copy_cell(z, region, "Copy `z` running sum from incomplete addition", c.z_complete, offset));
  std::vector<CellF> zs;
  zs.reserve(kNumComplete);
  CellF cur = std::move(zc);
  for (std::size_t i = 0; i < kNumComplete; ++i) {
    const std::size_t row = offset + 2 * i;
    const Value<Fp> next = double_plus_bit(cur.value, bits[i]);
    ECC_TRY(zn, assign_cell(region, "z", c.z_complete, row + 2, next));
    zs.push_back(zn);
    cur = std::move(zn);
    ECC_CHECK(copy_cell(base.y, region, "Copy `base.y`", c.z_complete, row + 1));
    const Value<Assigned> y_p = base.y.value.zip(bits[i]).map([](const std::pair<Assigned, bool>& s) {
      return keep_or_negate(s.first, s.second);
    });
    // The decomposition gate is enabled on row + 1 and looks one row back for this cell, so it has
    // to be on the first of the two rows.
    ECC_TRY(y_p_cell, assign_cell(region, "y_p", c.add_config.y_p, row, y_p));
    const EccAssignedPoint u{base.x, y_p_cell};
    ECC_TRY(tmp, ecc_add_assign_region(c.add_config, u, acc, row, region));
    ECC_TRY(next_acc, ecc_add_assign_region(c.add_config, acc, tmp, row + 1, region));
    acc = std::move(next_acc);
  }
  return std::pair<EccAssignedPoint, std::vector<CellF>>{std::move(acc), std::move(zs)};
}

namespace {
// The standard panic of an index past the end of the running sum.
void require_running_sum_index(const std::vector<CellF>& zs, std::size_t index) {
  if (index >= zs.size())
    platform::panic("index out of bounds: the len is " + std::to_string(zs.size()) + " but the index is " +
                    std::to_string(index));
}
}  // namespace

// For k_254 = 0 this is alpha itself; otherwise 2^130 is added in the field.
Value<Fp> overflow_s_value(const Value<Fp>& alpha, const Value<Fp>& k_254) {
  return alpha.zip(k_254).map([](const std::pair<Fp, Fp>& v) { return v.first + v.second * ecc::detail::two_pow_130(); });
}

// 255 bits can encode both a number and the same number plus p. The two agree in Fp but give
// different multiples of the base, so the running sum alone does not settle which one was used,
// and these extra cells feed the gate that does.
PlonkStatus check_overflow(const overflow::Config& c, Layouter& layouter, const CellF& alpha,
                           const std::vector<CellF>& zs) {
  require_running_sum_index(zs, 254);
  const Value<Fp> s_value = overflow_s_value(alpha.value, zs[254].value);
  // s gets a region of its own because both the lookup and the overflow region work from this one
  // cell.
  ECC_TRY(s, layouter.lay_out_region("s = alpha + k_254 ⋅ 2^130", [&](RegionHandle& r) {
    return assign_cell(r, "s = alpha + k_254 ⋅ 2^130", c.advices[0], 0, s_value);
  }));
  ECC_TRY(lo, vird2_gadgets::check_copied_words(c.lookup_config, layouter, s, 13, false));
  if (lo.empty()) platform::panic("called `Option::unwrap()` on a `None` value");
  const CellF s_minus_lo_130 = lo.back();
  return layouter.lay_out_region("overflow check", [&](RegionHandle& r) {
    return assign_overflow_region(c, r, zs, alpha, s_minus_lo_130, s);
  });
}

// Fills three rows around the selector on row 1: z_0, z_130 and eta in the first column; k_254,
// alpha and s_minus_lo_130 in the second; s alone in the middle of the third. The gate reads by
// position, so cells must not be moved independently of it.
PlonkStatus assign_overflow_region(const overflow::Config& c, RegionHandle& r, const std::vector<CellF>& zs,
                                   const CellF& alpha, const CellF& s_minus_lo_130, const CellF& s) {
  ECC_CHECK(r.enable_selector(c.q_mul_overflow, 1));
  require_running_sum_index(zs, 0);
  ECC_CHECK(copy_cell(zs[0], r, "copy z_0", c.advices[0], 0));
  require_running_sum_index(zs, 130);
  ECC_TRY(z_130, copy_cell(zs[130], r, "copy z_130", c.advices[0], 1));
  // inv0 maps zero to zero, so eta has a value even when z_130 is zero.
  const Value<Assigned> eta = z_130.value.map([](const Fp& v) { return assigned_invert(Assigned::trivial(v)); });
  ECC_CHECK(assign_cell(r, "η = inv0(z_130)", c.advices[0], 2, eta));
  require_running_sum_index(zs, 254);
  ECC_CHECK(copy_cell(zs[254], r, "copy k_254", c.advices[1], 0));
  ECC_CHECK(copy_cell(alpha, r, "copy original alpha", c.advices[1], 1));
  ECC_CHECK(copy_cell(s_minus_lo_130, r, "copy s_minus_lo_130", c.advices[1], 2));
  ECC_CHECK(copy_cell(s, r, "copy s", c.advices[2], 1));
  return {};
}

// The steps before treat each bit as plus or minus one base, so a zero k_0 leaves one base too
// many. This step adds -base for k_0 = 0 and the identity (0, 0) for k_0 = 1. z_1 is not copied
// here: the gate row r must be the row where assign_complete_bits put its last running sum.
PlonkResult<std::pair<EccAssignedPoint, CellF>> lsb_step(const Config& c, RegionHandle& region, std::size_t r,
                                                         const EccAssignedNonIdPoint& base, const EccAssignedPoint& acc,
                                                         const CellF& z_1, const Value<bool>& k_0) {
  ECC_CHECK(region.enable_selector(c.q_mul_lsb, r));
  const Value<Fp> z_0_value = double_plus_bit(z_1.value, k_0);
  ECC_TRY(z_0, assign_cell(region, "z_0", c.complete_config.z_complete, r + 1, z_0_value));
  ECC_CHECK(copy_cell(base.x, region, "copy base_x", c.add_config.x_p, r + 1));
  ECC_CHECK(copy_cell(base.y, region, "copy base_y", c.add_config.y_p, r + 1));
  const Value<Assigned> x = base.x.value.zip(k_0).map([](const std::pair<Assigned, bool>& s) {
    return s.second ? Assigned::zero() : s.first;
  });
  ECC_TRY(xc, assign_cell(region, "x", c.add_config.x_p, r, x));
  const Value<Assigned> y = base.y.value.zip(k_0).map([](const std::pair<Assigned, bool>& s) {
    return s.second ? Assigned::zero() : assigned_neg(s.first);
  });
  ECC_TRY(yc, assign_cell(region, "y", c.add_config.y_p, r, y));
  ECC_TRY(product, ecc_add_assign_region(c.add_config, EccAssignedPoint{xc, yc}, acc, r, region));
  return std::pair<EccAssignedPoint, CellF>{std::move(product), std::move(z_0)};
}

// Starts from 2B and consumes bits k_254 to k_1, which gives 2^254 + 1 + k - k_0 multiples of B;
// lsb_step then makes it 2^254 + k. With the k from scalar_bits that is q + alpha, hence [alpha]B.
PlonkResult<std::pair<EccAssignedPoint, std::vector<CellF>>> variable_base_mul_region(
    const Config& c, RegionHandle& region, const EccAssignedNonIdPoint& base, const CellF& alpha,
    EccCircuitVersion version) {
  const std::vector<Value<bool>> bits = scalar_bits(alpha.value);
  const std::span<const Value<bool>> all(bits);
  ECC_TRY(a, ecc_add_assign_region(c.add_config, base.to_point(), base.to_point(), 0, region));
  ECC_TRY(z_init, region.put_advice_constant("z_init = 0", c.hi_config.z, 1, Fp::zero()));
  // Both ladders start on row 1 and lie side by side in their own columns. The first takes k_254
  // to k_130, the second k_129 to k_4, continuing from the first one's x, y and last z.
  ECC_TRY(hi, assign_ladder(c.hi_config, region, 1, base, all.subspan(0, kNumBitsHi), LadderAcc{a.x, a.y, z_init},
                            version));
  if (hi.zs.empty()) platform::panic("should not be empty");
  ECC_TRY(lo, assign_ladder(c.lo_config, region, 1, base, all.subspan(kNumBitsHi, kNumBitsLo),
                            LadderAcc{hi.x, hi.y, hi.zs.back()}, version));
  if (lo.zs.empty()) platform::panic("should not be empty");
  // The low ladder's final x and y are on row 1 + kNumBitsLo + 1 = 128, so the complete steps
  // begin on the row after.
  constexpr std::size_t kCompleteOffset = 1 + kNumBitsLo + 2;  // 129
  ECC_TRY(complete, assign_complete_bits(c.complete_config, region, kCompleteOffset,
                                         all.subspan(kNumBitsHi + kNumBitsLo, kNumComplete), base, lo.x, lo.y,
                                         lo.zs.back()));
  if (complete.second.empty()) platform::panic("called `Option::unwrap()` on a `None` value");
  const CellF z_1 = complete.second.back();
  // Three complete steps write z on rows 131, 133 and 135; the last of these is z_1, which
  // lsb_step expects on its own row.
  constexpr std::size_t kLsbRow = kCompleteOffset + 2 * kNumComplete;  // 135
  ECC_TRY(last, lsb_step(c, region, kLsbRow, base, complete.first, z_1, bits[254]));
  auto& [product, z_0] = last;

  std::vector<CellF> zs;
  zs.reserve(256);
  zs.push_back(z_init);
  zs.insert(zs.end(), hi.zs.begin(), hi.zs.end());
  zs.insert(zs.end(), lo.zs.begin(), lo.zs.end());
  zs.insert(zs.end(), complete.second.begin(), complete.second.end());
  zs.push_back(z_0);
  vird2_proofs::assert_eq(zs.size(), std::size_t{256}, "vird2_gadgets/ecc/chip/mul");
  // The sums were collected from the top bit down. Once reversed, zs[i] is the sum over bits k_254
  // to k_i and zs[255] is the initial zero, and check_overflow picks entries 0, 130 and 254 by
  // that numbering.
  std::reverse(zs.begin(), zs.end());
  return std::pair<EccAssignedPoint, std::vector<CellF>>{std::move(product), std::move(zs)};
}

PlonkResult<std::pair<EccAssignedPoint, CellF>> variable_base_mul(const Config& c, Layouter& layouter,
                                                                 const CellF& alpha,
                                                                 const EccAssignedNonIdPoint& base,
                                                                 EccCircuitVersion version) {
  ECC_TRY(res, layouter.lay_out_region("variable-base mul", [&](RegionHandle& r) {
    const EccAssignedNonIdPoint b = base;
    return variable_base_mul_region(c, r, b, alpha, version);
  }));
  // Has to follow the multiplication region, since it copies running-sum cells created there.
  ECC_CHECK(check_overflow(c.overflow_config, layouter, alpha, res.second));
  return std::pair<EccAssignedPoint, CellF>{std::move(res.first), alpha};
}

}  // namespace vird2_gadgets::ecc::mul
