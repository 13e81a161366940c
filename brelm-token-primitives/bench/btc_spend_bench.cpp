// BTC spend verification (bundle signatures and proof, plus one deposit-right proof with rights), reading
// alone, and a cache hit; the spends are built once, with the process's keys already warm.
#include <benchmark/benchmark.h>

#include "brelm_token_primitives_test_support/btc_spend_fixture.hpp"

namespace {

using namespace brelm_token_primitives;

// A spend with one real right: 5,000 deposited into a note for bob.
const std::vector<std::uint8_t>& spend_with_right() {
  static const std::vector<std::uint8_t> bytes = [] {
    const auto acc = test::Accounts::make();
    test::MemoryTokenTree empty;
    const TokenOutput out[] = {{acc.bob_receiver, 5'000}};
    const DepositRightWitness rights[] = {test::right_witness(3, 5'000)};
    return test::must(build_btc_spend_with_rights({acc.alice_key, &empty, {}, out}, 0, rights, 0, test::kContextR));
  }();
  return bytes;
}

void BM_verify_btc_spend_without_rights(benchmark::State& state) {
  const auto& s = test::spends().without_rights;
  for (auto _ : state) benchmark::DoNotOptimize(verify_btc_spend(s, test::kContextA).ok());
}
BENCHMARK(BM_verify_btc_spend_without_rights)->Unit(benchmark::kMillisecond);

void BM_verify_btc_spend_one_right(benchmark::State& state) {
  const auto& s = spend_with_right();
  for (auto _ : state) benchmark::DoNotOptimize(verify_btc_spend(s, test::kContextR).ok());
}
BENCHMARK(BM_verify_btc_spend_one_right)->Unit(benchmark::kMillisecond);

void BM_read_btc_spend_effects(benchmark::State& state) {
  const auto& s = spend_with_right();
  for (auto _ : state) benchmark::DoNotOptimize(read_btc_spend_effects(s).ok());
}
BENCHMARK(BM_read_btc_spend_effects)->Unit(benchmark::kMicrosecond);

void BM_verify_btc_spend_cached_hit(benchmark::State& state) {
  const auto& s = spend_with_right();
  (void)verify_btc_spend_cached(s, test::kContextR);
  for (auto _ : state) benchmark::DoNotOptimize(verify_btc_spend_cached(s, test::kContextR).ok());
}
BENCHMARK(BM_verify_btc_spend_cached_hit)->Unit(benchmark::kMicrosecond);

}  // namespace
