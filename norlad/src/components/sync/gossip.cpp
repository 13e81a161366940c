#include "norlad/components/sync/gossip.hpp"

#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#include "platform/channel/stop_wake.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/random.hpp"
#include "platform/runtime/worker_threads.hpp"

namespace norlad::components::sync::gossip {

using norla_state::service::chain_tip::TipChangeAction;

// ---- channel ----

SubmittedBlockReceiver::Received SubmittedBlockReceiver::recv_until(Instant deadline) {
  std::optional<SubmittedBlock> block;
  const auto now = Clock::now();
  const auto status = deadline > now ? rx_.recv_for(deadline - now, block) : rx_.try_recv(block);
  switch (status) {
    case platform::channel::TryRecv::Value: return {Wait::Item, std::move(block)};
    case platform::channel::TryRecv::Empty: return {Wait::Empty, std::nullopt};
    case platform::channel::TryRecv::Closed: break;
  }
  return {Wait::Closed, std::nullopt};
}

std::pair<SubmittedBlockSender, SubmittedBlockReceiver> submitted_block_channel(std::size_t capacity) {
  auto [tx, rx] = platform::channel::channel<SubmittedBlock>(capacity == 0 ? 1 : capacity);
  return {SubmittedBlockSender(std::move(tx)), SubmittedBlockReceiver(std::move(rx))};
}

// ---- errors ----

std::string BlockGossipError::message() const {
  switch (kind) {
    case Kind::TipChange: return "chain tip sender was dropped";
    case Kind::SyncStatus: return "sync status sender was dropped";
    case Kind::PeerSetReadiness: return "permanent peer set failure";
  }
  return "permanent peer set failure";
}

std::string BlockGossipError::debug() const {
  const char* name = kind == Kind::TipChange ? "TipChange" : kind == Kind::SyncStatus ? "SyncStatus" : "PeerSetReadiness";
  return std::string(name) + "(" + source + ")";
}

// ---- task ----

namespace {

constexpr const char* kGossipTarget = "norlad::components::sync::gossip";
constexpr const char* kMinedMsg = "sending mined block broadcast";
constexpr const char* kCommittedMsg = "sending committed block broadcast";

struct InHand {
  Height height;
  BlockHash hash;
  bool is_block_submission = false;
  Instant started;
  const char* log_msg() const { return is_block_submission ? kMinedMsg : kCommittedMsg; }
};

// The wait for the next tip worth announcing, on its own copy of the tip follower. It never blocks on its
// sources: the task asks it to advance whenever the shared wake-up says one of them changed.
class CommittedTipWait {
 public:
  CommittedTipWait(const ChainTipChange& chain_state, SyncStatus status, std::optional<BlockHash> skip,
                   const std::function<void(GossipPoint)>& observe, std::stop_token stop)
      : clone_(chain_state.latest(), chain_state.network()), status_(std::move(status)), skip_(skip),
        observe_(observe), stop_(std::move(stop)) {}

  struct Step {
    std::optional<BlockGossipError> error;
    std::optional<std::pair<BlockHash, Height>> tip;
    // A change was used up without a tip to announce: the sources are looked at again before any wait,
    // since what came after it (the sender going, say) has already been told.
    bool passed_over = false;
  };

  // Goes as far as what was published allows: none while the tip change or the closeness is still to come.
  Step advance() {
    if (!change_) {
      auto got = clone_.try_tip_change();
      if (!got) return {};
      if (!got->ok()) return {BlockGossipError{BlockGossipError::Kind::TipChange, got->error().message()}, std::nullopt};
      change_.emplace(std::move(*got).value());
      // Lets a commit burst settle before the status is read.
      (void)platform::channel::sleep_for(std::chrono::microseconds(100), stop_);
    }
    auto close = status_.wait_until_close_to_tip_for(std::chrono::nanoseconds::zero(), stop_);
    if (!close) {
      if (observe_ && !stop_.stop_requested()) observe_(GossipPoint::HeldBackFarFromTip);
      return {};
    }
    if (!close->ok()) return {BlockGossipError{BlockGossipError::Kind::SyncStatus, close->error().message()}, std::nullopt};
    if (auto newer = clone_.last_tip_change()) change_.emplace(std::move(*newer));
    const auto tip = std::make_pair(change_->hash(), change_->height());
    change_.reset();
    // A tip already announced (a submitted block that became the best tip, or a committed tip the last pass
    // took in a newer form than it had seen) is not announced again when its change shows up.
    if (skip_ && *skip_ == tip.first) {
      skip_.reset();
      if (observe_) observe_(GossipPoint::SkippedAnnouncedTip);
      return {std::nullopt, std::nullopt, true};
    }
    return {std::nullopt, tip};
  }

