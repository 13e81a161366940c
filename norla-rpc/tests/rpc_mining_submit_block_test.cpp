// submitblock over a fake router and gossip channel: each outcome with its counter, the fast path over recent
// template bodies, the coinbase height and channel errors, and the late commit after an inconclusive answer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "norla_chain/block/genesis.hpp"
#include "norla_consensus/error/checkpoint_error.hpp"
#include "norla_consensus/router/router.hpp"
#include "norla_rpc/methods/mining/submit_block.hpp"
#include "norla_state/service/commit_error.hpp"
#include "platform/channel/stop_wake.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"

namespace {

using namespace norla_rpc;
using norla_chain::block::Block;
using norla_chain::block::Hash;
using norla_chain::block::Height;
using norla_consensus::BlockError;
using norla_consensus::BoxError;
using norla_consensus::RouterError;
using norla_consensus::VerifyBlockError;
using norla_consensus::VerifyCheckpointError;

// The counters belong to the whole process and keep growing from test to test, so tests compare a
// reading before with one after. A label not yet counted has no value and reads as 0.
std::uint64_t outcome_count(std::string_view label) {
  return platform::metrics::counter_value(kSubmitBlockOutcomesMetric, {{"outcome", label}}).value_or(0);
}

// Answers with the scripted verdicts in turn; none stands for "still running".
struct ScriptedPending final : PendingCommit {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::optional<CommitVerdict>> script;
  std::size_t waits = 0;
  // Neither the limit nor the stop is looked at: each wait answers at once. Entries are used up
  // from the front but the last one stays, so {nullopt, committed} gives nothing on the first wait
  // and the commit on the second and later ones. An empty script answers nothing.
  std::optional<CommitVerdict> wait_for(std::chrono::nanoseconds, const std::stop_token&) override {
    std::optional<CommitVerdict> v;
    {
      std::lock_guard lock(m);
      ++waits;
      if (!script.empty()) {
        v = script.front();
        if (script.size() > 1) script.pop_front();
      }
    }
    cv.notify_all();
    return v;
  }
  bool wait_for_waits(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return waits >= n; });
  }
};

// Hands out the same pending for each commit, so a test scripts it before submitting. calls shows
// whether the router was reached, last which block object it was given.
struct FakeRouter final : BlockCommitter {
  std::shared_ptr<ScriptedPending> pending = std::make_shared<ScriptedPending>();
  std::shared_ptr<const Block> last;
  int calls = 0;
  std::shared_ptr<PendingCommit> commit(std::shared_ptr<const Block> block) override {
    ++calls;
    last = std::move(block);
    return pending;
  }
};

struct FakeGossip final : MinedBlockSink {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<Hash, std::uint32_t>> sent;
  std::optional<MinedBlockSendError> refuse;
  // A set refusal is returned before anything is recorded, so sent holds accepted announcements
  // alone. sent is under the lock because a late commit is announced while the test thread waits
  // in wait_for_sent.
  platform::Status<MinedBlockSendError> try_send(const Hash& hash, Height height) override {
    if (refuse) return platform::err(*refuse);
    {
      std::lock_guard lock(m);
      sent.emplace_back(hash, height.value);
    }
    cv.notify_all();
    return {};
  }
  bool wait_for_sent(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return sent.size() >= n; });
  }
};

CommitVerdict committed(const Hash& h) {
  CommitVerdict v;
  v.kind = CommitVerdict::Kind::Committed;
  v.hash = h;
  return v;
}
// kind keeps its default, which the tests take as a refusal; the router's own error is what
// separates duplicate from rejected.
CommitVerdict refused(RouterError e) {
  CommitVerdict v;
  v.router_error = std::move(e);
  return v;
}

// One submission's surroundings: the fakes, a cache no body has been put in yet, and the regtest
// genesis block as object and as bytes, whose height is 0.
struct Fixture {
  std::shared_ptr<FakeRouter> router = std::make_shared<FakeRouter>();
  std::shared_ptr<FakeGossip> gossip = std::make_shared<FakeGossip>();
  std::shared_ptr<ProposalCache> bodies = std::make_shared<ProposalCache>();
  std::shared_ptr<const Block> block = norla_chain::block::regtest_genesis_block();
  std::vector<std::uint8_t> bytes = norla_chain::block::block_to_bytes(*block);

