// The indexer's stream tasks against their channel alone: how each ends when its source closes or lags,
// when the client is too slow, and when the client is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "norla_rpc/indexer/methods.hpp"
#include "span_capture.hpp"

namespace {

namespace idx = norla_rpc::indexer;
namespace mp = norla_rpc::node::mempool;
using norla_chain::transaction::MempoolTxId;

idx::StreamSettings quick_stream_settings() {
  idx::StreamSettings s;
  s.send_timeout = std::chrono::milliseconds(30);
  return s;
}

mp::MempoolChange mined(std::size_t n, std::uint8_t salt = 0) {
  mp::MempoolChange c;
  c.kind = mp::MempoolChange::Kind::Mined;
  for (std::size_t i = 0; i < n; ++i) {
    MempoolTxId id;
    id.id.bytes[0] = static_cast<std::uint8_t>(i);
    id.id.bytes[1] = static_cast<std::uint8_t>(i >> 8);
    id.id.bytes[2] = salt;
    c.ids.insert(id);
  }
  return c;
}

// Everything the task left in the channel after it ended.
template <class T>
std::vector<typename idx::StreamChannel<T>::Item> drain(idx::StreamChannel<T>& ch) {
  std::vector<typename idx::StreamChannel<T>::Item> out;
  for (;;) {
    auto r = ch.recv_for(std::chrono::seconds(5));
    if (r.state != idx::StreamChannel<T>::RecvState::Item) {
      EXPECT_EQ(r.state, idx::StreamChannel<T>::RecvState::Ended);
      return out;
    }
    out.push_back(std::move(*r.item));
  }
}

TEST(IndexerStreamTasks, MempoolStreamEndsUnavailableWhenTheFeedClosesOrTheSubscriberLags) {
  struct Case {
    const char* name;
    std::size_t changes_before;  // published before the task reads
    bool close_feed;
    std::size_t messages;        // delivered before the final status
  };
  const std::vector<Case> cases = {
      {"feed closed after two changes", 2, true, 2},
      {"subscriber more than the buffer behind", mp::kChangeBroadcastCapacity + 5, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<mp::ChangeSender> feed(std::in_place);
    auto receiver = feed->subscribe();
    for (std::size_t i = 0; i < c.changes_before; ++i) feed->send(mined(1, static_cast<std::uint8_t>(i)));
    if (c.close_feed) feed.reset();
    idx::StreamChannel<idx::MempoolChangeMessage> ch;
    std::thread task([&] { idx::mempool_change_task(std::move(receiver), ch, quick_stream_settings()); });
    auto items = drain(ch);
    task.join();
    ASSERT_EQ(items.size(), c.messages + 1);
    for (std::size_t i = 0; i < c.messages; ++i) EXPECT_TRUE(std::holds_alternative<idx::MempoolChangeMessage>(items[i]));
    EXPECT_EQ(std::get<idx::CallStatus>(items.back()),
              (idx::CallStatus{idx::StatusCode::Unavailable, "mempool_change channel has closed"}));
  }
}

TEST(IndexerStreamTasks, SlowConsumerKeepsTheQueuedMessagesAndEndsWithoutStatus) {
  mp::ChangeSender feed;
  auto receiver = feed.subscribe();
  feed.send(mined(idx::STREAM_CHANNEL_CAPACITY + 1));
  idx::StreamChannel<idx::MempoolChangeMessage> ch;
  // Nobody reads: the 65th message waits for the send time-out and the task gives up.
  idx::mempool_change_task(std::move(receiver), ch, quick_stream_settings());
  auto items = drain(ch);
  EXPECT_EQ(items.size(), idx::STREAM_CHANNEL_CAPACITY);
  for (const auto& i : items) EXPECT_TRUE(std::holds_alternative<idx::MempoolChangeMessage>(i));
}

// The mempool stream task with one change waiting for a client that has already closed its end.
void send_one_change_to_a_closed_client(idx::StreamChannel<idx::MempoolChangeMessage>& ch) {
  mp::ChangeSender feed;
  auto receiver = feed.subscribe();
  feed.send(mined(3));
  ch.close_receiver();
  idx::mempool_change_task(std::move(receiver), ch, quick_stream_settings());
}

TEST(IndexerStreamTasks, TasksEndWhenTheClientIsGone) {
  // Waiting on the source: noticed without any change.
  {
    mp::ChangeSender feed;
    idx::StreamChannel<idx::MempoolChangeMessage> ch;
    ch.close_receiver();
    idx::mempool_change_task(feed.subscribe(), ch, quick_stream_settings());
  }
  // While sending.
  {
    idx::StreamChannel<idx::MempoolChangeMessage> ch;
    send_one_change_to_a_closed_client(ch);
  }
  // The chain tip stream with no tip change ever.
  {
    auto [sender, watcher, change] =
        norla_state::service::chain_tip::chain_tip_new(std::nullopt, norla_chain::parameters::Network::default_regtest());
    idx::StreamChannel<idx::BlockHashAndHeight> ch;
    ch.close_receiver();
    idx::chain_tip_change_task(watcher, ch, quick_stream_settings());
  }
}

// A client that closed its end: one INFO event at the delivery attempt, no warning, nothing sent. A client that
// only stops reading ends with the slow-consumer warning instead. Under "warn" the INFO event is not written.
TEST(IndexerStreamTasks, MempoolClientLeavingIsOneInfoEventAndATimeOutIsNot) {
  const std::string gone = "norla_rpc::indexer::methods: client disconnected, dropping mempool_change task";
  auto count = [](const std::vector<std::string>& events, const std::string& text) {
    return std::count_if(events.begin(), events.end(), [&](const std::string& e) { return e.find(text) != std::string::npos; });
  };
  {
    grpc_test::SpanCapture capture;
    idx::StreamChannel<idx::MempoolChangeMessage> ch;
    send_one_change_to_a_closed_client(ch);
    EXPECT_EQ(count(capture.events(), gone), 1);
    EXPECT_EQ(count(capture.events(), "slow consumer"), 0);
    EXPECT_TRUE(drain(ch).empty());
  }
  {
    grpc_test::SpanCapture capture;
    mp::ChangeSender feed;
    auto receiver = feed.subscribe();
    feed.send(mined(idx::STREAM_CHANNEL_CAPACITY + 1));
    idx::StreamChannel<idx::MempoolChangeMessage> ch;
    idx::mempool_change_task(std::move(receiver), ch, quick_stream_settings());
    EXPECT_EQ(count(capture.events(), gone), 0);
    EXPECT_EQ(count(capture.events(), "slow consumer, dropping mempool_change stream after send timed out"), 1);
  }
  {
    grpc_test::SpanCapture capture;
    ASSERT_TRUE(platform::log::set_filter("warn"));
    idx::log_mempool_change_client_disconnected();
    EXPECT_TRUE(capture.events().empty());
    ASSERT_TRUE(platform::log::set_filter("info"));
    idx::log_mempool_change_client_disconnected();
    EXPECT_EQ(count(capture.events(), gone), 1);
  }
}

// Waiting tasks have no time slice: each change reaches the client and the client leaving ends the task,
// both as wake-ups (a lost one would leave the test waiting).
TEST(IndexerStreamTasks, WaitingTasksWakeOnTheirSourceAndOnTheClientLeaving) {
  {
    mp::ChangeSender feed;
    auto receiver = feed.subscribe();
    idx::StreamChannel<idx::MempoolChangeMessage> ch;
    std::thread task([&] { idx::mempool_change_task(std::move(receiver), ch, quick_stream_settings()); });
    feed.send(mined(1));
    auto got = ch.recv_for(std::chrono::hours(1));
    ASSERT_EQ(got.state, idx::StreamChannel<idx::MempoolChangeMessage>::RecvState::Item);
    EXPECT_EQ(std::get<idx::MempoolChangeMessage>(*got.item).change_type, idx::MempoolChangeKind::Mined);
    ch.close_receiver();
    task.join();
  }
  {
    auto [sender, watcher, change] =
        norla_state::service::chain_tip::chain_tip_new(std::nullopt, norla_chain::parameters::Network::default_regtest());
    watcher.mark_best_tip_seen();
    idx::StreamChannel<idx::BlockHashAndHeight> ch;
    std::thread task([&, w = watcher] { idx::chain_tip_change_task(w, ch, quick_stream_settings()); });
    norla_state::service::chain_tip::TipBlock tip;
    tip.height = norla_chain::block::Height(7);
    tip.hash.bytes[0] = 1;
    sender.set_finalized_tip(tip);
    auto got = ch.recv_for(std::chrono::hours(1));
    ASSERT_EQ(got.state, idx::StreamChannel<idx::BlockHashAndHeight>::RecvState::Item);
    EXPECT_EQ(std::get<idx::BlockHashAndHeight>(*got.item).height, 7u);
    ch.close_receiver();
    task.join();
  }
}

TEST(IndexerStreamTasks, ChainTipStreamEndsUnavailableWhenTheTipSenderIsGone) {
  idx::StreamChannel<idx::BlockHashAndHeight> ch;
  std::optional<norla_state::service::chain_tip::LatestTipWatcher> watcher;
  {
    auto [sender, w, change] =
        norla_state::service::chain_tip::chain_tip_new(std::nullopt, norla_chain::parameters::Network::default_regtest());
    watcher.emplace(w);
  }
  idx::chain_tip_change_task(*watcher, ch, quick_stream_settings());
  auto items = drain(ch);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(std::get<idx::CallStatus>(items[0]),
            (idx::CallStatus{idx::StatusCode::Unavailable, "chain_tip_change channel has closed"}));
}

TEST(IndexerStreamTasks, KnownChainTipsAreCountedFirstThenCheckedAndReversed) {
  std::vector<idx::Bytes> ok(2, idx::Bytes(32, 0));
  ok[0][0] = 1;  // display order: the last serialized byte
  ok[1] = ok[0];  // duplicates collapse
  auto known = idx::known_chain_tips(ok);
  ASSERT_TRUE(known.ok());
  ASSERT_EQ(known.value().size(), 1u);
  EXPECT_EQ(known.value().begin()->bytes[31], 1);
  EXPECT_TRUE(idx::known_chain_tips({}).ok());
}

}  // namespace
