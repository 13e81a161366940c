#pragma once
// The BLS12-381 base field GF(p): six 64-bit limbs, least significant first, Montgomery form with
// R = 2^384, always fully reduced. Constant time except fp_invert_vartime.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "bls12_381/ct.hpp"
#include "bls12_381/detail/cpu.hpp"
#include "bls12_381/detail/limbs.hpp"

namespace bls12_381 {

// Forced inline: the small linear operations, whose out-of-line copies cost more than their bodies, the
// wide sums, and the product, square and reduction, whose kernels return their result in registers. A
// compiler may keep those out of line for the length of the kernel's asm, and then the result comes
// back through a temporary that the caller copies with 16-byte loads, which wait for the kernel's 8-byte
// stores (6 ns on a chain link of two wide products and a reduction, 35 ns inline).
#define BLS_ALWAYS_INLINE inline __attribute__((always_inline))

struct Fp381 {
  std::uint64_t l[6];

  // p as plain limbs (not an element).
  static constexpr std::uint64_t MODULUS[6] = {0xb9feffffffffaaabULL, 0x1eabfffeb153ffffULL,
                                               0x6730d2a0f6b0f624ULL, 0x64774b84f38512bfULL,
                                               0x4b1ba7b6434bacd7ULL, 0x1a0111ea397fe69aULL};
  // -p^-1 mod 2^64.
  static constexpr std::uint64_t INV = 0x89f3fffcfffcfffdULL;
  // 2^384, 2^768 and 2^1152 mod p: R is the Montgomery form of one, R2 converts a canonical integer
  // into Montgomery form by one product, R3 brings the inverse of a Montgomery representation back to
  // the Montgomery form of the inverse (the variable-time inversion).
  static const Fp381 R, R2, R3;

