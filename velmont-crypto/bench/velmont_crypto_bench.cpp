#include <benchmark/benchmark.h>

#include "velmont_crypto/pedersen.hpp"

using namespace velmont_crypto;

static void BM_velmont_merkle_combine(benchmark::State& st) {
  Node a = velmont_empty_root(3), b = velmont_empty_root(5);
  for (auto _ : st) {
    a = velmont_merkle_hash(7, a, b);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_velmont_merkle_combine);
