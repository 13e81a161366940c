// The syncer's published closeness to the chain tip: the mean rule, the 3-entry list, the collapse, and
// waiting readers when the syncer goes away.
#include <gtest/gtest.h>

#include "platform/log.hpp"

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "norlad/components/sync/status.hpp"

using namespace norlad::components::sync;
using norla_chain::parameters::Network;

namespace {

// A status reads as close when its list is non-empty and the mean of its entries is below 20. The
// pushes go through the sender half, and the result is read from the status half made with it.
TEST(SyncStatus, CloseToTipByMeanOfRecentLengths) {
  // Guards the sum behind the mean: in 64 bits 5 + kMax would wrap to 4, giving a mean of 2, which
  // would wrongly read as close.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::vector<std::uint64_t> pushes;  // oldest first
    bool close;
  };
  // {19, 19, 21} has mean 59/3, just under 20, so it is close; {19, 20, 21} has mean exactly 20,
  // so it is not. {100, 100, 100, 0} keeps only 0, 100, 100, mean about 67, and one zero is not
  // enough to bring it close.
  const std::vector<Case> cases = {
      {{}, false},           {{0}, true},           {{19}, true},          {{20}, false},
      {{19, 19, 21}, true},  {{19, 20, 21}, false}, {{5, kMax}, false},     {{100, 100, 100, 0}, false},
      {{100, 100, 100, 0, 0, 0}, true},
  };
  for (const auto& c : cases) {
    auto [status, lengths] = SyncStatus::create(Network::mainnet());
    for (std::size_t i = 0; i < c.pushes.size(); ++i) {
      // Both kinds of step feed the same list.
      if (i % 2) {
        lengths.push_extend_tips_length(c.pushes[i]);
      } else {
        lengths.push_obtain_tips_length(c.pushes[i]);
      }
    }
    EXPECT_EQ(status.is_close_to_tip(), c.close) << testing::PrintToString(c.pushes);
    EXPECT_LE(status.recent_lengths().size(), RECENT_SYNC_LENGTHS);
  }
  auto [status, lengths] = SyncStatus::create(Network::mainnet());
  // The fourth push drops the oldest 100, and the list reads newest first, so the 0 comes out in
  // front.
  for (auto l : {100, 100, 100, 0}) lengths.push_obtain_tips_length(static_cast<std::uint64_t>(l));
  EXPECT_EQ(status.recent_lengths(), (std::vector<std::uint64_t>{0, 100, 100}));
}

// Regtest reads as close both with an empty list and after a length of 1000, so its policy
// bypasses the mean. The default testnet follows the mean rule, where an empty list is not close.
TEST(SyncStatus, AlwaysCloseNetworkPolicy) {
  auto [regtest, r1] = SyncStatus::create(Network::default_regtest());
  EXPECT_TRUE(regtest.is_close_to_tip());
  r1.push_obtain_tips_length(1000);
  EXPECT_TRUE(regtest.is_close_to_tip());
  auto [testnet, r2] = SyncStatus::create(Network::default_testnet());
  EXPECT_FALSE(testnet.is_close_to_tip());
}

