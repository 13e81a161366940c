/*
 * Times multi-exponentiation over G1 and G2 with a single-worker pool. Both benchmarks take their
 * points and scalars from input(), which builds them once per size and keeps them for later runs,
 * so only the multiexp call and its wait are timed.
 */
#include <benchmark/benchmark.h>

#include <map>
#include <random>

#include "karvel/multicore.hpp"
#include "karvel/multiexp.hpp"

using namespace bls12_381;

namespace {

struct Input {
  std::shared_ptr<const std::vector<AffineG1>> g1;
  std::shared_ptr<const std::vector<AffineG2>> g2;
  karvel::ExponentVec exps;
};

// Distinct points (a walk of additions of unrelated steps) and uniform scalars, fixed per size.
const Input& input(std::size_t n) {
  // References to std::map elements survive later insertions, so a caller may keep the one
  // returned here.
  static std::map<std::size_t, Input> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  // Seeding with the size gives the same points and scalars on each run.
  std::mt19937_64 rng(n);
  auto wide = [&] {
    std::array<std::uint8_t, 64> w;
    for (auto& b : w) b = static_cast<std::uint8_t>(rng());
    return scalar_from_bytes_wide(w);
  };
  std::vector<ProjectiveG1> p1(n);
  ProjectiveG1 step1 = g1_affine_mul(g1_generator(), wide()), acc1 = g1_affine_mul(g1_generator(), wide());
  for (auto& p : p1) p = acc1 = g1_add(acc1, step1);
  auto a1 = std::make_shared<std::vector<AffineG1>>(n);
  g1_batch_normalize(p1, *a1);
  // G2 points are capped at 65536, so for larger n there are fewer of them than exponents.
  std::size_t n2 = std::min<std::size_t>(n, 1 << 16);
  std::vector<ProjectiveG2> p2(n2);
  ProjectiveG2 step2 = g2_affine_mul(g2_generator(), wide()), acc2 = g2_affine_mul(g2_generator(), wide());
  for (auto& p : p2) p = acc2 = g2_add(acc2, step2);
  auto a2 = std::make_shared<std::vector<AffineG2>>(n2);
  g2_batch_normalize(p2, *a2);
  std::vector<Scalar> s(n);
  for (auto& x : s) x = wide();
  return cache.emplace(n, Input{a1, a2, karvel::scalar_to_exponent(std::move(s))}).first->second;
}

// One thread: the pool holds one worker, so the MSM runs on one core.
void BM_karvel_multiexp_g1(benchmark::State& st) {
  const Input& in = input(static_cast<std::size_t>(st.range(0)));
  // The pool is set to one worker before the Worker is created.
  karvel::configure_pool(1);
  karvel::Worker w;
  for (auto _ : st) {
    auto r = karvel::multiexp(w, {in.g1, 0}, karvel::DensityQuery::all_terms(), in.exps).wait();
    benchmark::DoNotOptimize(r);
  }
  karvel::configure_pool(0);
}
// Wall time is measured because the calling thread mostly waits while the pool does the work.
BENCHMARK(BM_karvel_multiexp_g1)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_karvel_multiexp_g2(benchmark::State& st) {
  const Input& in = input(static_cast<std::size_t>(st.range(0)));
  karvel::configure_pool(1);
  karvel::Worker w;
  // Trims the exponents to the number of G2 points, outside the timed loop.
  auto exps = std::make_shared<std::vector<karvel::Exponent>>(in.exps->begin(), in.exps->begin() + in.g2->size());
  for (auto _ : st) {
    auto r = karvel::multiexp(w, {in.g2, 0}, karvel::DensityQuery::all_terms(), exps).wait();
    benchmark::DoNotOptimize(r);
  }
  karvel::configure_pool(0);
}
BENCHMARK(BM_karvel_multiexp_g2)->Arg(1 << 16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
