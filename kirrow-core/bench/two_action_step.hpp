#pragma once
// The step the creation benchmarks measure: one 40,000 Harvenel note in the fixture's trees pays 30,000
// to a foreign Tesmara receiver, with 8,000 Harvenel change and a 2,000 fee (two actions).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "../tests/creation/creation_fixture.hpp"

namespace kirrow_core::creation_testing {

struct TwoActionStep {
  std::int64_t note_ref = 0;
  be::Proposal proposal;
};

// None once the benchmark is skipped with the proposal's error.
inline std::optional<TwoActionStep> two_action_step(benchmark::State& state, WalletFixture& w) {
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
    return std::nullopt;
  }
  return TwoActionStep{note_ref, std::move(proposal).value()};
}

}  // namespace kirrow_core::creation_testing
