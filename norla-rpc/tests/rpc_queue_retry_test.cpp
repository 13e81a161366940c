// The raw-transaction retry queue: the broadcast ring, the queue's order rules and expiry, and the task
// loop stepped by a fake sleep over fake mempool and state services.
#include <gtest/gtest.h>

#include "platform/clock.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "norla_chain/parameters/schedule.hpp"
#include "norla_rpc/queue.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace {

using namespace norla_rpc::queue;
namespace tx = norla_chain::transaction;
namespace mp = norla_rpc::node::mempool;
using std::chrono::seconds;

// Distinct legacy (version 4) transactions by tag; version 5 ones carry an authorising digest.
tx::SharedTransaction make_tx(std::uint32_t tag, bool v5 = false, std::uint8_t sig = 0x51) {
  tx::TransactionData d;
  d.version = v5 ? tx::TxVersion::v5() : tx::TxVersion::v4();
  d.lock_time = tag;
  d.transparent_bundle.emplace();
  tx::Hash prev;
  prev.bytes[0] = static_cast<std::uint8_t>(tag);
  prev.bytes[1] = static_cast<std::uint8_t>(tag >> 8);
  d.transparent_bundle->vin.push_back({{prev.bytes, 0}, {sig}, 0xFFFFFFFF});
  d.transparent_bundle->vout.push_back({1000, {0x51}});
  return std::make_shared<const tx::Transaction>(tx::Transaction::from_data(std::move(d)));
}

UnminedTx unmined(std::uint32_t tag) { return tx::unmined_tx_new(make_tx(tag)); }

// The queue's time, moved only by the test.
std::shared_ptr<platform::ManualClock> manual_clock() {
  return std::make_shared<platform::ManualClock>(Clock::time_point{} + std::chrono::hours(1000), Clock::wall_time{});
}

// ---- channel ----

TEST(RetryQueueChannel, DeliversInOrderThenEmptyThenClosedAfterTheLastSender) {
  auto [tx_, rx] = tx_channel(RETRY_QUEUE_CAPACITY);
  EXPECT_EQ(rx.capacity(), 32u);
  auto second = tx_;
  for (std::uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(tx_.send(unmined(i)).ok());
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto got = rx.try_recv();
    ASSERT_EQ(got.kind, TryRecv::Kind::Value);
    EXPECT_EQ(got.value->id, unmined(i).id);
  }
  EXPECT_EQ(rx.try_recv().kind, TryRecv::Kind::Empty);
  // Values sent before the last sender goes are still read before the close.
  ASSERT_TRUE(second.send(unmined(7)).ok());
  { auto gone = std::move(tx_); }
  second = TxSender();
  EXPECT_EQ(rx.try_recv().kind, TryRecv::Kind::Value);
  EXPECT_EQ(rx.try_recv().kind, TryRecv::Kind::Closed);
  EXPECT_EQ(rx.try_recv().kind, TryRecv::Kind::Closed);
}

TEST(RetryQueueChannel, FullRingOverwritesTheOldestAndReportsTheLag) {
  struct Case {
    std::uint32_t sent;
    std::uint64_t missed;  // 0: no lag
  };
  for (const Case c : {Case{32, 0}, Case{33, 1}, Case{40, 8}, Case{100, 68}}) {
    SCOPED_TRACE(c.sent);
    auto [tx_, rx] = tx_channel(RETRY_QUEUE_CAPACITY);
    for (std::uint32_t i = 0; i < c.sent; ++i) ASSERT_TRUE(tx_.send(unmined(i)).ok());
    auto first = rx.try_recv();
    if (c.missed > 0) {
      ASSERT_EQ(first.kind, TryRecv::Kind::Lagged);
      EXPECT_EQ(first.missed, c.missed);
      first = rx.try_recv();
    }
    // The 32 newest follow, oldest first.
    ASSERT_EQ(first.kind, TryRecv::Kind::Value);
    EXPECT_EQ(first.value->id, unmined(c.sent - 32).id);
    std::uint32_t read = 1;
    while (rx.try_recv().kind == TryRecv::Kind::Value) ++read;
    EXPECT_EQ(read, 32u);
  }
}

TEST(RetryQueueChannel, SendFailsOnlyWithoutAReceiverAndHandsTheValueBack) {
  auto [tx_, rx] = tx_channel(RETRY_QUEUE_CAPACITY);
  EXPECT_TRUE(tx_.is_connected());
  { auto drop = std::move(rx); }
  EXPECT_FALSE(tx_.is_connected());
  auto sent = tx_.send(unmined(5));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().value.id, unmined(5).id);
  EXPECT_EQ(sent.error().message(), "channel closed");

  TxSender unconnected;
  EXPECT_FALSE(unconnected.send(unmined(1)).ok());
  EXPECT_FALSE(unconnected.is_connected());
}

