/*
 * Compares the local chain tip with an estimated network height and reports the gap through
 * gauges, a metrics channel and periodic log lines. The task loop calls tick() on one tracker,
 * which carries the last seen tip, height, upgrade and log times from call to call. Each tick
 * refreshes the download gauge and, once a tip exists, the height estimate and metrics; the log
 * line comes last and is limited by LOG_INTERVAL. Wall-clock seconds are compared with block
 * times, while the separate Instant values pace the logging. The choice of log line is a pure
 * function of the figures that tick() computed.
 */
#include "norlad/components/sync/progress.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <thread>

#include "norla_chain/parameters/checkpoint.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "platform/channel/stop_wake.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"

namespace norlad::components::sync::progress {

namespace {
constexpr const char* kProgressTarget = "norlad::components::sync::progress";

std::string upgrade_text(norla_chain::parameters::NetworkUpgrade u) { return std::string(norla_chain::parameters::to_string(u)); }
}  // namespace

// A zero estimate gives 0.000% instead of a division by zero. The result is not capped: height 110
// against an estimate of 100 prints 110.000%.
std::string sync_percent(std::uint32_t height, std::uint32_t estimated) {
  const double pct = estimated == 0 ? 0.0 : static_cast<double>(height) / static_cast<double>(estimated) * 100.0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f%%", pct);
  return buf;
}

// Leading zero units are dropped but inner ones are kept: 3725 gives "1h 2m 5s", 3600 gives "1h 0m
// 0s" and 59 gives "59s". Zero and negative spans, which a wall clock set backwards can produce,
// both read "0s".
std::string human_duration(std::int64_t seconds) {
  if (seconds <= 0) return "0s";
  const auto h = seconds / 3600, m = (seconds % 3600) / 60, s = seconds % 60;
  if (h > 0) return std::to_string(h) + "h " + std::to_string(m) + "m " + std::to_string(s) + "s";
  if (m > 0) return std::to_string(m) + "m " + std::to_string(s) + "s";
  return std::to_string(s) + "s";
}

// The order of the tests is the priority. A stall outranks everything else off regtest, and a
// large distance is tested before Finished, so a stopped syncer far from the estimate is not
// reported as done.
Line choose_tip_line(std::int64_t distance, std::uint32_t height, bool is_syncer_stopped, std::uint32_t after_checkpoint_height,
                     std::int64_t seconds_since_height_rise, std::int64_t stall_limit_seconds, bool regtest) {
  // A regtest chain grows only when its owner mines, and it has no checkpoints to pass: a quiet one is idle,
  // not stalled. It is behind only when a connected peer is far ahead.
  if (regtest) {
    // tick() sets the regtest estimate to the local height, so the distance stays zero unless a
    // peer raised it.
    if (distance >= SLOW_SYNC_DISTANCE) return is_syncer_stopped ? Line::SlowOrWrongEstimate : Line::Progress;
    return is_syncer_stopped ? Line::Finished : Line::CloseToFinishing;
  }
  if (seconds_since_height_rise > stall_limit_seconds) return Line::StallWarning;
  if (is_syncer_stopped && distance >= SLOW_SYNC_DISTANCE) return Line::SlowOrWrongEstimate;
  // The height must be strictly above the checkpoint limit; a stopped syncer exactly at it still
  // gets BelowCheckpoint.
  if (is_syncer_stopped && height > after_checkpoint_height) return Line::Finished;
  if (is_syncer_stopped) return Line::BelowCheckpoint;
  if (distance >= NEAR_DISTANCE) return Line::Progress;
  return Line::CloseToFinishing;
}

// Yields the tip's height and its age in seconds, or nothing when the tip's time is more than
// TIP_DELAY_WINDOW_SECONDS older than the previous sample. For a tip time of 970 and now at 1000,
// the delay is 30. It is negative when the block time lies ahead of now.
std::optional<std::pair<std::uint32_t, double>> tip_block_delay(std::int64_t& last_sample,
                                                                const std::optional<std::pair<std::int64_t, std::uint32_t>>& tip,
                                                                std::int64_t now) {
  std::optional<std::pair<std::uint32_t, double>> out;
  if (tip && tip->first >= last_sample - TIP_DELAY_WINDOW_SECONDS)
    out = std::make_pair(tip->second, static_cast<double>(now - tip->first));
  // The sample time moves on even when no delay is returned, so the next call measures its window
  // from this one. It must follow the test above, which needs the old value.
  last_sample = now;
  return out;
}

// The height-change times begin at the start time, so the stall clock runs from start-up and not
// from the age of the stored tip. last_log_ begins there too, which holds the first tip line back
// for a full LOG_INTERVAL.
ProgressTracker::ProgressTracker(std::chrono::nanoseconds ready_max_tip_age, SyncStatus sync_status,
                                 norla_state::service::chain_tip::LatestTipWatcher latest_chain_tip,
                                 std::optional<ChainTipMetricsSender> metrics, norla_chain::parameters::Network network,
                                 std::int64_t start_wall, Instant start, BestPeerHeight best_peer_height)
    : max_tip_age_seconds_(std::chrono::duration_cast<std::chrono::seconds>(ready_max_tip_age).count()),
      sync_status_(std::move(sync_status)),
      latest_chain_tip_(std::move(latest_chain_tip)),
      metrics_(std::move(metrics)),
      network_(std::move(network)),
      best_peer_height_(std::move(best_peer_height)),
      last_log_(start),
      last_height_change_wall_(start_wall),
      last_height_change_(start) {
  const auto max_checkpoint = network_.checkpoint_list()->max_height();
  after_checkpoint_height_ = max_checkpoint + CHECKPOINT_MARGIN;
  const auto spacing = norla_chain::parameters::target_spacing_for_height(network_, max_checkpoint).count();
  // Ten target spacings in minutes, rounded up: a spacing of 75 seconds gives (750 + 59) / 60 =
  // 13.
  dev_hint_minutes_ = (10 * spacing + 59) / 60;
}

namespace {

// The line while the state holds no block yet.
void report_genesis_wait(TickReport& report, bool is_syncer_stopped, bool regtest) {
  // A regtest node commits its own genesis block at start-up: no download can fail there.
  const bool warn = is_syncer_stopped && !regtest;
  report.line = warn ? Line::GenesisWarning : Line::GenesisWait;
  if (warn) {
    report.message = std::string(
        "initial sync can't download and verify the genesis block. Hint: check your network connection, "
        "and your computer clock and time zone");
    platform::log::warn(kProgressTarget, report.message,
                        {{"sync_percent", report.sync_percent}, {"current_height", "None"}});
  } else {
    report.message = "initial sync is waiting to download the genesis block";
    platform::log::info(kProgressTarget, report.message,
                        {{"sync_percent", report.sync_percent}, {"current_height", "None"}});
  }
}

}  // namespace

// Expects to be called repeatedly with times that move forward. On the ticks between log lines,
// the report comes back with its line, message and percentage not filled in by this call.
TickReport ProgressTracker::tick(std::int64_t now_wall, Instant now) {
  TickReport report;
  // This flag is the sync status's closeness to the tip; no separate check is made that the syncer
  // has halted.
  const bool is_syncer_stopped = sync_status_.is_close_to_tip();
  const auto diagnostics = sync_status_.diagnostics();
  const auto oldest = diagnostics.in_flight_blocks ? diagnostics.in_flight_blocks->oldest_in_flight() : std::nullopt;
  // The age is zero when nothing is in flight or the start is not before now, so the gauge never
  // goes negative.
  const double oldest_age = oldest && now > *oldest ? std::chrono::duration<double>(now - *oldest).count() : 0.0;
  platform::metrics::set_gauge("sync.downloads.oldest_age_seconds", {}, oldest_age);

  const auto tip = latest_chain_tip_.chain_tip_block();
  if (!tip) {
    report.sync_percent = "0.000 %";
    // The genesis wait has its own optional log time, so its first line appears at once and later
    // ones wait for LOG_INTERVAL. The early return also skips all height and tip metrics, which
    // need a block to work from.
    if (last_genesis_log_ && now - *last_genesis_log_ < LOG_INTERVAL) return report;
    last_genesis_log_ = now;
    report_genesis_wait(report, is_syncer_stopped, network_.is_regtest());
    return report;
  }

  const std::uint32_t height = tip->height.value;
  using Estimator = norla_chain::parameters::NetworkChainTipHeightEstimator;
  const auto at_second = [](std::int64_t unix) { return Estimator::DateTime(std::chrono::seconds(unix)); };
  // The estimate is anchored at the tip's own time and height, so it is rebuilt on each tick.
  const Estimator estimator =
      norla_chain::parameters::network_chain_tip_height_estimator_new(Estimator::DateTime(tip->time), height, network_);
  // On regtest the local chain is the whole network: its tip is the network's tip, however old its blocks.
  const bool regtest = network_.is_regtest();
  std::uint32_t estimated = regtest ? height : estimator.estimate_height_at(at_second(now_wall));
  // The clock says nothing of a peer that is far ahead, for instance after this node was away.
  if (best_peer_height_) {
    const auto peer = best_peer_height_();
    // Both heights are widened to signed 64 bits before subtracting: a peer at 50 with the local
    // tip at 100 gives -50, where unsigned arithmetic would wrap to a huge lead. A smaller lead
    // than the limit leaves the estimate alone.
    if (peer && static_cast<std::int64_t>(*peer) - static_cast<std::int64_t>(height) >= SLOW_SYNC_DISTANCE)
      estimated = std::max(estimated, *peer);
  }
  report.estimated_height = estimated;

  const auto upgrade = norla_chain::parameters::current_network_upgrade(network_, height);
  // The first tick with a tip has no previous upgrade to compare, so a restart does not announce
  // the current upgrade as a change.
  if (previous_upgrade_ && *previous_upgrade_ != upgrade) {
    report.upgrade_changed = true;
    const auto activation = norla_chain::parameters::network_upgrade_activation_height(upgrade, network_);
    platform::log::info(kProgressTarget, "best chain tip changed network upgrade",
                        {{"current_height", height},
                         {"network_upgrade", upgrade_text(upgrade)},
                         {"previous_network_upgrade", upgrade_text(*previous_upgrade_)},
                         {"activation_height", activation ? std::to_string(*activation) : std::string("None")}});
  }
  previous_upgrade_ = upgrade;

  const std::int64_t distance = static_cast<std::int64_t>(estimated) - static_cast<std::int64_t>(height);
  // The signed distance is negative when the local tip is past the estimate. It is kept for the
  // report and the line choice, while the gauge and the logs show zero remaining blocks.
  const std::uint64_t remaining = distance > 0 ? static_cast<std::uint64_t>(distance) : 0;
  report.distance = distance;
  platform::metrics::set_gauge("sync.estimated_network_tip_height", {}, static_cast<double>(estimated));
  platform::metrics::set_gauge("sync.estimated_distance_to_tip", {}, static_cast<double>(remaining));

  // Chain tip metrics: a tip that extends the previous one is judged from when its parent appeared, never
  // from further back than the configured tip age.
  if (!(last_tip_seen_ && last_tip_seen_->first == tip->hash)) {
    // For a parent first seen at 970 and now at 1000, the base is 970. A maximum age of 10 seconds
    // moves it up to 990, and one of 100 leaves it at 970. A tip that does not extend the last one
    // starts from now.
    const std::int64_t base =
        last_tip_seen_ && tip->previous_block_hash == last_tip_seen_->first ? last_tip_seen_->second : now_wall;
    std::int64_t at = base;
    // The test keeps the subtraction from overflowing below the smallest 64-bit value; when it
    // fails, the base is used as it is.
    if (now_wall >= std::numeric_limits<std::int64_t>::min() + max_tip_age_seconds_) at = std::max(base, now_wall - max_tip_age_seconds_);
    const std::uint32_t then = regtest ? height : estimator.estimate_height_at(at_second(at));
    // Heights are unsigned, so the comparison has to come before the subtraction.
    estimated_blocks_behind_ = then > height ? then - height : 0;
    // Stored only when the hash changes, so it keeps the time the tip was first seen, which
    // becomes the base for its child. Refreshing it on every tick would hide the delay between two
    // blocks.
    last_tip_seen_ = std::make_pair(tip->hash, now_wall);
  }
  // Only a height above the highest seen so far resets the stall clock. A switch to another branch
  // of equal or lower height does not count as progress.
  if (height > last_height_) {
    last_height_ = height;
    last_height_change_wall_ = now_wall;
    last_height_change_ = now;
  }
  report.estimated_blocks_behind = estimated_blocks_behind_;
  // The value is sent on every tick, even when unchanged. The first failed send sets
  // metrics_closed_, so the warning is logged once and no more sends are tried.
  if (metrics_ && !metrics_closed_) {
    ChainTipMetrics value{estimated_blocks_behind_, last_height_change_};
    if (!metrics_->send(value)) {
      platform::log::warn(kProgressTarget, "chain tip metrics channel closed",
                          {{"err", "ChainTipMetrics { estimated_blocks_behind: " +
                                       (estimated_blocks_behind_ ? std::to_string(*estimated_blocks_behind_) : std::string("None")) +
                                       " }"}});
      metrics_closed_ = true;
    }
  }

  // Everything above this point runs on each tick with a tip; what follows only feeds the log
  // line.
  if (now - last_log_ < LOG_INTERVAL) return report;
  last_log_ = now;
  const auto spacing = norla_chain::parameters::target_spacing_for_height(network_, estimated).count();
  const auto min_difficulty = norla_chain::parameters::minimum_difficulty_spacing_for_height(network_, estimated);
  // The limit is twice the minimum-difficulty spacing where one applies, otherwise eight target
  // spacings: 75 seconds gives 600.
  const std::int64_t stall_limit = min_difficulty ? 2 * min_difficulty->count() : 2 * (4 * spacing);
  report.sync_percent = sync_percent(height, estimated);
  // Wall-clock time since the last height rise, so a change to the system clock shifts it.
  const std::int64_t since = now_wall - last_height_change_wall_;
  const auto since_text = human_duration(since);
  const auto line = choose_tip_line(distance, height, is_syncer_stopped, after_checkpoint_height_, since, stall_limit, regtest);
  report.line = line;
  const auto upgrade_name = upgrade_text(upgrade);
  switch (line) {
    case Line::StallWarning:
      report.message = "chain updates have stalled, state height has not increased for " + std::to_string(since / 60) +
                       " minutes. Hint: check your network connection, and your computer clock and time zone";
      platform::log::warn(
          kProgressTarget, report.message,
          {{"sync_percent", report.sync_percent},
           {"current_height", height},
           {"network_upgrade", upgrade_name},
           {"time_since_last_state_block", since_text},
           {"target_block_spacing", human_duration(spacing)},
           {"max_block_spacing", min_difficulty ? human_duration(min_difficulty->count()) : std::string("None")},
           {"is_syncer_stopped", is_syncer_stopped ? "true" : "false"},
           {"last_restart", diagnostics.last_restart ? std::string(restart_reason_label(*diagnostics.last_restart)) : std::string()},
           {"restarts_without_progress", diagnostics.restarts_without_progress},
           {"in_flight", diagnostics.in_flight},
           {"oldest_in_flight_secs", oldest ? std::to_string(static_cast<std::int64_t>(oldest_age)) : std::string()}});
      break;
    case Line::SlowOrWrongEstimate:
      report.message = std::string(
          "initial sync is very slow, or estimated tip is wrong. Hint: check your network connection, "
          "and your computer clock and time zone");
      platform::log::info(kProgressTarget, report.message,
                          {{"sync_percent", report.sync_percent},
                           {"current_height", height},
                           {"network_upgrade", upgrade_name},
                           {"remaining_sync_blocks", remaining},
                           {"after_checkpoint_height", after_checkpoint_height_},
                           {"time_since_last_state_block", since_text}});
      break;
    case Line::Finished:
      report.message = "finished initial sync to chain tip, using gossiped blocks";
      platform::log::info(kProgressTarget, report.message,
                          {{"sync_percent", report.sync_percent},
                           {"current_height", height},
                           {"network_upgrade", upgrade_name},
                           {"remaining_sync_blocks", remaining},
                           {"time_since_last_state_block", since_text}});
      break;
    case Line::BelowCheckpoint:
      report.message = std::string(
                           "initial sync is very slow, and state is below the highest checkpoint. Hint: check your network connection, "
                           "and your computer clock and time zone. Dev Hint: "
                           "were the checkpoints updated in the last ") + std::to_string(dev_hint_minutes_) +
                       " minutes?";
      platform::log::warn(kProgressTarget, report.message,
                          {{"sync_percent", report.sync_percent},
                           {"current_height", height},
                           {"network_upgrade", upgrade_name},
                           {"remaining_sync_blocks", remaining},
                           {"after_checkpoint_height", after_checkpoint_height_},
                           {"time_since_last_state_block", since_text}});
      break;
    // These two lines carry the same fields and level and differ only in their message.
    case Line::CloseToFinishing:
    case Line::Progress:
      report.message = line == Line::Progress ? "estimated progress to chain tip"
                                              : "close to finishing initial sync, confirming using syncer and gossiped blocks";
      platform::log::info(kProgressTarget, report.message,
                          {{"sync_percent", report.sync_percent},
                           {"current_height", height},
                           {"network_upgrade", upgrade_name},
                           {"remaining_sync_blocks", remaining},
                           {"time_since_last_state_block", since_text}});
      break;
    // The genesis lines are reported before the tip is examined, so they do not reach this switch.
    default: break;
  }
  return report;
}

// Runs until a stop is requested, taking the first tick at once and then sleeping between ticks.
// The stop token is also passed to the sleep, and it is checked again before the next tick.
void sync_progress_task(std::chrono::nanoseconds ready_max_tip_age, SyncStatus sync_status,
                        norla_state::service::chain_tip::LatestTipWatcher latest_chain_tip,
                        std::optional<ChainTipMetricsSender> metrics, norla_chain::parameters::Network network,
                        std::chrono::nanoseconds tick, std::stop_token stop, BestPeerHeight best_peer_height) {
  // Whole seconds since the Unix epoch, the unit in which tick() compares the present with block
  // times.
  const auto wall = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  ProgressTracker tracker(ready_max_tip_age, std::move(sync_status), std::move(latest_chain_tip), std::move(metrics),
                          std::move(network), wall(), Clock::now(), std::move(best_peer_height));
  while (!stop.stop_requested()) {
    (void)tracker.tick(wall(), Clock::now());
    (void)platform::channel::sleep_for(tick, stop);
  }
}

}  // namespace norlad::components::sync::progress
