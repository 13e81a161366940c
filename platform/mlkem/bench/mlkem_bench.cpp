/*
 * Times encapsulation and decapsulation separately; key generation, and the ciphertext that
 * decapsulation needs, are prepared before the loop and so stay out of the timing.
 */
#include <benchmark/benchmark.h>

#include "platform/mlkem.hpp"

using namespace platform::mlkem768;

static void BM_mlkem768_encaps(benchmark::State& st) {
  auto kp = keygen();
  for (auto _ : st) benchmark::DoNotOptimize(encaps(kp.ek));
}
BENCHMARK(BM_mlkem768_encaps);

static void BM_mlkem768_decaps(benchmark::State& st) {
  auto kp = keygen();
  auto e = encaps(kp.ek);
  for (auto _ : st) benchmark::DoNotOptimize(decaps(kp.dk, e->ciphertext));
}
BENCHMARK(BM_mlkem768_decaps);
