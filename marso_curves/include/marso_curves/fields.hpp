#pragma once
// The two prime fields of the Marso cycle:
//   Fp: base field of Moravi, scalar field of Sorna (p = 0x4000...224698fc094cf91b992d30ed00000001)
//   Fq: base field of Sorna, scalar field of Moravi (q = 0x4000...224698fc0994a8dd8c46eb2100000001)
// Elements are four 64-bit limbs in Montgomery form (R = 2^256), always fully reduced, so equal
// elements have equal limbs. Everything here is constant time unless its name ends in _vartime
// (or it is an ordering, text or exponent-dependent routine, documented as such).
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "marso_curves/ct.hpp"
#include "marso_curves/detail/constants.hpp"

namespace marso_curves {

using Limbs = detail::Limbs;
using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes64 = std::array<std::uint8_t, 64>;

struct FpParams {
  static constexpr const Limbs& modulus = detail::fp_modulus;
  static constexpr std::uint64_t inv = detail::fp_inv;
  static constexpr const Limbs& r = detail::fp_r;
  static constexpr const Limbs& r2 = detail::fp_r2;
  static constexpr const Limbs& r3 = detail::fp_r3;
  static constexpr const char* name = "Fp";
};
struct FqParams {
  static constexpr const Limbs& modulus = detail::fq_modulus;
  static constexpr std::uint64_t inv = detail::fq_inv;
  static constexpr const Limbs& r = detail::fq_r;
  static constexpr const Limbs& r2 = detail::fq_r2;
  static constexpr const Limbs& r3 = detail::fq_r3;
  static constexpr const char* name = "Fq";
};

namespace detail {

using u128 = unsigned __int128;

// Add-with-carry and subtract-with-borrow; the x86 intrinsics compile to adc/sbb chains, which the
// 128-bit integer form does not.
inline std::uint64_t addc(std::uint64_t a, std::uint64_t b, unsigned char& c) noexcept {
#if defined(__x86_64__)
  unsigned long long r;
  c = __builtin_ia32_addcarryx_u64(c, a, b, &r);
  return r;
#else
  u128 s = static_cast<u128>(a) + b + c;
  c = static_cast<unsigned char>(s >> 64);
  return static_cast<std::uint64_t>(s);
#endif
}
inline std::uint64_t subb(std::uint64_t a, std::uint64_t b, unsigned char& c) noexcept {
#if defined(__x86_64__)
  unsigned long long r;
  c = __builtin_ia32_sbb_u64(c, a, b, &r);
  return r;
#else
  u128 s = static_cast<u128>(a) - b - c;
  c = static_cast<unsigned char>((s >> 64) & 1);
  return static_cast<std::uint64_t>(s);
#endif
}
// (hi, lo) of a*b + c + d; never overflows 128 bits.
inline std::uint64_t mac(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d,
                         std::uint64_t& hi) noexcept {
  u128 p = static_cast<u128>(a) * b + c + d;
  hi = static_cast<std::uint64_t>(p >> 64);
  return static_cast<std::uint64_t>(p);
}

// Selects the MULX/ADX multiplication at run time; set once from CPUID at start-up. Tests may
// clear it to exercise the portable code on the same machine.
extern bool g_use_adx;
bool cpu_has_bmi2_adx() noexcept;

// Both moduli have limb 2 = 0 and limb 3 = 2^62; the reductions rely on it.
static_assert(fp_modulus[2] == 0 && fp_modulus[3] == (1ULL << 62));
static_assert(fq_modulus[2] == 0 && fq_modulus[3] == (1ULL << 62));

// Conditional subtraction of m from a value below 2m.
inline void cond_sub(std::uint64_t& r0, std::uint64_t& r1, std::uint64_t& r2, std::uint64_t& r3,
                     const Limbs& m) noexcept {
#if defined(__x86_64__)
  // Subtract, then keep the difference with cmov when nothing borrowed. Written out because the
  // mask form gets vectorised into 16-byte stores that stall the next load of the limbs.
  std::uint64_t d0, d1, d2, d3;
  asm("movq %[r0], %[d0]\n\t"
      "subq %[m0], %[d0]\n\t"
      "movq %[r1], %[d1]\n\t"
      "sbbq %[m1], %[d1]\n\t"
      "movq %[r2], %[d2]\n\t"
      "sbbq %[m2], %[d2]\n\t"
      "movq %[r3], %[d3]\n\t"
      "sbbq %[m3], %[d3]\n\t"
      "cmovncq %[d0], %[r0]\n\t"
      "cmovncq %[d1], %[r1]\n\t"
      "cmovncq %[d2], %[r2]\n\t"
      "cmovncq %[d3], %[r3]\n\t"
      : [r0] "+r"(r0), [r1] "+r"(r1), [r2] "+r"(r2), [r3] "+r"(r3), [d0] "=&r"(d0), [d1] "=&r"(d1),
        [d2] "=&r"(d2), [d3] "=&r"(d3)
      : [m0] "r"(m[0]), [m1] "r"(m[1]), [m2] "r"(m[2]), [m3] "r"(m[3])
      : "cc");
#else
  unsigned char br = 0;
  std::uint64_t d0 = subb(r0, m[0], br);
  std::uint64_t d1 = subb(r1, m[1], br);
  std::uint64_t d2 = subb(r2, m[2], br);
  std::uint64_t d3 = subb(r3, m[3], br);
  // A borrow means the value was already below m: keep it.
  std::uint64_t keep = 0 - static_cast<std::uint64_t>(br);
  r0 = (r0 & keep) | (d0 & ~keep);
  r1 = (r1 & keep) | (d1 & ~keep);
  r2 = (r2 & keep) | (d2 & ~keep);
  r3 = (r3 & keep) | (d3 & ~keep);
#endif
}

// One Montgomery round on the low window (x0..x3): x := (x + k*m) / 2^64 with k = x0*inv.
// The value stays below 2^192 + m, so the new top limb takes every carry. Uses m2 = 0, m3 = 2^62.
inline void redc_round(std::uint64_t& x0, std::uint64_t& x1, std::uint64_t& x2, std::uint64_t& x3,
                       const Limbs& m, std::uint64_t inv) noexcept {
  std::uint64_t k = x0 * inv;
  std::uint64_t h0, h1;
  (void)mac(k, m[0], x0, 0, h0);
  std::uint64_t n0 = mac(k, m[1], x1, h0, h1);
  unsigned char c = 0;
  std::uint64_t n1 = addc(x2, h1, c);
  std::uint64_t n2 = addc(x3, k << 62, c);
  std::uint64_t n3 = (k >> 2) + c;
  x0 = n0;
  x1 = n1;
  x2 = n2;
  x3 = n3;
}

// Montgomery reduction of t (eight limbs): (t + K*m) / 2^256 computed as the reduction of the low
// half plus the high half, then one conditional subtraction. Requires t < 2^256 * m.
inline void redc8(const std::uint64_t t[8], Limbs& r, const Limbs& m, std::uint64_t inv) noexcept {
  std::uint64_t x0 = t[0], x1 = t[1], x2 = t[2], x3 = t[3];
  redc_round(x0, x1, x2, x3, m, inv);
  redc_round(x0, x1, x2, x3, m, inv);
  redc_round(x0, x1, x2, x3, m, inv);
  redc_round(x0, x1, x2, x3, m, inv);
  unsigned char c = 0;
  std::uint64_t r0 = addc(x0, t[4], c);
  std::uint64_t r1 = addc(x1, t[5], c);
  std::uint64_t r2 = addc(x2, t[6], c);
  std::uint64_t r3 = addc(x3, t[7], c);
  cond_sub(r0, r1, r2, r3, m);
  r = {r0, r1, r2, r3};
}

inline void mul_portable(const Limbs& a, const Limbs& b, Limbs& r, const Limbs& m,
                         std::uint64_t inv) noexcept {
  std::uint64_t t[8], c;
  t[0] = mac(a[0], b[0], 0, 0, c);
  t[1] = mac(a[0], b[1], 0, c, c);
  t[2] = mac(a[0], b[2], 0, c, c);
  t[3] = mac(a[0], b[3], 0, c, t[4]);
  for (int i = 1; i < 4; ++i) {
    t[i] = mac(a[i], b[0], t[i], 0, c);
    t[i + 1] = mac(a[i], b[1], t[i + 1], c, c);
    t[i + 2] = mac(a[i], b[2], t[i + 2], c, c);
    t[i + 3] = mac(a[i], b[3], t[i + 3], c, t[i + 4]);
  }
  redc8(t, r, m, inv);
}

inline void square_portable(const Limbs& a, Limbs& r, const Limbs& m, std::uint64_t inv) noexcept {
  std::uint64_t t[8];
  // Cross products a_i*a_j (i < j), each once.
  u128 c = static_cast<u128>(a[0]) * a[1];
  t[1] = static_cast<std::uint64_t>(c);
  c = static_cast<u128>(a[0]) * a[2] + static_cast<std::uint64_t>(c >> 64);
  t[2] = static_cast<std::uint64_t>(c);
  c = static_cast<u128>(a[0]) * a[3] + static_cast<std::uint64_t>(c >> 64);
  t[3] = static_cast<std::uint64_t>(c);
  t[4] = static_cast<std::uint64_t>(c >> 64);
  c = static_cast<u128>(a[1]) * a[2] + t[3];
  t[3] = static_cast<std::uint64_t>(c);
  c = static_cast<u128>(a[1]) * a[3] + t[4] + static_cast<std::uint64_t>(c >> 64);
  t[4] = static_cast<std::uint64_t>(c);
  t[5] = static_cast<std::uint64_t>(c >> 64);
  c = static_cast<u128>(a[2]) * a[3] + t[5];
  t[5] = static_cast<std::uint64_t>(c);
  t[6] = static_cast<std::uint64_t>(c >> 64);
  // Double.
  t[7] = t[6] >> 63;
  t[6] = (t[6] << 1) | (t[5] >> 63);
  t[5] = (t[5] << 1) | (t[4] >> 63);
  t[4] = (t[4] << 1) | (t[3] >> 63);
  t[3] = (t[3] << 1) | (t[2] >> 63);
  t[2] = (t[2] << 1) | (t[1] >> 63);
  t[1] = t[1] << 1;
  // Squares on the diagonal.
  c = static_cast<u128>(a[0]) * a[0];
  t[0] = static_cast<std::uint64_t>(c);
  c = static_cast<u128>(t[1]) + static_cast<std::uint64_t>(c >> 64);
  t[1] = static_cast<std::uint64_t>(c);
  std::uint64_t carry = static_cast<std::uint64_t>(c >> 64);
  for (int i = 1; i < 4; ++i) {
    u128 sq = static_cast<u128>(a[i]) * a[i];
    c = static_cast<u128>(t[2 * i]) + static_cast<std::uint64_t>(sq) + carry;
    t[2 * i] = static_cast<std::uint64_t>(c);
    c = static_cast<u128>(t[2 * i + 1]) + static_cast<std::uint64_t>(sq >> 64) +
        static_cast<std::uint64_t>(c >> 64);
    t[2 * i + 1] = static_cast<std::uint64_t>(c);
    carry = static_cast<std::uint64_t>(c >> 64);
  }
  redc8(t, r, m, inv);
}

// The sanitizer builds run these kernels too (each as a function of its own, below): the portable code's
// instrumented carries made every proof there ten times slower than in Release.
#if defined(__x86_64__) && !defined(MARSO_CURVES_NO_ASM)
#define MARSO_CURVES_HAVE_ADX_ASM 1
#if defined(__SANITIZE_ADDRESS__)
// Fewer registers are free there: each kernel stays a function of its own, where its operands fit.
#define MARSO_CURVES_ADX_MUL [[gnu::noinline]] inline
#define MARSO_CURVES_ADX_SQUARE [[gnu::noinline]] inline
#else
#define MARSO_CURVES_ADX_MUL [[gnu::always_inline]] inline
#define MARSO_CURVES_ADX_SQUARE inline
#endif

// -m^-1 mod 2^128 (two-limb Montgomery digit); m^-1 by Newton steps from 1 (m is odd).
constexpr u128 neg_inv128(const Limbs& m) noexcept {
  const u128 v = (static_cast<u128>(m[1]) << 64) | m[0];
  u128 y = 1;
  for (int i = 0; i < 7; ++i) y *= 2 - v * y;
  return 0 - y;
}
// The reduction constants as static objects of hidden visibility: the kernels address them
// relative to the instruction pointer even in position-independent code (a default-visibility
// global would need its GOT entry in a register, and a local copy costs a store and a slowly
// forwarded load per use). The kernels' register budget counts on this.
template <class P>
struct [[gnu::visibility("hidden")]] MontConsts {
  static constexpr u128 n = neg_inv128(P::modulus);
  static_assert(static_cast<std::uint64_t>(n) == P::inv);
  static constexpr std::uint64_t m0 = P::modulus[0], m1 = P::modulus[1], m3 = P::modulus[3];
  static constexpr std::uint64_t n0 = static_cast<std::uint64_t>(n), n1 = static_cast<std::uint64_t>(n >> 64);
};

// One Montgomery round with a two-limb digit on the window (X0..X5): k = (X0, X1) * -m^-1 mod
// 2^128, then k*m is added at limbs 0..5, leaving the carry out of X5 in CF. Written for
// m = c + 2^254 with c < 2^126: k*c takes four MULX, k*2^254 is shifts of k. Since
// (X0, X1) + k*c = 0 mod 2^128, the low half is not summed: its carry is (X0, X1) != 0. Uses
// lo hi z k0 k1 and rdx as scratch; X0 and X1 are destroyed.
#define MARSO_RED128(X0, X1, X2, X3, X4, X5)                                \
  "movq %[" X0 "], %%rdx\n\t"                                               \
  "mulxq %[n0], %[k0], %[k1]\n\t"                                           \
  "imulq %[n1], %%rdx\n\t"                                                  \
  "addq %%rdx, %[k1]\n\t"                                                   \
  "movq %[" X1 "], %%rdx\n\t"                                               \
  "imulq %[n0], %%rdx\n\t"                                                  \
  "addq %%rdx, %[k1]\n\t"                                                   \
  /* X0 := all ones when the low half is non-zero */                        \
  "orq %[" X1 "], %[" X0 "]\n\t"                                            \
  "negq %[" X0 "]\n\t"                                                      \
  "sbbq %[" X0 "], %[" X0 "]\n\t"                                           \
  /* k*c: limb 1 (in X1) only for its carries, limb 2 in hi, limb 3 in z */ \
  "movq %[k0], %%rdx\n\t"                                                   \
  "mulxq %[m0], %[lo], %[" X1 "]\n\t"                                       \
  "mulxq %[m1], %[lo], %[hi]\n\t"                                           \
  "movq %[k1], %%rdx\n\t"                                                   \
  "xorl %k[z], %k[z]\n\t"                                                   \
  "adcxq %[lo], %[" X1 "]\n\t"                                              \
  "mulxq %[m0], %[lo], %[z]\n\t"                                            \
  "adoxq %[lo], %[" X1 "]\n\t"                                              \
  "adcxq %[z], %[hi]\n\t"                                                   \
  "mulxq %[m1], %[lo], %[z]\n\t"                                            \
  "adoxq %[lo], %[hi]\n\t"                                                  \
  "movl $0, %k[lo]\n\t"                                                     \
  "adcxq %[lo], %[z]\n\t"                                                   \
  "adoxq %[lo], %[z]\n\t"                                                   \
  /* k*2^254: (k0 << 62) joins limb 3 (below 2^62), then (k >> 2) at 4, 5 */ \
  "movq %[k0], %[lo]\n\t"                                                   \
  "shlq $62, %[lo]\n\t"                                                     \
  "orq %[lo], %[z]\n\t"                                                     \
  "shrdq $2, %[k1], %[k0]\n\t"                                              \
  "shrq $2, %[k1]\n\t"                                                      \
  "addq %[" X0 "], %[" X0 "]\n\t"                                           \
  "adcq %[hi], %[" X2 "]\n\t"                                               \
  "adcq %[z], %[" X3 "]\n\t"                                                \
  "adcq %[k0], %[" X4 "]\n\t"                                               \
  "adcq %[k1], %[" X5 "]\n\t"

// Four 8-byte stores: the next product reads the limbs as 8-byte operands, which an 8-byte store
// forwards in a couple of cycles and a 16-byte store only after about twelve. (A 16-byte copy of
// a just-written element does stall, so the hot loops square and multiply in place.)
inline void store_limbs(Limbs& r, std::uint64_t r0, std::uint64_t r1, std::uint64_t r2, std::uint64_t r3) noexcept {
  r = {r0, r1, r2, r3};
}

// Hides a pointer's origin so that memory operands through it use one base register.
inline const std::uint64_t* launder_ptr(const std::uint64_t* p) noexcept {
  asm("" : "+r"(p));
  return p;
}

// Product with interleaved reduction (operand scanning): each row adds a*b_i to a four-limb window
// and one reduction round divides by 2^64. m < 2^255 keeps the window below 2m, so no fifth carry
// limb is needed. Both steps first combine their partial products into one number and then add it
// with a single carry chain: fewer additions than two interleaved ADX chains with their zero
// carries, which is what counts when the ALUs are the bottleneck.
// a*B (five limbs: lo, hi, s2, s3, TOP) added at T0..T3, TOP fresh. a is read with plain moves.
#define MARSO_CIOS_ROW(B, T0, T1, T2, T3, TOP)    \
  "movq %[" B "], %%rdx\n\t"                      \
  "movq %[a0], %[lo]\n\t"                         \
  "mulxq %[lo], %[lo], %[hi]\n\t"                 \
  "movq %[a1], %[s2]\n\t"                         \
  "mulxq %[s2], %[s1], %[s2]\n\t"                 \
  "addq %[s1], %[hi]\n\t"                         \
  "movq %[a2], %[s3]\n\t"                         \
  "mulxq %[s3], %[s1], %[s3]\n\t"                 \
  "adcq %[s1], %[s2]\n\t"                         \
  "movq %[a3], %[" TOP "]\n\t"                    \
  "mulxq %[" TOP "], %[s1], %[" TOP "]\n\t"       \
  "adcq %[s1], %[s3]\n\t"                         \
  "adcq $0, %[" TOP "]\n\t"                       \
  "addq %[lo], %[" T0 "]\n\t"                     \
  "adcq %[hi], %[" T1 "]\n\t"                     \
  "adcq %[s2], %[" T2 "]\n\t"                     \
  "adcq %[s3], %[" T3 "]\n\t"                     \
  "adcq $0, %[" TOP "]\n\t"
// One reduction round: window (T0..T3, TOP) + k*m, T0 becomes free. k*c is combined into three
// limbs (the top one cannot overflow: hi(k*m1) < m1 < 2^62), and k*2^254 comes from a MULX by
// m3 = 2^62 (low part at limb 3, high part at limb 4).
#define MARSO_CIOS_REDC(T0, T1, T2, T3, TOP)      \
  "movq %[" T0 "], %%rdx\n\t"                     \
  "imulq %[inv], %%rdx\n\t"                       \
  "mulxq %[m0], %[lo], %[hi]\n\t"                 \
  "mulxq %[m1], %[s1], %[s2]\n\t"                 \
  "addq %[s1], %[hi]\n\t"                         \
  "adcq $0, %[s2]\n\t"                            \
  "mulxq %[m3], %[s1], %%rdx\n\t"                 \
  "addq %[lo], %[" T0 "]\n\t"                     \
  "adcq %[hi], %[" T1 "]\n\t"                     \
  "adcq %[s2], %[" T2 "]\n\t"                     \
  "adcq %[s1], %[" T3 "]\n\t"                     \
  "adcq %%rdx, %[" TOP "]\n\t"

// Both operands are read with plain moves (which forward from the stores of a result just written
// without delay; a MULX memory operand takes the slow forwarding path) through two pointers, and
// the constants are addressed relative to the instruction pointer: thirteen registers.
template <class P>
MARSO_CURVES_ADX_MUL void mul_adx(const Limbs& x, const Limbs& y, Limbs& r) noexcept {
  // The window rotates through t0..t4; the reduction of round i frees the register of its low limb.
  std::uint64_t t0, t1, t2, t3, t4, lo, hi, s1, s2, s3;
  const std::uint64_t* xa = launder_ptr(x.data());
  const std::uint64_t* yb = launder_ptr(y.data());
  using K = MontConsts<P>;
  asm("movq %[b0], %%rdx\n\t"
      "movq %[a0], %[t1]\n\t"
      "mulxq %[t1], %[t0], %[t1]\n\t"
      "movq %[a1], %[t2]\n\t"
      "mulxq %[t2], %[lo], %[t2]\n\t"
      "addq %[lo], %[t1]\n\t"
      "movq %[a2], %[t3]\n\t"
      "mulxq %[t3], %[lo], %[t3]\n\t"
      "adcq %[lo], %[t2]\n\t"
      "movq %[a3], %[t4]\n\t"
      "mulxq %[t4], %[lo], %[t4]\n\t"
      "adcq %[lo], %[t3]\n\t"
      "adcq $0, %[t4]\n\t"
      MARSO_CIOS_REDC("t0", "t1", "t2", "t3", "t4")
      MARSO_CIOS_ROW("b1", "t1", "t2", "t3", "t4", "t0")
      MARSO_CIOS_REDC("t1", "t2", "t3", "t4", "t0")
      MARSO_CIOS_ROW("b2", "t2", "t3", "t4", "t0", "t1")
      MARSO_CIOS_REDC("t2", "t3", "t4", "t0", "t1")
      MARSO_CIOS_ROW("b3", "t3", "t4", "t0", "t1", "t2")
      MARSO_CIOS_REDC("t3", "t4", "t0", "t1", "t2")
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [lo] "=&r"(lo),
        [hi] "=&r"(hi), [s1] "=&r"(s1), [s2] "=&r"(s2), [s3] "=&r"(s3)
      : [a0] "m"(xa[0]), [a1] "m"(xa[1]), [a2] "m"(xa[2]), [a3] "m"(xa[3]), [b0] "m"(yb[0]), [b1] "m"(yb[1]),
        [b2] "m"(yb[2]), [b3] "m"(yb[3]), [m0] "m"(K::m0), [m1] "m"(K::m1), [inv] "m"(K::n0),
        [m3] "m"(K::m3)
      : "rdx", "cc");
  (void)t3;
  (void)lo;
  (void)hi;
  (void)s1;
  (void)s2;
  (void)s3;
  cond_sub(t4, t0, t1, t2, P::modulus);
  store_limbs(r, t4, t0, t1, t2);
}
#undef MARSO_CIOS_ROW
#undef MARSO_CIOS_REDC

// Squaring: the six cross products once, doubling and the four squares (10 MULX), then two
// rounds with a two-limb digit (the second, on t2..t7, cannot carry out: t + K*m < 2^512).
// The limbs come in registers (loaded with plain moves, which forward from the stores of the
// previous result without delay) that are reused as the limbs are consumed: a0 becomes t0, and
// a1, a2, a3 become the reduction scratch k0, k1, z. Fourteen registers, no pointer.
template <class P>
MARSO_CURVES_ADX_SQUARE Limbs square_adx(const Limbs& x) noexcept {
  std::uint64_t t0 = x[0], k0 = x[1], k1 = x[2], z = x[3];
  std::uint64_t t1, t2, t3, t4, t5, t6, t7, lo, hi;
  using K = MontConsts<P>;
  asm(// a0 * (a1, a2, a3) -> t1..t4
      "movq %[t0], %%rdx\n\t"
      "mulxq %[k0], %[t1], %[t2]\n\t"
      "mulxq %[k1], %[lo], %[t3]\n\t"
      "addq %[lo], %[t2]\n\t"
      "mulxq %[z], %[lo], %[t4]\n\t"
      "adcq %[lo], %[t3]\n\t"
      "adcq $0, %[t4]\n\t"
      // a1 * (a2, a3) into t3..t5 (t7 serves as the zero)
      "movq %[k0], %%rdx\n\t"
      "xorl %k[t7], %k[t7]\n\t"
      "mulxq %[k1], %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t3]\n\t"
      "adoxq %[hi], %[t4]\n\t"
      "mulxq %[z], %[lo], %[t5]\n\t"
      "adcxq %[lo], %[t4]\n\t"
      "adoxq %[t7], %[t5]\n\t"
      "adcxq %[t7], %[t5]\n\t"
      // a2 * a3 into t5..t6
      "movq %[k1], %%rdx\n\t"
      "mulxq %[z], %[lo], %[t6]\n\t"
      "addq %[lo], %[t5]\n\t"
      "adcq $0, %[t6]\n\t"
      // Double (carry chain) and add the squares a_i^2 at limbs 2i, 2i + 1 (overflow chain).
      "xorl %k[t7], %k[t7]\n\t"
      "movq %[t0], %%rdx\n\t"
      "mulxq %%rdx, %[t0], %[hi]\n\t"
      "adcxq %[t1], %[t1]\n\t"
      "adoxq %[hi], %[t1]\n\t"
      "movq %[k0], %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcxq %[t2], %[t2]\n\t"
      "adoxq %[lo], %[t2]\n\t"
      "adcxq %[t3], %[t3]\n\t"
      "adoxq %[hi], %[t3]\n\t"
      "movq %[k1], %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcxq %[t4], %[t4]\n\t"
      "adoxq %[lo], %[t4]\n\t"
      "adcxq %[t5], %[t5]\n\t"
      "adoxq %[hi], %[t5]\n\t"
      "movq %[z], %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcxq %[t6], %[t6]\n\t"
      "adoxq %[lo], %[t6]\n\t"
      "adcxq %[t7], %[t7]\n\t"
      "adoxq %[hi], %[t7]\n\t"
      MARSO_RED128("t0", "t1", "t2", "t3", "t4", "t5")
      "adcq $0, %[t6]\n\t"
      "adcq $0, %[t7]\n\t"
      MARSO_RED128("t2", "t3", "t4", "t5", "t6", "t7")
      : [t0] "+&r"(t0), [k0] "+&r"(k0), [k1] "+&r"(k1), [z] "+&r"(z), [t1] "=&r"(t1), [t2] "=&r"(t2),
        [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5), [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo),
        [hi] "=&r"(hi)
      : [m0] "m"(K::m0), [m1] "m"(K::m1), [n0] "m"(K::n0), [n1] "m"(K::n1)
      : "rdx", "cc");
  (void)t0;
  (void)t1;
  (void)t2;
  (void)t3;
  (void)lo;
  (void)hi;
  (void)z;
  (void)k0;
  (void)k1;
  cond_sub(t4, t5, t6, t7, P::modulus);
  return {t4, t5, t6, t7};
}
#undef MARSO_RED128
#endif

template <class P>
[[gnu::noinline]] void mul_portable_call(const Limbs& a, const Limbs& b, Limbs& r) noexcept {
  mul_portable(a, b, r, P::modulus, P::inv);
}
template <class P>
[[gnu::noinline]] void square_portable_call(const Limbs& a, Limbs& r) noexcept {
  square_portable(a, r, P::modulus, P::inv);
}

template <class P>
[[gnu::always_inline]] inline void mont_mul(const Limbs& a, const Limbs& b, Limbs& r) noexcept {
#ifdef MARSO_CURVES_HAVE_ADX_ASM
  if (g_use_adx) [[likely]] {
    mul_adx<P>(a, b, r);
    return;
  }
  mul_portable_call<P>(a, b, r);
#else
  mul_portable(a, b, r, P::modulus, P::inv);
#endif
}

template <class P>
[[gnu::always_inline]] inline void mont_square(const Limbs& a, Limbs& r) noexcept {
#ifdef MARSO_CURVES_HAVE_ADX_ASM
  if (g_use_adx) [[likely]] {
    r = square_adx<P>(a);
    return;
  }
  square_portable_call<P>(a, r);
#else
  square_portable(a, r, P::modulus, P::inv);
#endif
}

// The square as a value: `x = y.square()` then builds the result in place instead of copying a
// temporary just written with 8-byte stores (a 16-byte reload of those stalls).
template <class P>
[[gnu::always_inline]] inline Limbs mont_square_value(const Limbs& a) noexcept {
#ifdef MARSO_CURVES_HAVE_ADX_ASM
  if (g_use_adx) [[likely]]
    return square_adx<P>(a);
#endif
  Limbs r;
  mont_square<P>(a, r);
  return r;
}

// Montgomery reduction of a single-width value: v * R^-1 mod m (the canonical value of v).
inline Limbs redc4(const Limbs& v, const Limbs& m, std::uint64_t inv) noexcept {
  std::uint64_t t[8] = {v[0], v[1], v[2], v[3], 0, 0, 0, 0};
  Limbs r;
  redc8(t, r, m, inv);
  return r;
}

inline std::uint64_t load_le64(const std::uint8_t* p) noexcept {
  std::uint64_t v;
  __builtin_memcpy(&v, p, 8);
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) v = __builtin_bswap64(v);
  return v;
}
inline void store_le64(std::uint8_t* p, std::uint64_t v) noexcept {
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) v = __builtin_bswap64(v);
  __builtin_memcpy(p, &v, 8);
}

}  // namespace detail

