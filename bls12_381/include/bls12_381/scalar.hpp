#pragma once
// The BLS12-381 scalar field: integers modulo the group order q (also called r), four 64-bit limbs in
// Montgomery form (R = 2^256), always fully reduced. Constant time except the text form.
#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>

#include "bls12_381/ct.hpp"
#include "bls12_381/detail/limbs.hpp"
#include "bls12_381/detail/scalar_kernel.hpp"

namespace bls12_381 {

struct Scalar {
  std::uint64_t l[4];

  // q as plain limbs (not an element).
  static constexpr std::uint64_t MODULUS[4] = {0xffffffff00000001ULL, 0x53bda402fffe5bfeULL,
                                               0x3339d80809a1d805ULL, 0x73eda753299d7d48ULL};
  // -q^-1 mod 2^64.
  static constexpr std::uint64_t INV = 0xfffffffeffffffffULL;
  // q - 1 = 2^S t with t odd.
  static constexpr std::uint32_t S = 32;
  // Every integer of this many bits lies below q.
  static constexpr std::uint32_t CAPACITY = 254;
  // 2^256, 2^512 and 2^768 mod q; R is the Montgomery form of one.
  static const Scalar R, R2, R3;
  // 7 in Montgomery form: the multiplicative generator.
  static const Scalar GENERATOR;
  // 7^t, a primitive 2^32-th root of unity (Montgomery form).
  static const Scalar ROOT_OF_UNITY;

