// Worker threads: every task starts at once whatever the others do, a worker whose task ended serves the next
// one, idle workers past the limit leave, and stop waits for every task handed over.
#include "platform/runtime/worker_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using platform::runtime::WorkerThreads;
using namespace std::chrono_literals;

// Each task waits until all of them have started: one that waited for a busy worker would never start, and
// the wait would hold every task until the time-out.
TEST(WorkerThreads, TasksThatWaitForEachOtherAllRunAndIdleOnesPastTheLimitLeave) {
  constexpr int kTasks = 24;
  constexpr std::size_t kIdle = 5;
  WorkerThreads workers(kIdle);
  for (int round = 0; round < 2; ++round) {
    std::mutex mu;
    std::condition_variable changed;
    int started = 0, met = 0, ended = 0;
    for (int i = 0; i < kTasks; ++i)
      workers.run([&] {
        std::unique_lock lk(mu);
        ++started;
        changed.notify_all();
        if (changed.wait_for(lk, 10s, [&] { return started == kTasks; })) ++met;
        ++ended;
        changed.notify_all();
      });
    {
      std::unique_lock lk(mu);
      ASSERT_TRUE(changed.wait_for(lk, 20s, [&] { return ended == kTasks; })) << "round " << round;
    }
    bool ran = false;
    workers.run([&] {
      std::lock_guard lk(mu);
      ran = true;
      changed.notify_all();
    });
    {
      std::unique_lock lk(mu);
      ASSERT_TRUE(changed.wait_for(lk, 10s, [&] { return ran; })) << "round " << round;
    }
    // A worker leaves under the pool's lock a moment after its task returned: a further task then finds at
    // most kIdle workers, once those past the limit have left.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (workers.size() > kIdle && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    EXPECT_EQ(met, kTasks) << "round " << round;
    EXPECT_LE(workers.size(), kIdle) << "round " << round;
  }
}

// A thread created per task would start each count afresh. (Thread ids are no proof: a new thread may get
// the id of one joined before.) Each task is handed over once its worker is back waiting, so one thread
// serves them all.
TEST(WorkerThreads, TasksOneAfterAnotherShareAThread) {
  constexpr int kTasks = 50;
  WorkerThreads workers;
  std::atomic<int> most{0};
  for (int i = 0; i < kTasks; ++i) {
    std::atomic<bool> done{false};
    workers.run([&] {
      thread_local int served = 0;
      const int now = ++served;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      done = true;
    });
    // The task was taken (the idle count went down) before it ran: the count is up again once its worker
    // is back waiting.
    while (!done.load() || workers.idle() == 0) std::this_thread::yield();
  }
  EXPECT_EQ(most.load(), kTasks);
  EXPECT_EQ(workers.size(), 1u);
}

// Every task is held until the moment stop is called, so none can have ended before it.
TEST(WorkerThreads, StopWaitsForEveryTaskHandedOver) {
  std::atomic<int> ended{0};
  std::atomic<bool> stopping{false};
  {
    WorkerThreads workers(2);
    for (int i = 0; i < 10; ++i)
      workers.run([&] {
        stopping.wait(false);
        ended.fetch_add(1);
      });
    EXPECT_EQ(ended.load(), 0);
    stopping = true;
    stopping.notify_all();
    workers.stop();
    EXPECT_EQ(ended.load(), 10);
    EXPECT_EQ(workers.size(), 0u);
  }
  EXPECT_EQ(ended.load(), 10);
}

}  // namespace
