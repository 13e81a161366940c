/*
 * Times proof creation, proof verification, bundle building and batch validation on inputs made
 * from fixed seeds. Parameters, wallets and sample bundles are prepared before the timed loop, so
 * the loop body holds the measured work. The bundle benchmarks create their builder inside the
 * loop, since building consumes it. Checked steps that fail mark the run through SkipWithError, so
 * a broken setup or proof is not reported as a timing.
 */
#include <benchmark/benchmark.h>

#include "velmont_crypto_test_support/builder_support.hpp"
#include "groth16/verifier.hpp"
#include "velmont_crypto/verifier.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace builder_bench {

using namespace builder_test;

namespace {

// One seeded source serves both the output's randomness and the description built from it, so a
// seed fixes the whole sample.
UnprovenOutput sample_output(std::uint64_t seed) {
  SeededRng rng(seed);
  return build_output_description(
      draw_output_randomness(PendingOutput{std::nullopt, default_address(wallet_key(3)), NoteValue::from_raw(42), Memo{}},
                             Drp212Enforcement::On, rng),
      rng);
}

void BM_OutputProofCreate(benchmark::State& st) {
  const auto& params = output_params();
  UnprovenOutput o = sample_output(1);
  SeededRng rng(2);
  for (auto _ : st) benchmark::DoNotOptimize(velmont_create_output_proof(params, o.proof, rng));
}
// Wall-clock time is reported because CPU time of the main thread would leave out work done on
// other threads.
BENCHMARK(BM_OutputProofCreate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpendProofCreate(benchmark::State& st) {
  const auto& params = spend_params();
  Wallet w;
  VelmontBuilder b(Drp212Enforcement::On, BundleType::ordinary(false), w.tree.anchor);
  if (!b.add_spend(w.fvk(), w.tree.notes[0], w.tree.paths[0]).ok()) st.SkipWithError("add_spend");
  SeededRng rng(3);
  auto built = std::move(b).build(std::span<const ExtendedSpendingKey>(&w.key, 1), rng);
  // Building may reorder spends, so the metadata gives the place where the first requested spend
  // ended up. The reference points into built, which must therefore outlive the loop.
  const SpendCircuit& c = built.value()->bundle.spends[built.value()->metadata.spend_positions[0]].proof;
  for (auto _ : st) benchmark::DoNotOptimize(velmont_create_spend_proof(params, c, rng));
}
BENCHMARK(BM_SpendProofCreate)->Unit(benchmark::kMillisecond)->UseRealTime();

// One output proof against its prepared key, with its public inputs.
void BM_OutputProofVerify(benchmark::State& st) {
  UnprovenOutput o = sample_output(4);
  SeededRng rng(5);
  const auto proof = velmont_create_output_proof(output_params(), o.proof, rng);
  const auto epk = ternak::ternak_point_from_bytes(o.ephemeral_key).value;
  const auto inputs = output_public_inputs(o.cv.p, epk, o.cmu.inner);
  const auto& pvk = output_pvk();
  for (auto _ : st) {
    if (!groth16::verify_groth16_proof(pvk, proof, inputs).ok()) st.SkipWithError("proof did not verify");
  }
}
BENCHMARK(BM_OutputProofVerify)->Unit(benchmark::kMillisecond);

// A one-output bundle (padded to two outputs) without proofs: dummies, shuffle, encryption, commitments.
void BM_BuildOneOutputBundle(benchmark::State& st) {
  Wallet w;
  // The source is not reseeded between iterations, so successive bundles are built from different
  // randomness.
  SeededRng rng(6);
  for (auto _ : st) {
    VelmontBuilder b(Drp212Enforcement::On, BundleType::ordinary(false), w.tree.anchor);
    if (!b.add_output(w.fvk().ovk, w.payee, NoteValue::from_raw(5), Memo{}).ok()) st.SkipWithError("add_output");
    // The span of spending keys is empty because the bundle was given no spend of its own.
    auto r = std::move(b).build({}, rng);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BuildOneOutputBundle)->Unit(benchmark::kMicrosecond);

// The same bundle proven and signed: what a wallet pays for one shielded payment without spends.
void BM_BuildProveOneOutputBundle(benchmark::State& st) {
  Wallet w;
  const auto sighash = sighash_of(1);
  const VelmontProver p = prover();
  SeededRng rng(7);
  for (auto _ : st) {
    VelmontBuilder b(Drp212Enforcement::On, BundleType::ordinary(false), w.tree.anchor);
    if (!b.add_output(w.fvk().ovk, w.payee, NoteValue::from_raw(5), Memo{}).ok()) st.SkipWithError("add_output");
    auto built = std::move(b).build({}, rng);
    ProvenBundle proven = velmont_prove_bundle(std::move(built.value()->bundle), p, rng);
    benchmark::DoNotOptimize(velmont_apply_binding_signature(proven, sighash, rng));
  }
}
BENCHMARK(BM_BuildProveOneOutputBundle)->Unit(benchmark::kMillisecond)->UseRealTime();

// Batch validation of a spend-and-two-outputs bundle and three output-only bundles.
void BM_BatchValidateFourBundles(benchmark::State& st) {
  std::vector<std::pair<AuthorizedBundle, std::array<std::uint8_t, 32>>> items;
  items.emplace_back(sample_bundle(), sighash_of(1));
  // The hash used to make each bundle is stored beside it, since check_bundle needs the matching
  // one; i = 2 pairs seed 102 with sighash_of(22).
  for (std::uint8_t i = 0; i < 3; ++i) items.emplace_back(output_bundle(100 + i, sighash_of(20 + i), 200 + i), sighash_of(20 + i));
  SeededRng rng(8);
  for (auto _ : st) {
    // A new validator per iteration keeps bundles queued earlier from adding to the next
    // measurement.
    VelmontBatchValidator v;
    for (const auto& [b, h] : items)
      if (!v.check_bundle(b, h)) st.SkipWithError("check_bundle");
    if (!v.validate(spend_params().params.vk, output_params().params.vk, rng)) st.SkipWithError("validate");
  }
}
BENCHMARK(BM_BatchValidateFourBundles)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace builder_bench
