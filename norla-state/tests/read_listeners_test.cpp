// The read service's two subscriptions: mining-candidate receivers that see only what is published after
// they subscribed, and non-finalized block listeners that stream the blocks a follower lacks, then new ones.
#include <gtest/gtest.h>

#include <thread>

#include "norla_state_test_support/non_finalized_support.hpp"
#include "norla_state_test_support/statesvc_read_support.hpp"
#include "platform/test_support/log_capture.hpp"

namespace {

using namespace statesvc_read;
using RR = norla_state::ReadRequest;
using RS = norla_state::ReadResponse;
using norla_chain::block::Hash;
using norla_state::service::WatchSender;
using norla_state::service::watch_channel;
using read::MiningCandidateValue;
using read::NonFinalizedBlocksReceiver;

// A guard against a hang, never a timing expectation.
constexpr auto kPatience = std::chrono::seconds(20);

norla_state::response::SharedMiningCandidate candidate_on(std::uint8_t tag) {
  auto c = std::make_shared<norla_state::response::MiningCandidateInfo>();
  c->chain_info.tip_hash.bytes.fill(tag);
  c->chain_info.tip_height = Height(tag);
  return c;
}

// The channel value that publishes `c`; a null `c` stands for an answer without a result.
MiningCandidateValue published(const norla_state::response::SharedMiningCandidate& c) {
  using Kind = read::MiningCandidateAnswer::Kind;
  return MiningCandidateValue(std::in_place, c ? c->parent_hash : Hash{},
                              read::MiningCandidateAnswer{c ? Kind::OnChainTip : Kind::NoResult, c});
}

std::vector<Hash> take_hashes(NonFinalizedBlocksReceiver& rx, std::size_t n) {
  std::vector<Hash> out;
  for (std::size_t i = 0; i < n; ++i) {
    bool timed_out = false;
    auto item = rx.recv_for(kPatience, timed_out);
    if (!item) break;
    EXPECT_EQ(item->first, item->second->hash());
    out.push_back(item->first);
  }
  return out;
}

// Finalized: blocks 0..2. Best chain: blocks 3 and 4; side chain: another block 3.
struct ListenerFixture : ReadFixture {
  std::shared_ptr<const Block> b3, b4, side3;
  std::optional<WatchSender<nfs::NonFinalizedState>> publish;
  std::optional<read::ReadStateService> service;

