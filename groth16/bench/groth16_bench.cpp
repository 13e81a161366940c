/*
 * Times single verification, key preparation, batch verification and proving. Two parameter sets,
 * one for a small circuit and one for a long chain, are built on first use and then shared through
 * function-local statics. The verification benchmarks make their proofs before the timed loop,
 * which keeps proving out of the measurement. The proving benchmark also sizes the worker pool and
 * resets it afterwards.
 */
#include <benchmark/benchmark.h>

#include <thread>

#include "../tests/circuits.hpp"
#include "groth16/generator.hpp"
#include "groth16/prover.hpp"
#include "groth16/verifier.hpp"
#include "karvel/multicore.hpp"

using namespace groth16;
using namespace testcircuits;

namespace {

struct Setup {
  Groth16Parameters params;
  Groth16PreparedKey pvk;
};
// Built once and never freed, so the reference stays valid until the process ends. Key generation
// needs no witness, hence the nullopt circuit.
const Setup& cubic() {
  static Setup* s = [] {
    Cubic c(std::nullopt);
    auto p = generate_random_parameters(std::move(c)).value();
    return new Setup{p, prepare_groth16_key(p.vk)};
  }();
  return *s;
}

constexpr std::size_t kChain = 100000;
const Setup& chain() {
  static Setup* s = [] {
    SquareChain c(std::nullopt, kChain);
    auto p = generate_random_parameters(std::move(c)).value();
    return new Setup{p, prepare_groth16_key(p.vk)};
  }();
  return *s;
}

Groth16Proof cubic_proof(std::uint64_t x) {
  Cubic c(bls12_381::scalar_from_u64(x));
  return prove_groth16(std::move(c), cubic().params).value();
}

}  // namespace

static void BM_groth16_verify(benchmark::State& st) {
  Groth16Proof p = cubic_proof(3);
  std::vector<Scalar> in = {Cubic::output(bls12_381::scalar_from_u64(3))};
  for (auto _ : st) benchmark::DoNotOptimize(verify_groth16_proof(cubic().pvk, p, in));
}
BENCHMARK(BM_groth16_verify)->Unit(benchmark::kMillisecond);

static void BM_groth16_prepare_key(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(prepare_groth16_key(cubic().params.vk));
}
BENCHMARK(BM_groth16_prepare_key)->Unit(benchmark::kMillisecond);

// Reported per proof.
static void BM_groth16_batch_verify(benchmark::State& st) {
  std::size_t n = static_cast<std::size_t>(st.range(0));
  std::vector<Groth16BatchItem> items;
  for (std::size_t i = 0; i < n; ++i)
    items.push_back({cubic_proof(i + 2), {Cubic::output(bls12_381::scalar_from_u64(i + 2))}});
  for (auto _ : st) {
    Groth16Batch b;
    // Verification consumes the batch, so each iteration queues fresh copies; that copying is part
    // of the measured time.
    for (const auto& it : items) b.queue(it);
    benchmark::DoNotOptimize(verify_groth16_batch(std::move(b), cubic().params.vk));
  }
  // The inverted rate is elapsed time over n times the iterations: 64 proofs checked in 32 ms
  // report 0.5 ms each.
  st.counters["per_proof"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_groth16_batch_verify)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// The prover must run outside the pool; threads 1 = a one-thread pool, 0 = all hardware threads.
static void BM_groth16_prove(benchmark::State& st) {
  // Fetched before the loop so that generating the long chain's key is not timed.
  const Setup& s = chain();
  std::size_t threads = static_cast<std::size_t>(st.range(0));
  karvel::configure_pool(threads);
  for (auto _ : st) {
    SquareChain c(bls12_381::scalar_from_u64(3), kChain);
    benchmark::DoNotOptimize(prove_groth16(std::move(c), s.params));
  }
  karvel::configure_pool(0);
  st.counters["constraints"] = static_cast<double>(kChain + 4);
}
BENCHMARK(BM_groth16_prove)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