template <class P>
class Field {
 public:
  using Params = P;
  static constexpr const Limbs& kModulus = P::modulus;

  // Montgomery limbs; always below the modulus.
  Limbs l{};

  constexpr Field() = default;
  static constexpr Field from_mont(const Limbs& v) noexcept {
    Field f;
    f.l = v;
    return f;
  }
  static constexpr Field zero() noexcept { return Field{}; }
  static constexpr Field one() noexcept { return from_mont(P::r); }

  // Any 256-bit integer (canonical limbs, least significant first), reduced modulo m.
  static Field from_limbs(const Limbs& v) noexcept {
    // Inputs up to 2^256 - 1 exceed the bound of the interleaved product (operands below m), so
    // raw integers take the full product and reduction.
    Field f;
    detail::mul_portable(v, P::r2, f.l, P::modulus, P::inv);
    return f;
  }
  static Field from_u64(std::uint64_t v) noexcept { return from_limbs({v, 0, 0, 0}); }
  static Field from_u128(std::uint64_t lo, std::uint64_t hi) noexcept { return from_limbs({lo, hi, 0, 0}); }

  // Checked decoding of the canonical 32-byte little-endian encoding; absent for values >= m.
  [[nodiscard]] static CtOption<Field> from_bytes(std::span<const std::uint8_t, 32> b) noexcept {
    Limbs x{detail::load_le64(b.data()), detail::load_le64(b.data() + 8),
            detail::load_le64(b.data() + 16), detail::load_le64(b.data() + 24)};
    unsigned char br = 0;
    (void)detail::subb(x[0], P::modulus[0], br);
    (void)detail::subb(x[1], P::modulus[1], br);
    (void)detail::subb(x[2], P::modulus[2], br);
    (void)detail::subb(x[3], P::modulus[3], br);
    Choice ok = Choice::from_bit(br);
    return {from_limbs(x), ok};
  }
  [[nodiscard]] static CtOption<Field> from_bytes(const Bytes32& b) noexcept {
    return from_bytes(std::span<const std::uint8_t, 32>(b));
  }

