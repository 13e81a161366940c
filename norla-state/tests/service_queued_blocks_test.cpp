// The parent queue of semantically verified blocks and the ledger of blocks sent to the block write task.
#include <gtest/gtest.h>

#include <cmath>

#include "norla_state/service/queued_blocks.hpp"
#include "platform/metrics.hpp"
#include "norla_state_test_support/statesvc_blocks_support.hpp"

namespace {

using namespace norla_state::service;
using statesvc_test::block_at;
using statesvc_test::chain_of;
using statesvc_test::Hash;

Hash root_hash(std::uint8_t tag) {
  Hash h;
  h.bytes.fill(tag);
  return h;
}

struct Queued {
  CommitReceiver receiver;
  BlockHash hash;
};

Queued queue_block(QueuedBlocks& q, norla_state::SemanticallyVerifiedBlock b,
                   std::chrono::steady_clock::time_point at = {}) {
  auto [tx, rx] = oneshot<CommitResult>();
  Queued out{std::move(rx), b.hash};
  q.queue(QueuedBlock{std::move(b), std::move(tx), nullptr, 0, at});
  return out;
}

// The answer a requester got, or none while it still waits.
std::optional<CommitResult> answer_of(CommitReceiver& rx) {
  auto r = rx.try_recv();
  if (!r) return std::nullopt;
  if (!r->ok()) return CommitResult(platform::err(BlockCommitError::write_task_exited()));
  return std::move(*r).value();
}

double gauge(const char* name) { return platform::metrics::gauge_value(name).value_or(-1); }

TEST(CommitErrors, DebugFormNamesTheCauseOfARefusal) {
  const auto contextual = std::make_shared<const norla_state::ValidateContextError>(
      norla_state::ValidateContextError::non_sequential_finalized_child(Height(102), Height(100)));
  const struct {
    BlockCommitError error;
    std::string debug;
  } cases[] = {
      {BlockCommitError::validate_context(contextual), "ValidateContextError(" + contextual->debug() + ")"},
      {[] {
         auto e = BlockCommitError::validate_context(nullptr);
         e.detail = "block height is not the finalized tip plus one";
         return e;
       }(),
       "ValidateContextError(\"block height is not the finalized tip plus one\")"},
      {BlockCommitError::write_task_exited(), "WriteTaskExited"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.debug(), c.debug);
}

TEST(QueuedBlocks, ChildrenAreDequeuedByParentAndIndexesStayConsistent) {
  QueuedBlocks q;
  auto blocks = chain_of(3, 10, root_hash(1));
  auto sibling = block_at(11, blocks[0].hash, 1, 9);
  std::vector<Queued> rx;
  for (auto& b : blocks) rx.push_back(queue_block(q, b));
  rx.push_back(queue_block(q, sibling));
  EXPECT_EQ(q.len(), 4u);
  EXPECT_TRUE(q.invariants_hold());
  EXPECT_TRUE(q.has_queued_children(blocks[0].hash));
  EXPECT_EQ(q.min_height(), Height(10));
  EXPECT_EQ(q.max_height(), Height(12));
  EXPECT_EQ(gauge("state.memory.queued.block.count"), 4.0);

  auto children = q.dequeue_children(blocks[0].hash);
  EXPECT_EQ(children.size(), 2u);
  EXPECT_FALSE(q.has_queued_children(blocks[0].hash));
  EXPECT_TRUE(q.invariants_hold());
  EXPECT_TRUE(q.dequeue_children(root_hash(7)).empty());
  EXPECT_EQ(q.len(), 2u);
}

TEST(QueuedBlocks, DuplicateQueueDropsTheNewEntry) {
  QueuedBlocks q;
  auto b = block_at(5, root_hash(1));
  auto first = queue_block(q, b);
  auto second = queue_block(q, b);
  EXPECT_EQ(q.len(), 1u);
  // The second requester sees a closed channel; the first still waits.
  auto r = second.receiver.try_recv();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok());
  EXPECT_FALSE(answer_of(first.receiver));
}

TEST(QueuedBlocks, PruneAnswersDuplicateInFinalizedAtEachHeight) {
  QueuedBlocks q;
  auto blocks = chain_of(4, 100, root_hash(2));
  std::vector<Queued> rx;
  for (auto& b : blocks) rx.push_back(queue_block(q, b));
  q.prune_by_height(Height(101));
  EXPECT_EQ(q.len(), 2u);
  EXPECT_TRUE(q.invariants_hold());
  for (std::size_t i = 0; i < 2; ++i) {
    auto a = answer_of(rx[i].receiver);
    ASSERT_TRUE(a && !a->ok());
    EXPECT_EQ(a->error().kind, BlockCommitError::Kind::Duplicate);
    EXPECT_EQ(a->error().location, norla_state::KnownBlock::Finalized);
    ASSERT_TRUE(a->error().hash_or_height);
    EXPECT_EQ(std::get<Height>(*a->error().hash_or_height), Height(100 + static_cast<std::uint32_t>(i)));
    EXPECT_EQ(a->error().message(), "block hash is a duplicate: already in finalized state");
  }
  EXPECT_FALSE(answer_of(rx[2].receiver));
  q.prune_by_height(Height(1000));
  EXPECT_EQ(q.len(), 0u);
  EXPECT_TRUE(std::isnan(gauge("state.memory.queued.min.height")));
  EXPECT_TRUE(std::isnan(gauge("state.memory.queued.max.height")));
  EXPECT_EQ(gauge("state.memory.queued.block.count"), 0.0);
}

TEST(QueuedBlocks, SharedOutpointSurvivesUntilItsLastCreatorLeaves) {
  QueuedBlocks q;
  // The same block content queued under two hashes: give the second a different hash by hand.
  auto a = block_at(7, root_hash(3));
  auto b = a;
  b.hash = root_hash(4);
  const auto outpoint = a.new_outputs.begin()->first;
  queue_block(q, a);
  queue_block(q, b);
  EXPECT_TRUE(q.queued_utxo(outpoint));
  ASSERT_TRUE(q.take_queued_block(a.hash));
  EXPECT_TRUE(q.queued_utxo(outpoint));
  EXPECT_TRUE(q.invariants_hold());
  ASSERT_TRUE(q.take_queued_block(b.hash));
  EXPECT_FALSE(q.queued_utxo(outpoint));
  EXPECT_FALSE(q.take_queued_block(b.hash));
}

TEST(QueuedBlocks, LimitsEvictAbandonedLeavesFirstThenTheHighestBlock) {
  QueuedBlocks q;
  // 1000 blocks in ten independent chains of 100: exactly at the limit, no eviction.
  std::vector<Queued> rx;
  std::vector<std::vector<norla_state::SemanticallyVerifiedBlock>> chains;
  for (std::uint8_t c = 0; c < 10; ++c) {
    chains.push_back(chain_of(100, 1, root_hash(static_cast<std::uint8_t>(10 + c)), c));
    for (auto& b : chains.back()) rx.push_back(queue_block(q, b));
  }
  q.enforce_queue_limits();
  EXPECT_EQ(q.len(), 1000u);

  // Abandon a leaf low down (tip of a short side branch at height 3) and an inner block (chain 1, height 50).
  auto side_leaf = block_at(3, chains[0][1].hash, 1, 77);
  auto side = queue_block(q, side_leaf);
  side.receiver.close();
  rx[100 + 49].receiver.close();  // chain 1, height 50: has a queued child, so not preferred
  q.enforce_queue_limits();
  EXPECT_EQ(q.len(), 1000u);
  EXPECT_FALSE(q.has(side_leaf.hash));
  EXPECT_TRUE(q.has(chains[1][49].hash));

  // No abandoned leaf: the first block at the highest height goes, which may be the one just queued.
  auto top = block_at(101, chains[3].back().hash, 1, 3);
  auto top_rx = queue_block(q, top);
  q.enforce_queue_limits();
  EXPECT_EQ(q.len(), 1000u);
  EXPECT_FALSE(q.has(top.hash));
  auto a = answer_of(top_rx.receiver);
  ASSERT_TRUE(a && !a->ok());
  EXPECT_EQ(a->error().kind, BlockCommitError::Kind::OrphanQueueFull);
  EXPECT_EQ(a->error().message(), "block was dropped from the full queue of blocks waiting for their parent blocks");
  EXPECT_TRUE(q.invariants_hold());
}

TEST(QueuedBlocks, ByteLimitCountsEstimatesAndEvicts) {
  QueuedBlocks q;
  // One output with a 1 MiB script: the block and the queue's copy of the output both count.
  const auto big = block_at(1, root_hash(5), 1, 0, 1 << 20);
  const auto per_block = queued_block_estimated_bytes(big);
  ASSERT_GT(per_block, 2u << 20);
  const std::size_t fit = MAX_QUEUED_BYTES / per_block;
  ASSERT_LT(fit, MAX_QUEUED_BLOCKS);
  std::vector<Queued> rx;
  for (std::size_t i = 0; i <= fit; ++i) {
    auto b = big;  // same parent and content, distinct hashes: all queued leaves at height 1
    b.hash = root_hash(static_cast<std::uint8_t>(i));
    b.hash.bytes[1] = static_cast<std::uint8_t>(i >> 8);
    rx.push_back(queue_block(q, std::move(b)));
  }
  EXPECT_GT(q.estimated_bytes(), MAX_QUEUED_BYTES);
  q.enforce_queue_limits();
  EXPECT_LE(q.estimated_bytes(), MAX_QUEUED_BYTES);
  EXPECT_EQ(q.len(), fit);
  EXPECT_TRUE(q.invariants_hold());
  std::size_t evicted = 0;
  for (auto& r : rx) {
    auto a = answer_of(r.receiver);
    if (!a) continue;
    ASSERT_FALSE(a->ok());
    EXPECT_EQ(a->error().kind, BlockCommitError::Kind::OrphanQueueFull);
    ++evicted;
  }
  EXPECT_EQ(evicted, 1u);
}

TEST(QueuedBlocks, BlocksWaitingSinceTheCutoffAreAnsweredAndTheYoungerOnesKeepWaiting) {
  using std::chrono::seconds;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  QueuedBlocks q;
  auto chain = chain_of(2, 20, root_hash(9));  // 20 waits for a parent that never comes, 21 waits for 20
  auto twin = block_at(20, root_hash(10), 1, 3);  // queued at the same instant as 20
  auto young = block_at(30, root_hash(11));
  auto taken = block_at(40, root_hash(12));
  auto old = queue_block(q, chain[0], t0);
  auto same_instant = queue_block(q, twin, t0);
  auto child = queue_block(q, chain[1], t0 + seconds(10));
  auto waiting = queue_block(q, young, t0 + seconds(11));
  (void)queue_block(q, taken, t0);
  // A block that left the queue is not expired later (nor is anything else in its place).
  ASSERT_TRUE(q.take_queued_block(taken.hash));
  EXPECT_TRUE(q.invariants_hold());

  EXPECT_EQ(q.expire_waiting_since(t0 - seconds(1)), 0u);
  EXPECT_EQ(q.expire_waiting_since(t0 + seconds(10)), 3u);
  EXPECT_EQ(q.len(), 1u);
  EXPECT_TRUE(q.invariants_hold());
  for (auto* r : {&old, &same_instant, &child}) {
    auto a = answer_of(r->receiver);
    ASSERT_TRUE(a && !a->ok());
    EXPECT_EQ(a->error().kind, BlockCommitError::Kind::OrphanExpired);
    EXPECT_EQ(a->error().message(), "block was dropped after waiting too long for its parent block");
    EXPECT_EQ(a->error().debug(), "OrphanExpired");
  }
  EXPECT_FALSE(answer_of(waiting.receiver));
  EXPECT_EQ(gauge("state.memory.queued.block.count"), 1.0);
  EXPECT_EQ(q.min_height(), Height(30));
  EXPECT_EQ(q.expire_waiting_since(t0 + seconds(11)), 1u);
  EXPECT_EQ(q.len(), 0u);
}

TEST(QueuedBlocks, FailAnswersEveryBlockAndEmptiesTheQueue) {
  QueuedBlocks q;
  std::vector<Queued> rx;
  for (auto& b : chain_of(5, 1, root_hash(8))) rx.push_back(queue_block(q, b));
  q.fail_non_finalized_queue(BlockCommitError::write_task_exited());
  EXPECT_EQ(q.len(), 0u);
  EXPECT_EQ(q.estimated_bytes(), 0u);
  EXPECT_TRUE(q.invariants_hold());
  for (auto& r : rx) {
    auto a = answer_of(r.receiver);
    ASSERT_TRUE(a && !a->ok());
    EXPECT_EQ(a->error().message(), "block commit task exited. Is Norla shutting down?");
  }
}

TEST(SentBlockLedger, RecordTwiceKeepsOneListAndCountsOfOne) {
  SentBlockLedger s;
  auto b = block_at(3, root_hash(1), 3);
  s.record_sent_block(b);
  s.record_sent_block(b);
  EXPECT_EQ(s.sent_output_list_len(b.hash), 3u);
  for (const auto& [o, u] : b.new_outputs) EXPECT_EQ(s.output_refcount(o), 1u);
  EXPECT_EQ(s.entry_count(), 2u);
  EXPECT_TRUE(s.is_sent(b.hash));
  EXPECT_FALSE(s.allows_fork_at(b.hash));
}

TEST(SentBlockLedger, RestoredBlocksCountAsSentWithoutOutputs) {
  auto shared = block_at(5, root_hash(1));
  auto other = block_at(6, shared.hash);
  // Two chains that share their first block.
  auto s = SentBlockLedger::from_restored_blocks({{shared.hash, shared.height}, {shared.hash, shared.height},
                                                  {other.hash, other.height}});
  EXPECT_EQ(s.entry_count(), 3u);
  EXPECT_EQ(s.sent_hash_count(), 2u);
  EXPECT_EQ(s.sent_output_list_len(shared.hash), 0u);
  EXPECT_EQ(s.known_output_count(), 0u);
  EXPECT_TRUE(s.allows_fork_at(shared.hash));
  EXPECT_FALSE(SentBlockLedger::from_restored_blocks({}).can_fork_at_sent_hashes());
}

TEST(SentBlockLedger, PruneReleaseAndForgetKeepCountsExact) {
  SentBlockLedger s;
  auto blocks = chain_of(6, 10, root_hash(2));
  for (std::size_t i = 0; i < 3; ++i) s.record_sent_block(blocks[i]);
  s.close_batch();
  for (std::size_t i = 3; i < 6; ++i) s.record_sent_block(blocks[i]);
  EXPECT_EQ(s.batch_count(), 2u);
  EXPECT_EQ(s.max_sent_height(), Height(15));
  const auto out0 = blocks[0].new_outputs.begin()->first;
  const auto out4 = blocks[4].new_outputs.begin()->first;
  EXPECT_TRUE(s.sent_utxo(out0));

  // Committed: still sent, outputs released.
  s.release_committed_outputs(blocks[4].hash);
  EXPECT_TRUE(s.is_sent(blocks[4].hash));
  EXPECT_FALSE(s.sent_utxo(out4));

  // Forgetting unknown hashes changes nothing.
  s.forget_rejected_hashes({root_hash(99)});
  EXPECT_EQ(s.entry_count(), 6u);
  s.forget_rejected_hashes({blocks[5].hash});
  EXPECT_EQ(s.entry_count(), 5u);
  EXPECT_FALSE(s.is_sent(blocks[5].hash));

  s.prune_sent_by_height(Height(11));
  EXPECT_FALSE(s.is_sent(blocks[0].hash));
  EXPECT_FALSE(s.sent_utxo(out0));
  EXPECT_TRUE(s.is_sent(blocks[2].hash));
  EXPECT_EQ(gauge("state.memory.sent.cache.min.height"), 12.0);
  EXPECT_EQ(gauge("state.memory.sent.cache.max.height"), 14.0);

  s.prune_sent_by_height(Height(1000));
  EXPECT_EQ(s.sent_hash_count(), 0u);
  EXPECT_EQ(s.known_output_count(), 0u);
  EXPECT_EQ(s.entry_count(), 0u);
  EXPECT_TRUE(std::isnan(gauge("state.memory.sent.cache.min.height")));
  EXPECT_TRUE(std::isnan(gauge("state.memory.sent.cache.max.height")));
  EXPECT_EQ(gauge("state.memory.sent.cache.batch.count"), 1.0);
}

// The cache gauges and counts follow every kind of change: the first and last height of each batch (a batch's
// last block may sit below an earlier one of it, on a fork), prunes that empty some batches and shorten others,
// and forgotten blocks, which leave the gauges as they were until the next record or prune.
TEST(SentBlockLedger, CacheGaugesFollowRecordsClosesPrunesAndForgets) {
  SentBlockLedger s;
  const auto main = chain_of(8, 20, root_hash(3));  // heights 20..27
  const auto fork = chain_of(2, 21, main[0].hash, 7);  // heights 21, 22 beside the main chain's
  enum Op { Record, RecordFork, Close, Prune, Forget };
  const struct {
    Op op;
    std::size_t arg;
    double min, max;  // NaN: no block held
    std::size_t entries, batches;
    std::optional<std::uint32_t> max_sent;
  } steps[] = {
      {Record, 0, 20, 20, 1, 1, 20},
      {Record, 1, 20, 21, 2, 1, 21},
      {Record, 2, 20, 22, 3, 1, 22},
      {RecordFork, 0, 20, 21, 4, 1, 21},  // the batch now ends at the fork's lower block
      {Close, 0, 20, 21, 4, 2, 21},
      {Record, 3, 20, 23, 5, 2, 23},
      {RecordFork, 1, 20, 22, 6, 2, 22},
      {Close, 0, 20, 22, 6, 3, 22},
      {Record, 4, 20, 24, 7, 3, 24},
      {Prune, 20, 21, 24, 6, 4, 24},  // closes the batch; only the first batch loses a block
      {Forget, 4, 21, 24, 5, 4, 22},  // its batch is left empty until the next prune
      {Forget, 1, 21, 24, 4, 4, 22},  // the first batch now starts one block later
      {Record, 5, 22, 25, 5, 4, 25},
      {Prune, 22, 23, 25, 3, 3, 25},  // the first batch goes whole, the empty one with it
      {Record, 6, 23, 26, 4, 3, 26},
      {Record, 7, 23, 27, 5, 3, 27},
      {Prune, 30, NAN, NAN, 0, 1, std::nullopt},
      {Record, 2, 22, 22, 1, 1, 22},
  };
  int at = 0;
  for (const auto& step : steps) {
    switch (step.op) {
      case Record: s.record_sent_block(main[step.arg]); break;
      case RecordFork: s.record_sent_block(fork[step.arg]); break;
      case Close: s.close_batch(); break;
      case Prune: s.prune_sent_by_height(Height(static_cast<std::uint32_t>(step.arg))); break;
      case Forget: s.forget_rejected_hashes({main[step.arg].hash}); break;
    }
    const auto expect_gauge = [&](const char* name, double want) {
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(gauge(name))) << "step " << at << " " << name;
      } else {
        EXPECT_EQ(gauge(name), want) << "step " << at << " " << name;
      }
    };
    // Only a record or a prune sets the gauges.
    if (step.op == Record || step.op == RecordFork || step.op == Prune) {
      expect_gauge("state.memory.sent.cache.min.height", step.min);
      expect_gauge("state.memory.sent.cache.max.height", step.max);
      expect_gauge("state.memory.sent.cache.block.count", static_cast<double>(step.entries));
      expect_gauge("state.memory.sent.cache.batch.count", static_cast<double>(step.batches));
    }
    EXPECT_EQ(s.entry_count(), step.entries) << "step " << at;
    EXPECT_EQ(s.batch_count(), step.batches) << "step " << at;
    EXPECT_EQ(s.max_sent_height(), step.max_sent ? std::optional<Height>(Height(*step.max_sent)) : std::nullopt)
        << "step " << at;
    ++at;
  }
}

TEST(SentBlockLedger, OutpointOfTwoBlocksSurvivesOneRemoval) {
  SentBlockLedger s;
  auto a = block_at(3, root_hash(1));
  auto b = a;
  b.hash = root_hash(42);
  s.record_sent_block(a);
  s.record_sent_block(b);
  const auto o = a.new_outputs.begin()->first;
  EXPECT_EQ(s.output_refcount(o), 2u);
  s.forget_rejected_hashes({a.hash});
  EXPECT_EQ(s.output_refcount(o), 1u);
  EXPECT_TRUE(s.sent_utxo(o));
}

}  // namespace
