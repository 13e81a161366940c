#pragma once
// Constant-time scalar splitting for the endomorphisms and signed fixed-window recoding.
//
// With the curve parameter x = -0xd201000000010000 and z = x^2, the group order is q = z^2 - z + 1.
// Every k < q is k = a + b z with 0 <= a, b < z (b = k div z), and a, b < z = |x|^2 split once more in
// base |x|. On G1, phi = [-z]; on G2, psi = [x] = [-|x|], so psi^2 = [z]. The splits need no rounding
// and no signs: every part is a non-negative integer below 2^128 (G1) or below |x| < 2^64 (G2).
#include <cstdint>

#include "bls12_381/ct.hpp"
#include "bls12_381/detail/limbs.hpp"
#include "platform/secure.hpp"

namespace bls12_381::detail {

inline constexpr u64 kAbsX = 0xd201000000010000ULL;
inline constexpr u64 kZ[2] = {0x0000000100000000ULL, 0xac45a4010001a402ULL};  // x^2

// Restoring division, one quotient bit per step, selections by mask. `rem` (N limbs) holds the dividend
// and receives the remainder; `d` is the divisor; the quotient must fit in QB bits (rem < d 2^QB).
template <std::size_t N, int QB>
inline void ct_divrem(u64 rem[N], const u64 d[N], u64 quo[(QB + 63) / 64]) {
  constexpr int kQL = (QB + 63) / 64;
  for (int i = 0; i < kQL; ++i) quo[i] = 0;
  // s = d << (QB - 1); the shift amount is public.
  u64 s[N];
  constexpr int kLimbShift = (QB - 1) / 64, kBitShift = (QB - 1) % 64;
  for (std::size_t i = 0; i < N; ++i) {
    int src = static_cast<int>(i) - kLimbShift;
    u64 lo = src >= 0 ? d[src] : 0;
    u64 lower = src >= 1 ? d[src - 1] : 0;
    s[i] = kBitShift == 0 ? lo : (lo << kBitShift) | (lower >> (64 - kBitShift));
  }
  for (int bit = QB - 1; bit >= 0; --bit) {
    u64 t[N];
    u64 borrow = 0;
    for (std::size_t i = 0; i < N; ++i) t[i] = sbb(rem[i], s[i], borrow);
    u64 take = borrow - 1;  // all ones when rem >= s
    for (std::size_t i = 0; i < N; ++i) rem[i] = csel(rem[i], t[i], take);
    quo[bit / 64] |= (take & 1) << (bit % 64);
    for (std::size_t i = 0; i + 1 < N; ++i) s[i] = (s[i] >> 1) | (s[i + 1] << 63);
    s[N - 1] >>= 1;
  }
}

// k (canonical, < q) -> (a, b) with k = a + b z; a, b < z < 2^128, two limbs each.
struct Split2 {
  u64 a[2], b[2];
};
inline Split2 glv_split(const u64 k[4]) {
  u64 rem[4] = {k[0], k[1], k[2], k[3]};
  const u64 d[4] = {kZ[0], kZ[1], 0, 0};
  Split2 r;
  ct_divrem<4, 128>(rem, d, r.b);
  r.a[0] = rem[0];
  r.a[1] = rem[1];
  platform::secure_wipe(rem, sizeof(rem));
  return r;
}

// k (canonical, < q) -> (k0, k1, k2, k3) with k = k0 + k1 |x| + k2 |x|^2 + k3 |x|^3, each below |x|.
struct Split4 {
  u64 k[4];
};
inline Split4 gls_split(const u64 k[4]) {
  Split2 s = glv_split(k);
  const u64 d[2] = {kAbsX, 0};
  Split4 r;
  u64 rem[2] = {s.a[0], s.a[1]};
  ct_divrem<2, 64>(rem, d, &r.k[1]);
  r.k[0] = rem[0];
  rem[0] = s.b[0];
  rem[1] = s.b[1];
  ct_divrem<2, 64>(rem, d, &r.k[3]);
  r.k[2] = rem[0];
  platform::secure_wipe(rem, sizeof(rem));
  platform::secure_wipe(&s, sizeof(s));
  return r;
}

// Signed base-32 digits of a non-negative integer (L limbs): v = sum d_i 32^i with d_i in [-15, 16],
// stored as magnitude (0..16) and a negation flag. D digits must cover the value plus one carry bit.
inline constexpr int kWindow = 5;
inline constexpr int kTableSize = 16;  // multiples 1..16
struct SignedDigit {
  std::uint8_t mag, neg;
};
template <std::size_t L, int D>
inline void booth_recode(const u64 v[L], SignedDigit out[D]) {
  u64 carry = 0;
  for (int i = 0; i < D; ++i) {
    int pos = i * kWindow;  // public
    int limb = pos / 64, off = pos % 64;
    u64 w = 0;
    if (limb < static_cast<int>(L)) {
      w = v[limb] >> off;
      if (off > 64 - kWindow && limb + 1 < static_cast<int>(L)) w |= v[limb + 1] << (64 - off);
    }
    w &= (1u << kWindow) - 1;
    u64 t = w + carry;                      // 0..32
    u64 c = ct_barrier_u64((16 - t) >> 63);   // t > 16
    u64 m = t ^ ((t ^ (32 - t)) & (0 - c));  // |t - 32 c|
    out[i].mag = static_cast<std::uint8_t>(m);
    out[i].neg = static_cast<std::uint8_t>(c);
    carry = c;
  }
}

}  // namespace bls12_381::detail