// Catching up follows the mean rule whatever the network's policy, until the syncer is idle: out of tips with
// nothing in flight.
TEST(SyncStatus, CatchingUpWhileLengthsAreLargeAndTheSyncerIsBusy) {
  struct Case {
    const char* name;
    Network network;
    std::vector<std::uint64_t> pushes;  // oldest first
    bool exhausted_tips;                // the syncer's last restart: it ran out of tips
    bool in_flight;                     // a block download still runs
    bool catching_up;
  };
  // The two {500, 500, 0} rows share a mean of about 333 and differ only in the running download:
  // running out of tips ends catching up only once nothing is in flight. The "between batches" row
  // shows the converse, that an empty queue is not enough without exhausted tips. {19, 20, 20} has
  // mean 59/3, below 20, so it is not catching up.
  const std::vector<Case> cases = {
      {"regtest before any length", Network::default_regtest(), {}, false, false, false},
      {"regtest taking in batches", Network::default_regtest(), {500, 500, 500}, false, true, true},
      {"regtest between batches", Network::default_regtest(), {500, 500, 500}, false, false, true},
      {"regtest downloading the last batch", Network::default_regtest(), {500, 500, 0}, true, true, true},
      {"regtest done, lengths still large", Network::default_regtest(), {500, 500, 0}, true, false, false},
      {"regtest following the tip", Network::default_regtest(), {1, 0, 2}, false, true, false},
      {"main network taking in batches", Network::mainnet(), {20, 20, 20}, false, false, true},
      {"main network close", Network::mainnet(), {19, 20, 20}, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto registry = std::make_shared<InFlightBlocks>();
    DiagnosticsSender sender(registry);
    auto [status, lengths] = SyncStatus::create(c.network);
    // Links the status to the restart reason and in-flight count recorded below; the lengths alone
    // cannot tell an idle syncer from a busy one.
    status.set_diagnostics_receiver(sender.subscribe());
    for (auto l : c.pushes) lengths.push_extend_tips_length(l);
    if (c.exhausted_tips) sender.record_restart(RestartReason::ExhaustedTips, true);
    if (c.in_flight) sender.set_in_flight(1);
    EXPECT_EQ(status.is_catching_up(), c.catching_up);
  }
}

TEST(SyncStatus, CollapseToLatestZero) {
  struct Case {
    std::vector<std::uint64_t> pushes;
    std::vector<std::uint64_t> after;
  };
  // The list shrinks to a single 0 only if the newest entry is 0. In {0, 5} the zero is older, so
  // both entries stay, read newest first as {5, 0}.
  const std::vector<Case> cases = {
      {{100, 100, 0}, {0}}, {{0, 5}, {5, 0}}, {{0}, {0}}, {{}, {}}, {{3, 0}, {0}},
  };
  for (const auto& c : cases) {
    auto [status, lengths] = SyncStatus::create(Network::mainnet());
    for (auto l : c.pushes) lengths.push_obtain_tips_length(l);
    lengths.collapse_to_latest_zero();
    EXPECT_EQ(status.recent_lengths(), c.after);
    // Both halves must show the collapsed list, not just the one it was called on.
    EXPECT_EQ(lengths.recent_lengths(), c.after);
  }
}

TEST(SyncStatus, WaitersEndWhenCloseOrWhenTheSyncerIsGone) {
  {
    auto [status, lengths] = SyncStatus::create(Network::mainnet());
    lengths.push_obtain_tips_length(0);
    { auto gone = std::move(lengths); }
    EXPECT_TRUE(status.wait_until_close_to_tip().ok());  // already close: no waiting, even with the syncer gone
  }
  {
    auto created = SyncStatus::create(Network::mainnet());
    auto status = created.first;
    // Held by pointer so that the thread below can destroy the sender while this thread waits.
    auto lengths = std::make_unique<RecentSyncLengths>(std::move(created.second));
    lengths->push_obtain_tips_length(500);
    // The outcome does not depend on timing: the mean is 500 before the push and 450 after it,
    // both far, so only the sender's destruction can end the wait.
    std::thread syncer([&] {
      lengths->push_obtain_tips_length(400);  // still far: the waiter keeps waiting
      lengths.reset();
    });
    auto s = status.wait_until_close_to_tip();
    // Joined before the ASSERT, which returns from the test on failure; destroying a still
    // joinable std::thread would terminate the process.
    syncer.join();
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().is<sync_status_error::SyncerGone>());
    EXPECT_EQ(s.error().message(), "channel closed");
  }
  {
    auto created = SyncStatus::create(Network::mainnet());
    auto status = created.first;
    auto lengths = std::move(created.second);
    std::thread syncer([&] {
      // The list starts empty, so the first 0 already makes it close. The sender outlives the
      // join, so the wait cannot end through a closed channel.
      for (int i = 0; i < 3; ++i) lengths.push_extend_tips_length(0);
    });
    EXPECT_TRUE(status.wait_until_close_to_tip().ok());
    syncer.join();
  }
}

