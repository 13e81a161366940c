// Signing, single verification and batch verification (per item) on both curves.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "reddsa/batch.hpp"
#include "reddsa/reddsa.hpp"

namespace {

using namespace reddsa;

// Times the signature operations and the curve arithmetic under them, with each benchmark a
// template that is registered for both curves. Keys, messages and signatures are made before the
// timed loop, from generators with fixed seeds, so the inputs repeat from run to run.
// DoNotOptimize keeps the compiler from dropping results that nothing else reads. Comparing the
// batch with its multiscalar multiplication alone shows how much of its time lies elsewhere.
template <class C>
typename C::Scalar scalar(std::mt19937_64& rng) {
  Bytes64 w;
  for (auto& b : w) b = static_cast<std::uint8_t>(rng());
  return C::scalar_from_wide(w);
}

// Byte k is i * 7 + k modulo 256, so message 2 runs from 14 to 45. The first bytes differ for all
// i below 256, which keeps the 64 messages of a batch distinct.
std::vector<std::uint8_t> msg(std::uint64_t i) {
  std::vector<std::uint8_t> m(32);
  for (std::size_t k = 0; k < m.size(); ++k) m[k] = static_cast<std::uint8_t>(i * 7 + k);
  return m;
}

// One key and one 32-byte message serve the whole run; only the call to sign is timed.
template <class C>
void BM_Sign(benchmark::State& state) {
  std::mt19937_64 rng(1);
  const auto sk = SigningKey<C, KeyKind::SpendAuth>::from_scalar(scalar<C>(rng));
  const auto m = msg(0);
  for (auto _ : state) benchmark::DoNotOptimize(sk.sign(m));
}

template <class C>
void BM_Verify(benchmark::State& state) {
  std::mt19937_64 rng(2);
  const auto sk = SigningKey<C, KeyKind::SpendAuth>::from_scalar(scalar<C>(rng));
  const auto m = msg(0);
  const Signature sig = sk.sign(m);
  for (auto _ : state) {
    // The key's bytes are fetched inside the loop, so that call counts towards the time as well as
    // the verification.
    auto r = verify_bytes<C, KeyKind::SpendAuth>(sk.verification_key().bytes(), m, sig);
    benchmark::DoNotOptimize(r.ok());
  }
}

// 64 items (48 spend-authorisation, 16 binding), from queuing to the verdict; time per item.
template <class C>
void BM_BatchVerify64(benchmark::State& state) {
  constexpr std::size_t n = 64;
  std::mt19937_64 rng(3);
  std::vector<SigningKey<C, KeyKind::SpendAuth>> sa;
  for (int i = 0; i < 8; ++i) sa.push_back(SigningKey<C, KeyKind::SpendAuth>::from_scalar(scalar<C>(rng)));
  const auto bd = SigningKey<C, KeyKind::Binding>::from_scalar(scalar<C>(rng));
  struct Raw {
    KeyKind kind;
    VerificationKeyBytes vk;
    Signature sig;
    std::vector<std::uint8_t> m;
  };
  // Signed items are kept in raw form here, so that signing stays out of the timed loop while
  // making and queuing the batch items is in it.
  std::vector<Raw> raw;
  for (std::size_t i = 0; i < n; ++i) {
    auto m = msg(i);
    // Picks i = 3, 7, ... 63, which makes 16 binding items, all under one key; the other 48 share
    // the spend-authorisation keys.
    if (i % 4 == 3)
      raw.push_back({KeyKind::Binding, bd.verification_key().bytes(), bd.sign(m), m});
    else
      raw.push_back({KeyKind::SpendAuth, sa[i % 8].verification_key().bytes(), sa[i % 8].sign(m), m});
  }
  for (auto _ : state) {
    // A new verifier for each iteration, so a batch holds these 64 items and none from the round
    // before.
    BatchVerifier<C> v;
    for (const Raw& r : raw) v.queue(BatchItem<C>::make(r.kind, r.vk, r.sig, r.m));
    auto res = v.verify();
    if (!res.ok()) state.SkipWithError("batch failed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  // Seconds per item.
  state.counters["per_item"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A single multiplication of the spend-authorisation base by one scalar, drawn before the loop.
template <class C>
void BM_BaseMul(benchmark::State& state) {
  std::mt19937_64 rng(4);
  const auto s = scalar<C>(rng);
  for (auto _ : state) benchmark::DoNotOptimize(C::mul_base(KeyKind::SpendAuth, s));
}

// The batch's multiscalar multiplication alone: 130 terms (64 items plus the two bases), half of
// them with 128-bit scalars as in a batch.
template <class C>
void BM_Msm130(benchmark::State& state) {
  std::mt19937_64 rng(5);
  std::vector<typename C::Scalar> s;
  std::vector<typename C::Point> p;
  for (int i = 0; i < 130; ++i) {
    // Odd terms get the 128-bit scalars and even ones the full-size scalars, 65 of each. The
    // points are multiples of the binding base by fresh scalars, and s[i] belongs to p[i], so both
    // vectors must grow together.
    s.push_back(i % 2 ? C::scalar_from_u128(rng(), rng()) : scalar<C>(rng));
    p.push_back(C::mul_base(KeyKind::Binding, scalar<C>(rng)));
  }
  for (auto _ : state) benchmark::DoNotOptimize(vartime_multiscalar_mul<C>(s, p));
}

// Times the signed-digit recoding of one scalar by itself, without any point arithmetic.
template <class C>
void BM_Naf(benchmark::State& state) {
  std::mt19937_64 rng(6);
  const auto s = scalar<C>(rng);
  for (auto _ : state) benchmark::DoNotOptimize(non_adjacent_form<C>(s, 5));
}

// The vector must not be empty, as the end iterator would be dereferenced. The lowest of repeated
// runs is the one least disturbed by other load on the machine.
double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// The "min" line is an aggregate over repetitions, so it takes a run with more than one repetition
// to show it.
BENCHMARK(BM_Sign<TernakCurve>)->Name("RedTernak/sign")->ComputeStatistics("min", min_of);
BENCHMARK(BM_Sign<MoraviCurve>)->Name("RedMoravi/sign")->ComputeStatistics("min", min_of);
BENCHMARK(BM_Verify<TernakCurve>)->Name("RedTernak/verify")->ComputeStatistics("min", min_of);
BENCHMARK(BM_Verify<MoraviCurve>)->Name("RedMoravi/verify")->ComputeStatistics("min", min_of);
BENCHMARK(BM_BatchVerify64<TernakCurve>)->Name("RedTernak/batch_verify_64")->ComputeStatistics("min", min_of);
BENCHMARK(BM_BatchVerify64<MoraviCurve>)->Name("RedMoravi/batch_verify_64")->ComputeStatistics("min", min_of);
BENCHMARK(BM_Msm130<TernakCurve>)->Name("RedTernak/msm_130")->ComputeStatistics("min", min_of);
BENCHMARK(BM_Msm130<MoraviCurve>)->Name("RedMoravi/msm_130")->ComputeStatistics("min", min_of);
BENCHMARK(BM_Naf<TernakCurve>)->Name("RedTernak/naf")->ComputeStatistics("min", min_of);
BENCHMARK(BM_Naf<MoraviCurve>)->Name("RedMoravi/naf")->ComputeStatistics("min", min_of);
BENCHMARK(BM_BaseMul<TernakCurve>)->Name("RedTernak/base_mul")->ComputeStatistics("min", min_of);
BENCHMARK(BM_BaseMul<MoraviCurve>)->Name("RedMoravi/base_mul")->ComputeStatistics("min", min_of);

}  // namespace
