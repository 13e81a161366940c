// The block write thread on its own: the checkpoint phase's height order and dropped blocks, the early end
// when the reset channel is gone, and the non-finalized phase's publications and outcomes.
#include <gtest/gtest.h>

#include "norla_state/service/write.hpp"
#include "norla_state_test_support/finalized_chain_support.hpp"

namespace {

using namespace finalized_test;
using namespace norla_state::service;
using namespace norla_state::service::write;
using norla_chain::parameters::Network;
namespace nfs = norla_state::service::non_finalized_state;

struct Task {
  disk_test::TempDir dir;
  TestChain chain = TestChain::build();
  std::optional<SpawnedBlockWriteTask> spawned;
  std::optional<WatchReceiver<nfs::NonFinalizedState>> state_rx;
  std::optional<chain_tip::LatestTipWatcher> tips;

  explicit Task(bool use_finalized_channel = true) {
    auto s = fs::FinalizedState::open(config_in(dir), Network::default_regtest(), false);
    if (!s.ok()) throw std::runtime_error(s.error().message());
    auto [tx, rx] = watch_channel<nfs::NonFinalizedState>(nfs::NonFinalizedState(Network::default_regtest()));
    state_rx.emplace(std::move(rx));
    auto [sender, watcher, change] = chain_tip::chain_tip_new(std::nullopt, Network::default_regtest());
    tips.emplace(std::move(watcher));
    spawned.emplace(spawn_block_write_task(std::move(*s), nfs::NonFinalizedState(Network::default_regtest()),
                                           std::move(sender), std::move(tx), std::nullopt, use_finalized_channel));
  }

  CommitReceiver send_checkpoint(std::size_t h, std::uint32_t height) {
    auto [tx, rx] = oneshot<CommitResult>();
    EXPECT_FALSE(spawned->senders.finalized->send_or_return(
        QueuedCheckpointBlock{checkpoint(chain.blocks[h], height), std::move(tx)}));
    return std::move(rx);
  }
};

TEST(BlockWriteTask, CheckpointBlocksOfAnUnexpectedHeightAreDroppedUnanswered) {
  Task t;
  auto wrong = t.send_checkpoint(1, 1);  // the state is empty: height 0 comes first
  auto r = wrong.recv();
  EXPECT_FALSE(r.ok());  // dropped: the requester sees a closed channel
  std::optional<ResetToFinalizedTip> reset;
  EXPECT_EQ(t.spawned->reset_receiver.try_recv(reset), TryRecv::Empty);

  auto genesis = t.send_checkpoint(0, 0);
  auto g = genesis.recv();
  ASSERT_TRUE(g.ok() && g.value().ok());
  EXPECT_EQ(g.value().value(), t.chain.blocks[0]->hash());
  auto one = t.send_checkpoint(1, 1);
  ASSERT_TRUE(one.recv().value().ok());
  // The tip is published before the answer: whoever hears back reads it at once.
  EXPECT_EQ(t.tips->chain_tip_height(), Height(1));

  // Closing both inputs ends the thread.
  t.spawned->senders.finalized.reset();
  t.spawned->senders.non_finalized.reset();
  t.spawned->handle->join();
  EXPECT_TRUE(t.spawned->handle->is_finished());
}

// A written checkpoint block is handed to the tip publication while its requester still waits, so an
// answered requester never reads an older tip.
TEST(BlockWriteTask, CheckpointCommitPublishesBeforeItAnswers) {
  disk_test::TempDir dir;
  const TestChain chain = TestChain::build();
  auto s = fs::FinalizedState::open(config_in(dir), Network::default_regtest(), false);
  ASSERT_TRUE(s.ok()) << s.error().message();
  auto [tx, rx] = oneshot<CommitResult>();
  int published = 0;
  auto r = commit_checkpoint_block(*s, QueuedCheckpointBlock{checkpoint(chain.blocks[0], 0), std::move(tx)}, std::nullopt,
                                   [&](const norla_state::CheckpointVerifiedBlock& b) {
                                     ++published;
                                     EXPECT_EQ(b.block.hash, chain.blocks[0]->hash());
                                     EXPECT_FALSE(rx.try_recv().has_value());  // not answered yet
                                   });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(published, 1);
  auto answered = rx.try_recv();
  ASSERT_TRUE(answered.has_value() && answered->ok());
  EXPECT_EQ(answered->value().value(), chain.blocks[0]->hash());
}

TEST(BlockWriteTask, ClosedResetChannelEndsTheTaskEarly) {
  Task t;
  t.spawned->reset_receiver.close();
  auto r = t.send_checkpoint(0, 0);
  EXPECT_FALSE(r.recv().ok());  // dropped unanswered
  t.spawned->handle->join();
  EXPECT_TRUE(t.spawned->handle->is_finished());
}

TEST(BlockWriteTask, NonFinalizedPhasePublishesAndReportsOutcomes) {
  Task t;
  for (std::uint32_t h = 0; h < 3; ++h) ASSERT_TRUE(t.send_checkpoint(h, h).recv().value().ok());
  t.spawned->senders.finalized.reset();  // the hand-over

  // A block whose parent no chain and no finalized tip holds is refused and reported.
  auto b = make_block(norla_chain::block::Hash{}, {coinbase(9, {out(5, p2pkh(1))})});
  auto [tx, rx] = oneshot<CommitResult>();
  ASSERT_FALSE(t.spawned->senders.non_finalized->send_or_return(BlockWriteMessage{
      BlockWriteMessage::Commit{checkpoint(b, 9).block, std::move(tx), nullptr}}));
  auto r = rx.recv();
  ASSERT_TRUE(r.ok());
  ASSERT_FALSE(r.value().ok());
  EXPECT_EQ(r.value().error().kind, BlockCommitError::Kind::ValidateContextError);
  ASSERT_NE(r.value().error().context_error, nullptr);
  std::optional<NonFinalizedOutcome> outcome;
  for (int i = 0; i < 100 && t.spawned->rejected_hash_receiver.try_recv(outcome) != TryRecv::Value; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->tag, NonFinalizedOutcome::Tag::Rejected);
  EXPECT_EQ(outcome->hash, b->hash());

  // Invalidating an unknown block fails, and the state is published all the same.
  t.state_rx->mark_seen();
  auto [itx, irx] = oneshot<InvalidateResult>();
  ASSERT_FALSE(t.spawned->senders.non_finalized->send_or_return(
      BlockWriteMessage{BlockWriteMessage::Invalidate{b->hash(), std::move(itx)}}));
  auto inv = irx.recv();
  ASSERT_TRUE(inv.ok());
  EXPECT_FALSE(inv.value().ok());
  auto published = t.state_rx->changed_for(std::chrono::seconds(5));
  EXPECT_TRUE(published && published->ok());

  t.spawned->senders.non_finalized.reset();
  t.spawned->handle->join();
}

}  // namespace
