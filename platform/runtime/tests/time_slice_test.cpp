// The thread's time slice: asked for, inherited by the threads it starts, reset, and never touching its nice
// value. Each case runs on a thread of its own, so that the test process keeps its attributes.
#include "platform/runtime/time_slice.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform::runtime::request_time_slice;
using platform::runtime::reset_time_slice;
using platform::runtime::time_slice;

template <class F>
void on_own_thread(F f) {
  std::thread t(f);
  t.join();
}

int own_nice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

TEST(TimeSlice, AskedForInheritedAndResetWithTheNiceValueKept) {
  on_own_thread([] {
    const auto by_default = time_slice();
    if (by_default == 0ns) GTEST_SKIP() << "this kernel reports no slice per thread";
    ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5), 0);
    ASSERT_TRUE(request_time_slice(200us));
    EXPECT_EQ(time_slice(), 200us);
    EXPECT_EQ(own_nice(), 5);
    std::chrono::nanoseconds child{};
    on_own_thread([&] { child = time_slice(); });
    EXPECT_EQ(child, 200us);
    ASSERT_TRUE(reset_time_slice());
    EXPECT_EQ(time_slice(), by_default);
    EXPECT_EQ(own_nice(), 5);
  });
}

TEST(TimeSlice, ANonPositiveSliceIsRefusedAndChangesNothing) {
  on_own_thread([] {
    const auto before = time_slice();
    for (const auto slice : {0ns, -1ns}) {
      EXPECT_FALSE(request_time_slice(slice));
      EXPECT_EQ(time_slice(), before);
    }
  });
}

}  // namespace
