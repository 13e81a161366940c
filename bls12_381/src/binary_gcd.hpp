#pragma once
// Constant-time inversion modulo an odd prime m by the optimised binary GCD (Pornin): on (a, b) from
// (y, m), each step halves a when it is even and otherwise, after swapping so that a >= b, replaces a
// with (a - b) / 2; (u, v) follow so that a = u y / c and b = v y / c mod m. From a, b < 2^k, 2k - 1 steps
// reach a = 0, b = gcd = 1, so v = c / y. The steps run 30 at a time on one word per value (the exact low
// 30 bits and the top 34 bits of the longer value, which make the same choices), giving a matrix that
// is then applied to the full values; u and v follow two batches at a time, divided by 2^60 by a
// Montgomery step. The number of batches is fixed and every step is branch-free, whatever y is. y = 0
// gives 0.
#include <cstddef>
#include <cstdint>

#include "bls12_381/detail/limbs.hpp"

namespace bls12_381::detail {

constexpr int kGcdBatchSteps = 30;
constexpr u64 kGcdLowMask = (1ULL << kGcdBatchSteps) - 1;

// 30 steps on the word approximations a, b; the factors of the rows come packed as f + 2^32 g
// (|f|, |g| <= 2^30): a' 2^30 = fa a + ga b, b' 2^30 = fb a + gb b.
inline void gcd_batch_steps(u64 a, u64 b, u64& pa, u64& pb) {
  pa = 1;
  pb = 1ULL << 32;
#pragma GCC unroll 30
  for (int i = 0; i < kGcdBatchSteps; ++i) {
#if defined(__x86_64__)
    // Both outcomes of the odd case are formed and chosen by cmov on a < b, then on a being odd: four
    // dependent operations per step on a.
    u64 d, n, y, pd, pn, py;
    __asm__(
        "mov %[pa], %[pd]\n\t"
        "sub %[pb], %[pd]\n\t"
        "mov %[pb], %[pn]\n\t"
        "sub %[pa], %[pn]\n\t"
        "mov %[b], %[n]\n\t"
        "sub %[a], %[n]\n\t"
        "mov %[a], %[d]\n\t"
        "sub %[b], %[d]\n\t"
        "cmovc %[n], %[d]\n\t"
        "mov %[b], %[y]\n\t"
        "cmovc %[a], %[y]\n\t"
        "cmovc %[pn], %[pd]\n\t"
        "mov %[pb], %[py]\n\t"
        "cmovc %[pa], %[py]\n\t"
        "test $1, %[a]\n\t"
        "cmovnz %[d], %[a]\n\t"
        "cmovnz %[y], %[b]\n\t"
        "cmovnz %[pd], %[pa]\n\t"
        "cmovnz %[py], %[pb]\n\t"
        "shr $1, %[a]\n\t"
        "add %[pb], %[pb]"
        : [a] "+r"(a), [b] "+r"(b), [pa] "+r"(pa), [pb] "+r"(pb), [d] "=&r"(d), [n] "=&r"(n),
          [y] "=&r"(y), [pd] "=&r"(pd), [pn] "=&r"(pn), [py] "=&r"(py)
        :
        : "cc");
#else
    const u64 odd = 0 - (a & 1);
    const u64 lt = 0 - static_cast<u64>(a < b);
    const u64 swap = odd & lt;
    const u64 t = (a ^ b) & swap, pt = (pa ^ pb) & swap;
    a ^= t;
    b ^= t;
    pa ^= pt;
    pb ^= pt;
    a -= b & odd;
    pa -= pb & odd;
    a >>= 1;
    pb <<= 1;
#endif
  }
}

// All ones when x is zero.
inline u64 gcd_zero_mask(u64 x) { return ((x | (0 - x)) >> 63) - 1; }

// wa, wb (N + 1 words, the top one signed) = fa x + ga y, fb x + gb y, for |f|, |g| <= 2^S. With the
// factors biased by B = 2^(S+1) every product is unsigned: w = (f + B) x + (g + B) y - B (x + y).
template <std::size_t N, int S = kGcdBatchSteps>
inline void gcd_combine(u64 wa[N + 1], u64 wb[N + 1], const u64 x[N], const u64 y[N], std::int64_t fa,
                        std::int64_t ga, std::int64_t fb, std::int64_t gb) {
  constexpr u64 kBias = 1ULL << (S + 1);
  const u64 fa1 = static_cast<u64>(fa) + kBias, ga1 = static_cast<u64>(ga) + kBias;
  const u64 fb1 = static_cast<u64>(fb) + kBias, gb1 = static_cast<u64>(gb) + kBias;
  u64 sum[N], sc = 0;
  for (std::size_t i = 0; i < N; ++i) sum[i] = adc(x[i], y[i], sc);
  u128 ca = 0, cb = 0;
  for (std::size_t i = 0; i < N; ++i) {
    ca += static_cast<u128>(fa1) * x[i] + static_cast<u128>(ga1) * y[i];
    cb += static_cast<u128>(fb1) * x[i] + static_cast<u128>(gb1) * y[i];
    wa[i] = static_cast<u64>(ca);
    wb[i] = static_cast<u64>(cb);
    ca >>= 64;
    cb >>= 64;
  }
  wa[N] = static_cast<u64>(ca);
  wb[N] = static_cast<u64>(cb);
  u64 ba = 0, bb = 0;
  for (std::size_t i = 0; i <= N; ++i) {
    const u64 lo = i == 0 ? 0 : sum[i - 1] >> (63 - S), hi = i == N ? sc : sum[i];
    const u64 t = (hi << (S + 1)) | lo;
    wa[i] = sbb(wa[i], t, ba);
    wb[i] = sbb(wb[i], t, bb);
  }
}

// w (N + 1 words, signed) / 2^S into N words, exact by construction; the top word's sign is returned.
template <std::size_t N, int S = kGcdBatchSteps>
inline u64 gcd_shift(u64 out[N], const u64 w[N + 1]) {
  for (std::size_t i = 0; i < N; ++i) out[i] = (w[i] >> S) | (w[i + 1] << (64 - S));
  return static_cast<u64>(static_cast<std::int64_t>(w[N]) >> 63);
}

// (a, b) <- (fa a + ga b, fb a + gb b) / 2^30, each made nonnegative with its factors negated alongside.
template <std::size_t N>
inline void gcd_update_ab(u64 a[N], u64 b[N], std::int64_t& fa, std::int64_t& ga, std::int64_t& fb,
                          std::int64_t& gb) {
  u64 wa[N + 1], wb[N + 1];
  gcd_combine<N>(wa, wb, a, b, fa, ga, fb, gb);
  const u64 na = gcd_shift<N>(a, wa), nb = gcd_shift<N>(b, wb);
  u64 ca = na & 1, cb = nb & 1;
  for (std::size_t i = 0; i < N; ++i) {
    a[i] = adc(a[i] ^ na, 0, ca);
    b[i] = adc(b[i] ^ nb, 0, cb);
  }
  fa = static_cast<std::int64_t>((static_cast<u64>(fa) ^ na) - na);
  ga = static_cast<std::int64_t>((static_cast<u64>(ga) ^ na) - na);
  fb = static_cast<std::int64_t>((static_cast<u64>(fb) ^ nb) - nb);
  gb = static_cast<std::int64_t>((static_cast<u64>(gb) ^ nb) - nb);
}

// w (N + 1 words, signed, |w| <= 2^S m) / 2^S mod m, in [0, m); minv = -m^-1 mod 2^64.
template <std::size_t N, int S = kGcdBatchSteps>
inline void gcd_reduce(u64 out[N], u64 w[N + 1], const u64 m[N], u64 minv) {
  // Adding k m clears the low S bits; the quotient lies in (-m, 2m).
  const u64 k = (w[0] * minv) & ((1ULL << S) - 1);
  u64 carry = 0;
  for (std::size_t i = 0; i < N; ++i) w[i] = mac(w[i], k, m[i], carry);
  w[N] += carry;
  u64 q[N];
  const u64 neg = gcd_shift<N, S>(q, w);
  carry = 0;
  for (std::size_t i = 0; i < N; ++i) q[i] = adc(q[i], m[i] & neg, carry);
  sub_mod_once<N>(out, q, 0, m);
}

// One batch on (a, b): its row factors, made to give nonnegative a and b.
template <std::size_t N>
[[gnu::always_inline]] inline void gcd_batch(u64 a[N], u64 b[N], std::int64_t& fa, std::int64_t& ga, std::int64_t& fb,
                      std::int64_t& gb) {
  // The top two words of the longer value, and a, b themselves once both fit one word.
  u64 ah = 0, bh = 0, al = a[0], bl = b[0], found = 0;
  for (std::size_t j = N - 1; j >= 1; --j) {
    const u64 take = ~gcd_zero_mask(a[j] | b[j]) & ~found;
    ah = csel(ah, a[j], take);
    bh = csel(bh, b[j], take);
    al = csel(al, a[j - 1], take);
    bl = csel(bl, b[j - 1], take);
    found |= take;
  }
  // Leading zeros of ah | bh (nonzero when found; the value is unused otherwise).
#if defined(__x86_64__)
  // bsr takes the same time whatever its operand; | 1 keeps the operand nonzero.
  u64 s;
  __asm__("bsr %1, %0" : "=r"(s) : "r"(ah | bh | 1) : "cc");
  s ^= 63;
#else
  u64 x = ah | bh, s = 0;
  for (unsigned sh = 32; sh != 0; sh >>= 1) {
    const u64 z = gcd_zero_mask(x >> (64 - sh));
    s += sh & z;
    x = csel(x, x << sh, z);
  }
  s &= 63;
#endif
  const u64 at = (ah << s) | ((al >> 1) >> (63 - s)), bt = (bh << s) | ((bl >> 1) >> (63 - s));
  const u64 ax = csel(a[0], (at & ~kGcdLowMask) | (a[0] & kGcdLowMask), found);
  const u64 bx = csel(b[0], (bt & ~kGcdLowMask) | (b[0] & kGcdLowMask), found);

  u64 pa, pb;
  gcd_batch_steps(ax, bx, pa, pb);
  fa = static_cast<std::int32_t>(pa);
  fb = static_cast<std::int32_t>(pb);
  ga = static_cast<std::int64_t>(pa - static_cast<u64>(fa)) >> 32;
  gb = static_cast<std::int64_t>(pb - static_cast<u64>(fb)) >> 32;
  gcd_update_ab<N>(a, b, fa, ga, fb, gb);
}

// Batches for the two BLS12-381 moduli: 2k - 1 steps bring a to 0 from any y < m < 2^k, and
// y = 2^(k-1) needs all of them (761 for p, 509 for q).
constexpr int kFpGcdBatches = 26;      // 780 steps
constexpr int kScalarGcdBatches = 18;  // 540 steps

// c / y mod m for y < m (0 for 0), in `batches` batches of 30 steps, which must cover 2k - 1 steps for
// m < 2^k; m < 2^(64N - 2). Returns all ones when a has reached 0, which the batch count guarantees;
// the result is only c / y if it has.
template <std::size_t N, int Batches>
inline u64 gcd_invert(u64 out[N], const u64 y[N], const u64 c[N], const u64 m[N], u64 minv) {
  static_assert(Batches % 2 == 0, "batches run in pairs");
  constexpr int kPairSteps = 2 * kGcdBatchSteps;
  u64 a[N], b[N], u[N], v[N];
  for (std::size_t i = 0; i < N; ++i) {
    a[i] = y[i];
    b[i] = m[i];
    u[i] = c[i];
    v[i] = 0;
  }
  // (u, v) follow two batches at a time, by the product of their matrices: |f| + |g| <= 2^60 in each
  // row, so one Montgomery division by 2^60 replaces two by 2^30. One loop body for both batches of a
  // pair keeps the unrolled steps once in the code.
  std::int64_t fa1 = 1, ga1 = 0, fb1 = 0, gb1 = 1;
  for (int batch = 0; batch < Batches; ++batch) {
    std::int64_t fa, ga, fb, gb;
    gcd_batch<N>(a, b, fa, ga, fb, gb);
    if (batch % 2 == 0) {
      fa1 = fa;
      ga1 = ga;
      fb1 = fb;
      gb1 = gb;
      continue;
    }
    const std::int64_t pfa = fa * fa1 + ga * fb1, pga = fa * ga1 + ga * gb1;
    const std::int64_t pfb = fb * fa1 + gb * fb1, pgb = fb * ga1 + gb * gb1;
    u64 wu[N + 1], wv[N + 1];
    gcd_combine<N, kPairSteps>(wu, wv, u, v, pfa, pga, pfb, pgb);
    gcd_reduce<N, kPairSteps>(u, wu, m, minv);
    gcd_reduce<N, kPairSteps>(v, wv, m, minv);
  }
  u64 rest = 0;
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = v[i];
    rest |= a[i];
  }
  return gcd_zero_mask(rest);
}

}  // namespace bls12_381::detail
