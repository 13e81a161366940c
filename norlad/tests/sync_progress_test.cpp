// The sync progress task's phases and lines with manual clocks, and the end-of-support window.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stop_token>
#include <vector>

#include "norla_chain/parameters/schedule.hpp"
#include "norlad/components/sync/end_of_support.hpp"
#include "norlad/components/sync/progress.hpp"
#include "platform/panic.hpp"

namespace {

using namespace norlad::components::sync;
using namespace norlad::components::sync::progress;
using norla_chain::parameters::Network;
using norla_state::service::chain_tip::ChainTipSender;
using norla_state::service::chain_tip::TipBlock;
using namespace std::chrono_literals;

constexpr std::int64_t kStartWall = 1'800'000'000;

struct ProgressFixture {
  // A network with peers to catch up with and a genesis-only checkpoint list.
  Network network = Network::brelm();
  // The main network's status: regtest's policy would always read close to the tip.
  std::optional<std::pair<SyncStatus, RecentSyncLengths>> status{SyncStatus::create(Network::mainnet())};
  std::optional<ChainTipSender> sender;
  std::optional<norla_state::service::chain_tip::LatestTipWatcher> watcher;
  Instant start = Clock::now();
  std::optional<ProgressTracker> tracker;
  std::optional<norla_state::service::WatchReceiver<ChainTipMetrics>> metrics_rx;
  std::optional<std::uint32_t> peer_height;  // the highest height a connected peer advertised