  // The handle shares the fixture's fakes, so what a submission does can be read from the fixture
  // afterwards. Limits and follow-ups keep the handle's defaults unless a test sets them.
  SubmitBlockHandle handle() const {
    SubmitBlockHandle h;
    h.router = router;
    h.mined_blocks = gossip;
    h.recent_template_bodies = bodies;
    return h;
  }
};

TEST(RpcMiningSubmitBlock, AcceptedBlockIsAnnouncedAndCounted) {
  Fixture f;
  f.router->pending->script = {committed(f.block->hash())};
  const auto before = outcome_count("accepted");
  auto r = submit_block(f.handle(), f.bytes);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, SubmitOutcome::Accepted);
  // Acceptance is answered with no word at all. The announcement has already been made when
  // submit_block returns, so sent is read without waiting.
  EXPECT_FALSE(submit_block_response(*r).has_value());
  ASSERT_EQ(f.gossip->sent.size(), 1u);
  EXPECT_EQ(f.gossip->sent[0].first, f.block->hash());
  EXPECT_EQ(f.gossip->sent[0].second, 0u);
  EXPECT_EQ(outcome_count("accepted"), before + 1);
  EXPECT_EQ(f.router->last->hash(), f.block->hash());
}

TEST(RpcMiningSubmitBlock, RouterVerdictsGiveDuplicateOrRejected) {
  using norla_state::service::BlockCommitError;
  using norla_state::service::CommitCheckpointVerifiedError;
  using norla_state::service::CommitSemanticallyVerifiedError;
  // One state error, wrapped below in both commit error types: the duplicate has to be found
  // inside the box whichever verifier carried it.
  const auto dup = BlockCommitError::duplicate(std::nullopt, norla_state::KnownBlock::BestChain);
  struct Case {
    const char* name;
    RouterError error;
    SubmitOutcome expected;
  };
  // Duplicate covers blocks already in the chain and checkpoint requests that are already verified
  // or overtaken by a newer one. The orphan queue case travels in the same wrapper as a state
  // duplicate but is rejected, so the wrapper alone decides nothing.
  const Case cases[] = {
      {"already in chain", RouterError::from_block(VerifyBlockError::from_block(BlockError::already_in_chain(Hash{}, norla_state::KnownBlock::BestChain))),
       SubmitOutcome::Duplicate},
      {"checkpoint already verified", RouterError::from_checkpoint(VerifyCheckpointError::already_verified(Height(1), Height(5))),
       SubmitOutcome::Duplicate},
      {"newer checkpoint request", RouterError::from_checkpoint(VerifyCheckpointError::newer_request(Height(1), Hash{})),
       SubmitOutcome::Duplicate},
      {"state duplicate through the block verifier",
       RouterError::from_block(VerifyBlockError::commit(BoxError::from(CommitSemanticallyVerifiedError{dup}))),
       SubmitOutcome::Duplicate},
      {"state duplicate through the checkpoint verifier",
       RouterError::from_checkpoint(VerifyCheckpointError::commit_checkpoint_verified(BoxError::from(CommitCheckpointVerifiedError{dup}))),
       SubmitOutcome::Duplicate},
      {"other state commit error",
       RouterError::from_block(VerifyBlockError::commit(
           BoxError::from(CommitSemanticallyVerifiedError{BlockCommitError::orphan_queue_full()}))),
       SubmitOutcome::Rejected},
      {"bad merkle root", RouterError::from_block(VerifyBlockError::from_block(BlockError::bad_merkle_root({}, {}))),
       SubmitOutcome::Rejected},
      {"no transactions", RouterError::from_block(VerifyBlockError::from_block(BlockError::of(BlockError::Kind::NoTransactions))),
       SubmitOutcome::Rejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per case keeps script and announcements apart; the counter is shared, so its
    // starting value is read again each time.
    Fixture f;
    f.router->pending->script = {refused(c.error)};
    const auto label = submit_outcome_label(c.expected);
    const auto before = outcome_count(label);
    auto r = submit_block(f.handle(), f.bytes);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.expected);
    EXPECT_EQ(outcome_count(label), before + 1);
    EXPECT_TRUE(f.gossip->sent.empty());
  }
  // A refusal that is not the router's own error is a rejection.
  Fixture f;
  CommitVerdict v;
  v.error = "verifier service dropped the request";
  f.router->pending->script = {v};
  EXPECT_EQ(*submit_block(f.handle(), f.bytes), SubmitOutcome::Rejected);
}

