// The block gossip task against a scripted broadcast service: committed tips only once close to the tip,
// submitted blocks at once and superseded while the peer set is busy, and the three ways the task ends.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>
#include <variant>
#include <vector>

#include "norlad/components/sync/gossip.hpp"
#include "platform/metrics.hpp"

namespace {

using namespace norlad::components::sync;
using namespace norlad::components::sync::gossip;
using norla_state::service::chain_tip::ChainTipSender;
using norla_state::service::chain_tip::TipBlock;
using namespace std::chrono_literals;

constexpr auto kWait = 10s;  // generous bound for anything that should happen soon

BlockHash hash_of(std::uint8_t n) {
  BlockHash h;
  h.bytes.fill(n);
  return h;
}

TipBlock tip(std::uint8_t n, std::uint32_t height) {
  TipBlock t;
  t.hash = hash_of(n);
  t.height = Height(height);
  t.previous_block_hash = hash_of(static_cast<std::uint8_t>(n - 1));
  return t;
}

struct Announcement {
  bool to_all = false;
  BlockHash hash;
  bool has_advertiser = false;
};

class NeverAnswers final : public PendingResponse {
 public:
  std::optional<NetworkResult> wait_until(Instant deadline) override {
    std::this_thread::sleep_until(std::min(deadline, Clock::now() + 50ms));
    return std::nullopt;
  }
};

// A broadcast service whose readiness the test opens and closes, or fails for good; it tells the task's
// wake-up of each change, as the node's service does.
class FakeBroadcast final : public NetworkService {
 public:
  // Off: a service that cannot tell, which the task waits for in turns with the channel.
  bool notifies = true;
  bool notify_readiness(std::shared_ptr<platform::channel::Notifier> n) override {
    std::lock_guard lk(mu_);
    if (!notifies) return false;
    notifier_ = std::move(n);
    return true;
  }
  platform::Result<bool, BoxedError> ready_until(Instant deadline) override {
    std::unique_lock lk(mu_);
    ++readiness_checks_;
    cv_.notify_all();
    cv_.wait_until(lk, deadline, [&] { return ready_ || failed_; });
    if (failed_) return platform::err(BoxedError::of("peer set stopped"));
    return ready_;
  }
  std::shared_ptr<PendingResponse> call(NetworkRequest request) override {
    std::unique_lock lk(mu_);
    Announcement a;
    if (auto* all = std::get_if<norla_network::req::AdvertiseBlockToAll>(&request)) {
      a.to_all = true;
      a.hash = all->hash;
    } else if (auto* one = std::get_if<norla_network::req::AdvertiseBlock>(&request)) {
      a.hash = one->hash;
      a.has_advertiser = one->advertiser.has_value();
    }
    calls_.push_back(a);
    cv_.notify_all();
    cv_.wait(lk, [&] { return !hold_; });
    if (!answer_) return std::make_shared<NeverAnswers>();
    return ready_response(NetworkResponse(norla_network::rsp::Nil{}));
  }

