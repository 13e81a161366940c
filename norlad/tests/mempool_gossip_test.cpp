// The change broadcast, gossip batching with a fake peer set, and the queue checker.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mempool_test_fixture.hpp"
#include "norlad/components/mempool/downloads.hpp"
#include "norlad/components/mempool/gossip.hpp"
#include "platform/metrics.hpp"

using namespace mempool_test;
using namespace std::chrono_literals;

namespace {

// Follows mempool changes from the broadcast channel to the peers and checks the task that polls
// the download queue. Senders put changes on a bounded channel, next_gossip_batch merges the added
// ones that are waiting, and the gossip task advertises each batch to the fake peers and then
// pauses for a time that grows with its size. Both tasks run on the test's own thread until
// something ends them, so each test has to arrange that ending: a closed channel, a failing peer
// set or a failing check.
UnminedTxKeySet ids(std::uint32_t from, std::uint32_t count) {
  UnminedTxKeySet s;
  for (std::uint32_t i = 0; i < count; ++i) s.insert(UnminedTxKey{UnminedTxKey::Kind::Legacy, hash_of(from + i), {}});
  return s;
}

MempoolChange added(std::uint32_t from, std::uint32_t count) {
  return {MempoolChange::Kind::Added, ids(from, count)};
}

struct AdvertPeers : TransactionAdvertiser {
  std::vector<UnminedTxKeySet> sent;
  // Takes effect only after the first advertisement, so a test sees one successful round before
  // the failure.
  std::optional<TaskPeerError> fail_after_sends;
  std::function<void()> on_advertise;
  platform::Status<TaskPeerError> ready() override {
    if (fail_after_sends && !sent.empty()) return platform::err(*fail_after_sends);
    return {};
  }
  // The set is recorded before the callback runs, so the callback may end the test's channel
  // without losing the advertisement.
  void advertise(const UnminedTxKeySet& s, std::chrono::milliseconds timeout) override {
    EXPECT_EQ(timeout, 6000ms);
    sent.push_back(s);
    if (on_advertise) on_advertise();
  }
};

}  // namespace

// Nothing is read while 40 changes are sent, and the channel keeps the newest 32. The receiver
// first learns that 40 - 32 = 8 were skipped and then gets the 32.
TEST(MempoolGossipTest, BroadcastLagsAndCloses) {
  auto sender = std::make_unique<ChangeSender>();
  auto rx = sender->subscribe();
  for (std::uint32_t i = 0; i < 40; ++i) sender->send(added(i, 1));
  auto first = rx.try_recv();
  ASSERT_TRUE(first && std::holds_alternative<ChangeLagged>(*first));
  EXPECT_EQ(std::get<ChangeLagged>(*first).skipped, 8u);
  std::size_t got = 0;
  while (auto item = rx.try_recv()) {
    ASSERT_TRUE(std::holds_alternative<MempoolChange>(*item));
    ++got;
  }
  EXPECT_EQ(got, kChangeBroadcastCapacity);
  {
    // A copy of a sender keeps the channel open. An empty result means that nothing is waiting
    // yet; the closed item comes only after the last sender is gone.
    ChangeSender clone(*sender);
    sender.reset();
    EXPECT_FALSE(rx.try_recv().has_value());  // a sender remains
  }
  auto closed = rx.try_recv();
  ASSERT_TRUE(closed && std::holds_alternative<ChangeChannelClosed>(*closed));
}

