#pragma once
// The mempool's change broadcast, and the task that advertises newly added transaction ids to peers.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "norla_rpc/node/mempool_changes.hpp"
#include "norlad/components/mempool/service.hpp"
#include "norlad/components/mempool/task_error.hpp"

namespace norlad::components::mempool {

// What the gossip task needs of the peer set.
class TransactionAdvertiser {
 public:
  virtual ~TransactionAdvertiser() = default;
  // Readiness failure: permanent; ends the task.
  [[nodiscard]] virtual platform::Status<TaskPeerError> ready() = 0;
  // One advertisement, given up after `timeout`; its answer and errors are ignored.
  virtual void advertise(const UnminedTxKeySet& ids, std::chrono::milliseconds timeout) = 0;
};

inline constexpr std::size_t kMaxChangesPerBroadcast = 10;
inline constexpr std::size_t kMaxIdsPerBroadcast = 25'000;
inline constexpr std::chrono::seconds kGossipPeerTimeout{6};

struct GossipBatch {
  UnminedTxKeySet ids;
  std::size_t changes = 1;
};

// Waits for an Added change, then merges what is already waiting (at most 10 changes, stopping at 25,000 ids).
[[nodiscard]] platform::Result<GossipBatch, ChangeChannelClosed> next_gossip_batch(ChangeReceiver& receiver);
// 200 ms per started block of 64 ids (at least one block), at most 7 seconds.
std::chrono::milliseconds gossip_pause(std::size_t ids);

// Runs until the broadcast closes or the peer set fails; returns that error.
std::string transaction_gossip_task(ChangeReceiver receiver, TransactionAdvertiser& peers,
                                    const std::function<void(std::chrono::milliseconds)>& sleep);

// Sends the mempool a queue check whenever results are waiting, and at least every interval; returns the
// mempool's error when a check fails.
inline constexpr std::chrono::seconds kQueueCheckInterval{5};
class ResultsNotify;
std::string queue_checker_task(ResultsNotify& notify,
                               const std::function<platform::Status<TaskMempoolError>()>& check_queue,
                               std::chrono::milliseconds interval = kQueueCheckInterval);

}  // namespace norlad::components::mempool
