// Hedge delay from the rotating latency histogram, the arms' live set and the hedged request's error.
#include <gtest/gtest.h>

#include "norlad/components/sync/hedge.hpp"
#include "platform/clock.hpp"

using namespace norlad::components::sync::hedge;
using namespace std::chrono;

namespace {

// The histogram's time, moved only by the test.
std::shared_ptr<platform::ManualClock> manual_clock() {
  return std::make_shared<platform::ManualClock>(steady_clock::time_point{hours(2)}, platform::Clock::wall_time{});
}

TEST(SyncHedge, DelayComesFromTheLastCompletedWindow) {
  const auto c = manual_clock();
  RotatingLatencyHistogram h(seconds(134), c);
  for (int i = 1; i <= 100; ++i) h.record(milliseconds(i));
  EXPECT_EQ(h.hedge_delay(), std::nullopt);  // still the current window
  c->advance(seconds(134));
  EXPECT_EQ(h.last_window_count(), 100u);
  EXPECT_EQ(h.hedge_delay(), milliseconds(95));
  EXPECT_EQ(h.last_window_quantile_ms(1.0f), 100u);
  EXPECT_EQ(h.last_window_quantile_ms(0.01f), 1u);
  // Two periods without a rotation empty both windows.
  h.record(milliseconds(7));
  c->advance(seconds(268));
  EXPECT_EQ(h.last_window_count(), 0u);
}

TEST(SyncHedge, MinimumLatenciesAndRounding) {
  const auto c = manual_clock();
  RotatingLatencyHistogram h(seconds(10), c);
  for (int i = 0; i < 19; ++i) h.record(microseconds(1));  // a started millisecond counts as one
  c->advance(seconds(10));
  EXPECT_EQ(h.hedge_delay(), std::nullopt);  // 19 < 20
  EXPECT_EQ(h.last_window_quantile_ms(0.95f), 1u);
  for (int i = 0; i < 20; ++i) h.record(nanoseconds(1'000'001));
  c->advance(seconds(15));  // one period and a half: rotates once, keeps the phase
  EXPECT_EQ(h.hedge_delay(), milliseconds(2));
  c->advance(seconds(5));  // the next boundary
  EXPECT_EQ(h.last_window_count(), 0u);
}

TEST(SyncHedge, ArmLiveSetWakesTheOtherArmOnce) {
  ArmLiveSet live;
  EXPECT_TRUE(live.is_live(0));
  EXPECT_FALSE(live.is_live(1));
  EXPECT_FALSE(live.finish(1));  // a hedge arm never made wakes nobody
  live.add_hedge_arm();
  EXPECT_TRUE(live.finish(0));
  EXPECT_FALSE(live.finish(0));
  EXPECT_TRUE(live.is_live(1));
  EXPECT_TRUE(live.finish(1));
  EXPECT_FALSE(live.is_live(1));
}

TEST(SyncHedge, ChosenError) {
  struct Case {
    std::vector<std::string> errors;
    std::optional<std::string> expect;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"Timeout", "Closed"}, "Timeout"},
      {{"NotFound(a)", "Timeout"}, "NotFound(a)"},
      {{"NotFound(a)", "Timeout", "NotFoundRegistry(b)"}, "NotFoundRegistry(b)"},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_hedge_error(c.errors), c.expect);
}

}  // namespace
