#pragma once
// The block gossip task: tells peers about blocks this node mined or was given (at once, to every ready peer)
// and about new best chain tips once the node is close to the network's tip (to the peers the peer set
// picks). The block submission code hands its blocks over the submitted-block channel.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "norla_state/service/chain_tip.hpp"
#include "platform/channel/mpsc.hpp"
#include "norlad/components/sync/neighbours.hpp"
#include "norlad/components/sync/status.hpp"

namespace norlad::components::sync::gossip {

// A block that the submission code accepted: its hash and height.
struct SubmittedBlock {
  BlockHash hash;
  Height height;
  friend bool operator==(const SubmittedBlock&, const SubmittedBlock&) = default;
};

inline constexpr std::size_t SUBMITTED_BLOCK_CHANNEL_SIZE = 10000;
inline constexpr std::chrono::seconds BLOCK_ANNOUNCEMENT_TIMEOUT{6};

class SubmittedBlockSender;
class SubmittedBlockReceiver;
std::pair<SubmittedBlockSender, SubmittedBlockReceiver> submitted_block_channel(
    std::size_t capacity = SUBMITTED_BLOCK_CHANNEL_SIZE);

// A sending handle of the submitted-block channel; copy it for every submitter. The channel closes for the
// receiver once every sender is gone.
class SubmittedBlockSender {
 public:
  SubmittedBlockSender() = default;

  // Never waits: false (the block is not announced) when the channel is full or the gossip task is gone.
  bool try_send(const SubmittedBlock& block) { return tx_.try_send(block); }
  bool try_send(const BlockHash& hash, Height height) { return try_send(SubmittedBlock{hash, height}); }
  bool is_closed() const { return tx_.is_closed(); }

 private:
  friend std::pair<SubmittedBlockSender, SubmittedBlockReceiver> submitted_block_channel(std::size_t);
  explicit SubmittedBlockSender(platform::channel::Sender<SubmittedBlock> tx) : tx_(std::move(tx)) {}
  platform::channel::Sender<SubmittedBlock> tx_;
};

// The single receiving end, held by the gossip task.
class SubmittedBlockReceiver {
 public:
  SubmittedBlockReceiver() = default;

  enum class Wait : std::uint8_t { Item, Empty, Closed };
  struct Received {
    Wait status = Wait::Empty;
    std::optional<SubmittedBlock> block;
  };
  // The next block, waiting at most until `deadline`: Empty when none came in time, Closed once every
  // sender is gone and nothing is left.
  Received recv_until(Instant deadline);
  Received try_recv() { return recv_until(Instant::min()); }
  // Whether a block is waiting.
  bool has_items() const { return rx_.len() != 0; }
  // Also tells `n` when a block arrives or the last sender goes, for a task waiting on several sources.
  void set_notifier(std::shared_ptr<platform::channel::Notifier> n) { rx_.set_notifier(std::move(n)); }

 private:
  friend std::pair<SubmittedBlockSender, SubmittedBlockReceiver> submitted_block_channel(std::size_t);
  explicit SubmittedBlockReceiver(platform::channel::Receiver<SubmittedBlock> rx) : rx_(std::move(rx)) {}
  platform::channel::Receiver<SubmittedBlock> rx_;
};

// How the gossip task ends; it never ends with success.
struct BlockGossipError {
  enum class Kind : std::uint8_t { TipChange = 0, SyncStatus = 1, PeerSetReadiness = 2 };
  Kind kind = Kind::TipChange;
  std::string source;  // the display text of the error underneath
  // "chain tip sender was dropped", "sync status sender was dropped", "permanent peer set failure"
  std::string message() const;
  // The variant name with its payload.
  std::string debug() const;
};

// Points of the task's work that a test can wait for instead of sleeping.
enum class GossipPoint : std::uint8_t {
  WaitingForBlock,      // the task starts waiting for the next block to announce
  HeldBackFarFromTip,   // a new tip is in hand, but the node is not close to the tip yet
  SkippedAnnouncedTip,  // a tip change of a block already announced was passed over
  WaitingForPeers,      // the block in hand waits for the broadcast service to become ready
};

struct GossipOptions {
  std::chrono::nanoseconds announcement_timeout = BLOCK_ANNOUNCEMENT_TIMEOUT;
  // Only for a broadcast service that cannot tell when it becomes ready: how long one readiness wait lasts
  // before the task looks at the submitted-block channel again. Every other source wakes the task itself.
  std::chrono::nanoseconds poll_slice = std::chrono::milliseconds(20);
  // Runs one answer wait; when empty, a thread per answer that the task joins when it ends.
  std::function<void(std::function<void()>)> spawn;
  // When set, the task returns once it reads true (with a TipChange error whose source is "block gossip
  // task stopped"); the owner of the flag ignores that error. The flag is read whenever the task wakes, so
  // set it together with `stop_token`, which wakes the task.
  const std::atomic<bool>* stop = nullptr;
  // A stop requested here ends the task as `stop` does, waking it at once wherever it waits.
  std::stop_token stop_token;
  // Told on the task's thread as it passes each point; empty in the node.
  std::function<void(GossipPoint)> observe;
};

using norla_state::service::chain_tip::ChainTipChange;

// Runs until one of its sources fails for good. `broadcast_network` takes `AdvertiseBlockToAll` for
// submitted blocks and `AdvertiseBlock` (no advertiser) for committed tips; each answer is awaited on a
// detached thread that only records the submitted blocks' announcement metrics.
[[nodiscard]] BlockGossipError block_gossip_task(SyncStatus sync_status, ChainTipChange chain_state,
                                                 std::shared_ptr<NetworkService> broadcast_network,
                                                 std::optional<SubmittedBlockReceiver> submitted_blocks,
                                                 GossipOptions options = {});

}  // namespace norlad::components::sync::gossip
