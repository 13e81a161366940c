#include "platform/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <string>

#include "platform/runtime/signal.hpp"
#include "platform/runtime/thread_group.hpp"

#include "memory_maps.hpp"

namespace {

using namespace platform::runtime;
using namespace std::chrono_literals;

using runtime_test_support::memory_map_count;

// The fault this guards against: a long-lived runtime whose finished task threads are never joined keeps
// their stacks mapped.
TEST(Runtime, FinishedTasksAreJoined) {
  Runtime rt;
  auto run_one = [&rt] {
    std::promise<void> ran;
    std::future<void> f = ran.get_future();
    rt.spawn("short", [&ran](std::stop_token) { ran.set_value(); });
    f.wait();
  };
  for (int i = 0; i < 50; ++i) run_one();
  const std::size_t before = memory_map_count();
  for (int i = 0; i < 2000; ++i) run_one();
  EXPECT_LE(memory_map_count(), before + 20);
  EXPECT_TRUE(rt.shutdown_timeout(10s).empty());
  EXPECT_EQ(rt.running(), 0u);
}

TEST(Runtime, ShutdownStopsAndCountsTasks) {
  Runtime rt;
  std::atomic<int> stopped{0};
  for (int i = 0; i < 4; ++i) {
    rt.spawn("worker", [&stopped](std::stop_token st) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait(lock, st, [] { return false; });
      ++stopped;
    });
  }
  EXPECT_EQ(rt.running(), 4u);
  EXPECT_TRUE(rt.shutdown_timeout(10s).empty());
  EXPECT_EQ(stopped.load(), 4);
  EXPECT_EQ(rt.running(), 0u);
}

// A task that ignores its stop token is named after the bounded wait, and its thread stays owned: joining
// the abandoned tasks waits for it.
TEST(Runtime, AnAbandonedTaskIsStillJoined) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> returned{false};
  {
    Runtime rt;
    rt.spawn("stuck", [&](std::stop_token) {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });
      returned = true;
    });
    EXPECT_EQ(rt.shutdown_timeout(20ms), (std::vector<std::string>{"stuck"}));
  }
  EXPECT_FALSE(returned.load());
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  join_abandoned();
  EXPECT_TRUE(returned.load());
}

TEST(ShutdownSignalDeathTest, TheFirstSignalRunsTheHookUnderItsTarget) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ShutdownSignal::set_hooks({"wallet::signal", [] {
                                     std::fprintf(stderr, "hook ran\n");
                                   }});
        ShutdownSignal::install();
        std::raise(SIGTERM);
        const auto k = ShutdownSignal::wait();
        if (k.kind != 15 || k.name != "SIGTERM") std::_Exit(5);
        std::raise(SIGINT);  // absorbed
        if (ShutdownSignal::try_take()) std::_Exit(6);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "hook ran(.|\n)*received SIGTERM, starting shutdown");
}

}  // namespace

namespace {

using platform::runtime::ThreadGroup;

TEST(ThreadGroup, SpawnJoinsFinishedThreadsAndDropJoinsTheRest) {
  std::atomic<int> ran{0};
  {
    ThreadGroup group;
    for (int i = 0; i < 50; ++i) group.spawn([&] { ++ran; });
    group.join_all();
    EXPECT_EQ(group.size(), 0u);
    const std::size_t before = memory_map_count();
    for (int i = 0; i < 2000; ++i) {
      std::promise<void> done;
      auto f = done.get_future();
      group.spawn([&] {
        ++ran;
        done.set_value();
      });
      f.wait();
      // The work has run; its thread counts as ended once it has left the work, which the next spawn reaps.
      while (group.running() != 0) std::this_thread::yield();
    }
    EXPECT_LE(memory_map_count(), before + 20);
    EXPECT_LE(group.size(), 1u);

    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    group.spawn([&] {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });
      ++ran;
    });
    EXPECT_EQ(group.running(), 1u);
    {
      std::lock_guard lock(m);
      release = true;
    }
    cv.notify_all();
  }  // joins the waiting thread
  EXPECT_EQ(ran.load(), 2051);
}

