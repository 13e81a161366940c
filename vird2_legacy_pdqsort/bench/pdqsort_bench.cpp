/*
 * Times region_order_sort on 100 and 4096 repeatable pseudo-random keys with many duplicates.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "vird2_legacy_pdqsort/pdqsort.hpp"

static void BM_RegionOrderSort(benchmark::State& state) {
  std::mt19937_64 rng(1);
  std::vector<std::uint64_t> keys(static_cast<std::size_t>(state.range(0)));
  for (auto& k : keys) k = rng() % 64;
  for (auto _ : state) {
    // Each pass needs an unsorted copy, since the sort works in place; the copying is timed too.
    std::vector<std::uint64_t> v = keys;
    vird2_legacy_pdqsort::region_order_sort(std::span<std::uint64_t>(v), [](auto a, auto b) { return a < b; });
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_RegionOrderSort)->Arg(100)->Arg(4096);
