#include <benchmark/benchmark.h>

#include <string>

#include "platform/metrics.hpp"

using namespace platform::metrics;

// The hot path: a kept handle, one relaxed atomic add.
static void BM_CounterHandleIncrement(benchmark::State& state) {
  const Counter c = counter("bench.handle", {{"service", "state"}, {"type", "tip"}});
  for (auto _ : state) c.increment();
  benchmark::DoNotOptimize(c.value());
}
BENCHMARK(BM_CounterHandleIncrement);

// A lookup per update: label set built and sorted, shared lock, two map searches.
static void BM_CounterLookupIncrement(benchmark::State& state) {
  for (auto _ : state) increment_counter("bench.lookup", {{"service", "state"}, {"type", "tip"}});
}
BENCHMARK(BM_CounterLookupIncrement);

static void BM_RenderPrometheus(benchmark::State& state) {
  for (int i = 0; i < 75; ++i) increment_counter("bench.render", {{"type", std::to_string(i)}});
  for (auto _ : state) benchmark::DoNotOptimize(render_prometheus());
}
BENCHMARK(BM_RenderPrometheus);

static void BM_HistogramHandleRecord(benchmark::State& state) {
  const Histogram h = histogram("bench.hist", {{"chain.network_upgrade", "Nu5"}});
  double v = 0.0;
  for (auto _ : state) {
    h.record(v);
    v = v < 20.0 ? v + 0.37 : 0.0;
  }
}
BENCHMARK(BM_HistogramHandleRecord);
