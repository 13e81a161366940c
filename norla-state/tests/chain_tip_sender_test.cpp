// The chain tip channel: publication rules of the sender, the watcher's reads, and the advance/reset
// decisions of ChainTipChange.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include "norla_chain/parameters/schedule.hpp"
#include "norla_state/service/chain_tip.hpp"

namespace {

using namespace norla_state::service::chain_tip;
using norla_chain::parameters::Network;
using norla_state::service::ChannelClosed;

// Spreads the tag over bytes 0 to 3, lowest byte first: tag 300 gives 44 and 1. Byte 4 separates
// forks at the same height, and byte 31 is fixed at 1 so that even tag 0 on fork 0 differs from
// the all-zero hash.
BlockHash hash_of(std::uint32_t tag, std::uint8_t fork = 0) {
  BlockHash h;
  h.bytes[0] = static_cast<std::uint8_t>(tag);
  h.bytes[1] = static_cast<std::uint8_t>(tag >> 8);
  h.bytes[2] = static_cast<std::uint8_t>(tag >> 16);
  h.bytes[3] = static_cast<std::uint8_t>(tag >> 24);
  h.bytes[4] = fork;
  h.bytes[31] = 1;
  return h;
}

// A tip at `height` on fork `fork`, whose parent is the block at height - 1 on `parent_fork`.
TipBlock tip(std::uint32_t height, std::uint8_t fork = 0, std::uint8_t parent_fork = 0) {
  TipBlock t;
  t.height = Height(height);
  t.hash = hash_of(height, fork);
  // Height 0 gets a zero parent. Without this case height - 1 would wrap round to the largest
  // 32-bit value.
  t.previous_block_hash = height > 0 ? hash_of(height - 1, parent_fork) : BlockHash{};
  // The lists are empty but not null, so code that follows the pointers has something to read.
  t.transaction_hashes = std::make_shared<const std::vector<norla_chain::transaction::Hash>>();
  t.transactions = std::make_shared<const TransactionList>();
  return t;
}

// With no earlier tip there is nothing the first one could extend, so it must be reported as a
// reset.
TEST(ChainTipSender, EmptyChannelAnswersNoneAndFirstPublicationIsAReset) {
  auto [sender, watcher, change] = chain_tip_new(std::nullopt, Network::default_regtest());
  EXPECT_FALSE(watcher.chain_tip_height());
  EXPECT_FALSE(watcher.chain_tip_height_and_hash());
  EXPECT_FALSE(watcher.chain_tip_block());
  EXPECT_FALSE(change.last_tip_change());
  // An empty result is the timeout; nothing has been published yet.
  EXPECT_FALSE(change.wait_for_tip_change_for(std::chrono::milliseconds(5)));

  sender.set_finalized_tip(tip(10));
  auto a = change.wait_for_tip_change();
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a.value().is_reset());
  EXPECT_EQ(a.value().height(), Height(10));
  EXPECT_EQ(watcher.chain_tip_height(), Height(10));
}

// A tip given at construction counts as an unseen change, so the first wait returns it without a
// publication.
TEST(ChainTipSender, InitialTipIsReportedAtOnceAsAReset) {
  auto [sender, watcher, change] = chain_tip_new(tip(7), Network::default_regtest());
  EXPECT_EQ(watcher.chain_tip_height_and_hash()->second, hash_of(7));
  auto a = change.wait_for_tip_change_for(std::chrono::seconds(5));
  // Two layers again: the optional is empty when time ran out or a stop came, and the result
  // inside it fails when the channel is closed.
  ASSERT_TRUE(a && a->ok());
  EXPECT_TRUE(a->value().is_reset());
  EXPECT_EQ(a->value().hash(), hash_of(7));
}

// A stop ends a tip wait at once, without taking the change it waited for; the change still comes next.
TEST(ChainTipSender, AStopEndsTheTipWaitsAndTheNextChangeIsStillReported) {
  auto [sender, watcher, change] = chain_tip_new(std::nullopt, Network::default_regtest());
  // Long enough that a wait in this test ends through a stop or a change, not through its timeout.
  constexpr auto kForever = std::chrono::hours(1);
  std::stop_source source;
  // The thread waits on its own copy of the watcher, since a wait changes what its receiver has
  // seen. The outer watcher stays untouched for the last check.
  std::thread waiter([&, w = watcher]() mutable {
    EXPECT_FALSE(change.wait_for_tip_change_for(kForever, source.get_token()));
    EXPECT_FALSE(w.best_tip_changed_for(kForever, source.get_token()));
  });
  source.request_stop();
  waiter.join();

  // A source that is not asked to stop, so only the publication can end this wait.
  std::stop_source never;
  std::thread follower([&] {
    auto a = change.wait_for_tip_change_for(kForever, never.get_token());
    ASSERT_TRUE(a && a->ok());
    EXPECT_EQ(a->value().height(), Height(3));
  });
  sender.set_finalized_tip(tip(3));
  follower.join();
  EXPECT_TRUE(watcher.best_tip_changed_for(kForever, source.get_token()));  // already there: reported over the stop
}

