// A token key's receiver and its text form, as the engine shows it per request.
#include <benchmark/benchmark.h>

#include <array>

#include "brelm_token_primitives/token_keys.hpp"

namespace {

using namespace brelm_token_primitives;

void BM_TokenReceiverFromSeed(benchmark::State& state) {
  const std::array<std::uint8_t, 64> seed{9, 8, 7};
  for (auto _ : state) benchmark::DoNotOptimize(token_receiver_from_secret(seed));
}
BENCHMARK(BM_TokenReceiverFromSeed);

void BM_HarvenelReceiverText(benchmark::State& state) {
  const std::array<std::uint8_t, 64> seed{9, 8, 7};
  const Receiver r = token_receiver_from_secret(seed).value();
  for (auto _ : state) benchmark::DoNotOptimize(harvenel_receiver_codec(r));
}
BENCHMARK(BM_HarvenelReceiverText);

}  // namespace
