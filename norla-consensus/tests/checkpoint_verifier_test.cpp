// The checkpoint verifier over a chain of regtest blocks and an in-memory state.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "block_test_support.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_consensus/checkpoint/verifier.hpp"
#include "norla_state/service/commit_error.hpp"
#include "platform/metrics.hpp"
#include "platform/test_support/log_capture.hpp"

using namespace consensus_test;
using namespace norla_consensus::checkpoint;
using nc::CheckpointProgress;
using nc::Height;
using nc::VerifyCheckpointError;
using CK = VerifyCheckpointError::Kind;

namespace {

// A chain: the regtest genesis block, then blocks 1..n each on its parent.
std::vector<SharedBlock> chain(std::uint32_t n, const norla_chain::parameters::Network& net, std::uint32_t salt = 0) {
  // Genesis goes in first, so the index of a block in the result equals its height. The tests rely
  // on this whenever they write c[h].
  std::vector<SharedBlock> out{norla_chain::block::regtest_genesis_block()};
  for (std::uint32_t h = 1; h <= n; ++h) {
    BlockSpec s;
    s.height = h;
    // The salt changes the header hash. Chains with different salts share genesis and differ from
    // height 1 up, which gives the tests valid blocks on competing branches.
    s.nonce = salt;
    auto b = std::make_shared<Block>(*make_block(s, net));
    auto header = std::make_shared<norla_chain::block::Header>(*b->header);
    // The parent link is set on a copy of the header before the block is stored, because the next
    // round hashes this block for its own link. The Merkle root covers the transactions only, so
    // it stays right.
    header->previous_block_hash = out.back()->hash();
    b->header = header;
    out.push_back(b);
  }
  return out;
}

std::shared_ptr<const CheckpointList> list_of(const std::vector<SharedBlock>& c, std::vector<std::uint32_t> heights) {
  std::vector<CheckpointList::Entry> e;
  // Takes each checkpoint hash from the chain itself, so every height passed in must be an index
  // into c.
  for (auto h : heights) e.emplace_back(h, c[h]->hash().bytes);
  return std::make_shared<const CheckpointList>(CheckpointList::from_list(e).value());
}

// Commits every block it is sent, in arrival order; can fail chosen heights once.
class CommitState {
 public:
  // Guards the members below while the service runs, since commit tasks call it from other
  // threads. Tests read the committed list without it once the answers they waited for show that
  // the commits are done.
  std::mutex m;
  std::vector<std::uint32_t> committed;
  std::map<std::uint32_t, norla_state::service::BlockCommitError> fail_once;
  std::optional<std::pair<Height, nc::BlockHash>> tip;

