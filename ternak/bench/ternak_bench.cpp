/*
 * Times Niels addition, scalar multiplication, decoding with its subgroup check, and five
 * doublings made singly or in one call. Inputs are prepared before the timed loop. Except in the
 * decoding benchmark, each result is the next iteration's input, so the operations form a
 * dependency chain and cannot overlap freely.
 */
#include <benchmark/benchmark.h>

#include "ternak/point.hpp"

using namespace ternak;

// Tries v = 2, 3, ... until an encoding decodes, so the point is the same on each run. Clearing
// the cofactor puts it in the prime-order subgroup, so BM_ternak_decode times an encoding that is
// accepted.
static ExtendedPoint bench_point() {
  for (std::uint64_t v = 2;; ++v) {
    std::array<std::uint8_t, 32> b{};
    b[0] = static_cast<std::uint8_t>(v);
    auto p = ternak_point_from_bytes(b);
    if (p.has_value()) return ternak_point_mul_by_cofactor(p.value);
  }
}

static void BM_ternak_add_niels(benchmark::State& st) {
  ExtendedPoint p = bench_point();
  NielsPoint n = ternak_point_to_niels(p);
  for (auto _ : st) {
    p = ternak_point_add_niels(p, n);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_ternak_add_niels);

static void BM_ternak_point_mul(benchmark::State& st) {
  ExtendedPoint p = bench_point();
  TernakScalar s = ternak_scalar_random();
  for (auto _ : st) benchmark::DoNotOptimize(p = ternak_point_mul(p, s));
}
BENCHMARK(BM_ternak_point_mul);

static void BM_ternak_decode(benchmark::State& st) {
  auto b = ternak_point_to_bytes(bench_point());
  for (auto _ : st) benchmark::DoNotOptimize(ternak_subgroup_point_from_bytes(b));
}
BENCHMARK(BM_ternak_decode);

// A Velmont window's five doublings: one at a time, and in one call whose inner doublings skip t1, t2.
static void BM_ternak_double_five(benchmark::State& st) {
  ExtendedPoint p = bench_point();
  for (auto _ : st) {
    for (int i = 0; i < 5; ++i) p = ternak_point_double(p);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_ternak_double_five);

static void BM_ternak_double_n_five(benchmark::State& st) {
  ExtendedPoint p = bench_point();
  for (auto _ : st) benchmark::DoNotOptimize(p = ternak_point_double_n(p, 5));
}
BENCHMARK(BM_ternak_double_n_five);
