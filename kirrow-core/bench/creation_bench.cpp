// create_from_proposal of one two-action Harvenel step (one spend, a payment and change) against a real
// wallet file: note lookup, witnesses, proving, signing, recording and storing.
#include <benchmark/benchmark.h>

#include "../tests/creation/creation_fixture.hpp"
#include "two_action_step.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace creation_bench {

namespace {

using namespace kirrow_core::creation_testing;

void BM_CreateFromProposalTwoActionStep(benchmark::State& state) {
  WalletFixture w;
  const auto step = two_action_step(state, w);
  if (!step) return;
  // The proving keys are made once, outside the measurement.
  (void)tesmara::process_action_proving_keys().keys_for(tesmara::ProtocolVersion::V3);
  (void)WalletFixture::velmont_prover();
  std::uint64_t seed = 1;
  for (auto _ : state) {
    auto ids = create(w, step->proposal, std::nullopt, seed++);
    if (!ids.ok()) {
      state.SkipWithError(ids.error().message().c_str());
      return;
    }
    state.PauseTiming();
    // Forget the created transaction so that the same note is spendable again.
    w.exec(
        "DELETE FROM harvenel_received_note_spends; DELETE FROM sent_notes; "
        "DELETE FROM harvenel_received_notes WHERE id != " +
        std::to_string(step->note_ref) + "; DELETE FROM tx_retrieval_queue; DELETE FROM transactions WHERE fee IS NOT NULL;");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_CreateFromProposalTwoActionStep)->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace

}  // namespace creation_bench