  explicit ProgressFixture(bool metrics_receiver = true, Network on = Network::brelm()) : network(std::move(on)) {
    auto [s, w, c] = norla_state::service::chain_tip::chain_tip_new(std::nullopt, network);
    sender.emplace(std::move(s));
    watcher.emplace(std::move(w));
    auto [mtx, mrx] = norla_state::service::watch_channel(ChainTipMetrics{std::nullopt, start});
    if (metrics_receiver) metrics_rx.emplace(std::move(mrx));
    else { auto gone = std::move(mrx); }
    tracker.emplace(30s, status->first, *watcher, std::move(mtx), network, kStartWall, start,
                    [this] { return peer_height; });
  }
  void close_to_tip() {
    for (int i = 0; i < 3; ++i) status->second.push_extend_tips_length(0);
  }
  void far_from_tip() {
    for (int i = 0; i < 3; ++i) status->second.push_extend_tips_length(400);
  }
  // A tip at `height` whose header time is `age` seconds before kStartWall + `at`.
  void tip(std::uint32_t height, std::int64_t header_time, std::uint8_t tag = 0) {
    TipBlock t;
    t.hash.bytes.fill(static_cast<std::uint8_t>(height + tag));
    t.height = Height(height);
    t.time = norla_chain::datetime_from_unix(header_time);
    sender->set_best_non_finalized_tip(t);
  }
  TickReport at(std::int64_t seconds) { return tracker->tick(kStartWall + seconds, start + std::chrono::seconds(seconds)); }
  std::int64_t spacing(std::uint32_t height) const {
    return norla_chain::parameters::target_spacing_for_height(network, height).count();
  }
};

TEST(SyncProgress, GenesisPhaseLogsAtOnceThenOncePerMinute) {
  ProgressFixture f;
  auto r = f.at(0);
  ASSERT_TRUE(r.line.has_value());
  EXPECT_EQ(*r.line, Line::GenesisWait);
  EXPECT_EQ(r.sync_percent, "0.000 %");
  EXPECT_EQ(r.message, "initial sync is waiting to download the genesis block");
  EXPECT_FALSE(f.at(5).line.has_value());
  EXPECT_FALSE(f.at(59).line.has_value());
  f.close_to_tip();
  r = f.at(60);
  ASSERT_TRUE(r.line.has_value());
  EXPECT_EQ(*r.line, Line::GenesisWarning);
  EXPECT_FALSE(r.estimated_height.has_value());
}

TEST(SyncProgress, TipPhaseLinesFollowDistanceStatusAndStalls) {
  ProgressFixture f;
  f.far_from_tip();
  const auto s = f.spacing(100);
  // The estimate runs 10 blocks ahead of a tip at 100.
  f.tip(100, kStartWall - 10 * s);
  auto r = f.at(0);
  EXPECT_FALSE(r.line.has_value());  // the first progress line comes a minute after start
  ASSERT_TRUE(r.estimated_height.has_value());
  EXPECT_GE(r.distance, 9);
  r = f.at(60);
  ASSERT_TRUE(r.line.has_value());
  EXPECT_EQ(*r.line, Line::Progress);
  EXPECT_EQ(r.message, "estimated progress to chain tip");

  // Close to the tip, at the tip, below the checkpoint margin of a genesis-only list: below checkpoint.
  f.close_to_tip();
  f.tip(101, kStartWall + 120);
  r = f.at(120);
  ASSERT_TRUE(r.line.has_value());
  EXPECT_EQ(*r.line, Line::BelowCheckpoint);
  EXPECT_NE(r.message.find("Dev Hint: were the checkpoints updated in the last " + std::to_string(f.tracker->dev_hint_minutes()) +
                           " minutes?"),
            std::string::npos);

  // No height rise for more than two times four spacings: the stall warning, whatever else holds.
  const auto stall = 8 * f.spacing(101) + 1;
  r = f.at(120 + stall);
  ASSERT_TRUE(r.line.has_value());
  EXPECT_EQ(*r.line, Line::StallWarning);
  EXPECT_NE(r.message.find("has not increased for " + std::to_string(stall / 60) + " minutes"), std::string::npos);
}

TEST(SyncProgress, LineChoiceTable) {
  struct Case {
    std::int64_t distance;
    std::uint32_t height;
    bool stopped;
    std::int64_t since;
    Line expected;
  };
  const std::uint32_t after = 1010;
  const std::int64_t limit = 600;
  for (const auto& c : {Case{0, 5000, false, 601, Line::StallWarning}, Case{61, 5000, true, 0, Line::SlowOrWrongEstimate},
                        Case{60, 5000, true, 0, Line::Finished}, Case{60, 1010, true, 0, Line::BelowCheckpoint},
                        Case{2, 5000, false, 0, Line::Progress}, Case{1, 5000, false, 0, Line::CloseToFinishing},
                        Case{-3, 5000, false, 600, Line::CloseToFinishing}}) {
    EXPECT_EQ(choose_tip_line(c.distance, c.height, c.stopped, after, c.since, limit, false), c.expected)
        << c.distance << " " << c.height << " " << c.stopped << " " << c.since;
  }
  EXPECT_EQ(sync_percent(777, 800), "97.125%");
  EXPECT_EQ(human_duration(75), "1m 15s");
  EXPECT_EQ(human_duration(601), "10m 1s");
  EXPECT_EQ(human_duration(7205), "2h 0m 5s");
  EXPECT_EQ(human_duration(-4), "0s");
}

// A regtest node without peers is the whole network: a years-old genesis tip is not thousands of blocks
// behind, an idle chain has not stalled, and a genesis block it commits itself cannot fail to download.
TEST(SyncProgress, RegtestNodeIsAtTheTipAndNeverWarns) {
  ProgressFixture f(true, Network::default_regtest());
  f.close_to_tip();
  auto r = f.at(0);
  ASSERT_TRUE(r.line.has_value());
  EXPECT_EQ(*r.line, Line::GenesisWait);

  const std::int64_t genesis_time = kStartWall - 5 * 365 * 24 * 3600;
  f.tip(0, genesis_time);
  r = f.at(60);
  ASSERT_TRUE(r.estimated_height.has_value());
  EXPECT_EQ(*r.estimated_height, 0u);
  EXPECT_EQ(r.distance, 0);
  ASSERT_TRUE(r.estimated_blocks_behind.has_value());
  EXPECT_EQ(*r.estimated_blocks_behind, 0u);
  ASSERT_TRUE(r.line.has_value());
  EXPECT_EQ(*r.line, Line::Finished);
  EXPECT_EQ(r.sync_percent, "0.000%");

  // Hours without a new block, below the checkpoint margin: still finished, or close to it while syncing.
  f.tip(10, genesis_time + 10);
  r = f.at(4 * 3600);
  ASSERT_TRUE(r.line.has_value());
  EXPECT_EQ(*r.line, Line::Finished);
  EXPECT_EQ(r.sync_percent, "100.000%");
  f.far_from_tip();
  r = f.at(5 * 3600);
  ASSERT_TRUE(r.line.has_value());
  EXPECT_EQ(*r.line, Line::CloseToFinishing);
}

// A connected peer 61 or more blocks ahead of the best tip keeps the node from calling itself finished, on
// regtest (where the local chain is otherwise the whole network) as on a network with a clock estimate.
TEST(SyncProgress, APeerFarAheadIsNotFinished) {
  struct Case {
    bool regtest;
    bool close;
    std::optional<std::uint32_t> peer;  // ahead of the tip by this many blocks
    std::uint32_t estimated;            // above the tip by this many blocks
    Line line;
  };
  const std::uint32_t tip = 5000;
  for (const Case& c : {Case{true, true, std::nullopt, 0, Line::Finished}, Case{true, true, 60, 0, Line::Finished},
                        Case{true, true, 61, 61, Line::SlowOrWrongEstimate}, Case{true, true, 0, 0, Line::Finished},
                        Case{false, true, std::nullopt, 0, Line::Finished}, Case{false, true, 60, 0, Line::Finished},
                        Case{false, true, 61, 61, Line::SlowOrWrongEstimate},
                        Case{false, false, 1, 0, Line::CloseToFinishing}, Case{false, false, 500, 500, Line::Progress}}) {
    SCOPED_TRACE(::testing::Message() << "regtest " << c.regtest << " close " << c.close << " peer "
                                      << (c.peer ? std::to_string(*c.peer) : std::string("none")));
    ProgressFixture f(true, c.regtest ? Network::default_regtest() : Network::brelm());
    if (c.close) f.close_to_tip();
    else f.far_from_tip();
    if (c.peer) f.peer_height = tip + *c.peer;
    f.tip(tip, kStartWall + 60);
    const auto r = f.at(60);
    ASSERT_TRUE(r.estimated_height.has_value());
    EXPECT_EQ(*r.estimated_height, tip + c.estimated);
    ASSERT_TRUE(r.line.has_value());
    EXPECT_EQ(*r.line, c.line);
    if (c.line == Line::SlowOrWrongEstimate) {
      EXPECT_EQ(r.sync_percent, "98.795%");
    }
  }
  // A peer that advertised less than the tip says nothing of how far the network is.
  ProgressFixture f(true, Network::default_regtest());
  f.close_to_tip();
  f.peer_height = 3;
  f.tip(100, kStartWall);
  EXPECT_EQ(*f.at(60).line, Line::Finished);
}

TEST(SyncProgress, ChainTipMetricsAndTipBlockDelay) {
  {
    ProgressFixture f;
    f.tip(50, kStartWall);
    (void)f.at(0);
    ASSERT_TRUE(f.metrics_rx->borrow().estimated_blocks_behind.has_value());
    EXPECT_EQ(*f.metrics_rx->borrow().estimated_blocks_behind, 0u);
    EXPECT_FALSE(f.tracker->metrics_closed());
  }
  {
    ProgressFixture f(false);  // the health endpoint is gone: one warning, then no more publishing
    f.tip(50, kStartWall);
    (void)f.at(0);
    EXPECT_TRUE(f.tracker->metrics_closed());
    (void)f.at(5);
    EXPECT_TRUE(f.tracker->metrics_closed());
  }
  std::int64_t last = 1000;
  EXPECT_FALSE(tip_block_delay(last, std::make_pair<std::int64_t, std::uint32_t>(1000 - 180, 7), 1010).has_value());
  EXPECT_EQ(last, 1010);
  auto d = tip_block_delay(last, std::make_pair<std::int64_t, std::uint32_t>(1010 - 30, 8), 1010);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->first, 8u);
  EXPECT_DOUBLE_EQ(d->second, 30.0);
  EXPECT_FALSE(tip_block_delay(last, std::nullopt, 1020).has_value());
  EXPECT_EQ(last, 1020);
}