  void set_ready(bool r) {
    {
      std::lock_guard lk(mu_);
      ready_ = r;
      cv_.notify_all();
    }
    tell();
  }
  void fail() {
    {
      std::lock_guard lk(mu_);
      failed_ = true;
      cv_.notify_all();
    }
    tell();
  }
  void set_answer(bool a) {
    std::lock_guard lk(mu_);
    answer_ = a;
  }
  // While held, a call is recorded and then waits until the hold is let go.
  void hold_calls(bool h) {
    std::lock_guard lk(mu_);
    hold_ = h;
    cv_.notify_all();
  }
  // Waits until `n` announcements were made.
  std::vector<Announcement> wait_calls(std::size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, kWait, [&] { return calls_.size() >= n; });
    return calls_;
  }
  // Waits until the task has asked for readiness `n` more times than before.
  void wait_readiness_checks(std::size_t more) {
    std::unique_lock lk(mu_);
    const auto target = readiness_checks_ + more;
    cv_.wait_for(lk, kWait, [&] { return readiness_checks_ >= target; });
  }
  std::vector<Announcement> calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  void tell() {
    std::shared_ptr<platform::channel::Notifier> n;
    {
      std::lock_guard lk(mu_);
      n = notifier_;
    }
    if (n) n->notify();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = true;
  bool failed_ = false;
  bool answer_ = true;
  bool hold_ = false;
  std::size_t readiness_checks_ = 0;
  std::vector<Announcement> calls_;
  std::shared_ptr<platform::channel::Notifier> notifier_;
};

// The points the task has passed, for waiting on the task instead of sleeping.
class PointLog {
 public:
  void pass(GossipPoint p) {
    {
      std::lock_guard lk(mu_);
      ++counts_[static_cast<std::size_t>(p)];
    }
    cv_.notify_all();
  }
  std::size_t count(GossipPoint p) {
    std::lock_guard lk(mu_);
    return counts_[static_cast<std::size_t>(p)];
  }
  // Waits until the task has passed `p` `more` times more than `seen`; false when it did not in time.
  bool wait(GossipPoint p, std::size_t seen, std::size_t more = 1) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kWait, [&] { return counts_[static_cast<std::size_t>(p)] >= seen + more; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::array<std::size_t, 4> counts_{};
};

// Joined answer threads, so no answer wait outlives the test.
struct AnswerThreads {
  std::mutex mu;
  std::vector<std::thread> threads;
  void spawn(std::function<void()> f) {
    std::lock_guard lk(mu);
    threads.emplace_back(std::move(f));
  }
  ~AnswerThreads() {
    for (auto& t : threads) t.join();
  }
};

struct GossipFixture {
  // The main network: regtest's policy would always read close to the tip.
  norla_chain::parameters::Network network = norla_chain::parameters::Network::mainnet();
  std::optional<std::pair<SyncStatus, RecentSyncLengths>> status_pair{SyncStatus::create(network)};
  std::optional<ChainTipSender> tip_sender;
  std::optional<ChainTipChange> change;
  std::shared_ptr<FakeBroadcast> broadcast = std::make_shared<FakeBroadcast>();
  std::shared_ptr<AnswerThreads> answers = std::make_shared<AnswerThreads>();
  std::shared_ptr<PointLog> points = std::make_shared<PointLog>();
  std::future<BlockGossipError> task;