  // The 64 bytes as a 512-bit little-endian integer, reduced modulo m.
  static Field from_uniform_bytes(std::span<const std::uint8_t, 64> b) noexcept {
    Limbs d0{detail::load_le64(b.data()), detail::load_le64(b.data() + 8),
             detail::load_le64(b.data() + 16), detail::load_le64(b.data() + 24)};
    Limbs d1{detail::load_le64(b.data() + 32), detail::load_le64(b.data() + 40),
             detail::load_le64(b.data() + 48), detail::load_le64(b.data() + 56)};
    Field a, c;
    detail::mul_portable(d0, P::r2, a.l, P::modulus, P::inv);
    detail::mul_portable(d1, P::r3, c.l, P::modulus, P::inv);
    return a + c;
  }
  static Field from_uniform_bytes(const Bytes64& b) noexcept {
    return from_uniform_bytes(std::span<const std::uint8_t, 64>(b));
  }

  // Canonical value as limbs.
  Limbs to_canonical() const noexcept { return detail::redc4(l, P::modulus, P::inv); }
  Bytes32 to_bytes() const noexcept {
    Limbs c = to_canonical();
    Bytes32 out;
    for (int i = 0; i < 4; ++i) detail::store_le64(out.data() + 8 * i, c[i]);
    return out;
  }

