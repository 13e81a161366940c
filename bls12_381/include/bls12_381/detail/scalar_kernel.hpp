#pragma once
// Montgomery product and square of the scalar field (four limbs, R = 2^256): MULX/ADX kernels expanded
// inline where the CPU has MULX and ADX, and a portable form otherwise; the sum and difference as
// unbroken carry chains. The products take the first operand below q and the second any 256-bit value,
// and return the fully reduced result. Constant time: straight-line code, the only branch is on the
// CPU feature.
#include <cstdint>

#include "bls12_381/detail/cpu.hpp"
#include "bls12_381/detail/limbs.hpp"

namespace bls12_381::detail {

inline constexpr std::uint64_t kScalarQ[4] = {0xffffffff00000001ULL, 0x53bda402fffe5bfeULL, 0x3339d80809a1d805ULL,
                                              0x73eda753299d7d48ULL};
inline constexpr std::uint64_t kScalarQInv = 0xfffffffeffffffffULL;  // -q^-1 mod 2^64
// q < 2^255 keeps every interleaved window below 2q < 2^256: no fifth carry limb.
static_assert(kScalarQ[3] < (1ULL << 63));

// Operand scanning with the reduction interleaved, one row and one round per limb of b. The window
// stays below 2q as long as a < q; b may be any 256-bit value.
inline void scalar_mul_portable(u64 r[4], const u64 a[4], const u64 b[4]) {
  u64 t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4;
  for (int i = 0; i < 4; ++i) {
    const u64 bi = b[i];
    u128 c = static_cast<u128>(a[0]) * bi + t0;
    t0 = static_cast<u64>(c);
    c = static_cast<u128>(a[1]) * bi + t1 + static_cast<u64>(c >> 64);
    t1 = static_cast<u64>(c);
    c = static_cast<u128>(a[2]) * bi + t2 + static_cast<u64>(c >> 64);
    t2 = static_cast<u64>(c);
    c = static_cast<u128>(a[3]) * bi + t3 + static_cast<u64>(c >> 64);
    t3 = static_cast<u64>(c);
    t4 = static_cast<u64>(c >> 64);
    const u64 k = t0 * kScalarQInv;
    c = static_cast<u128>(k) * kScalarQ[0] + t0;
    c = static_cast<u128>(k) * kScalarQ[1] + t1 + static_cast<u64>(c >> 64);
    t0 = static_cast<u64>(c);
    c = static_cast<u128>(k) * kScalarQ[2] + t2 + static_cast<u64>(c >> 64);
    t1 = static_cast<u64>(c);
    c = static_cast<u128>(k) * kScalarQ[3] + t3 + static_cast<u64>(c >> 64);
    t2 = static_cast<u64>(c);
    t3 = t4 + static_cast<u64>(c >> 64);  // the window is below 2^256: no carry out
  }
  const u64 w[4] = {t0, t1, t2, t3};
  sub_mod_once<4>(r, w, 0, kScalarQ);
}
inline void scalar_square_portable(u64 r[4], const u64 a[4]) { scalar_mul_portable(r, a, a); }

#ifndef BLS_NO_ADX_KERNELS
// The reduction constants as static objects of hidden visibility: the kernels address them relative
// to the instruction pointer even in position-independent code, which their register budget counts on.
struct [[gnu::visibility("hidden")]] ScalarMontConsts {
  static constexpr u64 m0 = kScalarQ[0], m1 = kScalarQ[1], m2 = kScalarQ[2], m3 = kScalarQ[3];
  static constexpr u64 inv = kScalarQInv;
  // The high limb of -q^-1 mod 2^128 (the products take their multipliers two rounds at a time).
  static constexpr u64 inv1 = 0x53ba5bfffffe5bfdULL;
  static_assert(((static_cast<unsigned __int128>(m1) << 64 | m0) * (static_cast<unsigned __int128>(inv1) << 64 | inv)) ==
                ~static_cast<unsigned __int128>(0));
};

// Hides a pointer's origin so that memory operands through it use one base register.
[[gnu::always_inline]] inline const u64* scalar_launder_ptr(const u64* p) {
  __asm__("" : "+r"(p));
  return p;
}

// Subtracts q unless that borrows (the value is below 2q), keeping the difference with cmov.
[[gnu::always_inline]] inline void scalar_cond_sub(u64& r0, u64& r1, u64& r2, u64& r3) {
  using K = ScalarMontConsts;
  u64 d0, d1, d2, d3;
  __asm__("movq %[r0], %[d0]\n\t"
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
          : [m0] "m"(K::m0), [m1] "m"(K::m1), [m2] "m"(K::m2), [m3] "m"(K::m3)
          : "cc");
}

// 2q, which scalar_sub_2q_limbs adds back to a difference that borrows.
struct [[gnu::visibility("hidden")]] ScalarTwiceQ {
  static constexpr u64 m0 = 0xfffffffe00000002ULL, m1 = 0xa77b4805fffcb7fdULL, m2 = 0x6673b0101343b00aULL,
                       m3 = 0xe7db4ea6533afa90ULL;
};

// Sum and difference as unbroken carry chains (a cmov or AND inside the chain makes the compiler save
// and restore the carry); the difference adds q masked by its borrow.
[[gnu::always_inline]] inline void scalar_add_limbs(u64& r0, u64& r1, u64& r2, u64& r3, const u64 a[4], const u64 b[4]) {
  r0 = a[0];
  r1 = a[1];
  r2 = a[2];
  r3 = a[3];
  // Below 2q < 2^256: no carry out.
  __asm__("addq %[b0], %[r0]\n\t"
          "adcq %[b1], %[r1]\n\t"
          "adcq %[b2], %[r2]\n\t"
          "adcq %[b3], %[r3]\n\t"
          : [r0] "+&r"(r0), [r1] "+&r"(r1), [r2] "+&r"(r2), [r3] "+&r"(r3)
          : [b0] "m"(b[0]), [b1] "m"(b[1]), [b2] "m"(b[2]), [b3] "m"(b[3])
          : "cc");
  scalar_cond_sub(r0, r1, r2, r3);
}
[[gnu::always_inline]] inline void scalar_sub_limbs(u64& r0, u64& r1, u64& r2, u64& r3, const u64 a[4], const u64 b[4]) {
  using K = ScalarMontConsts;
  r0 = a[0];
  r1 = a[1];
  r2 = a[2];
  r3 = a[3];
  u64 m, e0, e1, e2;
  // Written out: the compiler places the masking ANDs inside the addition chain.
  __asm__("subq %[b0], %[r0]\n\t"
          "sbbq %[b1], %[r1]\n\t"
          "sbbq %[b2], %[r2]\n\t"
          "sbbq %[b3], %[r3]\n\t"
          "sbbq %[m], %[m]\n\t"
          "movq %[q0], %[e0]\n\t"
          "andq %[m], %[e0]\n\t"
          "movq %[q1], %[e1]\n\t"
          "andq %[m], %[e1]\n\t"
          "movq %[q2], %[e2]\n\t"
          "andq %[m], %[e2]\n\t"
          "andq %[q3], %[m]\n\t"
          "addq %[e0], %[r0]\n\t"
          "adcq %[e1], %[r1]\n\t"
          "adcq %[e2], %[r2]\n\t"
          "adcq %[m], %[r3]\n\t"
          : [r0] "+&r"(r0), [r1] "+&r"(r1), [r2] "+&r"(r2), [r3] "+&r"(r3), [m] "=&r"(m), [e0] "=&r"(e0),
            [e1] "=&r"(e1), [e2] "=&r"(e2)
          : [b0] "m"(b[0]), [b1] "m"(b[1]), [b2] "m"(b[2]), [b3] "m"(b[3]), [q0] "m"(K::m0), [q1] "m"(K::m1),
            [q2] "m"(K::m2), [q3] "m"(K::m3)
          : "cc");
}

// a + b with no conditional subtraction (below 2q for a, b below q).
[[gnu::always_inline]] inline void scalar_add_nored_limbs(u64& r0, u64& r1, u64& r2, u64& r3, const u64 a[4], const u64 b[4]) {
  r0 = a[0];
  r1 = a[1];
  r2 = a[2];
  r3 = a[3];
  __asm__("addq %[b0], %[r0]\n\t"
          "adcq %[b1], %[r1]\n\t"
          "adcq %[b2], %[r2]\n\t"
          "adcq %[b3], %[r3]\n\t"
          : [r0] "+&r"(r0), [r1] "+&r"(r1), [r2] "+&r"(r2), [r3] "+&r"(r3)
          : [b0] "m"(b[0]), [b1] "m"(b[1]), [b2] "m"(b[2]), [b3] "m"(b[3])
          : "cc");
}
// a - b plus 2q where that borrows: below 2q for a, b below 2q.
[[gnu::always_inline]] inline void scalar_sub_2q_limbs(u64& r0, u64& r1, u64& r2, u64& r3, const u64 a[4], const u64 b[4]) {
  using K = ScalarTwiceQ;
  r0 = a[0];
  r1 = a[1];
  r2 = a[2];
  r3 = a[3];
  u64 m, e0, e1, e2;
  __asm__("subq %[b0], %[r0]\n\t"
          "sbbq %[b1], %[r1]\n\t"
          "sbbq %[b2], %[r2]\n\t"
          "sbbq %[b3], %[r3]\n\t"
          "sbbq %[m], %[m]\n\t"
          "movq %[q0], %[e0]\n\t"
          "andq %[m], %[e0]\n\t"
          "movq %[q1], %[e1]\n\t"
          "andq %[m], %[e1]\n\t"
          "movq %[q2], %[e2]\n\t"
          "andq %[m], %[e2]\n\t"
          "andq %[q3], %[m]\n\t"
          "addq %[e0], %[r0]\n\t"
          "adcq %[e1], %[r1]\n\t"
          "adcq %[e2], %[r2]\n\t"
          "adcq %[m], %[r3]\n\t"
          : [r0] "+&r"(r0), [r1] "+&r"(r1), [r2] "+&r"(r2), [r3] "+&r"(r3), [m] "=&r"(m), [e0] "=&r"(e0),
            [e1] "=&r"(e1), [e2] "=&r"(e2)
          : [b0] "m"(b[0]), [b1] "m"(b[1]), [b2] "m"(b[2]), [b3] "m"(b[3]), [q0] "m"(K::m0), [q1] "m"(K::m1),
            [q2] "m"(K::m2), [q3] "m"(K::m3)
          : "cc");
}

// a*B added at T0..T3 with TOP fresh, on the two ADX carry chains (low halves on CF, high halves on
// OF); the carry left on CF goes into TOP, which cannot overflow (the window stays below 2^320). The
// overflow chain has ended there, so a plain add-with-carry of zero takes it.
#define BLS_SCALAR_ROW(B, T0, T1, T2, T3, TOP) \
  "movq %[" B "], %%rdx\n\t"                   \
  "xorl %k[" TOP "], %k[" TOP "]\n\t"          \
  "mulxq %[a0], %[lo], %[hi]\n\t"              \
  "adcxq %[lo], %[" T0 "]\n\t"                 \
  "adoxq %[hi], %[" T1 "]\n\t"                 \
  "mulxq %[a1], %[lo], %[hi]\n\t"              \
  "adcxq %[lo], %[" T1 "]\n\t"                 \
  "adoxq %[hi], %[" T2 "]\n\t"                 \
  "mulxq %[a2], %[lo], %[hi]\n\t"              \
  "adcxq %[lo], %[" T2 "]\n\t"                 \
  "adoxq %[hi], %[" T3 "]\n\t"                 \
  "mulxq %[a3], %[lo], %[hi]\n\t"              \
  "adcxq %[lo], %[" T3 "]\n\t"                 \
  "adoxq %[hi], %[" TOP "]\n\t"                \
  "adcq $0, %[" TOP "]\n\t"
// The multipliers of two rounds at once: k = (T0 + 2^64 T1) inv mod 2^128 (inv = -q^-1 mod 2^128), the
// low half into rdx (this round's), the high half into the stack slot kh (the next round's, which it
// equals since no row still to come reaches T1), so the next round does not wait on this one's
// products. The slot costs no register (some callers have none left) and its reload is a round away.
#define BLS_SCALAR_KQ_PAIR(T0, T1, T2, T3, TOP, FLAGS0) \
  "movq %[" T0 "], %%rdx\n\t"                           \
  "mulxq %[inv], %%rdx, %[hi]\n\t"                      \
  "movq %[" T0 "], %[lo]\n\t"                           \
  "imulq %[inv1], %[lo]\n\t"                            \
  "addq %[lo], %[hi]\n\t"                               \
  "movq %[" T1 "], %[lo]\n\t"                           \
  "imulq %[inv], %[lo]\n\t"                             \
  "addq %[lo], %[hi]\n\t"                               \
  "movq %[hi], %[kh]\n\t"                               \
  BLS_SCALAR_KQ_ROW(T0, T1, T2, T3, TOP, FLAGS0)
#define BLS_SCALAR_KQ_SECOND(T0, T1, T2, T3, TOP, FLAGS0) \
  "movq %[kh], %%rdx\n\t"                                 \
  BLS_SCALAR_KQ_ROW(T0, T1, T2, T3, TOP, FLAGS0)
// k (in rdx) times q added at T0..T3 (low halves on CF, high halves on OF, the last high half into
// TOP) after FLAGS0 clears the flags; T0 ends zero. The carry out of T0 is T0 != 0 (T0 plus the low
// half of k*m0 is zero), taken by adding all-ones to T0, so the chain into T1 does not wait on that
// product.
#define BLS_SCALAR_KQ_ROW(T0, T1, T2, T3, TOP, FLAGS0) \
  "xorl %k[" FLAGS0 "], %k[" FLAGS0 "]\n\t"        \
  "movq $-1, %[lo]\n\t"                            \
  "adcxq %[lo], %[" T0 "]\n\t"                     \
  "movl $0, %k[" T0 "]\n\t"                        \
  "mulxq %[m0], %[lo], %[hi]\n\t"                  \
  "adoxq %[hi], %[" T1 "]\n\t"                     \
  "mulxq %[m1], %[lo], %[hi]\n\t"                  \
  "adcxq %[lo], %[" T1 "]\n\t"                     \
  "adoxq %[hi], %[" T2 "]\n\t"                     \
  "mulxq %[m2], %[lo], %[hi]\n\t"                  \
  "adcxq %[lo], %[" T2 "]\n\t"                     \
  "adoxq %[hi], %[" T3 "]\n\t"                     \
  "mulxq %[m3], %[lo], %[hi]\n\t"                  \
  "adcxq %[lo], %[" T3 "]\n\t"                     \
  "adoxq %[hi], %[" TOP "]\n\t"
// One reduction round: window (T0..T3, TOP) + k*q with k formed by KQ (the first or the second of a
// pair), after which T0 is zero and serves as the zero of the last carry. The result is below 2q, so TOP takes every carry.
#define BLS_SCALAR_REDC(KQ, T0, T1, T2, T3, TOP)  \
  KQ(T0, T1, T2, T3, TOP, "lo")                   \
  "adcxq %[" T0 "], %[" TOP "]\n\t"
// The same round when the next row of products is already in the window: T4 holds a limb and the
// carries go on into T5.
#define BLS_SCALAR_REDC_AHEAD(KQ, T0, T1, T2, T3, T4, T5) \
  KQ(T0, T1, T2, T3, T4, "lo")                            \
  "adcxq %[" T0 "], %[" T4 "]\n\t"                  \
  "adoxq %[" T0 "], %[" T5 "]\n\t"                  \
  "adcxq %[" T0 "], %[" T5 "]\n\t"

// The result comes back in registers, so that the caller's element is written with four 8-byte
// stores (which the next product's 8-byte loads forward from at once) rather than through a
// temporary copied with 16-byte moves (which do not forward from 8-byte stores).
struct ScalarLimbs {
  u64 l[4];
};
// The window rotates through t0..t5, limb L of the running sum in t(L mod 6). The row of b's next limb
// is added before each round, so limbs j and j + 1 are complete but for round j's own products when
// round j starts, and rounds 0 and 1 (2 and 3) take their multipliers together from them; the odd
// rounds wait on no product of the round before. Before round j the sum at limb j is below
// a 2^128 + q < 2^384 (six limbs); after it, below 2^320. a stays in four registers (loaded with plain
// moves, which forward from the stores of a result just written), b is read through one pointer and
// the constants relative to the instruction pointer: fourteen registers.
[[gnu::always_inline]] inline ScalarLimbs scalar_mul_adx(const u64 x[4], const u64 y[4]) {
  u64 t0, t1, t2, t3, t4, t5, lo, hi, kh;
  const u64 a0 = x[0], a1 = x[1], a2 = x[2], a3 = x[3];
#ifdef __OPTIMIZE__
  const u64* yb = scalar_launder_ptr(y);
#else
  // Unoptimised, an operand read through a pointer takes a register of its own, and the kernel leaves
  // none: b is read from a copy on the stack instead.
  const u64 yb[4] = {y[0], y[1], y[2], y[3]};
#endif
  using K = ScalarMontConsts;
  __asm__("movq %[b0], %%rdx\n\t"
          "mulxq %[a0], %[t0], %[t1]\n\t"
          "mulxq %[a1], %[lo], %[t2]\n\t"
          "addq %[lo], %[t1]\n\t"
          "mulxq %[a2], %[lo], %[t3]\n\t"
          "adcq %[lo], %[t2]\n\t"
          "mulxq %[a3], %[lo], %[t4]\n\t"
          "adcq %[lo], %[t3]\n\t"
          "adcq $0, %[t4]\n\t"
          BLS_SCALAR_ROW("b1", "t1", "t2", "t3", "t4", "t5")
          BLS_SCALAR_REDC_AHEAD(BLS_SCALAR_KQ_PAIR, "t0", "t1", "t2", "t3", "t4", "t5")
          BLS_SCALAR_ROW("b2", "t2", "t3", "t4", "t5", "t0")
          BLS_SCALAR_REDC_AHEAD(BLS_SCALAR_KQ_SECOND, "t1", "t2", "t3", "t4", "t5", "t0")
          BLS_SCALAR_ROW("b3", "t3", "t4", "t5", "t0", "t1")
          BLS_SCALAR_REDC_AHEAD(BLS_SCALAR_KQ_PAIR, "t2", "t3", "t4", "t5", "t0", "t1")
          BLS_SCALAR_REDC(BLS_SCALAR_KQ_SECOND, "t3", "t4", "t5", "t0", "t1")
          : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
            [lo] "=&r"(lo), [hi] "=&r"(hi), [kh] "=m"(kh)
          : [a0] "r"(a0), [a1] "r"(a1), [a2] "r"(a2), [a3] "r"(a3), [b0] "m"(yb[0]), [b1] "m"(yb[1]),
            [b2] "m"(yb[2]), [b3] "m"(yb[3]), [m0] "m"(K::m0), [m1] "m"(K::m1), [m2] "m"(K::m2),
            [m3] "m"(K::m3), [inv] "m"(K::inv), [inv1] "m"(K::inv1)
          : "rdx", "cc");
  (void)t2;
  (void)t3;
  (void)lo;
  (void)hi;
  scalar_cond_sub(t4, t5, t0, t1);
  return {t4, t5, t0, t1};
}
#undef BLS_SCALAR_ROW
#undef BLS_SCALAR_REDC_AHEAD
#undef BLS_SCALAR_REDC

// One reduction round of the square's low half with the two ADX carry chains: window (T0..T3) +
// k*q, carried into TOP (cleared here). T0 ends zero and serves as the zero of the last carry.
#define BLS_SCALAR_REDW(KQ, T0, T1, T2, T3, TOP) \
  KQ(T0, T1, T2, T3, TOP, TOP)                   \
  "adcxq %[" T0 "], %[" TOP "]\n\t"

// Square: the six cross products once, doubling and the four squares (10 MULX), then four rounds on
// the low half (it stays below 2^192 + q, then ends at most q) and the high half added (below q):
// below 2q, one conditional subtraction. The limbs come in registers that are reused as they are
// consumed: fourteen registers, no pointer. Without kReduce the result is left below 2q.
template <bool kReduce = true>
[[gnu::always_inline]] inline ScalarLimbs scalar_square_adx(const u64 x[4]) {
  u64 t0 = x[0], k0 = x[1], k1 = x[2], z = x[3];
  u64 t1, t2, t3, t4, t5, t6, t7, lo, hi, kh;
  using K = ScalarMontConsts;
  __asm__(// a0 * (a1, a2, a3) -> t1..t4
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
          // Reduce the low half t0..t3; the window ends in k0, t0, t1, t2.
          BLS_SCALAR_REDW(BLS_SCALAR_KQ_PAIR, "t0", "t1", "t2", "t3", "k0")
          BLS_SCALAR_REDW(BLS_SCALAR_KQ_SECOND, "t1", "t2", "t3", "k0", "t0")
          BLS_SCALAR_REDW(BLS_SCALAR_KQ_PAIR, "t2", "t3", "k0", "t0", "t1")
          BLS_SCALAR_REDW(BLS_SCALAR_KQ_SECOND, "t3", "k0", "t0", "t1", "t2")
          "addq %[t4], %[k0]\n\t"
          "adcq %[t5], %[t0]\n\t"
          "adcq %[t6], %[t1]\n\t"
          "adcq %[t7], %[t2]\n\t"
          : [t0] "+&r"(t0), [k0] "+&r"(k0), [k1] "+&r"(k1), [z] "+&r"(z), [t1] "=&r"(t1), [t2] "=&r"(t2),
            [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5), [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo),
            [hi] "=&r"(hi), [kh] "=m"(kh)
          : [m0] "m"(K::m0), [m1] "m"(K::m1), [m2] "m"(K::m2), [m3] "m"(K::m3), [inv] "m"(K::inv),
            [inv1] "m"(K::inv1)
          : "rdx", "cc");
  (void)k1;
  (void)z;
  (void)t3;
  (void)t4;
  (void)t5;
  (void)t6;
  (void)t7;
  (void)lo;
  (void)hi;
  if constexpr (kReduce) scalar_cond_sub(k0, t0, t1, t2);
  return {k0, t0, t1, t2};
}
#undef BLS_SCALAR_REDW
#undef BLS_SCALAR_KQ_PAIR
#undef BLS_SCALAR_KQ_SECOND
#undef BLS_SCALAR_KQ_ROW

// The portable forms are the rare branch: kept out of line so that every caller does not carry a
// second copy of the arithmetic.
[[gnu::noinline]] inline void scalar_mul_portable_call(u64 r[4], const u64 a[4], const u64 b[4]) {
  scalar_mul_portable(r, a, b);
}
[[gnu::noinline]] inline void scalar_square_portable_call(u64 r[4], const u64 a[4]) {
  scalar_square_portable(r, a);
}
#endif

// r may alias a or b.
[[gnu::always_inline]] inline void scalar_mont_mul(u64 r[4], const u64 a[4], const u64 b[4]) {
#ifndef BLS_NO_ADX_KERNELS
  if (kHaveMulxAdx) [[likely]] {  // CPU feature, not data
    const ScalarLimbs v = scalar_mul_adx(a, b);
    r[0] = v.l[0];
    store_limb_signed(&r[1], v.l[1]);
    r[2] = v.l[2];
    store_limb_signed(&r[3], v.l[3]);
    return;
  }
  scalar_mul_portable_call(r, a, b);
#else
  scalar_mul_portable(r, a, b);
#endif
}
[[gnu::always_inline]] inline void scalar_mont_square(u64 r[4], const u64 a[4]) {
#ifndef BLS_NO_ADX_KERNELS
  if (kHaveMulxAdx) [[likely]] {
    const ScalarLimbs v = scalar_square_adx(a);
    r[0] = v.l[0];
    store_limb_signed(&r[1], v.l[1]);
    r[2] = v.l[2];
    store_limb_signed(&r[3], v.l[3]);
    return;
  }
  scalar_square_portable_call(r, a);
#else
  scalar_square_portable(r, a);
#endif
}

}  // namespace bls12_381::detail