TEST(RpcMiningSubmitBlock, MalformedBytesAreRejectedWithoutAskingTheRouter) {
  Fixture f;
  auto truncated = f.bytes;
  truncated.resize(truncated.size() - 3);
  std::vector<std::uint8_t> oversized(2'000'001, 0);
  // Undecodable bytes are an outcome, not an RPC error: r is ok and the rejected counter moves by
  // one for each input, the empty one included.
  const std::vector<std::vector<std::uint8_t>> inputs = {{}, {0x01, 0x02}, truncated, oversized};
  for (const auto& in : inputs) {
    const auto before = outcome_count("rejected");
    auto r = submit_block(f.handle(), in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, SubmitOutcome::Rejected);
    EXPECT_EQ(outcome_count("rejected"), before + 1);
  }
  EXPECT_EQ(f.router->calls, 0);
}

TEST(RpcMiningSubmitBlock, RecentTemplateBodyIsTakenWithoutParsingAgain) {
  Fixture f;
  // The cache gets the block object as well as its bytes. A parsed copy would hold other
  // transaction objects, so the pointer comparison below tells the two paths apart.
  f.bodies->remember(*f.block, f.bytes);
  f.router->pending->script = {committed(f.block->hash())};
  ASSERT_EQ(*submit_block(f.handle(), f.bytes), SubmitOutcome::Accepted);
  ASSERT_EQ(f.router->last->transactions.size(), f.block->transactions.size());
  EXPECT_EQ(f.router->last->transactions[0].get(), f.block->transactions[0].get());  // shared, not parsed again

  // The same body behind a header whose version is refused takes the slow path and fails there.
  auto bad_header = f.bytes;
  // The version is stored little-endian in the first four bytes, so index 3 is its most
  // significant byte: 04 00 00 00 would become 04 00 00 80, that is 0x80000004.
  bad_header[3] = 0x80;  // high bit of the version
  const auto calls = f.router->calls;
  EXPECT_EQ(*submit_block(f.handle(), bad_header), SubmitOutcome::Rejected);
  EXPECT_EQ(f.router->calls, calls);
}

TEST(RpcMiningSubmitBlock, ErrorsAreAnsweredAndNotCounted) {
  const auto counts = [] {
    return outcome_count("accepted") + outcome_count("rejected") + outcome_count("duplicate") +
           outcome_count("inconclusive");
  };
  {
    // A block whose header is followed by no transactions has no coinbase height.
    Fixture f;
    // Serialized as the header and a transaction count of zero, which decodes, unlike the
    // malformed inputs above. The height comes from the coinbase, so the call ends with an error
    // instead of Rejected, and before the router is asked.
    auto bytes = norla_chain::block::block_to_bytes(Block{f.block->header, {}});
    const auto before = counts();
    auto r = submit_block(f.handle(), bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (RpcError{0, "coinbase height not found"}));
    EXPECT_EQ(counts(), before);
    EXPECT_EQ(f.router->calls, 0);
  }
  {
    Fixture f;
    CommitVerdict v;
    // NotReady is no verdict on the block: its text becomes the error with code 0, where a refusal
    // would have been counted as rejected.
    v.kind = CommitVerdict::Kind::NotReady;
    v.error = "block verifier is shutting down";
    f.router->pending->script = {v};
    const auto before = counts();
    auto r = submit_block(f.handle(), f.bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (RpcError{0, "block verifier is shutting down"}));
    EXPECT_EQ(counts(), before);
  }
  const std::pair<MinedBlockSendError, const char*> refusals[] = {
      {mined_block_error::Full{}, "no available capacity"},
      {mined_block_error::Closed{}, "channel closed"},
  };
  for (const auto& [refusal, reason] : refusals) {
    SCOPED_TRACE(reason);
    Fixture f;
    f.gossip->refuse = refusal;
    // The router commits the block, yet the failed announcement turns the answer into an error and
    // accepted is not counted.
    f.router->pending->script = {committed(f.block->hash())};
    const auto before = counts();
    auto r = submit_block(f.handle(), f.bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (RpcError{0, std::string("failed to send mined block to gossip task: ") + reason}));
    EXPECT_EQ(counts(), before);
  }
}