  // The returned service captures this object by pointer, so the CommitState must outlive each
  // verifier using it. The tests get that by declaring it before the verifier.
  std::shared_ptr<FakeState> service() {
    return std::make_shared<FakeState>([this](const nc::StateRequest& r) -> std::optional<nc::StateResult> {
      std::lock_guard<std::mutex> g(m);
      if (const auto* c = r.get_if<nc::StateRequest::CommitCheckpointVerifiedBlock>()) {
        const auto h = c->block.block.height.value;
        if (auto it = fail_once.find(h); it != fail_once.end()) {
          auto e = it->second;
          // The entry is erased before the error is returned, so a second commit at this height
          // succeeds. A failed attempt returns early and never shows up in the committed list.
          fail_once.erase(it);
          return nc::StateResult(platform::err(
              nc::BoxError::from(norla_state::service::CommitCheckpointVerifiedError{e})));
        }
        committed.push_back(h);
        return nc::StateResult(nc::StateResponse(nc::StateResponse::Committed{c->block.block.hash}));
      }
      if (r.is<nc::StateRequest::Tip>()) {
        std::optional<norla_state::response::HeightAndHash> t;
        // Reports only what the test stored in tip. Commits do not move it, so a test that expects
        // a reset must set the tip by hand.
        if (tip) t = norla_state::response::HeightAndHash{tip->first, tip->second};
        return nc::StateResult(nc::StateResponse(nc::StateResponse::Tip{t}));
      }
      return std::nullopt;
    });
  }
};

// Polls without blocking and leaves the answer in the future, so it can be asked repeatedly before
// the final read.
bool ready(std::future<Answer>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
// Records a test failure if no answer comes within ten seconds. Reading the answer empties the
// future, so each one can be passed here, or to kind_of, only once.
Answer wait(std::future<Answer>& f) {
  EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return f.get();
}
// Expects a failure and returns its kind. An unexpected success is recorded as a test failure, and
// Finished is then returned only so that no error is read from a passing answer.
CK kind_of(std::future<Answer>& f) {
  auto a = wait(f);
  EXPECT_FALSE(a.ok());
  return a.ok() ? CK::Finished : a.error().kind;
}

}  // namespace

TEST(CheckpointVerifier, OwnerLimits) {
  const auto net = regtest();
  const auto c = chain(3, net);
  auto make = [&](std::vector<std::pair<std::uint32_t, std::size_t>> hs) {
    std::vector<CheckpointList::Entry> e;
    // Heights such as 400 are paired with hashes from a short chain, which works because the limit
    // depends here on the heights and not on the blocks.
    for (auto [h, i] : hs) e.emplace_back(h, c[i]->hash().bytes);
    return CheckpointList::from_list(e).value();
  };
  // The gaps are 400 and 600, and the expected 2400 is four times the larger one. A gap of 100, or
  // a list holding only genesis, gives 2000.
  EXPECT_EQ(owner_limit_for(make({{0, 0}, {400, 1}, {1000, 2}})), 2400u);
  EXPECT_EQ(owner_limit_for(make({{0, 0}, {100, 1}})), 2000u);
  EXPECT_EQ(owner_limit_for(make({{0, 0}})), 2000u);
}

TEST(CheckpointVerifier, WaitsForGenesisThenCommitsTheRangeInHeightOrder) {
  const auto net = regtest();
  const auto c = chain(6, net);
  CommitState st;
  auto state = st.service();
  CheckpointVerifier v(list_of(c, {0, 3, 5}), net, std::nullopt, state);
  EXPECT_EQ(v.owner_limit(), 2000u);

  // The metric belongs to the whole process, so the test keeps the starting value and checks the
  // difference.
  const auto waits = platform::metrics::counter("checkpoint.waiting.count").value();
  std::vector<std::future<Answer>> answers;
  // Blocks 1 to 5 reach both later checkpoints, yet none may be released while genesis is absent.
  // Each of the five calls adds one to the waiting count.
  for (std::uint32_t h = 1; h <= 5; ++h) answers.push_back(v.call(c[h]));
  EXPECT_EQ(platform::metrics::counter("checkpoint.waiting.count").value(), waits + 5);
  for (auto& a : answers) EXPECT_FALSE(ready(a));
  EXPECT_EQ(v.queued_heights(), 5u);

  // Genesis is sent last but its answer is put at the front, so answers[h] again belongs to height
  // h. Its arrival lets all three checkpoints be verified in turn.
  answers.insert(answers.begin(), v.call(c[0]));
  for (std::uint32_t h = 0; h <= 5; ++h) {
    auto a = wait(answers[h]);
    ASSERT_TRUE(a.ok()) << h << ": " << a.error().message();
    EXPECT_EQ(*a, c[h]->hash());
  }
  EXPECT_EQ(st.committed, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(v.progress(), CheckpointProgress::final_checkpoint());
  EXPECT_EQ(v.queued_heights(), 0u);
  EXPECT_EQ(v.queue_bytes(), 0u);
  // An empty queue has no highest height, and the gauge shows that as NaN, which is why this is
  // not an equality check.
  EXPECT_TRUE(std::isnan(*platform::metrics::gauge_value("checkpoint.queued.max.height")));
  EXPECT_EQ(*platform::metrics::gauge_value("checkpoint.queued_slots"), 0.0);

  // Both calls come after the verifier has finished, but height 6 lies above the last checkpoint
  // at 5 and gets its own kind of error, while height 3 is told the work is finished.
  auto high = v.call(c[6]);
  auto again = v.call(c[3]);
  EXPECT_EQ(kind_of(high), CK::TooHigh);
  EXPECT_EQ(kind_of(again), CK::Finished);
}

TEST(CheckpointVerifier, RefusesBadBlocksBeforeQueueing) {
  const auto net = regtest();
  const auto c = chain(3, net);
  CommitState st;
  // The tip at height 1 lies between the checkpoints at 0 and 3, so progress starts from the tip
  // and not from a checkpoint.
  CheckpointVerifier v(list_of(c, {0, 3}), net, std::make_pair(Height(1), c[1]->hash()), st.service());
  EXPECT_EQ(v.progress(), CheckpointProgress::initial_tip(Height(1)));

  auto bad_root = std::make_shared<Block>(*c[2]);
  // The header is shared with the chain's own block, so it is copied before one bit of the Merkle
  // root is flipped. Otherwise c[2] would change too.
  auto header = std::make_shared<norla_chain::block::Header>(*bad_root->header);
  header->merkle_root.bytes[0] ^= 1;
  bad_root->header = header;
  auto no_height = std::make_shared<Block>(*c[2]);
  // The height is read from the coinbase, so a block without transactions has none.
  no_height->transactions.clear();

  struct Case {
    SharedBlock block;
    CK want;
    std::string message;
  } cases[] = {
      {bad_root, CK::VerifyBlock, "block has mismatched merkle root"},
      {no_height, CK::CoinbaseHeight, "the block " + no_height->hash().debug() + " does not have a coinbase height"},
      {c[1], CK::AlreadyVerified, "block Height(1) is less than or equal to the verified tip Height(1)"},
  };
  for (const auto& k : cases) {
    auto f = v.call(k.block);
    auto a = wait(f);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().kind, k.want);
    EXPECT_EQ(a.error().message(), k.message);
  }
  // All three blocks were answered with an error and none may have taken a place in the queue.
  EXPECT_EQ(v.queued_heights(), 0u);
}

TEST(CheckpointVerifier, NewerRequestAndSideChains) {
  const auto net = regtest();
  const auto c = chain(3, net);
  const auto side = chain(3, net, 77);  // a different chain above genesis
  CommitState st;
  CheckpointVerifier v(list_of(c, {0, 3}), net, std::nullopt, st.service());

  // The same block is sent twice. The later request takes over the queued place, and the earlier
  // caller is told so at once instead of waiting for the range.
  auto first = v.call(c[1]);
  auto second = v.call(c[1]);
  EXPECT_EQ(kind_of(first), CK::NewerRequest);
  // Two blocks now compete at height 2. Both are queued, because which one belongs to the
  // checkpoint is known only when the range can be followed by parent hashes.
  auto side2 = v.call(side[2]);
  auto good2 = v.call(c[2]);
  auto good3 = v.call(c[3]);
  // Completes the set: genesis is verified first, then 1 to 3 are checked against the checkpoint
  // at 3. The block at height 2 that is not on that chain is refused with its own hash in the
  // error.
  auto genesis = v.call(c[0]);
  auto s = wait(side2);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind, CK::UnexpectedSideChain);
  EXPECT_EQ(s.error().found, side[2]->hash());
  for (auto* f : {&second, &good2, &good3, &genesis}) EXPECT_TRUE(wait(*f).ok());
  EXPECT_EQ(st.committed, (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

TEST(CheckpointVerifier, BrokenRangeWaitsForTheMissingBlock) {
  const auto net = regtest();
  const auto c = chain(5, net);
  const auto side = chain(5, net, 99);
  CommitState st;
  CheckpointVerifier v(list_of(c, {0, 5}), net, std::make_pair(Height(0), c[0]->hash()), st.service());
  std::vector<std::future<Answer>> good;
  // Height 2 is left out, so the range up to the checkpoint at 5 has a hole and cannot be
  // verified.
  for (std::uint32_t h : {1u, 3u, 4u, 5u}) good.push_back(v.call(c[h]));
  auto wrong2 = v.call(side[2]);  // heights 1..5 are now contiguous, but 2 does not chain
  EXPECT_EQ(kind_of(wrong2), CK::UnexpectedSideChain);
  for (auto& f : good) EXPECT_FALSE(ready(f));
  EXPECT_EQ(v.queued_heights(), 4u);  // the chaining blocks stay, one per height
  // The right block closes the hole, and the blocks kept from the failed attempt are used without
  // being sent again.
  good.push_back(v.call(c[2]));
  for (auto& f : good) EXPECT_TRUE(wait(f).ok());
  EXPECT_EQ(st.committed, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
}

TEST(CheckpointVerifier, PerHeightCapacityAndTheMissingLink) {
  const auto net = regtest();
  const auto c = chain(5, net);
  std::vector<std::vector<SharedBlock>> sides;
  // Salts 101 to 105 give five different blocks at each height, one more than the queue takes at
  // height 3.
  for (std::uint32_t s = 1; s <= 5; ++s) sides.push_back(chain(5, net, 100 + s));
  CommitState st;
  CheckpointVerifier v(list_of(c, {0, 5}), net, std::make_pair(Height(0), c[0]->hash()), st.service());
  // 4 and 5 chain down from the checkpoint; 3 is the missing link; 1 and 2 are not there yet.
  auto g4 = v.call(c[4]);
  auto g5 = v.call(c[5]);
  std::vector<std::future<Answer>> at3;
  // Four side blocks fill height 3. The fifth is refused, since nothing queued above it names it
  // as parent.
  for (int s = 0; s < 4; ++s) at3.push_back(v.call(sides[s][3]));
  auto fifth = v.call(sides[4][3]);
  EXPECT_EQ(kind_of(fifth), CK::QueuedLimit);
  // The missing link evicts the last queued block at its height.
  auto link = v.call(c[3]);
  // Index 3 is the side block that was queued last at this height. The three before it keep their
  // places.
  EXPECT_EQ(kind_of(at3[3]), CK::QueuedLimit);
  // Heights 4 and 5 hold one block each, and height 3 holds three side blocks and the link: 2 + 3
  // + 1 = 6.
  EXPECT_EQ(v.queued_blocks(), 6u);
  auto g2 = v.call(c[2]);
  // Height 1 was the last gap. The range 1 to 5 now verifies, and the three side blocks still at
  // height 3 are turned away.
  auto g1 = v.call(c[1]);
  for (int s = 0; s < 3; ++s) EXPECT_EQ(kind_of(at3[s]), CK::UnexpectedSideChain);
  for (auto* f : {&g1, &g2, &link, &g4, &g5}) EXPECT_TRUE(wait(*f).ok());
  EXPECT_EQ(st.committed, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
}

TEST(CheckpointVerifier, ByteBudgetEvictsUnprotectedBlocksFromTheTop) {
  const auto net = regtest();
  const auto c = chain(6, net);
  const auto side = chain(6, net, 55);
  CommitState st;
  CheckpointVerifier v(list_of(c, {0, 3, 6}), net, std::make_pair(Height(0), c[0]->hash()), st.service());
  auto g2 = v.call(c[2]);
  auto s5 = v.call(side[5]);
  auto s6 = v.call(side[6]);
  // Three blocks are queued, so this is their average size. It is used below to set limits that
  // hold a fraction of one more block.
  const auto per_block = v.queue_bytes() / 3;
  // Leaves room for half a block, so the next one fits only if another is evicted.
  v.set_queue_byte_limit(v.queue_bytes() + per_block / 2);
  // The block that fills the gap below the next checkpoint makes room from the highest unprotected block.
  auto g3 = v.call(c[3]);
  EXPECT_EQ(kind_of(s6), CK::QueuedLimit);
  // Height 5 is unprotected too, but evicting height 6 already made enough room.
  EXPECT_FALSE(ready(s5));
  EXPECT_FALSE(ready(g2));
  // Nothing above the new block to evict: refused, nothing evicted.
  v.set_queue_byte_limit(v.queue_bytes());
  auto s6b = v.call(side[6]);
  EXPECT_EQ(kind_of(s6b), CK::QueuedLimit);
  EXPECT_FALSE(ready(s5));
  // A block below an unprotected one evicts it.
  v.set_queue_byte_limit(v.queue_bytes() + per_block / 2);
  auto s4 = v.call(side[4]);
  EXPECT_EQ(kind_of(s5), CK::QueuedLimit);
  EXPECT_FALSE(ready(s4));
  // Lifts the tight limit so that block 1 can enter and complete the range up to the checkpoint at
  // 3.
  v.set_queue_byte_limit(kQueueByteLimit);
  auto g1 = v.call(c[1]);
  for (auto* f : {&g1, &g2, &g3}) EXPECT_TRUE(wait(*f).ok());
  EXPECT_FALSE(ready(s4));  // above the verified range, still queued
}

TEST(CheckpointVerifier, StartsFinishedFromAHighTip) {
  const auto net = regtest();
  const auto c = chain(3, net);
  CommitState st;
  // The tip is already at the last checkpoint, so there is no range left and a call is answered as
  // finished without touching the queue.
  CheckpointVerifier v(list_of(c, {0, 3}), net, std::make_pair(Height(3), c[3]->hash()), st.service());
  EXPECT_EQ(v.progress(), CheckpointProgress::final_checkpoint());
  auto f = v.call(c[2]);
  EXPECT_EQ(kind_of(f), CK::Finished);
}

TEST(CheckpointVerifier, CommitFailureResetsToTheStateTip) {
  const auto net = regtest();
  const auto c = chain(5, net);
  CommitState st;
  st.fail_once[3] = norla_state::service::BlockCommitError::orphan_queue_full();
  // The tip is what the state will report after the failure at height 3. It has to agree with the
  // blocks that did get committed, 0 to 2.
  st.tip = std::make_pair(Height(2), c[2]->hash());
  auto state = st.service();
  CheckpointVerifier v(list_of(c, {0, 3, 5}), net, std::nullopt, state);
  std::vector<std::future<Answer>> f;
  // These four calls release genesis and then the range 1 to 3. Only the commit at 3 fails, so the
  // lower blocks keep their passing answers.
  for (std::uint32_t h = 0; h <= 3; ++h) f.push_back(v.call(c[h]));
  for (std::uint32_t h = 0; h <= 2; ++h) EXPECT_TRUE(wait(f[h]).ok());
  auto failed = wait(f[3]);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, CK::CommitCheckpointVerified);
  EXPECT_EQ(failed.error().message(), "could not commit checkpoint-verified block");
  // The state was asked for its tip once, and this happened before the failed block got its
  // answer.
  EXPECT_EQ(state->count("tip"), 1u);

  // The next call applies the reset: the verifier follows the state's tip.
  auto low = v.call(c[2]);
  EXPECT_EQ(kind_of(low), CK::AlreadyVerified);
  EXPECT_EQ(v.progress(), CheckpointProgress::initial_tip(Height(2)));
  EXPECT_EQ(v.generation(), 1u);
  // Only height 3 is missing between the new tip and the checkpoint. The injected failure has been
  // used up, so this commit passes.
  auto r3 = v.call(c[3]);
  EXPECT_TRUE(wait(r3).ok());
}

TEST(CheckpointVerifier, WriteTaskExitRetriesTheBlock) {
  const auto net = regtest();
  const auto c = chain(3, net);
  CommitState st;
  // With this error the caller gets no answer yet. The block is kept for another try, unlike the
  // full orphan queue, which is reported as a failed commit.
  st.fail_once[3] = norla_state::service::BlockCommitError::write_task_exited();
  st.tip = std::make_pair(Height(2), c[2]->hash());
  CheckpointVerifier v(list_of(c, {0, 3}), net, std::nullopt, st.service());
  std::vector<std::future<Answer>> f;
  for (std::uint32_t h = 0; h <= 3; ++h) f.push_back(v.call(c[h]));
  for (std::uint32_t h = 0; h <= 2; ++h) EXPECT_TRUE(wait(f[h]).ok());
  // The failed block waits in a reset message until the next call.
  for (int i = 0; i < 2000 && v.pending_resets() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(v.pending_resets(), 1u);
  EXPECT_FALSE(ready(f[3]));
  // The next call applies the reset, queues the block again and verifies its range before its own block:
  // the verifier is finished again by the time that block is checked.
  auto other = v.call(c[1]);
  EXPECT_EQ(kind_of(other), CK::Finished);
  EXPECT_EQ(v.generation(), 1u);
  auto retried = wait(f[3]);
  ASSERT_TRUE(retried.ok()) << retried.error().message();
  // Height 3 appears once, since the fake state does not record the failed first attempt.
  EXPECT_EQ(st.committed, (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

TEST(CheckpointVerifier, DroppingTheVerifierAnswersQueuedBlocks) {
  const auto net = regtest();
  const auto c = chain(3, net);
  CommitState st;
  // Lives outside the inner scope so that it can still be read after the verifier is destroyed.
  // Without genesis the queued block can never be released, so the destructor has to answer it.
  std::future<Answer> waiting;
  {
    CheckpointVerifier v(list_of(c, {0, 3}), net, std::nullopt, st.service());
    waiting = v.call(c[2]);
  }
  EXPECT_EQ(kind_of(waiting), CK::Dropped);
}

// The commit tasks are the verifier's: once it is gone, none of them still runs against the state, so every
// released block has its answer.
TEST(CheckpointVerifier, DroppingTheVerifierJoinsItsCommitTasks) {
  const auto net = regtest();
  const auto c = chain(3, net);
  CommitState st;
  std::vector<std::future<Answer>> f;
  {
    CheckpointVerifier v(list_of(c, {0, 3}), net, std::nullopt, st.service());
    for (std::uint32_t h = 0; h <= 3; ++h) f.push_back(v.call(c[h]));
  }
  for (std::uint32_t h = 0; h <= 3; ++h) {
    // Asks for readiness without waiting at all. An answer still on its way here would mean that a
    // commit task had outlived the destructor.
    ASSERT_TRUE(ready(f[h])) << h;
    EXPECT_TRUE(f[h].get().ok()) << h;
  }
  std::lock_guard<std::mutex> g(st.m);
  EXPECT_EQ(st.committed, (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

TEST(CheckpointVerifier, FailedCommitsFreeTheNextBlockAndOnlyTheFirstResetCounts) {
  const auto net = regtest();
  const auto c = chain(4, net);
  CommitState st;
  // Heights 2 and 3 fail within one release, so two commit tasks each send a reset.
  st.fail_once[2] = norla_state::service::BlockCommitError::orphan_queue_full();
  st.fail_once[3] = norla_state::service::BlockCommitError::orphan_queue_full();
  st.tip = std::make_pair(Height(1), c[1]->hash());
  CheckpointVerifier v(list_of(c, {0, 4}), net, std::nullopt, st.service());
  std::vector<std::future<Answer>> f;
  for (std::uint32_t h = 0; h <= 4; ++h) f.push_back(v.call(c[h]));
  // The blocks after a failed commit still reach the state, in order.
  EXPECT_TRUE(wait(f[0]).ok());
  EXPECT_TRUE(wait(f[1]).ok());
  EXPECT_EQ(kind_of(f[2]), CK::CommitCheckpointVerified);
  EXPECT_EQ(kind_of(f[3]), CK::CommitCheckpointVerified);
  EXPECT_TRUE(wait(f[4]).ok());
  // Height 4 was committed although the two blocks before it failed. A failed commit must hand on
  // the turn, or the later tasks would wait forever.
  EXPECT_EQ(st.committed, (std::vector<std::uint32_t>{0, 1, 4}));
  // Waits up to ten seconds for both messages. Calling the verifier sooner could apply the first
  // reset before the second had arrived.
  for (int i = 0; i < 2000 && v.pending_resets() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(v.pending_resets(), 2u);
  // Both resets were sent by tasks of the same release: the first moves the verifier back to the state's
  // tip, the second is stale.
  auto next = v.call(c[1]);
  EXPECT_EQ(kind_of(next), CK::AlreadyVerified);
  // One and not two: applying the first reset moved the generation on, which made the second one
  // out of date.
  EXPECT_EQ(v.generation(), 1u);
  EXPECT_EQ(v.progress(), CheckpointProgress::initial_tip(Height(1)));
}

#include <random>

TEST(CheckpointVerifier, MutatedBlocksAreAnsweredOrQueued) {
  const auto net = regtest();
  const auto c = chain(3, net);
  CommitState st;
  std::vector<std::future<Answer>> answers;
  {
    CheckpointVerifier v(list_of(c, {0, 3}), net, std::nullopt, st.service());
    // A fixed seed makes each run send the same blocks, so a failure can be repeated.
    std::mt19937 rng(777);
    for (int round = 0; round < 300; ++round) {
      // Picks height 1, 2 or 3 and never genesis. Without genesis no range can be completed, so
      // nothing may reach the state whatever the changes do.
      auto m = norla_chain::block::block_to_bytes(*c[1 + rng() % 3]);
      // The value is between 1 and 255, so each step really alters the byte it lands on.
      for (int i = 0; i < 2; ++i) m[rng() % m.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      auto block = norla_chain::block::block_from_bytes(m);
      // Bytes that no longer decode to a block never reach the verifier and add no future.
      if (!block.ok()) continue;
      EXPECT_NO_THROW(answers.push_back(v.call(std::make_shared<const Block>(std::move(block).value()))));
    }
  }
  // Every future has its answer once the verifier is gone; none of the mutated blocks was committed.
  for (auto& a : answers) {
    // The verifier has been destroyed by now, so blocks that were still queued have an answer too,
    // and it must be an error.
    ASSERT_EQ(a.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(a.get().ok());
  }
  EXPECT_TRUE(st.committed.empty());
}

#include "norla_chain/diagnostic/task.hpp"

// The shutdown flag is process-wide and permanent, so this runs in a child process.
TEST(CheckpointVerifierDeathTest, CommittedBlockYieldsShuttingDownDuringShutdown) {
  // This style runs the test binary afresh for the child instead of carrying on from a plain fork,
  // which suits code that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The flag is set before genesis is sent. The child exits with 0 only if the state did commit
  // the block and the caller was still told of the shutdown, so a successful commit alone is not
  // enough.
  EXPECT_EXIT(
      {
        const auto net = regtest();
        const auto c = chain(1, net);
        CommitState st;
        CheckpointVerifier v(list_of(c, {0, 1}), net, std::nullopt, st.service());
        norla_chain::diagnostic::set_shutting_down();
        auto g = v.call(c[0]);
        auto a = g.get();
        const bool committed = st.committed == std::vector<std::uint32_t>{0};
        std::exit(!a.ok() && a.error().kind == CK::ShuttingDown && committed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

#include "platform/log.hpp"

namespace {

// Keeps each event's message with the names of the spans it was logged in.
struct SpanCapture : platform::log::Subscriber {
  // Guards the event list, since commit tasks may log from other threads while the test is making
  // calls.
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> events;
  // Left empty because only span names are compared, not their fields.
  void span_fields(std::string&, const platform::log::Field*, std::size_t) const override {}
  void on_event(const platform::log::EventRecord& e) override {
    std::string spans;
    // Joins the names in the order given, each after a slash, so an event inside a single span
    // named checkpoint yields "/checkpoint".
    for (std::size_t i = 0; i < e.span_count; ++i) {
      spans += '/';
      spans += e.spans[i].name;
    }
    std::lock_guard<std::mutex> g(m);
    events.emplace_back(std::string(e.message), std::move(spans));
  }
};

}  // namespace

TEST(CheckpointVerifier, TheRangeEventsOfACallAreLoggedInItsCheckpointSpan) {
  const auto net = regtest();
  const auto c = chain(3, net);
  CommitState st;
  CheckpointVerifier v(list_of(c, {0, 3}), net, std::nullopt, st.service());
  auto capture = std::make_shared<SpanCapture>();
  ASSERT_TRUE(platform::log::set_filter("info"));
  platform::log::set_subscriber(capture);
  std::vector<std::future<Answer>> answers;
  for (std::uint32_t h = 0; h <= 3; ++h) answers.push_back(v.call(c[h]));
  // Capture ends as soon as the calls have returned. The range events must therefore be logged
  // during the calls themselves, not later by a commit task.
  platform::log::set_subscriber(nullptr);
  for (auto& a : answers) EXPECT_TRUE(wait(a).ok());

  std::lock_guard<std::mutex> g(capture->m);
  int in_span = 0;
  for (const auto& [message, spans] : capture->events) {
    // Skips other events, which may come from other places and carry other spans.
    if (message != "verified checkpoint range" && message != "verified final checkpoint: starting full validation") continue;
    EXPECT_EQ(spans, "/checkpoint") << message;
    ++in_span;
  }
  // Genesis and the range 1 to 3 each log an event. Without this count the loop would pass even if
  // no matching event had been captured.
  EXPECT_GE(in_span, 2);
}

// Each verified range logs its bounds: from genesis before anything is verified, then above the last checkpoint.
TEST(CheckpointVerifier, RangeLogsNameTheRangeBounds) {
  const auto net = regtest();
  const auto c = chain(3, net);
  CommitState st;
  // No tip is given, so the first range starts at genesis itself and not above an earlier block.
  CheckpointVerifier v(list_of(c, {0, 3}), net, std::nullopt, st.service());
  ASSERT_TRUE(platform::log::set_filter("info"));
  auto capture = platform::test_support::LogCapture::install();
  std::vector<std::future<Answer>> answers;
  for (std::uint32_t h = 0; h <= 3; ++h) answers.push_back(v.call(c[h]));
  platform::log::set_subscriber(nullptr);
  for (auto& a : answers) EXPECT_TRUE(wait(a).ok());

  std::vector<std::string> ranges;
  for (const auto& e : capture->events()) {
    if (e.message != "verified checkpoint range") continue;
    for (const auto& [key, value] : e.fields)
      if (key == "current_range") ranges.push_back(value);
  }
  // Genesis is a range of one height with both ends included, as nothing lies below it. The next
  // range leaves out height 0, already verified, and ends with the checkpoint at 3.
  EXPECT_EQ(ranges, (std::vector<std::string>{"(Included(Height(0)), Included(Height(0)))",
                                              "(Excluded(Height(0)), Included(Height(3)))"}));
}
