#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <tbb/info.h>

#include "platform/runtime/data_parallel.hpp"

namespace {

using namespace std::chrono_literals;

// Queues `jobs` jobs on `arena` from a thread that does not join it; each job waits until all of them run at
// once (or a generous deadline passes). Returns how many were running together at the most.
std::size_t jobs_running_together(tbb::task_arena& arena, std::size_t jobs) {
  std::mutex m;
  std::condition_variable cv;
  std::size_t running = 0, most = 0, finished = 0;
  for (std::size_t i = 0; i < jobs; ++i)
    arena.enqueue([&] {
      std::unique_lock lk(m);
      most = std::max(most, ++running);
      cv.notify_all();
      cv.wait_for(lk, 20s, [&] { return most == jobs; });
      --running;
      ++finished;
      cv.notify_all();
    });
  std::unique_lock lk(m);
  cv.wait(lk, [&] { return finished == jobs; });
  return most;
}

TEST(DataParallelArena, QueuedWorkRunsOnEveryThreadItWasGiven) {
  const std::size_t cpus = static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency()));
  // One thread; two (where a slot kept for a joining thread used to leave one of them idle); more threads
  // than processors, which a setting may ask for.
  for (std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{3}, cpus + 2}) {
    auto arena = platform::runtime::make_data_parallel_arena(threads);
    EXPECT_EQ(arena->max_concurrency(), static_cast<int>(threads));
    EXPECT_EQ(jobs_running_together(*arena, threads), threads) << threads << " threads";
  }
}

TEST(DataParallelArena, TheSharedArenaUsesAllItsThreadsAndStillTakesCallers) {
  tbb::task_arena& shared = platform::runtime::data_parallel_arena();
  const auto n = static_cast<std::size_t>(shared.max_concurrency());
  ASSERT_GE(n, 1u);
  EXPECT_EQ(jobs_running_together(shared, n), n);
  // A thread that calls execute() while the workers are busy gets its function run, not a deadlock.
  int ran = 0;
  shared.execute([&] { ran = 1; });
  EXPECT_EQ(ran, 1);
}

}  // namespace
