#pragma once
// The sync progress task: every few seconds it estimates the network's chain tip height from the best tip
// and the clock, publishes gauges and the chain tip metrics for the health endpoint, and at most once a
// minute logs one line saying which phase the node is in (waiting for genesis, progressing, close to the
// tip, finished, stalled or suspiciously slow).
#include <stop_token>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "norla_chain/parameters/network.hpp"
#include "norla_chain/parameters/network_upgrade.hpp"
#include "norla_rpc/node/peer_height.hpp"
#include "norla_state/service/chain_tip.hpp"
#include "norlad/components/sync/status.hpp"

namespace norlad::components::sync::progress {

inline constexpr std::chrono::seconds TICK{5};
inline constexpr std::chrono::seconds LOG_INTERVAL{60};
inline constexpr std::uint32_t CHECKPOINT_MARGIN = 1010;
inline constexpr std::int64_t SLOW_SYNC_DISTANCE = norla_rpc::node::kFarAheadPeerBlocks;
inline constexpr std::int64_t NEAR_DISTANCE = 2;
inline constexpr std::int64_t TIP_DELAY_WINDOW_SECONDS = 120;

struct ChainTipMetrics {
  std::optional<std::uint64_t> estimated_blocks_behind;
  Instant last_height_change;
};
using ChainTipMetricsSender = norla_state::service::WatchSender<ChainTipMetrics>;

// The highest height a connected peer advertised, none without peers.
using norla_rpc::node::BestPeerHeight;

enum class Line : std::uint8_t {
  GenesisWait,
  GenesisWarning,
  StallWarning,
  SlowOrWrongEstimate,
  Finished,
  BelowCheckpoint,
  CloseToFinishing,
  Progress,
};

// "97.125%" (the tip phase) and "0.000 %" (before genesis).
std::string sync_percent(std::uint32_t height, std::uint32_t estimated);
// Whole seconds in hours, minutes and seconds: "1m 15s", "2h 0m 5s", "0s"; negative shows as 0s.
std::string human_duration(std::int64_t seconds);

// The line of the tip phase, the first that applies; on regtest no stall and no checkpoint lines.
Line choose_tip_line(std::int64_t distance, std::uint32_t height, bool is_syncer_stopped, std::uint32_t after_checkpoint_height,
                     std::int64_t seconds_since_height_rise, std::int64_t stall_limit_seconds, bool regtest);

// The tip block delay sample: the tip's height and its age in seconds, unless its header time is more than
// two minutes older than the previous sample; `last_sample` becomes `now` either way (Unix seconds).
std::optional<std::pair<std::uint32_t, double>> tip_block_delay(std::int64_t& last_sample,
                                                                const std::optional<std::pair<std::int64_t, std::uint32_t>>& tip,
                                                                std::int64_t now);

// What one tick produced.
struct TickReport {
  std::optional<Line> line;
  std::string message;
  std::string sync_percent;
  std::optional<std::uint32_t> estimated_height;
  std::int64_t distance = 0;
  bool upgrade_changed = false;
  std::optional<std::uint64_t> estimated_blocks_behind;
};

// The task's state between ticks; the clocks are passed in so a tick can be replayed.
class ProgressTracker {
 public:
  // A connected peer that advertises a height at least SLOW_SYNC_DISTANCE above the best tip raises the
  // estimated network tip to that height: the node is not done while a peer it talks to is that far ahead.
  ProgressTracker(std::chrono::nanoseconds ready_max_tip_age, SyncStatus sync_status,
                  norla_state::service::chain_tip::LatestTipWatcher latest_chain_tip,
                  std::optional<ChainTipMetricsSender> metrics, norla_chain::parameters::Network network,
                  std::int64_t start_wall, Instant start, BestPeerHeight best_peer_height = {});

  // One tick at wall-clock time `now_wall` (Unix seconds) and monotonic time `now`.
  TickReport tick(std::int64_t now_wall, Instant now);

  std::uint32_t after_checkpoint_height() const { return after_checkpoint_height_; }
  std::int64_t dev_hint_minutes() const { return dev_hint_minutes_; }
  bool metrics_closed() const { return metrics_closed_; }

 private:
  std::int64_t max_tip_age_seconds_;
  SyncStatus sync_status_;
  norla_state::service::chain_tip::LatestTipWatcher latest_chain_tip_;
  std::optional<ChainTipMetricsSender> metrics_;
  norla_chain::parameters::Network network_;
  BestPeerHeight best_peer_height_;
  std::uint32_t after_checkpoint_height_;
  std::int64_t dev_hint_minutes_;
  Instant last_log_;
  std::optional<Instant> last_genesis_log_;
  std::optional<norla_chain::parameters::NetworkUpgrade> previous_upgrade_;
  bool metrics_closed_ = false;
  std::optional<std::uint64_t> estimated_blocks_behind_;
  std::optional<std::pair<BlockHash, std::int64_t>> last_tip_seen_;
  std::uint32_t last_height_ = 0;
  std::int64_t last_height_change_wall_;
  Instant last_height_change_;
};

// Ticks every `tick` until `stop` is requested, which also ends the wait between ticks.
void sync_progress_task(std::chrono::nanoseconds ready_max_tip_age, SyncStatus sync_status,
                        norla_state::service::chain_tip::LatestTipWatcher latest_chain_tip,
                        std::optional<ChainTipMetricsSender> metrics, norla_chain::parameters::Network network,
                        std::chrono::nanoseconds tick = TICK, std::stop_token stop = {},
                        BestPeerHeight best_peer_height = {});

}  // namespace norlad::components::sync::progress
