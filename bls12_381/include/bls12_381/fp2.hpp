#pragma once
// Fp2 = Fp[u]/(u^2 + 1). Constant time except fp2_invert_vartime.
#include <optional>

#include "bls12_381/fp.hpp"

namespace bls12_381 {

struct Fp2 {
  Fp381 c0, c1;
  static constexpr Fp2 zero() { return Fp2{Fp381::zero(), Fp381::zero()}; }
  static constexpr Fp2 one() { return Fp2{Fp381::one(), Fp381::zero()}; }
};

BLS_ALWAYS_INLINE Fp2 fp2_add(const Fp2& a, const Fp2& b) { return {fp_add(a.c0, b.c0), fp_add(a.c1, b.c1)}; }
BLS_ALWAYS_INLINE Fp2 fp2_sub(const Fp2& a, const Fp2& b) { return {fp_sub(a.c0, b.c0), fp_sub(a.c1, b.c1)}; }
BLS_ALWAYS_INLINE Fp2 fp2_neg(const Fp2& a) { return {fp_neg(a.c0), fp_neg(a.c1)}; }
BLS_ALWAYS_INLINE Fp2 fp2_double(const Fp2& a) { return {fp_double(a.c0), fp_double(a.c1)}; }
// Unreduced Fp2 product (Karatsuba: three base-field products) for lazy reduction.
struct Fp2Wide {
  FpWide c0, c1;
};
inline Fp2Wide fp2_mul_wide(const Fp2& a, const Fp2& b) {
  FpWide v0 = fp_mul_wide(a.c0, b.c0), v1 = fp_mul_wide(a.c1, b.c1);
  FpWide m = fp_mul_wide(fp_add_unreduced(a.c0, a.c1), fp_add_unreduced(b.c0, b.c1));
  return {fp_wide_sub(v0, v1), fp_wide_sub_exact(fp_wide_sub_exact(m, v0), v1)};
}
inline Fp2 fp2_reduce_wide(const Fp2Wide& t) { return {fp_reduce_wide(t.c0), fp_reduce_wide(t.c1)}; }
// (a0 + a1)(a0 - a1 + p) and 2 a0 a1, both below 4p^2.
inline Fp2Wide fp2_square_wide(const Fp2& a) {
  return {fp_mul_wide(fp_add_unreduced(a.c0, a.c1), fp_sub_unreduced(a.c0, a.c1)),
          fp_mul_wide(fp_add_unreduced(a.c0, a.c0), a.c1)};
}
inline Fp2Wide fp2_wide_add(const Fp2Wide& a, const Fp2Wide& b) {
  return {fp_wide_add(a.c0, b.c0), fp_wide_add(a.c1, b.c1)};
}
inline Fp2Wide fp2_wide_sub(const Fp2Wide& a, const Fp2Wide& b) {
  return {fp_wide_sub(a.c0, b.c0), fp_wide_sub(a.c1, b.c1)};
}
inline void fp2_wide_add_assign(Fp2Wide& a, const Fp2Wide& b) {
  fp_wide_add_to(a.c0, a.c0, b.c0);
  fp_wide_add_to(a.c1, a.c1, b.c1);
}
inline void fp2_wide_sub_assign(Fp2Wide& a, const Fp2Wide& b) {
  fp_wide_sub_to(a.c0, a.c0, b.c0);
  fp_wide_sub_to(a.c1, a.c1, b.c1);
}
// (1 + u) * a
inline Fp2Wide fp2_wide_mul_by_nonresidue(const Fp2Wide& a) {
  return {fp_wide_sub(a.c0, a.c1), fp_wide_add(a.c0, a.c1)};
}
// The Fp2 product and square start on a cache line, as the kernels do: where the linker happened to
// place them moved G2 multiplication by up to 8% between builds that did not change them.
__attribute__((aligned(64))) inline Fp2 fp2_mul(const Fp2& a, const Fp2& b) {
  // One result object on both paths: the kernels store straight into the caller's, where a copy of it
  // would be read by 16-byte loads that cannot forward from the kernels' 8-byte stores.
  Fp2 r;
#ifndef BLS_NO_ADX_KERNELS
  if (detail::kHaveMulxAdx) [[likely]] {
    detail::Fp2MulScratch s;
    detail::fp2_mul_c0_adx(r.c0.l, s, &a, &b);
    detail::fp2_mul_c1_adx(r.c1.l, s);
    return r;
  }
#endif
  r = fp2_reduce_wide(fp2_mul_wide(a, b));
  return r;
}
// (a0 + a1)(a0 - a1) and 2 a0 a1 on unreduced factors.
__attribute__((aligned(64))) inline Fp2 fp2_square(const Fp2& a) {
  Fp381 s = fp_add_unreduced(a.c0, a.c1), d = fp_sub_unreduced(a.c0, a.c1), t = fp_add_unreduced(a.c0, a.c0);
  return {fp_mul(s, d), fp_mul(t, a.c1)};
}
// (1 + u) * a
BLS_ALWAYS_INLINE Fp2 fp2_mul_by_nonresidue(const Fp2& a) { return {fp_sub(a.c0, a.c1), fp_add(a.c0, a.c1)}; }
BLS_ALWAYS_INLINE Fp2 fp2_conjugate(const Fp2& a) { return {a.c0, fp_neg(a.c1)}; }
inline Fp2 fp2_mul_by_fp(const Fp2& a, const Fp381& s) { return {fp_mul(a.c0, s), fp_mul(a.c1, s)}; }

// a1 b1 + a2 b2 with two reductions.
inline Fp2 fp2_sum_of_products(const Fp2& a1, const Fp2& b1, const Fp2& a2, const Fp2& b2) {
  Fp381 x0[4] = {a1.c0, fp_neg(a1.c1), a2.c0, fp_neg(a2.c1)}, y0[4] = {b1.c0, b1.c1, b2.c0, b2.c1};
  Fp381 x1[4] = {a1.c0, a1.c1, a2.c0, a2.c1}, y1[4] = {b1.c1, b1.c0, b2.c1, b2.c0};
  return {fp_sum_of_products(x0, y0), fp_sum_of_products(x1, y1)};
}
inline Fp2 fp2_sum_of_products(const Fp2& a1, const Fp2& b1, const Fp2& a2, const Fp2& b2, const Fp2& a3,
                               const Fp2& b3) {
  Fp381 x0[6] = {a1.c0, fp_neg(a1.c1), a2.c0, fp_neg(a2.c1), a3.c0, fp_neg(a3.c1)};
  Fp381 y0[6] = {b1.c0, b1.c1, b2.c0, b2.c1, b3.c0, b3.c1};
  Fp381 x1[6] = {a1.c0, a1.c1, a2.c0, a2.c1, a3.c0, a3.c1};
  Fp381 y1[6] = {b1.c1, b1.c0, b2.c1, b2.c0, b3.c1, b3.c0};
  return {fp_sum_of_products(x0, y0), fp_sum_of_products(x1, y1)};
}

inline Choice fp2_ct_eq(const Fp2& a, const Fp2& b) { return fp_ct_eq(a.c0, b.c0) & fp_ct_eq(a.c1, b.c1); }
inline Choice fp2_is_zero(const Fp2& a) { return fp_is_zero(a.c0) & fp_is_zero(a.c1); }
inline Fp2 fp2_conditional_select(const Fp2& a, const Fp2& b, Choice c) {
  return {fp_conditional_select(a.c0, b.c0, c), fp_conditional_select(a.c1, b.c1, c)};
}
// Order compares c1 first.
inline Choice fp2_lexicographically_largest(const Fp2& a) {
  return fp_lexicographically_largest(a.c1) | (fp_is_zero(a.c1) & fp_lexicographically_largest(a.c0));
}

[[nodiscard]] CtOption<Fp2> fp2_invert(const Fp2& a);
[[nodiscard]] std::optional<Fp2> fp2_invert_vartime(const Fp2& a);
[[nodiscard]] CtOption<Fp2> fp2_sqrt(const Fp2& a);

BLS_ALWAYS_INLINE Fp2 operator+(const Fp2& a, const Fp2& b) { return fp2_add(a, b); }
BLS_ALWAYS_INLINE Fp2 operator-(const Fp2& a, const Fp2& b) { return fp2_sub(a, b); }
inline Fp2 operator*(const Fp2& a, const Fp2& b) { return fp2_mul(a, b); }
inline Fp2 operator-(const Fp2& a) { return fp2_neg(a); }
inline bool operator==(const Fp2& a, const Fp2& b) { return fp2_ct_eq(a, b).to_bool_vartime(); }

}  // namespace bls12_381
