// The read service's subscriptions: the mining-candidate listener's waits and the non-finalized blocks
// listener's task.
#include <algorithm>
#include <memory>
#include <string>

#include "norla_state/service/read_listeners.hpp"
#include "platform/log.hpp"
#include "platform/runtime/thread_group.hpp"

namespace norla_state::service::read {

namespace {

constexpr std::string_view kResponseTarget = "norla_state::response";
// How often a listener task waiting for a state change looks whether its receiver is gone, so that an
// abandoned listener does not outlive its user by more than this.
constexpr std::chrono::milliseconds kReceiverCheck{200};

}  // namespace

platform::Result<response::SharedMiningCandidate, ChannelClosed> MiningCandidateListener::wait_for_candidate() {
  for (;;) {
    auto st = rx_.changed();
    if (!st.ok()) return platform::err(ChannelClosed{});
    // The value read is the one marked seen: a publication between the wake-up and the read is not
    // reported again.
    auto v = rx_.borrow_and_update();
    if (holds_candidate(v)) return v->second.candidate;
  }
}

std::optional<platform::Result<response::SharedMiningCandidate, ChannelClosed>>
MiningCandidateListener::wait_for_candidate_for(std::chrono::nanoseconds timeout) {
  using R = platform::Result<response::SharedMiningCandidate, ChannelClosed>;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    auto st = rx_.changed_for(std::max<std::chrono::nanoseconds>(left, std::chrono::nanoseconds(0)));
    if (!st) return std::nullopt;
    if (!st->ok()) return R(platform::err(ChannelClosed{}));
    // The value read is the one marked seen: a publication between the wake-up and the read is not
    // reported again.
    auto v = rx_.borrow_and_update();
    if (holds_candidate(v)) return R(v->second.candidate);
  }
}

std::vector<NonFinalizedBlockItem> unsent_non_finalized_blocks(const non_finalized_state::NonFinalizedState& state,
                                                              std::unordered_set<Hash>& known) {
  std::vector<NonFinalizedBlockItem> out;
  for (const auto& chain : state.chain_iter()) {
    std::vector<NonFinalizedBlockItem> collected;
    for (auto it = chain->blocks.rbegin(); it != chain->blocks.rend(); ++it) {
      const auto& cvb = *it->second;
      if (known.count(cvb.hash) != 0) break;
      collected.emplace_back(cvb.hash, cvb.block);
    }
    // A block common to several chains stops the later chains' walks, so it is sent once.
    for (auto it = collected.rbegin(); it != collected.rend(); ++it) {
      if (known.insert(it->first).second) out.push_back(std::move(*it));
    }
  }
  return out;
}

void non_finalized_blocks_listener_task(WatchReceiver<non_finalized_state::NonFinalizedState> state,
                                        BoundedSender<NonFinalizedBlockItem> sender, std::unordered_set<Hash> known) {
  // Changes published while a round is sent are noticed by the wait that follows it.
  state.mark_seen();
  for (;;) {
    for (auto& item : unsent_non_finalized_blocks(state.borrow(), known)) {
      if (sender.send_or_return(std::move(item))) return;  // the receiving side is gone
    }
    for (;;) {
      auto changed = state.changed_for(kReceiverCheck);
      if (changed) {
        if (changed->ok()) break;
        platform::log::warn(kResponseTarget, "non-finalized state receiver closed, is Norla shutting down?",
                            {{"error", std::string("RecvError(") + changed->error().message() + ")"}});
        return;
      }
      if (sender.is_closed()) return;
    }
  }
}

std::shared_ptr<NonFinalizedBlocksListener> spawn_non_finalized_blocks_listener(
    WatchReceiver<non_finalized_state::NonFinalizedState> non_finalized, std::unordered_set<Hash> known) {
  auto [tx, rx] = bounded_channel<NonFinalizedBlockItem>(NON_FINALIZED_BLOCKS_LISTENER_CAPACITY);
  auto listener = std::make_shared<NonFinalizedBlocksListener>(std::move(rx));
  auto listen = [state = std::move(non_finalized), sender = std::move(tx), known = std::move(known)]() mutable {
    non_finalized_blocks_listener_task(std::move(state), std::move(sender), std::move(known));
  };
  // Ends when either side of its channels goes; owned by itself until then, and joined after.
  platform::runtime::spawn_self_owned(
      [task = std::make_shared<decltype(listen)>(std::move(listen))] { (*task)(); });
  return listener;
}

}  // namespace norla_state::service::read
