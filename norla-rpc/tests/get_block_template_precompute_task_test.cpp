// The precompute task's template builder loop over a scripted state and a manual clock: builds on a new tip
// and refreshes with the mempool, rebuilds on tip changes and mempool additions, publishes a candidate's
// template without building when the tip reaches it, drops a refresh built on a moved tip, warns once per
// failure streak, and stops at the largest heights. No sleeps: every wait is a scripted step.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "norla_rpc/methods/types/get_block_template/precompute_task.hpp"

namespace {

using namespace norla_rpc;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

Hash32 hash_of(std::uint8_t b) {
  Hash32 h;
  h.fill(b);
  return h;
}

struct Build {
  std::optional<Hash32> candidate;
  bool with_mempool;
  Hash32 parent;
};

struct ScriptedLoop final : PrecomputeLoopServices {
  Clock::time_point t = Clock::time_point{} + 1h;
  int subscribe_failures = 0;
  int sync_failures = 0;
  std::optional<std::pair<std::uint32_t, Hash32>> tip = std::make_pair(10u, hash_of(10));
  std::optional<TemplateChainInfo> candidate;
  std::optional<Hash32> state_tip_override;  // the Tip read sees another tip than the watcher
  std::vector<Build> builds;
  std::function<PrecomputeOutcome(const Build&)> build_result;  // empty: a template on the parent
  Clock::duration build_time = 100ms;
  std::vector<std::uint32_t> awaited, ensured;
  std::vector<Clock::duration> sleeps;
  std::vector<PrecomputeWait> waits;
  // Each step may change the scripted state and names the event that ended the wait; none left: shutdown.
  std::deque<std::function<PrecomputeWake(ScriptedLoop&)>> script;

  platform::Status<CandidateSubscriptionError> subscribe_candidates() override {
    if (subscribe_failures > 0) {
      --subscribe_failures;
      return platform::err(CandidateSubscriptionError(
          candidate_subscription_error::Read{norla_state::service::read::ReadError::msg("state is starting")}));
    }
    return {};
  }
  platform::Status<RpcError> sync_gate() override {
    if (sync_failures > 0) {
      --sync_failures;
      return platform::err(RpcError{-10, "not synced"});
    }
    return {};
  }
  void mark_seen() override {}
  std::optional<std::pair<std::uint32_t, Hash32>> best_tip() override { return tip; }
  std::optional<TemplateChainInfo> mining_candidate() override { return candidate; }
  PrecomputeOutcome build(const std::optional<TemplateChainInfo>& c, bool with_mempool) override {
    if (!c && !tip) return RpcError{0, "Norla's state is empty, wait until it syncs to the chain tip"};
    Build b{c ? std::optional<Hash32>(c->tip_hash) : std::nullopt, with_mempool, c ? c->tip_hash : tip->second};
    builds.push_back(b);
    t += build_time;
    if (build_result) return build_result(b);
    BlockTemplate out;
    out.previous_block_hash = b.parent;
    out.long_poll_id.mempool_transaction_count = static_cast<std::uint32_t>(builds.size());
    return out;
  }
  norla_state::service::read::ReadResult<std::optional<Hash32>> state_tip() override {
    if (state_tip_override) return std::optional<Hash32>(*state_tip_override);
    return tip ? std::optional<Hash32>(tip->second) : std::nullopt;
  }
  void resubscribe_mempool() override {}
  void await_coinbase(std::uint32_t h) override { awaited.push_back(h); }
  void ensure_coinbase(std::uint32_t h) override { ensured.push_back(h); }
  Clock::time_point now() override { return t; }
  void sleep(std::chrono::nanoseconds d) override {
    sleeps.push_back(d);
    t += d;
  }
  PrecomputeWake wait(const PrecomputeWait& w) override {
    waits.push_back(w);
    if (script.empty()) return PrecomputeWake::TipClosed;
    auto step = std::move(script.front());
    script.pop_front();
    return step(*this);
  }

