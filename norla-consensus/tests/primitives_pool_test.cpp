#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "norla_consensus/primitives/pool.hpp"

namespace norla_consensus::primitives {
namespace {

using namespace std::chrono_literals;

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
