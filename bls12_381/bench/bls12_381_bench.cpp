/*
 * Times the BLS12-381 arithmetic layer by layer: base and scalar field operations, the extension
 * tower, group operations and point decoding, then the parts of the pairing and the whole. A
 * typical function builds fixed inputs before its loop, so setup is not timed, and passes operands
 * or results through DoNotOptimize so that the work is not deleted. Some loops repeat one
 * independent operation; others feed the result into the next iteration, which makes them measure
 * latency. Rows that share inputs are meant to be read against each other, so a change to the
 * inputs of one should be made in its partner too. BENCHMARK registers each function with the
 * library during static initialisation.
 */
#include <benchmark/benchmark.h>

#include "bls12_381/pairing.hpp"
#include "field_chains.inc"

using namespace bls12_381;

namespace {
// A fixed, dense scalar, the same on every run so that timings stay comparable. The bytes wrap
// modulo 256: i = 0 gives 11, i = 6 gives 233, and i = 7 gives 270 - 256 = 14. The 64 bytes are
// wider than the four-limb field, hence the wide conversion.
Scalar some_scalar() {
  std::array<std::uint8_t, 64> w;
  for (int i = 0; i < 64; ++i) w[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return scalar_from_bytes_wide(w);
}
}  // namespace

// The operands are constants and do not change between iterations. Passing them through
// DoNotOptimize hides their values, so the compiler can neither fold the product nor move it out
// of the loop. No iteration uses the previous c, so the processor may overlap successive products.
static void BM_bls_fp_mul(benchmark::State& st) {
  Fp381 a = fp_from_canonical({1, 2, 3, 4, 5, 6}), b = fp_from_canonical({7, 8, 9, 10, 11, 12});
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    Fp381 c = fp_mul(a, b);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_bls_fp_mul);



static void BM_bls_fp_mul_portable(benchmark::State& st) {
  Fp381 a = fp_from_canonical({1, 2, 3, 4, 5, 6}), b = fp_from_canonical({7, 8, 9, 10, 11, 12});
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    Fp381 c;
    // Calls the portable kernel directly on the limb arrays, bypassing whatever fp_mul selects.
    // The inputs match BM_bls_fp_mul, so the two rows compare directly.
    detail::fp_mul_portable(c.l, a.l, b.l);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_bls_fp_mul_portable);

// Constant-time inversion (blst-bench's fp_inverse row), each result the next input.
static void BM_bls_fp_invert(benchmark::State& st) {
  Fp381 a = fp_from_canonical({1, 2, 3, 4, 5, 6});
  for (auto _ : st) {
    // The value is taken without testing its presence flag, which is sound because a starts
    // nonzero and the inverse of a nonzero element is nonzero. The chain swaps between two values,
    // x and 1/x.
    a = fp_invert(a).value;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_bls_fp_invert);

static void BM_bls_fp_invert_vartime(benchmark::State& st) {
  Fp381 a = fp_from_canonical({1, 2, 3, 4, 5, 6});
  for (auto _ : st) {
    // The dereference needs a result to be present, which holds because a is nonzero throughout.
    // As inverting twice gives back the start, a variable-time routine is measured here on two
    // inputs, x and 1/x, and not on a spread of values.
    a = *fp_invert_vartime(a);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_bls_fp_invert_vartime);

static void BM_bls_fp2_mul(benchmark::State& st) {
  Fp2 a{fp_from_canonical({1, 2, 3, 4, 5, 6}), fp_from_canonical({3, 2, 3, 4, 5, 6})};
  Fp2 b{fp_from_canonical({7, 8, 9, 10, 11, 12}), fp_from_canonical({9, 8, 9, 10, 11, 12})};
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    Fp2 c = fp2_mul(a, b);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_bls_fp2_mul);

static void BM_bls_scalar_mul(benchmark::State& st) {
  Scalar a = some_scalar(), b = scalar_square(a);
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    Scalar c = a * b;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_bls_scalar_mul);

// Constant-time inversion (blst-bench's fr_inverse_4limb row), each result the next input.
static void BM_bls_scalar_invert(benchmark::State& st) {
  Scalar a = some_scalar();
  for (auto _ : st) {
    a = scalar_invert(a).value;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_bls_scalar_invert);

// Square roots of the scalar field (the Ternak base field: every point decoding takes one), each root the
// next input so that squares and non-squares alternate.
static void BM_bls_scalar_sqrt(benchmark::State& st) {
  Scalar a = some_scalar();
  for (auto _ : st) {
    auto r = scalar_sqrt(a);
    // The root is used whether or not a was a square, so the chain goes on in both cases. Adding
    // one also moves the chain off zero, whose root would otherwise be zero again for good.
    a = r.root + Scalar::one();
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_bls_scalar_sqrt);

static void BM_bls_scalar_sqrt_ratio(benchmark::State& st) {
  // The denominator b stays fixed while the numerator a follows the chain, so successive calls
  // depend on each other through a alone.
  Scalar a = some_scalar(), b = scalar_square(a) + Scalar::one();
  for (auto _ : st) {
    auto r = scalar_sqrt_ratio(a, b);
    a = r.root + Scalar::one();
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_bls_scalar_sqrt_ratio);

// Dependent chains of the scalar field (the base field of the embedded curve's point formulas): the
// dispatched kernel's are in field_chains.inc; here its portable form and the generic product-then-reduce
// template it replaced.


static void BM_bls_scalar_mul_chain_portable(benchmark::State& st) {
  Scalar a = some_scalar(), b = scalar_square(a);
  for (auto _ : st) {
    // Output and first operand are the same array. This is allowed because scalar_mul_portable
    // keeps its running window in locals and writes r after the last read of a. The result is
    // fully reduced, so a stays below q, as the next call requires.
    detail::scalar_mul_portable(a.l, a.l, b.l);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_bls_scalar_mul_chain_portable);

static void BM_bls_scalar_mul_chain_generic(benchmark::State& st) {
  Scalar a = some_scalar(), b = scalar_square(a);
  for (auto _ : st) {
    // Eight limbs hold the full 512-bit product of two four-limb values. The separate buffer is
    // needed because mul_wide clears its output before reading the operands, and mont_reduce then
    // overwrites the buffer as it works. With a and b below q the product is below q * 2^256, the
    // bound mont_reduce relies on.
    detail::u64 t[8];
    detail::mul_wide<4>(t, a.l, b.l);
    detail::mont_reduce<4>(a.l, t, detail::kScalarQ, detail::kScalarQInv);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_bls_scalar_mul_chain_generic);

static void BM_bls_scalar_square_chain_generic(benchmark::State& st) {
  Scalar a = some_scalar();
  for (auto _ : st) {
    detail::u64 t[8];
    // Squaring forms the 3 + 2 + 1 = 6 cross products once, doubles them and adds 4 diagonal
    // squares: 10 limb products against the 16 of mul_wide. The reduction is the same in both
    // generic rows.
    detail::square_wide<4>(t, a.l);
    detail::mont_reduce<4>(a.l, t, detail::kScalarQ, detail::kScalarQInv);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_bls_scalar_square_chain_generic);

static void BM_bls_g1_mul(benchmark::State& st) {
  ProjectiveG1 g = g1_from_affine(g1_generator());
  Scalar s = some_scalar();
  // Point and scalar are fixed, so this is the time for one particular scalar, not an average over
  // many.
  for (auto _ : st) benchmark::DoNotOptimize(g1_mul(g, s));
}
BENCHMARK(BM_bls_g1_mul)->Unit(benchmark::kMicrosecond);

static void BM_bls_g2_mul(benchmark::State& st) {
  ProjectiveG2 g = g2_from_affine(g2_generator());
  Scalar s = some_scalar();
  for (auto _ : st) benchmark::DoNotOptimize(g2_mul(g, s));
}
BENCHMARK(BM_bls_g2_mul)->Unit(benchmark::kMicrosecond);

static void BM_bls_g1_decompress(benchmark::State& st) {
  // Encoding happens once, outside the loop. The generator lies in the prime-order subgroup, so
  // the timed path is a successful decode including the subgroup check, not an early rejection.
  auto b = g1_to_compressed(g1_generator());
  for (auto _ : st) benchmark::DoNotOptimize(g1_from_compressed(b));
}
BENCHMARK(BM_bls_g1_decompress)->Unit(benchmark::kMicrosecond);

// Decoding and the square root without the subgroup check (blst-bench's g1_decompress row).
static void BM_bls_g1_decompress_unchecked(benchmark::State& st) {
  // The same bytes as in BM_bls_g1_decompress, so the difference between the two rows is the cost
  // of the subgroup check.
  auto b = g1_to_compressed(g1_generator());
  for (auto _ : st) benchmark::DoNotOptimize(g1_from_compressed_unchecked(b));
}
BENCHMARK(BM_bls_g1_decompress_unchecked)->Unit(benchmark::kMicrosecond);

static void BM_bls_g2_decompress(benchmark::State& st) {
  auto b = g2_to_compressed(g2_generator());
  for (auto _ : st) benchmark::DoNotOptimize(g2_from_compressed(b));
}
BENCHMARK(BM_bls_g2_decompress)->Unit(benchmark::kMicrosecond);

// Decoding and the square root without the subgroup check.
static void BM_bls_g2_decompress_unchecked(benchmark::State& st) {
  auto b = g2_to_compressed(g2_generator());
  for (auto _ : st) benchmark::DoNotOptimize(g2_from_compressed_unchecked(b));
}
BENCHMARK(BM_bls_g2_decompress_unchecked)->Unit(benchmark::kMicrosecond);
// The two parts of G2 decompression.
static void BM_bls_fp2_sqrt(benchmark::State& st) {
  AffineG2 g = g2_generator();
  Fp2 four{Fp381::one() + Fp381::one() + Fp381::one() + Fp381::one(), Fp381::zero()};
  // The right-hand side of the twist equation, x^3 + 4(1 + u), at the generator. It equals y^2, so
  // the input is known to be a square and the root exists.
  Fp2 a = fp2_square(g.x) * g.x + fp2_mul_by_nonresidue(four);
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(fp2_sqrt(a));
  }
}
BENCHMARK(BM_bls_fp2_sqrt)->Unit(benchmark::kMicrosecond);
static void BM_bls_g2_is_torsion_free(benchmark::State& st) {
  AffineG2 g = g2_generator();
  for (auto _ : st) {
    benchmark::DoNotOptimize(g);
    benchmark::DoNotOptimize(g2_is_torsion_free(g));
  }
}
BENCHMARK(BM_bls_g2_is_torsion_free)->Unit(benchmark::kMicrosecond);

static void BM_bls_prepare_g2(benchmark::State& st) {
  // The generator is fetched inside the loop, so whatever that call costs is part of the figure.
  for (auto _ : st) benchmark::DoNotOptimize(prepare_g2(g2_generator()));
}
BENCHMARK(BM_bls_prepare_g2)->Unit(benchmark::kMicrosecond);

// One term over a normalized prepared point, as the verifier's fixed key points are.
static void BM_bls_miller_loop(benchmark::State& st) {
  AffineG1 p = g1_generator();
  PreparedG2 q = prepare_g2_normalized(g2_generator());
  // The term holds pointers to p and q, so both must outlive the loop. Preparation is done
  // beforehand and is not part of this figure.
  MillerTerm t[] = {{&p, &q}};
  for (auto _ : st) benchmark::DoNotOptimize(multi_miller_loop(t));
}
BENCHMARK(BM_bls_miller_loop)->Unit(benchmark::kMicrosecond);

static void BM_bls_miller_loop_unnormalized(benchmark::State& st) {
  AffineG1 p = g1_generator();
  // The same points as BM_bls_miller_loop, differing in how q was prepared. The cost of preparing
  // is outside both loops, so the gap shows what normalizing saves per evaluation.
  PreparedG2 q = prepare_g2(g2_generator());
  MillerTerm t[] = {{&p, &q}};
  for (auto _ : st) benchmark::DoNotOptimize(multi_miller_loop(t));
}
BENCHMARK(BM_bls_miller_loop_unnormalized)->Unit(benchmark::kMicrosecond);

static void BM_bls_final_exponentiation(benchmark::State& st) {
  AffineG1 p = g1_generator();
  PreparedG2 q = prepare_g2(g2_generator());
  MillerTerm t[] = {{&p, &q}};
  // A genuine Miller loop output, computed once so that the loop times the exponentiation alone.
  MillerLoopOutput m = multi_miller_loop(t);
  for (auto _ : st) benchmark::DoNotOptimize(final_exponentiation_vartime(m));
}
BENCHMARK(BM_bls_final_exponentiation)->Unit(benchmark::kMicrosecond);

// The form for Miller values that depend on a secret (fixed-chain inversion, full squarings).
static void BM_bls_final_exponentiation_constant_time(benchmark::State& st) {
  AffineG1 p = g1_generator();
  PreparedG2 q = prepare_g2(g2_generator());
  MillerTerm t[] = {{&p, &q}};
  MillerLoopOutput m = multi_miller_loop(t);
  for (auto _ : st) benchmark::DoNotOptimize(final_exponentiation(m));
}
BENCHMARK(BM_bls_final_exponentiation_constant_time)->Unit(benchmark::kMicrosecond);

static void BM_bls_pairing(benchmark::State& st) {
  AffineG1 p = g1_generator();
  AffineG2 q = g2_generator();
  // Takes plain affine points, so no preparation of q is moved out of the timed loop, unlike in
  // the Miller loop rows.
  for (auto _ : st) benchmark::DoNotOptimize(pairing_vartime(p, q));
}
BENCHMARK(BM_bls_pairing)->Unit(benchmark::kMicrosecond);

static void BM_bls_fp_add(benchmark::State& st) {
  Fp381 a = fp_from_canonical({1, 2, 3, 4, 5, 6}), b = fp_from_canonical({7, 8, 9, 10, 11, 12});
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    Fp381 c = fp_add(a, b);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_bls_fp_add);
static void BM_bls_fp12_cyclotomic_square(benchmark::State& st) {
  Fp12 a = Fp12::one();
  // Makes a = 1 + x w, which is outside the cyclotomic subgroup: a times its conjugate is 1 - x^2
  // v, not 1. The cyclotomic formula equals squaring only inside that subgroup, so c serves for
  // timing and must not be checked against fp12_square.
  a.c1.c0.c0 = fp_from_canonical({1, 2, 3, 4, 5, 6});
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    Fp12 c = fp12_cyclotomic_square(a);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_bls_fp12_cyclotomic_square);
static void BM_bls_fp12_mul(benchmark::State& st) {
  Fp12 a = Fp12::one();
  a.c1.c0.c0 = fp_from_canonical({1, 2, 3, 4, 5, 6});
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    // Uses the general product with equal operands, on the same a as BM_bls_fp12_square, so the
    // two rows show what the dedicated squaring gains.
    Fp12 c = fp12_mul(a, a);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_bls_fp12_mul);
static void BM_bls_fp_sop6(benchmark::State& st) {
  Fp381 a[6], b[6];
  // Six distinct elements whose last limb runs from 0 to 5, with b equal to a, so the call sums
  // six squares through the general product path. The cast avoids a narrowing conversion from int
  // inside the braces.
  for (int i = 0; i < 6; ++i) a[i] = b[i] = fp_from_canonical({1, 2, 3, 4, 5, std::uint64_t(i)});
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    Fp381 c = fp_sum_of_products(a, b);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_bls_fp_sop6);

// Four independent products per iteration, reported per product (throughput).
static void BM_bls_fp_mul_throughput(benchmark::State& st) {
  Fp381 a[4], b = fp_from_canonical({7, 8, 9, 10, 11, 12});
  for (int i = 0; i < 4; ++i) a[i] = fp_from_canonical({1, 2, 3, 4, 5, std::uint64_t(6 + i)});
  for (auto _ : st) {
    // Each element continues its own chain, but the four products within a pass do not depend on
    // one another, so the processor can overlap them.
    for (auto& x : a) x = fp_mul(x, b);
    benchmark::DoNotOptimize(a);
  }
  // Sets the items-per-second rate: 1000 iterations count as 4000 products. The time column still
  // covers a whole iteration, that is four products.
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()) * 4);
}
BENCHMARK(BM_bls_fp_mul_throughput);
static void BM_bls_fp12_cyclotomic_square_compressed(benchmark::State& st) {
  Fp12 a = Fp12::one();
  a.c1.c0.c0 = fp_from_canonical({1, 2, 3, 4, 5, 6});
  // Compression is done once, outside the loop. The same c is squared on each pass, so
  // decompression is not part of the figure and the squarings do not form a chain.
  Fp12Compressed c = fp12_compress_cyclotomic(a);
  for (auto _ : st) {
    benchmark::DoNotOptimize(c);
    Fp12Compressed d = fp12_cyclotomic_square_compressed(c);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_bls_fp12_cyclotomic_square_compressed);
static void BM_bls_fp2_square(benchmark::State& st) {
  Fp2 a{fp_from_canonical({1, 2, 3, 4, 5, 6}), fp_from_canonical({3, 2, 3, 4, 5, 6})};
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    Fp2 c = fp2_square(a);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_bls_fp2_square);
static void BM_bls_fp12_square(benchmark::State& st) {
  Fp12 a = Fp12::one();
  a.c1.c0.c0 = fp_from_canonical({1, 2, 3, 4, 5, 6});
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    Fp12 c = fp12_square(a);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_bls_fp12_square);
static void BM_bls_fp6_mul(benchmark::State& st) {
  Fp6 a = Fp6::one(), b = Fp6::one();
  // Makes a = 1 + c1 v and b = 1 + c2 v^2. Taking the coefficients from fp2_square gives them
  // full-size limbs in place of small constants.
  a.c1 = fp2_square(Fp2{fp_from_canonical({1, 2, 3, 4, 5, 6}), fp_from_canonical({3, 2, 3, 4, 5, 6})});
  b.c2 = fp2_square(a.c1);
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    Fp6 c = fp6_mul(a, b);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_bls_fp6_mul);
static void BM_bls_fp12_mul_by_014(benchmark::State& st) {
  Fp12 a = Fp12::one();
  a.c1.c0.c0 = fp_from_canonical({1, 2, 3, 4, 5, 6});
  // The sparse operand is given by three Fp2 coefficients, the later two made by squaring so that
  // they are dense.
  Fp2 c0{fp_from_canonical({7, 2, 3, 4, 5, 6}), fp_from_canonical({8, 2, 3, 4, 5, 6})}, c1 = fp2_square(c0),
      c4 = fp2_square(c1);
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    Fp12 c = fp12_mul_by_014(a, c0, c1, c4);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_bls_fp12_mul_by_014);
static void BM_bls_fp12_mul_by_014_unit(benchmark::State& st) {
  Fp12 a = Fp12::one();
  a.c1.c0.c0 = fp_from_canonical({1, 2, 3, 4, 5, 6});
  Fp2 c1{fp_from_canonical({7, 2, 3, 4, 5, 6}), fp_from_canonical({8, 2, 3, 4, 5, 6})}, c4 = fp2_square(c1);
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    // Passes no c0, so comparing with BM_bls_fp12_mul_by_014 shows what handling that coefficient
    // costs.
    Fp12 c = fp12_mul_by_014_unit(a, c1, c4);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_bls_fp12_mul_by_014_unit);
