// Whole-operation costs of the PCDT roles on a PCDT with two Velmont spends, two Velmont outputs and two
// Tesmara actions.
#include <benchmark/benchmark.h>

#include "pcdt/pcdt.hpp"
#include "pcdt_test_support/fixture.hpp"

namespace {

const pcdt::Pcdt& fixture() {
  static const pcdt::Pcdt p = pcdt::test::v5_pcdt();
  return p;
}

void BM_Serialize(benchmark::State& state) {
  for (auto _ : state) {
    auto b = pcdt::serialize(fixture());
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_Serialize);

void BM_Parse(benchmark::State& state) {
  const auto bytes = pcdt::serialize(fixture()).value();
  for (auto _ : state) {
    auto p = pcdt::parse(bytes);
    benchmark::DoNotOptimize(p);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_Parse);

void BM_ParseAndSerialize(benchmark::State& state) {
  const auto bytes = pcdt::serialize(fixture()).value();
  for (auto _ : state) {
    auto b = pcdt::serialize(pcdt::parse(bytes).value());
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_ParseAndSerialize);

}  // namespace