// Actions for a sequence of published tips (the channel is read after each publication).
TEST(ChainTipChange, AdvanceOrResetTable) {
  // `fork` marks the tip's own hash and `parent_fork` that of its parent. {101, 1, 1} has its
  // parent on fork 1, so after block 100 of fork 0 it resets; {101, 2, 0} descends from that block
  // and advances.
  struct Step {
    std::uint32_t height;
    std::uint8_t fork;
    std::uint8_t parent_fork;
    bool reset;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"child of the last tip advances", {{100, 0, 0, true}, {101, 0, 0, false}, {102, 0, 0, false}}},
      {"a skipped height resets", {{100, 0, 0, true}, {102, 0, 0, true}, {103, 0, 0, false}}},
      {"another fork at the next height resets", {{100, 0, 0, true}, {101, 1, 1, true}, {102, 1, 1, false}}},
      {"a fork child of the last tip advances", {{100, 0, 0, true}, {101, 2, 0, false}}},
      {"a lower tip resets", {{100, 0, 0, true}, {90, 0, 0, true}}},
  };
  for (const auto& c : cases) {
    auto [sender, watcher, change] = chain_tip_new(std::nullopt, Network::default_regtest());
    for (const auto& s : c.steps) {
      sender.set_best_non_finalized_tip(tip(s.height, s.fork, s.parent_fork));
      auto a = change.last_tip_change();
      ASSERT_TRUE(a) << c.name;
      EXPECT_EQ(a->is_reset(), s.reset) << c.name << " at " << s.height;
      EXPECT_EQ(a->height(), Height(s.height)) << c.name;
      if (!s.reset) {
        // An advance also has to carry the block itself, so its hash is compared with the
        // published one.
        ASSERT_NE(a->advance_block(), nullptr);
        EXPECT_EQ(a->advance_block()->hash, hash_of(s.height, s.fork));
      }
    }
  }
}

// A tip just below an activation height is a reset even when it extends the last tip. For an
// upgrade at H the tips H - 2, H - 1 and H are published in turn, and H - 1 is the one that must
// reset.
TEST(ChainTipChange, ResetsBelowUpgradesAndTheMainnetSoftFork) {
  const Network mainnet = Network::mainnet();
  const auto upgrades = norla_chain::parameters::upgrade_activation_heights(mainnet);
  std::vector<std::uint32_t> resets{MAINNET_TEMPORARY_TESMARA_DISABLING_SOFT_FORK_HEIGHT - 1};
  for (const auto& [h, u] : upgrades) {
    // Heights 0 and 1 are left out because the loop below publishes two blocks before the
    // activation, and the unsigned subtraction would wrap.
    if (h > 1) resets.push_back(h - 1);
  }
  // Makes sure the schedule supplied real upgrades, so the loop covers more than the soft fork.
  ASSERT_GT(resets.size(), 2u);
  for (const auto below : resets) {
    auto [sender, watcher, change] = chain_tip_new(std::nullopt, mainnet);
    // The first publication on a new channel is a reset anyway; it only supplies the tip that the
    // next one extends.
    sender.set_finalized_tip(tip(below - 1));
    ASSERT_TRUE(change.last_tip_change()->is_reset());
    // Extends the previous tip, but the next block starts an upgrade: reset.
    sender.set_finalized_tip(tip(below));
    EXPECT_TRUE(change.last_tip_change()->is_reset()) << below;
    // The block at the activation height itself is an advance.
    sender.set_finalized_tip(tip(below + 1));
    auto a = change.last_tip_change();
    ASSERT_TRUE(a);
    // If the height after this one is special too, this tip is itself just below an activation and
    // resets. The expectation is computed because upgrades may follow one another directly.
    const bool next_is_special = below + 2 == MAINNET_TEMPORARY_TESMARA_DISABLING_SOFT_FORK_HEIGHT ||
                                 norla_chain::parameters::is_activation_height(mainnet, below + 2);
    EXPECT_EQ(a->is_reset(), next_is_special) << below + 1;
  }
}