TEST(RetryQueueChannel, ConcurrentSendersLoseNothingTheRingCanHold) {
  auto [tx_, rx] = tx_channel(RETRY_QUEUE_CAPACITY);
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < 4; ++t)
    threads.emplace_back([s = tx_, t] {
      for (std::uint32_t i = 0; i < 8; ++i) (void)s.send(unmined(t * 100 + i));
    });
  for (auto& t : threads) t.join();
  tx_ = TxSender();
  std::size_t values = 0;
  for (;;) {
    auto got = rx.try_recv();
    if (got.kind == TryRecv::Kind::Closed) break;
    ASSERT_EQ(got.kind, TryRecv::Kind::Value);  // 32 sends fit exactly
    ++values;
  }
  EXPECT_EQ(values, 32u);
}

// ---- queue order and expiry ----

TEST(RetryQueueOrder, RefreshKeepsPositionRemovalMovesTheLastEvictionTakesPositionZero) {
  const auto clock = manual_clock();
  RetryQueue q(clock);
  for (std::uint32_t i = 0; i < 4; ++i) q.insert(unmined(i));
  // Re-inserting refreshes the instant in place.
  clock->advance(seconds(10));
  q.insert(unmined(1));
  EXPECT_EQ(q.ids_in_order(), (std::vector<UnminedId>{unmined(0).id, unmined(1).id, unmined(2).id, unmined(3).id}));
  EXPECT_EQ(q.snapshot()[1].second.inserted_at, clock->now());
  EXPECT_EQ(q.snapshot()[0].second.inserted_at, clock->now() - seconds(10));

  // Removing position 0 moves the last entry (3) there.
  q.remove(unmined(0).id);
  EXPECT_EQ(q.ids_in_order(), (std::vector<UnminedId>{unmined(3).id, unmined(1).id, unmined(2).id}));
  q.remove(unmined(42).id);  // absent: nothing happens
  EXPECT_EQ(q.size(), 3u);

  // Fill to 20; the 21st evicts position 0, which is entry 3, not the earliest arrival (1).
  for (std::uint32_t i = 10; q.size() < RETRY_QUEUE_CAPACITY; ++i) q.insert(unmined(i));
  q.insert(unmined(99));
  ASSERT_EQ(q.size(), RETRY_QUEUE_CAPACITY);
  auto order = q.ids_in_order();
  EXPECT_EQ(order.front(), unmined(1).id);
  EXPECT_EQ(order.back(), unmined(99).id);
  EXPECT_FALSE(q.queued_ids().contains(unmined(3).id));
  EXPECT_EQ(q.queued_transactions().size(), RETRY_QUEUE_CAPACITY);
  EXPECT_EQ(q.queued_transactions().front()->hash(), unmined(1).transaction->hash());
}

TEST(RetryQueueOrder, ExpiryIsFiveSpacingsPlusFiveSecondsStrictly) {
  struct Case {
    seconds spacing;
    seconds age;
    bool expired;
  };
  const Case cases[] = {
      {seconds(75), seconds(380), false}, {seconds(75), seconds(381), true},
      {seconds(150), seconds(755), false}, {seconds(150), seconds(756), true},
      {seconds(0), seconds(5), false},    {seconds(0), seconds(6), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spacing.count() * 10000 + c.age.count());
    const auto clock = manual_clock();
    RetryQueue q(clock);
    q.insert(unmined(1));
    clock->advance(c.age);
    q.insert(unmined(2));  // inserted now: stays
    q.expire_entries(c.spacing);
    EXPECT_EQ(q.queued_ids().contains(unmined(1).id), !c.expired);
    EXPECT_TRUE(q.queued_ids().contains(unmined(2).id));
  }
}

TEST(RetryQueueOrder, NegativeOrHugeSpacingIsABrokenInvariant) {
  RetryQueue q;
  q.insert(unmined(1));
  try {
    q.expire_entries(seconds(-1));
    FAIL() << "no panic";
  } catch (const platform::Panic& p) {
    EXPECT_STREQ(p.what(), "should never be less than zero");
  }
  try {
    q.expire_entries(seconds(std::numeric_limits<std::int64_t>::max() / 4));
    FAIL() << "no panic";
  } catch (const platform::Panic& p) {
    EXPECT_STREQ(p.what(), "this is low numbers, should always be inside bounds");
  }
}