  friend Field operator+(const Field& a, const Field& b) noexcept {
    using detail::addc;
    unsigned char c = 0;
    std::uint64_t r0 = addc(a.l[0], b.l[0], c);
    std::uint64_t r1 = addc(a.l[1], b.l[1], c);
    std::uint64_t r2 = addc(a.l[2], b.l[2], c);
    std::uint64_t r3 = addc(a.l[3], b.l[3], c);
    detail::cond_sub(r0, r1, r2, r3, P::modulus);
    return from_mont({r0, r1, r2, r3});
  }
  friend Field operator-(const Field& a, const Field& b) noexcept {
    using detail::addc;
    using detail::subb;
    unsigned char br = 0;
    std::uint64_t r0 = subb(a.l[0], b.l[0], br);
    std::uint64_t r1 = subb(a.l[1], b.l[1], br);
    std::uint64_t r2 = subb(a.l[2], b.l[2], br);
    std::uint64_t r3 = subb(a.l[3], b.l[3], br);
    std::uint64_t mask = 0 - static_cast<std::uint64_t>(br);
    unsigned char c = 0;
    r0 = addc(r0, P::modulus[0] & mask, c);
    r1 = addc(r1, P::modulus[1] & mask, c);
    r2 = addc(r2, P::modulus[2] & mask, c);
    r3 = addc(r3, P::modulus[3] & mask, c);
    return from_mont({r0, r1, r2, r3});
  }
  Field operator-() const noexcept {
    using detail::subb;
    unsigned char br = 0;
    std::uint64_t r0 = subb(P::modulus[0], l[0], br);
    std::uint64_t r1 = subb(P::modulus[1], l[1], br);
    std::uint64_t r2 = subb(P::modulus[2], l[2], br);
    std::uint64_t r3 = subb(P::modulus[3], l[3], br);
    std::uint64_t mask = Choice::from_nonzero_u64(l[0] | l[1] | l[2] | l[3]).mask();
    return from_mont({r0 & mask, r1 & mask, r2 & mask, r3 & mask});
  }
  friend Field operator*(const Field& a, const Field& b) noexcept {
    Field r;
    detail::mont_mul<P>(a.l, b.l, r.l);
    return r;
  }
  Field& operator+=(const Field& b) noexcept { return *this = *this + b; }
  Field& operator-=(const Field& b) noexcept { return *this = *this - b; }
  Field& operator*=(const Field& b) noexcept {
    detail::mont_mul<P>(l, b.l, l);
    return *this;
  }
  Field square() const noexcept { return from_mont(detail::mont_square_value<P>(l)); }
  Field dbl() const noexcept { return *this + *this; }
  // x / 2, constant time: add the modulus to an odd value (no overflow, m < 2^255), shift right.
  Field half() const noexcept {
    const std::uint64_t odd = 0 - (l[0] & 1);
    unsigned char c = 0;
    const std::uint64_t t0 = detail::addc(l[0], P::modulus[0] & odd, c);
    const std::uint64_t t1 = detail::addc(l[1], P::modulus[1] & odd, c);
    const std::uint64_t t2 = detail::addc(l[2], P::modulus[2] & odd, c);
    const std::uint64_t t3 = detail::addc(l[3], P::modulus[3] & odd, c);
    return from_mont({(t0 >> 1) | (t1 << 63), (t1 >> 1) | (t2 << 63), (t2 >> 1) | (t3 << 63), t3 >> 1});
  }
  // Product with a small integer c < 2^32, constant time: the stored limbs times c, reduced with
  // the bits above bit 254 as the quotient (m = 2^254 + c_m with c_m < 2^127) and one masked
  // correction.
  Field mul_small(std::uint32_t c) const noexcept {
    using detail::mac;
    std::uint64_t v0, v1, v2, v3, v4;
    v0 = mac(l[0], c, 0, 0, v1);
    v1 = mac(l[1], c, v1, 0, v2);
    v2 = mac(l[2], c, v2, 0, v3);
    v3 = mac(l[3], c, v3, 0, v4);
    const std::uint64_t q = (v4 << 2) | (v3 >> 62);
    v3 &= (1ULL << 62) - 1;
    std::uint64_t s1, s2;
    const std::uint64_t s0 = mac(q, P::modulus[0], 0, 0, s1);
    s1 = mac(q, P::modulus[1], s1, 0, s2);
    unsigned char br = 0;
    std::uint64_t r0 = detail::subb(v0, s0, br);
    std::uint64_t r1 = detail::subb(v1, s1, br);
    std::uint64_t r2 = detail::subb(v2, s2, br);
    std::uint64_t r3 = detail::subb(v3, 0, br);
    const std::uint64_t mask = 0 - static_cast<std::uint64_t>(br);
    unsigned char cy = 0;
    r0 = detail::addc(r0, P::modulus[0] & mask, cy);
    r1 = detail::addc(r1, P::modulus[1] & mask, cy);
    r2 = detail::addc(r2, P::modulus[2] & mask, cy);
    r3 = detail::addc(r3, P::modulus[3] & mask, cy);
    return from_mont({r0, r1, r2, r3});
  }
  // Squares n times.
  Field square_n(unsigned n) const noexcept {
    Field r = *this;
    for (unsigned i = 0; i < n; ++i) detail::mont_square<P>(r.l, r.l);
    return r;
  }

