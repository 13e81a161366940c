#pragma once
// Misbehaviour reports: summed per peer address and forwarded to the address book updater every 30 s, or at
// once when a peer's sum reaches the ban score within a period.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "norla_network/address_book_updater.hpp"
#include "norla_network/channel.hpp"

namespace norla_network::peer_set {

inline constexpr std::chrono::seconds MISBEHAVIOR_FLUSH_INTERVAL{30};
inline constexpr std::uint32_t MISBEHAVIOR_URGENT_SCORE = 100;

struct MisbehaviorReport {
  PeerSocketAddr addr;
  std::uint32_t score_increment = 0;
  std::string reason;
};
using MisbehaviorSender = BoundedSender<MisbehaviorReport>;
using MisbehaviorReceiver = BoundedReceiver<MisbehaviorReport>;

// max(8 x the initial target size, 10).
std::size_t misbehavior_channel_capacity(std::size_t peerset_initial_target_size);

class MisbehaviorBatch {
 public:
  // Sums into the address's entry (saturating; the first reason is kept); queues it as urgent the first time
  // in this period that its sum reaches the urgent score.
  void add(MisbehaviorReport report);
  // The most recently queued urgent entry that is still pending, removed from the batch.
  std::optional<MisbehaviorReport> pop_urgent();
  // Every pending entry; starts a new period.
  std::vector<MisbehaviorReport> take_all();
  std::size_t pending_count() const noexcept { return pending_.size(); }

 private:
  std::unordered_map<PeerSocketAddr, MisbehaviorReport, PeerSocketAddrHash> pending_;
  std::vector<PeerSocketAddr> urgent_;
  std::unordered_set<PeerSocketAddr, PeerSocketAddrHash> urgent_seen_;
};

// The address book change for a report: the canonical address, the summed score and the reason.
AddressBookItem misbehavior_change(const MisbehaviorReport& report);

// Runs the batch task on the calling thread until every report sender is gone (logged at WARN); what is
// still batched then is dropped. A closed updater channel drops changes silently.
void run_misbehavior_batch_task(MisbehaviorReceiver reports, ChangeSender updater,
                                std::chrono::nanoseconds flush_interval = MISBEHAVIOR_FLUSH_INTERVAL);
std::thread spawn_misbehavior_batch_task(MisbehaviorReceiver reports, ChangeSender updater,
                                         std::chrono::nanoseconds flush_interval = MISBEHAVIOR_FLUSH_INTERVAL);

}  // namespace norla_network::peer_set