// The fault: a thread counted as ended while its work's captures were still being destroyed, so the next
// `spawn` joined it and waited for that destructor. A capture that waits on something slow (a watcher of a
// verification given up on) stalled every later spawner behind it.
TEST(ThreadGroup, SpawnDoesNotWaitForTheCapturesOfFinishedWork) {
  // Blocks in its destructor until released, and tells when it is there.
  struct SlowToDrop {
    std::shared_future<void> release;
    std::shared_ptr<std::promise<void>> dropping;
    ~SlowToDrop() {
      if (!dropping) return;
      dropping->set_value();
      release.wait();
    }
  };
  std::promise<void> release;
  auto dropping = std::make_shared<std::promise<void>>();
  auto in_destructor = dropping->get_future();
  ThreadGroup group;
  {
    auto capture = std::make_shared<SlowToDrop>();
    capture->release = release.get_future().share();
    capture->dropping = dropping;
    // The work holds the only reference, so the slow destructor runs on its thread and never here.
    group.spawn([capture = std::move(capture)] {});
  }
  in_destructor.wait();
  EXPECT_EQ(group.running(), 1u);  // still dropping its captures: not ended
  std::atomic<bool> ran{false};
  auto spawner = std::async(std::launch::async, [&] { group.spawn([&] { ran = true; }); });
  const auto status = spawner.wait_for(std::chrono::seconds(10));
  release.set_value();
  spawner.wait();
  EXPECT_EQ(status, std::future_status::ready);
  group.join_all();
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(group.size(), 0u);
}

// Work that spawns more work into the same group is waited for too.
TEST(ThreadGroup, JoinAllWaitsForThreadsSpawnedByTheWork) {
  std::atomic<int> ran{0};
  ThreadGroup group;
  group.spawn([&] {
    group.spawn([&] { ++ran; });
    ++ran;
  });
  group.join_all();
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(group.size(), 0u);
}

// The fault: a group whose last owner is dropped by the group's own work would join itself (a deadlock
// error that ends the process). The thread is adopted instead and joined once it has returned, so adopted
// threads do not pile up.
TEST(ThreadGroup, AGroupDroppedByItsOwnWorkAdoptsThatThread) {
  platform::runtime::join_adopted();
  const std::size_t before = memory_map_count();
  for (int round = 0; round < 200; ++round) {
    auto owner = std::make_shared<ThreadGroup>();
    std::promise<void> dropped;
    auto done = dropped.get_future();
    std::promise<void> go;
    auto started = go.get_future().share();
    owner->spawn([group = owner, started, &dropped]() mutable {
      started.wait();
      group.reset();
      dropped.set_value();
    });
    owner.reset();  // the running work now holds the group's last owner
    go.set_value();
    done.wait();
    // Each adoption joins the threads that have returned. One that has set its promise may still be
    // returning (a loaded host, a sanitizer), so the bound is loose; threads piling up would reach 200.
    EXPECT_LE(platform::runtime::adopted_count(), 10u) << round;
  }
  // Threads piling up would add a stack mapping (and its guard) for each of the 200 rounds; the margin is
  // for the allocator's own mappings, which AddressSanitizer's allocator adds more of.
  EXPECT_LE(memory_map_count(), before + 50);
  platform::runtime::join_adopted();
  EXPECT_EQ(platform::runtime::adopted_count(), 0u);
}

// A thread given up on while it runs is still joined by join_abandoned.
TEST(ThreadGroup, AnAbandonedThreadIsJoinedWithTheAbandonedTasks) {
  std::promise<void> release;
  auto wait = release.get_future();
  std::atomic<bool> finished{false};
  platform::runtime::abandon_thread(std::thread([&] {
    wait.wait();
    finished = true;
  }));
  EXPECT_GE(platform::runtime::adopted_count(), 1u);
  release.set_value();
  platform::runtime::join_abandoned();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(platform::runtime::adopted_count(), 0u);
}

}  // namespace