// ---- the task over fakes ----

struct FakeMempool {
  UnminedIdSet held;  // answered by the lookup
  bool failing = false;
  bool wrong_answer = false;
  std::vector<std::size_t> lookup_sizes;
  std::vector<UnminedId> resubmitted;

  platform::Result<MempoolResponse, MempoolServiceError> operator()(MempoolRequest request) {
    if (auto* by_id = std::get_if<mp::request::TransactionsByUnminedId>(&request)) {
      lookup_sizes.push_back(by_id->ids.size());
      if (failing) return platform::err(mp::MempoolServiceError(mp::mempool_service_error::NotActive{}));
      if (wrong_answer) return MempoolResponse{mp::QueueStatistics{}};
      mp::response::TransactionList list;
      for (const auto& id : by_id->ids)
        if (held.contains(id)) list.txs.push_back(tx::unmined_tx_new(by_tag.at(id.mined_id().bytes)));
      return MempoolResponse{std::move(list)};
    }
    if (auto* queued = std::get_if<mp::request::QueueWithReplies>(&request)) {
      EXPECT_EQ(queued->txs.size(), 1u);
      resubmitted.push_back(mp::gossiped_id(queued->txs.at(0)));
      if (failing) return platform::err(mp::MempoolServiceError(mp::mempool_service_error::NotActive{}));
      return MempoolResponse{mp::response::QueueResults{}};
    }
    ADD_FAILURE() << "unexpected mempool request " << request.index();
    return platform::err(mp::MempoolServiceError(mp::mempool_service_error::NotFound{}));
  }
  std::map<tx::Bytes32, tx::SharedTransaction> by_tag;  // hash -> transaction, for answers
};

struct FakeState {
  std::map<tx::Bytes32, tx::SharedTransaction> mined;  // by hash
  bool failing = false;
  std::size_t reads = 0;
  norla_state::service::read::ReadResult<ReadResponse> operator()(ReadRequest request) {
    const auto* q = request.get_if<ReadRequest::Transaction>();
    EXPECT_NE(q, nullptr);
    ++reads;
    if (failing) return platform::err(norla_state::service::read::ReadError::msg("database gone"));
    ReadResponse::Transaction answer;
    if (auto it = mined.find(q->hash.bytes); it != mined.end())
      answer.transaction = norla_state::response::MinedTx{it->second, norla_chain::block::Height(5), 1, {}};
    return ReadResponse{answer};
  }
};

// Drives run_retry_queue: each sleep runs the next scripted step (sends, tip and clock changes) and
// records the spacing it was asked for; after the script the sender is dropped so the task ends Closed.
struct Harness {
  std::shared_ptr<platform::ManualClock> clock = manual_clock();
  FakeMempool mempool;
  FakeState state;
  std::optional<std::uint32_t> tip;
  std::vector<seconds> sleeps;
  std::vector<std::function<void()>> script;
  std::optional<TxSender> sender;
  bool stop_at_end = false;
  std::unique_ptr<RetryQueueRunner> runner;

  Harness() {
    auto [r, s] = start_retry_queue(clock);
    runner = std::make_unique<RetryQueueRunner>(std::move(r));
    sender = std::move(s);
  }
  void send(std::uint32_t tag) {
    auto u = unmined(tag);
    mempool.by_tag[u.id.mined_id().bytes] = u.transaction;
    ASSERT_TRUE(sender->send(u).ok());
  }
  RetryQueueEnd run() {
    RetryQueueServices s;
    s.mempool = [this](MempoolRequest r) { return mempool(std::move(r)); };
    s.read_state = [this](ReadRequest r) { return state(std::move(r)); };
    s.best_tip_height = [this] { return tip; };
    s.network = norla_chain::parameters::Network::mainnet();
    s.sleep = [this](seconds d) {
      sleeps.push_back(d);
      clock->advance(d);
      const std::size_t step = sleeps.size() - 1;
      if (step < script.size()) {
        script[step]();
      } else {
        if (stop_at_end) return false;
        sender.reset();
      }
      return true;
    };
    return run_retry_queue_on(*runner, s);
  }
  std::size_t resubmissions_of(std::uint32_t tag) const {
    std::size_t n = 0;
    for (const auto& id : mempool.resubmitted) n += id == unmined(tag).id;
    return n;
  }
};

TEST(RetryQueueTask, ReoffersAtEachNewTipHeightUntilTheMempoolHoldsIt) {
  Harness h;
  h.tip = 10;
  std::vector<std::size_t> after;  // resubmissions seen at the start of each step
  auto mark = [&] { after.push_back(h.mempool.resubmitted.size()); };
  h.script = {
      [&] { mark(); h.send(1); },          // arrives; the pass at 10 resubmits it
      [&] { mark(); },                     // same height: nothing
      [&] { mark(); h.tip = 11; },         // read before the sleep: acted on after the next one
      [&] { mark(); },                     // pass at 11
      [&] { mark(); h.mempool.held.insert(unmined(1).id); h.tip = 12; },
      [&] { mark(); },                     // pass at 12: found in the mempool, removed
      [&] { mark(); h.tip = 13; },
      [&] { mark(); },
  };
  EXPECT_EQ(h.run(), RetryQueueEnd::Closed);
  EXPECT_EQ(after, (std::vector<std::size_t>{0, 1, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(h.resubmissions_of(1), 2u);
  EXPECT_TRUE(h.runner->queue().empty());
  EXPECT_EQ(h.runner->last_tip_height(), 13u);
  // One lookup per pass that had something queued (10, 11, 12); none at 13 with an empty queue.
  EXPECT_EQ(h.mempool.lookup_sizes, (std::vector<std::size_t>{1, 1, 1}));
  // Every sleep lasts the spacing at the tip height read before it.
  for (auto d : h.sleeps) EXPECT_EQ(d, norla_chain::parameters::target_spacing_for_height(
                                           norla_chain::parameters::Network::mainnet(), 10));
}

TEST(RetryQueueTask, NoTipUsesHeightOneOnceAndAReorgToTheSameHeightStartsNoPass) {
  Harness h;
  h.script = {
      [&] { h.send(1); },          // no tip: pass at height 1
      [&] {},                      // still no tip: no pass
      [&] { h.tip = 1; },          // a tip at height 1: same height, no pass
      [&] {},
      [&] { h.tip = 0; },          // lower height: pass
      [&] {},
  };
  EXPECT_EQ(h.run(), RetryQueueEnd::Closed);
  EXPECT_EQ(h.resubmissions_of(1), 2u);
  EXPECT_EQ(h.sleeps.front(), norla_chain::parameters::target_spacing_for_height(
                                  norla_chain::parameters::Network::mainnet(), FALLBACK_TIP_HEIGHT));
}

TEST(RetryQueueTask, TransactionArrivingAtAnUnchangedHeightWaitsForTheNextHeight) {
  Harness h;
  h.tip = 20;
  h.script = {
      [&] {},            // pass at 20 with an empty queue
      [&] { h.send(3); },  // same height: neither checked nor resubmitted
      [&] {},
      [&] { h.tip = 21; },
      [&] {},
  };
  EXPECT_EQ(h.run(), RetryQueueEnd::Closed);
  EXPECT_EQ(h.mempool.lookup_sizes.size(), 1u);
  EXPECT_EQ(h.state.reads, 1u);
  EXPECT_EQ(h.resubmissions_of(3), 1u);
}

TEST(RetryQueueTask, MinedTransactionLeavesUnlessItsStoredFormHasAnotherDigest) {
  Harness h;
  h.tip = 30;
  auto plain = tx::unmined_tx_new(make_tx(1, true));
  auto other_digest = tx::unmined_tx_new(make_tx(2, true));
  // The chain stores transaction 2 under the same hash but with another signature: another digest.
  auto stored = make_tx(2, true, 0x52);
  auto renamed = std::make_shared<const tx::Transaction>(other_digest.transaction->hash(), stored->data());
  ASSERT_NE(tx::mempool_tx_id_of(*renamed), other_digest.id);
  h.state.mined[plain.id.mined_id().bytes] = plain.transaction;
  h.state.mined[other_digest.id.mined_id().bytes] = renamed;
  h.mempool.by_tag[plain.id.mined_id().bytes] = plain.transaction;
  h.mempool.by_tag[other_digest.id.mined_id().bytes] = other_digest.transaction;
  h.script = {[&] {
    ASSERT_TRUE(h.sender->send(plain).ok());
    ASSERT_TRUE(h.sender->send(other_digest).ok());
  }};
  EXPECT_EQ(h.run(), RetryQueueEnd::Closed);
  EXPECT_EQ(h.runner->queue().ids_in_order(), std::vector<UnminedId>{other_digest.id});
  EXPECT_EQ(h.mempool.resubmitted, std::vector<UnminedId>{other_digest.id});
}

TEST(RetryQueueTask, FailingServicesRemoveNothingAndEntriesLeaveByExpiry) {
  for (int mode = 0; mode < 2; ++mode) {
    SCOPED_TRACE(mode);
    Harness h;
    h.mempool.failing = mode == 0;
    h.mempool.wrong_answer = mode == 1;
    h.state.failing = true;
    h.mempool.held.insert(unmined(1).id);
    h.tip = 40;
    // 150-second spacing before the first upgrade on the main network: expiry after 755 seconds. Each
    // step is one sleep (150 s) and a new height.
    std::vector<std::function<void()>> steps;
    steps.push_back([&] { h.send(1); });
    for (std::uint32_t i = 1; i < 8; ++i) steps.push_back([&h, i] { h.tip = 40 + i; });
    h.script = steps;
    EXPECT_EQ(h.run(), RetryQueueEnd::Closed);
    // The tip set during a sleep counts from the following one, so passes run after sleeps 1, 3, 4, 5, 6
    // and 7, at ages 0, 300, 450, 600, 750 and 900 s; the last exceeds 755 s and expires the entry.
    EXPECT_EQ(h.resubmissions_of(1), 5u);
    EXPECT_TRUE(h.runner->queue().empty());
  }
}

TEST(RetryQueueTask, FloodWithinOneSleepKeepsTheNewestTwentyAndCountsTheSkipped) {
  Harness h;
  h.tip = 50;
  h.script = {[&] {
    for (std::uint32_t i = 0; i < 45; ++i) h.send(i);
  }};
  testing::internal::CaptureStderr();
  EXPECT_EQ(h.run(), RetryQueueEnd::Closed);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(h.runner->skipped_total(), 13u);
  std::vector<UnminedId> newest;
  for (std::uint32_t i = 25; i < 45; ++i) newest.push_back(unmined(i).id);
  EXPECT_EQ(h.runner->queue().ids_in_order(), newest);
  if (platform::log::enabled(platform::log::Level::Info, kLogTarget)) {
    EXPECT_NE(log.find("sendrawtransaction queue was full: skipped 13 transactions"), std::string::npos) << log;
    EXPECT_NE(log.find("sendrawtransaction queue was closed: is Norla shutting down?"), std::string::npos) << log;
  }
}

TEST(RetryQueueTask, StopsWhenTheSleepReportsShutdown) {
  Harness h;
  h.tip = 1;
  h.stop_at_end = true;
  h.script = {[&] { h.send(1); }};
  EXPECT_EQ(h.run(), RetryQueueEnd::Stopped);
  EXPECT_EQ(h.sleeps.size(), 2u);
  EXPECT_TRUE(h.sender->is_connected());
}

TEST(RetryQueueTask, StoppableSleepEndsOnStopRequest) {
  std::stop_source source;
  auto sleep = stoppable_sleep(source.get_token());
  std::atomic<bool> result{true};
  std::thread t([&] { result = sleep(std::chrono::hours(1)); });
  source.request_stop();
  t.join();
  EXPECT_FALSE(result.load());
  EXPECT_FALSE(stoppable_sleep(source.get_token())(seconds(1)));
  std::stop_source fresh;
  EXPECT_TRUE(stoppable_sleep(fresh.get_token())(seconds(0)));
}

TEST(RetryQueueTask, TaskBodyEndsOnItsStopTokenOrWhenTheSendersGo) {
  // Stopped through the token during its first (long) sleep.
  {
    auto [runner, sender] = start_retry_queue();
    RetryQueueServices s;
    s.best_tip_height = [] { return std::optional<std::uint32_t>(7); };
    s.network = norla_chain::parameters::Network::mainnet();
    auto task = make_retry_queue_task(std::move(runner), s);
    std::stop_source stop;
    std::thread t([&] { task(stop.get_token()); });
    stop.request_stop();
    t.join();
    EXPECT_TRUE(sender.is_connected());  // the runner is kept by the task body, not dropped
  }
  // With a sleep of its own, it ends when the channel closes.
  {
    auto [runner, sender] = start_retry_queue();
    RetryQueueServices s;
    s.network = norla_chain::parameters::Network::mainnet();
    std::optional<TxSender> held(std::move(sender));
    s.sleep = [&](seconds) {
      held.reset();
      return true;
    };
    auto task = make_retry_queue_task(std::move(runner), s);
    task(std::stop_token{});
  }
}

}  // namespace
