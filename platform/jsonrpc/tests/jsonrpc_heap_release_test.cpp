// The thread that gives a burst's free heap back is owned: it runs while a hold lives, runs the registered
// steps when asked, and is joined when the last hold goes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/jsonrpc/heap_release.hpp"

namespace {

using platform::jsonrpc::HeapReleaseHold;
using platform::jsonrpc::HeapReleaseStep;
using platform::jsonrpc::release_free_heap_soon;

// Threads of this process by name.
int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

// The thread names itself once it runs: its count is read until it is `n`, for a while.
bool becomes(int n, const std::string& name) {
  for (int i = 0; i < 1000; ++i) {
    if (threads_named(name) == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Runs once per release it is asked for, up to the one the test waits on.
struct Released {
  std::promise<void> done;
  std::once_flag once;
  HeapReleaseStep step{[this] { std::call_once(once, [this] { done.set_value(); }); }};
};

TEST(HeapRelease, TheThreadRunsWhileAHoldLivesAndTheLastHoldJoinsIt) {
  ASSERT_EQ(threads_named("heap release"), 0);
  {
    std::optional<HeapReleaseHold> first(std::in_place);
    const HeapReleaseHold second;
    EXPECT_TRUE(becomes(1, "heap release"));  // one thread however many hold it
    Released released;
    release_free_heap_soon();
    ASSERT_EQ(released.done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    first.reset();  // the other hold keeps it
    EXPECT_EQ(threads_named("heap release"), 1);
    release_free_heap_soon();  // due when the last hold goes: the stop does not wait for it
  }
  EXPECT_EQ(threads_named("heap release"), 0);

  // Without a hold a request does nothing; a new hold starts the thread again.
  release_free_heap_soon();
  EXPECT_EQ(threads_named("heap release"), 0);
  const HeapReleaseHold again;
  Released released;
  release_free_heap_soon();
  ASSERT_EQ(released.done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