// Two preconditions of action: the tip must differ from the last one reported, and its height must
// leave room for a next block.
TEST(ChainTipChange, ActionPanicsOnUnchangedTipAndMaxHeight) {
  auto [sender, watcher, change] = chain_tip_new(tip(5), Network::default_regtest());
  // Takes tip 5 as the last reported tip, which is what makes the next call a repetition.
  ASSERT_TRUE(change.last_tip_change());
  EXPECT_THROW((void)change.action(tip(5)), platform::Panic);
  EXPECT_THROW((void)change.action(tip(Height::MAX_VALUE)), platform::Panic);
}

// The second tip(3) is a newly built object with the same hash, so the comparison must be by hash
// and not by object identity.
TEST(ChainTipSender, SameHashIsNotRepublished) {
  auto [sender, watcher, change] = chain_tip_new(tip(3), Network::default_regtest());
  // The initial tip has to be marked as seen first, or the later wait would return because of it.
  ASSERT_TRUE(watcher.best_tip_changed_for(std::chrono::seconds(1)));
  sender.set_finalized_tip(tip(3));
  EXPECT_FALSE(watcher.best_tip_changed_for(std::chrono::milliseconds(5)));
}

TEST(ChainTipSender, FirstSeenInstantBelongsToTheCurrentTipAndSurvivesARepublication) {
  const auto before = std::chrono::steady_clock::now();
  auto [sender, watcher, change] = chain_tip_new(tip(3), Network::default_regtest());
  const auto first = watcher.chain_tip_first_seen_instant(hash_of(3));
  ASSERT_TRUE(first);
  // The instant is taken while the channel is built, so it cannot lie before the time noted above.
  EXPECT_GE(*first, before);
  EXPECT_FALSE(watcher.chain_tip_first_seen_instant(hash_of(4)));  // not the current tip

  sender.set_finalized_tip(tip(3));  // the same tip again keeps the moment it was first seen
  EXPECT_EQ(watcher.chain_tip_first_seen_instant(hash_of(3)), first);

  sender.set_finalized_tip(tip(4));
  const auto second = watcher.chain_tip_first_seen_instant(hash_of(4));
  ASSERT_TRUE(second);
  // Not strictly greater, since two readings of a steady clock may be equal.
  EXPECT_GE(*second, *first);
  EXPECT_FALSE(watcher.chain_tip_first_seen_instant(hash_of(3)));  // a former tip has none
  sender.switch_to_finalized_tip(std::nullopt);
  EXPECT_FALSE(watcher.chain_tip_first_seen_instant(hash_of(4)));  // nor an empty channel
}

// While a non-finalized tip is set it alone decides what the watchers see. Control returns to
// finalized tips only through switch_to_finalized_tip.
TEST(ChainTipSender, FinalizedTipsIgnoredWhileNonFinalizedTipIsSet) {
  auto [sender, watcher, change] = chain_tip_new(std::nullopt, Network::default_regtest());
  // Passing no tip does not take over the channel, so finalized tips would still be followed.
  sender.set_best_non_finalized_tip(std::nullopt);
  EXPECT_FALSE(sender.has_non_finalized_tip());
  sender.set_best_non_finalized_tip(tip(20));
  EXPECT_TRUE(sender.has_non_finalized_tip());
  sender.set_finalized_tip(tip(5));
  EXPECT_EQ(watcher.chain_tip_height(), Height(20));
  // Switching back follows the finalized tip again; an empty finalized state empties the channel.
  sender.switch_to_finalized_tip(tip(5));
  EXPECT_FALSE(sender.has_non_finalized_tip());
  EXPECT_EQ(watcher.chain_tip_height(), Height(5));
  // Clears the pending change to height 5, so that the next wait can be answered only by the
  // emptying.
  watcher.mark_best_tip_seen();
  sender.switch_to_finalized_tip(std::nullopt);
  EXPECT_FALSE(watcher.chain_tip_height());
  ASSERT_TRUE(watcher.best_tip_changed_for(std::chrono::milliseconds(100)));
  // Even when already empty, the switch wakes receivers.
  sender.switch_to_finalized_tip(std::nullopt);
  EXPECT_TRUE(watcher.best_tip_changed_for(std::chrono::milliseconds(100)));
}

