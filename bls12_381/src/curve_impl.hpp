#pragma once
// Complete short-Weierstrass formulas (a = 0) shared by G1 (over Fp) and G2 (over Fp2).
#include <type_traits>

#include "bls12_381/fp12.hpp"
#include "constants.inc"
#include "glv.hpp"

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
// Selects the infinity flag of a point: b where c is set, else a.
inline Choice sel_byte(Choice a, Choice b, Choice c) {
  return Choice::from_bit(static_cast<std::uint8_t>((b.unwrap_u8() & c.mask()) | (a.unwrap_u8() & ~c.mask())));
}
// Limb-by-limb copy through registers. Field results are stored a limb at a time; a 16-byte vector copy
// of them right after (what the compiler emits for a plain struct copy) misses store forwarding.
inline void put(Fp381& d, const Fp381& s) {
  for (int i = 0; i < 6; ++i) {
    std::uint64_t v = s.l[i];
    __asm__("" : "+r"(v));
    d.l[i] = v;
  }
}
inline void put(Fp2& d, const Fp2& s) {
  put(d.c0, s.c0);
  put(d.c1, s.c1);
}
// Sums and differences that only feed products: over Fp they may stay below 2p, which every product and
// sum-of-products kernel accepts (the sums of two products formed here stay below 5p^2 < p 2^384).
// Over Fp2 the products negate coefficients, so the operands stay reduced.
inline Fp381 add_u(const Fp381& a, const Fp381& b) { return fp_add_unreduced(a, b); }
inline Fp381 sub_u(const Fp381& a, const Fp381& b) { return fp_sub_unreduced(a, b); }
inline Fp2 add_u(const Fp2& a, const Fp2& b) { return a + b; }
inline Fp2 sub_u(const Fp2& a, const Fp2& b) { return a - b; }
// a b + c d with one reduction per coefficient.
inline Fp381 sop2(const Fp381& a, const Fp381& b, const Fp381& c, const Fp381& d) {
  Fp381 x[2], y[2];
  put(x[0], a);
  put(x[1], c);
  put(y[0], b);
  put(y[1], d);
  return fp_sum_of_products(x, y);
}
// Over Fp2: two Karatsuba products added unreduced, one reduction per coefficient.
inline Fp2 sop2(const Fp2& a, const Fp2& b, const Fp2& c, const Fp2& d) {
  Fp2Wide x = fp2_mul_wide(a, b), y = fp2_mul_wide(c, d);
  return {fp_reduce_wide(fp_wide_add(x.c0, y.c0)), fp_reduce_wide(fp_wide_add(x.c1, y.c1))};
}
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
inline Proj<F> make_proj(const F& x, const F& y, const F& z) {
  Proj<F> r;
  put(r.x, x);
  put(r.y, y);
  put(r.z, z);
  return r;
}

template <class F>
inline Proj<F> proj_select(const Proj<F>& a, const Proj<F>& b, Choice c) {
  return {sel(a.x, b.x, c), sel(a.y, b.y, c), sel(a.z, b.z, c)};
}

// Renes-Costello-Batina Algorithm 7; the three outputs are sums of two products each.
template <class F>
inline Proj<F> proj_add(const Proj<F>& p, const Proj<F>& q) {
  F t0 = p.x * q.x, t1 = p.y * q.y, t2 = p.z * q.z;
  F m = add_u(p.x, p.y) * add_u(q.x, q.y) - (t0 + t1);
  F e = add_u(p.y, p.z) * add_u(q.y, q.z) - (t1 + t2);
  F n = add_u(p.x, p.z) * add_u(q.x, q.z) - (t0 + t2);
  F qq = mul3(t0);
  F b3t2 = mul_b3(t2);
  F s = add_u(t1, b3t2), d = sub_u(t1, b3t2);  // product operands only
  F w = mul_b3(n);
  return make_proj(sop2(m, d, -e, w), sop2(d, s, w, qq), sop2(s, e, qq, m));
}

