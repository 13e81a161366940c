#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "dravo_transparent/script.hpp"
#include "min_of.hpp"

namespace {
// Its own namespace keeps these file-local names apart from the other files of a batched build.
namespace script_bench {

using namespace dravo_transparent;

// A 2-of-3 multisig redeem script: pushes of keys between small numbers.
std::vector<std::uint8_t> multisig_script() {
  std::vector<std::uint8_t> s{0x52};
  for (int i = 0; i < 3; ++i) {
    s.push_back(33);
    s.insert(s.end(), 33, static_cast<std::uint8_t>(2 + i));
  }
  s.insert(s.end(), {0x53, 0xae});
  return s;
}

void BM_ScriptItemsP2pkh(benchmark::State& state) {
  std::vector<std::uint8_t> s{0x76, 0xa9, 0x14};
  s.resize(23, 7);
  s.insert(s.end(), {0x88, 0xac});
  for (auto _ : state) {
    auto items = script_items(s);
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_ScriptItemsP2pkh)->ComputeStatistics("min", min_of);

void BM_ScriptItemsMultisig(benchmark::State& state) {
  const auto s = multisig_script();
  for (auto _ : state) {
    auto items = script_items(s);
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_ScriptItemsMultisig)->ComputeStatistics("min", min_of);

}  // namespace script_bench
}  // namespace
