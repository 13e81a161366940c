// Serving precomputed templates, the long-poll wait of a call's own template and the first-template latency,
// over scripted services and a manual clock: no sleeps, every wait is stepped.
#include <gtest/gtest.h>

#include <deque>

#include "norla_rpc/methods/mining/template_serving.hpp"
#include "norla_state/service/chain_tip.hpp"
#include "platform/metrics.hpp"

namespace {

using namespace norla_rpc;
using norla_chain::parameters::Network;
using Clock = std::chrono::steady_clock;
namespace tx = norla_chain::transaction;

BlockTemplate template_on(std::uint8_t parent, std::uint32_t max_time, std::uint32_t tag = 0) {
  BlockTemplate t;
  t.previous_block_hash.fill(parent);
  t.height = 100;
  t.min_time = max_time - 100;
  t.cur_time = max_time - 50;
  t.max_time = max_time;
  t.bits = 0x1f07ffff;
  t.long_poll_id.tip_height = 99;
  t.long_poll_id.mempool_transaction_count = tag;
  return t;
}

Hash32 hash_of(std::uint8_t b) {
  Hash32 h;
  h.fill(b);
  return h;
}

MinerSetup transparent_miner() {
  MinerSetup m;
  m.address.kind = tx::MinerAddress::Kind::Transparent;
  return m;
}

struct ScriptedServing final : PrecomputedTemplateServices {
  std::shared_ptr<PublishedTemplate> channel;
  std::optional<Hash32> tip;
  std::uint32_t now = 1'000'000;
  int tip_reads = 0, marks = 0;
  // Publications made while the service waits; empty: the wait times out (or reports a closed channel).
  std::deque<BlockTemplate> to_publish;
  std::vector<std::optional<std::chrono::nanoseconds>> event_timers;

  std::optional<Hash32> state_tip_hash() override {
    ++tip_reads;
    return tip;
  }
  std::uint32_t now_seconds() override { return now; }
  void mark_tip_seen() override { ++marks; }
  bool wait_template_changed(PublishedTemplate::Receiver&, std::chrono::nanoseconds) override {
    if (to_publish.empty()) return false;
    channel->publish(to_publish.front());
    to_publish.pop_front();
    return true;
  }
  TemplateEvent wait_template_event(PublishedTemplate::Receiver&, std::optional<std::chrono::nanoseconds> timer) override {
    event_timers.push_back(timer);
    if (to_publish.empty()) return TemplateEvent::Closed;
    channel->publish(to_publish.front());
    to_publish.pop_front();
    return TemplateEvent::TemplatePublished;
  }
};

TEST(RpcMiningTemplateServing, NothingAtOnceWithoutChannelTemplateOrMiner) {
  ScriptedServing s;
  s.channel = std::make_shared<PublishedTemplate>();
  const Network net = Network::mainnet();
  EXPECT_FALSE(serve_precomputed_template(nullptr, transparent_miner(), net, s, std::nullopt, s.now));
  EXPECT_FALSE(serve_precomputed_template(s.channel, transparent_miner(), net, s, std::nullopt, s.now));  // none published
  s.channel->publish(template_on(1, s.now + 600));
  EXPECT_FALSE(serve_precomputed_template(s.channel, std::nullopt, net, s, std::nullopt, s.now));
  EXPECT_EQ(s.tip_reads, 0);
  EXPECT_EQ(s.marks, 0);
}

TEST(RpcMiningTemplateServing, TemplateForTheTipIsServedWithoutAnIdentifier) {
  ScriptedServing s;
  s.channel = std::make_shared<PublishedTemplate>();
  s.tip = hash_of(2);
  s.channel->publish(template_on(1, s.now + 600, 1));   // built on the previous tip
  s.to_publish.push_back(template_on(2, s.now + 600, 2));  // the next publication fits
  auto t = serve_precomputed_template(s.channel, transparent_miner(), Network::mainnet(), s, std::nullopt, s.now);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->previous_block_hash, hash_of(2));
  EXPECT_EQ(t->long_poll_id.mempool_transaction_count, 2u);
  EXPECT_EQ(s.marks, 1);

  // No fitting publication within the bound: nothing, and the call builds its own.
  ScriptedServing miss;
  miss.channel = std::make_shared<PublishedTemplate>();
  miss.tip = hash_of(3);
  miss.channel->publish(template_on(1, miss.now + 600));
  EXPECT_FALSE(serve_precomputed_template(miss.channel, transparent_miner(), Network::mainnet(), miss, std::nullopt, miss.now));
  // Nor without a tip, nor for a template whose max time is too far ahead of the clock.
  miss.tip.reset();
  EXPECT_FALSE(serve_precomputed_template(miss.channel, transparent_miner(), Network::mainnet(), miss, std::nullopt, miss.now));
  miss.tip = hash_of(4);
  miss.channel->publish(template_on(4, miss.now + 7201));
  EXPECT_FALSE(serve_precomputed_template(miss.channel, transparent_miner(), Network::mainnet(), miss, std::nullopt, miss.now));
}

