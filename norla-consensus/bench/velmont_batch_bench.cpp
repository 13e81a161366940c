// Velmont output bundles: eight in batches of one against eight in one batch of the pool library.
#include <benchmark/benchmark.h>

#include "velmont_crypto_test_support/builder_support.hpp"
#include "velmont_crypto/verifier.hpp"

namespace {

using namespace builder_test;

// Builds, proves and signs a bundle with one requested output and no requested spend. The one
// seeded generator feeds all three steps, so their order affects the random values each step gets.
// Any failure panics, as there would be nothing to measure.
velmont_crypto::AuthorizedBundle outputs_only(std::uint64_t value, const std::array<std::uint8_t, 32>& sighash,
                                              std::uint64_t seed) {
  Wallet w;
  velmont_crypto::VelmontBuilder b(velmont_crypto::Drp212Enforcement::On, velmont_crypto::BundleType::ordinary(false),
                                   w.tree.anchor);
  if (!b.add_output(w.fvk().ovk, w.payee, velmont_crypto::NoteValue::from_raw(value), velmont_crypto::Memo{}).ok())
    platform::panic("add_output");
  SeededRng rng(seed);
  // `build` consumes the builder. It can also succeed without producing a bundle, so the check
  // below tests both the result and the optional inside it.
  auto built = std::move(b).build(std::span<const velmont_crypto::ExtendedSpendingKey>(&w.key, 1), rng);
  if (!built.ok() || !built.value()) platform::panic("build");
  // The spend parameters stay default-constructed because no spend is requested; the output
  // parameters are the ones whose key later verifies the proofs.
  const velmont_crypto::VelmontProver prover{velmont_crypto::VelmontSpendParameters{}, output_params()};
  auto proven = velmont_crypto::velmont_prove_bundle(std::move(built.value()->bundle), prover, rng);
  auto auth = velmont_crypto::velmont_apply_binding_signature(proven, sighash, rng);
  if (!auth.ok()) platform::panic("binding");
  return std::move(auth).value();
}

// Parallel lists: `sighashes[i]` is the hash that the binding signature of `bundles[i]` covers, so
// both must be passed to the validator together.
struct Fixture {
  std::vector<velmont_crypto::AuthorizedBundle> bundles;
  std::vector<std::array<std::uint8_t, 32>> sighashes;
};
// Built on the first call and shared by both benchmarks, which call it before their timed loops so
// that proving is not measured. It is deliberately kept until the process ends.
const Fixture& fixture() {
  static const Fixture* f = [] {
    auto* x = new Fixture;
    for (std::uint8_t i = 0; i < 8; ++i) {
      // The hash is pushed first because the next line signs `back()`. Bundle 0 has value 100 and
      // seed 500, bundle 7 has 107 and 507.
      x->sighashes.push_back(sighash_of(static_cast<std::uint8_t>(60 + i)));
      x->bundles.push_back(outputs_only(100 + i, x->sighashes.back(), 500 + i));
    }
    return x;
  }();
  return *f;
}

void BM_VelmontEightSingly(benchmark::State& state) {
  const auto& f = fixture();
  // An empty key takes the place of the spend verifying key, since the bundles were built without
  // requested spends.
  const groth16::Groth16VerifyingKey none{};
  for (auto _ : state)
    for (std::size_t i = 0; i < f.bundles.size(); ++i) {
      // A new validator for each bundle, so one iteration runs `validate` eight times.
      velmont_crypto::VelmontBatchValidator v;
      benchmark::DoNotOptimize(v.check_bundle(f.bundles[i], f.sighashes[i]));
      benchmark::DoNotOptimize(v.validate(none, output_params().params.vk, velmont_crypto::velmont_os_rng()));
    }
  state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_VelmontEightSingly)->Unit(benchmark::kMillisecond);

void BM_VelmontEightInOneBatch(benchmark::State& state) {
  const auto& f = fixture();
  const groth16::Groth16VerifyingKey none{};
  for (auto _ : state) {
    velmont_crypto::VelmontBatchValidator v;
    for (std::size_t i = 0; i < f.bundles.size(); ++i) benchmark::DoNotOptimize(v.check_bundle(f.bundles[i], f.sighashes[i]));
    // Runs once, after all eight bundles have been added, so they share a single batch check.
    benchmark::DoNotOptimize(v.validate(none, output_params().params.vk, velmont_crypto::velmont_os_rng()));
  }
  // Counts eight bundles per iteration in both benchmarks, so their item rates compare directly.
  state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_VelmontEightInOneBatch)->Unit(benchmark::kMillisecond);

}  // namespace
