#include <benchmark/benchmark.h>

#include <string>

#include "norlad/components/metrics/endpoint.hpp"
#include "platform/metrics.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace metrics_page_bench {

namespace {
std::string label(const char* prefix, int i) {
  std::string s(prefix);
  s += std::to_string(i);
  return s;
}
}  // namespace

// The metrics page with 1,000 series: 400 counters, 400 gauges and 200 histogram series (default buckets).
static void BM_RenderMetricsPage1000Series(benchmark::State& state) {
  for (int i = 0; i < 400; ++i) {
    platform::metrics::increment_counter("bench.page.requests", {{"method", label("m", i)}}, i);
    platform::metrics::set_gauge("bench.page.level", {{"peer", label("p", i)}}, i * 0.5);
  }
  for (int i = 0; i < 200; ++i) {
    auto h = platform::metrics::histogram("bench.page.latency", {{"service", label("s", i)}});
    for (int k = 0; k < 20; ++k) h.record(k * 0.3);
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string page = platform::metrics::render_prometheus();
    bytes = page.size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderMetricsPage1000Series);

}  // namespace metrics_page_bench