// last_tip_change and the waits share one record of the last tip, so a change taken by one is not
// reported again by the other.
TEST(ChainTipChange, WaitAfterLastTipChangeSkipsTheSameTip) {
  auto [sender, watcher, change] = chain_tip_new(std::nullopt, Network::default_regtest());
  sender.set_finalized_tip(tip(1));
  ASSERT_TRUE(change.last_tip_change());
  EXPECT_FALSE(change.wait_for_tip_change_for(std::chrono::milliseconds(5)));
  sender.set_finalized_tip(tip(2));
  auto a = change.wait_for_tip_change_for(std::chrono::seconds(5));
  ASSERT_TRUE(a && a->ok());
  // Tip 2 has tip 1 as its parent, and tip 1 was already taken, so this is an advance.
  EXPECT_FALSE(a->value().is_reset());
}

// The channel holds a single value, not a queue: tip 3 replaces tip 2 before it is read.
TEST(ChainTipChange, SeveralPublicationsBetweenWaitsShowOnlyTheNewest) {
  auto [sender, watcher, change] = chain_tip_new(tip(1), Network::default_regtest());
  ASSERT_TRUE(change.wait_for_tip_change().ok());
  sender.set_finalized_tip(tip(2));
  sender.set_finalized_tip(tip(3));
  auto a = change.wait_for_tip_change();
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value().height(), Height(3));
  EXPECT_TRUE(a.value().is_reset());  // height 2 was never seen
}

TEST(ChainTipSender, DroppingTheSenderFailsWaitsButKeepsTheLastTip) {
  // The optional lets the test destroy the sender at a chosen moment, which is what closes the
  // channel.
  std::optional<ChainTipSender> sender;
  auto [s, watcher, change] = chain_tip_new(tip(4), Network::default_regtest());
  sender.emplace(std::move(s));
  // Uses up the initial tip, so the thread's wait can end only through the closure. It makes no
  // difference whether the sender goes before or after that wait begins.
  ASSERT_TRUE(change.wait_for_tip_change().ok());

  std::atomic<bool> failed{false};
  std::thread waiter([&, &change = change] {
    auto r = change.wait_for_tip_change();
    failed = !r.ok();
  });
  sender.reset();
  waiter.join();
  EXPECT_TRUE(failed);
  // Closing does not clear the value: readers still get the last tip.
  EXPECT_EQ(watcher.chain_tip_height(), Height(4));
  // The watcher never waited: it is told of the initial tip first, then of the closure.
  EXPECT_TRUE(watcher.best_tip_changed().ok());
  EXPECT_FALSE(watcher.best_tip_changed().ok());
}

// A version published before the closure is not lost. The watcher and the change follower keep
// separate records of what they have seen, so each gets tip 9 once and then the error.
TEST(ChainTipSender, ClosedChannelReportsUnseenVersionFirst) {
  auto [sender, watcher, change] = chain_tip_new(std::nullopt, Network::default_regtest());
  std::optional<ChainTipSender> s(std::move(sender));
  s->set_finalized_tip(tip(9));
  s.reset();
  EXPECT_TRUE(watcher.best_tip_changed().ok());
  EXPECT_FALSE(watcher.best_tip_changed().ok());
  auto a = change.wait_for_tip_change();
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value().height(), Height(9));
  EXPECT_FALSE(change.wait_for_tip_change().ok());
}

// Tip 10 is below the wanted height and must not end the wait, while tip 60 must. If the thread
// starts late it may see only tip 60, and the outcome is the same.
TEST(ChainTipWatcher, WaitForTipHeightCompletesAtTheEnablingHeight) {
  auto [sender, watcher, change] = chain_tip_new(std::nullopt, Network::default_regtest());
  std::atomic<bool> done{false};
  std::thread waiter([&, &change = change] {
    auto r = wait_for_tip_height(change, Height(50));
    done = r.ok();
  });
  sender.set_finalized_tip(tip(10));
  sender.set_finalized_tip(tip(60, 3, 3));  // a reset, at or above the enabling height
  waiter.join();
  EXPECT_TRUE(done);
}

// Without an enabling height no tip change ends the wait, but the sender's end at shutdown does, so the
// crawler's thread is not held past it.
TEST(ChainTipWatcher, WaitForTipHeightWithoutHeightEndsOnlyWithTheChannel) {
  auto [sender, watcher, change] = chain_tip_new(std::nullopt, Network::default_regtest());
  std::optional<ChainTipSender> s(std::move(sender));
  std::atomic<bool> ended{false};
  // A plain optional suffices, because it is read only after join, which orders the thread's write
  // before the read.
  std::optional<bool> ok;
  std::thread waiter([&, &change = change] {
    auto r = wait_for_tip_height(change, std::nullopt);
    ok = r.ok();
    ended = true;
  });
  // Neither publication may end the wait, not even the reset to height 1000.
  s->set_finalized_tip(tip(10));
  s->set_finalized_tip(tip(1000, 3, 3));
  s.reset();
  waiter.join();
  EXPECT_TRUE(ended);
  // The end by closure is reported as a failure, which tells it apart from reaching a height.
  EXPECT_EQ(ok, std::optional<bool>(false));
}

