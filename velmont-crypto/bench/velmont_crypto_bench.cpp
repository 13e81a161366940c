#include <benchmark/benchmark.h>

#include "velmont_crypto/pedersen.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace velmont_crypto_bench {

using namespace velmont_crypto;

static void BM_velmont_merkle_combine(benchmark::State& st) {
  Node a = velmont_empty_root(3), b = velmont_empty_root(5);
  for (auto _ : st) {
    a = velmont_merkle_hash(7, a, b);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_velmont_merkle_combine);

}  // namespace velmont_crypto_bench