  GossipFixture() {
    auto [sender, watcher, ch] = norla_state::service::chain_tip::chain_tip_new(tip(1, 0), network);
    // The follower has reported the initial tip already, like a running node's.
    auto first = ch.wait_for_tip_change();
    EXPECT_TRUE(first.ok());
    tip_sender.emplace(std::move(sender));
    change.emplace(std::move(ch));
  }
  RecentSyncLengths& lengths() { return status_pair->second; }
  void close_to_tip() {
    for (int i = 0; i < 3; ++i) lengths().push_extend_tips_length(0);
  }
  void far_from_tip() {
    for (int i = 0; i < 3; ++i) lengths().push_extend_tips_length(500);
  }
  void start(std::optional<SubmittedBlockReceiver> rx, std::chrono::nanoseconds timeout = 6s,
             std::chrono::nanoseconds slice = 5ms, std::stop_token stop = {}) {
    GossipOptions opts;
    opts.announcement_timeout = timeout;
    opts.poll_slice = slice;
    opts.stop_token = std::move(stop);
    auto answers_ref = answers;
    opts.spawn = [answers_ref](std::function<void()> f) { answers_ref->spawn(std::move(f)); };
    opts.observe = [points = points](GossipPoint p) { points->pass(p); };
    task = std::async(std::launch::async, [status = status_pair->first, ch = *change, net = broadcast,
                                           rx = std::move(rx), opts]() mutable {
      return block_gossip_task(std::move(status), std::move(ch), std::move(net), std::move(rx), opts);
    });
  }
  // Fails the peer set and drops the tip sender: the task ends at whichever wait it is in.
  BlockGossipError stop() {
    broadcast->fail();
    tip_sender.reset();
    if (task.wait_for(kWait) != std::future_status::ready) {
      ADD_FAILURE() << "gossip task did not end";
      std::abort();
    }
    return task.get();
  }
  void commit(std::uint8_t n, std::uint32_t height) { tip_sender->set_best_non_finalized_tip(tip(n, height)); }
  // Runs `act`, then waits until the task, having seen what it did, waits for the peer set again.
  bool then_waits_for_peers(const std::function<void()>& act) {
    const auto seen = points->count(GossipPoint::WaitingForPeers);
    act();
    return points->wait(GossipPoint::WaitingForPeers, seen);
  }
};

std::uint64_t outcomes(const char* outcome) {
  return platform::metrics::counter_value("sync.mined.block.announcement.outcomes.total", {{"outcome", outcome}})
      .value_or(0);
}

TEST(SyncGossip, CommittedTipsWaitUntilCloseToTipAndAnnounceTheNewest) {
  GossipFixture f;
  f.far_from_tip();
  const auto completed_before = outcomes("completed");
  f.start(std::nullopt);
  // Far behind: nothing goes out while the status says so, however often the tip changes.
  f.commit(2, 1);
  ASSERT_TRUE(f.points->wait(GossipPoint::HeldBackFarFromTip, 0));
  f.commit(3, 2);
  ASSERT_TRUE(f.points->wait(GossipPoint::HeldBackFarFromTip, 1));
  f.far_from_tip();  // a status still far from the tip is looked at and changes nothing
  ASSERT_TRUE(f.points->wait(GossipPoint::HeldBackFarFromTip, 2));
  EXPECT_TRUE(f.broadcast->calls().empty());
  f.close_to_tip();
  auto calls = f.broadcast->wait_calls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].to_all);
  EXPECT_FALSE(calls[0].has_advertiser);
  EXPECT_EQ(calls[0].hash, hash_of(3));  // the newer of the two tips, once
  f.commit(4, 3);
  calls = f.broadcast->wait_calls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].hash, hash_of(4));
  const auto err = f.stop();
  EXPECT_EQ(err.kind, BlockGossipError::Kind::TipChange);
  EXPECT_EQ(err.message(), "chain tip sender was dropped");
  // Committed tips record no announcement metrics.
  EXPECT_EQ(outcomes("completed"), completed_before);
}

TEST(SyncGossip, SubmittedBlocksGoToAllPeersWhileFarFromTipAndCountOutcomes) {
  GossipFixture f;
  f.far_from_tip();
  auto [tx, rx] = submitted_block_channel();
  const auto completed_before = outcomes("completed");
  const auto failed_before = outcomes("failed");
  f.start(std::move(rx), 50ms);
  ASSERT_TRUE(tx.try_send(hash_of(7), Height(7)));
  auto calls = f.broadcast->wait_calls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].to_all);
  EXPECT_EQ(calls[0].hash, hash_of(7));
  // An announcement nobody answers within the time-out counts as failed and holds nothing up.
  f.broadcast->set_answer(false);
  ASSERT_TRUE(tx.try_send(hash_of(8), Height(8)));
  ASSERT_TRUE(tx.try_send(hash_of(9), Height(9)));
  calls = f.broadcast->wait_calls(3);
  ASSERT_EQ(calls.size(), 3u);
  f.stop();
  f.answers.reset();  // joins the answer waits
  EXPECT_EQ(outcomes("completed") - completed_before, 1u);
  EXPECT_EQ(outcomes("failed") - failed_before, 2u);
  ASSERT_TRUE(platform::metrics::histogram_value("sync.mined.block.announcement.duration_seconds").has_value());
}