  void move_tip(std::uint8_t b) { tip = std::make_pair(tip->first + 1, hash_of(b)); }
};

TEST(GetBlockTemplatePrecomputeTask, StartUpWarnsOnceWhileTheStateIsUnavailable) {
  ScriptedLoop s;
  s.subscribe_failures = 3;
  s.sync_failures = 2;
  PublishedTemplate channel;
  PrecomputeLoopCounters counters;
  run_template_builder_loop(s, channel, counters);
  EXPECT_EQ(counters.state_unavailable_warnings, 1);
  EXPECT_EQ(s.sleeps, (std::vector<Clock::duration>(5, 1s)));  // three subscription and two sync retries
  EXPECT_EQ(counters.passes, 1);
}

TEST(GetBlockTemplatePrecomputeTask, NewTipBuildsAtOnceThenRefreshesWithTheMempool) {
  ScriptedLoop s;
  s.script.push_back([](ScriptedLoop& l) {
    l.move_tip(11);
    return PrecomputeWake::TipChanged;
  });
  PublishedTemplate channel;
  PrecomputeLoopCounters counters;
  run_template_builder_loop(s, channel, counters);

  ASSERT_EQ(s.builds.size(), 4u);
  const bool mempool[] = {false, true, false, true};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_FALSE(s.builds[i].candidate);
    EXPECT_EQ(s.builds[i].with_mempool, mempool[i]) << i;
  }
  EXPECT_EQ(s.builds[2].parent, hash_of(11));
  EXPECT_EQ(counters.published, 4);
  EXPECT_EQ(channel.current()->previous_block_hash, hash_of(11));
  EXPECT_EQ(s.awaited, (std::vector<std::uint32_t>{11, 12}));   // the coinbase of each next height
  EXPECT_EQ(s.ensured, (std::vector<std::uint32_t>{12, 13}));   // and the one after, built ahead

  // After a refresh the wait watches candidates, mempool additions spaced by at least a second, and 5 s.
  const auto& w = s.waits[0];
  EXPECT_TRUE(w.candidate_with_value);
  ASSERT_TRUE(w.mempool_deadline && w.timer);
  EXPECT_EQ(*w.timer - *w.mempool_deadline, 4s);
}

TEST(GetBlockTemplatePrecomputeTask, MempoolAdditionRefreshesWithoutTheImmediateBuild) {
  ScriptedLoop s;
  s.build_time = 3s;  // slow builds space the refreshes by their own duration
  s.script.push_back([](ScriptedLoop&) { return PrecomputeWake::MempoolAdditions; });
  s.script.push_back([](ScriptedLoop&) { return PrecomputeWake::Timer; });
  PublishedTemplate channel;
  PrecomputeLoopCounters counters;
  run_template_builder_loop(s, channel, counters);
  // First pass: immediate and refresh; then only refreshes, as a template for the tip is out.
  ASSERT_EQ(s.builds.size(), 4u);
  EXPECT_FALSE(s.builds[0].with_mempool);
  EXPECT_TRUE(s.builds[1].with_mempool);
  EXPECT_TRUE(s.builds[2].with_mempool);
  EXPECT_TRUE(s.builds[3].with_mempool);
  ASSERT_GE(s.waits.size(), 1u);
  EXPECT_EQ(*s.waits[0].timer - *s.waits[0].mempool_deadline, 2s);  // 5 s refresh, 3 s spacing
  EXPECT_EQ(channel.current()->long_poll_id.mempool_transaction_count, 4u);
}

TEST(GetBlockTemplatePrecomputeTask, CandidateTemplateIsPublishedWithoutABuildWhenTheTipReachesIt) {
  ScriptedLoop s;
  TemplateChainInfo c;
  c.tip_hash = hash_of(20);
  c.tip_height = 11;
  s.candidate = c;
  s.script.push_back([](ScriptedLoop& l) {  // the candidate is committed: the tip moves onto it
    l.candidate.reset();
    l.tip = std::make_pair(11u, hash_of(20));
    return PrecomputeWake::TipChanged;
  });
  PublishedTemplate channel;
  PrecomputeLoopCounters counters;
  run_template_builder_loop(s, channel, counters);

  ASSERT_EQ(s.builds.size(), 2u);
  EXPECT_EQ(s.builds[0].candidate, hash_of(20));  // built ahead on the candidate
  EXPECT_FALSE(s.builds[0].with_mempool);
  EXPECT_FALSE(s.builds[1].candidate);             // then only the refresh: no immediate build for the tip
  EXPECT_TRUE(s.builds[1].with_mempool);
  EXPECT_EQ(counters.published, 2);
  EXPECT_EQ(s.awaited.front(), 12u);
  EXPECT_TRUE(s.waits[0].any_candidate_change);
}

TEST(GetBlockTemplatePrecomputeTask, PendingCandidateTemplateIsDroppedWhenTheTipMovesElsewhere) {
  ScriptedLoop s;
  TemplateChainInfo c;
  c.tip_hash = hash_of(20);
  c.tip_height = 11;
  s.candidate = c;
  s.script.push_back([](ScriptedLoop& l) {
    l.candidate.reset();
    l.tip = std::make_pair(11u, hash_of(30));  // a competing block won
    return PrecomputeWake::TipChanged;
  });
  PublishedTemplate channel;
  PrecomputeLoopCounters counters;
  run_template_builder_loop(s, channel, counters);
  ASSERT_EQ(s.builds.size(), 3u);  // candidate, then immediate and refresh for the new tip
  EXPECT_EQ(s.builds[1].parent, hash_of(30));
  EXPECT_FALSE(channel.is_for_parent(hash_of(20)));
  EXPECT_EQ(channel.current()->previous_block_hash, hash_of(30));
}

