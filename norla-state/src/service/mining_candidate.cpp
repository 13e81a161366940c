/*
 * Builds a mining candidate for a block and offers such answers on a shared channel for a limited
 * time. The check computes the candidate and bundles it with two sets of note commitment trees and
 * the block. The publisher waits for an answer, sends it under the parent hash, then blocks until
 * its guard closes or the publish time runs out, and finally withdraws it.
 */
#include "norla_state/service/mining_candidate.hpp"

#include <condition_variable>
#include <mutex>

#include "platform/channel/notifier.hpp"

namespace norla_state::service {

platform::Result<CheckedMiningCandidate, read::ReadError> check_mining_candidate(
    const non_finalized_state::NonFinalizedState& non_finalized, const finalized_state::FinalizedDatabase& finalized,
    const std::shared_ptr<const norla_chain::block::Block>& block) {
  non_finalized_state::NoteCommitmentTrees before;
  auto candidate = read::mining_candidate(non_finalized, finalized, *block, norla_chain::DateTime32::now(), &before);
  if (!candidate.ok()) return platform::err(std::move(candidate).error());
  const auto best = non_finalized.best_chain();
  // A best chain that exists but is empty is treated like no chain, so the answer is then
  // OnFinalizedTip.
  const auto kind = best && !best->is_empty() ? read::MiningCandidateAnswer::Kind::OnChainTip
                                              : read::MiningCandidateAnswer::Kind::OnFinalizedTip;
  // Copied before the return statement moves the candidate out.
  auto after = candidate.value()->note_commitment_trees;
  return CheckedMiningCandidate{read::MiningCandidateAnswer{kind, std::move(candidate).value()},
                                non_finalized_state::PrecomputedTreeUpdate{std::move(before), std::move(after), block}};
}

void mining_candidate_publisher(OneshotReceiver<read::MiningCandidateAnswer> answer, SharedMiningCandidateSender channel,
                                norla_chain::block::Hash parent_hash, WatchReceiver<std::monostate> guard,
                                const platform::Clock& clock) {
  auto answered = answer.recv();
  // On a failed or NoResult answer the channel keeps whatever it held.
  if (!answered.ok() || answered.value().kind == read::MiningCandidateAnswer::Kind::NoResult) return;
  if (guard.is_closed()) return;
  channel->send_replace(read::MiningCandidateValue(std::in_place, parent_hash, std::move(answered).value()));

  // Counted from publication, so time spent blocked in recv does not shorten the offer.
  const auto deadline = clock.now() + MINING_CANDIDATE_PUBLISH_TIME;
  auto wake = std::make_shared<platform::channel::Notifier>();
  guard.add_notifier(wake);
  for (;;) {
    // Read before looking, so that a drop between the look and the wait still ends the wait.
    const auto seen = wake->generation();
    // A wake does not tell its cause, so both conditions are tested again on each pass.
    if (guard.is_closed() || clock.now() >= deadline) break;
    (void)wake->wait_with(seen, [&](std::condition_variable& cv, std::unique_lock<std::mutex>& lk, const auto& changed) {
      return clock.wait_until(cv, lk, deadline, changed);
    });
  }
  channel->send_replace(read::MiningCandidateValue());
}

}  // namespace norla_state::service
