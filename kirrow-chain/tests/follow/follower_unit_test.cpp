// The pieces of the follower that need no node: the display-hex hash parser, `stream_started` with its
// wake-ups, and the tip publication shared by the two tasks (a finalized tip read before the stream took
// over never replaces what the stream task published).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "kirrow_chain/follow/catch_up.hpp"
#include "kirrow_chain/follow/follower.hpp"
#include "platform/panic.hpp"

namespace follower_unit_test {

namespace follow = kirrow_chain::follow;
namespace ct = norla_state::service::chain_tip;
using norla_chain::block::Hash;
using norla_chain::block::Height;

TEST(HashFromDisplayHex, TakesExactly64HexDigitsOfEitherCaseAndReversesThem) {
  const std::string mixed = "00112233445566778899AaBbCcDdEeFf00112233445566778899aabbccddeeff";
  const auto parsed = follow::hash32_from_display_hex(mixed);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)[31], 0x00);
  EXPECT_EQ((*parsed)[30], 0x11);
  EXPECT_EQ((*parsed)[0], 0xff);
  EXPECT_EQ((*parsed)[21], 0xaa);
  std::string longer = mixed;
  longer.push_back('0');
  std::string with_g = mixed;
  with_g[0] = 'g';
  std::string with_space = mixed;
  with_space[63] = ' ';
  const std::vector<std::string> bad = {mixed.substr(1), longer, with_g, with_space, std::string()};
  for (const auto& b : bad) EXPECT_FALSE(follow::hash32_from_display_hex(b)) << b;
}

TEST(StreamStarted, ChangesOnceAndTellsTheReceiverWhenTheSenderGoes) {
  std::optional<follow::StreamStartedSender> sender;
  sender.emplace();
  const auto rx = sender->subscribe();
  EXPECT_FALSE(rx.started());
  EXPECT_FALSE(rx.changed_token().stop_requested());
  sender->set_started();
  EXPECT_TRUE(rx.started());
  EXPECT_TRUE(rx.changed_token().stop_requested());
  EXPECT_FALSE(rx.sender_gone());

  std::optional<follow::StreamStartedSender> other;
  other.emplace();
  const auto rx2 = other->subscribe();
  other.reset();
  EXPECT_FALSE(rx2.started());
  EXPECT_TRUE(rx2.sender_gone());
  EXPECT_TRUE(rx2.changed_token().stop_requested());
}

ct::TipBlock tip(std::uint8_t tag, std::uint32_t height) {
  ct::TipBlock t;
  t.hash.bytes[0] = tag;
  t.height = Height(height);
  t.transactions = std::make_shared<const ct::TransactionList>();
  t.transaction_hashes = std::make_shared<const std::vector<norla_chain::transaction::Hash>>();
  return t;
}

TEST(TipPublisher, AFinalizedTipReadBeforeTheStreamStartedIsNotPublishedAfterIt) {
  auto [sender, watcher, change] = ct::chain_tip_new(std::nullopt, norla_chain::parameters::Network::default_regtest());
  follow::TipPublisher tips(std::move(sender));
  follow::StreamStartedSender started;
  const auto rx = started.subscribe();

  EXPECT_TRUE(tips.set_finalized_tip_unless_started(tip(1, 10), rx));
  EXPECT_EQ(watcher.chain_tip_height(), Height(10));

  // The stream task takes over and publishes a newer tip; the tip task then offers the finalized tip it
  // had read before: it is dropped.
  tips.mark_stream_started(started);
  tips.set_best_non_finalized_tip(tip(2, 12));
  EXPECT_FALSE(tips.set_finalized_tip_unless_started(tip(3, 11), rx));
  EXPECT_EQ(watcher.chain_tip_height(), Height(12));
  EXPECT_EQ(watcher.chain_tip_hash()->bytes[0], 2);
}

}  // namespace follower_unit_test

namespace follower_unit_test {

// The stream task's end is what the wallet's supervisor waits on: a panic in its body is kept (it does
// not end the process from its thread), and a wait gives up on its own stop token.
TEST(FollowerTasks, AStreamTaskPanicIsReportedToTheWaiterAndAStopEndsTheWait) {
  auto panicking = follow::FollowerTasks::spawn([](std::stop_token) { platform::panic("stream broke"); },
                                                [](std::stop_token) {});
  EXPECT_EQ(panicking.wait_stream_end({}), std::optional<std::string>("stream broke"));
  // Asked again, the same answer.
  EXPECT_EQ(panicking.wait_stream_end({}), std::optional<std::string>("stream broke"));

  std::atomic<bool> tip_stopped{false};
  auto running = follow::FollowerTasks::spawn(
      [](std::stop_token st) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, st, [] { return false; });
      },
      [&](std::stop_token st) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, st, [] { return false; });
        tip_stopped = true;
      });
  std::stop_source waiter;
  std::jthread stopper([&] { waiter.request_stop(); });
  EXPECT_EQ(running.wait_stream_end(waiter.get_token()), std::nullopt);
  running.abort();
  EXPECT_TRUE(tip_stopped);
  EXPECT_EQ(running.wait_stream_end({}), std::optional<std::string>("the chain follower's stream task returned"));
}

}  // namespace follower_unit_test
