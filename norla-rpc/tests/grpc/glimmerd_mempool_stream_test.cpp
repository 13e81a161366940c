// The light-wallet mempool stream's task against its channel: the snapshot, announcements, a subscriber
// that fell behind (the snapshot again, minus what was sent), a failed mempool query, and its end at the
// next tip.
#include <gtest/gtest.h>

#include <thread>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_rpc/glimmerd/service.hpp"

namespace {

namespace lw = norla_rpc::glimmerd;
namespace mp = norla_rpc::node::mempool;
namespace chain_tip = norla_state::service::chain_tip;
using norla_chain::transaction::UnminedTx;

lw::StreamSettings quick() {
  lw::StreamSettings s;
  s.send_timeout = std::chrono::seconds(5);
  return s;
}

UnminedTx stream_tx(tx_fixtures::Rng& r) {
  return norla_chain::transaction::unmined_tx_new(std::make_shared<const norla_chain::transaction::Transaction>(
      norla_chain::transaction::Transaction::from_data(tx_fixtures::v1(r))));
}

struct FakeMempool {
  std::mutex m;
  std::vector<UnminedTx> txs;
  bool fail = false;
  lw::MempoolCall call() {
    return [this](mp::MempoolRequest req) -> platform::Result<mp::MempoolResponse, mp::MempoolServiceError> {
      std::lock_guard l(m);
      if (fail) return platform::err(norla_rpc::node::mempool::MempoolServiceError(norla_rpc::node::mempool::mempool_service_error::NotActive{}));
      if (std::holds_alternative<mp::request::FullTransactions>(req)) {
        mp::FullTransactionList all;
        for (const auto& t : txs) {
          mp::VerifiedMempoolTx v;
          v.accepted.unmined = t;
          all.transactions.push_back(std::move(v));
        }
        return mp::MempoolResponse(std::move(all));
      }
      mp::response::TransactionList found;
      const auto& ids = std::get<mp::request::TransactionsByUnminedId>(req).ids;
      for (const auto& t : txs)
        if (ids.count(t.id) != 0) found.txs.push_back(t);
      return mp::MempoolResponse(std::move(found));
    };
  }
};

mp::MempoolChange added(const std::vector<UnminedTx>& txs) {
  mp::MempoolChange c;
  c.kind = mp::MempoolChange::Kind::Added;
  for (const auto& t : txs) c.ids.insert(t.id);
  return c;
}

std::string id_of(const lw::RawTransaction& t) {
  return std::string(t.data.begin(), t.data.end());
}

TEST(GlimmerdMempoolStream, SendsEachTransactionOnceAcrossAnnouncementsAndLagThenEndsAtTheNextTip) {
  tx_fixtures::Rng r(31);
  std::vector<UnminedTx> all;
  for (int i = 0; i < 4; ++i) all.push_back(stream_tx(r));
  FakeMempool pool;
  pool.txs = {all[0], all[1]};
  mp::ChangeSender feed;
  auto [sender, watcher, change] = chain_tip::chain_tip_new(std::nullopt, norla_chain::parameters::Network::default_regtest());
  watcher.mark_best_tip_seen();
  lw::StreamChannel<lw::RawTransaction> ch;
  auto receiver = feed.subscribe();
  std::thread task([&, w = watcher]() mutable { lw::mempool_stream_task(pool.call(), w, std::move(receiver), ch, quick()); });

  auto next = [&] {
    auto item = ch.recv_for(std::chrono::seconds(10));
    EXPECT_EQ(item.state, lw::StreamChannel<lw::RawTransaction>::RecvState::Item);
    return std::get<lw::RawTransaction>(*item.item);
  };
  auto bytes = [](const UnminedTx& t) {
    auto b = t.transaction->to_serialized().bytes();
    return std::string(b.begin(), b.end());
  };
  EXPECT_EQ(id_of(next()), bytes(all[0]));
  EXPECT_EQ(id_of(next()), bytes(all[1]));

  // An announcement naming a sent and a new transaction.
  {
    std::lock_guard l(pool.m);
    pool.txs.push_back(all[2]);
  }
  feed.send(added({all[1], all[2]}));
  auto third = next();
  EXPECT_EQ(id_of(third), bytes(all[2]));
  EXPECT_EQ(third.height, 0u);

  // Falling behind the broadcast: the snapshot again, of which only the new transaction goes out.
  {
    std::lock_guard l(pool.m);
    pool.txs.push_back(all[3]);
  }
  for (std::size_t i = 0; i < mp::kChangeBroadcastCapacity + 8; ++i) {
    mp::MempoolChange c;
    c.kind = mp::MempoolChange::Kind::Mined;
    feed.send(c);
  }
  EXPECT_EQ(id_of(next()), bytes(all[3]));

  // A new tip ends the stream without an item.
  chain_tip::TipBlock tip;
  tip.height = norla_chain::block::Height(1);
  tip.hash.bytes[0] = 1;
  sender.set_finalized_tip(tip);
  auto end = ch.recv_for(std::chrono::seconds(10));
  EXPECT_EQ(end.state, lw::StreamChannel<lw::RawTransaction>::RecvState::Ended);
  task.join();
}

// A new tip and an announcement waiting together: either may be taken first, so over many streams some
// send the announced transaction before ending and some end at once. A fixed order shows only one outcome.
TEST(GlimmerdMempoolStream, ANewTipAndAWaitingAnnouncementAreTakenInEitherOrder) {
  tx_fixtures::Rng r(37);
  const UnminedTx tx = stream_tx(r);
  std::size_t sent_first = 0, ended_first = 0;
  for (int trial = 0; trial < 64 && (sent_first == 0 || ended_first == 0); ++trial) {
    FakeMempool pool;
    mp::ChangeSender feed;
    auto [sender, watcher, change] = chain_tip::chain_tip_new(std::nullopt, norla_chain::parameters::Network::default_regtest());
    watcher.mark_best_tip_seen();
    lw::StreamChannel<lw::RawTransaction> ch;
    auto receiver = feed.subscribe();
    // Both events are in place before the task looks; its snapshot finds an empty mempool, the
    // announcement's lookup finds the transaction.
    chain_tip::TipBlock tip;
    tip.height = norla_chain::block::Height(1);
    tip.hash.bytes[0] = 1;
    sender.set_finalized_tip(tip);
    feed.send(added({tx}));
    FakeMempool announced;
    announced.txs = {tx};
    lw::MempoolCall call = [&, snapshot_done = false](mp::MempoolRequest req) mutable {
      if (!snapshot_done) {
        snapshot_done = true;
        return pool.call()(std::move(req));
      }
      return announced.call()(std::move(req));
    };
    std::thread task([&, w = watcher]() mutable { lw::mempool_stream_task(call, w, std::move(receiver), ch, quick()); });
    auto first = ch.recv_for(std::chrono::seconds(10));
    if (first.state == lw::StreamChannel<lw::RawTransaction>::RecvState::Item) {
      ++sent_first;
      EXPECT_EQ(ch.recv_for(std::chrono::seconds(10)).state, lw::StreamChannel<lw::RawTransaction>::RecvState::Ended);
    } else {
      EXPECT_EQ(first.state, lw::StreamChannel<lw::RawTransaction>::RecvState::Ended);
      ++ended_first;
    }
    task.join();
  }
  EXPECT_GT(sent_first, 0u);
  EXPECT_GT(ended_first, 0u);
}

// The waiting task has no time slice: the client leaving and the feed closing each wake it at once (a lost
// wake-up would leave the test waiting).
TEST(GlimmerdMempoolStream, AWaitingStreamEndsWhenTheClientLeavesOrTheFeedCloses) {
  for (const bool client_leaves : {true, false}) {
    SCOPED_TRACE(client_leaves ? "client leaves" : "feed closes");
    FakeMempool pool;
    std::optional<mp::ChangeSender> feed(std::in_place);
    auto [sender, watcher, change] = chain_tip::chain_tip_new(std::nullopt, norla_chain::parameters::Network::default_regtest());
    watcher.mark_best_tip_seen();
    lw::StreamChannel<lw::RawTransaction> ch;
    auto receiver = feed->subscribe();
    std::thread task([&, w = watcher]() mutable { lw::mempool_stream_task(pool.call(), w, std::move(receiver), ch, quick()); });
    if (client_leaves) {
      ch.close_receiver();
    } else {
      feed.reset();
      EXPECT_EQ(ch.recv_for(std::chrono::hours(1)).state, lw::StreamChannel<lw::RawTransaction>::RecvState::Ended);
    }
    task.join();
  }
}

TEST(GlimmerdMempoolStream, AFailedSnapshotIsTheLastItem) {
  FakeMempool pool;
  pool.fail = true;
  mp::ChangeSender feed;
  auto [sender, watcher, change] = chain_tip::chain_tip_new(std::nullopt, norla_chain::parameters::Network::default_regtest());
  lw::StreamChannel<lw::RawTransaction> ch;
  lw::mempool_stream_task(pool.call(), watcher, feed.subscribe(), ch, quick());
  auto item = ch.recv_for(std::chrono::seconds(1));
  ASSERT_EQ(item.state, lw::StreamChannel<lw::RawTransaction>::RecvState::Item);
  EXPECT_EQ(std::get<lw::CallStatus>(*item.item),
            (lw::CallStatus{lw::StatusCode::Internal, "failed to query mempool: mempool is not active: wait for Norla to sync to the tip"}));
  EXPECT_EQ(ch.recv_for(std::chrono::seconds(1)).state, lw::StreamChannel<lw::RawTransaction>::RecvState::Ended);
}

}  // namespace
