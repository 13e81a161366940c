// The mempool stream's wake-ups over a state written by norla-state: a tip change reported by the node's
// tip channel wakes a waiting stream at once (its clock is never asked to sleep), and the stream ends as
// soon as the state shows the new tip. The node's mempool itself is exercised against a real norlad.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "kirrow_chain/mempool_stream.hpp"
#include "norla_state/service/chain_tip.hpp"
#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "state_fixture.hpp"

namespace mempool_stream_test {

using namespace chain_fixture;
namespace chain_tip = norla_state::service::chain_tip;

// A sync point on the stream's own warning: the stream has finished a polling cycle and goes to wait.
class WarningLatch : public platform::log::Subscriber {
 public:
  void span_fields(std::string&, const platform::log::Field*, std::size_t) const override {}
  void on_event(const platform::log::EventRecord& e) override {
    if (e.target != kirrow_chain::kMempoolLogTarget) return;
    int n = 0;
    {
      std::lock_guard g(m_);
      n = ++warnings_;
      cv_.notify_all();
    }
    if (on_warning) on_warning(n);
  }
  // Runs on the stream's thread after each counted warning, before the stream waits again.
  std::function<void(int)> on_warning;
  void wait_for(int n) {
    std::unique_lock g(m_);
    cv_.wait(g, [&] { return warnings_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int warnings_ = 0;
};

TEST(MempoolStream, TipChangeWakesTheWaitingStreamWhichThenEnds) {
  NodeState node(1);
  auto view = kirrow_chain::ChainView::pin(node.backend()).value();
  auto [sender, watcher, change] = chain_tip::chain_tip_new(std::nullopt, node.finalized.network);
  auto latch = std::make_shared<WarningLatch>();
  platform::log::set_subscriber(latch);
  // Once the first tick's cycle is done, time stands an hour before the next tick, so only a tip change can
  // end the wait; a sleep is recorded, and is a failure.
  auto clock = platform::ManualClock::jumping();
  latch->on_warning = [&](int n) {
    if (n == 1) clock->advance(-std::chrono::hours(1));
  };
  // Without a node client every cycle logs the failed listing: the latch counts cycles.
  kirrow_chain::MempoolStream stream(view, std::make_unique<chain_tip::ChainTipChange>(std::move(change)), clock);

  std::optional<dravo_primitives::Transaction> item;
  std::thread consumer([&] { item = stream.next(); });
  latch->wait_for(1);  // the first tick came at once and its cycle is done
  const auto block = node.push(node.finalized_hash(1));
  sender.set_best_non_finalized_tip(chain_tip::TipBlock::from_semantically_verified(nfs_test::prepared(block)));
  consumer.join();
  platform::log::set_subscriber(nullptr);

  EXPECT_FALSE(item.has_value());
  EXPECT_TRUE(stream.ended());
  EXPECT_EQ(stream.polls(), 2u);
  EXPECT_EQ(stream.fetches(), 0u);
  EXPECT_TRUE(clock->sleeps().empty());
  EXPECT_FALSE(stream.next().has_value());  // and stays ended
}

// A tip channel that closes is a wake-up like a tick: the stream polls at once (its clock is never asked
// to sleep) and then keeps to its ticks alone.
TEST(MempoolStream, AClosedTipChannelWakesTheStreamAtOnce) {
  NodeState node(1);
  auto view = kirrow_chain::ChainView::pin(node.backend()).value();
  auto [sender, watcher, change] = chain_tip::chain_tip_new(std::nullopt, node.finalized.network);
  auto latch = std::make_shared<WarningLatch>();
  platform::log::set_subscriber(latch);
  auto clock = platform::ManualClock::jumping();
  latch->on_warning = [&](int n) {
    if (n == 1) clock->advance(-std::chrono::hours(1));
  };
  kirrow_chain::MempoolStream stream(view, std::make_unique<chain_tip::ChainTipChange>(std::move(change)), clock);
  std::optional<chain_tip::ChainTipSender> open_sender(std::move(sender));

  std::optional<dravo_primitives::Transaction> item;
  std::thread consumer([&] { item = stream.next(); });
  latch->wait_for(1);
  (void)node.push(node.finalized_hash(1));  // the state's new tip ends the stream at its next poll
  open_sender.reset();                      // the node's tip channel closes without reporting it
  consumer.join();
  platform::log::set_subscriber(nullptr);

  EXPECT_FALSE(item.has_value());
  EXPECT_TRUE(stream.ended());
  EXPECT_EQ(stream.polls(), 2u);
  EXPECT_TRUE(clock->sleeps().empty());
}

}  // namespace mempool_stream_test
