// build_pcdt_for_proposal of one two-action Harvenel step (one spend, a payment and change) against a
// real wallet file: account read, note lookup, witnesses, layout, the PCDT parts, IO finalisation and
// the metadata. No proving: that is the prover role's.
#include <benchmark/benchmark.h>

#include "../tests/payments/pcdt_fixture.hpp"

namespace {

using namespace kirrow_core::payments_testing;

void BM_BuildPcdtForProposalTwoActionStep(benchmark::State& state) {
  WalletFixture w;
  const auto note_ref = w.add_harvenel_note(40'000, 4, 0);
  w.commit_trees();
  const drp321::TransactionRequest request{{0, payment(foreign_tesmara_receiver(), 30'000)}};
  const std::vector<be::SpendableNote> notes{{be::ShieldedProtocol::Harvenel, D(40'000), txid_of(0x11), 0, note_ref}};
  auto proposal = be::Proposal::with_single_step(
      request, {{0, ValuePool::harvenel()}}, {}, notes,
      balance({be::ChangeEntry::shielded(be::ShieldedProtocol::Harvenel, D(8'000))}, 2'000), WalletFixture::kAnchor,
      WalletFixture::kTarget, be::ConfirmationsPolicy{}, false, true);
  if (!proposal.ok()) {
    state.SkipWithError(proposal.error().message().c_str());
    return;
  }
  const da::AccountDerivation derivation{txid_of(0xA5), 0};
  std::uint64_t seed = 1;
  for (auto _ : state) {
    // Nothing is written for a shielded-only step, so the same note serves every iteration.
    auto p = build_pcdt(w, proposal.value(), derivation, std::nullopt, seed++);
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