  Choice ct_eq(const Field& b) const noexcept {
    Choice c = Choice::from_zero_u64(l[0] ^ b.l[0]);
    c = c & Choice::from_zero_u64(l[1] ^ b.l[1]);
    c = c & Choice::from_zero_u64(l[2] ^ b.l[2]);
    c = c & Choice::from_zero_u64(l[3] ^ b.l[3]);
    return c;
  }
  Choice is_zero() const noexcept { return ct_eq(Field{}); }
  // a when c is 0, b when c is 1.
  static Field conditional_select(const Field& a, const Field& b, Choice c) noexcept {
    std::uint64_t m = c.mask();
    return from_mont({a.l[0] ^ (m & (a.l[0] ^ b.l[0])), a.l[1] ^ (m & (a.l[1] ^ b.l[1])),
                      a.l[2] ^ (m & (a.l[2] ^ b.l[2])), a.l[3] ^ (m & (a.l[3] ^ b.l[3]))});
  }
  Choice is_odd() const noexcept {
    return Choice::from_bit(static_cast<std::uint8_t>(to_canonical()[0] & 1));
  }
  // Limb equality; the result is public.
  friend bool operator==(const Field& a, const Field& b) noexcept { return a.l == b.l; }

  // Ordering of canonical values (variable time).
  std::strong_ordering cmp_vartime(const Field& b) const noexcept {
    Limbs x = to_canonical(), y = b.to_canonical();
    for (int i = 3; i >= 0; --i)
      if (x[i] != y[i]) return x[i] < y[i] ? std::strong_ordering::less : std::strong_ordering::greater;
    return std::strong_ordering::equal;
  }

