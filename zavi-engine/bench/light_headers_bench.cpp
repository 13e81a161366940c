// Light "headers" verification: one request's worth of checks over 1,000 headers of the mined fixture
// chain (checked as 40 runs of 25 from the genesis, the chain the fixture holds), and the same through
// the request handler with its JSON reading.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/build_paths/build_paths.hpp"
#include "zavi_engine/light.hpp"

namespace {

std::vector<std::string> chain() {
  std::ifstream f(platform::build_paths::source_dir() / "zavi-engine/tests/fixtures/light_chain.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

void BM_LightHeaders1000(benchmark::State& state) {
  const auto headers = chain();
  const std::size_t runs = (1000 + headers.size() - 1) / headers.size();
  for (auto _ : state) {
    for (std::size_t i = 0; i < runs; ++i) {
      auto r = zavi_engine::light::check_light_headers(0, {}, headers);
      if (!r) state.SkipWithError(r.error().message().c_str());
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * runs * headers.size()));
}
BENCHMARK(BM_LightHeaders1000)->Unit(benchmark::kMillisecond);

void BM_LightHeadersRequest1000(benchmark::State& state) {
  const auto headers = chain();
  std::string line = "{\"op\":\"headers\",\"height\":0,\"context\":[],\"headers\":[";
  for (std::size_t i = 0; i < headers.size(); ++i) line += (i ? ",\"" : "\"") + headers[i] + "\"";
  line += "]}\n";
  const std::size_t runs = (1000 + headers.size() - 1) / headers.size();
  for (auto _ : state) {
    for (std::size_t i = 0; i < runs; ++i) {
      auto r = zavi_engine::light::handle_light_request(line);
      if (!r) state.SkipWithError(r.error().message().c_str());
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * runs * headers.size()));
}
BENCHMARK(BM_LightHeadersRequest1000)->Unit(benchmark::kMillisecond);

}  // namespace