TEST(SyncGossip, SubmittedBlocksArrivingWhileBusyAreSupersededByTheNewest) {
  for (const bool notifies : {true, false}) {
    SCOPED_TRACE(notifies ? "service wakes the task" : "service waited for in turns");
    GossipFixture f;
    auto [tx, rx] = submitted_block_channel();
    f.broadcast->notifies = notifies;
    f.broadcast->set_ready(false);
    f.start(std::move(rx));
    if (notifies) {
      // Each block wakes the task, which takes it up and waits for the peer set again.
      for (std::uint8_t n : {10, 11, 12})
        ASSERT_TRUE(f.then_waits_for_peers([&] { ASSERT_TRUE(tx.try_send(hash_of(n), Height(n))); }));
    } else {
      ASSERT_TRUE(tx.try_send(hash_of(10), Height(10)));
      f.broadcast->wait_readiness_checks(2);  // the first block is in hand and waiting
      ASSERT_TRUE(tx.try_send(hash_of(11), Height(11)));
      ASSERT_TRUE(tx.try_send(hash_of(12), Height(12)));
      f.broadcast->wait_readiness_checks(3);  // a channel look follows every readiness wait
    }
    const auto waits = f.points->count(GossipPoint::WaitingForBlock);
    f.broadcast->set_ready(true);
    // Once the announcement is out the task waits for the next block: the superseded ones are gone for good.
    ASSERT_TRUE(f.points->wait(GossipPoint::WaitingForBlock, waits));
    auto calls = f.broadcast->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].to_all);
    EXPECT_EQ(calls[0].hash, hash_of(12));
    f.stop();
  }
}

TEST(SyncGossip, SetAsideCommittedTipFollowsTheSubmittedBlockUnlessThatIsTheTip) {
  struct Case {
    const char* name;
    bool submitted_becomes_tip;
    std::size_t expected_calls;
  };
  for (const Case c : {Case{"submitted block is not the tip", false, 2}, Case{"submitted block is the tip", true, 1}}) {
    SCOPED_TRACE(c.name);
    GossipFixture f;
    f.close_to_tip();
    auto [tx, rx] = submitted_block_channel();
    f.broadcast->set_ready(false);
    f.start(std::move(rx));
    // The committed tip waits for the peer set.
    ASSERT_TRUE(f.then_waits_for_peers([&] { f.commit(2, 1); }));
    if (c.submitted_becomes_tip) {
      ASSERT_TRUE(f.then_waits_for_peers([&] { f.commit(5, 2); }));
    }
    ASSERT_TRUE(f.then_waits_for_peers([&] { ASSERT_TRUE(tx.try_send(hash_of(5), Height(2))); }));
    const auto skipped = f.points->count(GossipPoint::SkippedAnnouncedTip);
    f.broadcast->set_ready(true);
    auto calls = f.broadcast->wait_calls(c.expected_calls);
    ASSERT_GE(calls.size(), 1u);
    EXPECT_TRUE(calls[0].to_all);
    EXPECT_EQ(calls[0].hash, hash_of(5));
    if (c.expected_calls == 2) {
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_FALSE(calls[1].to_all);
      EXPECT_EQ(calls[1].hash, hash_of(2));
    } else {
      // The commit of the announced block shows up and is passed over, not announced again.
      ASSERT_TRUE(f.points->wait(GossipPoint::SkippedAnnouncedTip, skipped));
      EXPECT_EQ(f.broadcast->calls().size(), 1u);
    }
    f.stop();
  }
}

TEST(SyncGossip, ClosedOrMissingSubmittedChannelStillAnnouncesTips) {
  for (const bool with_channel : {true, false}) {
    SCOPED_TRACE(with_channel ? "closed channel" : "no channel");
    GossipFixture f;
    f.close_to_tip();
    std::optional<SubmittedBlockReceiver> rx;
    if (with_channel) {
      auto [tx, r] = submitted_block_channel();
      rx.emplace(std::move(r));
    }  // the sender is dropped here: the channel is closed
    f.start(std::move(rx));
    f.commit(2, 1);
    auto calls = f.broadcast->wait_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].to_all);
    EXPECT_EQ(calls[0].hash, hash_of(2));
    f.stop();
  }
}