// A stop ends the bounded wait at once while far from the tip; lengths published meanwhile still count.
TEST(SyncStatus, AStopEndsTheBoundedWaitAndACloseLengthStillWakesIt) {
  constexpr auto kForever = std::chrono::hours(1);
  auto created = SyncStatus::create(Network::mainnet());
  auto status = created.first;
  auto lengths = std::move(created.second);
  lengths.push_obtain_tips_length(500);
  std::stop_source source;
  // The stop may land before or during the wait; either way the result is nullopt, and the
  // hour-long limit means a missed stop shows up as a hang.
  std::thread stopper([&] { source.request_stop(); });
  EXPECT_EQ(status.wait_until_close_to_tip_for(kForever, source.get_token()), std::nullopt);
  stopper.join();

  std::stop_source never;
  std::thread syncer([&] {
    // All three zeros are needed, because the list still holds 500: after one the mean is 250,
    // after two about 167, and only the third pushes the 500 out.
    for (int i = 0; i < 3; ++i) lengths.push_extend_tips_length(0);
  });
  auto close = status.wait_until_close_to_tip_for(kForever, never.get_token());
  syncer.join();
  ASSERT_TRUE(close.has_value());
  EXPECT_TRUE(close->ok());

  auto [far, far_lengths] = SyncStatus::create(Network::mainnet());
  far_lengths.push_obtain_tips_length(500);
  // The thread owns the sender and destroys it inside its body; the lambda is mutable because
  // moving out of a capture modifies it.
  std::thread gone([l = std::move(far_lengths)]() mutable { auto dropped = std::move(l); });
  auto closed = far.wait_until_close_to_tip_for(kForever, never.get_token());
  gone.join();
  ASSERT_TRUE(closed.has_value());
  ASSERT_FALSE(closed->ok());
  EXPECT_TRUE(closed->error().is<sync_status_error::SyncerGone>());
  EXPECT_EQ(closed->error().message(), "channel closed");
}

// A notifier added through any handle hears every publication and the syncer going away, and a zero-length
// wait reads the status without blocking.
TEST(SyncStatus, NotifiersHearPublicationsAndTheSyncerGoing) {
  auto created = SyncStatus::create(Network::mainnet());
  auto status = created.first;
  auto lengths = std::make_unique<RecentSyncLengths>(std::move(created.second));
  auto n = std::make_shared<platform::channel::Notifier>();
  const SyncStatus copy = status;
  copy.add_notifier(n);
  struct Step {
    const char* name;
    std::function<void()> act;
    std::optional<bool> reads;  // the zero-length wait afterwards: none, close, or the closed error (false)
  };
  // The steps run in order on one shared list. "far again" must precede "syncer gone", since a
  // list that is still close reads as ok even after the sender is destroyed.
  const std::vector<Step> steps = {
      {"far", [&] { lengths->push_obtain_tips_length(500); }, std::nullopt},
      {"close", [&] { for (int i = 0; i < 3; ++i) lengths->push_extend_tips_length(0); }, true},
      {"far again", [&] { for (int i = 0; i < 3; ++i) lengths->push_extend_tips_length(900); }, std::nullopt},
      {"syncer gone", [&] { lengths.reset(); }, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Taken before the step, which runs on this same thread, so a changed generation can be
    // checked directly without waiting.
    const auto seen = n->generation();
    step.act();
    EXPECT_NE(n->generation(), seen);
    auto read = status.wait_until_close_to_tip_for(std::chrono::nanoseconds::zero());
    ASSERT_EQ(read.has_value(), step.reads.has_value());
    if (read) {
      EXPECT_EQ(read->ok(), *step.reads);
    }
  }
}

// Each push runs in its own INFO span carrying the pushed length.
TEST(SyncStatus, PushesRunInTheirSpans) {
  struct Closed : platform::log::Subscriber {
    std::vector<std::string> spans;
    // The text built here is what on_span_closed later sees as the span's fields, such as
    // "sync_length=7;".
    void span_fields(std::string& stored, const platform::log::Field* fields, std::size_t count) const override {
      for (std::size_t i = 0; i < count; ++i) stored += std::string(fields[i].key) + "=" + fields[i].value + ";";
    }
    void on_event(const platform::log::EventRecord&) override {}
    bool wants_span_close() const override { return true; }
    void on_span_closed(const platform::log::SpanContext& s) override {
      spans.push_back(std::string(s.target) + " " + std::string(s.name) + " " + std::string(s.fields));
    }
  };
  auto capture = std::make_shared<Closed>();
  ASSERT_TRUE(platform::log::set_filter("info"));
  platform::log::set_subscriber(capture);
  {
    auto [status, lengths] = SyncStatus::create(norla_chain::parameters::Network::mainnet());
    lengths.push_obtain_tips_length(7);
    lengths.push_extend_tips_length(0);
  }
  // Detached before the check. The exact comparison also requires that destroying the two halves
  // inside the block adds no further span.
  platform::log::set_subscriber(nullptr);
  EXPECT_EQ(capture->spans, (std::vector<std::string>{
                                "norlad::components::sync::recent_sync_lengths push_obtain_tips_length sync_length=7;",
                                "norlad::components::sync::recent_sync_lengths push_extend_tips_length sync_length=0;"}));
}

}  // namespace
