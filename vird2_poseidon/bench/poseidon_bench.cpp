/*
 * Times the bare permutation and the hashes of two and three elements.
 */
#include <benchmark/benchmark.h>

#include "vird2_poseidon/poseidon.hpp"

using vird2_poseidon::Fp;

static void BM_poseidon_permute(benchmark::State& st) {
  vird2_poseidon::PoseidonState s{Fp::from_u64(1), Fp::from_u64(2), Fp::from_u64(3)};
  for (auto _ : st) {
    // The state carries over, so each pass depends on the one before.
    vird2_poseidon::poseidon_permute(s);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_poseidon_permute);

static void BM_poseidon_hash2(benchmark::State& st) {
  Fp a = Fp::from_u64(1), b = Fp::from_u64(2);
  for (auto _ : st) {
    a = vird2_poseidon::poseidon_hash(a, b);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_poseidon_hash2);

static void BM_poseidon_hash3(benchmark::State& st) {
  Fp a = Fp::from_u64(1), b = Fp::from_u64(2), c = Fp::from_u64(3);
  for (auto _ : st) {
    // Three elements are padded to four and take two permutations, against one for the two-element
    // hash.
    a = vird2_poseidon::poseidon_hash(a, b, c);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_poseidon_hash3);