TEST(SyncGossip, EndsWhenThePeerSetTheTipOrTheStatusSenderIsGone) {
  {
    GossipFixture f;
    auto [tx, rx] = submitted_block_channel();
    f.broadcast->set_ready(false);
    f.start(std::move(rx));
    ASSERT_TRUE(f.then_waits_for_peers([&] { ASSERT_TRUE(tx.try_send(hash_of(10), Height(10))); }));
    f.broadcast->fail();
    ASSERT_EQ(f.task.wait_for(kWait), std::future_status::ready);
    const auto err = f.task.get();
    EXPECT_EQ(err.kind, BlockGossipError::Kind::PeerSetReadiness);
    EXPECT_EQ(err.message(), "permanent peer set failure");
    EXPECT_EQ(err.debug(), "PeerSetReadiness(peer set stopped)");
    EXPECT_TRUE(f.broadcast->calls().empty());
  }
  {
    GossipFixture f;
    f.start(std::nullopt);
    f.tip_sender.reset();
    ASSERT_EQ(f.task.wait_for(kWait), std::future_status::ready);
    const auto err = f.task.get();
    EXPECT_EQ(err.kind, BlockGossipError::Kind::TipChange);
    EXPECT_EQ(err.message(), "chain tip sender was dropped");
  }
  {
    GossipFixture f;
    f.far_from_tip();
    f.start(std::nullopt);
    f.commit(2, 1);
    f.status_pair.reset();  // the syncer is gone
    ASSERT_EQ(f.task.wait_for(kWait), std::future_status::ready);
    const auto err = f.task.get();
    EXPECT_EQ(err.kind, BlockGossipError::Kind::SyncStatus);
    EXPECT_EQ(err.message(), "sync status sender was dropped");
  }
}

// The commit of an announced submitted block is passed over; when the tip sender is already gone by then, the
// task still sees that and ends instead of waiting for a wake-up that was told before.
TEST(SyncGossip, APassedOverTipIsFollowedByTheTipSenderGoing) {
  GossipFixture f;
  f.far_from_tip();
  auto [tx, rx] = submitted_block_channel();
  f.start(std::move(rx));
  // The block's commit is held back far from the tip, then the block itself is submitted and announced.
  f.commit(5, 2);
  ASSERT_TRUE(f.points->wait(GossipPoint::HeldBackFarFromTip, 0));
  f.broadcast->hold_calls(true);
  ASSERT_TRUE(tx.try_send(hash_of(5), Height(2)));
  ASSERT_EQ(f.broadcast->wait_calls(1).size(), 1u);
  // While the announcement is out, the node gets close to the tip and the tip sender goes.
  f.close_to_tip();
  f.tip_sender.reset();
  f.broadcast->hold_calls(false);
  ASSERT_EQ(f.task.wait_for(kWait), std::future_status::ready);
  const auto err = f.task.get();
  EXPECT_EQ(err.message(), "chain tip sender was dropped");
  EXPECT_EQ(f.points->count(GossipPoint::SkippedAnnouncedTip), 1u);
  EXPECT_EQ(f.broadcast->calls().size(), 1u);
}

// With slices of an hour only the stop's wake can end the task, in the tip wait or in the closeness wait.
TEST(SyncGossip, AStopEndsTheTaskInTheTipAndClosenessWaits) {
  for (const bool committed : {false, true}) {
    GossipFixture f;
    f.far_from_tip();
    std::stop_source source;
    f.start(std::nullopt, 6s, std::chrono::hours(1), source.get_token());
    if (committed) f.commit(2, 1);
    source.request_stop();
    ASSERT_EQ(f.task.wait_for(kWait), std::future_status::ready) << committed;
    const auto err = f.task.get();
    EXPECT_EQ(err.source, "block gossip task stopped") << committed;
    EXPECT_TRUE(f.broadcast->calls().empty()) << committed;
  }
}

TEST(SyncGossip, SubmittedChannelIsBoundedAndClosesForSenders) {
  auto [tx, rx] = submitted_block_channel(2);
  EXPECT_TRUE(tx.try_send(hash_of(1), Height(1)));
  auto copy = tx;
  EXPECT_TRUE(copy.try_send(hash_of(2), Height(2)));
  EXPECT_FALSE(tx.try_send(hash_of(3), Height(3)));  // full: dropped, never waits
  EXPECT_EQ(rx.try_recv().block->hash, hash_of(1));
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(copy.try_send(hash_of(4), Height(4)));
  auto [tx2, rx2] = submitted_block_channel();
  { auto gone = std::move(tx2); }
  EXPECT_EQ(rx2.try_recv().status, SubmittedBlockReceiver::Wait::Closed);
}

}  // namespace
