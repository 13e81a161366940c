/*
 * Times field, curve, hash-to-curve and multi-scalar operations with Google Benchmark. Each
 * benchmark draws its operands from one shared fixed-seed generator before the timed loop, then
 * hands results to DoNotOptimize so the compiler cannot drop the work. Loops that feed a result
 * back into the next step measure latency; loops over unchanged operands let iterations overlap in
 * the processor. The multi-scalar runs take a size and a thread count, so a static initialiser
 * registers them, and they share one input set built on first use.
 */
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <random>
#include <vector>

#include "marso_curves/arithmetic/fields.hpp"
#include "marso_curves/ctmul.hpp"
#include "marso_curves/hashtocurve.hpp"
#include "marso_curves/msm.hpp"

using namespace marso_curves;

namespace {

// The engine is shared and has no lock, so draw from one thread at a time. The sequence is the
// same in every run, but which part of it a benchmark receives depends on the draws made before
// it.
std::mt19937_64& rng() {
  static std::mt19937_64 r(42);
  return r;
}
template <class F>
F rand_field() {
  // 64 bytes, twice the length of the field's 32-byte encoding. Each byte keeps the low 8 bits of
  // a separate draw, so one element advances the generator by 64 steps.
  Bytes64 b;
  for (auto& x : b) x = static_cast<std::uint8_t>(rng()());
  return F::from_uniform_bytes(b);
}

// Latency: each product depends on the previous one.
void BM_moravi_fp_mul(benchmark::State& st) {
  Fp a = rand_field<Fp>(), b = rand_field<Fp>();
  for (auto _ : st) {
    moravi_fp_mul_assign(a, b);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_moravi_fp_mul);

// Throughput: eight independent products per iteration, reported per product.
void BM_moravi_fp_mul_throughput(benchmark::State& st) {
  Fp a[8], b = rand_field<Fp>();
  for (auto& x : a) x = rand_field<Fp>();
  for (auto _ : st) {
    for (auto& x : a) moravi_fp_mul_assign(x, b);
    benchmark::DoNotOptimize(a);
  }
  // The rate is 8 * iterations / time, and kInvert turns it into seconds per product. For example,
  // 1000 iterations in 80 us give 1e8 products per second, inverted to 1e-8 s, or 10 ns.
  st.counters["ns_per_mul"] =
      benchmark::Counter(8, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_moravi_fp_mul_throughput);

void BM_moravi_fp_mul_portable_throughput(benchmark::State& st) {
  // The flag outlives this function, so its value is saved here and put back after the loop;
  // otherwise the benchmarks that run later would also be timed with it off.
  const bool saved = detail::g_use_adx;
  detail::g_use_adx = false;
  Fp a[8], b = rand_field<Fp>();
  for (auto& x : a) x = rand_field<Fp>();
  for (auto _ : st) {
    for (auto& x : a) moravi_fp_mul_assign(x, b);
    benchmark::DoNotOptimize(a);
  }
  st.counters["ns_per_mul"] =
      benchmark::Counter(8, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  detail::g_use_adx = saved;
}
BENCHMARK(BM_moravi_fp_mul_portable_throughput);

// The usual form: independent products of two fixed operands.
void BM_moravi_fp_mul_independent(benchmark::State& st) {
  Fp a = rand_field<Fp>(), b = rand_field<Fp>();
  for (auto _ : st) {
    // Makes the compiler assume that a may have changed; without it, the product of two unchanged
    // operands could be computed once outside the loop.
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(moravi_fp_mul(a, b));
  }
}
BENCHMARK(BM_moravi_fp_mul_independent);

void BM_moravi_fp_mul_portable(benchmark::State& st) {
  const bool saved = detail::g_use_adx;
  detail::g_use_adx = false;
  Fp a = rand_field<Fp>(), b = rand_field<Fp>();
  for (auto _ : st) {
    moravi_fp_mul_assign(a, b);
    benchmark::DoNotOptimize(a);
  }
  detail::g_use_adx = saved;
}
BENCHMARK(BM_moravi_fp_mul_portable);

void BM_moravi_fp_square(benchmark::State& st) {
  Fp a = rand_field<Fp>();
  for (auto _ : st) {
    a = a.square();
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_moravi_fp_square);

void BM_moravi_fp_add(benchmark::State& st) {
  Fp a = rand_field<Fp>(), b = rand_field<Fp>();
  for (auto _ : st) {
    a = a + b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_moravi_fp_add);

void BM_moravi_fp_invert_vartime(benchmark::State& st) {
  Fp a = rand_field<Fp>();
  for (auto _ : st) {
    // The dereference needs a nonzero input. The inverse of a nonzero element is nonzero, so the
    // chain stays valid; it alternates between the starting value and its inverse.
    a = *moravi_fp_invert_vartime(a);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_moravi_fp_invert_vartime);

void BM_moravi_fp_invert_ct(benchmark::State& st) {
  Fp a = rand_field<Fp>();
  for (auto _ : st) {
    // The value is read without checking for presence, which relies on a being nonzero at the
    // start and therefore after every inversion.
    a = ct_invert(a).value;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_moravi_fp_invert_ct);

void BM_moravi_fp_sqrt(benchmark::State& st) {
  Fp a = rand_field<Fp>().square();
  (void)moravi_fp_sqrt(a);  // tables built outside the timing
  for (auto _ : st) {
    auto r = moravi_fp_sqrt(a);
    benchmark::DoNotOptimize(r);
    // Moves to a new input each time. Half of the nonzero field elements are squares, so the
    // average covers both outcomes, and this addition is part of the measured time.
    a = a + Fp::one();
  }
}
BENCHMARK(BM_moravi_fp_sqrt);

void BM_moravi_fp_from_bytes(benchmark::State& st) {
  // The bytes come from to_bytes, so the loop times the accepting path of the check, on the same
  // input each time.
  const Bytes32 b = rand_field<Fp>().to_bytes();
  for (auto _ : st) {
    auto r = fp_from_repr_checked(b);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_moravi_fp_from_bytes);

// Scalars of this curve are Fq elements and its coordinates are in Fp; for Sorna the two fields
// swap roles.
MoraviPoint moravi_random_point() {
  return moravi_point_mul_vartime(moravi_generator(), rand_field<Fq>());
}

// Variable base, GLV (tables built inside the timing), public scalars.
void BM_moravi_point_mul(benchmark::State& st) {
  MoraviPoint p = moravi_random_point();
  const Fq k = rand_field<Fq>();
  for (auto _ : st) {
    auto r = moravi_point_mul_vartime(p, k);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_moravi_point_mul);

void BM_moravi_point_mul_ct(benchmark::State& st) {
  MoraviPoint p = moravi_random_point();
  const Fq k = rand_field<Fq>();
  for (auto _ : st) {
    auto r = moravi_point_mul(p, k);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_moravi_point_mul_ct);

// A base multiplied by two scalars (a note's diversified base by ivk and esk): its tables built once, in the comb
// form or the one-block form, then the two products.
void BM_moravi_comb_two_products(benchmark::State& st) {
  const MoraviPoint p = moravi_random_point();
  // Recoding stays outside the loop, so only the table build and the two products are timed;
  // BM_moravi_recode_scalar measures the recoding itself.
  const MoraviScalarDigits r0 = moravi_recode_scalar(rand_field<Fq>()), r1 = moravi_recode_scalar(rand_field<Fq>());
  for (auto _ : st) {
    const MoraviCombTables t = moravi_comb_tables(p);
    benchmark::DoNotOptimize(moravi_point_mul_prepared(t, r0));
    benchmark::DoNotOptimize(moravi_point_mul_prepared(t, r1));
  }
}
BENCHMARK(BM_moravi_comb_two_products);
void BM_moravi_tables_two_products(benchmark::State& st) {
  const MoraviPoint p = moravi_random_point();
  const MoraviScalarDigits r0 = moravi_recode_scalar(rand_field<Fq>()), r1 = moravi_recode_scalar(rand_field<Fq>());
  for (auto _ : st) {
    // Rebuilt on every iteration so that the build cost is spread over just two products, as in
    // BM_moravi_comb_two_products; the two results compare directly.
    const MoraviMulTables t = moravi_mul_tables(p);
    benchmark::DoNotOptimize(moravi_point_mul_prepared(t, r0));
    benchmark::DoNotOptimize(moravi_point_mul_prepared(t, r1));
  }
}
BENCHMARK(BM_moravi_tables_two_products);

// The constant-time recoding of a scalar (an owned note's esk pays one).
void BM_moravi_recode_scalar(benchmark::State& st) {
  const Fq k = rand_field<Fq>();
  for (auto _ : st) benchmark::DoNotOptimize(moravi_recode_scalar(k));
}
BENCHMARK(BM_moravi_recode_scalar);

void BM_sorna_point_mul_ct(benchmark::State& st) {
  SornaPoint p = sorna_point_mul_vartime(SornaHasher("bench")("p"), rand_field<Fp>());
  const Fp k = rand_field<Fp>();
  for (auto _ : st) {
    auto r = sorna_point_mul(p, k);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_sorna_point_mul_ct);

void BM_moravi_point_add(benchmark::State& st) {
  MoraviPoint p = moravi_random_point(), q = moravi_random_point();
  for (auto _ : st) {
    p = p + q;
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_moravi_point_add);

void BM_moravi_point_add_mixed(benchmark::State& st) {
  MoraviPoint p = moravi_random_point();
  // Converted to affine before the loop, so the cost of normalising q is not counted in the mixed
  // addition.
  const MoraviAffine q = moravi_point_to_affine(moravi_random_point());
  for (auto _ : st) {
    p = point_add_mixed(p, q);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_moravi_point_add_mixed);

void BM_moravi_point_double(benchmark::State& st) {
  MoraviPoint p = moravi_random_point();
  for (auto _ : st) {
    p = p.dbl();
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_moravi_point_double);

void BM_moravi_point_decode(benchmark::State& st) {
  // A valid encoding, decoded once before the loop to keep any first-use setup out of the timing.
  const Bytes32 enc = moravi_point_to_affine(moravi_random_point()).to_bytes();
  (void)moravi_affine_from_bytes(enc);
  for (auto _ : st) {
    auto r = moravi_affine_from_bytes(enc);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_moravi_point_decode);

void BM_hash_to_curve(benchmark::State& st) {
  const SornaHasher h("brelm:bench");
  (void)h("warm");
  std::uint64_t i = 0;
  for (auto _ : st) {
    // The message is the 8 bytes of the counter, so every iteration hashes a different input. The
    // view points at i itself, so the increment must wait until the hash has returned.
    auto p = h(std::string_view(reinterpret_cast<const char*>(&i), sizeof i));
    benchmark::DoNotOptimize(p);
    ++i;
  }
}
BENCHMARK(BM_hash_to_curve);

// Entry i of scalars multiplies entry i of bases; both vectors have the same length, and runs use
// a prefix of each.
struct MsmInput {
  std::vector<Fp> scalars;
  std::vector<SornaAffine> bases;
};
// Built once at full size whatever n is, so n must not exceed 65536: the caller cuts spans of
// length n without a check. The reference stays valid until the process exits.
const MsmInput& msm_input(std::size_t n) {
  static MsmInput in = [] {
    MsmInput r;
    const std::size_t max_n = 65536;
    std::vector<SornaPoint> proj(max_n);
    const SornaPoint g = SornaHasher("bench")("g");
    SornaPoint acc = SornaHasher("bench")("start");
    // Produces start, start + g, start + 2g and so on, which costs one addition per base instead
    // of a full multiplication.
    for (auto& p : proj) {
      p = acc;
      acc = acc + g;
    }
    // The output must have its full size before the batch conversion writes into it.
    r.bases.resize(max_n);
    sorna_batch_normalize_vartime(proj, r.bases);
    r.scalars.resize(max_n);
    for (auto& s : r.scalars) s = rand_field<Fp>();
    return r;
  }();
  (void)n;
  return in;
}

// threads = 0: the pool's default (all threads).
void BM_sorna_msm(benchmark::State& st, std::size_t n, int threads) {
  const auto& in = msm_input(n);
  const std::span<const Fp> k(in.scalars.data(), n);
  const std::span<const SornaAffine> b(in.bases.data(), n);
  // Limits how many threads may work on the tasks started inside execute.
  tbb::task_arena arena(threads == 0 ? tbb::task_arena::automatic : threads);
  for (auto _ : st) {
    std::optional<SornaPoint> r;
    arena.execute([&] { r = sorna_msm(k, b); });
    // An empty result marks the run as an error instead of reporting a time for work that was not
    // done.
    if (!r) st.SkipWithError("declined");
    benchmark::DoNotOptimize(r);
  }
  st.counters["threads"] = static_cast<double>(threads == 0 ? tbb::this_task_arena::max_concurrency() : threads);
}
// The constant exists only so that its initialiser registers these runs during static
// initialisation, before main starts.
const bool kMsmRegistered = [] {
  benchmark::RegisterBenchmark("BM_sorna_msm/65536/threads:1", BM_sorna_msm, 65536, 1)->Unit(benchmark::kMillisecond);
  // Wall-clock time is used here because the default CPU time covers the calling thread and would
  // miss the work of the pool's other threads.
  benchmark::RegisterBenchmark("BM_sorna_msm/65536/threads:all", BM_sorna_msm, 65536, 0)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_sorna_msm/1024/threads:1", BM_sorna_msm, 1024, 1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_sorna_msm/16/threads:1", BM_sorna_msm, 16, 1)->Unit(benchmark::kMillisecond);
  return true;
}();

void BM_sorna_batch_normalize_vartime_1024(benchmark::State& st) {
  std::vector<SornaPoint> proj(1024);
  SornaPoint acc = SornaHasher("bench")("n");
  // Successive doublings give start, 2 * start, 4 * start and so on. The loop only reads proj, so
  // each iteration normalises the same points.
  for (auto& p : proj) {
    p = acc;
    acc = acc.dbl();
  }
  std::vector<SornaAffine> out(1024);
  for (auto _ : st) {
    sorna_batch_normalize_vartime(proj, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_sorna_batch_normalize_vartime_1024);

}  // namespace