// Records what the stream sends. After `close_after` accepted messages it refuses further ones
// with `next`; the default limit is so large that it is not reached.
struct RecordingSink : TipStreamSink {
  std::vector<BlockHashAndHeight> sent;
  std::vector<std::string> errors;
  SendResult next = SendResult::Sent;
  std::size_t close_after = SIZE_MAX;
  SendResult send(const BlockHashAndHeight& m, std::chrono::seconds timeout) override {
    // Checks that the stream passes its fixed timeout with each message.
    EXPECT_EQ(timeout, TIP_STREAM_SEND_TIMEOUT);
    if (sent.size() >= close_after) return next;
    sent.push_back(m);
    return SendResult::Sent;
  }
  void send_unavailable(const std::string& m) override { errors.push_back(m); }
};

// The unseen tip is delivered before the closure is noticed, so the result is one message and then
// one error, whether the sender goes before or after the stream starts.
TEST(ChainTipStream, SendsCurrentTipInDisplayOrderAndEndsOnClose) {
  auto [sender, watcher, change] = chain_tip_new(tip(12), Network::default_regtest());
  std::optional<ChainTipSender> s(std::move(sender));
  RecordingSink sink;
  auto stream_watcher = watcher;
  stream_watcher.receiver().mark_unseen();  // a clone that never waited: one version behind
  std::thread t([&] { chain_tip_change_stream(stream_watcher, sink); });
  s.reset();
  t.join();
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(sink.sent[0].height, 12u);
  // hash_of puts 12 in byte 0 and 1 in byte 31. The stream reverses the bytes, so they arrive at
  // the opposite ends.
  EXPECT_EQ(sink.sent[0].hash[0], 1);   // internal last byte first
  EXPECT_EQ(sink.sent[0].hash[31], 12);
  ASSERT_EQ(sink.errors.size(), 1u);
  EXPECT_EQ(sink.errors[0], "chain_tip_change channel has closed");
}

// The sender lives through each round, so only the refused send can end the stream. That is why it
// can run on the test's own thread.
TEST(ChainTipStream, EndsOnTimeoutOrClientDeparture) {
  for (auto result : {TipStreamSink::SendResult::TimedOut, TipStreamSink::SendResult::Closed}) {
    auto [sender, watcher, change] = chain_tip_new(tip(1), Network::default_regtest());
    RecordingSink sink;
    // Zero refuses the very first message.
    sink.close_after = 0;
    sink.next = result;
    auto w = watcher;
    w.receiver().mark_unseen();
    chain_tip_change_stream(w, sink);  // returns after the first refused send
    EXPECT_TRUE(sink.sent.empty());
    // The unavailable message belongs to a closed channel; a client that is slow or gone gets
    // none.
    EXPECT_TRUE(sink.errors.empty());
  }
}

// Readers may miss tips between two reads, so they check order and consistency, not completeness.
TEST(ChainTipSender, ReadersOnOtherThreadsSeeOnlyPublishedTipsAndTheLastOne) {
  auto [sender, watcher, change] = chain_tip_new(std::nullopt, Network::default_regtest());
  constexpr std::uint32_t kTips = 2000;
  std::atomic<bool> done{false};
  // The threads only set this flag. It is judged once on the main thread, after the joins.
  std::atomic<bool> bad{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    // Each reader has its own copy of the watcher and so its own record of what it has seen. The
    // short wait brings it back regularly to look at `done`.
    readers.emplace_back([&, w = watcher]() mutable {
      std::uint32_t last = 0;
      while (!done) {
        (void)w.best_tip_changed_for(std::chrono::milliseconds(1));
        if (auto b = w.chain_tip_block()) {
          // Heights only grow, and each block is whole (its hash belongs to its height).
          if (b->height.value < last || b->hash != hash_of(b->height.value)) bad = true;
          last = b->height.value;
        }
      }
    });
  }
  for (std::uint32_t h = 1; h <= kTips; ++h) sender.set_best_non_finalized_tip(tip(h));
  // Set after the last publication. A reader may stop before it sees that tip, so the final height
  // is checked through the outer watcher.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_FALSE(bad);
  EXPECT_EQ(watcher.chain_tip_height(), Height(kTips));
}

}  // namespace
