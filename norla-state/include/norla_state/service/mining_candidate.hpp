#pragma once
// Mining candidates: a block producer's candidate block is checked by the block write thread ahead of its
// commit, and the answer is published, with the candidate's parent hash, on the read service's
// mining-candidate channel for a short while.
//
// The state service asks the write thread for the check and starts one publisher task, which waits for the
// answer, publishes it and empties the channel again after `MINING_CANDIDATE_PUBLISH_TIME`, or earlier when
// the requester drops its `MiningCandidateGuard`.
#include <chrono>
#include <memory>
#include <variant>

#include "norla_chain/block/block.hpp"
#include "norla_chain/block/hash.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "norla_state/service/non_finalized_state/chain.hpp"
#include "norla_state/service/non_finalized_state/non_finalized_state.hpp"
#include "norla_state/service/oneshot.hpp"
#include "norla_state/service/read.hpp"
#include "norla_state/service/read_listeners.hpp"
#include "norla_state/service/watch_receiver.hpp"
#include "platform/clock.hpp"

namespace norla_state::service {

using MiningCandidateSender = WatchSender<read::MiningCandidateValue>;
using SharedMiningCandidateSender = std::shared_ptr<MiningCandidateSender>;

// How long a published candidate stays on the channel at most.
inline constexpr std::chrono::seconds MINING_CANDIDATE_PUBLISH_TIME{1};

// Holds the sending side of a private channel made for one candidate. It never sends: its drop tells the
// candidate's publisher that the requester no longer needs the candidate.
class MiningCandidateGuard {
 public:
  explicit MiningCandidateGuard(WatchSender<std::monostate> sender) : sender_(std::move(sender)) {}
  MiningCandidateGuard(const MiningCandidateGuard&) = delete;
  MiningCandidateGuard& operator=(const MiningCandidateGuard&) = delete;

 private:
  WatchSender<std::monostate> sender_;
};

// A successful check: the answer to publish and the validated form that the next commit of the same block
// takes instead of updating its trees again.
struct CheckedMiningCandidate {
  read::MiningCandidateAnswer answer;
  non_finalized_state::PrecomputedTreeUpdate validated;
};

// Checks `block` against the current chains at the local time: it must extend the best tip (the mining
// candidate query); gives its answer, never of the no-result kind, or the query's error.
[[nodiscard]] platform::Result<CheckedMiningCandidate, read::ReadError> check_mining_candidate(
    const non_finalized_state::NonFinalizedState& non_finalized, const finalized_state::FinalizedDatabase& finalized,
    const std::shared_ptr<const norla_chain::block::Block>& block);

// The publisher task's body: waits for the block write thread's answer; unless the answer has no result,
// the thread dropped it or the guard is already gone, publishes (parent hash, answer) on `channel` and
// empties the channel once the guard is dropped or `MINING_CANDIDATE_PUBLISH_TIME` has passed on `clock`.
void mining_candidate_publisher(OneshotReceiver<read::MiningCandidateAnswer> answer, SharedMiningCandidateSender channel,
                                norla_chain::block::Hash parent_hash, WatchReceiver<std::monostate> guard,
                                const platform::Clock& clock);

}  // namespace norla_state::service
