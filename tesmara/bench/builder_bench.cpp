// The action bundle builder without proving: padding, shuffles, dummies, note encryption and the
// binding key of a bundle with one real spend and one payment (two actions).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "tesmara/builder.hpp"

namespace {

using namespace tesmara;

struct Setup {
  FullViewingKey fvk;
  TesmaraAddress to;
  Note note;
  MerklePath path;
  Anchor anchor;
};

// The parts of one spendable note, all drawn from the operating system's randomness, so two runs
// work on different keys and notes.
Setup make_setup() {
  auto& rng = reddsa::os_random();
  const SpendingKey sk = tesmara_spending_key_random(rng);
  FullViewingKey fvk = FullViewingKey::from_spending_key(sk);
  const TesmaraAddress from = fvk.address_at(DiversifierIndex{}, TesmaraKeyScope::External);
  const TesmaraAddress to = tesmara_dummy_output_recipient(rng);
  Note note = tesmara_note_new(from, NoteValue{10'000}, tesmara_rho_dummy(rng), NoteVersion::V1, rng);
  MerklePath path;
  // At height i the sibling is the empty root of that height, so the path describes a tree holding
  // this one note. The anchor below is computed from that path and the note's commitment, which
  // keeps all three consistent for add_spend.
  for (std::uint8_t i = 0; i < kMerkleDepth; ++i) path.auth_path[i] = tesmara_empty_root(i);
  const Anchor anchor = path.root(tesmara_note_cmx(note).inner);
  return Setup{fvk, to, note, path, anchor};
}

void BM_BuildTwoActionsWithoutProof(benchmark::State& state) {
  const Setup s = make_setup();
  const auto v = BundleVersion::tesmara(ProtocolVersion::InsecureV1);
  for (auto _ : state) {
    // Building consumes the builder through std::move, so each iteration creates a new one, and
    // the creation and both additions are timed with the build.
    auto b = ActionBundleBuilder::create(BundleKind::transactional(), v, Flags{true, true, true}, s.anchor).value();
    // 10,000 goes in and 9,000 comes out, which leaves a value balance of 1,000.
    if (!b.add_spend(s.fvk, s.note, s.path).ok() || !b.add_output(std::nullopt, s.to, NoteValue{9'000}, Memo{}).ok())
      state.SkipWithError("add failed");
    auto built = std::move(b).build(reddsa::os_random());
    benchmark::DoNotOptimize(built);
  }
}
BENCHMARK(BM_BuildTwoActionsWithoutProof)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

}  // namespace