TEST(SyncEndOfSupport, WindowOnTheMainNetworkOnly) {
  namespace eos = norlad::components::sync::end_of_support;
  const auto mainnet = Network::mainnet();
  EXPECT_FALSE(eos::end_of_support_height(Network::default_regtest()).has_value());
  const auto end = eos::end_of_support_height(mainnet);
  ASSERT_TRUE(end.has_value());
  const auto warn = eos::warning_height(mainnet);
  const auto spacing = norla_chain::parameters::target_spacing_for_height(mainnet, eos::ESTIMATED_RELEASE_HEIGHT).count();
  // Where the spacing holds over the window, the heights are the release height plus the window in blocks.
  EXPECT_EQ(end->value, eos::ESTIMATED_RELEASE_HEIGHT + 604800 / spacing);
  EXPECT_EQ(warn.value, eos::ESTIMATED_RELEASE_HEIGHT + 518400 / spacing);

  struct Case {
    std::uint32_t tip;
    eos::Support expected;
  };
  for (const auto& c : {Case{warn.value, eos::Support::Supported}, Case{warn.value + 1, eos::Support::Warning},
                        Case{end->value, eos::Support::Warning}, Case{end->value + 1, eos::Support::Expired}}) {
    EXPECT_EQ(eos::release_support(Height(c.tip), mainnet), c.expected) << c.tip;
  }
  EXPECT_NO_THROW(eos::check_release_support(*end, mainnet, "1.0.0"));
  try {
    eos::check_release_support(Height(end->value + 1), mainnet, "1.0.0");
    ADD_FAILURE() << "the release past its end of support must stop the node";
  } catch (const platform::Panic& p) {
    EXPECT_NE(std::string(p.what()).find("Norla refuses to run if the release date is older than 7 days. \nRelease name: 1.0.0, "
                                         "Estimated release height: 3652576 \nHint: Download and install the latest Norla release from: "),
              std::string::npos);
  }
  EXPECT_EQ(eos::supported_message(Height(5)).rfind("Norla release is supported until block 5, please report bugs at ", 0), 0u);
  EXPECT_EQ(eos::warning_message(Height(5), "r").rfind("Your Norla release is too old and it will stop running at block 5. \nRelease name: r, ", 0), 0u);
}

// Both tasks wait out their intervals on the stop itself: with intervals of an hour, a stop ends them at once,
// whichever wait they are in.
TEST(SyncProgress, AStopEndsTheProgressAndEndOfSupportTasksInTheirWaits) {
  namespace eos = norlad::components::sync::end_of_support;
  constexpr auto kForever = std::chrono::hours(1);
  struct Case {
    const char* name;
    std::function<void(std::stop_token)> run;
  };
  ProgressFixture f;
  const std::vector<Case> cases = {
      {"progress between ticks",
       [&](std::stop_token st) {
         sync_progress_task(30s, f.status->first, *f.watcher, std::nullopt, f.network, kForever, st);
       }},
      {"end of support before its first check",
       [&](std::stop_token st) { eos::end_of_support_task(Network::mainnet(), *f.watcher, "r", {kForever, kForever}, st); }},
      {"end of support between checks",
       [&](std::stop_token st) { eos::end_of_support_task(f.network, *f.watcher, "r", {0s, kForever}, st); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source source;
    auto done = std::async(std::launch::async, [&] { c.run(source.get_token()); });
    source.request_stop();
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
  }
}

}  // namespace