TEST(RpcMiningSubmitBlock, SlowVerificationAnswersInconclusiveAndAnnouncesTheLateCommit) {
  Fixture f;
  // The first wait is submit_block's own and finds nothing, which gives Inconclusive; the second
  // belongs to the follow-up and gets the commit.
  f.router->pending->script = {std::nullopt, committed(f.block->hash())};
  auto h = f.handle();
  h.answer_limit = std::chrono::milliseconds(1);
  const auto before = outcome_count("inconclusive");
  auto r = submit_block(h, f.bytes);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, SubmitOutcome::Inconclusive);
  EXPECT_EQ(submit_block_response(*r), SubmitBlockResponse::Inconclusive);
  EXPECT_EQ(outcome_count("inconclusive"), before + 1);
  ASSERT_TRUE(f.gossip->wait_for_sent(1));
  EXPECT_EQ(f.gossip->sent[0].first, f.block->hash());

  // A late refusal announces nothing.
  Fixture g;
  g.router->pending->script = {std::nullopt, refused(RouterError::from_block(VerifyBlockError::from_block(
                                                 BlockError::of(BlockError::Kind::NoTransactions))))};
  auto gh = g.handle();
  gh.answer_limit = std::chrono::milliseconds(1);
  EXPECT_EQ(*submit_block(gh, g.bytes), SubmitOutcome::Inconclusive);
  ASSERT_TRUE(g.router->pending->wait_for_waits(2));
  std::lock_guard lock(g.gossip->m);
  EXPECT_TRUE(g.gossip->sent.empty());
}

// A verification that ends when the test says so; its waits block for their limit or a stop, as the
// router's do.
struct HeldPending final : PendingCommit {
  std::mutex m;
  std::condition_variable cv;
  std::optional<CommitVerdict> verdict;
  std::size_t waits = 0;
  std::optional<CommitVerdict> wait_for(std::chrono::nanoseconds limit, const std::stop_token& stop) override {
    // A stop request by itself does not notify a plain condition variable; StopWake passes it on
    // to cv. Without it a stopped wait would sleep until its limit.
    const platform::channel::StopWake wake(stop, m, cv);
    std::unique_lock lock(m);
    // The count goes up under the lock, which is let go only inside the wait below. A test that
    // sees the new count therefore holds the mutex while this waiter is asleep or has ended.
    ++waits;
    cv.notify_all();
    cv.wait_for(lock, limit, [&] { return verdict.has_value() || stop.stop_requested(); });
    // Empty after a timeout or a stop; a verdict already set is returned even when a stop came
    // too.
    return verdict;
  }
  void finish(CommitVerdict v) {
    {
      std::lock_guard lock(m);
      verdict = std::move(v);
    }
    cv.notify_all();
  }
  void wait_for_waits(std::size_t n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return waits >= n; });
  }
};

struct HeldRouter final : BlockCommitter {
  std::shared_ptr<HeldPending> pending = std::make_shared<HeldPending>();
  std::shared_ptr<PendingCommit> commit(std::shared_ptr<const Block>) override { return pending; }
};

// The node's RPC handler going away must not wait out the background limit, nor announce a block through
// a gossip task that may be gone.
TEST(RpcMiningSubmitBlock, DroppingTheFollowUpsStopsThemAndAnnouncesNothing) {
  Fixture f;
  auto router = std::make_shared<HeldRouter>();
  auto h = f.handle();
  h.router = router;
  h.answer_limit = std::chrono::milliseconds(1);
  h.background_limit = std::chrono::hours(24);
  EXPECT_EQ(*submit_block(h, f.bytes), SubmitOutcome::Inconclusive);
  // The first wait was submit_block's and ran out after 1 ms. Only once the second has begun is it
  // certain that the stop meets a waiting follow-up.
  router->pending->wait_for_waits(2);  // the follow-up is waiting
  EXPECT_EQ(h.follow_ups->running(), 1u);
  h.follow_ups.reset();  // the stop wakes the follow-up's day-long wait, and the join returns
  // The commit arrives after the follow-up was joined, so nobody is left to announce it; finishing
  // earlier could let the follow-up send it.
  router->pending->finish(committed(f.block->hash()));
  std::lock_guard lock(f.gossip->m);
  EXPECT_TRUE(f.gossip->sent.empty());
}