  static constexpr Fp381 zero() { return Fp381{{0, 0, 0, 0, 0, 0}}; }
  static constexpr Fp381 one();
};
inline constexpr Fp381 Fp381::R{{0x760900000002fffdULL, 0xebf4000bc40c0002ULL, 0x5f48985753c758baULL,
                                 0x77ce585370525745ULL, 0x5c071a97a256ec6dULL, 0x15f65ec3fa80e493ULL}};
inline constexpr Fp381 Fp381::R2{{0xf4df1f341c341746ULL, 0x0a76e6a609d104f1ULL, 0x8de5476c4c95b6d5ULL,
                                  0x67eb88a9939d83c0ULL, 0x9a793e85b519952dULL, 0x11988fe592cae3aaULL}};
inline constexpr Fp381 Fp381::R3{{0xed48ac6bd94ca1e0ULL, 0x315f831e03a7adf8ULL, 0x9a53352a615e29ddULL,
                                  0x34c04e5e921e1761ULL, 0x2512d43565724728ULL, 0x0aa6346091755d4dULL}};
inline constexpr Fp381 Fp381::one() { return R; }

// Without optimisation the compiler gives every memory operand a base register of its own, which the
// kernels' fixed registers do not leave. There the operands that only tell it which memory a kernel reads
// or writes through its pointer registers give way to a memory clobber.
#ifdef __OPTIMIZE__
#define BLS_PTR_MEM(...) __VA_ARGS__
#define BLS_PTR_CLOBBER
#else
#define BLS_PTR_MEM(...)
#define BLS_PTR_CLOBBER , "memory"
#endif
namespace detail {
#ifndef BLS_NO_ADX_KERNELS
#include "bls12_381/detail/fp_adx.inc"
// The kernels are long straight-line blocks; a cache-line start keeps their fetch independent of where
// the linker happens to place them.
#define BLS_KERNEL inline __attribute__((aligned(64)))
// The reduction constants with hidden visibility: addressed relative to the instruction pointer even in
// position-independent code, so no register is spent on their address.
struct [[gnu::visibility("hidden")]] FpMontConsts {
  static constexpr std::uint64_t p0 = Fp381::MODULUS[0], p1 = Fp381::MODULUS[1], p2 = Fp381::MODULUS[2],
                                 p3 = Fp381::MODULUS[3], p4 = Fp381::MODULUS[4], p5 = Fp381::MODULUS[5];
  static constexpr std::uint64_t inv = Fp381::INV;
  // The high limb of -p^-1 mod 2^128 (the square chain takes its multipliers two at a time).
  static constexpr std::uint64_t inv1 = 0x286adb92d9d113e8ULL;
  static_assert(((static_cast<unsigned __int128>(p1) << 64 | p0) * (static_cast<unsigned __int128>(inv1) << 64 | inv)) ==
                ~static_cast<unsigned __int128>(0));
  // p >> 1, the high half of p * 2^383.
  static constexpr std::uint64_t h0 = (p0 >> 1) | (p1 << 63), h1 = (p1 >> 1) | (p2 << 63), h2 = (p2 >> 1) | (p3 << 63),
                                 h3 = (p3 >> 1) | (p4 << 63), h4 = (p4 >> 1) | (p5 << 63), h5 = p5 >> 1;
};
// The product and the square are expanded inline and return their result in registers, so it is
// stored straight into its destination: called out of line, the result went through a temporary that
// was copied with 16-byte loads, which cannot forward from the kernel's 8-byte stores and stalled every
// dependent product. a and b are read through rsi and rdi.
struct FpLimbs {
  std::uint64_t l[6];
};
// The element of a result held in registers, its odd limbs written through the signed type (see
// store_limb_signed).
BLS_ALWAYS_INLINE Fp381 fp_from_registers(std::uint64_t r0, std::uint64_t r1, std::uint64_t r2, std::uint64_t r3,
                                          std::uint64_t r4, std::uint64_t r5) {
  Fp381 r;
  r.l[0] = r0;
  store_limb_signed(&r.l[1], r1);
  r.l[2] = r2;
  store_limb_signed(&r.l[3], r3);
  r.l[4] = r4;
  store_limb_signed(&r.l[5], r5);
  return r;
}
BLS_ALWAYS_INLINE Fp381 fp_from_registers(const FpLimbs& v) {
  return fp_from_registers(v.l[0], v.l[1], v.l[2], v.l[3], v.l[4], v.l[5]);
}
BLS_ALWAYS_INLINE FpLimbs fp_mul_adx(const std::uint64_t a[6], const std::uint64_t b[6]) {
  using K = FpMontConsts;
  std::uint64_t r0, r1, r2, r3, r4 = reinterpret_cast<std::uintptr_t>(a), r5 = reinterpret_cast<std::uintptr_t>(b);
  __asm__(BLS_FP_MUL_ASM
          : "=&a"(r0), "=&b"(r1), "=&d"(r2), "=&c"(r3), "+S"(r4), "+D"(r5)
          : [inv] "m"(K::inv), [p0] "m"(K::p0), [p1] "m"(K::p1), [p2] "m"(K::p2), [p3] "m"(K::p3),
            [p4] "m"(K::p4), [p5] "m"(K::p5) BLS_PTR_MEM(, "m"(*reinterpret_cast<const std::uint64_t(*)[6]>(a)),
            "m"(*reinterpret_cast<const std::uint64_t(*)[6]>(b)))
          : "r8", "r9", "r10", "r11", "r12", "r13", "r14", "cc" BLS_PTR_CLOBBER);
  return FpLimbs{{r0, r1, r2, r3, r4, r5}};
}
// Sums of N products over contiguous arrays of N elements (N = 2, 4, 6), returned in registers as the
// product is: the line products feed them straight into the next coefficient's operands.
#define BLS_FP_SOP_ASM_2 BLS_FP_SOP2_ASM
#define BLS_FP_SOP_ASM_4 BLS_FP_SOP4_ASM
#define BLS_FP_SOP_ASM_6 BLS_FP_SOP6_ASM
#define BLS_FP_SOP_ADX(N)                                                                             \
  BLS_ALWAYS_INLINE FpLimbs fp_sop##N##_adx(const void* a, const void* b) {                          \
    using K = FpMontConsts;                                                                           \
    using Blk [[maybe_unused]] = std::uint64_t[6 * (N)];                                              \
    std::uint64_t r0, r1, r2, r3, r4 = reinterpret_cast<std::uintptr_t>(a),                           \
                                  r5 = reinterpret_cast<std::uintptr_t>(b);                           \
    __asm__(BLS_FP_SOP_ASM_##N                                                                        \
            : "=&a"(r0), "=&b"(r1), "=&d"(r2), "=&c"(r3), "+S"(r4), "+D"(r5)                         \
            : [inv] "m"(K::inv), [p0] "m"(K::p0), [p1] "m"(K::p1), [p2] "m"(K::p2), [p3] "m"(K::p3),  \
              [p4] "m"(K::p4), [p5] "m"(K::p5) BLS_PTR_MEM(, "m"(*reinterpret_cast<const Blk*>(a)),   \
              "m"(*reinterpret_cast<const Blk*>(b)))                                                  \
            : "r8", "r9", "r10", "r11", "r12", "r13", "r14", "cc" BLS_PTR_CLOBBER);                   \
    return FpLimbs{{r0, r1, r2, r3, r4, r5}};                                                         \
  }
BLS_FP_SOP_ADX(2)
BLS_FP_SOP_ADX(4)
BLS_FP_SOP_ADX(6)
#undef BLS_FP_SOP_ADX
#undef BLS_FP_SOP_ASM_2
#undef BLS_FP_SOP_ASM_4
#undef BLS_FP_SOP_ASM_6
// 6 x 6 -> 12 limb product (no reduction).
BLS_KERNEL void fp_mul_wide_adx(std::uint64_t r[12], const std::uint64_t a[6], const std::uint64_t b[6]) {
  const void* ap = a;
  const void* bp = b;
  __asm__(BLS_FP_MULW_ASM
          : "+S"(ap), "+D"(bp) BLS_PTR_MEM(, "=m"(*reinterpret_cast<std::uint64_t(*)[12]>(r)))
          : "c"(r) BLS_PTR_MEM(, "m"(*reinterpret_cast<const std::uint64_t(*)[6]>(a)),
            "m"(*reinterpret_cast<const std::uint64_t(*)[6]>(b)))
          : "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "cc" BLS_PTR_CLOBBER);
}
// Sum of three plain 6 x 6 products (no reduction) over contiguous arrays, for factors below 2p.
BLS_KERNEL void fp_sop3_wide_adx(std::uint64_t r[12], const void* a, const void* b) {
  const void* ap = a;
  const void* bp = b;
  using Blk [[maybe_unused]] = std::uint64_t[18];
  __asm__(BLS_FP_SOPW3_ASM
          : "+S"(ap), "+D"(bp) BLS_PTR_MEM(, "=m"(*reinterpret_cast<std::uint64_t(*)[12]>(r)))
          : "c"(r) BLS_PTR_MEM(, "m"(*reinterpret_cast<const Blk*>(a)), "m"(*reinterpret_cast<const Blk*>(b)))
          : "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "cc" BLS_PTR_CLOBBER);
}
// The Fp2 product (Karatsuba) of a = (a0, a1) and b = (b0, b1), reduced coefficients, one coefficient per
// block: the first leaves its two products and the coefficient sums in the scratch for the second.
struct Fp2MulScratch {
  std::uint64_t l[48];
};
BLS_ALWAYS_INLINE void fp2_mul_c0_adx(std::uint64_t c0[6], Fp2MulScratch& s, const void* a, const void* b) {
  using K = FpMontConsts;
  const void* ap = a;
  const void* bp = b;
  __asm__(BLS_FP2_MUL_C0_ASM
          : "+S"(ap), "+D"(bp), BLS_PTR_MEM("=m"(*reinterpret_cast<std::uint64_t(*)[6]>(c0)),) [s] "=m"(s)
          : "c"(c0), [inv] "m"(K::inv), [p0] "m"(K::p0), [p1] "m"(K::p1), [p2] "m"(K::p2),
            [p3] "m"(K::p3), [p4] "m"(K::p4), [p5] "m"(K::p5), [h0] "m"(K::h0), [h1] "m"(K::h1), [h2] "m"(K::h2),
            [h3] "m"(K::h3), [h4] "m"(K::h4), [h5] "m"(K::h5)
            BLS_PTR_MEM(, "m"(*reinterpret_cast<const std::uint64_t(*)[12]>(a)),
                        "m"(*reinterpret_cast<const std::uint64_t(*)[12]>(b)))
          : "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "cc" BLS_PTR_CLOBBER);
}
BLS_ALWAYS_INLINE void fp2_mul_c1_adx(std::uint64_t c1[6], Fp2MulScratch& s) {
  using K = FpMontConsts;
  __asm__(BLS_FP2_MUL_C1_ASM
          : BLS_PTR_MEM("=m"(*reinterpret_cast<std::uint64_t(*)[6]>(c1)),) [s] "+m"(s)
          : "c"(c1), [inv] "m"(K::inv), [p0] "m"(K::p0), [p1] "m"(K::p1), [p2] "m"(K::p2),
            [p3] "m"(K::p3), [p4] "m"(K::p4), [p5] "m"(K::p5)
          : "rax", "rbx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "cc" BLS_PTR_CLOBBER);
}
// Montgomery reduction of t < p * 2^384, fully reduced, returned in registers as the product is.
BLS_ALWAYS_INLINE FpLimbs fp_redc_adx(const std::uint64_t t[12]) {
  using K = FpMontConsts;
  std::uint64_t r0, r1, r2, r3, r4 = reinterpret_cast<std::uintptr_t>(t), r5;
  __asm__(BLS_FP_REDC_ASM
          : "=&a"(r0), "=&b"(r1), "=&d"(r2), "=&c"(r3), "+S"(r4), "=&D"(r5)
          : [inv] "m"(K::inv), [p0] "m"(K::p0), [p1] "m"(K::p1), [p2] "m"(K::p2), [p3] "m"(K::p3),
            [p4] "m"(K::p4), [p5] "m"(K::p5) BLS_PTR_MEM(, "m"(*reinterpret_cast<const std::uint64_t(*)[12]>(t)))
          : "r8", "r9", "r10", "r11", "r12", "r13", "r14", "cc" BLS_PTR_CLOBBER);
  return FpLimbs{{r0, r1, r2, r3, r4, r5}};
}
// Montgomery square without the final subtraction, through a stack scratch block.
#define BLS_FP_SQR_CALL(BODY, r, a)                                                                 \
  do {                                                                                            \
    const void* ap = (a);                                                                         \
    std::uint64_t t[12];                                                                          \
    void* tp = t;                                                                                 \
    __asm__(BODY                                                                                  \
            : "+S"(ap), "+D"(tp), BLS_PTR_MEM("=m"(*reinterpret_cast<std::uint64_t(*)[6]>(r)),) "=m"(t) \
            : "c"(r), [inv] "m"(FpMontConsts::inv), [inv1] "m"(FpMontConsts::inv1),               \
              [p0] "m"(FpMontConsts::p0), [p1] "m"(FpMontConsts::p1), [p2] "m"(FpMontConsts::p2),   \
              [p3] "m"(FpMontConsts::p3), [p4] "m"(FpMontConsts::p4), [p5] "m"(FpMontConsts::p5)    \
              BLS_PTR_MEM(, "m"(*reinterpret_cast<const std::uint64_t(*)[6]>(a)))                  \
            : "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc" BLS_PTR_CLOBBER); \
  } while (0)
// The same square without the final subtraction: below 2p for inputs below 2p.
BLS_KERNEL void fp_sqr_unreduced_adx(std::uint64_t r[6], const std::uint64_t a[6]) {
  BLS_FP_SQR_CALL(BLS_FP_SQRU_ASM, r, a);
}
#undef BLS_FP_SQR_CALL
// Montgomery square, returned in registers as the product is; twelve limbs of scratch on the stack.
BLS_ALWAYS_INLINE FpLimbs fp_sqr_adx(const std::uint64_t a[6]) {
  using K = FpMontConsts;
  std::uint64_t t[12];
  std::uint64_t r0, r1, r2, r3, r4 = reinterpret_cast<std::uintptr_t>(a), r5 = reinterpret_cast<std::uintptr_t>(t);
  __asm__(BLS_FP_SQR_ASM
          : "=&a"(r0), "=&b"(r1), "=&d"(r2), "=&c"(r3), "+S"(r4), "+D"(r5), "=m"(t)
          : [inv] "m"(K::inv), [inv1] "m"(K::inv1), [p0] "m"(K::p0), [p1] "m"(K::p1), [p2] "m"(K::p2),
            [p3] "m"(K::p3), [p4] "m"(K::p4), [p5] "m"(K::p5)
            BLS_PTR_MEM(, "m"(*reinterpret_cast<const std::uint64_t(*)[6]>(a)))
          : "r8", "r9", "r10", "r11", "r12", "r13", "r14", "cc" BLS_PTR_CLOBBER);
  return FpLimbs{{r0, r1, r2, r3, r4, r5}};
}
// n >= 1 unreduced squares in a row, each started from the last in registers.
BLS_KERNEL void fp_sqr_n_unreduced_adx(std::uint64_t r[6], const std::uint64_t a[6], std::uint64_t n) {
  using K = FpMontConsts;
  const void* ap = a;
  std::uint64_t t[16];
  void* tp = t;
  __asm__(BLS_FP_SQRN_ASM
          : "+S"(ap), "+D"(tp), BLS_PTR_MEM("=m"(*reinterpret_cast<std::uint64_t(*)[6]>(r)),) "=m"(t), [n] "+m"(n)
          : "c"(r), [inv] "m"(K::inv), [inv1] "m"(K::inv1), [p0] "m"(K::p0), [p1] "m"(K::p1),
            [p2] "m"(K::p2), [p3] "m"(K::p3), [p4] "m"(K::p4), [p5] "m"(K::p5)
            BLS_PTR_MEM(, "m"(*reinterpret_cast<const std::uint64_t(*)[6]>(a)))
          : "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc" BLS_PTR_CLOBBER);
}
#else
inline void fp_mul_wide_adx(std::uint64_t*, const std::uint64_t*, const std::uint64_t*) {}
inline void fp_sop3_wide_adx(std::uint64_t*, const void*, const void*) {}
inline void fp_sqr_unreduced_adx(std::uint64_t*, const std::uint64_t*) {}
inline void fp_sqr_n_unreduced_adx(std::uint64_t*, const std::uint64_t*, std::uint64_t) {}
#endif

// With the kernels compiled in, the portable forms are the rare branch: kept out of line so that
// every caller does not carry a second copy of the arithmetic.
#ifndef BLS_NO_ADX_KERNELS
#define BLS_PORTABLE_PATH __attribute__((noinline))
#else
#define BLS_PORTABLE_PATH
#endif
BLS_PORTABLE_PATH inline void fp_mul_portable(std::uint64_t r[6], const std::uint64_t a[6], const std::uint64_t b[6]) {
  u64 t[12];
  mul_wide<6>(t, a, b);
  mont_reduce<6>(r, t, Fp381::MODULUS, Fp381::INV);
}
BLS_PORTABLE_PATH inline void fp_sqr_portable(std::uint64_t r[6], const std::uint64_t a[6]) {
  u64 t[12];
  square_wide<6>(t, a);
  mont_reduce<6>(r, t, Fp381::MODULUS, Fp381::INV);
}
BLS_PORTABLE_PATH inline void fp_mul_wide_portable(std::uint64_t r[12], const std::uint64_t a[6],
                                                   const std::uint64_t b[6]) {
  mul_wide<6>(r, a, b);
}
BLS_PORTABLE_PATH inline void fp_redc_portable(std::uint64_t r[6], const std::uint64_t t[12]) {
  u64 w[12];
  for (int i = 0; i < 12; ++i) w[i] = t[i];
  mont_reduce<6>(r, w, Fp381::MODULUS, Fp381::INV);
}
}  // namespace detail

#ifndef BLS_NO_ADX_KERNELS
// Register-only carry chains (plain x86-64); sums stay below 2^382 since p < 2^381.
BLS_ALWAYS_INLINE Fp381 fp_add(const Fp381& a, const Fp381& b) {
  std::uint64_t r0 = a.l[0], r1 = a.l[1], r2 = a.l[2], r3 = a.l[3], r4 = a.l[4], r5 = a.l[5];
  std::uint64_t t0, t1, t2, t3, t4, t5;
  __asm__(
      "addq 0(%[bp]), %[r0]\n\tadcq 8(%[bp]), %[r1]\n\tadcq 16(%[bp]), %[r2]\n\t"
      "adcq 24(%[bp]), %[r3]\n\tadcq 32(%[bp]), %[r4]\n\tadcq 40(%[bp]), %[r5]\n\t"
      "movq %[r0], %[t0]\n\tmovq %[r1], %[t1]\n\tmovq %[r2], %[t2]\n\t"
      "movq %[r3], %[t3]\n\tmovq %[r4], %[t4]\n\tmovq %[r5], %[t5]\n\t"
      "subq %[p0], %[t0]\n\tsbbq %[p1], %[t1]\n\tsbbq %[p2], %[t2]\n\t"
      "sbbq %[p3], %[t3]\n\tsbbq %[p4], %[t4]\n\tsbbq %[p5], %[t5]\n\t"
      "cmovcq %[r0], %[t0]\n\tcmovcq %[r1], %[t1]\n\tcmovcq %[r2], %[t2]\n\t"
      "cmovcq %[r3], %[t3]\n\tcmovcq %[r4], %[t4]\n\tcmovcq %[r5], %[t5]\n\t"
      : [r0] "+&r"(r0), [r1] "+&r"(r1), [r2] "+&r"(r2), [r3] "+&r"(r3), [r4] "+&r"(r4), [r5] "+&r"(r5),
        [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5)
      : [bp] "r"(b.l), [p0] "m"(detail::FpMontConsts::p0), [p1] "m"(detail::FpMontConsts::p1),
        [p2] "m"(detail::FpMontConsts::p2), [p3] "m"(detail::FpMontConsts::p3), [p4] "m"(detail::FpMontConsts::p4),
        [p5] "m"(detail::FpMontConsts::p5) BLS_PTR_MEM(, "m"(b.l))
      : "cc");
  return detail::fp_from_registers(t0, t1, t2, t3, t4, t5);
}
BLS_ALWAYS_INLINE Fp381 fp_sub(const Fp381& a, const Fp381& b) {
  std::uint64_t r0 = a.l[0], r1 = a.l[1], r2 = a.l[2], r3 = a.l[3], r4 = a.l[4], r5 = a.l[5];
  std::uint64_t m, e0, e1, e2, e3, e4;
  // d = a - b; add p masked by the borrow.
  __asm__(
      "subq 0(%[bp]), %[r0]\n\tsbbq 8(%[bp]), %[r1]\n\tsbbq 16(%[bp]), %[r2]\n\t"
      "sbbq 24(%[bp]), %[r3]\n\tsbbq 32(%[bp]), %[r4]\n\tsbbq 40(%[bp]), %[r5]\n\t"
      "sbbq %[m], %[m]\n\t"
      "movq %[p0], %[e0]\n\tandq %[m], %[e0]\n\tmovq %[p1], %[e1]\n\tandq %[m], %[e1]\n\t"
      "movq %[p2], %[e2]\n\tandq %[m], %[e2]\n\tmovq %[p3], %[e3]\n\tandq %[m], %[e3]\n\t"
      "movq %[p4], %[e4]\n\tandq %[m], %[e4]\n\tandq %[p5], %[m]\n\t"
      "addq %[e0], %[r0]\n\tadcq %[e1], %[r1]\n\tadcq %[e2], %[r2]\n\t"
      "adcq %[e3], %[r3]\n\tadcq %[e4], %[r4]\n\tadcq %[m], %[r5]\n\t"
      : [r0] "+&r"(r0), [r1] "+&r"(r1), [r2] "+&r"(r2), [r3] "+&r"(r3), [r4] "+&r"(r4), [r5] "+&r"(r5),
        [m] "=&r"(m), [e0] "=&r"(e0), [e1] "=&r"(e1), [e2] "=&r"(e2), [e3] "=&r"(e3), [e4] "=&r"(e4)
      : [bp] "r"(b.l) BLS_PTR_MEM(, "m"(b.l)), [p0] "m"(detail::FpMontConsts::p0),
        [p1] "m"(detail::FpMontConsts::p1), [p2] "m"(detail::FpMontConsts::p2), [p3] "m"(detail::FpMontConsts::p3),
        [p4] "m"(detail::FpMontConsts::p4), [p5] "m"(detail::FpMontConsts::p5)
      : "cc");
  return detail::fp_from_registers(r0, r1, r2, r3, r4, r5);
}
BLS_ALWAYS_INLINE Fp381 fp_double(const Fp381& a) { return fp_add(a, a); }
#else
BLS_ALWAYS_INLINE Fp381 fp_add(const Fp381& a, const Fp381& b) {
  Fp381 r;
  detail::add_mod<6>(r.l, a.l, b.l, Fp381::MODULUS);
  return r;
}
BLS_ALWAYS_INLINE Fp381 fp_sub(const Fp381& a, const Fp381& b) {
  Fp381 r;
  detail::sub_modn<6>(r.l, a.l, b.l, Fp381::MODULUS);
  return r;
}
BLS_ALWAYS_INLINE Fp381 fp_double(const Fp381& a) {
  detail::u64 s[6];
  s[0] = a.l[0] << 1;
  for (int i = 1; i < 6; ++i) s[i] = (a.l[i] << 1) | (a.l[i - 1] >> 63);
  Fp381 r;
  detail::sub_mod_once<6>(r.l, s, 0, Fp381::MODULUS);
  return r;
}
#endif
// Unreduced forms for operands that only feed a product. Every product kernel accepts inputs below
// 2p (p < 2^384 / 9, so a * b < p * 2^384 and one final subtraction still reduces): a + b and
// a - b + p of reduced a, b are such inputs. Constant time.
BLS_ALWAYS_INLINE Fp381 fp_add_unreduced(const Fp381& a, const Fp381& b) {
  Fp381 r;
  detail::u64 c = 0;
  for (int i = 0; i < 6; ++i) r.l[i] = detail::adc(a.l[i], b.l[i], c);
  return r;
}
BLS_ALWAYS_INLINE Fp381 fp_sub_unreduced(const Fp381& a, const Fp381& b) {
  detail::u64 d[6], bw = 0, c = 0;
  for (int i = 0; i < 6; ++i) d[i] = detail::sbb(Fp381::MODULUS[i], b.l[i], bw);
  Fp381 r;
  for (int i = 0; i < 6; ++i) r.l[i] = detail::adc(a.l[i], d[i], c);
  return r;
}
BLS_ALWAYS_INLINE Fp381 fp_neg(const Fp381& a) {
  Fp381 r;
  detail::neg_mod<6>(r.l, a.l, Fp381::MODULUS);
  return r;
}
BLS_ALWAYS_INLINE Fp381 fp_mul(const Fp381& a, const Fp381& b) {
#ifndef BLS_NO_ADX_KERNELS
  if (detail::kHaveMulxAdx) [[likely]] {  // CPU feature, not data
    const detail::FpLimbs v = detail::fp_mul_adx(a.l, b.l);
    return detail::fp_from_registers(v);
  }
#endif
  Fp381 r;
  detail::fp_mul_portable(r.l, a.l, b.l);
  return r;
}
BLS_ALWAYS_INLINE Fp381 fp_square(const Fp381& a) {
#ifndef BLS_NO_ADX_KERNELS
  if (detail::kHaveMulxAdx) [[likely]] {
    const detail::FpLimbs v = detail::fp_sqr_adx(a.l);
    return detail::fp_from_registers(v);
  }
#endif
  Fp381 r;
  detail::fp_sqr_portable(r.l, a.l);
  return r;
}
// a^2 below 2p for a below 2p (not reduced): the links of a squaring chain whose end goes through a
// reducing product. The portable path reduces.
inline Fp381 fp_square_unreduced(const Fp381& a) {
  Fp381 r;
  if (detail::kHaveMulxAdx)
    detail::fp_sqr_unreduced_adx(r.l, a.l);
  else
    detail::fp_sqr_portable(r.l, a.l);
  return r;
}
// a^(2^n) below 2p for a below 2p: n squarings as fp_square_unreduced, in one kernel that never
// stores a link to reload it (the runs of squarings of a power). n <= 0 gives a.
// One return object, written by the kernel: a copy of it (or of a into it) is read with 16-byte loads,
// which wait for the kernel's or the last product's 8-byte stores to leave the store buffer.
inline Fp381 fp_square_n_unreduced(const Fp381& a, int n) {
  Fp381 r;
  if (n <= 0) {  // a public count
    r = a;
  } else if (detail::kHaveMulxAdx) {
    detail::fp_sqr_n_unreduced_adx(r.l, a.l, static_cast<std::uint64_t>(n));
  } else {
    r = a;
    for (int i = 0; i < n; ++i) detail::fp_sqr_portable(r.l, r.l);
  }
  return r;
}

// Double-width values for lazy reduction: unreduced products and their sums, kept in [0, p * 2^384)
// so that one Montgomery reduction maps them to a fully reduced element. Constant time.
struct FpWide {
  std::uint64_t l[12];
};
// a * b for a, b < 2p (the product is below 4p^2 < p * 2^384).
inline FpWide fp_mul_wide(const Fp381& a, const Fp381& b) {
  FpWide r;
  if (detail::kHaveMulxAdx)
    detail::fp_mul_wide_adx(r.l, a.l, b.l);
  else
    detail::fp_mul_wide_portable(r.l, a.l, b.l);
  return r;
}
BLS_ALWAYS_INLINE Fp381 fp_reduce_wide(const FpWide& t) {
#ifndef BLS_NO_ADX_KERNELS
  if (detail::kHaveMulxAdx) [[likely]] {
    const detail::FpLimbs v = detail::fp_redc_adx(t.l);
    return detail::fp_from_registers(v);
  }
#endif
  Fp381 r;
  detail::fp_redc_portable(r.l, t.l);
  return r;
}
// a0 b0 + a1 b1 + a2 b2 for factors below 2p, exact (below 12 p^2: not yet a valid input of the
// reduction, only of exact differences that bring it below p * 2^384).
namespace detail {
BLS_PORTABLE_PATH inline void fp_sop3_wide_portable(std::uint64_t r[12], const Fp381 (&a)[3], const Fp381 (&b)[3]) {
  u64 t[12];
  mul_wide<6>(r, a[0].l, b[0].l);
  for (int i = 1; i < 3; ++i) {
    mul_wide<6>(t, a[i].l, b[i].l);
    u64 c = 0;
    for (int k = 0; k < 12; ++k) r[k] = adc(r[k], t[k], c);
  }
}
}  // namespace detail
inline FpWide fp_sum_of_products_wide(const Fp381 (&a)[3], const Fp381 (&b)[3]) {
  FpWide r;
  if (detail::kHaveMulxAdx)
    detail::fp_sop3_wide_adx(r.l, a, b);
  else
    detail::fp_sop3_wide_portable(r.l, a, b);
  return r;
}
// Sum and difference modulo p * 2^384: the correction touches the top six limbs only. The x86-64
// forms run memory to memory with one carry chain and a branch-free correction; r may alias a or b.
#ifndef BLS_NO_ADX_KERNELS
#define BLS_WIDE_LOW_HALF(OP0, OP)                                                                  \
  "movq 0(%[a]), %%rax\n\t" OP0 " 0(%[b]), %%rax\n\tmovq %%rax, 0(%[r])\n\t"                   \
  "movq 8(%[a]), %%rax\n\t" OP " 8(%[b]), %%rax\n\tmovq %%rax, 8(%[r])\n\t"                    \
  "movq 16(%[a]), %%rax\n\t" OP " 16(%[b]), %%rax\n\tmovq %%rax, 16(%[r])\n\t"                 \
  "movq 24(%[a]), %%rax\n\t" OP " 24(%[b]), %%rax\n\tmovq %%rax, 24(%[r])\n\t"                 \
  "movq 32(%[a]), %%rax\n\t" OP " 32(%[b]), %%rax\n\tmovq %%rax, 32(%[r])\n\t"                 \
  "movq 40(%[a]), %%rax\n\t" OP " 40(%[b]), %%rax\n\tmovq %%rax, 40(%[r])\n\t"                 \
  "movq 48(%[a]), %%r8\n\t" OP " 48(%[b]), %%r8\n\tmovq 56(%[a]), %%r9\n\t" OP " 56(%[b]), %%r9\n\t" \
  "movq 64(%[a]), %%r10\n\t" OP " 64(%[b]), %%r10\n\tmovq 72(%[a]), %%r11\n\t" OP " 72(%[b]), %%r11\n\t" \
  "movq 80(%[a]), %%r12\n\t" OP " 80(%[b]), %%r12\n\tmovq 88(%[a]), %%r13\n\t" OP " 88(%[b]), %%r13\n\t"
BLS_ALWAYS_INLINE void fp_wide_add_asm(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b) {
  // (c : high half) - p underflows exactly when the sum is below p * 2^384: then the sum is kept.
  __asm__(BLS_WIDE_LOW_HALF("addq", "adcq")
                   "sbbq %%rax, %%rax\n\t"
                   "movq %%r8, 48(%[r])\n\tmovq %%r9, 56(%[r])\n\tmovq %%r10, 64(%[r])\n\t"
                   "movq %%r11, 72(%[r])\n\tmovq %%r12, 80(%[r])\n\tmovq %%r13, 88(%[r])\n\t"
                   "subq %[p0], %%r8\n\tsbbq %[p1], %%r9\n\tsbbq %[p2], %%r10\n\t"
                   "sbbq %[p3], %%r11\n\tsbbq %[p4], %%r12\n\tsbbq %[p5], %%r13\n\tsbbq $0, %%rax\n\t"
                   "cmovcq 48(%[r]), %%r8\n\tcmovcq 56(%[r]), %%r9\n\tcmovcq 64(%[r]), %%r10\n\t"
                   "cmovcq 72(%[r]), %%r11\n\tcmovcq 80(%[r]), %%r12\n\tcmovcq 88(%[r]), %%r13\n\t"
                   "movq %%r8, 48(%[r])\n\tmovq %%r9, 56(%[r])\n\tmovq %%r10, 64(%[r])\n\t"
                   "movq %%r11, 72(%[r])\n\tmovq %%r12, 80(%[r])\n\tmovq %%r13, 88(%[r])\n\t"
                   : BLS_PTR_MEM("=m"(*reinterpret_cast<std::uint64_t(*)[12]>(r)))
                   : [r] "r"(r), [a] "r"(a), [b] "r"(b), [p0] "m"(detail::FpMontConsts::p0), [p1] "m"(detail::FpMontConsts::p1),
                     [p2] "m"(detail::FpMontConsts::p2), [p3] "m"(detail::FpMontConsts::p3), [p4] "m"(detail::FpMontConsts::p4),
                     [p5] "m"(detail::FpMontConsts::p5) BLS_PTR_MEM(, "m"(*reinterpret_cast<const std::uint64_t(*)[12]>(a)),
                                                             "m"(*reinterpret_cast<const std::uint64_t(*)[12]>(b)))
                   : "rax", "r8", "r9", "r10", "r11", "r12", "r13", "cc" BLS_PTR_CLOBBER);
}
BLS_ALWAYS_INLINE void fp_wide_sub_asm(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b) {
  // On a borrow, p is added to the high half (p masked by the borrow); the operand pointers are
  // spent by then and carry two of the masked limbs.
  std::uint64_t t0, t1, t2;
  const std::uint64_t* ap = a;
  const std::uint64_t* bp = b;
  __asm__ volatile(BLS_WIDE_LOW_HALF("subq", "sbbq")
                   "sbbq %%rax, %%rax\n\t"
                   "movq %[p0], %[t0]\n\tandq %%rax, %[t0]\n\tmovq %[p1], %[t1]\n\tandq %%rax, %[t1]\n\t"
                   "movq %[p2], %[t2]\n\tandq %%rax, %[t2]\n\tmovq %[p3], %[a]\n\tandq %%rax, %[a]\n\t"
                   "movq %[p4], %[b]\n\tandq %%rax, %[b]\n\tandq %[p5], %%rax\n\t"
                   "addq %[t0], %%r8\n\tadcq %[t1], %%r9\n\tadcq %[t2], %%r10\n\t"
                   "adcq %[a], %%r11\n\tadcq %[b], %%r12\n\tadcq %%rax, %%r13\n\t"
                   "movq %%r8, 48(%[r])\n\tmovq %%r9, 56(%[r])\n\tmovq %%r10, 64(%[r])\n\t"
                   "movq %%r11, 72(%[r])\n\tmovq %%r12, 80(%[r])\n\tmovq %%r13, 88(%[r])\n\t"
                   : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [a] "+&r"(ap), [b] "+&r"(bp)
                   : [r] "r"(r), [p0] "m"(detail::FpMontConsts::p0), [p1] "m"(detail::FpMontConsts::p1), [p2] "m"(detail::FpMontConsts::p2),
                     [p3] "m"(detail::FpMontConsts::p3), [p4] "m"(detail::FpMontConsts::p4), [p5] "m"(detail::FpMontConsts::p5)
                   : "rax", "r8", "r9", "r10", "r11", "r12", "r13", "cc", "memory");
}
#undef BLS_WIDE_LOW_HALF
// r = a + b, r = a - b (r may be a or b).
BLS_ALWAYS_INLINE void fp_wide_add_to(FpWide& r, const FpWide& a, const FpWide& b) { fp_wide_add_asm(r.l, a.l, b.l); }
BLS_ALWAYS_INLINE void fp_wide_sub_to(FpWide& r, const FpWide& a, const FpWide& b) { fp_wide_sub_asm(r.l, a.l, b.l); }
BLS_ALWAYS_INLINE FpWide fp_wide_add(const FpWide& a, const FpWide& b) {
  FpWide r;
  fp_wide_add_asm(r.l, a.l, b.l);
  return r;
}
BLS_ALWAYS_INLINE FpWide fp_wide_sub(const FpWide& a, const FpWide& b) {
  FpWide r;
  fp_wide_sub_asm(r.l, a.l, b.l);
  return r;
}
#else
inline FpWide fp_wide_add(const FpWide& a, const FpWide& b) {
  FpWide r;
  detail::u64 s[12], c = 0;
  for (int i = 0; i < 12; ++i) s[i] = detail::adc(a.l[i], b.l[i], c);
  for (int i = 0; i < 6; ++i) r.l[i] = s[i];
  detail::sub_mod_once<6>(r.l + 6, s + 6, c, Fp381::MODULUS);
  return r;
}
inline FpWide fp_wide_sub(const FpWide& a, const FpWide& b) {
  FpWide r;
  detail::u64 bw = 0;
  for (int i = 0; i < 12; ++i) r.l[i] = detail::sbb(a.l[i], b.l[i], bw);
  detail::u64 mask = 0 - bw, c = 0;
  for (int i = 0; i < 6; ++i) r.l[6 + i] = detail::adc(r.l[6 + i], Fp381::MODULUS[i] & mask, c);
  return r;
}
inline void fp_wide_add_to(FpWide& r, const FpWide& a, const FpWide& b) { r = fp_wide_add(a, b); }
inline void fp_wide_sub_to(FpWide& r, const FpWide& a, const FpWide& b) { r = fp_wide_sub(a, b); }
#endif
// a - b for a >= b as integers (a difference known not to be negative).
inline FpWide fp_wide_sub_exact(const FpWide& a, const FpWide& b) {
  FpWide r;
  detail::u64 bw = 0;
  for (int i = 0; i < 12; ++i) r.l[i] = detail::sbb(a.l[i], b.l[i], bw);
  return r;
}

// Twelve limbs t < p * 2^384 -> t * R^-1 mod p, fully reduced.
inline Fp381 fp_montgomery_reduce(const std::array<std::uint64_t, 12>& t) {
  detail::u64 w[12];
  for (int i = 0; i < 12; ++i) w[i] = t[i];
  Fp381 r;
  detail::mont_reduce<6>(r.l, w, Fp381::MODULUS, Fp381::INV);
  return r;
}

// Sum of N products with one interleaved Montgomery reduction (N = 2, 4 or 6).
template <std::size_t N>
BLS_PORTABLE_PATH inline Fp381 fp_sum_of_products_portable(const Fp381 (&a)[N], const Fp381 (&b)[N]) {
  using detail::u64;
  u64 u[6] = {0, 0, 0, 0, 0, 0};
  for (int j = 0; j < 6; ++j) {
    u64 t[7] = {u[0], u[1], u[2], u[3], u[4], u[5], 0};
    for (std::size_t i = 0; i < N; ++i) {
      u64 carry = 0;
      for (int m = 0; m < 6; ++m) t[m] = detail::mac(t[m], a[i].l[j], b[i].l[m], carry);
      t[6] += carry;
    }
    u64 k = t[0] * Fp381::INV;
    u64 carry = 0;
    detail::mac(t[0], k, Fp381::MODULUS[0], carry);
    for (int m = 1; m < 6; ++m) u[m - 1] = detail::mac(t[m], k, Fp381::MODULUS[m], carry);
    u[5] = t[6] + carry;
  }
  Fp381 r;
  detail::sub_mod_once<6>(r.l, u, 0, Fp381::MODULUS);
  return r;
}

template <std::size_t N>
inline Fp381 fp_sum_of_products(const Fp381 (&a)[N], const Fp381 (&b)[N]) {
  static_assert(N == 2 || N == 4 || N == 6);
#ifndef BLS_NO_ADX_KERNELS
  if (detail::kHaveMulxAdx) [[likely]] {
    detail::FpLimbs v;
    if constexpr (N == 2) v = detail::fp_sop2_adx(a, b);
    if constexpr (N == 4) v = detail::fp_sop4_adx(a, b);
    if constexpr (N == 6) v = detail::fp_sop6_adx(a, b);
    return detail::fp_from_registers(v);
  }
#endif
  return fp_sum_of_products_portable(a, b);
}

inline Choice fp_ct_eq(const Fp381& a, const Fp381& b) {
  Choice c = ct_eq_u64(a.l[0], b.l[0]);
  for (int i = 1; i < 6; ++i) c = c & ct_eq_u64(a.l[i], b.l[i]);
  return c;
}
inline Choice fp_is_zero(const Fp381& a) {
  return ct_is_zero_u64(a.l[0] | a.l[1] | a.l[2] | a.l[3] | a.l[4] | a.l[5]);
}
// b when c is 1, else a.
inline Fp381 fp_conditional_select(const Fp381& a, const Fp381& b, Choice c) {
  std::uint64_t m = c.mask();
  Fp381 r;
  for (int i = 0; i < 6; ++i) r.l[i] = detail::csel(a.l[i], b.l[i], m);
  return r;
}

// Canonical integer limbs (out of Montgomery form).
inline std::array<std::uint64_t, 6> fp_to_canonical(const Fp381& a) {
  detail::u64 t[12] = {a.l[0], a.l[1], a.l[2], a.l[3], a.l[4], a.l[5], 0, 0, 0, 0, 0, 0};
  std::array<std::uint64_t, 6> r;
  detail::mont_reduce<6>(r.data(), t, Fp381::MODULUS, Fp381::INV);
  return r;
}

using FpBytes = std::array<std::uint8_t, 48>;
FpBytes fp_to_bytes(const Fp381& a);
// Present when the 48 big-endian bytes encode an integer below p. Always converts.
[[nodiscard]] CtOption<Fp381> fp_from_bytes(std::span<const std::uint8_t, 48> b);
// 1 when the canonical value is greater than (p - 1) / 2.
Choice fp_lexicographically_largest(const Fp381& a);
// a^-1 by a fixed number of binary-GCD steps; absent (value zero) for zero.
[[nodiscard]] CtOption<Fp381> fp_invert(const Fp381& a);
namespace detail {
// The value of fp_invert with the MULX/ADX matrix updates (adx; the CPU must have them) or the portable
// ones, so that both can be checked wherever they run.
Fp381 fp_gcd_invert(const Fp381& a, bool adx);
}  // namespace detail
// Binary extended Euclid on public values only.
[[nodiscard]] std::optional<Fp381> fp_invert_vartime(const Fp381& a);
// a^((p+1)/4) with the condition root^2 == a.
[[nodiscard]] CtOption<Fp381> fp_sqrt(const Fp381& a);
// Canonical limbs -> element (no check; the caller guarantees < p).
Fp381 fp_from_canonical(const std::array<std::uint64_t, 6>& v);

inline Fp381 operator+(const Fp381& a, const Fp381& b) { return fp_add(a, b); }
inline Fp381 operator-(const Fp381& a, const Fp381& b) { return fp_sub(a, b); }
inline Fp381 operator*(const Fp381& a, const Fp381& b) { return fp_mul(a, b); }
inline Fp381 operator-(const Fp381& a) { return fp_neg(a); }
inline bool operator==(const Fp381& a, const Fp381& b) { return fp_ct_eq(a, b).to_bool_vartime(); }

}  // namespace bls12_381
