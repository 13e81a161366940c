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

#include "bls12_381/detail/cpu.hpp"  // BLS_NO_ADX_KERNELS
#include "bls12_381/detail/limbs.hpp"
#ifndef BLS_NO_ADX_KERNELS
#include "gcd_adx.inc"
#endif

namespace bls12_381::detail {

constexpr int kGcdBatchSteps = 30;
constexpr u64 kGcdLowMask = (1ULL << kGcdBatchSteps) - 1;

// 30 steps on the word approximations a, b; the factors of the rows come packed as f + 2^32 g
// (|f|, |g| <= 2^30): a' 2^30 = fa a + ga b, b' 2^30 = fb a + gb b.
inline void gcd_batch_steps(u64 a, u64 b, u64& pa, u64& pb) {
  pa = 1;
  pb = 1ULL << 32;
#if defined(__x86_64__)
  // x and px are b and pb when a is odd, else 0: the step subtracts them and swaps when that borrows.
  // The next a is odd exactly when bit 1 of a - x is set (a - x is even, and so is x - a, which has the
  // same bit 1), so x and px for the next step are chosen from that bit without waiting for the
  // shift: three dependent operations per step on a.
  const u64 zero = 0;
  u64 x = b, px = pb;
  __asm__("test $1, %[a]\n\t"
          "cmovz %[z], %[x]\n\t"
          "cmovz %[z], %[px]"
          : [x] "+r"(x), [px] "+r"(px)
          : [a] "r"(a), [z] "r"(zero)
          : "cc");
#pragma GCC unroll 30
  for (int i = 0; i < kGcdBatchSteps; ++i) {
    u64 n, pn, pa2, ao;
    __asm__(
        "mov %[x], %[n]\n\t"
        "sub %[a], %[n]\n\t"
        "mov %[px], %[pn]\n\t"
        "sub %[pa], %[pn]\n\t"
        "mov %[pa], %[pa2]\n\t"
        "add %[pa2], %[pa2]\n\t"
        "add %[pb], %[pb]\n\t"
        "sub %[px], %[pa]\n\t"
        "mov %[a], %[ao]\n\t"
        "sub %[x], %[a]\n\t"
        "cmovc %[ao], %[b]\n\t"
        "cmovc %[n], %[a]\n\t"
        "cmovc %[pn], %[pa]\n\t"
        "cmovc %[pa2], %[pb]\n\t"
        "test $2, %[n]\n\t"
        "mov %[b], %[x]\n\t"
        "cmovz %[z], %[x]\n\t"
        "mov %[pb], %[px]\n\t"
        "cmovz %[z], %[px]\n\t"
        "shr $1, %[a]"
        : [a] "+r"(a), [b] "+r"(b), [pa] "+r"(pa), [pb] "+r"(pb), [x] "+r"(x), [px] "+r"(px),
          [n] "=&r"(n), [pn] "=&r"(pn), [pa2] "=&r"(pa2), [ao] "=&r"(ao)
        : [z] "r"(zero)
        : "cc");
  }
#else
  for (int i = 0; i < kGcdBatchSteps; ++i) {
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
  }
#endif
}

// All ones when x is zero.
inline u64 gcd_zero_mask(u64 x) { return ((x | (0 - x)) >> 63) - 1; }

// x + y into N words, the carry returned.
template <std::size_t N>
inline u64 gcd_sum(u64 s[N], const u64 x[N], const u64 y[N]) {
  u64 carry = 0;
  for (std::size_t i = 0; i < N; ++i) s[i] = adc(x[i], y[i], carry);
  return carry;
}

// The row c0 x + c1 y (+ c2 m) over N + 1 words, the values read as signed (two's complement; a, b and
// m have their top bit clear), divided by 2^S (exact) less s (N + 1 words, signed): the N low words of
// the quotient and its top word.
template <std::size_t N, std::size_t K, int S>
inline u64 gcd_row_portable(u64 out[N], const u64* const xs[K], const u64 cs[K], const u64 s[N + 1]) {
  u64 w[N + 1] = {};
  for (std::size_t j = 0; j < K; ++j) {
    u64 carry = 0;
    for (std::size_t i = 0; i < N; ++i) w[i] = mac(w[i], cs[j], xs[j][i], carry);
    // A negative value read unsigned added its multiplier times 2^(64N).
    w[N] += carry - (cs[j] & static_cast<u64>(static_cast<std::int64_t>(xs[j][N - 1]) >> 63));
  }
  u64 borrow = 0;
  for (std::size_t i = 0; i < N; ++i) out[i] = sbb((w[i] >> S) | (w[i + 1] << (64 - S)), s[i], borrow);
  return static_cast<u64>(static_cast<std::int64_t>(w[N]) >> S) - s[N] - borrow;
}

// One row of the (a, b) update: out[0..N-1] = |c0 x0 + c1 x1| / 2^30 - (x0 + x1), out[N] all ones when
// it was negative; s = x0 + x1. c0 goes in a register: it comes straight from the steps.
template <std::size_t N, bool Adx>
inline void gcd_ab_row(u64 out[N + 1], const u64 x0[N], const u64 x1[N], u64 c0, u64 c1, const u64 s[N + 1]) {
#ifndef BLS_NO_ADX_KERNELS
  if constexpr (Adx) {
    if constexpr (N == 4) {
      __asm__ volatile(BLS_GCD_AB4_ASM
                       : "+d"(c0)
                       : [out] "r"(out), [x0] "r"(x0), [x1] "r"(x1), [c1] "m"(c1), [s] "r"(s)
                       : BLS_GCD_AB4_CLOBBERS);
    } else {
      __asm__ volatile(BLS_GCD_AB6_ASM
                       : "+d"(c0)
                       : [out] "r"(out), [x0] "r"(x0), [x1] "r"(x1), [c1] "m"(c1), [s] "r"(s)
                       : BLS_GCD_AB6_CLOBBERS);
    }
    return;
  }
#endif
  const u64* const xs[2] = {x0, x1};
  const u64 cs[2] = {c0, c1};
  (void)gcd_row_portable<N, 2, kGcdBatchSteps>(out, xs, cs, s);
  const u64 neg = static_cast<u64>(static_cast<std::int64_t>(out[N - 1]) >> 63);
  u64 carry = neg & 1;
  for (std::size_t i = 0; i < N; ++i) out[i] = adc(out[i] ^ neg, 0, carry);
  out[N] = neg;
}

// One row of the (u, v) update, on signed values in (-m, m): out = (c0 u + c1 v + c2 m) / 2^60 - (u + v),
// a quotient in (-m, 2m), less m unless that leaves it negative; s = u + v, xs[2] = m.
template <std::size_t N, bool Adx>
inline void gcd_uv_row(u64 out[N], const u64* const xs[3], const u64 cs[3], const u64 s[N + 1],
                       const u64 m[N]) {
#ifndef BLS_NO_ADX_KERNELS
  if constexpr (Adx) {
    if constexpr (N == 4) {
      __asm__ volatile(BLS_GCD_UV4_ASM
                       :
                       : [out] "r"(out), [xs] "r"(xs), [c0] "m"(cs[0]), [c1] "m"(cs[1]), [c2] "m"(cs[2]),
                         [s] "r"(s)
                       : BLS_GCD_UV4_CLOBBERS);
    } else {
      __asm__ volatile(BLS_GCD_UV6_ASM
                       :
                       : [out] "r"(out), [xs] "r"(xs), [c0] "m"(cs[0]), [c1] "m"(cs[1]), [c2] "m"(cs[2]),
                         [s] "r"(s)
                       : BLS_GCD_UV6_CLOBBERS);
    }
    return;
  }
#endif
  u64 q[N], d[N], borrow = 0;
  const u64 top = gcd_row_portable<N, 3, 2 * kGcdBatchSteps>(q, xs, cs, s);
  for (std::size_t i = 0; i < N; ++i) d[i] = sbb(q[i], m[i], borrow);
  const u64 keep = static_cast<u64>(static_cast<std::int64_t>(top - borrow) >> 63);
  for (std::size_t i = 0; i < N; ++i) out[i] = csel(d[i], q[i], keep);
}

// (na, nb) = (fa a + ga b, fb a + gb b) / 2^30, each made nonnegative with its factors negated alongside.
// The factors are biased by 2^30 (|f|, |g| <= 2^30), which makes every product unsigned:
// (f a + g b) / 2^30 = ((f + 2^30) a + (g + 2^30) b) / 2^30 - (a + b), the division exact. Both results
// are below max(a, b) < 2^(64N - 1) in size, so N words hold them with their sign.
template <std::size_t N, bool Adx>
inline void gcd_update_ab(u64 na[N + 1], u64 nb[N + 1], const u64 a[N], const u64 b[N], std::int64_t& fa,
                          std::int64_t& ga, std::int64_t& fb, std::int64_t& gb) {
  constexpr u64 kBias = 1ULL << kGcdBatchSteps;
  u64 s[N + 1];
  s[N] = gcd_sum<N>(s, a, b);
  gcd_ab_row<N, Adx>(na, a, b, static_cast<u64>(fa) + kBias, static_cast<u64>(ga) + kBias, s);
  gcd_ab_row<N, Adx>(nb, a, b, static_cast<u64>(fb) + kBias, static_cast<u64>(gb) + kBias, s);
  const u64 ma = na[N], mb = nb[N];
  fa = static_cast<std::int64_t>((static_cast<u64>(fa) ^ ma) - ma);
  ga = static_cast<std::int64_t>((static_cast<u64>(ga) ^ ma) - ma);
  fb = static_cast<std::int64_t>((static_cast<u64>(fb) ^ mb) - mb);
  gb = static_cast<std::int64_t>((static_cast<u64>(gb) ^ mb) - mb);
}

// (nu, nv) = (fu u + gu v, fv u + gv v) / 2^60 mod m, for |f| + |g| <= 2^60 in each row and u, v in
// (-m, m), signed, and so are the results; minv = -m^-1 mod 2^64. Biased as in gcd_update_ab, with k m
// added so that the division is exact (k < 2^60 clears the low 60 bits): the quotient lies in (-m, 2m),
// and one conditional subtraction brings it back.
template <std::size_t N, bool Adx>
inline void gcd_update_uv(u64 nu[N], u64 nv[N], const u64 u[N], const u64 v[N], std::int64_t fu,
                          std::int64_t gu, std::int64_t fv, std::int64_t gv, const u64 m[N], u64 minv) {
  constexpr u64 kBias = 1ULL << (2 * kGcdBatchSteps), kLow = kBias - 1;
  u64 s[N + 1];
  s[N] = gcd_sum<N>(s, u, v) + static_cast<u64>(static_cast<std::int64_t>(u[N - 1]) >> 63) +
         static_cast<u64>(static_cast<std::int64_t>(v[N - 1]) >> 63);
  const u64 fu1 = static_cast<u64>(fu) + kBias, gu1 = static_cast<u64>(gu) + kBias;
  const u64 fv1 = static_cast<u64>(fv) + kBias, gv1 = static_cast<u64>(gv) + kBias;
  const u64* const xs[3] = {u, v, m};
  const u64 cu[3] = {fu1, gu1, ((fu1 * u[0] + gu1 * v[0]) * minv) & kLow};
  const u64 cv[3] = {fv1, gv1, ((fv1 * u[0] + gv1 * v[0]) * minv) & kLow};
  gcd_uv_row<N, Adx>(nu, xs, cu, s, m);
  gcd_uv_row<N, Adx>(nv, xs, cv, s, m);
}

// One batch from (a, b) into (na, nb) (N + 1 words each, the last one scratch): its row factors, made
// to give nonnegative values.
template <std::size_t N, bool Adx>
[[gnu::always_inline]] inline void gcd_batch(u64 na[N + 1], u64 nb[N + 1], const u64 a[N], const u64 b[N],
                                             std::int64_t& fa, std::int64_t& ga, std::int64_t& fb,
                                             std::int64_t& gb) {
  // The top two words of the longer value, and a, b themselves once both fit one word: each nonzero
  // pair of words overrides the ones below it, so the selections do not wait on one another.
  u64 ah = 0, bh = 0, al = a[0], bl = b[0], found = 0;
  for (std::size_t j = 1; j < N; ++j) {
#if defined(__x86_64__)
    // One flag test for the five selections.
    u64 t;
    __asm__("mov %[aj], %[t]\n\t"
            "or %[bj], %[t]\n\t"
            "cmovnz %[aj], %[ah]\n\t"
            "cmovnz %[bj], %[bh]\n\t"
            "cmovnz %[ai], %[al]\n\t"
            "cmovnz %[bi], %[bl]\n\t"
            "cmovnz %[ones], %[found]"
            : [ah] "+r"(ah), [bh] "+r"(bh), [al] "+r"(al), [bl] "+r"(bl), [found] "+r"(found), [t] "=&r"(t)
            : [aj] "r"(a[j]), [bj] "r"(b[j]), [ai] "r"(a[j - 1]), [bi] "r"(b[j - 1]), [ones] "r"(~u64{0})
            : "cc");
#else
    const u64 take = ~gcd_zero_mask(a[j] | b[j]);
    ah = csel(ah, a[j], take);
    bh = csel(bh, b[j], take);
    al = csel(al, a[j - 1], take);
    bl = csel(bl, b[j - 1], take);
    found |= take;
#endif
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
  gcd_update_ab<N, Adx>(na, nb, a, b, fa, ga, fb, gb);
}

// Batches for the two BLS12-381 moduli: 2k - 1 steps bring a to 0 from any y < m < 2^k, and
// y = 2^(k-1) needs all of them (761 for p, 509 for q).
constexpr int kFpGcdBatches = 26;      // 780 steps
constexpr int kScalarGcdBatches = 17;  // 510 steps

// c / y mod m for y < m (0 for 0), in `batches` batches of 30 steps, which must cover 2k - 1 steps for
// m < 2^k; m is odd and below 2^(64N - 1). The matrix updates run on the MULX/ADX kernels when Adx (the
// CPU must have them), else on the portable code. Returns all ones when a has reached 0, which the
// batch count guarantees; the result is only c / y if it has.
template <std::size_t N, int Batches, bool Adx>
inline u64 gcd_invert(u64 out[N], const u64 y[N], const u64 c[N], const u64 m[N], u64 minv) {
  // (a, b) and (u, v) alternate between two buffers, written by one batch (pair) and read by the next.
  u64 ab[2][2][N + 1], uv[2][2][N];
  for (std::size_t i = 0; i < N; ++i) {
    ab[0][0][i] = y[i];
    ab[0][1][i] = m[i];
    uv[0][0][i] = c[i];
    uv[0][1][i] = 0;
  }
  // (u, v) follow two batches at a time, by the product of their matrices: |f| + |g| <= 2^60 in each
  // row, so one Montgomery division by 2^60 replaces two by 2^30. One loop body for both batches of a
  // pair keeps the unrolled steps once in the code. A last batch alone (an odd count) is paired with
  // 2^30 times the identity.
  std::int64_t fa1 = 1, ga1 = 0, fb1 = 0, gb1 = 1;
  for (int batch = 0; batch < Batches; ++batch) {
    std::int64_t fa, ga, fb, gb;
    const u64(&from)[2][N + 1] = ab[batch % 2];
    u64(&to)[2][N + 1] = ab[1 - batch % 2];
    gcd_batch<N, Adx>(to[0], to[1], from[0], from[1], fa, ga, fb, gb);
    if (batch % 2 == 0) {
      fa1 = fa;
      ga1 = ga;
      fb1 = fb;
      gb1 = gb;
      continue;
    }
    const std::int64_t pfa = fa * fa1 + ga * fb1, pga = fa * ga1 + ga * gb1;
    const std::int64_t pfb = fb * fa1 + gb * fb1, pgb = fb * ga1 + gb * gb1;
    const u64(&uv_from)[2][N] = uv[batch / 2 % 2];
    u64(&uv_to)[2][N] = uv[1 - batch / 2 % 2];
    gcd_update_uv<N, Adx>(uv_to[0], uv_to[1], uv_from[0], uv_from[1], pfa, pga, pfb, pgb, m, minv);
  }
  if constexpr (Batches % 2 == 1) {
    constexpr std::int64_t kScale = std::int64_t{1} << kGcdBatchSteps;
    const u64(&uv_from)[2][N] = uv[Batches / 2 % 2];
    u64(&uv_to)[2][N] = uv[1 - Batches / 2 % 2];
    gcd_update_uv<N, Adx>(uv_to[0], uv_to[1], uv_from[0], uv_from[1], fa1 * kScale, ga1 * kScale, fb1 * kScale,
                          gb1 * kScale, m, minv);
  }
  // v in (-m, m): m added when it is negative.
  const u64* a = ab[Batches % 2][0];
  const u64* v = uv[(Batches + 1) / 2 % 2][1];
  const u64 neg = static_cast<u64>(static_cast<std::int64_t>(v[N - 1]) >> 63);
  u64 rest = 0, carry = 0;
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = adc(v[i], m[i] & neg, carry);
    rest |= a[i];
  }
  return gcd_zero_mask(rest);
}

// gcd_invert on the MULX/ADX kernels when adx (a CPU feature, not data), else on the portable code.
template <std::size_t N, int Batches>
inline u64 gcd_invert_on(bool adx, u64 out[N], const u64 y[N], const u64 c[N], const u64 m[N], u64 minv) {
  return adx ? gcd_invert<N, Batches, true>(out, y, c, m, minv)
             : gcd_invert<N, Batches, false>(out, y, c, m, minv);
}

}  // namespace bls12_381::detail
