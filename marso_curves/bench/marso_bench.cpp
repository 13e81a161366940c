#include <benchmark/benchmark.h>

#include "marso_curves/fields.hpp"

using namespace marso_curves;

namespace {

Fp bench_fp(std::uint64_t seed) {
  Bytes64 b;
  for (int i = 0; i < 64; ++i) b[i] = static_cast<std::uint8_t>(seed * 0x9e3779b97f4a7c15ULL >> (i % 8 * 8)) ^ i;
  return Fp::from_uniform_bytes(b);
}

void BM_moravi_fp_mul(benchmark::State& st) {
  Fp a = bench_fp(1), b = bench_fp(2);
  for (auto _ : st) {
    a = moravi_fp_mul(a, b);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_moravi_fp_mul);

void BM_moravi_fp_mul_assign_chain(benchmark::State& st) {
  Fp a = bench_fp(1), b = bench_fp(2);
  for (auto _ : st) {
    moravi_fp_mul_assign(a, b);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_moravi_fp_mul_assign_chain);

// Eight independent products per iteration: the throughput a caller with independent work sees.
void BM_moravi_fp_mul_throughput(benchmark::State& st) {
  Fp a[8], b = bench_fp(2);
  for (int i = 0; i < 8; ++i) a[i] = bench_fp(10 + i);
  for (auto _ : st) {
    for (auto& x : a) moravi_fp_mul_assign(x, b);
    benchmark::DoNotOptimize(a);
  }
  st.counters["ns_per_mul"] = benchmark::Counter(8, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_moravi_fp_mul_throughput);

void BM_moravi_fp_mul_portable(benchmark::State& st) {
  const bool saved = detail::g_use_adx;
  detail::g_use_adx = false;
  Fp a = bench_fp(1), b = bench_fp(2);
  for (auto _ : st) {
    a = moravi_fp_mul(a, b);
    benchmark::DoNotOptimize(a);
  }
  detail::g_use_adx = saved;
}
BENCHMARK(BM_moravi_fp_mul_portable);

void BM_moravi_fp_square(benchmark::State& st) {
  Fp a = bench_fp(3);
  for (auto _ : st) {
    a = a.square();
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_moravi_fp_square);

void BM_moravi_fp_add(benchmark::State& st) {
  Fp a = bench_fp(1), b = bench_fp(2);
  for (auto _ : st) {
    a = a + b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_moravi_fp_add);

}  // namespace
