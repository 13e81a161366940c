/*
 * Times four network parameter queries, each in its own benchmark. The network is built before the
 * timed loop, so only the query and any stepping of the height are measured, and every result goes
 * through DoNotOptimize so that the call is kept.
 */
#include <benchmark/benchmark.h>

#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace params_bench {

using namespace norla_chain::parameters;

namespace {

void BM_ParamsCurrentUpgradeMainnet(benchmark::State& state) {
  const Network n = Network::mainnet();
  Height h = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(current_network_upgrade(n, h));
    // 7919 shares no factor with 4,000,000, so h reaches every height below that before repeating.
    h = (h + 7919) % 4'000'000;
  }
}
BENCHMARK(BM_ParamsCurrentUpgradeMainnet);

void BM_ParamsKindRegtest(benchmark::State& state) {
  const Network n = Network::default_regtest();
  for (auto _ : state) benchmark::DoNotOptimize(n.kind());
}
BENCHMARK(BM_ParamsKindRegtest);

void BM_ParamsBlockSubsidyBrelm(benchmark::State& state) {
  const Network n = Network::brelm();
  Height h = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(block_subsidy_before_reissuance(h, n));
    // Runs from 1 to 5,000,000 and back to 1, so height 0 is never passed.
    h = h % 5'000'000 + 1;
  }
}
BENCHMARK(BM_ParamsBlockSubsidyBrelm);

void BM_ParamsReissuanceSearchMainnet(benchmark::State& state) {
  const Network n = Network::mainnet();
  for (auto _ : state) benchmark::DoNotOptimize(compute_reissuance_height(n));
}
BENCHMARK(BM_ParamsReissuanceSearchMainnet);

}  // namespace

}  // namespace params_bench
