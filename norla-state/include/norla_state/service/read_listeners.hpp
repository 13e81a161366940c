#pragma once
// The two subscriptions the read service hands out: the mining-candidate listener (a receiver of the
// read service's mining-candidate channel) and the non-finalized blocks listener (a bounded stream of the
// non-finalized blocks a follower does not have yet, fed by a task of its own).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "norla_state/response.hpp"
#include "norla_state/service/bounded_channel.hpp"
#include "norla_state/service/non_finalized_state/non_finalized_state.hpp"
#include "norla_state/service/watch_receiver.hpp"
#include "platform/result.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_state::service::read {

using Hash = norla_chain::block::Hash;

// The block write thread's answer to a mining-candidate check: a candidate built on the tip of a
// non-finalized chain, one built on the finalized tip (no chain above it), or no result (the check failed,
// or the thread could not run it).
struct MiningCandidateAnswer {
  enum class Kind : std::uint8_t { OnChainTip, OnFinalizedTip, NoResult };
  Kind kind = Kind::NoResult;
  response::SharedMiningCandidate candidate;  // null for `NoResult`
};

// The mining candidate channel's value: empty, or the parent hash a candidate was built on with the block
// write thread's answer for it.
using MiningCandidateValue = std::optional<std::pair<Hash, MiningCandidateAnswer>>;

inline bool holds_candidate(const MiningCandidateValue& v) { return v && v->second.candidate; }
inline response::SharedMiningCandidate candidate_of(const MiningCandidateValue& v) {
  return holds_candidate(v) ? v->second.candidate : nullptr;
}

// A receiver of the mining-candidate channel. It starts at the channel's version of the moment it was
// created, so only candidates published afterwards wake it. Waits block the calling thread.
class MiningCandidateListener {
 public:
  explicit MiningCandidateListener(WatchReceiver<MiningCandidateValue> receiver) : rx_(std::move(receiver)) {
    rx_.mark_seen();
  }

  // The current value; does not mark it seen.
  MiningCandidateValue borrow() const { return rx_.borrow(); }
  // The current candidate, marking its version seen (null without one).
  response::SharedMiningCandidate borrow_and_update() {
    return candidate_of(rx_.borrow_and_update());
  }
  void mark_seen() { rx_.mark_seen(); }
  bool has_changed() const { return rx_.has_changed(); }
  bool is_closed() const { return rx_.is_closed(); }
  // Also tells `n` of every candidate publication and of the sender going away.
  void add_notifier(const std::shared_ptr<platform::channel::Notifier>& n) const { rx_.add_notifier(n); }

  // Waits for a version newer than the one seen and marks it seen; fails once the channel's sender is gone
  // and nothing newer is left.
  [[nodiscard]] platform::Status<ChannelClosed> changed() { return rx_.changed(); }
  // As `changed`, none when nothing was published within `timeout`.
  [[nodiscard]] std::optional<platform::Status<ChannelClosed>> changed_for(std::chrono::nanoseconds timeout) {
    return rx_.changed_for(timeout);
  }

  // Waits through newer versions until one holds a candidate, and gives it.
  [[nodiscard]] platform::Result<response::SharedMiningCandidate, ChannelClosed> wait_for_candidate();
  // As `wait_for_candidate`, none when no candidate was published within `timeout`.
  [[nodiscard]] std::optional<platform::Result<response::SharedMiningCandidate, ChannelClosed>> wait_for_candidate_for(
      std::chrono::nanoseconds timeout);

 private:
  WatchReceiver<MiningCandidateValue> rx_;
};

inline constexpr std::size_t NON_FINALIZED_BLOCKS_LISTENER_CAPACITY = 2000;

using NonFinalizedBlockItem = std::pair<Hash, response::SharedBlock>;
using NonFinalizedBlocksReceiver = BoundedReceiver<NonFinalizedBlockItem>;

// The shared wrapper of a listener's receiving side, which its user takes out once.
class NonFinalizedBlocksListener {
 public:
  explicit NonFinalizedBlocksListener(NonFinalizedBlocksReceiver receiver) : receiver_(std::move(receiver)) {}
  // The receiving side; none when it was already taken.
  std::optional<NonFinalizedBlocksReceiver> take() {
    platform::MutexLock g(lock_);
    std::optional<NonFinalizedBlocksReceiver> out = std::move(receiver_);
    receiver_.reset();
    return out;
  }

 private:
  platform::Mutex lock_;
  std::optional<NonFinalizedBlocksReceiver> receiver_ GUARDED_BY(lock_);
};

// Starts a detached task that sends, for every chain of the non-finalized state (best first), the blocks
// above the first one in `known` (the whole chain when none is), lowest height first and each hash once;
// then the same for every later state. It ends when the receiving side is dropped or the state's channel
// closes.
std::shared_ptr<NonFinalizedBlocksListener> spawn_non_finalized_blocks_listener(
    WatchReceiver<non_finalized_state::NonFinalizedState> non_finalized, std::unordered_set<Hash> known);

// The task behind a listener: sends the blocks of the latest state that `known` lacks, then of every
// later state, until the receiving side is gone or the state's channel closes.
void non_finalized_blocks_listener_task(WatchReceiver<non_finalized_state::NonFinalizedState> non_finalized,
                                        BoundedSender<NonFinalizedBlockItem> sender, std::unordered_set<Hash> known);

// One round of the task: the blocks of `state` to send, in order, added to `known`.
std::vector<NonFinalizedBlockItem> unsent_non_finalized_blocks(const non_finalized_state::NonFinalizedState& state,
                                                              std::unordered_set<Hash>& known);

}  // namespace norla_state::service::read
