#pragma once
// A block's registration as the mining candidate, while its verifier still works on it.
//
// The state service hands the guard to whoever asked (the block verifier keeps it until its verification
// ends) and passes a weak reference to the block write task, which computes the candidate. Dropping the last
// copy of the guard clears the published candidate if it is still this block's; a candidate that the write
// task finishes after the guard is gone is never published. Both sides decide under the channel's write
// lock, so a clear cannot be overtaken by a late publication.
#include <memory>

#include "norla_chain/block/hash.hpp"
#include "norla_state/response.hpp"
#include "norla_state/service/read_listeners.hpp"
#include "norla_state/service/watch_receiver.hpp"

namespace norla_state::service {

using MiningCandidateSender = WatchSender<read::MiningCandidateValue>;
using SharedMiningCandidateSender = std::shared_ptr<MiningCandidateSender>;

class MiningCandidateGuard {
 public:
  // `channel` may be null: the registration then has nothing to clear.
  MiningCandidateGuard(norla_chain::block::Hash block_hash, SharedMiningCandidateSender channel)
      : block_hash_(block_hash), channel_(std::move(channel)) {}
  MiningCandidateGuard(const MiningCandidateGuard&) = delete;
  MiningCandidateGuard& operator=(const MiningCandidateGuard&) = delete;
  ~MiningCandidateGuard();

  const norla_chain::block::Hash& block_hash() const noexcept { return block_hash_; }

 private:
  norla_chain::block::Hash block_hash_;
  SharedMiningCandidateSender channel_;
};

// Publishes `candidate` for the block registered by `registration`, unless that registration has ended.
// Gives whether it was published.
bool publish_mining_candidate(MiningCandidateSender& channel, const std::weak_ptr<const MiningCandidateGuard>& registration,
                              response::SharedMiningCandidate candidate);

}  // namespace norla_state::service