  static constexpr Scalar zero() { return Scalar{{0, 0, 0, 0}}; }
  static constexpr Scalar one();
};
inline constexpr Scalar Scalar::R{{0x00000001fffffffeULL, 0x5884b7fa00034802ULL, 0x998c4fefecbc4ff5ULL,
                                   0x1824b159acc5056fULL}};
inline constexpr Scalar Scalar::R2{{0xc999e990f3f29c6dULL, 0x2b6cedcb87925c23ULL, 0x05d314967254398fULL,
                                    0x0748d9d99f59ff11ULL}};
inline constexpr Scalar Scalar::R3{{0xc62c1807439b73afULL, 0x1b3e0d188cf06990ULL, 0x73d13c71c7b5f418ULL,
                                    0x6e2a5bb9c8db33e9ULL}};
inline constexpr Scalar Scalar::GENERATOR{{0x0000000efffffff1ULL, 0x17e363d300189c0fULL, 0xff9c57876f8457b0ULL,
                                           0x351332208fc5a8c4ULL}};
inline constexpr Scalar Scalar::ROOT_OF_UNITY{{0xb9b58d8c5f0e466aULL, 0x5b1b4c801819d7ecULL,
                                               0x0af53ae352a31e64ULL, 0x5bf3adda19e9b27bULL}};
inline constexpr Scalar Scalar::one() { return R; }

#ifndef BLS_NO_ADX_KERNELS
namespace detail {
// The element of a result held in registers, its odd limbs written through the signed type (see
// store_limb_signed).
[[gnu::always_inline]] inline Scalar scalar_from_registers(u64 r0, u64 r1, u64 r2, u64 r3) {
  Scalar r;
  r.l[0] = r0;
  store_limb_signed(&r.l[1], r1);
  r.l[2] = r2;
  store_limb_signed(&r.l[3], r3);
  return r;
}
[[gnu::always_inline]] inline Scalar scalar_from_registers(const ScalarLimbs& v) {
  return scalar_from_registers(v.l[0], v.l[1], v.l[2], v.l[3]);
}
}  // namespace detail
#endif

// a * b / R. a is an element (below q); b may be any 256-bit value, which is how raw integers enter.
// The kernel's result is returned from its registers (see ScalarLimbs), so this and the operations
// below are forced inline: out of line, the result would come back through a temporary (see fp.hpp).
[[gnu::always_inline]] inline Scalar scalar_montgomery_mul(const Scalar& a, const Scalar& b) {
#ifndef BLS_NO_ADX_KERNELS
  if (detail::kHaveMulxAdx) [[likely]] {  // CPU feature, not data
    const detail::ScalarLimbs v = detail::scalar_mul_adx(a.l, b.l);
    return detail::scalar_from_registers(v);
  }
#endif
  Scalar r;
  detail::scalar_mont_mul(r.l, a.l, b.l);
  return r;
}
[[gnu::always_inline]] inline Scalar scalar_square(const Scalar& a) {
#ifndef BLS_NO_ADX_KERNELS
  if (detail::kHaveMulxAdx) [[likely]] {
    const detail::ScalarLimbs v = detail::scalar_square_adx(a.l);
    return detail::scalar_from_registers(v);
  }
#endif
  Scalar r;
  detail::scalar_mont_square(r.l, a.l);
  return r;
}
// a^2 / R below 2q but not always below q: not an element, only the second operand of a product, an
// operand of scalar_sub_below_2q or the first of scalar_sub (whose difference is then below 2q as well).
// Saves the square's final subtraction where the value goes nowhere else.
[[gnu::always_inline]] inline Scalar scalar_square_below_2q(const Scalar& a) {
#ifndef BLS_NO_ADX_KERNELS
  if (detail::kHaveMulxAdx) [[likely]] {
    const detail::ScalarLimbs v = detail::scalar_square_adx<false>(a.l);
    return detail::scalar_from_registers(v);
  }
#endif
  return scalar_square(a);
}
// a + b for elements a, b, left below 2q: the same kind of value as scalar_square_below_2q's.
[[gnu::always_inline]] inline Scalar scalar_add_below_2q(const Scalar& a, const Scalar& b) {
#ifndef BLS_NO_ADX_KERNELS
  detail::u64 r0, r1, r2, r3;
  detail::scalar_add_nored_limbs(r0, r1, r2, r3, a.l, b.l);
  return detail::scalar_from_registers(r0, r1, r2, r3);
#else
  Scalar r;
  detail::u64 carry = 0;
  for (int i = 0; i < 4; ++i) r.l[i] = detail::adc(a.l[i], b.l[i], carry);
  return r;
#endif
}
// a - b for a, b below 2q (elements or values of the two forms above), below 2q: 2q is added where the
// difference borrows.
[[gnu::always_inline]] inline Scalar scalar_sub_below_2q(const Scalar& a, const Scalar& b) {
#ifndef BLS_NO_ADX_KERNELS
  detail::u64 r0, r1, r2, r3;
  detail::scalar_sub_2q_limbs(r0, r1, r2, r3, a.l, b.l);
  return detail::scalar_from_registers(r0, r1, r2, r3);
#else
  static constexpr detail::u64 k2Q[4] = {0xfffffffe00000002ULL, 0xa77b4805fffcb7fdULL, 0x6673b0101343b00aULL,
                                         0xe7db4ea6533afa90ULL};
  Scalar r;
  detail::sub_modn<4>(r.l, a.l, b.l, k2Q);
  return r;
#endif
}
[[gnu::always_inline]] inline Scalar scalar_add(const Scalar& a, const Scalar& b) {
#ifndef BLS_NO_ADX_KERNELS
  detail::u64 r0, r1, r2, r3;
  detail::scalar_add_limbs(r0, r1, r2, r3, a.l, b.l);
  return detail::scalar_from_registers(r0, r1, r2, r3);
#else
  Scalar r;
  detail::add_mod<4>(r.l, a.l, b.l, Scalar::MODULUS);
  return r;
#endif
}
[[gnu::always_inline]] inline Scalar scalar_sub(const Scalar& a, const Scalar& b) {
#ifndef BLS_NO_ADX_KERNELS
  detail::u64 r0, r1, r2, r3;
  detail::scalar_sub_limbs(r0, r1, r2, r3, a.l, b.l);
  return detail::scalar_from_registers(r0, r1, r2, r3);
#else
  Scalar r;
  detail::sub_modn<4>(r.l, a.l, b.l, Scalar::MODULUS);
  return r;
#endif
}
[[gnu::always_inline]] inline Scalar scalar_neg(const Scalar& a) {
  Scalar r;
  detail::neg_mod<4>(r.l, a.l, Scalar::MODULUS);
  return r;
}
[[gnu::always_inline]] inline Scalar scalar_double(const Scalar& a) {
#ifndef BLS_NO_ADX_KERNELS
  return scalar_add(a, a);
#else
  detail::u64 s[4] = {a.l[0] << 1, (a.l[1] << 1) | (a.l[0] >> 63), (a.l[2] << 1) | (a.l[1] >> 63),
                      (a.l[3] << 1) | (a.l[2] >> 63)};
  Scalar r;
  detail::sub_mod_once<4>(r.l, s, 0, Scalar::MODULUS);
  return r;
#endif
}

// Canonical value as four little-endian limbs.
inline std::array<std::uint64_t, 4> scalar_montgomery_reduce(const Scalar& a) {
  detail::u64 t[8] = {a.l[0], a.l[1], a.l[2], a.l[3], 0, 0, 0, 0};
  std::array<std::uint64_t, 4> r;
  detail::mont_reduce<4>(r.data(), t, Scalar::MODULUS, Scalar::INV);
  return r;
}
// The 32-byte little-endian canonical encoding.
inline std::array<std::uint8_t, 32> scalar_to_bytes(const Scalar& a) {
  auto c = scalar_montgomery_reduce(a);
  std::array<std::uint8_t, 32> out;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<std::uint8_t>(c[i] >> (8 * j));
  return out;
}

// Present exactly when the little-endian value is below q. Always multiplies by R2.
[[nodiscard]] inline CtOption<Scalar> scalar_from_canonical_bytes(std::span<const std::uint8_t, 32> b) {
  Scalar raw;
  for (int i = 0; i < 4; ++i) {
    std::uint64_t v = 0;
    for (int j = 7; j >= 0; --j) v = (v << 8) | b[8 * i + j];
    raw.l[i] = v;
  }
  Choice ok = Choice::from_bit(static_cast<std::uint8_t>(detail::lt<4>(raw.l, Scalar::MODULUS)));
  return {scalar_montgomery_mul(Scalar::R2, raw), ok};
}
[[nodiscard]] inline CtOption<Scalar> scalar_from_canonical_bytes(const std::array<std::uint8_t, 32>& b) {
  return scalar_from_canonical_bytes(std::span<const std::uint8_t, 32>(b));
}
// Same operation as scalar_from_canonical_bytes (the 32 bytes are four little-endian limbs).
[[nodiscard]] inline CtOption<Scalar> scalar_from_raw(std::span<const std::uint8_t, 32> b) {
  return scalar_from_canonical_bytes(b);
}
// Canonical four-limb value (each below q in total) -> element; present when below q.
[[nodiscard]] inline CtOption<Scalar> scalar_from_limbs(const std::array<std::uint64_t, 4>& v) {
  Scalar raw{{v[0], v[1], v[2], v[3]}};
  Choice ok = Choice::from_bit(static_cast<std::uint8_t>(detail::lt<4>(raw.l, Scalar::MODULUS)));
  return {scalar_montgomery_mul(Scalar::R2, raw), ok};
}

// (low + 2^256 high) mod q for 64 little-endian bytes.
inline Scalar scalar_from_bytes_wide(std::span<const std::uint8_t, 64> b) {
  Scalar lo, hi;
  for (int i = 0; i < 4; ++i) {
    std::uint64_t v = 0, w = 0;
    for (int j = 7; j >= 0; --j) {
      v = (v << 8) | b[8 * i + j];
      w = (w << 8) | b[32 + 8 * i + j];
    }
    lo.l[i] = v;
    hi.l[i] = w;
  }
  return scalar_add(scalar_montgomery_mul(Scalar::R2, lo), scalar_montgomery_mul(Scalar::R3, hi));
}

inline Scalar scalar_from_u64(std::uint64_t v) {
  return scalar_montgomery_mul(Scalar::R2, Scalar{{v, 0, 0, 0}});
}

inline Choice bls_scalar_ct_eq(const Scalar& a, const Scalar& b) {
  Choice c = ct_eq_u64(a.l[0], b.l[0]);
  c = c & ct_eq_u64(a.l[1], b.l[1]);
  c = c & ct_eq_u64(a.l[2], b.l[2]);
  c = c & ct_eq_u64(a.l[3], b.l[3]);
  return c;
}
inline Choice scalar_is_zero(const Scalar& a) {
  return ct_is_zero_u64(a.l[0] | a.l[1] | a.l[2] | a.l[3]);
}
inline Choice scalar_is_odd(const Scalar& a) {
  return Choice::from_bit(static_cast<std::uint8_t>(scalar_montgomery_reduce(a)[0] & 1));
}
// b when c is 1, else a.
inline Scalar scalar_conditional_select(const Scalar& a, const Scalar& b, Choice c) {
  std::uint64_t m = c.mask();
  Scalar r;
  for (int i = 0; i < 4; ++i) r.l[i] = detail::csel(a.l[i], b.l[i], m);
  return r;
}

// Uniform element from 64 bytes of the operating system's random source; aborts if it fails.
Scalar scalar_random();
// a^-1 by a fixed number of binary-GCD steps (the same operations for every a); absent (value zero)
// for zero.
[[nodiscard]] CtOption<Scalar> scalar_invert(const Scalar& a);
namespace detail {
// The value of scalar_invert with the MULX/ADX matrix updates (adx; the CPU must have them) or the
// portable ones.
Scalar scalar_gcd_invert(const Scalar& a, bool adx);
}  // namespace detail
// a^((t-1)/2) with q - 1 = 2^32 t, by a fixed addition chain.
Scalar scalar_pow_t_minus1_over2(const Scalar& a);
// a^e for a public little-endian exponent (variable time in e only).
Scalar scalar_pow_vartime(const Scalar& a, const std::array<std::uint64_t, 4>& e);
// "0x" and 64 lower-case hex digits, most significant first.
std::string scalar_debug_fmt(const Scalar& a);
void scalar_debug_fmt(const Scalar& a, std::ostream& sink);

// Square root in constant time: (is_square, root). For a non-square, root^2 = ROOT_OF_UNITY * a.
struct SqrtResult {
  Choice is_square;
  Scalar root;
};
SqrtResult scalar_sqrt(const Scalar& a);
// A square root of num / den by one exponentiation and no inversion; is_square is false when den is zero or
// num / den is not a square (root is then meaningless). Constant time, as scalar_sqrt.
SqrtResult scalar_sqrt_ratio(const Scalar& num, const Scalar& den);

// Operators for readable circuit and prover code.
[[gnu::always_inline]] inline Scalar operator+(const Scalar& a, const Scalar& b) { return scalar_add(a, b); }
[[gnu::always_inline]] inline Scalar operator-(const Scalar& a, const Scalar& b) { return scalar_sub(a, b); }
[[gnu::always_inline]] inline Scalar operator*(const Scalar& a, const Scalar& b) { return scalar_montgomery_mul(a, b); }
[[gnu::always_inline]] inline Scalar operator-(const Scalar& a) { return scalar_neg(a); }
[[gnu::always_inline]] inline Scalar& operator+=(Scalar& a, const Scalar& b) { return a = scalar_add(a, b); }
[[gnu::always_inline]] inline Scalar& operator-=(Scalar& a, const Scalar& b) { return a = scalar_sub(a, b); }
[[gnu::always_inline]] inline Scalar& operator*=(Scalar& a, const Scalar& b) { return a = scalar_montgomery_mul(a, b); }
// Equality as a truth value (constant-time comparison underneath).
inline bool operator==(const Scalar& a, const Scalar& b) { return bls_scalar_ct_eq(a, b).to_bool_vartime(); }
inline std::ostream& operator<<(std::ostream& os, const Scalar& a) {
  scalar_debug_fmt(a, os);
  return os;
}

}  // namespace bls12_381