  // Variable time in the exponent only.
  Field pow_u64_vartime(std::uint64_t e) const noexcept {
    if (e == 0) return one();
    int h = 63 - __builtin_clzll(e);
    Field acc = *this;
    for (int i = h - 1; i >= 0; --i) {
      acc = acc.square();
      if ((e >> i) & 1) acc *= *this;
    }
    return acc;
  }
  // Exponent of 256 bits, least significant limb first; variable time in the exponent only.
  Field pow_vartime(const Limbs& e) const noexcept {
    Field acc = one();
    bool started = false;
    for (int i = 255; i >= 0; --i) {
      bool bit = (e[i / 64] >> (i % 64)) & 1;
      if (started) acc = acc.square();
      if (bit) {
        acc = started ? acc * *this : *this;
        started = true;
      }
    }
    return acc;
  }

  // Bernstein-Yang safegcd; absent for zero. Variable time.
  std::optional<Field> invert_vartime() const noexcept;
  // Constant-time half-delta safegcd; absent (value 0) for zero.
  CtOption<Field> invert() const noexcept;
  // Square root of the Moravi base field through its discrete-log tables; absent when not a square.
  // The Sorna base field has no such entry: its callers use table_sqrt with the Fq tables.
  CtOption<Field> sqrt() const noexcept
    requires std::is_same_v<P, FpParams>;