TEST(MempoolGossipTest, BatchesMergeWaitingChanges) {
  ChangeSender sender;
  auto rx = sender.subscribe();
  sender.send({MempoolChange::Kind::Mined, ids(500, 2)});  // discarded
  for (std::uint32_t i = 0; i < 12; ++i) sender.send(added(i * 10, 3));
  auto b1 = next_gossip_batch(rx);
  ASSERT_TRUE(b1.ok());
  // A batch takes at most ten changes: 10 of 3 ids make 30, and the other two make 6 in the next
  // batch. The mined change counts in neither.
  EXPECT_EQ(b1->changes, 10u);
  EXPECT_EQ(b1->ids.size(), 30u);
  auto b2 = next_gossip_batch(rx);
  EXPECT_EQ(b2->changes, 2u);
  EXPECT_EQ(b2->ids.size(), 6u);

  // A large change is sent alone; what waits goes to the next batch.
  sender.send(added(1000, 25'000));
  sender.send(added(90'000, 1));
  auto big = next_gossip_batch(rx);
  EXPECT_EQ(big->ids.size(), 25'000u);
  EXPECT_EQ(big->changes, 1u);
  EXPECT_EQ(next_gossip_batch(rx)->ids.size(), 1u);
}

TEST(MempoolGossipTest, PauseGrowsWithTheBatch) {
  struct Row {
    std::size_t ids;
    std::chrono::milliseconds pause;
  };
  // The pause is 200ms for each started group of 64 ids, at least 200ms and at most 7000ms. So 65
  // ids are two groups and give 400ms, and 2176 = 34 * 64 gives 6800ms.
  for (const Row r : {Row{0, 200ms}, Row{1, 200ms}, Row{64, 200ms}, Row{65, 400ms}, Row{2176, 6800ms},
                      Row{2177, 7000ms}, Row{1'000'000, 7000ms}})
    EXPECT_EQ(gossip_pause(r.ids), r.pause) << r.ids;
}

TEST(MempoolGossipTest, TaskAdvertisesAddedIdsUntilTheBroadcastCloses) {
  auto sender = std::make_unique<ChangeSender>();
  auto rx = sender->subscribe();
  sender->send(added(1, 3));
  sender->send({MempoolChange::Kind::Invalidated, ids(7, 1)});
  AdvertPeers peers;
  // Every sender goes away once the first advertisement is out.
  peers.on_advertise = [&] { sender.reset(); };
  std::vector<std::chrono::milliseconds> pauses;
  const auto before = platform::metrics::counter_value("mempool.gossiped.transactions.total").value_or(0);
  // The pauses are recorded instead of slept, so the test runs at full speed.
  const auto err = transaction_gossip_task(std::move(rx), peers, [&](auto d) { pauses.push_back(d); });
  EXPECT_EQ(err, "channel closed");
  ASSERT_EQ(peers.sent.size(), 1u);
  EXPECT_EQ(peers.sent[0], ids(1, 3));
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{200ms});
  // The counter goes up by ids, not by changes, and the invalidated id is not among them.
  EXPECT_EQ(platform::metrics::counter_value("mempool.gossiped.transactions.total").value_or(0), before + 3);
}

TEST(MempoolGossipTest, PeerSetFailureEndsTheTask) {
  ChangeSender sender;
  auto rx = sender.subscribe();
  sender.send(added(1, 1));
  sender.send(added(2, 1));
  AdvertPeers peers;
  peers.fail_after_sends = task_error::PeerSet{"peer set closed"};
  // The sender stays open, so only the peer set can end the task. The late change gives it
  // something to work on if it waits for changes before asking the peers again.
  std::thread feeder([&] {
    std::this_thread::sleep_for(10ms);
    sender.send(added(3, 1));
  });
  const auto err = transaction_gossip_task(std::move(rx), peers, [](auto) {});
  feeder.join();
  EXPECT_EQ(err, "peer set closed");
  EXPECT_EQ(peers.sent.size(), 1u);
}

TEST(MempoolQueueCheckerTest, ChecksOnNoticeAndEndsOnError) {
  ResultsNotify notify;
  notify.notify();
  notify.notify();  // several notices wake one check
  std::atomic<int> checks{0};
  const auto err = queue_checker_task(
      notify,
      [&]() -> platform::Status<TaskMempoolError> {
        if (++checks == 3) return platform::err(TaskMempoolError(task_error::Stopped{}));
        return {};
      },
      1ms);
  // The third check fails and its error text becomes the result. The two notices paid for one
  // check, so the rest came from the 1ms interval.
  EXPECT_EQ(err, "the task was asked to stop");
  EXPECT_EQ(checks.load(), 3);
  EXPECT_FALSE(notify.wait_for(0ms));
}
