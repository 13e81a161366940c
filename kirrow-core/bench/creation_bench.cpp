// create_from_proposal of one two-action Harvenel step (one spend, a payment and change) against a real
// wallet file: note lookup, witnesses, proving, signing, recording and storing.
#include <benchmark/benchmark.h>

#include "../tests/creation/creation_fixture.hpp"

namespace {

using namespace kirrow_core::creation_testing;

void BM_CreateFromProposalTwoActionStep(benchmark::State& state) {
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
  // The proving keys are made once, outside the measurement.
  (void)tesmara::process_action_proving_keys().keys_for(tesmara::ProtocolVersion::V3);
  (void)WalletFixture::velmont_prover();
  std::uint64_t seed = 1;
  for (auto _ : state) {
    auto ids = create(w, proposal.value(), std::nullopt, seed++);
    if (!ids.ok()) {
      state.SkipWithError(ids.error().message().c_str());
      return;
    }
    state.PauseTiming();
    // Forget the created transaction so that the same note is spendable again.
    w.exec(
        "DELETE FROM harvenel_received_note_spends; DELETE FROM sent_notes; "
        "DELETE FROM harvenel_received_notes WHERE id != " +
        std::to_string(note_ref) + "; DELETE FROM tx_retrieval_queue; DELETE FROM transactions WHERE fee IS NOT NULL;");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_CreateFromProposalTwoActionStep)->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace
