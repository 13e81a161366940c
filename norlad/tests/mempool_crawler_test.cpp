// The crawler with fake peers, sync status and mempool.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "mempool_test_fixture.hpp"
#include "norlad/components/mempool/crawler.hpp"
#include "platform/panic.hpp"

using namespace mempool_test;
using namespace std::chrono_literals;

namespace {

UnminedTxKey key(std::uint32_t id) { return UnminedTxKey{UnminedTxKey::Kind::Legacy, hash_of(id), {}}; }

struct CrawlPeers : CrawlPeerSet {
  std::mutex mutex;
  std::vector<UnminedTxKey> answer{key(1), key(1), key(2)};
  std::atomic<int> requests{0};
  bool fail_requests = false;
  bool wrong_answer = false;  // the peer set answers with another kind of response
  // While set, requests wait until it is cleared.
  bool hold = false;
  std::condition_variable released;
  std::optional<TaskPeerError> ready_error;
  platform::Status<TaskPeerError> ready() override {
    if (ready_error) return platform::err(*ready_error);
    return {};
  }
  platform::Result<std::vector<UnminedTxKey>, TaskPeerError> mempool_transaction_ids() override {
    ++requests;
    if (fail_requests) return platform::err(TaskPeerError(task_error::PeerSet{"request timed out"}));
    if (wrong_answer) return platform::err(TaskPeerError(task_error::NotTransactionIds{}));
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return !hold; });
    return answer;
  }
};

struct FakeMempool : CrawlMempool {
  std::mutex mutex;
  std::vector<std::vector<GossipedTx>> calls;
  std::optional<TaskMempoolError> ready_error, call_error;
  // While set, readiness waits until it is cleared (a full request buffer).
  bool hold = false;
  std::condition_variable released;
  platform::Status<TaskMempoolError> ready() override {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return !hold; });
    if (ready_error) return platform::err(*ready_error);
    return {};
  }
  platform::Status<TaskMempoolError> queue_with_replies(std::vector<GossipedTx> txs) override {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(txs));
    if (call_error) return platform::err(*call_error);
    return {};
  }
};

// Enabled for a fixed number of waits, then the watched channel closes.
struct CrawlSync : CrawlSyncStatus {
  int enabled_waits = 1;
  std::vector<std::optional<std::uint32_t>> debug_heights;
  bool idle_called = false;
  platform::Status<TaskWaitError> wait_until_crawl_enabled(std::optional<std::uint32_t> h) override {
    debug_heights.push_back(h);
    if (enabled_waits-- > 0) return {};
    return platform::err(TaskWaitError(task_error::Closed{"channel closed"}));
  }
  platform::Status<TaskWaitError> wait_until_close_to_tip_and_idle() override {
    idle_called = true;
    return {};
  }
};

struct CrawlerFixture : ::testing::Test {
  std::shared_ptr<CrawlPeers> peers = std::make_shared<CrawlPeers>();
  std::shared_ptr<CrawlSync> sync = std::make_shared<CrawlSync>();
  std::shared_ptr<FakeMempool> mempool = std::make_shared<FakeMempool>();
  std::vector<std::chrono::milliseconds> sleeps;
  Crawler crawler() {
    return Crawler{7, peers, sync, mempool, nullptr, [this](std::chrono::milliseconds d) { sleeps.push_back(d); }};
  }
};

TEST_F(CrawlerFixture, OneCrawlAsksThreePeersAndDeduplicatesEachAnswer) {
  auto r = crawl_once(crawler(), kCrawlFanOut, 10s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, CrawlEnd::Finished);
  EXPECT_EQ(peers->requests.load(), 3);
  ASSERT_EQ(mempool->calls.size(), 3u);
  for (const auto& call : mempool->calls) EXPECT_EQ(call.size(), 2u);

  // An empty answer costs no mempool call; failed peers are dropped silently.
  peers->answer.clear();
  mempool->calls.clear();
  EXPECT_TRUE(crawl_once(crawler(), kCrawlFanOut, 10s).ok());
  EXPECT_TRUE(mempool->calls.empty());
  peers->fail_requests = true;
  EXPECT_EQ(*crawl_once(crawler(), kCrawlFanOut, 10s), CrawlEnd::Finished);
  EXPECT_TRUE(mempool->calls.empty());
}

// A failed peer is dropped, but an answer of another kind is a broken invariant that ends the crawler task.
TEST_F(CrawlerFixture, WrongPeerAnswerIsABrokenInvariant) {
  peers->wrong_answer = true;
  std::string message;
  platform::catch_panic([&] { (void)crawl_once(crawler(), 1, 10s); },
                        [&](const platform::Panic& p) { message = p.message(); });
  EXPECT_EQ(message,
            "internal error: entered unreachable code: Peer set did not respond with transaction IDs to mempool crawler");
  EXPECT_TRUE(mempool->calls.empty());
}

TEST_F(CrawlerFixture, MempoolCallFailureIsIgnoredButReadinessFailureEndsTheCrawl) {
  const TaskMempoolError closed = task_error::Mempool{
      MempoolServiceError(norla_rpc::node::mempool::mempool_service_error::BufferClosed{})};
  mempool->call_error = closed;
  EXPECT_TRUE(crawl_once(crawler(), 1, 10s).ok());
  mempool->ready_error = closed;
  auto r = crawl_once(crawler(), 1, 10s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().name(), "MempoolNotReady");
  EXPECT_EQ(r.error().message(), "mempool buffer closed: is Norla shutting down?");
  EXPECT_EQ(r.error().debug(), "MempoolNotReady(Mempool(BufferClosed))");
  peers->ready_error = task_error::PeerSet{"peer set gone"};
  auto stopped = crawl_once(crawler(), 1, 10s);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().name(), "PeersNotReady");
  EXPECT_EQ(stopped.error().message(), "peer set gone");
  // A stop of the task's own is told apart from the peer set's failure.
  peers->ready_error = task_error::Stopped{};
  auto own = crawl_once(crawler(), 1, 10s);
  ASSERT_FALSE(own.ok());
  ASSERT_NE(own.error().get_if<crawl_error::PeersNotReady>(), nullptr);
  EXPECT_TRUE(own.error().get_if<crawl_error::PeersNotReady>()->cause.is<task_error::Stopped>());
  EXPECT_EQ(own.error().message(), "the task was asked to stop");
}

TEST_F(CrawlerFixture, TaskCrawlsWhileEnabledAndEndsWhenTheChannelCloses) {
  sync->enabled_waits = 2;
  const auto err = mempool_crawler_task(crawler());
  EXPECT_EQ(err, "channel closed");
  EXPECT_EQ(peers->requests.load(), 6);
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{kCrawlInterval, kCrawlInterval}));
  EXPECT_EQ(sync->debug_heights.front(), std::optional<std::uint32_t>(7));
  EXPECT_FALSE(sync->idle_called);
}

// With the default sleep, a stop during a crawl cuts the 73-second wait after it short, and the task ends.
TEST_F(CrawlerFixture, StopEndsTheDefaultSleepAndTheTask) {
  struct StoppingPeers : CrawlPeers {
    std::stop_source* stop = nullptr;
    platform::Result<std::vector<UnminedTxKey>, TaskPeerError> mempool_transaction_ids() override {
      stop->request_stop();
      return CrawlPeers::mempool_transaction_ids();
    }
  };
  for (const bool initial : {false, true}) {
    SCOPED_TRACE(initial ? "after the initial crawl" : "after a regular crawl");
    std::stop_source stop;
    auto stopping = std::make_shared<StoppingPeers>();
    stopping->stop = &stop;
    sync->enabled_waits = 1000;
    auto c = crawler();
    c.peers = stopping;
    c.sleep = nullptr;
    c.stop = stop.get_token();
    if (initial) c.initial_crawl_hook = [] { return std::size_t{1}; };
    EXPECT_EQ(mempool_crawler_task(std::move(c)), kCrawlerStopped);
    EXPECT_EQ(stopping->requests.load(), initial ? 1 : 3);  // one crawl only
  }
}

TEST_F(CrawlerFixture, InitialCrawlFanOutFollowsOpenConnections) {
  struct Row {
    std::size_t open, fan_out;
  };
  for (const Row r : {Row{0, 1}, Row{1, 1}, Row{2, 2}, Row{3, 3}, Row{5, 3}}) EXPECT_EQ(initial_crawl_fan_out(r.open), r.fan_out);

  sync->enabled_waits = 0;
  int hook_calls = 0;
  auto c = crawler();
  c.initial_crawl_hook = [&] {
    ++hook_calls;
    return std::size_t{0};
  };
  EXPECT_EQ(mempool_crawler_task(std::move(c)), "channel closed");
  EXPECT_TRUE(sync->idle_called);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(peers->requests.load(), 1);  // zero open connections still ask one peer
}

// The initial crawl waits for the peer set inside each request: a readiness failure drops that answer only,
// and the pause and the main loop follow; a regular crawl ends on it.
TEST_F(CrawlerFixture, InitialCrawlDropsAPeerReadinessFailure) {
  peers->ready_error = task_error::PeerSet{"peer set gone"};
  sync->enabled_waits = 0;
  auto c = crawler();
  c.initial_crawl_hook = [] { return std::size_t{3}; };
  EXPECT_EQ(mempool_crawler_task(std::move(c)), "channel closed");
  EXPECT_EQ(peers->requests.load(), 0);
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{kCrawlInterval}));
  EXPECT_TRUE(mempool->calls.empty());

  sync->enabled_waits = 1;
  EXPECT_EQ(mempool_crawler_task(crawler()), "peer set gone");
}

TEST_F(CrawlerFixture, SlowCrawlTimesOut) {
  {
    std::lock_guard lock(peers->mutex);
    peers->hold = true;
  }
  auto c = crawler();
  auto r = crawl_once(c, kCrawlFanOut, 20ms);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, CrawlEnd::TimedOut);
  EXPECT_TRUE(mempool->calls.empty());
  EXPECT_EQ(c.requests->running(), kCrawlFanOut);  // the abandoned requests are still the crawler's
  {
    std::lock_guard lock(peers->mutex);
    peers->hold = false;
  }
  peers->released.notify_all();  // the abandoned requests finish into a box nobody reads
  c.requests->join_all();
  EXPECT_EQ(c.requests->size(), 0u);
  EXPECT_TRUE(mempool->calls.empty());
}

// A mempool whose readiness blocks does not hold the crawl past its deadline, and once it is ready the
// abandoned ids are not sent.
TEST_F(CrawlerFixture, BlockedMempoolReadinessTimesTheCrawlOut) {
  {
    std::lock_guard lock(mempool->mutex);
    mempool->hold = true;
  }
  auto c = crawler();
  auto r = crawl_once(c, kCrawlFanOut, 20ms);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, CrawlEnd::TimedOut);
  {
    std::lock_guard lock(mempool->mutex);
    mempool->hold = false;
  }
  mempool->released.notify_all();
  c.requests->join_all();
  EXPECT_TRUE(mempool->calls.empty());
}

}  // namespace