  ListenerFixture() : ReadFixture(3) {
    b3 = fixture.blocks[3];
    b4 = block_on(b3->hash(), 4, 70'000, 5);
    side3 = block_on(fixture.blocks[2]->hash(), 3, 11, 7);
    add_chain({b3, b4});
    add_chain({side3});
    auto [tx, rx] = watch_channel(non_finalized);
    publish.emplace(std::move(tx));
    service.emplace(db(), std::move(rx));
  }

  NonFinalizedBlocksReceiver listen(std::unordered_set<Hash> known) {
    auto r = service->call(RR::NonFinalizedBlocksListener{std::move(known)});
    if (!r.ok()) throw std::runtime_error(r.error().message);
    const auto* l = r.value().get_if<RS::NonFinalizedBlocksListener>();
    if (l == nullptr || !l->listener) throw std::runtime_error("unexpected response variant");
    auto rx = l->listener->take();
    if (!rx) throw std::runtime_error("the receiving side was already taken");
    EXPECT_FALSE(l->listener->take());  // taken out once
    return std::move(*rx);
  }

  std::shared_ptr<read::MiningCandidateListener> subscribe() {
    auto r = service->call(RR::MiningCandidateChanges{});
    if (!r.ok()) throw std::runtime_error(r.error().message);
    const auto* c = r.value().get_if<RS::MiningCandidateChanges>();
    if (c == nullptr || !c->listener) throw std::runtime_error("unexpected response variant");
    return c->listener;
  }
};

TEST(ReadListeners, NonFinalizedListenerStreamsWhatTheRequesterLacksThenNewBlocks) {
  ListenerFixture s;
  // Nothing known: the best chain from its first block up, then the side chain.
  auto all = s.listen({});
  EXPECT_EQ(take_hashes(all, 3), (std::vector<Hash>{s.b3->hash(), s.b4->hash(), s.side3->hash()}));

  // The best tip known: nothing of the best chain, but the side chain down to its first block.
  auto from_tip = s.listen({s.b4->hash()});
  EXPECT_EQ(take_hashes(from_tip, 1), (std::vector<Hash>{s.side3->hash()}));

  // A new block on the best chain reaches both listeners, once, and nothing already sent comes again.
  const auto b5 = block_on(s.b4->hash(), 5, 12, 8);
  s.add_chain({s.b3, s.b4, b5});
  s.publish->send_replace(s.non_finalized);
  EXPECT_EQ(take_hashes(all, 1), (std::vector<Hash>{b5->hash()}));
  EXPECT_EQ(take_hashes(from_tip, 1), (std::vector<Hash>{b5->hash()}));
  s.publish->send_replace(s.non_finalized);  // an unchanged state sends nothing
  bool timed_out = false;
  EXPECT_FALSE(all.recv_for(std::chrono::milliseconds(50), timed_out));
  EXPECT_TRUE(timed_out);

  // The state's channel closing ends the stream after what was queued.
  s.publish.reset();
  EXPECT_FALSE(all.recv_for(kPatience, timed_out));
  EXPECT_FALSE(timed_out);
}

TEST(ReadListeners, EachChainIsSentDownToItsHighestKnownBlock) {
  // Best chain b3 b4 b5, the fixture's b3 b4, a side chain b3 side4 sharing b3, and side3 on the finalized tip.
  ListenerFixture s;
  const auto b5 = block_on(s.b4->hash(), 5, 12, 8);
  const auto side4 = block_on(s.b3->hash(), 4, 13, 9);
  s.add_chain({s.b3, s.b4, b5});
  s.add_chain({s.b3, side4});
  s.publish->send_replace(s.non_finalized);
  struct Case {
    const char* name;
    std::unordered_set<Hash> known;
    std::vector<Hash> sent;
  };
  const std::vector<Case> cases{
      // A known tip says nothing of the other chains: each is walked down to a block already known or sent,
      // so the shared block goes out once, with the first of them (b3 side4 ranks above the fixture's b3 b4).
      {"the best tip: the other chains down to a known block",
       {b5->hash()},
       {s.b3->hash(), side4->hash(), s.b4->hash(), s.side3->hash()}},
      {"a side tip: the best chain whole", {side4->hash()}, {s.b3->hash(), s.b4->hash(), b5->hash(), s.side3->hash()}},
      {"a block inside the best chain", {s.b3->hash()}, {s.b4->hash(), b5->hash(), side4->hash(), s.side3->hash()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rx = s.listen(c.known);
    EXPECT_EQ(take_hashes(rx, c.sent.size()), c.sent);
    bool timed_out = false;
    EXPECT_FALSE(rx.recv_for(std::chrono::milliseconds(50), timed_out));  // nothing the follower has
    EXPECT_TRUE(timed_out);
  }
}

TEST(ReadListeners, DroppedListenerEndsItsTask) {
  ListenerFixture s;
  const auto before = s.publish->receiver_count();
  {
    auto rx = s.listen({s.b4->hash(), s.side3->hash()});
    EXPECT_EQ(s.publish->receiver_count(), before + 1);  // the task follows the state
  }
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (s.publish->receiver_count() != before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(s.publish->receiver_count(), before);
}

// The task itself, run on the test's thread: it returns once it has nobody to send to, or once the
// state's channel is gone (with its warning).
TEST(ReadListeners, ListenerTaskReturnsWhenEitherChannelCloses) {
  ListenerFixture s;
  auto orphan = [] {
    auto [tx, rx] = norla_state::service::bounded_channel<read::NonFinalizedBlockItem>(4);
    return std::move(tx);  // the receiving side goes here
  }();
  read::non_finalized_blocks_listener_task(s.publish->subscribe(), std::move(orphan), {});
  const auto capture = platform::test_support::LogCapture::install();
  auto [tx, rx] = norla_state::service::bounded_channel<read::NonFinalizedBlockItem>(4);
  auto state = s.publish->subscribe();
  s.publish.reset();
  read::non_finalized_blocks_listener_task(std::move(state), std::move(tx), {});
  // What the latest state held is still sent before the closed channel ends the task.
  EXPECT_EQ(take_hashes(rx, 3), (std::vector<Hash>{s.b3->hash(), s.b4->hash(), s.side3->hash()}));
  std::size_t warned = 0;
  for (const auto& e : capture->events())
    warned += e.message == "non-finalized state receiver closed, is Norla shutting down?" &&
              e.target == "norla_state::response" && e.level == platform::log::Level::Warn;
  EXPECT_EQ(warned, 1u);
}

TEST(ReadListeners, MiningCandidateReceiverSeesOnlyNewCandidates) {
  ListenerFixture s;
  auto* const sender = s.service->mining_candidate_sender().get();  // owned by the services
  ASSERT_TRUE(sender);
  const auto old = candidate_on(1);
  sender->send_replace(published(old));

  const auto receivers = sender->receiver_count();
  auto listener = s.subscribe();
  EXPECT_EQ(sender->receiver_count(), receivers + 1);
  // The candidate present at subscription is current but not news.
  EXPECT_EQ(read::candidate_of(listener->borrow()), old);
  EXPECT_FALSE(listener->has_changed());
  EXPECT_FALSE(listener->changed_for(std::chrono::nanoseconds(0)));

  const auto fresh = candidate_on(2);
  sender->send_replace(published(fresh));
  ASSERT_TRUE(listener->changed().ok());
  EXPECT_EQ(listener->borrow_and_update(), fresh);
  EXPECT_FALSE(listener->has_changed());

  // Waiting for a candidate goes on past a change that cleared it.
  const auto next = candidate_on(3);
  std::thread writer([&] {
    sender->send_replace(MiningCandidateValue(std::nullopt));
    sender->send_replace(published(nullptr));
    sender->send_replace(published(next));
  });
  auto got = listener->wait_for_candidate();
  writer.join();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, next);

  // Clones of the service share one channel; subscriptions made after a change start after it.
  std::optional<read::ReadStateService> clone(*s.service);
  EXPECT_EQ(clone->mining_candidate_sender().get(), sender);
  auto later = s.subscribe();
  EXPECT_FALSE(later->has_changed());
  EXPECT_EQ(read::candidate_of(later->borrow()), next);

  // The channel goes with the last service clone: both waits then fail instead of blocking.
  s.service.reset();
  clone.reset();
  EXPECT_FALSE(listener->changed().ok());
  EXPECT_FALSE(listener->wait_for_candidate().ok());
  EXPECT_TRUE(later->is_closed());
}

TEST(ReadListeners, ServiceOnAnotherChannelFollowsItAndHoldsNoSender) {
  ListenerFixture s;
  auto [candidates, candidates_rx] = watch_channel<MiningCandidateValue>(std::nullopt);
  auto [states, states_rx] = watch_channel(s.non_finalized);
  s.service.emplace(s.db(), std::move(states_rx), std::move(candidates_rx));
  EXPECT_FALSE(s.service->mining_candidate_sender());
  auto listener = s.subscribe();
  const auto fresh = candidate_on(4);
  candidates.send_replace(published(fresh));
  auto got = listener->wait_for_candidate_for(kPatience);
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ(**got, fresh);
  EXPECT_FALSE(listener->wait_for_candidate_for(std::chrono::nanoseconds(0)));  // nothing newer
}

}  // namespace