// Algorithm 8 (mixed), same output stage; infinity of the affine operand keeps p unchanged.
template <class F>
inline Proj<F> proj_add_mixed(const Proj<F>& p, const F& x2, const F& y2, Choice inf2) {
  F t0 = p.x * x2, t1 = p.y * y2;
  F m = add_u(x2, y2) * add_u(p.x, p.y) - (t0 + t1);
  F e = y2 * p.z + p.y;
  F n = x2 * p.z + p.x;
  F qq = mul3(t0);
  F b3z = mul_b3(p.z);
  F s = add_u(t1, b3z), d = sub_u(t1, b3z);  // product operands only
  F w = mul_b3(n);
  return proj_select(make_proj(sop2(m, d, -e, w), sop2(d, s, w, qq), sop2(s, e, qq, m)), p, inf2);
}

// Algorithm 9: X3 = 2XY(Y^2 - 9bZ^2), Y3 = Y^4 + 18bY^2Z^2 - 27b^2Z^4, Z3 = 8Y^3Z. Over Fp (squares cost
// as much as products) Y3 = t0 y3 + t2 z3 is one sum of products; over Fp2 (squares are cheaper)
// Y3 = (Y^2 + 9bZ^2)^2 - 12(3bZ^2)^2 and 2YZ = (Y + Z)^2 - Y^2 - Z^2. An identity (0, Y, 0) doubles to
// another identity (0, Y^4, 0); proj_double makes it canonical.
template <class F>
inline Proj<F> proj_double_raw(const Proj<F>& p) {
  if constexpr (std::is_same_v<F, Fp2>) {
    F b = sq(p.y), c = sq(p.z);
    F e = mul_b3(c);
    F f = mul3(e);
    F X3 = dbl((p.x * p.y) * (b - f));
    F Y3 = sq(b + f) - mul12(sq(e));
    F h = sq(p.y + p.z) - (b + c);
    F Z3 = mul4(b * h);
    return make_proj(X3, Y3, Z3);
  } else {
    F t0 = sq(p.y);
    F z3 = mul8(t0);
    F t1 = p.y * p.z;
    F t2 = mul_b3(sq(p.z));
    F y3 = add_u(t0, t2);  // product operands only
    F Z3 = t1 * z3;
    F u0 = sub_u(t0, mul3(t2));
    F Y3 = sop2(u0, y3, t2, z3);
    F X3 = dbl(u0 * (p.x * p.y));
    return make_proj(X3, Y3, Z3);
  }
}
// The identity doubles to exactly (0, 1, 0).
template <class F>
inline Proj<F> proj_double(const Proj<F>& p) {
  return proj_select(proj_double_raw(p), Proj<F>{zero_of<F>(), one_of<F>(), zero_of<F>()}, is_zero(p.z));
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

// Jacobian coordinates (X / Z^2, Y / Z^3): a doubling costs two products and five squarings and needs
// no multiple of b, against the complete homogeneous formula's four products (three over Fp2), squarings
// and a multiple of b. A point with Y = 0 doubles to Z = 0, and Z = 0 stays 0.
template <class F>
struct Jac {
  F x, y, z;
};
// dbl-2009-l on b2 = 2 Y^2, so (X + b2)^2 - X^2 - b2^2 is D = 4 X Y^2 and 2 b2^2 is 8 Y^4 directly.
template <class F>
inline Jac<F> jac_double(const Jac<F>& p) {
  F a = sq(p.x), b2 = dbl(sq(p.y));
  F c4 = sq(b2);
  F d = sq(add_u(p.x, b2)) - (a + c4);
  F e = mul3(a);
  F x3 = sq(e) - dbl(d);
  Jac<F> r;
  put(r.x, x3);
  put(r.y, e * sub_u(d, x3) - dbl(c4));
  put(r.z, dbl(p.y * p.z));
  return r;
}
// Homogeneous (X : Y : Z) is Jacobian (X Z, Y Z^2, Z); the identity (Z = 0) becomes (1, 1, 0), which
// doubles to itself and maps back to (0 : 1 : 0).
template <class F>
inline Jac<F> jac_from_proj(const Proj<F>& p) {
  Choice id = is_zero(p.z);
  return {sel(p.x * p.z, one_of<F>(), id), sel(p.y * sq(p.z), one_of<F>(), id), p.z};
}
template <class F>
inline Proj<F> proj_from_jac(const Jac<F>& j) {
  return make_proj(j.x * j.z, j.y, sq(j.z) * j.z);
}

// [x]P for the curve parameter x = -0xd201000000010000: 63 doublings in Jacobian form, the five
// additions complete (homogeneous), the accumulator starting at the first multiple it would have added
// to the identity. Exact for every input.
template <class F>
inline Proj<F> proj_mul_by_x(const Proj<F>& p) {
  Jac<F> tmp = jac_from_proj(p);
  std::uint64_t e = 0x6900800000008000ULL;  // |x| >> 1, public
  while (!(e & 1)) {
    tmp = jac_double(tmp);
    e >>= 1;
  }
  tmp = jac_double(tmp);
  Proj<F> acc = proj_from_jac(tmp);
  e >>= 1;
  while (e) {
    tmp = jac_double(tmp);
    if (e & 1) acc = proj_add(acc, proj_from_jac(tmp));
    e >>= 1;
  }
  return proj_neg(acc);
}

// ---- constant-time multiplication by split scalars (see glv.hpp) ----

// t[k] = [k]p for k = 0..16 (t[0] the canonical identity): eight doublings, seven additions.
template <class F>
inline void proj_multiples(const Proj<F>& p, Proj<F> (&t)[kTableSize + 1]) {
  t[0] = Proj<F>{zero_of<F>(), one_of<F>(), zero_of<F>()};
  t[1] = p;
  for (int k = 2; k <= kTableSize; ++k) t[k] = (k % 2 == 0) ? proj_double_raw(t[k / 2]) : proj_add(t[k - 1], p);
}

// t[d.mag], negated when d.neg: every entry is read in full and the one wanted kept by mask, two limbs
// at a time, in passes of nine accumulators so that they stay in vector registers.
template <class F>
inline Proj<F> proj_lookup(const Proj<F> (&t)[kTableSize + 1], SignedDigit d) {
  using V = std::uint64_t __attribute__((vector_size(16)));
  constexpr std::size_t kWords = sizeof(Proj<F>) / sizeof(V), kPass = 9;
  static_assert(sizeof(Proj<F>) % sizeof(V) == 0 && kWords % kPass == 0);
  const unsigned char* base = reinterpret_cast<const unsigned char*>(t);
  Proj<F> r;
  unsigned char* out = reinterpret_cast<unsigned char*>(&r);
  for (std::size_t first = 0; first < kWords; first += kPass) {
    V acc[kPass] = {};
    for (int e = 0; e <= kTableSize; ++e) {
      std::uint64_t m = ct_eq_u64(d.mag, static_cast<std::uint64_t>(e)).mask();
      V mv = {m, m};
      for (std::size_t w = 0; w < kPass; ++w) {
        V x;
        __builtin_memcpy(&x, base + (static_cast<std::size_t>(e) * kWords + first + w) * sizeof(V), sizeof(V));
        acc[w] |= x & mv;
      }
    }
    __builtin_memcpy(out + first * sizeof(V), acc, sizeof(acc));
  }
  r.y = sel(r.y, -r.y, Choice::from_bit(d.neg));
  return r;
}

// sum over j of t[j][digits of part j], most significant window first; five doublings per window.
template <class F, int Dims, int D>
inline Proj<F> proj_mul_digits(const Proj<F> (&t)[Dims][kTableSize + 1], const SignedDigit (&d)[Dims][D]) {
  Proj<F> acc = proj_lookup(t[0], d[0][D - 1]);
  for (int j = 1; j < Dims; ++j) acc = proj_add(acc, proj_lookup(t[j], d[j][D - 1]));
  for (int i = D - 2; i >= 0; --i) {
    for (int k = 0; k < kWindow; ++k) acc = proj_double_raw(acc);
    for (int j = 0; j < Dims; ++j) acc = proj_add(acc, proj_lookup(t[j], d[j][i]));
  }
  return acc;
}

}  // namespace bls12_381::detail
