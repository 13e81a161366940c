/*
 * Draws random field elements and scalars, and recomputes library products from direct formulas so
 * that tests can compare the two. Random tower elements are all built from the base-field draw,
 * and they advance the caller's generator, so a fixed seed repeats the same values only while the
 * order of draws stays the same. The product forms expand each coefficient into sums of products,
 * with the tower reductions written out by hand.
 */
#pragma once
#include <random>

#include "bls12_381/pairing.hpp"

namespace testsupport {
using namespace bls12_381;

// The base field modulus p.
inline constexpr const char* kPHex =
    "1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab";


inline Fp381 rand_fp(std::mt19937_64& rng) {
  std::array<std::uint64_t, 6> l;
  for (auto& x : l) x = rng();
  // The top limb keeps 60 bits, so values from 2^380 up to p - 1 are never drawn; tests reach that
  // end through fp_max.
  l[5] &= 0x0fffffffffffffffULL;  // < 2^380 < p
  return fp_from_canonical(l);
}
// Braces evaluate left to right, so c0 is drawn before c1; call arguments would leave that order
// open.
inline Fp2 rand_fp2(std::mt19937_64& rng) { return {rand_fp(rng), rand_fp(rng)}; }
inline Fp6 rand_fp6(std::mt19937_64& rng) { return {rand_fp2(rng), rand_fp2(rng), rand_fp2(rng)}; }
inline Fp12 rand_fp12(std::mt19937_64& rng) { return {rand_fp6(rng), rand_fp6(rng)}; }
inline Scalar rand_scalar(std::mt19937_64& rng) {
  std::array<std::uint8_t, 64> w;
  for (auto& b : w) b = static_cast<std::uint8_t>(rng());
  return scalar_from_bytes_wide(w);
}
inline Fp381 fp_max() {  // p - 1
  return -Fp381::one();
}
// Left-to-right square and multiply: bits 1,0,1 give base, base^2, then base^5. Squaring also goes
// through mul, so no dedicated squaring routine is involved. An empty bit list returns one.
template <class T, class F>
T pow_bits(T base, const std::vector<bool>& bits_msb_first, F mul, T one) {
  T acc = one;
  for (bool b : bits_msb_first) {
    acc = mul(acc, acc);
    if (b) acc = mul(acc, base);
  }
  return acc;
}
// Reference forms for the faster products of the library, as the field Parts write them.
// The Fp2 product as written: two sums of two products, no Karatsuba step.
inline Fp2 fp2_mul_sop(const Fp2& a, const Fp2& b) {
  // u^2 = -1, so the real part is a0 b0 + (-a1) b1.
  Fp381 x0[2] = {a.c0, fp_neg(a.c1)}, y0[2] = {b.c0, b.c1};
  Fp381 x1[2] = {a.c0, a.c1}, y1[2] = {b.c1, b.c0};
  return {fp_sum_of_products(x0, y0), fp_sum_of_products(x1, y1)};
}
// The Fp6 product as written: schoolbook, six sums of six products.
inline Fp6 fp6_mul_sop(const Fp6& a, const Fp6& b) {
  const Fp381 &a00 = a.c0.c0, &a01 = a.c0.c1, &a10 = a.c1.c0, &a11 = a.c1.c1, &a20 = a.c2.c0, &a21 = a.c2.c1;
  const Fp381 &b00 = b.c0.c0, &b01 = b.c0.c1, &b10 = b.c1.c0, &b11 = b.c1.c1, &b20 = b.c2.c0, &b21 = b.c2.c1;
  // Multiplying by 1 + u maps b0 + b1 u to (b0 - b1) + (b0 + b1) u: 3 + 2u becomes 1 + 5u. So m
  // and p hold the real and imaginary parts for terms that wrap past v^2.
  Fp381 p1 = b10 + b11, m1 = b10 - b11, p2 = b20 + b21, m2 = b20 - b21;
  Fp381 n01 = -a01, n11 = -a11, n21 = -a21;
  // Real parts use an, with the imaginary halves negated; imaginary parts use ap.
  Fp381 an[6] = {a00, n01, a10, n11, a20, n21};
  Fp381 ap[6] = {a00, a01, a10, a11, a20, a21};
  Fp6 r;
  {
    // a1 pairs with b2 and a2 with b1, both wrapped by v^3 = 1 + u.
    Fp381 y[6] = {b00, b01, m2, p2, m1, p1};
    r.c0.c0 = fp_sum_of_products(an, y);
  }
  {
    Fp381 y[6] = {b01, b00, p2, m2, p1, m1};
    r.c0.c1 = fp_sum_of_products(ap, y);
  }
  {
    Fp381 y[6] = {b10, b11, b00, b01, m2, p2};
    r.c1.c0 = fp_sum_of_products(an, y);
  }
  {
    Fp381 y[6] = {b11, b10, b01, b00, p2, m2};
    r.c1.c1 = fp_sum_of_products(ap, y);
  }
  {
    Fp381 y[6] = {b20, b21, b10, b11, b00, b01};
    r.c2.c0 = fp_sum_of_products(an, y);
  }
  {
    Fp381 y[6] = {b21, b20, b11, b10, b01, b00};
    r.c2.c1 = fp_sum_of_products(ap, y);
  }
  return r;
}
// The unit line product as written: each coefficient plus one sum of two products.
inline Fp12 fp12_mul_by_014_unit_sop(const Fp12& f, const Fp2& c1, const Fp2& c4) {
  const Fp2 &a0 = f.c0.c0, &a1 = f.c0.c1, &a2 = f.c0.c2, &b0 = f.c1.c0, &b1 = f.c1.c1, &b2 = f.c1.c2;
  // The sparse factor is 1 + c1 v + c4 v w, with w^2 = v. A term reaching v^3 takes X or Y: b1 v w
  // times c4 v w gives b1 Y in r.c0.c0.
  Fp2 X = fp2_mul_by_nonresidue(c1), Y = fp2_mul_by_nonresidue(c4);
  Fp12 r;
  r.c0.c0 = a0 + fp2_sum_of_products(a2, X, b1, Y);
  r.c0.c1 = a1 + fp2_sum_of_products(a0, c1, b2, Y);
  r.c0.c2 = a2 + fp2_sum_of_products(a1, c1, b0, c4);
  r.c1.c0 = b0 + fp2_sum_of_products(a2, Y, b2, X);
  r.c1.c1 = b1 + fp2_sum_of_products(a0, c4, b0, c1);
  r.c1.c2 = b2 + fp2_sum_of_products(a1, c4, b1, c1);
  return r;
}
inline bool g1_eq(const ProjectiveG1& a, const ProjectiveG1& b) { return g1_ct_eq(a, b).to_bool_vartime(); }
inline bool g2_eq(const ProjectiveG2& a, const ProjectiveG2& b) { return g2_ct_eq(a, b).to_bool_vartime(); }
}  // namespace testsupport
