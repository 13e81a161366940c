// What callers of the state receive: commit, invalidate and reconsider replies mapped to responses or
// errors, and output waiters answered by one delivery.
#include <gtest/gtest.h>

#include <thread>

#include "norla_state/service/reply.hpp"

namespace {

using namespace norla_state::service;
using norla_chain::transparent::OutPoint;
using norla_chain::transparent::Utxo;

// Fills the whole hash with one byte, so equal tags give equal hashes and different tags give
// different ones.
BlockHash hash_of(std::uint8_t tag) {
  BlockHash h;
  h.bytes.fill(tag);
  return h;
}

// The tag picks the transaction hash and the index picks the output within it, so outpoint(3) and
// outpoint(3, 1) are different keys.
OutPoint outpoint(std::uint8_t tag, std::uint32_t index = 0) {
  OutPoint o;
  o.hash.bytes.fill(tag);
  o.index = index;
  return o;
}

// Only the value varies; script, height and coinbase flag are fixed, so two calls with the same
// value compare equal. The trailing value() unwraps the checked conversion to a non-negative
// amount.
Utxo utxo(std::uint64_t value) {
  Utxo u;
  u.output.value = norla_chain::Amount<norla_chain::NonNegative>::from_u64(value).value();
  u.output.lock_script.bytes = {0x51};
  u.height = 9;
  u.from_coinbase = true;
  return u;
}

TEST(ReplyFutures, CommitRepliesMapToResponsesAndWrappedErrors) {
  struct Case {
    const char* name;
    CommitKind kind;
    std::optional<CommitResult> reply;  // none: the write task dropped the sender
    const char* message;                // none: success
    const char* source;
  };
  // The outer message depends on the commit kind alone. Whether the sender was dropped or replied
  // with an error shows only in the source message, so each kind is tried with both failures.
  const std::vector<Case> cases = {
      {"semantic success", CommitKind::SemanticallyVerified, CommitResult(hash_of(1)), nullptr, nullptr},
      {"checkpoint success", CommitKind::CheckpointVerified, CommitResult(hash_of(2)), nullptr, nullptr},
      {"semantic closed", CommitKind::SemanticallyVerified, std::nullopt,
       "could not commit semantically-verified block", "block commit task exited. Is Norla shutting down?"},
      {"checkpoint closed", CommitKind::CheckpointVerified, std::nullopt, "could not commit checkpoint-verified block",
       "block commit task exited. Is Norla shutting down?"},
      {"duplicate", CommitKind::SemanticallyVerified,
       CommitResult(platform::err(BlockCommitError::duplicate(HashOrHeight(hash_of(3)), norla_state::KnownBlock::Queue))),
       "could not commit semantically-verified block", "block hash is a duplicate: already in validation/commit queue"},
      {"orphan", CommitKind::CheckpointVerified, CommitResult(platform::err(BlockCommitError::orphan_queue_full())),
       "could not commit checkpoint-verified block",
       "block was dropped from the full queue of blocks waiting for their parent blocks"},
  };
  for (const auto& c : cases) {
    auto [tx, rx] = oneshot<CommitResult>();
    auto future = ResponseFuture::commit(std::move(rx), c.kind);
    if (c.reply) {
      // Sends a copy, because the success branch below compares the response with the case's own
      // reply.
      ASSERT_TRUE(tx.send(*c.reply)) << c.name;
    } else {
      // The sender moves into a local that dies at the end of this branch, so the channel is
      // already closed without a reply when get() runs.
      auto dropped = std::move(tx);
    }
    auto r = future.get();
    if (!c.message) {
      ASSERT_TRUE(r.ok()) << c.name;
      const auto* committed = r.value().get_if<norla_state::Response::Committed>();
      ASSERT_NE(committed, nullptr) << c.name;
      EXPECT_EQ(committed->hash, c.reply->value()) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().message(), c.message) << c.name;
      // Comparing optionals makes an absent source a failed expectation instead of an access to an
      // empty value.
      EXPECT_EQ(r.error().source_message(), std::optional<std::string>(c.source)) << c.name;
    }
    // The future gives its result once: the first get() completes it on success and on error
    // alike, and a second one panics.
    EXPECT_TRUE(future.is_complete());
    EXPECT_THROW((void)future.get(), platform::Panic) << c.name;
  }
}

