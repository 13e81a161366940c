#pragma once
// Complete short-Weierstrass formulas (a = 0) shared by G1 (over Fp) and G2 (over Fp2).
#include "bls12_381/fp12.hpp"
#include "constants.inc"

namespace bls12_381::detail {

inline Fp381 sq(const Fp381& a) { return fp_square(a); }
inline Fp2 sq(const Fp2& a) { return fp2_square(a); }
inline Fp381 dbl(const Fp381& a) { return fp_double(a); }
inline Fp2 dbl(const Fp2& a) { return fp2_double(a); }
inline Choice is_zero(const Fp381& a) { return fp_is_zero(a); }
inline Choice is_zero(const Fp2& a) { return fp2_is_zero(a); }
inline Fp381 sel(const Fp381& a, const Fp381& b, Choice c) { return fp_conditional_select(a, b, c); }
inline Fp2 sel(const Fp2& a, const Fp2& b, Choice c) { return fp2_conditional_select(a, b, c); }
inline Choice eq(const Fp381& a, const Fp381& b) { return fp_ct_eq(a, b); }
inline Choice eq(const Fp2& a, const Fp2& b) { return fp2_ct_eq(a, b); }
template <class F>
F one_of();
template <>
inline Fp381 one_of<Fp381>() { return Fp381::one(); }
template <>
inline Fp2 one_of<Fp2>() { return Fp2::one(); }
template <class F>
F zero_of();
template <>
inline Fp381 zero_of<Fp381>() { return Fp381::zero(); }
template <>
inline Fp2 zero_of<Fp2>() { return Fp2::zero(); }

inline Fp381 mul3(const Fp381& a) { return dbl(a) + a; }
inline Fp2 mul3(const Fp2& a) { return dbl(a) + a; }
template <class F>
F mul4(const F& a) { return dbl(dbl(a)); }
template <class F>
F mul8(const F& a) { return dbl(mul4(a)); }
template <class F>
F mul12(const F& a) { F t = mul4(a); return dbl(t) + t; }
template <class F>
F mul27(const F& a) { F t3 = mul3(a); F t9 = dbl(t3) + t3; return dbl(t9) + t9; }
// b = 4 on E, 4(1 + u) on the twist.
inline Fp381 mul_b(const Fp381& a) { return mul4(a); }
inline Fp2 mul_b(const Fp2& a) { return mul4(fp2_mul_by_nonresidue(a)); }
inline Fp381 mul_b3(const Fp381& a) { return mul12(a); }
inline Fp2 mul_b3(const Fp2& a) { return mul12(fp2_mul_by_nonresidue(a)); }

template <class F>
struct Proj {
  F x, y, z;
};

template <class F>
inline Proj<F> proj_select(const Proj<F>& a, const Proj<F>& b, Choice c) {
  return {sel(a.x, b.x, c), sel(a.y, b.y, c), sel(a.z, b.z, c)};
}

// Renes-Costello-Batina Algorithm 7 with a five-product output stage.
template <class F>
inline Proj<F> proj_add(const Proj<F>& p, const Proj<F>& q) {
  F t0 = p.x * q.x, t1 = p.y * q.y, t2 = p.z * q.z;
  F m = (p.x + p.y) * (q.x + q.y) - (t0 + t1);
  F e = (p.y + p.z) * (q.y + q.z) - (t1 + t2);
  F n = (p.x + p.z) * (q.x + q.z) - (t0 + t2);
  F qq = mul3(t0);
  F b3t2 = mul_b3(t2);
  F s = t1 + b3t2, d = t1 - b3t2;
  F w = mul_b3(n);
  F sw = s + w, de = d - e;
  F k1 = sw * de, k2 = s * e, k3 = w * (qq - de), k4 = (m - sw) * d, k5 = m * qq;
  F k12 = k1 + k2;
  return {k12 + k4, k12 + k3, k2 + k5};
}

// Algorithm 8 (mixed), same output stage; infinity of the affine operand keeps p unchanged.
template <class F>
inline Proj<F> proj_add_mixed(const Proj<F>& p, const F& x2, const F& y2, Choice inf2) {
  F t0 = p.x * x2, t1 = p.y * y2;
  F m = (x2 + y2) * (p.x + p.y) - (t0 + t1);
  F e = y2 * p.z + p.y;
  F n = x2 * p.z + p.x;
  F qq = mul3(t0);
  F b3z = mul_b3(p.z);
  F s = t1 + b3z, d = t1 - b3z;
  F w = mul_b3(n);
  F sw = s + w, de = d - e;
  F k1 = sw * de, k2 = s * e, k3 = w * (qq - de), k4 = (m - sw) * d, k5 = m * qq;
  F k12 = k1 + k2;
  Proj<F> r{k12 + k4, k12 + k3, k2 + k5};
  return proj_select(r, p, inf2);
}

// Algorithm 9; the identity doubles to exactly (0, 1, 0).
template <class F>
inline Proj<F> proj_double(const Proj<F>& p) {
  F t0 = sq(p.y);
  F z3 = mul8(t0);
  F t1 = p.y * p.z;
  F t2 = mul_b3(sq(p.z));
  F x3 = t2 * z3;
  F y3 = t0 + t2;
  F Z3 = t1 * z3;
  t2 = mul3(t2);
  t0 = t0 - t2;
  F Y3 = t0 * y3 + x3;
  F X3 = dbl(t0 * (p.x * p.y));
  Proj<F> r{X3, Y3, Z3};
  return proj_select(r, Proj<F>{zero_of<F>(), one_of<F>(), zero_of<F>()}, is_zero(p.z));
}

// 3P through two 3-isogenies; six products and four squarings.
template <class F>
inline Proj<F> proj_triple(const Proj<F>& p) {
  F s1 = sq(p.y), s2 = sq(p.z);
  F w = mul_b(s2);  // b Z^2
  F m3 = p.x * (s1 + mul3(w));
  F w9 = dbl(mul4(w)) + w;
  F m4 = p.y * (s1 - w9);
  F m5 = p.z * (s1 - w);
  F s6 = sq(m4), s7 = sq(m5);
  F v = mul_b(s7);
  F v27 = mul27(v);
  F v81 = mul3(v27);
  F v243 = mul3(v81);
  return {mul3(m3 * (s6 - v81)), m4 * (s6 + v243), mul27(m5 * (s6 + v27))};
}

template <class F>
inline Proj<F> proj_neg(const Proj<F>& p) {
  return {p.x, -p.y, p.z};
}

template <class F>
inline Choice proj_eq(const Proj<F>& a, const Proj<F>& b) {
  Choice z1 = is_zero(a.z), z2 = is_zero(b.z);
  Choice same = eq(a.x * b.z, b.x * a.z) & eq(a.y * b.z, b.y * a.z);
  return (z1 & z2) | ((!z1) & (!z2) & same);
}

// [x]P for the curve parameter x = -0xd201000000010000.
template <class F>
inline Proj<F> proj_mul_by_x(const Proj<F>& p) {
  Proj<F> acc{zero_of<F>(), one_of<F>(), zero_of<F>()};
  Proj<F> tmp = p;
  std::uint64_t e = 0x6900800000008000ULL;
  while (e) {  // public constant
    tmp = proj_double(tmp);
    if (e & 1) acc = proj_add(acc, tmp);
    e >>= 1;
  }
  return proj_neg(acc);
}

// Base-27 fixed-window multiplication by a canonical 32-byte little-endian scalar (bit 255 ignored).
template <class F>
inline Proj<F> proj_mul_bytes(const Proj<F>& p, const std::array<std::uint8_t, 32>& k) {
  std::uint32_t w[8];
  for (int i = 0; i < 8; ++i)
    w[i] = static_cast<std::uint32_t>(k[4 * i]) | (static_cast<std::uint32_t>(k[4 * i + 1]) << 8) |
           (static_cast<std::uint32_t>(k[4 * i + 2]) << 16) | (static_cast<std::uint32_t>(k[4 * i + 3]) << 24);
  w[7] &= 0x7fffffffU;
  std::uint8_t t[162];
  for (int i = 0; i < 161; ++i) {
    std::uint64_t rem = 0;
    for (int j = 7; j >= 0; --j) {
      std::uint64_t cur = (rem << 32) | w[j];
      w[j] = static_cast<std::uint32_t>(cur / 3);  // division by a constant: multiply-shift, no branch
      rem = cur - 3 * static_cast<std::uint64_t>(w[j]);
    }
    t[i] = static_cast<std::uint8_t>(rem);
  }
  t[161] = 0;
  Proj<F> T[26];
  T[0] = p;
  for (int i = 0; i < 12; ++i) {
    T[2 * i + 1] = proj_double(T[i]);
    T[2 * i + 2] = proj_add(T[2 * i + 1], p);
  }
  T[25] = proj_double(T[12]);
  const Proj<F> id{zero_of<F>(), one_of<F>(), zero_of<F>()};
  Proj<F> acc = id;
  for (int j = 53; j >= 0; --j) {
    std::uint8_t d = static_cast<std::uint8_t>(t[3 * j] + 3 * t[3 * j + 1] + 9 * t[3 * j + 2]);
    Proj<F> s = id;
    for (int e = 0; e < 26; ++e) s = proj_select(s, T[e], ct_eq_u64(d, static_cast<std::uint64_t>(e + 1)));
    acc = proj_triple(proj_triple(proj_triple(acc)));
    acc = proj_add(acc, s);
  }
  return acc;
}

}  // namespace bls12_381::detail