  // "0x" and 64 lower-case hex digits of the canonical value.
  std::string to_hex() const;
};

using Fp = Field<FpParams>;
using Fq = Field<FqParams>;

// Text form: "0x" and the canonical value in 64 lower-case hex digits.
template <class P>
std::ostream& operator<<(std::ostream& os, const Field<P>& a) {
  return os << a.to_hex();
}

extern template class Field<FpParams>;
extern template class Field<FqParams>;

// ---- Named forms used across the system ----
inline Fp moravi_fp_mul(const Fp& a, const Fp& b) noexcept { return a * b; }
inline void moravi_fp_mul_assign(Fp& a, const Fp& b) noexcept { a *= b; }
inline Fq sorna_fq_mul(const Fq& a, const Fq& b) noexcept { return a * b; }
inline Fp moravi_fp_pow_u64(const Fp& a, std::uint64_t e) noexcept { return a.pow_u64_vartime(e); }
inline Fp moravi_fp_pow(const Fp& a, const Limbs& e) noexcept { return a.pow_vartime(e); }
inline Fp moravi_fp_from_u64(std::uint64_t v) noexcept { return Fp::from_u64(v); }
inline Fp moravi_fp_from_u128(std::uint64_t lo, std::uint64_t hi) noexcept { return Fp::from_u128(lo, hi); }
inline Fp moravi_fp_from_limbs(const Limbs& v) noexcept { return Fp::from_limbs(v); }
inline Fq sorna_fq_from_limbs(const Limbs& v) noexcept { return Fq::from_limbs(v); }
[[nodiscard]] inline CtOption<Fp> fp_from_repr_checked(const Bytes32& b) noexcept { return Fp::from_bytes(b); }
[[nodiscard]] inline CtOption<Fq> fq_from_repr_checked(const Bytes32& b) noexcept { return Fq::from_bytes(b); }
inline Limbs moravi_fp_reduce(const Fp& a) noexcept { return a.to_canonical(); }
inline Bytes32 moravi_fp_to_repr(const Fp& a) noexcept { return a.to_bytes(); }
inline Fp fp_wide_reduce(const Bytes64& b) noexcept { return Fp::from_uniform_bytes(b); }
template <class F>
F field_from_uniform_bytes(const Bytes64& b) noexcept { return F::from_uniform_bytes(b); }
template <class F>
Choice field_ct_eq(const F& a, const F& b) noexcept { return a.ct_eq(b); }
template <class F>
Choice field_is_odd(const F& a) noexcept { return a.is_odd(); }
template <class F>
std::strong_ordering field_cmp_repr(const F& a, const F& b) noexcept { return a.cmp_vartime(b); }
inline std::string fp_debug_fmt(const Fp& a) { return a.to_hex(); }
inline std::string fq_debug_fmt(const Fq& a) { return a.to_hex(); }
inline Fp fp_square_mul(const Fp& a, const Fp& b) noexcept { return a.square() * b; }
inline Fq fq_square_mul(const Fq& a, const Fq& b) noexcept { return a.square() * b; }
inline std::optional<Fp> moravi_fp_invert_vartime(const Fp& a) noexcept { return a.invert_vartime(); }
inline std::optional<Fq> sorna_fq_invert_vartime(const Fq& a) noexcept { return a.invert_vartime(); }
template <class F>
CtOption<F> ct_invert(const F& a) noexcept { return a.invert(); }
inline CtOption<Fp> moravi_fp_sqrt(const Fp& a) noexcept { return a.sqrt(); }
inline Choice fp_is_odd(const Fp& a) noexcept { return a.is_odd(); }

