#pragma once
// Fp6 = Fp2[v]/(v^3 - (1 + u)) and Fp12 = Fp6[w]/(w^2 - v). Constant time except fp12_invert_vartime.
#include <optional>
#include <utility>

#include "bls12_381/fp2.hpp"

namespace bls12_381 {

struct Fp6 {
  Fp2 c0, c1, c2;
  static constexpr Fp6 zero() { return Fp6{Fp2::zero(), Fp2::zero(), Fp2::zero()}; }
  static constexpr Fp6 one() { return Fp6{Fp2::one(), Fp2::zero(), Fp2::zero()}; }
};

struct Fp12 {
  Fp6 c0, c1;
  static constexpr Fp12 zero() { return Fp12{Fp6::zero(), Fp6::zero()}; }
  static constexpr Fp12 one() { return Fp12{Fp6::one(), Fp6::zero()}; }
};

inline Fp6 fp6_add(const Fp6& a, const Fp6& b) { return {a.c0 + b.c0, a.c1 + b.c1, a.c2 + b.c2}; }
inline Fp6 fp6_sub(const Fp6& a, const Fp6& b) { return {a.c0 - b.c0, a.c1 - b.c1, a.c2 - b.c2}; }
inline Fp6 fp6_neg(const Fp6& a) { return {-a.c0, -a.c1, -a.c2}; }
inline Fp6 fp6_mul_by_nonresidue(const Fp6& a) { return {fp2_mul_by_nonresidue(a.c2), a.c0, a.c1}; }
inline Fp6 fp6_conditional_select(const Fp6& a, const Fp6& b, Choice c) {
  return {fp2_conditional_select(a.c0, b.c0, c), fp2_conditional_select(a.c1, b.c1, c),
          fp2_conditional_select(a.c2, b.c2, c)};
}
Fp6 fp6_mul(const Fp6& a, const Fp6& b);
Fp6 fp6_square(const Fp6& a);
[[nodiscard]] CtOption<Fp6> fp6_invert(const Fp6& a);
Fp6 fp6_frobenius(const Fp6& a);
Choice fp6_ct_eq(const Fp6& a, const Fp6& b);

Fp12 fp12_mul(const Fp12& a, const Fp12& b);
Fp12 fp12_square(const Fp12& a);
Fp12 fp12_mul_by_014(const Fp12& f, const Fp2& c0, const Fp2& c1, const Fp2& c4);
Fp12 fp12_mul_by_014_unit(const Fp12& f, const Fp2& c1, const Fp2& c4);
inline Fp12 fp12_conjugate(const Fp12& a) { return {a.c0, fp6_neg(a.c1)}; }
Fp12 fp12_frobenius(const Fp12& a);
Fp12 fp12_frobenius_square(const Fp12& a);
std::pair<Fp2, Fp2> fp4_square(const Fp2& a, const Fp2& b);
Fp12 fp12_cyclotomic_square(const Fp12& a);
// Compressed squaring on the cyclotomic subgroup: c1.c0, c0.c2, c0.c1 and c1.c2 square among
// themselves; c0.c0 and c1.c1 follow from the norm condition when decompressing.
struct Fp12Compressed {
  Fp2 z2, z3, z4, z5;
};
inline Fp12Compressed fp12_compress_cyclotomic(const Fp12& a) { return {a.c1.c0, a.c0.c2, a.c0.c1, a.c1.c2}; }
Fp12Compressed fp12_cyclotomic_square_compressed(const Fp12& a);
Fp12Compressed fp12_cyclotomic_square_compressed(const Fp12Compressed& a);
// Decompresses all values with one inversion; variable time, public values only. False when some
// value has c1.c0 = c0.c2 = 0, which the compressed form cannot resolve.
[[nodiscard]] bool fp12_decompress_cyclotomic_vartime(std::span<const Fp12Compressed> in, std::span<Fp12> out);
// The same in constant time, for at most six values: both formulas are computed and one selected. The
// Choice is false when some value cannot be resolved (its outputs are then meaningless).
[[nodiscard]] Choice fp12_decompress_cyclotomic(std::span<const Fp12Compressed> in, std::span<Fp12> out);
[[nodiscard]] CtOption<Fp12> fp12_invert(const Fp12& a);
// Same value through a variable-time Fp inversion: public values only.
[[nodiscard]] std::optional<Fp12> fp12_invert_vartime(const Fp12& a);
Choice fp12_ct_eq(const Fp12& a, const Fp12& b);
inline Fp12 fp12_conditional_select(const Fp12& a, const Fp12& b, Choice c) {
  return {fp6_conditional_select(a.c0, b.c0, c), fp6_conditional_select(a.c1, b.c1, c)};
}

}  // namespace bls12_381
