// The peer runtime's task handles own their threads, also when a task drops its own last handle.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "norla_network/peer/runtime.hpp"
#include "platform/channel/mpsc.hpp"
#include "platform/channel/stop_wake.hpp"
#include "platform/runtime/thread_group.hpp"

namespace {

using norla_network::Instant;
using norla_network::TaskHandle;
using namespace std::chrono_literals;

// The fault: a task holding its own last handle (its owner left the handle with it) cannot join itself,
// and a detached thread is owned by nobody. The thread is adopted instead and joined once it has returned,
// so such threads do not pile up.
TEST(PeerTaskHandle, ATaskDroppingItsOwnHandleIsAdoptedAndJoined) {
  platform::runtime::join_adopted();
  for (int round = 0; round < 50; ++round) {
    auto slot = std::make_shared<std::optional<TaskHandle>>();
    std::promise<void> handed;
    auto dropped = std::make_shared<std::promise<void>>();
    auto handed_over = handed.get_future().share();
    auto done = dropped->get_future();
    *slot = TaskHandle::spawn([slot, handed_over, dropped](const std::atomic<bool>&) {
      handed_over.wait();
      slot->reset();  // the task's own last handle
      dropped->set_value();
    });
    handed.set_value();
    done.wait();
    EXPECT_GE(platform::runtime::adopted_count(), 1u) << round;
    // Each adoption joins the threads that have returned. One that has set its promise may still be
    // returning (a loaded host, a sanitizer), so the bound is loose; threads piling up would reach 50.
    EXPECT_LE(platform::runtime::adopted_count(), 10u) << round;
  }
  platform::runtime::join_adopted();
  EXPECT_EQ(platform::runtime::adopted_count(), 0u);
}

// A wait on the manual clock is woken by the advance that reaches its deadline, and re-parks (fresh for
// `wait_for_waiter`) after one that does not; its own event still ends it. Nothing here polls: a missed
// wake hangs the test.
TEST(ManualClockWait, AnAdvanceWakesTheWaitAndItsOwnEventStillEndsIt) {
  for (int round = 0; round < 50; ++round) {
    platform::ManualClock clock;
    const Instant deadline = clock.now() + 1h;
    std::mutex mu;
    std::condition_variable cv;
    bool event = false;
    std::optional<bool> got;
    const bool by_event = round % 2 == 1;
    std::thread waiter([&] {
      std::unique_lock lk(mu);
      got = clock.wait_until(cv, lk, deadline, [&] { return event; });
    });
    ASSERT_TRUE(clock.wait_for_waiter(deadline, 1, std::chrono::minutes(10)));
    clock.advance(30min);
    ASSERT_TRUE(clock.wait_for_waiter(deadline, 1, std::chrono::minutes(10)));  // parked again, not ended
    EXPECT_EQ(clock.waits_parked(deadline), 1u);
    if (by_event) {
      {
        std::lock_guard lk(mu);
        event = true;
      }
      cv.notify_all();
    } else {
      clock.advance(30min);
    }
    waiter.join();
    EXPECT_EQ(got, by_event) << round;
  }
}

// Waits whose variables live on their own stacks end and let them go while advances are still running: an
// advance wakes a wait only while that wait is still there to be woken.
TEST(ManualClockWait, ManyWaitsEndingUnderAdvancesLetTheirVariablesGoSafely) {
  platform::ManualClock clock;
  const Instant start = clock.now();
  constexpr int kWaiters = 16;
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&clock, deadline = start + std::chrono::seconds(i + 1)] {
      std::mutex mu;
      std::condition_variable cv;
      std::unique_lock lk(mu);
      EXPECT_FALSE(clock.wait_until(cv, lk, deadline, [] { return false; }));
    });
  }
  for (int i = 0; i < kWaiters; ++i) {
    ASSERT_TRUE(clock.wait_for_waiter(start + std::chrono::seconds(i + 1), 1, std::chrono::minutes(10)));
  }
  for (int i = 0; i < kWaiters * 4; ++i) clock.advance(250ms);
  for (auto& t : waiters) t.join();
}

// `abort` requests the body's stop token with the flag, so a body blocked in a stop-aware wait wakes at
// once: a sleep of an hour, a send on a channel nobody reads.
TEST(PeerTaskHandle, AbortWakesABodyBlockedInAStopAwareWait) {
  for (int round = 0; round < 20; ++round) {
    auto slept = std::make_shared<std::optional<bool>>();
    TaskHandle sleeper = TaskHandle::spawn_with_stop([slept](const std::atomic<bool>& aborted, const std::stop_token& stop) {
      *slept = platform::channel::sleep_for(1h, stop);
      EXPECT_TRUE(aborted.load());  // the flag is set before the stop is requested
    });
    auto [tx, rx] = platform::channel::channel<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    auto sent = std::make_shared<std::optional<platform::channel::SendStatus>>();
    TaskHandle sender = TaskHandle::spawn_with_stop([tx = tx, sent](const std::atomic<bool>&, const std::stop_token& stop) mutable {
      *sent = tx.send(2, stop);
    });
    sleeper.abort();
    sender.abort();
    sleeper.join();
    sender.join();
    EXPECT_EQ(*slept, false);
    EXPECT_EQ(*sent, platform::channel::SendStatus::TimedOut);
    EXPECT_EQ(rx.len(), 1u);
  }
}

}  // namespace
