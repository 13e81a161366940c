#pragma once
// Portable multi-limb primitives shared by the base and scalar fields. Fixed-size loops, no
// data-dependent branches; the compiler unrolls them.
#include <cstddef>
#include <cstdint>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace bls12_381::detail {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

#if defined(__x86_64__)
// a + b + carry -> (sum, carry out in {0,1})
inline u64 adc(u64 a, u64 b, u64& carry) {
  unsigned long long r;
  carry = _addcarry_u64(static_cast<unsigned char>(carry), a, b, &r);
  return r;
}
// a - b - borrow -> (difference, borrow out in {0,1})
inline u64 sbb(u64 a, u64 b, u64& borrow) {
  unsigned long long r;
  borrow = _subborrow_u64(static_cast<unsigned char>(borrow), a, b, &r);
  return r;
}
#else
inline u64 adc(u64 a, u64 b, u64& carry) {
  u128 t = static_cast<u128>(a) + b + carry;
  carry = static_cast<u64>(t >> 64);
  return static_cast<u64>(t);
}
inline u64 sbb(u64 a, u64 b, u64& borrow) {
  u128 t = static_cast<u128>(a) - b - borrow;
  borrow = static_cast<u64>(t >> 127);
  return static_cast<u64>(t);
}
#endif
// a + b*c + carry -> (low, carry out = high)
inline u64 mac(u64 a, u64 b, u64 c, u64& carry) {
  u128 t = static_cast<u128>(b) * c + a + carry;
  carry = static_cast<u64>(t >> 64);
  return static_cast<u64>(t);
}

// b when mask is all ones, a when it is zero. A cmov keeps it branch-free and stops the compiler from
// vectorising limb selections through memory (store-forwarding stalls).
inline u64 csel(u64 a, u64 b, u64 mask) {
#if defined(__x86_64__)
  __asm__("test %2, %2\n\tcmovnz %1, %0" : "+r"(a) : "r"(b), "r"(mask) : "cc");
  return a;
#else
  return a ^ (mask & (a ^ b));
#endif
}

// Writes a limb held in a register through the signed type. Stores of one type to consecutive
// addresses may be gathered into vector registers for one wide store, and that gathering lies on the
// latency of whatever reads the limbs back next (about a fifth of a base-field product in a chain of
// them). Stores of the signed and the unsigned type are not gathered together, so a kernel's result
// written with the two alternating goes from each register straight to memory. (Either type may
// access the limb.)
[[gnu::always_inline]] inline void store_limb_signed(u64* r, u64 v) {
  *reinterpret_cast<std::int64_t*>(r) = static_cast<std::int64_t>(v);
}

// r = a - m if a >= m else a (a < 2m, a fits N limbs plus `hi` extra bit).
template <std::size_t N>
inline void sub_mod_once(u64 r[N], const u64 a[N], u64 hi, const u64 m[N]) {
  u64 d[N];
  u64 borrow = 0;
  for (std::size_t i = 0; i < N; ++i) d[i] = sbb(a[i], m[i], borrow);
  // (hi:a) - m underflows exactly when hi < borrow; then a < m and a is kept.
  u64 keep = 0 - static_cast<u64>(hi < borrow);
  for (std::size_t i = 0; i < N; ++i) r[i] = csel(d[i], a[i], keep);
}

// Montgomery reduction of a 2N-limb value t < m*2^(64N): returns t * 2^(-64N) mod m, fully reduced.
template <std::size_t N>
inline void mont_reduce(u64 r[N], u64 t[2 * N], const u64 m[N], u64 inv) {
  u64 carry2 = 0;
  for (std::size_t i = 0; i < N; ++i) {
    u64 k = t[i] * inv;
    u64 carry = 0;
    for (std::size_t j = 0; j < N; ++j) t[i + j] = mac(t[i + j], k, m[j], carry);
    // carry is a full limb, carry2 a single bit
    u64 c = carry2;
    t[i + N] = adc(t[i + N], carry, c);
    carry2 = c;
  }
  sub_mod_once<N>(r, t + N, carry2, m);
}

template <std::size_t N>
inline void mul_wide(u64 t[2 * N], const u64 a[N], const u64 b[N]) {
  for (std::size_t i = 0; i < 2 * N; ++i) t[i] = 0;
  for (std::size_t i = 0; i < N; ++i) {
    u64 carry = 0;
    for (std::size_t j = 0; j < N; ++j) t[i + j] = mac(t[i + j], a[i], b[j], carry);
    t[i + N] = carry;
  }
}

template <std::size_t N>
inline void square_wide(u64 t[2 * N], const u64 a[N]) {
  for (std::size_t i = 0; i < 2 * N; ++i) t[i] = 0;
  // cross products
  for (std::size_t i = 0; i + 1 < N; ++i) {
    u64 carry = 0;
    for (std::size_t j = i + 1; j < N; ++j) t[i + j] = mac(t[i + j], a[i], a[j], carry);
    t[i + N] = carry;
  }
  // double
  t[2 * N - 1] = t[2 * N - 2] >> 63;
  for (std::size_t i = 2 * N - 2; i > 0; --i) t[i] = (t[i] << 1) | (t[i - 1] >> 63);
  t[0] <<= 1;
  // diagonal squares
  u64 carry = 0;
  for (std::size_t i = 0; i < N; ++i) {
    u128 sq = static_cast<u128>(a[i]) * a[i];
    t[2 * i] = adc(t[2 * i], static_cast<u64>(sq), carry);
    t[2 * i + 1] = adc(t[2 * i + 1], static_cast<u64>(sq >> 64), carry);
  }
}

template <std::size_t N>
inline void add_mod(u64 r[N], const u64 a[N], const u64 b[N], const u64 m[N]) {
  u64 s[N];
  u64 carry = 0;
  for (std::size_t i = 0; i < N; ++i) s[i] = adc(a[i], b[i], carry);
  sub_mod_once<N>(r, s, carry, m);
}

template <std::size_t N>
inline void sub_modn(u64 r[N], const u64 a[N], const u64 b[N], const u64 m[N]) {
  u64 borrow = 0;
  u64 d[N];
  for (std::size_t i = 0; i < N; ++i) d[i] = sbb(a[i], b[i], borrow);
  u64 mask = 0 - borrow;
  u64 carry = 0;
  for (std::size_t i = 0; i < N; ++i) r[i] = adc(d[i], csel(0, m[i], mask), carry);
}

// Forced inline: the negation sits inside the tower's arithmetic, and the out-of-line copy the compiler
// made of it once the curve code grew slowed the pairing.
template <std::size_t N>
inline __attribute__((always_inline)) void neg_mod(u64 r[N], const u64 a[N], const u64 m[N]) {
  u64 borrow = 0;
  u64 d[N];
  u64 any = 0;
  for (std::size_t i = 0; i < N; ++i) {
    d[i] = sbb(m[i], a[i], borrow);
    any |= a[i];
  }
  u64 mask = 0 - ((any | (0 - any)) >> 63);
  for (std::size_t i = 0; i < N; ++i) r[i] = csel(0, d[i], mask);
}

// 1 when a < m (as integers).
template <std::size_t N>
inline u64 lt(const u64 a[N], const u64 m[N]) {
  u64 borrow = 0;
  for (std::size_t i = 0; i < N; ++i) sbb(a[i], m[i], borrow);
  return borrow;
}

}  // namespace bls12_381::detail