TEST(RpcMiningTemplateServing, EqualIdentifierWaitsForAChange) {
  ScriptedServing s;
  s.channel = std::make_shared<PublishedTemplate>();
  s.tip = hash_of(5);
  const BlockTemplate held = template_on(5, s.now + 30, 1);
  s.channel->publish(held);
  s.to_publish.push_back(template_on(5, s.now + 30, 2));  // a mempool change gives a new identifier
  auto t = serve_precomputed_template(s.channel, transparent_miner(), Network::mainnet(), s, held.long_poll_id, s.now);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->long_poll_id.mempool_transaction_count, 2u);
  ASSERT_EQ(s.event_timers.size(), 1u);
  EXPECT_EQ(s.event_timers[0], std::chrono::nanoseconds(std::chrono::seconds(31)));  // max time - now + 1

  // A call that began after the max time waits without the max-time timer.
  s.event_timers.clear();
  s.to_publish.push_back(template_on(5, s.now + 30, 3));
  const BlockTemplate again = *s.channel->current();
  ASSERT_TRUE(serve_precomputed_template(s.channel, transparent_miner(), Network::mainnet(), s, again.long_poll_id, s.now + 40));
  ASSERT_EQ(s.event_timers.size(), 1u);
  EXPECT_FALSE(s.event_timers[0].has_value());

  // A closed wait gives nothing.
  const BlockTemplate last = *s.channel->current();
  EXPECT_FALSE(serve_precomputed_template(s.channel, transparent_miner(), Network::mainnet(), s, last.long_poll_id, s.now));
}

TEST(RpcMiningTemplateServing, PassedMaxTimeAnswersTheHeldTemplate) {
  ScriptedServing s;
  s.channel = std::make_shared<PublishedTemplate>();
  s.tip = hash_of(6);
  const BlockTemplate held = template_on(6, s.now - 1, 1);  // stale, but regtest accepts stale templates
  s.channel->publish(held);
  const Network regtest = Network::default_regtest();
  auto t = serve_precomputed_template(s.channel, transparent_miner(), regtest, s, held.long_poll_id, s.now - 10);
  ASSERT_TRUE(t);
  EXPECT_TRUE(s.event_timers.empty());
  EXPECT_TRUE(precomputed_template_fits(held, hash_of(6), regtest, s.now));
  EXPECT_FALSE(precomputed_template_fits(held, hash_of(7), regtest, s.now));
}

TEST(RpcMiningTemplateServing, WaitBoundFollowsTheMinerAddress) {
  using Kind = tx::MinerAddress::Kind;
  struct Row {
    Kind kind;
    bool velmont, action;
    std::vector<MinerPool> refused;
    int seconds;
  };
  const Row rows[] = {
      {Kind::Transparent, false, false, {}, 1},
      {Kind::Tex, false, false, {}, 1},
      {Kind::Velmont, true, false, {}, 10},
      {Kind::Velmont, true, false, {MinerPool::Velmont}, 1},
      {Kind::Unified, false, true, {}, 10},
      {Kind::Unified, false, true, {MinerPool::Tesmara}, 10},
      {Kind::Unified, false, true, {MinerPool::Tesmara, MinerPool::Harvenel}, 1},
      {Kind::Unified, true, true, {MinerPool::Tesmara, MinerPool::Harvenel}, 10},
      {Kind::Unified, true, false, {MinerPool::Velmont}, 1},
      {Kind::Unified, false, false, {}, 1},
  };
  for (const auto& r : rows) {
    MinerSetup m;
    m.address.kind = r.kind;
    if (r.velmont) m.address.velmont.emplace();
    if (r.action) m.address.action.emplace();
    m.reject_shielded_pools = r.refused;
    EXPECT_EQ(precomputed_template_wait(m), std::chrono::seconds(r.seconds));
  }
}

// A manual clock: idle jumps to the requested time (or to the next scripted event, when sooner).
struct ManualEvents final : LongPollEvents {
  Clock::time_point start = Clock::time_point{} + std::chrono::hours(1);
  Clock::time_point t = start;
  std::uint32_t seconds_at_start = 1000;
  std::optional<Clock::time_point> addition_at, tip_change_at;
  int idles = 0;

  bool mempool_addition_received() override {
    if (addition_at && t >= *addition_at) {
      addition_at.reset();
      return true;
    }
    return false;
  }
  bool tip_changed() override { return tip_change_at && t >= *tip_change_at; }
  Clock::time_point now() override { return t; }
  std::uint32_t now_seconds() override {
    return seconds_at_start + static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(t - start).count());
  }
  void idle(Clock::time_point until) override {
    ++idles;
    Clock::time_point next = until;
    if (addition_at) next = std::min(next, *addition_at);
    if (tip_change_at) next = std::min(next, *tip_change_at);
    t = std::max(t, next);
  }
  double elapsed() const { return std::chrono::duration<double>(t - start).count(); }
};

