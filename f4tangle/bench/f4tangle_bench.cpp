#include <benchmark/benchmark.h>

#include "f4tangle/f4tangle.hpp"

namespace {

void BM_TangleForward(benchmark::State& state) {
  std::vector<std::uint8_t> m(static_cast<std::size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    auto r = f4tangle::tangle_forward(m);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TangleForward)->Arg(100)->Arg(4194368);

void BM_TangleInverse(benchmark::State& state) {
  std::vector<std::uint8_t> m(static_cast<std::size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    auto r = f4tangle::tangle_inverse_in_place(m);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TangleInverse)->Arg(100)->Arg(4194368);

}  // namespace
