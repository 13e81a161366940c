// Waiting for outputs that mempool transactions create.
#include <gtest/gtest.h>

#include <thread>

#include "mempool_test_fixture.hpp"

using namespace mempool_test;

namespace {
tp::Output out(std::int64_t v) {
  tp::Output o;
  o.value = *norla_chain::Amount<norla_chain::NonNegative>::from_i64(v);
  o.lock_script.bytes = p2pkh_script();
  return o;
}
}  // namespace

TEST(MempoolPendingOutputsTest, SharedEntryDeliversToEveryWaiter) {
  PendingOutputs p;
  // Both calls name the same outpoint and share one entry, so size() counts outpoints, not
  // waiters, and a single respond() serves both and removes the entry.
  auto a = p.queue(op(1, 0));
  auto b = p.queue(op(1, 0));
  EXPECT_EQ(p.size(), 1u);
  EXPECT_FALSE(a.try_take().has_value());
  p.respond(op(1, 0), out(42));
  EXPECT_EQ(p.size(), 0u);
  for (auto* w : {&a, &b}) {
    auto r = w->try_take();
    ASSERT_TRUE(r && r->ok());
    EXPECT_EQ((*r)->value.value(), 42);
  }
  // Nothing to deliver to: ignored.
  p.respond(op(9, 9), out(1));
  EXPECT_EQ(p.size(), 0u);
}

TEST(MempoolPendingOutputsTest, PruneDropsAbandonedEntriesOnly) {
  PendingOutputs p;
  auto kept = p.queue(op(1, 0));
  { auto dropped = p.queue(op(2, 0)); }
  // The waiter for op(2, 0) was destroyed at the end of its scope, so its entry has no receiver
  // left. The entry of the living waiter must survive and still deliver.
  p.prune();
  EXPECT_EQ(p.size(), 1u);
  p.respond(op(1, 0), out(5));
  EXPECT_TRUE(kept.try_take()->ok());
}

TEST(MempoolPendingOutputsTest, ClearWakesWaitersWithClosedError) {
  PendingOutputs p;
  auto w = p.queue(op(1, 0));
  std::optional<platform::Result<tp::Output, OutputChannelClosed>> got;
  // The thread may reach wait() before or after clear() runs; both orders must end in the closed
  // error.
  std::thread t([&] { got = w.wait(); });
  p.clear();
  // Joining first makes it sound to read got, which the thread writes.
  t.join();
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->ok());
  EXPECT_STREQ(got->error().message(), "channel closed");
}

TEST(MempoolPendingOutputsTest, WaiterOnAnotherThreadReceivesDelivery) {
  PendingOutputs p;
  auto w = p.queue(op(3, 1));
  std::optional<platform::Result<tp::Output, OutputChannelClosed>> got;
  std::thread t([&] { got = w.wait(); });
  // If the delivery comes before wait() starts, the waiter must still find it.
  p.respond(op(3, 1), out(9));
  t.join();
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ((*got)->value.value(), 9);
}