TEST(RpcMiningTemplateServing, LongPollWaitWakesOnTheFirstEvent) {
  using namespace std::chrono_literals;
  {
    // An addition half a second in ends the wait only once the call's first second has passed.
    ManualEvents e;
    e.addition_at = e.start + 500ms;
    EXPECT_EQ(template_long_poll_wait(e, e.start + 1s, 1000, 2000), LongPollWake::MempoolAdditions);
    EXPECT_DOUBLE_EQ(e.elapsed(), 1.0);
  }
  {
    // Without events the 5-second recheck wins while the max time is still ahead.
    ManualEvents e;
    EXPECT_EQ(template_long_poll_wait(e, e.start + 1s, 1000, 2000), LongPollWake::RecheckTimer);
    EXPECT_DOUBLE_EQ(e.elapsed(), 5.0);
  }
  {
    ManualEvents e;
    e.tip_change_at = e.start + 2s;
    EXPECT_EQ(template_long_poll_wait(e, e.start + 1s, 1000, 2000), LongPollWake::TipChanged);
    EXPECT_DOUBLE_EQ(e.elapsed(), 2.0);
  }
  {
    // Max time two seconds ahead: the timer fires after (2 + 1) seconds.
    ManualEvents e;
    EXPECT_EQ(template_long_poll_wait(e, e.start + 1s, 1000, 1002), LongPollWake::MaxTime);
    EXPECT_DOUBLE_EQ(e.elapsed(), 3.0);
  }
  {
    // A call that began after the max time: only the recheck, the tip and the mempool end the wait.
    ManualEvents e;
    EXPECT_EQ(template_long_poll_wait(e, e.start + 1s, 1003, 1002), LongPollWake::RecheckTimer);
  }
  {
    // Both an addition past its deadline and a tip change: the fixed order puts the mempool first.
    ManualEvents e;
    e.addition_at = e.start + 2s;
    e.tip_change_at = e.start + 2s;
    EXPECT_EQ(template_long_poll_wait(e, e.start + 1s, 1000, 2000), LongPollWake::MempoolAdditions);
  }
}

TEST(RpcMiningTemplateServing, FirstTemplateLatencyIsRecordedOncePerTip) {
  const auto count = [] {
    auto h = platform::metrics::histogram_value(kFirstTemplateMetric);
    return h ? h->count : 0;
  };
  FirstTemplateLatency latency;
  const auto seen = Clock::now();
  const auto before = count();
  EXPECT_TRUE(latency.record(hash_of(1), seen, seen + std::chrono::milliseconds(250)));
  EXPECT_FALSE(latency.record(hash_of(1), seen, seen + std::chrono::seconds(3)));  // second template, same tip
  EXPECT_FALSE(latency.record(hash_of(2), std::nullopt));                           // that tip is gone
  EXPECT_TRUE(latency.record(hash_of(2), seen + std::chrono::seconds(1), seen + std::chrono::seconds(2)));
  EXPECT_EQ(count(), before + 2);
}

TEST(RpcMiningTemplateServing, FirstTemplateLatencyFollowsTheWatchersFirstSeenTip) {
  namespace ct = norla_state::service::chain_tip;
  const auto count = [] {
    auto h = platform::metrics::histogram_value(kFirstTemplateMetric);
    return h ? h->count : 0;
  };
  const auto tip_block = [](std::uint8_t tag) {
    ct::TipBlock t;
    t.height = norla_chain::block::Height(tag);
    t.hash.bytes = hash_of(tag);
    t.transactions = std::make_shared<const ct::TransactionList>();
    t.transaction_hashes = std::make_shared<const std::vector<norla_chain::transaction::Hash>>();
    return t;
  };
  auto [sender, watcher, change] = ct::chain_tip_new(tip_block(1), Network::default_regtest());
  FirstTemplateLatency latency;
  const auto before = count();
  const auto later = Clock::now() + std::chrono::seconds(1);
  EXPECT_FALSE(record_first_template_latency(latency, watcher, hash_of(2), later));  // not the tip
  EXPECT_TRUE(record_first_template_latency(latency, watcher, hash_of(1), later));
  EXPECT_FALSE(record_first_template_latency(latency, watcher, hash_of(1), later));  // once per tip
  sender.set_finalized_tip(tip_block(2));
  EXPECT_FALSE(record_first_template_latency(latency, watcher, hash_of(1), later));  // the tip moved on
  EXPECT_TRUE(record_first_template_latency(latency, watcher, hash_of(2), later + std::chrono::seconds(1)));
  EXPECT_EQ(count(), before + 2);
}

}  // namespace
