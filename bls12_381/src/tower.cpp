#include "bls12_381/fp12.hpp"

#include <array>
#include <tuple>
#include <vector>

#include "constants.inc"
#include "exponents.hpp"
#include "platform/panic.hpp"

namespace bls12_381 {

using namespace detail;

// ---- Fp2 ----
CtOption<Fp2> fp2_invert(const Fp2& a) {
  Fp381 t = fp_add(fp_square(a.c0), fp_square(a.c1));
  auto ti = fp_invert(t);
  Fp381 s = fp_conditional_select(Fp381::zero(), ti.value, ti.is_some);
  return {{fp_mul(a.c0, s), fp_mul(a.c1, fp_neg(s))}, ti.is_some};
}

std::optional<Fp2> fp2_invert_vartime(const Fp2& a) {
  Fp381 t = fp_add(fp_square(a.c0), fp_square(a.c1));
  auto ti = fp_invert_vartime(t);
  if (!ti) return std::nullopt;
  return Fp2{fp_mul(a.c0, *ti), fp_neg(fp_mul(a.c1, *ti))};
}

// Through the norm: with s^2 = a0^2 + a1^2 and t = (a0 + s)/2, t (a0 - s)/2 = -a1^2/4, so for a1 != 0
// exactly one of t and -t is a square in Fp (-1 is not). One exponentiation w = t^((p-3)/4) gives both
// v = t w with v^2 = +-t and 1/v = +-w (v w = t^((p-1)/2)), so the root takes two base-field
// exponentiations and no inversion. a1 = 0 with a0 = -s makes t zero: (a0 - s)/2 = a0 is used instead.
// Fixed exponents and selections: constant time.
CtOption<Fp2> fp2_sqrt(const Fp2& a) {
  static const Fp381 kHalf = fp_invert(Fp381::one() + Fp381::one()).value;
  Fp381 n[2] = {a.c0, a.c1};
  Fp381 s = fp_pow_p_plus1_over4(fp_sum_of_products(n, n));
  Fp381 t = (a.c0 + s) * kHalf;
  t = fp_conditional_select(t, a.c0, fp_is_zero(t));
  Fp381 w = fp_pow_p_minus3_over4(t);
  Fp381 v = t * w;
  Choice t_square = fp_ct_eq(v * w, Fp381::one());
  Fp381 hw = a.c1 * w * kHalf;
  Fp2 r{fp_conditional_select(fp_neg(hw), v, t_square), fp_conditional_select(v, hw, t_square)};
  return {r, fp2_ct_eq(fp2_square(r), a)};
}

// ---- Fp6 ----
// Karatsuba over Fp2 (itself Karatsuba): eighteen unreduced base-field products, combined before
// the six reductions.
Fp6 fp6_mul(const Fp6& a, const Fp6& b) {
  Fp2Wide v0 = fp2_mul_wide(a.c0, b.c0), v1 = fp2_mul_wide(a.c1, b.c1), v2 = fp2_mul_wide(a.c2, b.c2);
  Fp2Wide t0 = fp2_mul_wide(a.c1 + a.c2, b.c1 + b.c2);
  Fp2Wide t1 = fp2_mul_wide(a.c0 + a.c1, b.c0 + b.c1);
  Fp2Wide t2 = fp2_mul_wide(a.c0 + a.c2, b.c0 + b.c2);
  fp2_wide_sub_assign(t0, v1);  // c0 = v0 + xi (m12 - v1 - v2)
  fp2_wide_sub_assign(t0, v2);
  Fp2Wide c0 = fp2_wide_mul_by_nonresidue(t0);
  fp2_wide_add_assign(c0, v0);
  fp2_wide_sub_assign(t1, v0);  // c1 = m01 - v0 - v1 + xi v2
  fp2_wide_sub_assign(t1, v1);
  fp2_wide_add_assign(t1, fp2_wide_mul_by_nonresidue(v2));
  fp2_wide_sub_assign(t2, v0);  // c2 = m02 - v0 - v2 + v1
  fp2_wide_sub_assign(t2, v2);
  fp2_wide_add_assign(t2, v1);
  return {fp2_reduce_wide(c0), fp2_reduce_wide(t1), fp2_reduce_wide(t2)};
}

Fp6 fp6_square(const Fp6& a) {
  Fp2 s0 = fp2_square(a.c0);
  Fp2 ab = a.c0 * a.c1;
  Fp2 s1 = ab + ab;
  Fp2 s2 = fp2_square(a.c0 - a.c1 + a.c2);
  Fp2 bc = a.c1 * a.c2;
  Fp2 s3 = bc + bc;
  Fp2 s4 = fp2_square(a.c2);
  return {fp2_mul_by_nonresidue(s3) + s0, fp2_mul_by_nonresidue(s4) + s1, s1 + s2 + s3 - s0 - s4};
}

namespace {
// Adjugate of a over Fp2 and its norm d: a^-1 = adj / d.
Fp2 fp6_adjugate(const Fp6& a, Fp2& t0, Fp2& t1, Fp2& t2) {
  t0 = fp2_square(a.c0) - fp2_mul_by_nonresidue(a.c1 * a.c2);
  t1 = fp2_mul_by_nonresidue(fp2_square(a.c2)) - a.c0 * a.c1;
  t2 = fp2_square(a.c1) - a.c0 * a.c2;
  return fp2_mul_by_nonresidue(a.c1 * t2 + a.c2 * t1) + a.c0 * t0;
}
}  // namespace

CtOption<Fp6> fp6_invert(const Fp6& a) {
  Fp2 t0, t1, t2;
  Fp2 d = fp6_adjugate(a, t0, t1, t2);
  auto di = fp2_invert(d);
  Fp2 s = fp2_conditional_select(Fp2::zero(), di.value, di.is_some);
  return {{t0 * s, t1 * s, t2 * s}, di.is_some};
}

Fp6 fp6_frobenius(const Fp6& a) {
  return {fp2_conjugate(a.c0), fp2_conjugate(a.c1) * kFp6Frob1, fp2_conjugate(a.c2) * kFp6Frob2};
}

Choice fp6_ct_eq(const Fp6& a, const Fp6& b) {
  return fp2_ct_eq(a.c0, b.c0) & fp2_ct_eq(a.c1, b.c1) & fp2_ct_eq(a.c2, b.c2);
}

// ---- Fp12 ----
Fp12 fp12_mul(const Fp12& f, const Fp12& g) {
  Fp6 aa = fp6_mul(f.c0, g.c0);
  Fp6 bb = fp6_mul(f.c1, g.c1);
  Fp6 c1 = fp6_sub(fp6_sub(fp6_mul(fp6_add(f.c1, f.c0), fp6_add(g.c0, g.c1)), aa), bb);
  Fp6 c0 = fp6_add(fp6_mul_by_nonresidue(bb), aa);
  return {c0, c1};
}

Fp12 fp12_square(const Fp12& f) {
  Fp6 ab = fp6_mul(f.c0, f.c1);
  Fp6 s = fp6_add(f.c0, f.c1);
  Fp6 t = fp6_sub(fp6_mul(fp6_add(fp6_mul_by_nonresidue(f.c1), f.c0), s), ab);
  return {fp6_sub(t, fp6_mul_by_nonresidue(ab)), fp6_add(ab, ab)};
}

namespace {
// a * c v as unreduced coefficients: three Fp2 products.
struct Fp6Wide {
  Fp2Wide c0, c1, c2;
};
Fp6Wide fp6_mul_by_1_wide(const Fp6& a, const Fp2& c) {
  return {fp2_wide_mul_by_nonresidue(fp2_mul_wide(a.c2, c)), fp2_mul_wide(a.c0, c), fp2_mul_wide(a.c1, c)};
}
}  // namespace

// f * ((1 + c1 v) + c4 v w): nine Fp2 products, each output coefficient reduced once.
// With A = f0 c1 v, B = f1 c4 v, C = (f0 + f1)(c1 + c4) v: f0 + A + v B and f1 + C - A - B.
Fp12 fp12_mul_by_014_unit(const Fp12& f, const Fp2& c1, const Fp2& c4) {
  Fp6Wide A = fp6_mul_by_1_wide(f.c0, c1), B = fp6_mul_by_1_wide(f.c1, c4);
  Fp6Wide C = fp6_mul_by_1_wide(fp6_add(f.c0, f.c1), c1 + c4);
  fp2_wide_sub_assign(C.c0, A.c0);
  fp2_wide_sub_assign(C.c0, B.c0);
  fp2_wide_sub_assign(C.c1, A.c1);
  fp2_wide_sub_assign(C.c1, B.c1);
  fp2_wide_sub_assign(C.c2, A.c2);
  fp2_wide_sub_assign(C.c2, B.c2);
  fp2_wide_add_assign(A.c0, fp2_wide_mul_by_nonresidue(B.c2));
  fp2_wide_add_assign(A.c1, B.c0);
  fp2_wide_add_assign(A.c2, B.c1);
  Fp12 r;
  r.c0 = {f.c0.c0 + fp2_reduce_wide(A.c0), f.c0.c1 + fp2_reduce_wide(A.c1), f.c0.c2 + fp2_reduce_wide(A.c2)};
  r.c1 = {f.c1.c0 + fp2_reduce_wide(C.c0), f.c1.c1 + fp2_reduce_wide(C.c1), f.c1.c2 + fp2_reduce_wide(C.c2)};
  return r;
}

namespace {
// An Fp2 value b as the factors of its Karatsuba products: b0, b1 and b0 + b1 (unreduced), the sum
// formed once per value rather than once per product.
struct KaratsubaFactors {
  Fp381 re, im, sum;
};
BLS_ALWAYS_INLINE KaratsubaFactors karatsuba_factors(const Fp2& b) {
  return {b.c0, b.c1, fp_add_unreduced(b.c0, b.c1)};
}
// a1 b1 + a2 b2 + a3 b3 by Karatsuba over Fp2 on wide sums: nine products, two reductions. With
// W0 = sum a0 b0, W1 = sum a1 b1 (both below 3 p^2) and W2 = sum (a0 + a1)(b0 + b1), the real part is
// W0 - W1 modulo p * 2^384 and the imaginary part W2 - W0 - W1 = sum (a0 b1 + a1 b0) < 6 p^2 exactly.
__attribute__((noinline)) Fp2 line_sum_of_products(const KaratsubaFactors& a1, const KaratsubaFactors& b1,
                                                   const KaratsubaFactors& a2, const KaratsubaFactors& b2,
                                                   const KaratsubaFactors& a3, const KaratsubaFactors& b3) {
  const Fp381 x0[3] = {a1.re, a2.re, a3.re}, y0[3] = {b1.re, b2.re, b3.re};
  const Fp381 x1[3] = {a1.im, a2.im, a3.im}, y1[3] = {b1.im, b2.im, b3.im};
  const Fp381 xs[3] = {a1.sum, a2.sum, a3.sum}, ys[3] = {b1.sum, b2.sum, b3.sum};
  const FpWide w0 = fp_sum_of_products_wide(x0, y0), w1 = fp_sum_of_products_wide(x1, y1);
  const FpWide ws = fp_sum_of_products_wide(xs, ys);
  const FpWide im = fp_wide_sub_exact(fp_wide_sub_exact(ws, w0), w1);
  return {fp_reduce_wide(fp_wide_sub(w0, w1)), fp_reduce_wide(im)};
}
}  // namespace

// One sum of three Fp2 products per coefficient, Karatsuba over Fp2 inside each sum (measured faster
// here than a sparse Karatsuba over Fp6).
Fp12 fp12_mul_by_014(const Fp12& f, const Fp2& c0, const Fp2& c1, const Fp2& c4) {
  const KaratsubaFactors a0 = karatsuba_factors(f.c0.c0), a1 = karatsuba_factors(f.c0.c1),
                         a2 = karatsuba_factors(f.c0.c2), b0 = karatsuba_factors(f.c1.c0),
                         b1 = karatsuba_factors(f.c1.c1), b2 = karatsuba_factors(f.c1.c2);
  const KaratsubaFactors l0 = karatsuba_factors(c0), l1 = karatsuba_factors(c1), l4 = karatsuba_factors(c4),
                         X = karatsuba_factors(fp2_mul_by_nonresidue(c1)),
                         Y = karatsuba_factors(fp2_mul_by_nonresidue(c4));
  Fp12 r;
  r.c0.c0 = line_sum_of_products(a0, l0, a2, X, b1, Y);
  r.c0.c1 = line_sum_of_products(a0, l1, a1, l0, b2, Y);
  r.c0.c2 = line_sum_of_products(a1, l1, a2, l0, b0, l4);
  r.c1.c0 = line_sum_of_products(a2, Y, b0, l0, b2, X);
  r.c1.c1 = line_sum_of_products(a0, l4, b0, l1, b1, l0);
  r.c1.c2 = line_sum_of_products(a1, l4, b1, l1, b2, l0);
  return r;
}

Fp12 fp12_frobenius(const Fp12& f) {
  Fp6 c0 = fp6_frobenius(f.c0);
  Fp6 t = fp6_frobenius(f.c1);
  Fp6 c1{t.c0 * kFp12Frob, t.c1 * kFp12Frob, t.c2 * kFp12Frob};
  return {c0, c1};
}

Fp12 fp12_frobenius_square(const Fp12& f) {
  Fp12 r;
  r.c0.c0 = f.c0.c0;
  r.c0.c1 = fp2_mul_by_fp(f.c0.c1, kFrob2G2);
  r.c0.c2 = fp2_mul_by_fp(f.c0.c2, kFrob2G4);
  r.c1.c0 = fp2_mul_by_fp(f.c1.c0, kFrob2G1);
  r.c1.c1 = fp2_neg(f.c1.c1);
  r.c1.c2 = fp2_mul_by_fp(f.c1.c2, kFrob2G5);
  return r;
}

namespace {
// Exact twelve-limb sums for the cyclotomic squarings. Its terms are products of reduced or
// unreduced-sum operands with known bounds, so adding a multiple of p^2 keeps every difference
// non-negative and every sum below p * 2^384 (about 9.8 p^2) without a modular correction.
constexpr std::array<u64, 12> wide_multiple_of_p_squared(u64 k) {
  std::array<u64, 12> r{};
  for (int i = 0; i < 6; ++i) {
    u128 carry = 0;
    for (int j = 0; j < 6; ++j) {
      u128 t = static_cast<u128>(Fp381::MODULUS[i]) * Fp381::MODULUS[j] + r[i + j] + carry;
      r[i + j] = static_cast<u64>(t);
      carry = t >> 64;
    }
    r[i + 6] = static_cast<u64>(carry);
  }
  u64 carry = 0;
  for (auto& l : r) {
    u128 t = static_cast<u128>(l) * k + carry;
    l = static_cast<u64>(t);
    carry = static_cast<u64>(t >> 64);
  }
  return r;
}
constexpr std::array<u64, 12> kTwoPSquared = wide_multiple_of_p_squared(2);
constexpr std::array<u64, 12> kFourPSquared = wide_multiple_of_p_squared(4);
constexpr std::array<u64, 12> kFivePSquared = wide_multiple_of_p_squared(5);

// a + b + c
BLS_ALWAYS_INLINE FpWide wide_add3(const FpWide& a, const FpWide& b, const FpWide& c) {
  FpWide r;
  u64 c0 = 0, c1 = 0;
  for (int i = 0; i < 12; ++i) r.l[i] = adc(a.l[i], b.l[i], c0);
  for (int i = 0; i < 12; ++i) r.l[i] = adc(r.l[i], c.l[i], c1);
  return r;
}
// a + b + k - c for c <= k
BLS_ALWAYS_INLINE FpWide wide_add_sub(const FpWide& a, const FpWide& b, const FpWide& c,
                                      const std::array<u64, 12>& k) {
  FpWide r;
  u64 c0 = 0, c1 = 0, bw = 0;
  for (int i = 0; i < 12; ++i) r.l[i] = adc(a.l[i], b.l[i], c0);
  for (int i = 0; i < 12; ++i) r.l[i] = adc(r.l[i], k[i], c1);
  for (int i = 0; i < 12; ++i) r.l[i] = sbb(r.l[i], c.l[i], bw);
  return r;
}
// a + k - b - c for b + c <= k
BLS_ALWAYS_INLINE FpWide wide_sub2(const FpWide& a, const FpWide& b, const FpWide& c, const std::array<u64, 12>& k) {
  FpWide r;
  u64 c0 = 0, b0 = 0, b1 = 0;
  for (int i = 0; i < 12; ++i) r.l[i] = adc(a.l[i], k[i], c0);
  for (int i = 0; i < 12; ++i) r.l[i] = sbb(r.l[i], b.l[i], b0);
  for (int i = 0; i < 12; ++i) r.l[i] = sbb(r.l[i], c.l[i], b1);
  return r;
}
// 2 a b = (a + b)^2 - a^2 - b^2 from the wide squares sa, sb of a and b. The c0 parts are below
// 2.25 p^2 and the c1 parts below 2 p^2, so offsets of 5 p^2 and 4 p^2 keep both differences
// non-negative and below 7.25 p^2.
Fp2 fp2_double_product(const Fp2& a, const Fp2& b, const Fp2Wide& sa, const Fp2Wide& sb) {
  Fp2Wide s = fp2_square_wide(a + b);
  return {fp_reduce_wide(wide_sub2(s.c0, sa.c0, sb.c0, kFivePSquared)),
          fp_reduce_wide(wide_sub2(s.c1, sa.c1, sb.c1, kFourPSquared))};
}
// a^2 + xi b^2 from the wide squares (s0, s1) of a and (q0, q1) of b: s0, q0 < 2.25 p^2 (factors
// summing to below 3p), s1, q1 < 2 p^2, so both sums stay below 6.5 p^2.
Fp2 fp4_square_part(const Fp2Wide& s, const Fp2Wide& q) {
  return {fp_reduce_wide(wide_add_sub(s.c0, q.c0, q.c1, kTwoPSquared)), fp_reduce_wide(wide_add3(s.c1, q.c0, q.c1))};
}
}  // namespace

// (a + b t)^2 with t^2 = xi: the squares stay unreduced, four reductions instead of six.
std::pair<Fp2, Fp2> fp4_square(const Fp2& a, const Fp2& b) {
  Fp2Wide sa = fp2_square_wide(a), sb = fp2_square_wide(b);
  return {fp4_square_part(sa, sb), fp2_double_product(a, b, sa, sb)};
}

Fp12 fp12_cyclotomic_square(const Fp12& f) {
  Fp2 z0 = f.c0.c0, z4 = f.c0.c1, z3 = f.c0.c2, z2 = f.c1.c0, z1 = f.c1.c1, z5 = f.c1.c2;
  auto [t0, t1] = fp4_square(z0, z1);
  z0 = fp2_double(t0 - z0) + t0;
  z1 = fp2_double(t1 + z1) + t1;
  std::tie(t0, t1) = fp4_square(z2, z3);
  auto [t2, t3] = fp4_square(z4, z5);
  z4 = fp2_double(t0 - z4) + t0;
  z5 = fp2_double(t1 + z5) + t1;
  t0 = fp2_mul_by_nonresidue(t3);
  z2 = fp2_double(t0 + z2) + t0;
  z3 = fp2_double(t2 - z3) + t2;
  return {{z0, z4, z3}, {z2, z1, z5}};
}

Fp12Compressed fp12_cyclotomic_square_compressed(const Fp12Compressed& a) {
  // z2' = 6 xi z4 z5 + 2 z2, z3' = 3 (z4^2 + xi z5^2) - 2 z3,
  // z4' = 3 (z2^2 + xi z3^2) - 2 z4, z5' = 6 z2 z3 + 2 z5. The squares stay unreduced until combined;
  // the cross terms are (z4 + z5)^2 - z4^2 - z5^2 and (z2 + z3)^2 - z2^2 - z3^2. Every combination
  // is exact (offsets by multiples of p^2, no modular wide sums), which costs less than the
  // corrections here.
  Fp2Wide s2 = fp2_square_wide(a.z2), s3 = fp2_square_wide(a.z3), s4 = fp2_square_wide(a.z4),
          s5 = fp2_square_wide(a.z5);
  Fp2 t2 = fp2_mul_by_nonresidue(fp2_double_product(a.z4, a.z5, s4, s5));  // 2 xi z4 z5
  Fp2 p23 = fp2_double_product(a.z2, a.z3, s2, s3);                         // 2 z2 z3
  Fp2 t3 = fp4_square_part(s4, s5);
  Fp2 t4 = fp4_square_part(s2, s3);
  Fp12Compressed r;
  r.z2 = fp2_double(t2 + a.z2) + t2;
  r.z3 = fp2_double(t3 - a.z3) + t3;
  r.z4 = fp2_double(t4 - a.z4) + t4;
  r.z5 = fp2_double(p23 + a.z5) + p23;
  return r;
}
Fp12Compressed fp12_cyclotomic_square_compressed(const Fp12& a) {
  return fp12_cyclotomic_square_compressed(fp12_compress_cyclotomic(a));
}

namespace {
// The decompressions' common end: with i_acc the inverse of the product of all denominators and
// prefix[k] the product of those before k, each z1 = num / den, then z0 from the norm condition.
void finish_decompression(std::span<const Fp12Compressed> in, const Fp2* num, const Fp2* den, const Fp2* prefix,
                          Fp2 i_acc, std::span<Fp12> out) {
  for (std::size_t k = in.size(); k-- > 0;) {
    const Fp12Compressed& c = in[k];
    Fp2 z1 = num[k] * (i_acc * prefix[k]);
    i_acc = i_acc * den[k];
    Fp2 t = fp2_double(fp2_square(z1)) + c.z2 * c.z5;
    Fp2 u = c.z3 * c.z4;
    Fp2 z0 = fp2_mul_by_nonresidue(t - fp2_double(u) - u) + Fp2::one();
    out[k] = Fp12{{z0, c.z4, c.z3}, {c.z2, z1, c.z5}};
  }
}
}  // namespace

bool fp12_decompress_cyclotomic_vartime(std::span<const Fp12Compressed> in, std::span<Fp12> out) {
  // c1.c1 = z1 = num / den with num = xi z5^2 + 3 z4^2 - 2 z3, den = 4 z2, or num = 2 z4 z5, den = z3
  // when z2 = 0; then c0.c0 = xi (2 z1^2 + z2 z5 - 3 z3 z4) + 1.
  const std::size_t n = in.size();
  BRELM_ASSERT(out.size() == n, "one output per input");
  std::vector<Fp2> num(n), den(n), prefix(n);
  Fp2 acc = Fp2::one();
  for (std::size_t i = 0; i < n; ++i) {
    const Fp12Compressed& c = in[i];
    if (!fp2_is_zero(c.z2).to_bool_vartime()) {  // public values
      Fp2 s4 = fp2_square(c.z4);
      num[i] = fp2_mul_by_nonresidue(fp2_square(c.z5)) + fp2_double(s4 - c.z3) + s4;
      den[i] = fp2_double(fp2_double(c.z2));
    } else if (!fp2_is_zero(c.z3).to_bool_vartime()) {
      num[i] = fp2_double(c.z4 * c.z5);
      den[i] = c.z3;
    } else {
      return false;
    }
    prefix[i] = acc;
    acc = acc * den[i];
  }
  auto inv = fp2_invert_vartime(acc);
  if (!inv) return false;
  finish_decompression(in, num.data(), den.data(), prefix.data(), *inv, out);
  return true;
}

Choice fp12_decompress_cyclotomic(std::span<const Fp12Compressed> in, std::span<Fp12> out) {
  constexpr std::size_t kMax = 6;
  const std::size_t n = in.size();
  BRELM_ASSERT(out.size() == n && n <= kMax, "one output per input, six at most");
  Fp2 num[kMax], den[kMax], prefix[kMax];
  Fp2 acc = Fp2::one();
  Choice resolvable = Choice::from_bit(1);
  for (std::size_t i = 0; i < n; ++i) {
    const Fp12Compressed& c = in[i];
    const Choice z2_zero = fp2_is_zero(c.z2);
    resolvable = resolvable & !(z2_zero & fp2_is_zero(c.z3));
    Fp2 s4 = fp2_square(c.z4);
    const Fp2 num_z2 = fp2_mul_by_nonresidue(fp2_square(c.z5)) + fp2_double(s4 - c.z3) + s4;
    const Fp2 den_z2 = fp2_double(fp2_double(c.z2));
    num[i] = fp2_conditional_select(num_z2, fp2_double(c.z4 * c.z5), z2_zero);
    den[i] = fp2_conditional_select(den_z2, c.z3, z2_zero);
    prefix[i] = acc;
    acc = acc * den[i];
  }
  const auto inv = fp2_invert(acc);
  finish_decompression(in, num, den, prefix, inv.value, out);
  return resolvable & inv.is_some;
}

CtOption<Fp12> fp12_invert(const Fp12& f) {
  Fp6 t = fp6_sub(fp6_square(f.c0), fp6_mul_by_nonresidue(fp6_square(f.c1)));
  auto ti = fp6_invert(t);
  Fp6 s = fp6_conditional_select(Fp6::zero(), ti.value, ti.is_some);
  return {{fp6_mul(f.c0, s), fp6_mul(f.c1, fp6_neg(s))}, ti.is_some};
}

std::optional<Fp12> fp12_invert_vartime(const Fp12& f) {
  Fp6 t = fp6_sub(fp6_square(f.c0), fp6_mul_by_nonresidue(fp6_square(f.c1)));
  Fp2 t0, t1, t2;
  auto di = fp2_invert_vartime(fp6_adjugate(t, t0, t1, t2));
  if (!di) return std::nullopt;
  Fp6 s{t0 * *di, t1 * *di, t2 * *di};
  return Fp12{fp6_mul(f.c0, s), fp6_mul(f.c1, fp6_neg(s))};
}

Choice fp12_ct_eq(const Fp12& a, const Fp12& b) { return fp6_ct_eq(a.c0, b.c0) & fp6_ct_eq(a.c1, b.c1); }

}  // namespace bls12_381