using RouterAnswer = norla_consensus::router::Answer;

// The router's answer behind a wait that a stop can wake; the limits are a day, so only the event ends them.
TEST(RpcMiningSubmitBlock, RouterPendingWakesOnTheAnswerAndOnStop) {
  const auto day = std::chrono::hours(24);
  const auto hash = norla_chain::block::regtest_genesis_block()->hash();
  // pending is the side that waits, sink the side the router calls with its future; both belong to
  // one commit.
  auto [pending, sink] = pending_router_commit();

  std::stop_source stop;
  std::thread waiter([&] { EXPECT_FALSE(pending->wait_for(day, stop.get_token()).has_value()); });
  stop.request_stop();  // before or during the wait: either way it ends with nothing
  waiter.join();
  // A stopped wait leaves the pending usable: with a fresh token and no time to wait it still
  // reports no answer yet, not a refusal.
  EXPECT_FALSE(pending->wait_for(std::chrono::nanoseconds::zero(), std::stop_token()).has_value());

  // The router answers on a thread of its own, ready.
  std::thread answering([&] { sink(norla_consensus::ready_future(RouterAnswer(hash))); });
  const auto v = pending->wait_for(day, std::stop_token());
  answering.join();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->kind, CommitVerdict::Kind::Committed);
  EXPECT_EQ(v->hash, hash);
  // Taken once, it stays there for the next waiter, even a stopped one.
  const auto again = pending->wait_for(std::chrono::nanoseconds::zero(), stop.get_token());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->hash, hash);
}

// A deferred answer (the checkpoint path's) is run and seen, where a timed wait on the future itself would
// only ever report it deferred; a dropped request is a refusal with its text, and so is a sink the router
// lets go of without answering.
TEST(RpcMiningSubmitBlock, RouterPendingRunsDeferredAnswersAndReportsDroppedOnes) {
  const auto day = std::chrono::hours(24);
  const auto refusal = RouterError::from_block(VerifyBlockError::from_block(BlockError::of(BlockError::Kind::NoTransactions)));
  auto [deferred, deferred_sink] = pending_router_commit();
  // A deferred task runs only when its future is asked for the result, so the lambda runs no later
  // than the wait below; refusal, captured by reference, is still alive then.
  deferred_sink(std::async(std::launch::deferred, [&] { return RouterAnswer(platform::err(refusal)); }));
  const auto v = deferred->wait_for(day, std::stop_token());
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->kind, CommitVerdict::Kind::Refused);
  ASSERT_TRUE(v->router_error.has_value());
  EXPECT_EQ(v->router_error->message(), refusal.message());

  // Held in an optional so that reset can destroy the promise unfulfilled, which leaves a
  // broken_promise error in the future.
  std::optional<std::promise<RouterAnswer>> dropped(std::in_place);
  auto [broken, broken_sink] = pending_router_commit();
  auto broken_answer = dropped->get_future();
  dropped.reset();
  broken_sink(std::move(broken_answer));
  const auto b = broken->wait_for(day, std::stop_token());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->kind, CommitVerdict::Kind::Refused);
  EXPECT_FALSE(b->router_error.has_value());
  EXPECT_FALSE(b->error.empty());

  auto unanswered = pending_router_commit();
  auto copy = unanswered.answer;  // the router may hold copies: only the last one gone closes the wait
  unanswered.answer = nullptr;
  // copy still holds the sink, so this is an open wait that finds nothing yet, not an ended one.
  EXPECT_FALSE(unanswered.pending->wait_for(std::chrono::nanoseconds::zero(), std::stop_token()).has_value());
  // The last copy goes on another thread, before or during the wait; mutable lets the lambda clear
  // its capture.
  std::thread letting_go([copy = std::move(copy)]() mutable { copy = nullptr; });
  const auto u = unanswered.pending->wait_for(day, std::stop_token());
  letting_go.join();
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->kind, CommitVerdict::Kind::Refused);
  EXPECT_EQ(u->error, "the verification ended without an answer");
}

