// The explicit handle count that decides which handle of a state database (or of its format task) is the
// last one.
#include "norla_state/service/handle_count.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace norla_state::service {
namespace {

TEST(HandleCount, CopiesCountMovesDoNotAndAssignmentReleasesTheOldShare) {
  HandleCount none;
  EXPECT_EQ(none.count(), 0);
  EXPECT_FALSE(none.release());

  HandleCount first = HandleCount::first();
  EXPECT_EQ(first.count(), 1);
  HandleCount copy = first;
  EXPECT_EQ(first.count(), 2);
  HandleCount moved = std::move(copy);
  EXPECT_EQ(moved.count(), 2);
  EXPECT_EQ(copy.count(), 0);  // NOLINT(bugprone-use-after-move): a moved-from handle counts nothing

  HandleCount other = HandleCount::first();
  moved = other;  // leaves the first resource for the second
  EXPECT_EQ(first.count(), 1);
  EXPECT_EQ(other.count(), 2);
  moved = HandleCount();
  EXPECT_EQ(other.count(), 1);

  HandleCount& self = first;
  first = self;
  EXPECT_EQ(first.count(), 1);
  EXPECT_TRUE(first.release());
  EXPECT_EQ(first.count(), 0);
  EXPECT_FALSE(first.release());  // released once only
}

TEST(HandleCount, OfHandlesDroppedAtOnceExactlyOneIsTheLast) {
  constexpr int kRounds = 200;
  constexpr int kHandles = 8;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<HandleCount> handles;
    handles.push_back(HandleCount::first());
    for (int i = 1; i < kHandles; ++i) handles.push_back(handles.front());
    std::atomic<int> lasts{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (auto& h : handles) {
      threads.emplace_back([&h, &lasts, &go] {
        while (!go.load()) std::this_thread::yield();
        if (h.release()) lasts.fetch_add(1);
      });
    }
    go.store(true);
    for (auto& t : threads) t.join();
    ASSERT_EQ(lasts.load(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace norla_state::service
