#include "platform/runtime/task_set.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "memory_maps.hpp"

namespace {

using platform::runtime::TaskSet;

using runtime_test_support::memory_map_count;

TEST(TaskSet, ResultsArriveInCompletionOrder) {
  TaskSet<int> set;
  std::atomic<bool> release{false};
  set.spawn([&] {
    while (!release.load()) std::this_thread::yield();
    return 1;
  });
  set.spawn([] { return 2; });
  EXPECT_EQ(set.take_for(std::chrono::seconds(10)), 2);
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(set.take(), std::nullopt);
  release = true;
  EXPECT_EQ(set.take_for(std::chrono::seconds(10)), 1);
  EXPECT_TRUE(set.empty());
}

TEST(TaskSet, ATaskExceptionIsRaisedByTake) {
  TaskSet<int> set;
  set.spawn([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(set.take_for(std::chrono::seconds(10)), std::runtime_error);
  EXPECT_TRUE(set.empty());
  set.spawn([]() -> int { throw std::runtime_error("reaped"); });
  set.spawn([] { return 0; });
  while (set.size() > 0) {
    try {
      set.reap();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "reaped");
    }
    std::this_thread::yield();
  }
}

// The fault this guards against: finished threads that stay unjoined keep their stacks mapped, so a
// long-lived spawner runs the process out of memory maps.
TEST(TaskSet, FinishedTasksReleaseTheirStacks) {
  TaskSet<int> set;
  for (int i = 0; i < 50; ++i) set.spawn([] { return 0; });
  while (set.size() > 0) (void)set.take_for(std::chrono::seconds(10));
  const std::size_t before = memory_map_count();
  for (int i = 0; i < 2000; ++i) {
    set.spawn([i] { return i; });
    (void)set.take_for(std::chrono::seconds(10));
    set.reap();
  }
  while (set.size() > 0) (void)set.take_for(std::chrono::seconds(10));
  EXPECT_LE(memory_map_count(), before + 20);
}

// A crawler starts a short task per peer demand: tasks one after another reuse a thread instead of making
// one each, and a task's captures are gone by the time its result is taken, as when its thread was joined.
TEST(TaskSet, TasksOneAfterAnotherShareAThreadAndDropTheirCapturesFirst) {
  // Kernel thread ids, since a joined thread's `std::thread::id` is handed to the next one.
  TaskSet<pid_t> set;
  std::set<pid_t> threads;
  for (int i = 0; i < 200; ++i) {
    auto capture = std::make_shared<int>(i);
    std::weak_ptr<int> watch = capture;
    set.spawn([capture = std::move(capture)] { return gettid(); });
    const auto id = set.take_for(std::chrono::seconds(10));
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(watch.expired()) << "task " << i;
    threads.insert(*id);
  }
  EXPECT_LE(threads.size(), 2u);
}

TEST(TaskSet, DroppingTheSetJoinsRunningTasks) {
  std::atomic<int> finished{0};
  {
    TaskSet<int> set;
    for (int i = 0; i < 8; ++i)
      set.spawn([&] {
        std::this_thread::yield();
        return ++finished;
      });
  }
  EXPECT_EQ(finished.load(), 8);
}

}  // namespace

namespace {

// An owner waiting on a notifier shared with the set is woken by each finished task, so it never needs to
// poll the set in slices.
TEST(TaskSet, AFinishedTaskWakesTheSharedNotifier) {
  auto wake = std::make_shared<platform::channel::Notifier>();
  TaskSet<int> set;
  set.set_notifier(wake);
  int total = 0;
  for (int i = 1; i <= 20; ++i) set.spawn([i] { return i; });
  while (!set.empty()) {
    const std::uint64_t seen = wake->generation();
    if (auto r = set.take()) {
      total += *r;
      continue;
    }
    ASSERT_TRUE(wake->wait_until(seen, std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  }
  EXPECT_EQ(total, 210);
}

}  // namespace