// A pending commit that lets the test see what each of its waits returned.
struct WatchedPending final : PendingCommit {
  explicit WatchedPending(std::shared_ptr<PendingCommit> watched) : inner(std::move(watched)) {}
  std::shared_ptr<PendingCommit> inner;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::optional<CommitVerdict>> returned;
  // The result is recorded before the caller gets it. If the inner wait throws, nothing is
  // recorded, so a count that stays short also betrays an exception.
  std::optional<CommitVerdict> wait_for(std::chrono::nanoseconds limit, const std::stop_token& stop) override {
    auto v = inner->wait_for(limit, stop);
    {
      std::lock_guard lock(m);
      returned.push_back(v);
    }
    cv.notify_all();
    return v;
  }
};

// The router dropping the request of a block still followed after its answer: the follow-up's day-long wait
// ends with a refusal, not an exception, and nothing is announced.
TEST(RpcMiningSubmitBlock, FollowUpOfADroppedRouterRequestEndsWithoutAnnouncing) {
  Fixture f;
  std::optional<std::promise<RouterAnswer>> answer(std::in_place);
  struct Router final : BlockCommitter {
    std::shared_ptr<WatchedPending> pending;
    std::shared_ptr<PendingCommit> commit(std::shared_ptr<const Block>) override { return pending; }
  };
  auto router = std::make_shared<Router>();
  auto commit = pending_router_commit();
  // The real router pending is wrapped, so the follow-up takes the true path and the test can
  // still see its result.
  router->pending = std::make_shared<WatchedPending>(commit.pending);
  auto h = f.handle();
  h.router = router;
  h.answer_limit = std::chrono::milliseconds(1);
  h.background_limit = std::chrono::hours(24);
  ASSERT_EQ(*submit_block(h, f.bytes), SubmitOutcome::Inconclusive);
  auto dropped = answer->get_future();
  answer.reset();
  commit.answer(std::move(dropped));
  {
    auto& p = *router->pending;
    std::unique_lock lock(p.m);
    ASSERT_TRUE(p.cv.wait_for(lock, std::chrono::seconds(20), [&] { return p.returned.size() >= 2; }));
    // Entry 0 is submit_block's own wait, which ran out after 1 ms; entry 1 is the follow-up's.
    const auto& late = p.returned[1];
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->kind, CommitVerdict::Kind::Refused);
    EXPECT_FALSE(late->error.empty());
  }
  // This joins the follow-up, so an announcement could not still come after the check.
  h.follow_ups.reset();
  std::lock_guard lock(f.gossip->m);
  EXPECT_TRUE(f.gossip->sent.empty());
}

// A router answer that throws reaches whoever waits for it, at once and on every wait, instead of leaving
// the wait to run out its limit.
TEST(RpcMiningSubmitBlock, ARouterAnswerThatThrowsIsRaisedInTheWaiter) {
  std::promise<RouterAnswer> answer;
  auto [pending, sink] = pending_router_commit();
  answer.set_exception(std::make_exception_ptr(platform::Panic("the verifier broke")));
  sink(answer.get_future());
  const std::stop_source never;
  // Twice, because a std::future gives its result up only once: the second round shows that the
  // exception is kept for later waits.
  for (int i = 0; i < 2; ++i) {
    try {
      (void)pending->wait_for(std::chrono::hours(24), never.get_token());
      ADD_FAILURE() << "the wait returned";
    } catch (const platform::Panic& p) {
      EXPECT_EQ(p.message(), "the verifier broke");
    }
  }
}

// The label is what the counter is read by in outcome_count; the name is a separate text. The
// table also pins DuplicateInconclusive, which none of the submissions above produce.
TEST(RpcMiningSubmitBlock, OutcomeNamesAndLabels) {
  struct Row {
    SubmitOutcome o;
    const char* label;
    const char* name;
  };
  const Row rows[] = {{SubmitOutcome::Accepted, "accepted", "Accepted"},
                      {SubmitOutcome::Duplicate, "duplicate", "Duplicate"},
                      {SubmitOutcome::DuplicateInconclusive, "duplicate-inconclusive", "DuplicateInconclusive"},
                      {SubmitOutcome::Inconclusive, "inconclusive", "Inconclusive"},
                      {SubmitOutcome::Rejected, "rejected", "Rejected"}};
  for (const auto& r : rows) {
    EXPECT_EQ(submit_outcome_label(r.o), r.label);
    EXPECT_EQ(submit_outcome_name(r.o), r.name);
  }
}

}  // namespace
