/*
 * Times the FFT, the multi-scalar multiplication and the creation of commitment parameters. Each
 * is registered for several sizes or settings, once on the global thread pool and once in a
 * one-thread pool. Registration happens through a static initializer, so it is done before main
 * runs the benchmarks.
 */
#include <benchmark/benchmark.h>

#include <random>

#include "vird2_proofs/commitment.hpp"
#include "vird2_proofs/domain.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace vird2_bench {

using namespace vird2_proofs;

namespace {
std::vector<Fp> rand_fps(std::size_t n) {
  // The fixed seed gives every run the same inputs.
  std::mt19937_64 r(42);
  std::vector<Fp> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(marso_curves::random_field_element<Fp>(r));
  return v;
}
// one_thread: run inside a one-thread pool; otherwise on the global pool (all threads).
template <class F>
void run(benchmark::State& state, bool one_thread, F&& body) {
  state.SetLabel(one_thread ? "1 thread" : std::to_string(current_num_threads()) + " threads");
  if (one_thread) {
    ThreadPool pool(1);
    // Work started inside body uses this pool instead of the global one.
    pool.install(body);
  } else {
    body();
  }
}
}  // namespace

static void BM_fft(benchmark::State& state, std::uint32_t k, bool one_thread) {
  std::vector<Fp> a = rand_fps(std::size_t{1} << k);
  Fp w = marso_curves::fp_consts::kRootOfUnity;
  // The constant has order 2^32, and each squaring halves the order. For k = 11 there are 21
  // squarings, which leave order 2^11, the size of the input.
  for (std::uint32_t i = k; i < 32; ++i) w = w.square();
  run(state, one_thread, [&] {
    for (auto _ : state) {
      // Transforms in place, so each iteration takes the previous output as its input.
      radix2_fft(a, w, k);
      benchmark::DoNotOptimize(a.data());
    }
  });
}

static void BM_parallel_multiexp(benchmark::State& state, std::size_t n, bool one_thread) {
  static const CommitmentParams& params = deposit_right_params();
  const std::vector<Fp> s = rand_fps(n);
  // A view of the first n generators without a copy; n must not exceed their number, and params
  // must outlive the span, which the static reference ensures.
  const std::span<const SornaAffine> bases(params.generators.data(), n);
  run(state, one_thread, [&] {
    for (auto _ : state) benchmark::DoNotOptimize(parallel_multiexp(s, bases));
  });
}

static void BM_commitment_params(benchmark::State& state, std::uint32_t k, bool one_thread) {
  run(state, one_thread, [&] {
    for (auto _ : state) benchmark::DoNotOptimize(new_commitment_params(k));
  });
}

// Names: BM_fft/<k> (all threads) and BM_fft/<k>/one_thread, and likewise for the others.
static const bool registered = [] {
  // Each pass registers six FFT sizes, one multiexp and three parameter sizes: ten benchmarks,
  // twenty in all.
  for (bool one : {false, true}) {
    const std::string suffix = one ? "/one_thread" : "";
    for (int k = 11; k <= 16; ++k)
      benchmark::RegisterBenchmark(("BM_fft/" + std::to_string(k) + suffix).c_str(), BM_fft, static_cast<std::uint32_t>(k), one)
          ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_parallel_multiexp/4096" + suffix).c_str(), BM_parallel_multiexp, std::size_t{4096}, one)
        ->Unit(benchmark::kMillisecond);
    // These runs are fixed at two iterations instead of letting the library choose the count.
    for (int k = 10; k <= 12; ++k)
      benchmark::RegisterBenchmark(("BM_commitment_params/" + std::to_string(k) + suffix).c_str(),
                                   BM_commitment_params, static_cast<std::uint32_t>(k), one)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(2);
  }
  return true;
}();

}  // namespace vird2_bench
