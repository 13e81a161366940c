/*
 * Measures the throughput of both F4Tangle directions on a short message and on the longest one
 * allowed.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "f4tangle/f4tangle.hpp"

namespace {

// Minimum over repetitions, reported beside the median.
double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void BM_TangleForward(benchmark::State& state) {
  std::vector<std::uint8_t> m(static_cast<std::size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    auto r = f4tangle::tangle_forward(m);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// 100 bytes split into halves of 50, so G needs one block; 4194368 bytes use all 65536 blocks.
BENCHMARK(BM_TangleForward)->ComputeStatistics("min", min_of)->Arg(100)->Arg(4194368);

void BM_TangleInverse(benchmark::State& state) {
  std::vector<std::uint8_t> m(static_cast<std::size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    // Each iteration works on the previous one's output, which is fine because the work depends
    // only on the length.
    auto r = f4tangle::tangle_inverse_in_place(m);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TangleInverse)->ComputeStatistics("min", min_of)->Arg(100)->Arg(4194368);

}  // namespace
