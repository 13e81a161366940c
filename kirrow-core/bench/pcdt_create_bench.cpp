// build_pcdt_for_proposal of one two-action Harvenel step (one spend, a payment and change) against a
// real wallet file: account read, note lookup, witnesses, layout, the PCDT parts, IO finalisation and
// the metadata. No proving: that is the prover role's.
#include <benchmark/benchmark.h>

#include "../tests/payments/pcdt_fixture.hpp"
#include "two_action_step.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace pcdt_create_bench {

namespace {

using namespace kirrow_core::payments_testing;

void BM_BuildPcdtForProposalTwoActionStep(benchmark::State& state) {
  WalletFixture w;
  const auto step = two_action_step(state, w);
  if (!step) return;
  const da::AccountDerivation derivation{txid_of(0xA5), 0};
  std::uint64_t seed = 1;
  for (auto _ : state) {
    // Nothing is written for a shielded-only step, so the same note serves every iteration.
    auto p = build_pcdt(w, step->proposal, derivation, std::nullopt, seed++);
    if (!p.ok()) {
      state.SkipWithError(p.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(p.value());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_BuildPcdtForProposalTwoActionStep)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

}  // namespace pcdt_create_bench
