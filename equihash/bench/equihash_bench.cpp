/*
 * Measures checking a solution with and without SIMD hashing, a full solver run, and the
 * first-round hashes alone. The two check benchmarks share one solution that is found once; the
 * solver and hash benchmarks prepare their own state before the timed loop.
 */
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "equihash/solver.hpp"
#include "equihash/verify.hpp"

namespace {

using namespace equihash;

// A fixed pattern, reduced modulo 256 by the cast, so each run works on the same 108 bytes.
std::vector<std::uint8_t> bench_input() {
  std::vector<std::uint8_t> in(108);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return in;
}

struct Header {
  std::vector<std::uint8_t> input = bench_input();
  std::array<std::uint8_t, 32> nonce{};
  std::vector<std::uint8_t> solution;
};

// The function-local static solves on first use only. Callers fetch it before their timed loop, so
// the search is never part of the measurement.
const Header& solved() {
  static const Header h = [] {
    Header r;
    std::uint64_t counter = 0;
    // The nonce passed here is later checked together with the solution, so the two must stay
    // paired.
    r.solution = solve_pow(r.input, counter, r.nonce).front();
    return r;
  }();
  return h;
}

void BM_check_solution(benchmark::State& state) {
  const Header& h = solved();
  for (auto _ : state) {
    auto r = check_solution(200, 9, h.input, h.nonce, h.solution);
    if (!r) state.SkipWithError("solution rejected");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_check_solution);

void BM_check_solution_portable(benchmark::State& state) {
  const Header& h = solved();
  // The switch outlives this function, so the old setting is kept and put back for the benchmarks
  // that follow.
  const bool was = Blake2bState::set_simd_enabled(false);
  for (auto _ : state) {
    auto r = check_solution(200, 9, h.input, h.nonce, h.solution);
    benchmark::DoNotOptimize(r);
  }
  Blake2bState::set_simd_enabled(was);
}
BENCHMARK(BM_check_solution_portable);

void BM_solve_pow_run(benchmark::State& state) {
  const auto input = bench_input();
  CollisionSolver* solver = solver_new(blake2b_callbacks());
  // The loop raises this before use, so the eight iterations try nonces 1001 to 1008 each time.
  std::uint64_t counter = 1000;
  std::uint64_t runs = 0, solutions = 0;
  {
    // Warm-up run: the first touch of the fresh tables (page faults) is not part of a steady run.
    Blake2bState st = equihash_hash_state(200, 9, 50);
    st.update(input).update(std::array<std::uint8_t, 32>{});
    benchmark::DoNotOptimize(run_solver(solver, st));
  }
  for (auto _ : state) {
    ++counter;
    std::array<std::uint8_t, 32> nonce{};
    // Little-endian: 1001 becomes the bytes E9 03, followed by zeros.
    for (int i = 0; i < 8; ++i) nonce[i] = static_cast<std::uint8_t>(counter >> (8 * i));
    Blake2bState st = equihash_hash_state(200, 9, 50);
    st.update(input).update(nonce);
    solutions += run_solver(solver, st).size();
    ++runs;
  }
  solver_free(solver);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["solutions_per_run"] = static_cast<double>(solutions) / static_cast<double>(runs);
  // Linux reports ru_maxrss in KiB. It is the peak of the whole process, so benchmarks run earlier
  // count too.
  state.counters["peak_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_solve_pow_run)->Unit(benchmark::kMillisecond)->Iterations(8);

// Round-0 style digests: the header state (108 + 32 bytes fed) finished with 256 block numbers.
void BM_round_zero_hashes(benchmark::State& state) {
  Blake2bState st = equihash_hash_state(200, 9, 50);
  const std::array<std::uint8_t, 32> nonce{};
  // Fed once outside the loop, which leaves only the finishing step in the timing.
  st.update(bench_input()).update(nonce);
  std::uint32_t words[256];
  std::uint8_t out[256 * 50];
  std::uint32_t first = 0;
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < 256; ++i) words[i] = first + i;
    st.finalize_words(words, 256, out);
    // Moves to new block numbers so that no batch repeats the one before.
    first += 256;
    benchmark::DoNotOptimize(out);
  }
  // Reports the rate per hash, not per batch of 256.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_round_zero_hashes);

}  // namespace
