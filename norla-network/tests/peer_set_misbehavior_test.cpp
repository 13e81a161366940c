// The misbehaviour batch: summing, urgent forwarding, periods, and the task's channel handling.
#include "norla_network/peer_set/misbehavior.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace norla_network::peer_set {
namespace {

using namespace std::chrono_literals;

PeerSocketAddr addr(std::uint8_t n) { return PeerSocketAddr::v4(192, 0, 2, n, 8233); }
MisbehaviorReport report(std::uint8_t n, std::uint32_t score, std::string reason = "bad") {
  return {addr(n), score, std::move(reason)};
}

TEST(PeerSetMisbehavior, UrgentOncePerPeriod) {
  MisbehaviorBatch b;
  b.add(report(1, 40, "first"));
  b.add(report(1, 40, "second"));
  EXPECT_FALSE(b.pop_urgent());
  b.add(report(1, 40, "third"));
  auto u = b.pop_urgent();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->score_increment, 120u);
  EXPECT_EQ(u->reason, "first");
  EXPECT_FALSE(b.pop_urgent());
  // Later reports in the same period are held for the tick, even past the urgent score again.
  for (int i = 0; i < 3; ++i) b.add(report(1, 40));
  EXPECT_FALSE(b.pop_urgent());
  auto all = b.take_all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].score_increment, 120u);
  // A new period: urgent again.
  b.add(report(1, 100));
  EXPECT_TRUE(b.pop_urgent());
}

TEST(PeerSetMisbehavior, LastCrossedFirstAndSaturation) {
  MisbehaviorBatch b;
  b.add(report(1, 100));
  b.add(report(2, 150));
  EXPECT_EQ(b.pop_urgent()->addr, addr(2));
  EXPECT_EQ(b.pop_urgent()->addr, addr(1));
  b.add(report(3, 5));
  b.add(report(3, std::numeric_limits<std::uint32_t>::max()));
  EXPECT_EQ(b.pop_urgent()->score_increment, std::numeric_limits<std::uint32_t>::max());
  b.add(report(4, 10));
  b.add(report(4, 10));
  auto all = b.take_all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].score_increment, 20u);
  EXPECT_EQ(b.pending_count(), 0u);
}

TEST(PeerSetMisbehavior, ChangeUsesCanonicalAddress) {
  const auto mapped = PeerSocketAddr::v6(addr(7).wire_bytes(), 8233);  // ::ffff:192.0.2.7 as IPv6
  ASSERT_TRUE(mapped.is_v6);
  auto item = misbehavior_change({mapped, 12, "why"});
  const auto* c = std::get_if<request::Change>(&item.request);
  ASSERT_NE(c, nullptr);
  const auto* u = c->change.get_if<change::UpdateMisbehavior>();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->addr, addr(7));
  EXPECT_EQ(u->score_increment, 12u);
  EXPECT_EQ(u->reason, "why");
  EXPECT_EQ(misbehavior_channel_capacity(0), 10u);
  EXPECT_EQ(misbehavior_channel_capacity(25), 200u);
}

std::uint32_t score_of(const AddressBookItem& item) {
  return std::get<request::Change>(item.request).change.get_if<change::UpdateMisbehavior>()->score_increment;
}

TEST(PeerSetMisbehavior, TaskForwardsUrgentAtOnceAndEndsWhenSendersGo) {
  auto [rtx, rrx] = bounded_channel<MisbehaviorReport>(10);
  auto [ctx, crx] = change_channel(10);
  auto task = spawn_misbehavior_batch_task(std::move(rrx), ctx, 1h);
  ctx.reset();
  rtx.send(report(1, 10));  // held until a tick that never comes in this test
  rtx.send(report(2, 100));
  auto got = crx.recv_for(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<request::Change>(got->request).change.addr(), addr(2));
  EXPECT_EQ(score_of(*got), 100u);
  rtx.reset();
  task.join();
  EXPECT_FALSE(crx.try_recv());  // the pending report was dropped
}

TEST(PeerSetMisbehavior, TaskFlushesSumsAtTicks) {
  auto [rtx, rrx] = bounded_channel<MisbehaviorReport>(10);
  auto [ctx, crx] = change_channel(10);
  auto task = spawn_misbehavior_batch_task(std::move(rrx), ctx, 20ms);
  ctx.reset();
  for (int i = 0; i < 3; ++i) rtx.send(report(1, 10));
  // The reports may straddle a tick; what matters is that each arrives summed, below the urgent score.
  std::uint32_t total = 0;
  while (total < 30) {
    auto got = crx.recv_for(10s);
    ASSERT_TRUE(got);
    EXPECT_LT(score_of(*got), 100u);
    total += score_of(*got);
  }
  EXPECT_EQ(total, 30u);
  rtx.reset();
  task.join();
}

TEST(PeerSetMisbehavior, TaskKeepsRunningWhenUpdaterIsClosed) {
  auto [rtx, rrx] = bounded_channel<MisbehaviorReport>(10);
  auto [ctx, crx] = change_channel(10);
  crx.close();
  auto task = spawn_misbehavior_batch_task(std::move(rrx), std::move(ctx), 1h);
  rtx.send(report(1, 200));
  rtx.send(report(2, 200));
  rtx.reset();
  task.join();  // ends only because its senders went
}

// An urgent report waiting for room in a full updater channel goes through once the updater takes an item,
// and reports arriving meanwhile are batched rather than lost; the end of the reports leaves the wait to the
// room alone, and a closed updater ends it.
TEST(PeerSetMisbehavior, TaskWaitsForUpdaterRoomWhileBatchingReports) {
  for (const bool end_reports_first : {false, true}) {
    SCOPED_TRACE(end_reports_first ? "reports ended" : "reports open");
    auto [rtx, rrx] = bounded_channel<MisbehaviorReport>(10);
    auto [ctx, crx] = change_channel(1);
    ASSERT_TRUE(ctx.try_send(AddressBookItem{request::Change{change::NewInitial{addr(9)}}, nullptr}));  // full
    auto task = spawn_misbehavior_batch_task(std::move(rrx), ctx, 1h);
    ctx.reset();
    ASSERT_TRUE(rtx.send(report(1, 100)));  // urgent: waits for room
    ASSERT_TRUE(rtx.send(report(2, 100)));  // urgent too, queued or batched behind it
    if (end_reports_first) rtx.reset();
    std::vector<PeerSocketAddr> forwarded;
    for (int i = 0; i < 3; ++i) {
      auto got = crx.recv();
      ASSERT_TRUE(got);
      forwarded.push_back(std::get<request::Change>(got->request).change.addr());
    }
    EXPECT_EQ(forwarded, (std::vector<PeerSocketAddr>{addr(9), addr(1), addr(2)}));
    if (!end_reports_first) rtx.reset();
    task.join();
  }
  // A full updater that closes releases a waiting hand-over.
  auto [rtx, rrx] = bounded_channel<MisbehaviorReport>(10);
  auto [ctx, crx] = change_channel(1);
  ASSERT_TRUE(ctx.try_send(AddressBookItem{request::Change{change::NewInitial{addr(9)}}, nullptr}));
  auto task = spawn_misbehavior_batch_task(std::move(rrx), ctx, 1h);
  ctx.reset();
  ASSERT_TRUE(rtx.send(report(1, 100)));
  crx.close();
  rtx.reset();
  task.join();
}

}  // namespace
}  // namespace norla_network::peer_set