  ChainTipChange& clone() { return clone_; }

 private:
  ChainTipChange clone_;
  SyncStatus status_;
  std::optional<BlockHash> skip_;
  std::optional<TipChangeAction> change_;
  const std::function<void(GossipPoint)>& observe_;
  std::stop_token stop_;
};

void record_answer(Instant started, const std::optional<NetworkResult>& answer) {
  const bool completed = answer && answer->ok();
  platform::metrics::increment_counter("sync.mined.block.announcement.outcomes.total",
                                       {{"outcome", completed ? "completed" : "failed"}});
  if (completed) {
    platform::metrics::record_histogram("sync.mined.block.announcement.duration_seconds", {},
                                        std::chrono::duration<double>(Clock::now() - started).count());
  }
}

}  // namespace

BlockGossipError block_gossip_task(SyncStatus sync_status, ChainTipChange chain_state,
                                   std::shared_ptr<NetworkService> broadcast_network,
                                   std::optional<SubmittedBlockReceiver> submitted_blocks, GossipOptions options) {
  platform::log::info(kGossipTarget, "initializing block gossip task");
  const auto slice = options.poll_slice.count() > 0 ? options.poll_slice : std::chrono::milliseconds(20);
  // Announcements run on threads of their own, joined when the task ends; a thread whose announcement was
  // answered serves a later one, since a node catching up announces a tip every few blocks.
  platform::runtime::WorkerThreads announcements(4);
  const auto spawn = options.spawn ? options.spawn
                                   : [&announcements](std::function<void()> f) { announcements.run(std::move(f)); };
  std::mt19937 coin{static_cast<std::uint32_t>(platform::os_random_u64())};
  bool channel_open = submitted_blocks.has_value();
  std::optional<BlockHash> announced_tip;
  const auto stopped = [&] {
    return (options.stop != nullptr && options.stop->load()) || options.stop_token.stop_requested();
  };
  const BlockGossipError stop_error{BlockGossipError::Kind::TipChange, "block gossip task stopped"};

  // One wake-up for every source: the tip channel, the sync status, the submitted-block channel and, when
  // the service can tell, the service's readiness. A waiter reads its generation before looking at the
  // sources, so nothing published in between is missed.
  const auto wake = std::make_shared<platform::channel::Notifier>();
  chain_state.latest().add_notifier(wake);
  sync_status.add_notifier(wake);
  if (submitted_blocks) submitted_blocks->set_notifier(wake);
  const bool readiness_wakes = broadcast_network->notify_readiness(wake);
  const auto park = [&](std::uint64_t seen) { wake->wait(seen, options.stop_token); };

  // A received block, or none; closes the branch when every sender is gone.
  const auto receive = [&](Instant deadline) -> std::optional<SubmittedBlock> {
    if (!channel_open) return std::nullopt;
    auto r = submitted_blocks->recv_until(deadline);
    if (r.status == SubmittedBlockReceiver::Wait::Closed) channel_open = false;
    return r.block;
  };

  for (;;) {
    // Outer loop: wait for the next block to announce.
    CommittedTipWait tip_wait(chain_state, sync_status, announced_tip, options.observe, options.stop_token);
    announced_tip.reset();
    if (options.observe) options.observe(GossipPoint::WaitingForBlock);
    std::optional<InHand> in_hand;
    while (!in_hand) {
      if (stopped()) return stop_error;
      const auto seen = wake->generation();
      // Neither source has priority: when both have something, either may win.
      const bool receive_first = channel_open && (coin() & 1u) != 0;
      std::optional<SubmittedBlock> received;
      bool passed_over = false;
      if (receive_first) received = receive(Instant::min());
      if (!received) {
        auto step = tip_wait.advance();
        if (step.error) return *step.error;
        passed_over = step.passed_over;
        if (step.tip) {
          chain_state = tip_wait.clone();
          in_hand = InHand{step.tip->second, step.tip->first, false, {}};
          break;
        }
        if (!receive_first) received = receive(Instant::min());
      }
      if (received) {
        in_hand = InHand{received->height, received->hash, true, {}};
        break;
      }
      if (!passed_over) park(seen);
    }
    in_hand->started = Clock::now();
    platform::log::info(kGossipTarget, "",
                        {{"height", in_hand->height.value},
                         {"hash", in_hand->hash.to_string()},
                         {"is_block_submission", in_hand->is_block_submission ? "true" : "false"},
                         {"log_msg", in_hand->log_msg()}});

    std::optional<InHand> set_aside;
    std::uint64_t superseded_blocks = 0;
    for (;;) {
      // Announcement: the service's readiness first, newer submitted blocks replacing the one in hand.
      for (;;) {
        if (stopped()) return stop_error;
        const auto seen = wake->generation();
        // A service that cannot tell when it becomes ready is waited for in turns with the channel.
        const auto ready_by = readiness_wakes ? Clock::now() : Clock::now() + (channel_open ? slice : slice * 5);
        auto ready = broadcast_network->ready_until(ready_by);
        if (!ready.ok()) return BlockGossipError{BlockGossipError::Kind::PeerSetReadiness, ready.error().message};
        if (ready.value()) break;
        if (auto newer = receive(Instant::min())) {
          if (in_hand->is_block_submission) {
            if (superseded_blocks != std::numeric_limits<std::uint64_t>::max()) ++superseded_blocks;
          } else {
            set_aside = in_hand;
          }
          in_hand = InHand{newer->height, newer->hash, true, Clock::now()};
          continue;
        }
        if (!readiness_wakes) continue;
        if (options.observe) options.observe(GossipPoint::WaitingForPeers);
        park(seen);
      }
      if (superseded_blocks != 0) {
        platform::log::info(kGossipTarget,
                            "peers were not ready for block broadcasts, only sending the latest mined block",
                            {{"height", in_hand->height.value},
                             {"hash", in_hand->hash.to_string()},
                             {"superseded_blocks", superseded_blocks}});
      }
      NetworkRequest request = in_hand->is_block_submission
                                   ? NetworkRequest(norla_network::req::AdvertiseBlockToAll{in_hand->hash})
                                   : NetworkRequest(norla_network::req::AdvertiseBlock{in_hand->hash, std::nullopt});
      const auto sent_at = Clock::now();
      auto pending = broadcast_network->call(std::move(request));
      const auto timeout = options.announcement_timeout;
      // Only a submitted block's answer is recorded: a committed tip's is dropped unread, with no task that
      // would wake for it (a catching-up node announces a tip every few blocks).
      if (in_hand->is_block_submission) {
        spawn([pending, timeout, sent_at, started = in_hand->started] {
          std::optional<NetworkResult> answer;
          if (pending) answer = pending->wait_until(sent_at + timeout);
          record_answer(started, answer);
        });
      }

      const auto best = chain_state.latest().chain_tip_hash();
      const bool is_best = best && *best == in_hand->hash;
      if (in_hand->is_block_submission && is_best && !(channel_open && submitted_blocks->has_items()))
        announced_tip = in_hand->hash;
      // A committed tip taken in its newest form may be a version the next pass's follower has not seen;
      // it is not announced twice.
      if (!in_hand->is_block_submission) announced_tip = in_hand->hash;
      if (set_aside && !is_best) {
        const auto started = set_aside->started;
        in_hand = InHand{set_aside->height, set_aside->hash, false, started};
        set_aside.reset();
        superseded_blocks = 0;
        continue;
      }
      break;
    }
  }
}

}  // namespace norlad::components::sync::gossip
