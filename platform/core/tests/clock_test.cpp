// The clock's waits: a manual clock's sleepers and timed waits return only when an advance reaches their
// deadline, when their condition holds, or on a stop; a jumping clock records each sleep and moves at once.
#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, ASleepEndsWhenAnAdvanceReachesItsDeadlineAndNotBefore) {
  ManualClock clock(Clock::time_point{} + 5h, Clock::wall_time{1'800'000'000s});
  const auto deadline = clock.now() + 10s;
  std::atomic<int> result{-1};
  std::thread sleeper([&] { result = clock.sleep_until(deadline) ? 1 : 0; });
  EXPECT_TRUE(clock.wait_for_waiter(deadline));
  clock.advance(9s);
  // The sleeper compared its deadline again after the move and parked once more.
  EXPECT_TRUE(clock.wait_for_waiter(deadline));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(clock.waits_parked(deadline), 1u);
  clock.advance(1s);
  sleeper.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(clock.now(), Clock::time_point{} + 5h + 10s);
  EXPECT_EQ(clock.wall_now(), Clock::wall_time{1'800'000'010s});
  EXPECT_TRUE(clock.wait_for_parked(0));
}

// A stop ends a sleep whatever its deadline (none included) and is reported; one already requested ends it
// at once. The same holds on the system clock.
TEST(Clock, AStopEndsASleepAndIsReported) {
  struct Case {
    const char* name;
    bool manual;
    std::optional<Clock::duration> after;  // none: no deadline
    bool stop_first;
  };
  const std::vector<Case> cases = {
      {"manual, deadline", true, 1h, false},          {"manual, no deadline", true, std::nullopt, false},
      {"manual, stopped before", true, 1h, true},     {"system, deadline", false, 1h, false},
      {"system, no deadline", false, std::nullopt, false}, {"system, stopped before", false, 1h, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto manual = std::make_shared<ManualClock>();
    const std::shared_ptr<const Clock> clock = c.manual ? std::shared_ptr<const Clock>(manual) : system_clock();
    std::stop_source stop;
    if (c.stop_first) stop.request_stop();
    std::optional<Clock::time_point> deadline;
    if (c.after) deadline = clock->now() + *c.after;
    std::atomic<int> result{-1};
    std::thread sleeper([&] { result = clock->sleep_until(deadline, stop.get_token()) ? 1 : 0; });
    if (c.manual && deadline && !c.stop_first) {
      EXPECT_TRUE(manual->wait_for_waiter(*deadline));
    }
    stop.request_stop();
    sleeper.join();
    EXPECT_EQ(result, 0);
  }
}

TEST(ManualClock, AConditionMetBeforeTheDeadlineEndsTheWaitWithoutAnAdvance) {
  ManualClock clock;
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  const auto deadline = clock.now() + 1min;
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    std::unique_lock lk(mu);
    result = clock.wait_until(cv, lk, deadline, [&] { return ready; }) ? 1 : 0;
  });
  EXPECT_TRUE(clock.wait_for_waiter(deadline));
  {
    std::lock_guard g(mu);
    ready = true;
  }
  cv.notify_all();
  waiter.join();
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(clock.wait_for_parked(0));

  // A deadline already reached returns the condition at once.
  std::unique_lock lk(mu);
  ready = false;
  EXPECT_FALSE(clock.wait_until(cv, lk, clock.now(), [&] { return ready; }));
}

// A condition that reads the clock, with the clock moved while it is asked (here by the condition itself,
// as another thread's advance would land between the question and the parking): the move wakes nobody, so
// the wait must ask again rather than park on the stale answer, which would never be woken.
TEST(ManualClock, AMoveWhileTheConditionIsAskedIsNotMissed) {
  ManualClock clock;
  std::mutex mu;
  std::condition_variable cv;
  const auto observed = clock.now();
  int asked = 0;
  std::unique_lock lk(mu);
  const bool met = clock.wait_until(cv, lk, clock.now() + 1h, [&] {
    if (asked++ == 0) {
      clock.advance(1s);
      return false;
    }
    return clock.now() != observed;
  });
  EXPECT_TRUE(met);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(clock.wait_for_parked(0));
}

TEST(ManualClock, AJumpingClockRecordsEachSleepAndMovesToItsDeadline) {
  auto clock = ManualClock::jumping();
  EXPECT_EQ(clock->now(), Clock::time_point{});
  std::stop_source stop;
  std::vector<Clock::duration> seen;
  clock->on_sleep = [&](Clock::duration d) {
    seen.push_back(d);
    if (seen.size() == 3) stop.request_stop();
  };
  EXPECT_TRUE(clock->sleep_until(clock->now() + 200ms, stop.get_token()));
  EXPECT_TRUE(clock->sleep_until(clock->now() - 1s, stop.get_token()));  // a deadline passed: no move
  EXPECT_FALSE(clock->sleep_until(clock->now() + 30s, stop.get_token()));  // stopped at the third
  const std::vector<Clock::duration> expected = {200ms, 0s, 30s};
  EXPECT_EQ(clock->sleeps(), expected);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(clock->now(), Clock::time_point{} + 30200ms);
  EXPECT_EQ(clock->wall_now(), Clock::wall_time{} + 30200ms);
}

// An advance returns only after every listener has returned, with the advance's generation; a listener
// that left is not called again.
TEST(ManualClock, AnAdvanceWaitsForEveryListener) {
  ManualClock clock;
  std::vector<std::pair<int, std::uint64_t>> calls;
  const auto first = clock.subscribe([&](std::uint64_t g) { calls.emplace_back(1, g); });
  clock.subscribe([&](std::uint64_t g) {
    EXPECT_EQ(clock.generation(), g);
    calls.emplace_back(2, g);
  });
  clock.advance(1s);
  clock.unsubscribe(first);
  clock.advance(0s);
  const std::vector<std::pair<int, std::uint64_t>> expected = {{1, 1}, {2, 1}, {2, 2}};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(clock.generation(), 2u);
}

TEST(SystemClock, ReadsTheSystemsClocksAndSleepsUntilTheDeadline) {
  const auto clock = system_clock();
  const auto wall_before = std::chrono::system_clock::now();
  const auto wall = clock->wall_now();
  EXPECT_GE(wall, std::chrono::time_point_cast<std::chrono::nanoseconds>(wall_before));
  EXPECT_LE(wall, std::chrono::system_clock::now());
  const auto deadline = clock->now() + 2ms;
  EXPECT_TRUE(clock->sleep_until(deadline));
  EXPECT_GE(std::chrono::steady_clock::now(), deadline);
}

}  // namespace
}  // namespace platform