// Sixteen 32-bit words from the generator (little-endian, first word lowest), reduced modulo the
// field's modulus as one 512-bit integer.
template <class F, class Rng>
F random_field_element(Rng& rng) {
  Bytes64 b;
  for (int i = 0; i < 16; ++i) {
    const std::uint32_t w = static_cast<std::uint32_t>(rng());
    for (int j = 0; j < 4; ++j) b[4 * i + j] = static_cast<std::uint8_t>(w >> (8 * j));
  }
  return F::from_uniform_bytes(b);
}

// Field constants (Montgomery form).
namespace fp_consts {
inline constexpr Fp kTwoInv = Fp::from_mont(detail::fp_two_inv);
inline constexpr Fp kRootOfUnity = Fp::from_mont(detail::fp_root_of_unity);  // g = 5^T, order 2^32
inline constexpr Fp kRootOfUnityInv = Fp::from_mont(detail::fp_root_of_unity_inv);
inline constexpr Fp kDelta = Fp::from_mont(detail::fp_delta);  // 5^(2^32)
inline constexpr Fp kZeta = Fp::from_mont(detail::fp_zeta);    // cube root of unity
inline constexpr Fp kZeta2 = Fp::from_mont(detail::fp_zeta2);
inline constexpr Fp kMinusOne = Fp::from_mont(detail::fp_minus_one);
inline constexpr unsigned kS = 32;
}  // namespace fp_consts
namespace fq_consts {
inline constexpr Fq kTwoInv = Fq::from_mont(detail::fq_two_inv);
inline constexpr Fq kRootOfUnity = Fq::from_mont(detail::fq_root_of_unity);
inline constexpr Fq kRootOfUnityInv = Fq::from_mont(detail::fq_root_of_unity_inv);
inline constexpr Fq kDelta = Fq::from_mont(detail::fq_delta);
inline constexpr Fq kZeta = Fq::from_mont(detail::fq_zeta);
inline constexpr Fq kZeta2 = Fq::from_mont(detail::fq_zeta2);
inline constexpr Fq kMinusOne = Fq::from_mont(detail::fq_minus_one);
inline constexpr unsigned kS = 32;
}  // namespace fq_consts

}  // namespace marso_curves
