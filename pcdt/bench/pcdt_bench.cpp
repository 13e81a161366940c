// Whole-operation costs of the PCDT roles on a PCDT with two Velmont spends, two Velmont outputs and two
// Tesmara actions.
#include <benchmark/benchmark.h>

#include "pcdt/pcdt.hpp"
#include "pcdt_test_support/fixture.hpp"

namespace {

// Times serializing, parsing, extracting and combining on inputs prepared once and reused by the
// iterations. The PCDT returned here and the signed one further down are function-local statics,
// built on first use and shared by const reference. The combine case makes its own pair of copies,
// because it needs the signatures split between them.
const pcdt::Pcdt& fixture() {
  static const pcdt::Pcdt p = pcdt::test::v5_pcdt();
  return p;
}

void BM_Serialize(benchmark::State& state) {
  for (auto _ : state) {
    auto b = pcdt::serialize(fixture());
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_Serialize);

void BM_Parse(benchmark::State& state) {
  // Serialized ahead of the loop, so that the timing covers parsing alone.
  const auto bytes = pcdt::serialize(fixture()).value();
  for (auto _ : state) {
    auto p = pcdt::parse(bytes);
    benchmark::DoNotOptimize(p);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_Parse);

void BM_ParseAndSerialize(benchmark::State& state) {
  const auto bytes = pcdt::serialize(fixture()).value();
  for (auto _ : state) {
    auto b = pcdt::serialize(pcdt::parse(bytes).value());
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_ParseAndSerialize);

}  // namespace

#include "pcdt/extractor.hpp"
#include "pcdt_test_support/prove_sign.hpp"

namespace {

const pcdt::Pcdt& signed_fixture() {
  static const pcdt::Pcdt p = [] {
    pcdt::test::FixtureKeys keys;
    // Has to come before proving and signing, which use the keys this call is handed to fill.
    pcdt::Pcdt q = pcdt::test::v5_pcdt(1, &keys);
    tesmara::test::SeededRandom rng(3);
    pcdt::test::prove_and_sign(q, keys, rng);
    return q;
  }();
  return p;
}

void extract(benchmark::State& state, bool prepared_key) {
  const auto& p = signed_fixture();
  const auto& key = tesmara::process_action_proving_keys().keys_for(tesmara::ProtocolVersion::InsecureV1);
  tesmara::test::SeededRandom rng(4);
  for (auto _ : state) {
    // Extraction is called on an rvalue, so each iteration sets up a new extractor, and that setup
    // is timed too.
    pcdt::PcdtExtractor x(p);
    x.with_velmont_keys(builder_test::spend_params().params.vk, builder_test::output_params().params.vk);
    if (prepared_key) x.with_action_key(key);
    auto tx = std::move(x).extract_with_rng(rng);
    if (!tx.ok()) state.SkipWithError(tx.error().debug().c_str());
    benchmark::DoNotOptimize(tx);
  }
}

void BM_ExtractWithPreparedKey(benchmark::State& state) { extract(state, true); }
BENCHMARK(BM_ExtractWithPreparedKey)->Unit(benchmark::kMillisecond);

// Builds the action verifying key on every extraction.
void BM_ExtractWithoutKey(benchmark::State& state) { extract(state, false); }
// The count is fixed at two, so the library does not search for one that fills its minimum time.
BENCHMARK(BM_ExtractWithoutKey)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

#include "pcdt/combiner.hpp"

namespace {

// Two signers' copies of the proven PCDT: the Velmont spends signed in one, the actions in the other.
void BM_CombineTwoCopies(benchmark::State& state) {
  pcdt::test::FixtureKeys keys;
  pcdt::Pcdt p = pcdt::test::v5_pcdt(1, &keys);
  tesmara::test::SeededRandom rng(5);
  // Proving comes before the split so both copies hold the same proofs; present values that differ
  // would fail the combination.
  pcdt::test::prove_and_finalize(p, keys, rng);
  pcdt::Pcdt a = p, b = p;
  pcdt::test::sign_velmont(a, keys, rng);
  pcdt::test::sign_actions(b, keys, rng);
  for (auto _ : state) {
    // The list copies both PCDTs on each pass, leaving a and b intact, and that copying is part of
    // the measured time.
    auto c = pcdt::combine_pcdts({a, b});
    if (!c.ok()) state.SkipWithError("the copies do not combine");
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CombineTwoCopies);

}  // namespace
