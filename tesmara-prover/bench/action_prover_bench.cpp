// Building and proving a two-action bundle (one real spend, one payment) with the real action key;
// the key is built once, outside the timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "tesmara_prover/action_prover.hpp"

namespace {

using namespace tesmara;

void BM_BuildAndProveTwoActions(benchmark::State& state) {
  auto& rng = reddsa::os_random();
  const ActionProver& prover = process_action_proving_keys().prover_for(ProtocolVersion::InsecureV1);
  const SpendingKey sk = tesmara_spending_key_random(rng);
  const FullViewingKey fvk = FullViewingKey::from_spending_key(sk);
  const TesmaraAddress from = fvk.address_at(DiversifierIndex{}, TesmaraKeyScope::External);
  const TesmaraAddress to = tesmara_dummy_output_recipient(rng);
  const Note note = tesmara_note_new(from, NoteValue{10'000}, tesmara_rho_dummy(rng), NoteVersion::V1, rng);
  MerklePath path;
  // The sibling at each level is the root of an empty subtree, so the note is the only leaf of the
  // tree. The anchor is computed from this same path, which makes the spend's membership witness
  // match it.
  for (std::uint8_t i = 0; i < kMerkleDepth; ++i) path.auth_path[i] = tesmara_empty_root(i);
  const Anchor anchor = path.root(tesmara_note_cmx(note).inner);
  const auto v = BundleVersion::tesmara(ProtocolVersion::InsecureV1);
  for (auto _ : state) {
    auto b = ActionBundleBuilder::create(BundleKind::transactional(), v, Flags{true, true, true}, anchor).value();
    // 10,000 goes in and 9,000 comes out, with no change output; the remaining 1,000 is the
    // bundle's net value.
    if (!b.add_spend(fvk, note, path).ok() || !b.add_output(std::nullopt, to, NoteValue{9'000}, Memo{}).ok())
      state.SkipWithError("add failed");
    // build consumes the builder, so every iteration has to create a new one.
    auto built = std::move(b).build(rng).value();
    auto proven = prove_actions(built->bundle, prover, rng);
    if (!proven.ok()) state.SkipWithError("proof failed");
    benchmark::DoNotOptimize(proven);
  }
}
// One iteration per repetition, since a single proof is long enough to time. The minimum is taken
// over repetitions, so it needs a run with more than one.
BENCHMARK(BM_BuildAndProveTwoActions)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

}  // namespace
