/*
 * Measures the time to append one leaf to a frontier that keeps growing, and to compute the
 * depth-32 root of a frontier filled with 100000 leaves before timing starts.
 */
#include <benchmark/benchmark.h>

#include "incrementalmerkletree/frontier.hpp"
#include "incrementalmerkletree/testing.hpp"

namespace imt = incrementalmerkletree;
using H = imt::testing::TestHash;

static void BM_frontier_append(benchmark::State& state) {
  imt::Frontier<H, 32> f;
  uint64_t i = 0;
  for (auto _ : state) {
    f.append(H::from_u64(i++));
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_frontier_append);

static void BM_frontier_root(benchmark::State& state) {
  imt::Frontier<H, 32> f;
  for (uint64_t i = 0; i < 100000; ++i) f.append(H::from_u64(i));
  for (auto _ : state) benchmark::DoNotOptimize(f.root());
}
BENCHMARK(BM_frontier_root);