TEST(GetBlockTemplatePrecomputeTask, RefreshOnAMovedTipIsDroppedAndFailuresWarnOnce) {
  {
    ScriptedLoop s;
    s.state_tip_override = hash_of(99);  // the Tip read already sees a newer block
    s.build_result = [](const Build& b) -> PrecomputeOutcome {
      BlockTemplate t;
      t.previous_block_hash = b.parent;
      return t;
    };
    PublishedTemplate channel;
    PrecomputeLoopCounters counters;
    run_template_builder_loop(s, channel, counters, 2);
    EXPECT_EQ(counters.published, 1);  // only the immediate build; both refreshes were dropped
    EXPECT_TRUE(s.waits.empty());      // and the next pass started at once
  }
  {
    ScriptedLoop s;
    int refreshes = 0;
    s.build_result = [&](const Build& b) -> PrecomputeOutcome {
      if (b.with_mempool && ++refreshes <= 2) return RpcError{0, "mempool is not active: wait for Norla to sync to the tip"};
      if (b.with_mempool && refreshes == 3) return std::monostate{};  // the mempool has not seen the tip yet
      BlockTemplate t;
      t.previous_block_hash = b.parent;
      return t;
    };
    for (int i = 0; i < 3; ++i) s.script.push_back([](ScriptedLoop&) { return PrecomputeWake::Timer; });
    PublishedTemplate channel;
    PrecomputeLoopCounters counters;
    run_template_builder_loop(s, channel, counters);
    EXPECT_EQ(counters.build_failure_warnings, 1);
    EXPECT_EQ(counters.recoveries, 1);
    // After a failure or no template the loop retries after a second.
    ASSERT_GE(s.waits.size(), 3u);
    EXPECT_FALSE(s.waits[0].mempool_deadline);
    EXPECT_TRUE(s.waits[0].timer.has_value());
    EXPECT_TRUE(channel.current());  // the immediate template stayed published throughout
  }
}

TEST(GetBlockTemplatePrecomputeTask, EmptyStateWaitsForItsFirstBlockWithoutWarning) {
  ScriptedLoop s;
  s.tip.reset();  // the genesis block is not committed yet
  s.script.push_back([](ScriptedLoop&) { return PrecomputeWake::Timer; });
  s.script.push_back([](ScriptedLoop& l) {
    l.tip = std::make_pair(0u, hash_of(0));
    return PrecomputeWake::TipChanged;
  });
  PublishedTemplate channel;
  PrecomputeLoopCounters counters;
  run_template_builder_loop(s, channel, counters);
  EXPECT_EQ(counters.build_failure_warnings, 0);
  EXPECT_EQ(counters.recoveries, 0);
  // Two one-second waits on the empty state, then the genesis block's templates: immediate and refresh.
  ASSERT_GE(s.waits.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(s.waits[i].candidate_with_value) << i;
    EXPECT_FALSE(s.waits[i].mempool_deadline) << i;
    EXPECT_TRUE(s.waits[i].timer.has_value()) << i;
  }
  ASSERT_EQ(s.builds.size(), 2u);
  EXPECT_EQ(s.builds[0].parent, hash_of(0));
  EXPECT_EQ(channel.current()->previous_block_hash, hash_of(0));
}

TEST(GetBlockTemplatePrecomputeTask, LargestHeightsStopTheCoinbaseWorkAhead) {
  constexpr std::uint32_t kMax = 0x7fffffffu;
  {
    ScriptedLoop s;
    s.tip = std::make_pair(kMax - 1, hash_of(1));
    PublishedTemplate channel;
    PrecomputeLoopCounters counters;
    run_template_builder_loop(s, channel, counters);
    EXPECT_EQ(s.awaited, (std::vector<std::uint32_t>{kMax}));
    EXPECT_TRUE(s.ensured.empty());
  }
  {
    ScriptedLoop s;
    s.tip = std::make_pair(kMax, hash_of(1));
    PublishedTemplate channel;
    PrecomputeLoopCounters counters;
    run_template_builder_loop(s, channel, counters);
    EXPECT_TRUE(s.awaited.empty());
    EXPECT_TRUE(s.ensured.empty());
  }
}

}  // namespace
