/*
 * Times double SHA-256 over 80 bytes and personalised BLAKE2b over 140 bytes; the latter builds a
 * hasher on each pass, because finalize consumes the state, so setup is timed too.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/blake2.hpp"
#include "platform/sha256.hpp"

static void BM_sha256d_80(benchmark::State& state) {
  std::vector<std::uint8_t> data(80, 7);
  for (auto _ : state) benchmark::DoNotOptimize(platform::sha256d(data));
}
BENCHMARK(BM_sha256d_80);

static void BM_blake2b_512_140(benchmark::State& state) {
  std::vector<std::uint8_t> data(140, 7);
  for (auto _ : state) {
    auto h = platform::Blake2b::with_personal(64, "DravoBench");
    h.update(data);
    std::uint8_t out[64];
    h.finalize(out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_blake2b_512_140);