TEST(ReplyFutures, WriteTaskShutdownWhileACommitWaits) {
  auto [tx, rx] = oneshot<CommitResult>();
  auto future = ResponseFuture::commit(std::move(rx), CommitKind::SemanticallyVerified);
  // Nothing has been sent, so the timed wait comes back empty. It must not use up the future,
  // which the get() below still needs.
  EXPECT_FALSE(future.get_for(std::chrono::milliseconds(2)));
  // The lambda is mutable so that the captured sender can be moved out and destroyed on the writer
  // thread, either before get() starts or while it blocks. In both orders get() returns the
  // closed-channel error.
  std::thread writer([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
  auto r = future.get();
  writer.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "could not commit semantically-verified block");
  EXPECT_EQ(r.error().source_message(), "block commit task exited. Is Norla shutting down?");
}

TEST(ReplyFutures, InvalidateAndReconsiderReplies) {
  {
    auto [tx, rx] = oneshot<InvalidateResult>();
    auto f = ResponseFuture::invalidate(std::move(rx));
    ASSERT_TRUE(tx.send(InvalidateResult(hash_of(4))));
    auto r = f.get();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().get_if<norla_state::Response::Invalidated>()->hash, hash_of(4));
  }
  {
    auto [tx, rx] = oneshot<InvalidateResult>();
    auto f = ResponseFuture::invalidate(std::move(rx));
    { auto gone = std::move(tx); }
    // A dropped sender is reported in the top-level message here, whereas a commit puts its reason
    // in the source message.
    auto r = f.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "invalidate block request was unexpectedly dropped");
  }
  {
    auto [tx, rx] = oneshot<ReconsiderResult>();
    auto f = ResponseFuture::reconsider(std::move(rx));
    ASSERT_TRUE(tx.send(ReconsiderResult(std::vector<BlockHash>{hash_of(5), hash_of(6)})));
    auto r = f.get();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().get_if<norla_state::Response::Reconsidered>()->hashes.size(), 2u);
  }
  {
    auto [tx, rx] = oneshot<ReconsiderResult>();
    auto f = ResponseFuture::reconsider(std::move(rx));
    // For the NonFinalized kind the caller sees the carried text unchanged as the error message.
    ReconsiderError e;
    e.kind = ReconsiderError::Kind::NonFinalized;
    e.non_finalized_message = "Invalidated blocks list is empty when it should contain at least one block";
    ASSERT_TRUE(tx.send(ReconsiderResult(platform::err(e))));
    auto r = f.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Invalidated blocks list is empty when it should contain at least one block");
  }
  {
    auto [tx, rx] = oneshot<ReconsiderResult>();
    auto f = ResponseFuture::reconsider(std::move(rx));
    { auto gone = std::move(tx); }
    EXPECT_EQ(f.get().error().message(), "reconsider block request was unexpectedly dropped");
  }
}

TEST(ReplyFutures, SendToAGoneReceiverIsIgnored) {
  auto [tx, rx] = oneshot<CommitResult>();
  EXPECT_FALSE(tx.is_closed());
  // Closing the receiver is visible to the sender at once, and a later send returns false rather
  // than throwing.
  rx.close();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(CommitResult(hash_of(1))));
}

// Waits are grouped by outpoint: the three waits below make two entries, and one respond answers
// both waiters of outpoint 1.
TEST(PendingUtxos, SeveralWaitersOfOneOutpointGetTheSameOutput) {
  PendingUtxos table;
  auto a = ResponseFuture::utxo(table.wait_for_utxo(outpoint(1)));
  auto b = ResponseFuture::utxo(table.wait_for_utxo(outpoint(1)));
  auto other = table.wait_for_utxo(outpoint(2));
  EXPECT_EQ(table.len(), 2u);
  // Answers from a second thread, so the get() calls may already be blocked when the output
  // arrives. The table is read again only after the join.
  std::thread t([&] { table.respond(outpoint(1), utxo(77)); });
  auto ra = a.get();
  auto rb = b.get();
  t.join();
  ASSERT_TRUE(ra.ok() && rb.ok());
  EXPECT_EQ(ra.value().get_if<norla_state::Response::Utxo>()->utxo, utxo(77));
  EXPECT_EQ(rb.value().get_if<norla_state::Response::Utxo>()->utxo, utxo(77));
  // Delivery removes the answered entry, so the count falls from 2 to 1 and only the wait for
  // outpoint 2 is left, still unanswered.
  EXPECT_EQ(table.len(), 1u);
  EXPECT_FALSE(other.recv_for(std::chrono::milliseconds(1)));
}

TEST(PendingUtxos, BlockOutputsAnswerWaitersAndPruneDropsUnusedEntries) {
  PendingUtxos table;
  norla_chain::transparent::BlockOutputMap outputs;
  norla_chain::transparent::OrderedUtxo ordered;
  ordered.utxo = utxo(5);
  outputs.emplace(outpoint(3, 1), ordered);
  // The key must match the block's output in both hash and index for the waiter to be answered.
  auto waiter = table.wait_for_utxo(outpoint(3, 1));
  { auto abandoned = table.wait_for_utxo(outpoint(4)); }
  table.check_against_ordered(outputs);
  auto r = waiter.recv();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), utxo(5));
  // The answered entry is gone; the one left is outpoint 4, whose receiver was dropped. Abandoning
  // a wait does not remove its entry, prune() does.
  EXPECT_EQ(table.len(), 1u);
  table.prune();
  EXPECT_EQ(table.len(), 0u);
  // A respond without an entry does nothing; a later wait starts a new entry.
  table.respond(outpoint(3, 1), utxo(5));
  // The table keeps no delivered outputs, so this wait gets nothing from the earlier answers and
  // stays pending.
  auto late = table.wait_for_utxo(outpoint(3, 1));
  EXPECT_EQ(table.len(), 1u);
  EXPECT_FALSE(late.recv_for(std::chrono::milliseconds(1)));
}

TEST(PendingUtxos, DroppingTheTableCancelsWaits) {
  // Held by pointer so that the table can be destroyed while the future is still waiting; its
  // senders go with it, which ends the wait with an error instead of blocking forever.
  auto table = std::make_unique<PendingUtxos>();
  auto f = ResponseFuture::utxo(table->wait_for_utxo(outpoint(9)));
  table.reset();
  auto r = f.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "the state stopped responding before the UTXO arrived");
}

}  // namespace
