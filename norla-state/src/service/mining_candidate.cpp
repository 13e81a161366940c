#include "norla_state/service/mining_candidate.hpp"

namespace norla_state::service {

MiningCandidateGuard::~MiningCandidateGuard() {
  if (!channel_) return;
  // The replaced candidate is dropped after the channel's lock is released.
  response::SharedMiningCandidate cleared;
  channel_->send_if_modified([&](read::MiningCandidateValue& value) {
    if (!read::holds_candidate(value) || (*value)->chain_info.tip_hash != block_hash_) return false;
    cleared = std::move(*value);
    value.reset();
    return true;
  });
}

bool publish_mining_candidate(MiningCandidateSender& channel, const std::weak_ptr<const MiningCandidateGuard>& registration,
                              response::SharedMiningCandidate candidate) {
  read::MiningCandidateValue replaced;
  return channel.send_if_modified([&](read::MiningCandidateValue& value) {
    // Only `expired` here: taking a strong reference could make this thread run the guard's clear, which
    // takes this same lock.
    if (registration.expired()) return false;
    replaced = std::move(value);
    value = std::move(candidate);
    return true;
  });
}

}  // namespace norla_state::service
