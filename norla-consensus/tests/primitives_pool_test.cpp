#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "norla_consensus/primitives/pool.hpp"
#include "platform/panic.hpp"

namespace norla_consensus::primitives {
namespace {

using namespace std::chrono_literals;

// Work a body would queue may run in place instead: the mark holds inside every body, nested ones included,
// and on no thread outside one.
TEST(PrimitivesPool, OnlyBodiesAreInAPoolBody) {
  EXPECT_FALSE(in_pool_body());
  std::atomic<int> inside{0}, nested_inside{0}, lost{0};
  for_each_on_pool(64, [&](std::size_t) {
    if (in_pool_body()) ++inside;
    for_each_on_pool(4, [&](std::size_t) {
      if (in_pool_body()) ++nested_inside;
    });
    if (!in_pool_body()) ++lost;  // the nested loop's end must not end the outer body's mark
  });
  EXPECT_EQ(inside.load(), 64);
  EXPECT_EQ(nested_inside.load(), 256);
  EXPECT_EQ(lost.load(), 0);
  EXPECT_FALSE(in_pool_body());
  std::promise<bool> job;
  spawn_fifo([&] { job.set_value(in_pool_body()); });
  EXPECT_FALSE(job.get_future().get());
}

// A single item runs on the calling thread, marked as a pool body like any other, and a nested loop of many
// items from it still runs every item; nothing of it outlives the call.
TEST(PrimitivesPool, ASingleItemRunsOnTheCallerAsAPoolBody) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  bool inside = false;
  std::atomic<int> nested{0};
  for_each_on_pool(1, [&](std::size_t i) {
    EXPECT_EQ(i, 0u);
    ran_on = std::this_thread::get_id();
    inside = in_pool_body();
    for_each_on_pool(8, [&](std::size_t) {
      if (in_pool_body()) ++nested;
    });
  });
  EXPECT_EQ(ran_on, caller);
  EXPECT_TRUE(inside);
  EXPECT_EQ(nested.load(), 8);
  EXPECT_FALSE(in_pool_body());
  // A panic of the single body reaches the caller, as one from the pool does.
  EXPECT_THROW(for_each_on_pool(1, [](std::size_t) { platform::panic("a broken invariant"); }), platform::Panic);
  EXPECT_FALSE(in_pool_body());
}

// A verification job that panics (a broken invariant met on outside input) is no result, as a dropped one:
// its future holds the drop value, a promise it captured publishes its own, and the pool goes on with the
// next job. More panics than the pool has threads: none of them ends a worker or the process.
TEST(PrimitivesPool, APanickingJobIsNoResultAndThePoolGoesOn) {
  using Outcome = std::optional<bool>;
  for (std::size_t i = 0; i < 2 * pool_threads() + 1; ++i) {
    auto answer = run_on_pool<Outcome>([]() -> Outcome { platform::panic("a broken invariant met on outside input"); },
                                       [] { return Outcome(); });
    ASSERT_TRUE(answer.wait_for(30s));
    EXPECT_EQ(answer.get(), std::nullopt);

    auto channel = std::make_shared<batch_control::Promise<int>>([] { return -1; });
    auto published = channel->future();
    spawn_fifo([channel] {
      platform::panic("a broken invariant met on outside input");
      channel->set(1);
    });
    channel.reset();
    ASSERT_TRUE(published.wait_for(30s));
    EXPECT_EQ(published.get(), -1);
  }
  auto valid = run_on_pool<Outcome>([] { return Outcome(true); }, [] { return Outcome(); });
  ASSERT_TRUE(valid.wait_for(30s));
  EXPECT_EQ(valid.get(), Outcome(true));
}

// Marks the moment the exit handlers reach the statics made before the pool.
struct Teardown {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
};
Teardown& teardown() {
  static auto* t = new Teardown;
  return *t;
}
struct Sentinel {
  ~Sentinel() {
    {
      std::lock_guard lock(teardown().mu);
      teardown().started = true;
    }
    teardown().cv.notify_all();
  }
};

// A job still queued when the process exits runs to its end before the exit handlers destroy what was made
// before the pool (verifying keys, metrics, the callers' own statics), and the process still exits cleanly.
TEST(PrimitivesPool, JobsQueuedAtExitFinishBeforeTheExitHandlersGoOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static Sentinel sentinel;  // made before the pool's first use, so destroyed after its exit handler
        (void)sentinel;
        spawn_fifo([] {
          Teardown& t = teardown();
          std::unique_lock lock(t.mu);
          // Never signalled while the pool holds the exit back: the wait ends by its time limit.
          const bool ran_into_teardown = t.cv.wait_for(lock, 1s, [&] { return t.started; });
          std::fprintf(stderr, ran_into_teardown ? "job ran into the exit handlers\n" : "job finished first\n");
          std::fflush(stderr);
        });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "job finished first");
}

// Work queued while the exit handlers run (a verifier dropped by one of them) runs on the caller's thread.
TEST(PrimitivesPool, JobsQueuedDuringExitRunAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] {
          bool ran = false;
          spawn_fifo([&] { ran = true; });
          std::fprintf(stderr, ran ? "ran inline\n" : "queued\n");
          std::fflush(stderr);
        });
        spawn_fifo([] {});  // the pool's exit handler, registered later, runs before the one above
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "ran inline");
}

}  // namespace
}  // namespace norla_consensus::primitives
