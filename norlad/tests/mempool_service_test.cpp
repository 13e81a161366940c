// The mempool service: activation, the readiness step with fake downloads and chain tip, the request
// answers while enabled and disabled, and the misbehaviour rule.
#include <gtest/gtest.h>

#include <deque>

#include "mempool_test_fixture.hpp"
#include "norlad/components/mempool/service.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"

using namespace mempool_test;
using namespace std::chrono_literals;
using MK = MempoolError::Kind;

namespace {

// Holds the chain tip as separate parts that the tests set by hand. Pushing an update does not
// change height, so a test that moves the tip usually has to set both.
struct FakeTip : ChainTipView {
  std::deque<TipUpdate> updates;
  std::optional<std::uint32_t> height;
  std::optional<std::chrono::system_clock::time_point> block_time;
  std::optional<TipUpdate> last_tip_change() override {
    if (updates.empty()) return std::nullopt;
    // Moved out before clear() destroys the elements.
    auto u = std::move(updates.back());  // only the latest change counts
    updates.clear();
    return u;
  }
  std::optional<std::uint32_t> best_tip_height() const override { return height; }
  std::optional<std::chrono::system_clock::time_point> best_tip_block_time() const override { return block_time; }
};

struct FakeSync : SyncStatusView {
  bool close = true;
  bool is_close_to_tip() const override { return close; }
};

// One request that the fake queue accepted, kept so tests can check who advertised it and which
// caller it answers.
struct Queued {
  GossipedTx tx;
  std::optional<PeerSocketAddr> advertiser;
  ReplySender reply;
};

struct FakeDownloads : DownloadQueue {
  // These point at containers owned by the fixture, so the records outlive a queue that the
  // mempool replaces on a reset. The factory in make() must set all three before the queue is
  // used.
  std::vector<Queued>* log;
  std::deque<DownloadOutcome>* outcomes;
  TxHashSet* cancelled;
  std::size_t pending_count = 0;
  std::optional<MempoolError> refuse;
  platform::Status<MempoolError> download_if_needed_and_verify(GossipedTx tx, std::optional<PeerSocketAddr> adv,
                                                               ReplySender reply) override {
    // A refusal comes before logging, so a refused request leaves no trace in queued.
    if (refuse) return platform::err(*refuse);
    log->push_back({std::move(tx), adv, std::move(reply)});
    return {};
  }
  std::optional<DownloadOutcome> next_outcome() override {
    // Outcomes come out in the order the tests pushed them, and an empty result tells the caller
    // that none are left.
    if (outcomes->empty()) return std::nullopt;
    auto o = std::move(outcomes->front());
    outcomes->pop_front();
    return o;
  }
  void cancel_mined(const TxHashSet& ids) override {
    for (const auto& i : ids) cancelled->insert(i);
  }
  std::vector<ReplySender> pending_replies;  // the first pending requests' callers
  std::vector<PendingRequest> take_pending_requests() override {
    // Makes up pending_count requests with ids from 900 upwards. Requests past the end of
    // pending_replies get a null reply, meaning nobody waits for them.
    std::vector<PendingRequest> out;
    for (std::size_t i = 0; i < pending_count; ++i)
      out.push_back({UnminedTxKey{UnminedTxKey::Kind::Legacy, hash_of(900 + i), {}},
                     i < pending_replies.size() ? pending_replies[i] : nullptr});
    return out;
  }
};

// Owns all that the mempool is wired to. mempool is the last member, so it is destroyed first,
// while the fakes and containers it uses still exist.
struct ServiceFixture : ::testing::Test {
  FakeTip tip;
  FakeSync sync;
  FakeScripts scripts;
  NoZaviRules zavi;
  std::vector<Queued> queued;
  std::deque<DownloadOutcome> outcomes;
  TxHashSet cancelled;
  std::vector<MempoolChange> changes;
  std::vector<MisbehaviourReport> reports;
  // Not owned. The factory points it at the newest queue, so tests must read it again after a
  // reset, which replaces the queue.
  FakeDownloads* downloads = nullptr;
  // Read only when the factory runs: changing it, or refuse_on_create, in mid-test affects the
  // next queue and not the current one.
  std::size_t pending_on_create = 0;
  std::optional<MempoolError> refuse_on_create;
  Config config;
  // With a configured network enable() succeeds without a tip block time. The default NetworkView
  // also demands a recent tip block.
  NetworkView network{.configured = true, .magic = {'T', 'E', 'S', 'T'}, .activations = {}};
  // A fixed wall-clock time, handed to the mempool through a manual clock, so block ages computed
  // from it are exact.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point{} + 1'000'000s;
  std::unique_ptr<Mempool> mempool;

  // Builds a new mempool from the present config and network, replacing any earlier one, so a test
  // can call it again for a fresh, not yet enabled state.
  void make() {
    MempoolNeighbours n{tip, sync, scripts, zavi,
                        [this](const DownloadSettings&) {
                          auto d = std::make_unique<FakeDownloads>();
                          d->log = &queued;
                          d->outcomes = &outcomes;
                          d->cancelled = &cancelled;
                          d->pending_count = pending_on_create;
                          d->refuse = refuse_on_create;
                          downloads = d.get();
                          return d;
                        },
                        [this](const MempoolChange& c) { changes.push_back(c); },
                        [this](MisbehaviourReport r) {
                          reports.push_back(std::move(r));
                          return true;
                        },
                        std::make_shared<platform::ManualClock>(platform::Clock::time_point{}, now)};
    // The fixed seed keeps eviction choices the same from run to run.
    mempool = std::make_unique<Mempool>(config, network, std::move(n), StorageOptions{.eviction_seed = 1, .clock = {}});
  }
  // Brings the mempool to its enabled state at the given height. The height and the reset update
  // are set separately because FakeTip does not link them, and poll_ready() does the switch. A
  // failed ASSERT here returns only from this helper, not from the calling test. The final clear
  // lets tests count just their own broadcasts.
  void enable(std::uint32_t height = 10) {
    if (!mempool) make();
    tip.height = height;
    tip.updates.push_back(TipUpdate::reset(height, BlockHash{}));
    mempool->poll_ready();
    ASSERT_TRUE(mempool->is_enabled());
    changes.clear();
  }
  // The height h must equal the tip height when the outcome is processed. Otherwise the
  // transaction is sent back to the download queue instead of being stored.
  DownloadOutcome verified_outcome(const TxPlan& s, std::optional<std::uint32_t> h, ReplySender reply = nullptr) {
    DownloadOutcome o;
    o.kind = DownloadOutcome::Kind::VerifiedTx;
    o.tx = verified(s);
    o.tip_height = h;
    o.reply = std::move(reply);
    return o;
  }
  static UnminedTxKey key(std::uint32_t id) { return UnminedTxKey{UnminedTxKey::Kind::Legacy, hash_of(id), {}}; }
};

TEST_F(ServiceFixture, DisabledUntilCloseToTipAndAnswersDisabled) {
  sync.close = false;
  make();
  tip.height = 10;
  tip.updates.push_back(TipUpdate::reset(10, BlockHash{}));
  mempool->poll_ready();
  EXPECT_FALSE(mempool->is_enabled());
  // The update stays queued, and the mempool made further down starts from it.
  EXPECT_EQ(tip.updates.size(), 1u);  // not consumed

  EXPECT_TRUE(mempool->transaction_ids().empty());
  EXPECT_TRUE(mempool->queue_with_replies({}).empty());
  // While disabled, each item still gets its own error, so the caller can match replies to
  // requests by position.
  auto replies = mempool->queue_with_replies({GossipedTx{key(1)}, GossipedTx{key(2)}});
  ASSERT_EQ(replies.size(), 2u);
  for (const auto& r : replies) EXPECT_EQ(r.error(), MempoolError::of(MK::Disabled));
  EXPECT_EQ(mempool->wait_for_output(op(1)).error().message(), kNotActiveError);
  EXPECT_EQ(mempool->unspent_output(op(1)).error().message(), kNotActiveError);
  EXPECT_EQ(mempool->full_transactions().error().message(), kNotActiveError);
  EXPECT_EQ(mempool->transaction_with_dependencies(hash_of(1)).error().message(), kNotActiveError);
  EXPECT_EQ(mempool->queue_stats().transaction_count, 0u);
  // The missing tip hash tells a disabled mempool apart from an enabled one in which none of the
  // outpoints is spent.
  EXPECT_EQ(mempool->spent_outpoints({op(1)}).second, std::nullopt);

  // The debug height enables it whatever the sync status.
  config.debug_enable_at_height = 0;
  make();
  mempool->poll_ready();
  // Height 10 is past the debug height 0, which is enough although sync.close is still false.
  EXPECT_TRUE(mempool->is_enabled());
}

TEST_F(ServiceFixture, MainNetworkNeedsARecentTipBlock) {
  network = NetworkView{};
  struct Row {
    std::chrono::seconds age;
    bool enabled;
  };
  // The age limit is inclusive: a tip block 7500 seconds old still enables the mempool, one second
  // more does not.
  for (const Row r : {Row{7500s, true}, Row{7501s, false}}) {
    tip.block_time = now - r.age;
    // Each row needs a new mempool, because one that was enabled stays so and would spoil the next
    // row.
    make();
    tip.updates.push_back(TipUpdate::reset(10, BlockHash{}));
    mempool->poll_ready();
    EXPECT_EQ(mempool->is_enabled(), r.enabled) << r.age.count();
  }
  // Once enabled it stays enabled when the sync status falls behind.
  tip.block_time = now;
  make();
  tip.updates.push_back(TipUpdate::reset(10, BlockHash{}));
  mempool->poll_ready();
  // Both conditions for enabling are withdrawn here, the sync status and the block time, and the
  // next step must not turn the mempool off.
  sync.close = false;
  tip.block_time.reset();
  mempool->poll_ready();
  EXPECT_TRUE(mempool->is_enabled());
}

TEST_F(ServiceFixture, QueueWithRepliesChecksEachItem) {
  enable();
  // Stores transaction 2 first, so that the second item queued below is a duplicate.
  outcomes.push_back(verified_outcome({.id = 2, .outputs = {pay()}}, 10));
  mempool->poll_ready();
  auto replies = mempool->queue_with_replies(
      {GossipedTx{key(1)}, GossipedTx{key(2)}, GossipedTx{verified({.id = 3, .outputs = {pay()}}).unmined()}});
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_TRUE(replies[0].ok());
  EXPECT_EQ(replies[1].error(), MempoolError::of(MK::InMempool));
  EXPECT_TRUE(replies[2].ok());
  // Only items 1 and 3 reach the download queue, one given by id and one as a full transaction.
  // The duplicate is answered without a download.
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_TRUE(queued[0].reply);

  // Acts on the live queue and stays set, so the peer call at the end meets the full queue as
  // well.
  downloads->refuse = MempoolError::of(MK::FullQueue);
  auto full = mempool->queue_with_replies({GossipedTx{key(4)}});
  EXPECT_EQ(full[0].error(), MempoolError::of(MK::FullQueue));
  // Peer queueing drops every error.
  mempool->queue_from_peer({GossipedTx{key(5)}}, PeerSocketAddr::v4(1, 2, 3, 4, 8233));
}

TEST_F(ServiceFixture, VerifiedOutcomesAreStoredOrRetried) {
  enable();
  auto ok_reply = std::make_shared<std::promise<QueueResult>>();
  auto ok_future = ok_reply->get_future();
  auto moved_reply = std::make_shared<std::promise<QueueResult>>();
  auto conflict_reply = std::make_shared<std::promise<QueueResult>>();
  auto conflict_future = conflict_reply->get_future();
  // Transactions 1 and 3 both spend op(100). Outcomes are handled in order, so 1 is stored and 3
  // becomes the conflict.
  outcomes.push_back(verified_outcome({.id = 1, .spends = {op(100)}, .outputs = {pay()}}, 10, ok_reply));
  outcomes.push_back(verified_outcome({.id = 2, .outputs = {pay()}}, 9, moved_reply));  // chain moved
  outcomes.push_back(verified_outcome({.id = 3, .spends = {op(100)}, .outputs = {pay()}}, 10, conflict_reply));
  mempool->poll_ready();

  // The test still holds the promise, so a reply that was never sent would make get() block
  // instead of failing.
  EXPECT_TRUE(ok_future.get().ok());
  EXPECT_EQ(conflict_future.get().error().mempool_error,
            MempoolError::storage_effects_tip(StorageEffectsTipError::SpendConflict));
  ASSERT_EQ(queued.size(), 1u);  // the retry keeps its reply
  // Transaction 2 was verified at height 9 while the tip is at 10, so its result is out of date
  // and it is queued again with the same reply object.
  EXPECT_EQ(gossiped_id(queued[0].tx), key(2));
  EXPECT_EQ(queued[0].reply, moved_reply);
  // One step gathers its results into one broadcast per kind, Added before Invalidated.
  // Transaction 2 is in neither, since its retry is still undecided.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].kind, MempoolChange::Kind::Added);
  EXPECT_EQ(changes[0].ids, UnminedTxKeySet{key(1)});
  EXPECT_EQ(changes[1].kind, MempoolChange::Kind::Invalidated);
  EXPECT_EQ(changes[1].ids, UnminedTxKeySet{key(3)});

  // A quiet step broadcasts nothing.
  changes.clear();
  mempool->poll_ready();
  EXPECT_TRUE(changes.empty());
}

TEST_F(ServiceFixture, ExpiredInTheSameStepIsInvalidatedNotAdded) {
  enable(20);
  outcomes.push_back(verified_outcome({.id = 1, .outputs = {pay()}, .expiry_height = 25}, 20));
  // Admission itself is not refused for expiry; the step's expiry scan at height 30 removes it.
  tip.height = 30;
  // Raised together with the tip. Left at 20 against a tip of 30, the outcome would be retried and
  // never reach the expiry scan.
  outcomes.front().tip_height = 30;
  mempool->poll_ready();
  // Expiry height 25 lies below 30, so the transaction is stored and removed within one step.
  // Listeners hear only of the removal, never of an addition that no longer holds.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, MempoolChange::Kind::Invalidated);
  EXPECT_EQ(changes[0].ids, UnminedTxKeySet{key(1)});
}

TEST_F(ServiceFixture, GrowRemovesMinedAndBroadcastsInOrder) {
  enable();
  outcomes.push_back(verified_outcome({.id = 1, .outputs = {pay()}}, 10));
  // Spends op(100), which block transaction 51 spends too, so the block makes this one invalid
  // without mining it.
  outcomes.push_back(verified_outcome({.id = 2, .spends = {op(100)}, .outputs = {pay()}}, 10));
  mempool->poll_ready();
  changes.clear();

  TipBlock b;
  b.hash.bytes[0] = 0xB1;
  b.height = 11;
  // The block holds a coinbase, the stored transaction 1, and a transaction the mempool has never
  // seen that conflicts with 2.
  b.transactions = {make_tx({.id = 50, .outputs = {pay()}, .coinbase = true}), make_tx({.id = 1, .outputs = {pay()}}),
                    make_tx({.id = 51, .spends = {op(100)}, .outputs = {pay()}})};
  tip.height = 11;
  tip.updates.push_back(TipUpdate::grow(b));
  // Verified at the new height 11, so it is stored in the same step that handles the block.
  outcomes.push_back(verified_outcome({.id = 3, .outputs = {pay()}}, 11));
  // The histograms are shared by the whole process, so other tests may have added to them. The
  // test therefore compares counts before and after the step, and a histogram not yet created
  // counts as 0.
  auto observations = [](std::string_view name) {
    const auto h = platform::metrics::histogram_value(name);
    return h ? h->count : 0;
  };
  const auto cleanups = observations("mempool.tip_cleanup.duration_seconds");
  const auto expiries = observations("mempool.expiry.duration_seconds");
  mempool->poll_ready();
  // Each step's tip clean-up and expiry scan is one observation of its duration histogram.
  EXPECT_EQ(observations("mempool.tip_cleanup.duration_seconds"), cleanups + 1);
  EXPECT_EQ(observations("mempool.expiry.duration_seconds"), expiries + 1);

  // All three kinds arise in one step and go out in a fixed order: 3 is added, 2 invalidated, 1
  // mined.
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].kind, MempoolChange::Kind::Added);
  EXPECT_EQ(changes[1].kind, MempoolChange::Kind::Invalidated);
  EXPECT_EQ(changes[1].ids, UnminedTxKeySet{key(2)});
  EXPECT_EQ(changes[2].kind, MempoolChange::Kind::Mined);
  EXPECT_EQ(changes[2].ids, UnminedTxKeySet{key(1)});
  // Downloads are cancelled for every transaction of the block, not just for the one the mempool
  // had stored.
  EXPECT_EQ(cancelled.size(), 3u);
  EXPECT_EQ(mempool->last_seen_tip_hash(), b.hash);
  EXPECT_EQ(mempool->transaction_ids(), UnminedTxKeySet{key(3)});
}

TEST_F(ServiceFixture, ResetRequeuesEverythingIntoAFreshState) {
  // Gives the first queue two unfinished requests, which the reset must carry over along with the
  // stored transactions.
  pending_on_create = 2;
  enable();
  for (std::uint32_t i = 1; i <= 3; ++i) outcomes.push_back(verified_outcome({.id = i, .outputs = {pay()}}, 10));
  mempool->poll_ready();
  ASSERT_EQ(mempool->transaction_ids().size(), 3u);
  changes.clear();

  BlockHash other;
  other.bytes[0] = 7;
  tip.updates.push_back(TipUpdate::reset(12, other));
  // A caller of the first pending request still waits: the retry answers it.
  const auto waiting = std::make_shared<std::promise<QueueResult>>();
  // Set on the old queue, which is the one asked for its pending requests. Only the first of its
  // two requests has a caller.
  downloads->pending_replies = {waiting};
  mempool->poll_ready();
  // The stored transactions were verified on the old chain, so none stays until it has been
  // verified again.
  EXPECT_TRUE(mempool->transaction_ids().empty());
  // Three stored transactions come first and the two pending requests after them, which makes
  // index 3 the request with the waiting caller. Stored ones have nobody to answer, so their reply
  // is null.
  ASSERT_EQ(queued.size(), 5u);
  for (std::size_t i = 0; i < queued.size(); ++i) {
    EXPECT_EQ(queued[i].reply, i == 3 ? waiting : nullptr) << i;
    EXPECT_FALSE(queued[i].advertiser);
  }
  EXPECT_EQ(mempool->last_seen_tip_hash(), other);
  // The transactions are only being retried, so the reset does not announce them as invalidated.
  EXPECT_TRUE(changes.empty());
}

TEST_F(ServiceFixture, ResetAnswersAWaitingCallerWhoseRetryIsNotQueued) {
  pending_on_create = 1;
  enable();
  const auto waiting = std::make_shared<std::promise<QueueResult>>();
  auto answer = waiting->get_future();
  downloads->pending_replies = {waiting};
  tip.updates.push_back(TipUpdate::reset(12, BlockHash{}));
  // The current queue already has its one pending request. This line and the next shape the
  // replacement queue, which starts empty and refuses everything.
  pending_on_create = 0;
  refuse_on_create = MempoolError::of(MK::FullQueue);
  mempool->poll_ready();
  // Polls without waiting, so an unanswered caller fails the test at once instead of hanging it.
  ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
  const auto r = answer.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().mempool_error, MempoolError::of(MK::FullQueue));
}

TEST_F(ServiceFixture, FailedOutcomesAreCountedRememberedAndReported) {
  enable();
  DownloadOutcome invalid;
  invalid.kind = DownloadOutcome::Kind::FailedTx;
  invalid.id = key(1);
  invalid.error.kind = TxDownloadVerifyError::Kind::Invalid;
  invalid.error.error = {"NoInputs", "transaction has no inputs", ""};
  invalid.error.advertiser_addr = PeerSocketAddr::v4(10, 0, 0, 1, 8233);
  invalid.error.height = 11;
  // The same failure without an advertiser: it must be remembered as rejected, yet there is no
  // peer to report.
  DownloadOutcome rpc = invalid;  // not advertised by a peer
  rpc.id = key(2);
  rpc.error.advertiser_addr.reset();
  DownloadOutcome timed_out;
  timed_out.kind = DownloadOutcome::Kind::TimedOutTx;
  timed_out.id = key(3);
  outcomes = {invalid, rpc, timed_out};
  mempool->poll_ready();

  // Of the three failures only the first has both an invalid transaction and a peer to blame for
  // it.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].score, 100u);
  EXPECT_EQ(reports[0].reason,
            "invalid mempool transaction transaction::Hash(\"private\"): transaction has no inputs");
  // The timeout says nothing about validity, so key(3) is not among the rejected ids.
  EXPECT_TRUE(mempool->rejected_ids({key(1), key(2), key(3)}) == (UnminedTxKeySet{key(1), key(2)}));
  ASSERT_EQ(changes.size(), 1u);
  // All three ids go out in a single change, the timed-out one included.
  EXPECT_EQ(changes[0].ids.size(), 3u);
}

TEST_F(ServiceFixture, ReadAnswers) {
  enable();
  outcomes.push_back(verified_outcome({.id = 1, .spends = {op(100)}, .outputs = {pay(5000), pay(6000)}}, 10));
  outcomes.push_back(verified_outcome({.id = 2, .spends = {op(1, 0)}, .outputs = {pay()}}, 10));
  // Marks the input of transaction 2 as an output created inside the mempool. This is what links 2
  // to its parent 1 in the dependency answers below.
  outcomes.back().spent_mempool_outpoints = {op(1, 0)};
  mempool->poll_ready();

  // Transaction 1 created this output and 2 spends it. Spent takes precedence over Created.
  EXPECT_EQ(mempool->unspent_output(op(1, 0))->kind, OutputStatus::Kind::Spent);
  auto created = *mempool->unspent_output(op(1, 1));
  ASSERT_EQ(created.kind, OutputStatus::Kind::Created);
  EXPECT_EQ(created.version, 5u);
  ASSERT_TRUE(created.output.has_value());
  EXPECT_EQ(created.output->value.value(), 6000);
  // Transaction 1 is known but has only outputs 0 and 1. An index past the end gives the same
  // answer as an unknown transaction.
  EXPECT_EQ(mempool->unspent_output(op(1, 5))->kind, OutputStatus::Kind::Unknown);
  EXPECT_EQ(mempool->unspent_output(op(77, 0))->kind, OutputStatus::Kind::Unknown);

  auto deps = *mempool->transaction_with_dependencies(hash_of(2));
  EXPECT_EQ(deps.second, TxHashSet{hash_of(1)});
  EXPECT_EQ(mempool->transaction_with_dependencies(hash_of(9)).error().message(), kNotFoundError);

  auto waiter = std::move(mempool->wait_for_output(op(1, 1))).value();
  ASSERT_TRUE(waiter.try_take().has_value());  // already created: answered at once
  auto later = std::move(mempool->wait_for_output(op(3, 0))).value();
  EXPECT_FALSE(later.try_take().has_value());
  outcomes.push_back(verified_outcome({.id = 3, .outputs = {pay(9000)}}, 10));
  // Storing transaction 3 creates op(3, 0), and that is the moment the earlier waiter gets its
  // output.
  mempool->poll_ready();
  auto delivered = later.try_take();
  ASSERT_TRUE(delivered && delivered->ok());
  EXPECT_EQ((*delivered)->value.value(), 9000);

  // Exactly at the request limit, with one hash repeated throughout: the request is served and the
  // copies collapse into one transaction.
  std::vector<TxHash> ids(kMaxBlockTransactionsRequest, hash_of(1));
  EXPECT_EQ(mempool->verified_transactions_for_block(ids, BlockHash{}).size(), 1u);
  // One id over the limit, and the whole request is answered empty instead of being cut to size.
  ids.push_back(hash_of(2));
  EXPECT_TRUE(mempool->verified_transactions_for_block(ids, BlockHash{}).empty());
  BlockHash other;
  other.bytes[0] = 1;
  // The block hash must be the tip the mempool last saw. enable() reset it to a default BlockHash,
  // so any other hash gets nothing.
  EXPECT_TRUE(mempool->verified_transactions_for_block({hash_of(1)}, other).empty());

  const auto spent = mempool->spent_outpoints({op(100), op(1, 0), op(1, 1)});
  // op(1, 1) exists but nobody spends it, so only two of the three outpoints come back.
  EXPECT_EQ(spent.first.size(), 2u);
  EXPECT_EQ(spent.second, BlockHash{});
  const auto stats = mempool->queue_stats();
  EXPECT_EQ(stats.transaction_count, 3u);
  EXPECT_EQ(stats.total_serialized_size, 900u);
  // Only transaction 2 has a parent in the mempool; 1 and 3 have no entry.
  EXPECT_EQ(mempool->full_transactions()->parents_of.size(), 1u);
  // Unknown ids are left out without an error.
  EXPECT_EQ(mempool->transactions_by_mined_id({hash_of(2), hash_of(42)}).size(), 1u);
  EXPECT_EQ(mempool->transactions_by_unmined_id({key(3)}).size(), 1u);
}

TEST(MempoolMisbehaviourTest, ReportsAndGraceWindow) {
  // Nu5 at 1000 with 25-second spacing (3000 / 25 = 120 blocks), Nu6 at 2000.
  NetworkView net{.configured = true, .magic = {'T', 'E', 'S', 'T'},
                  .activations = {{0, NetworkUpgrade::Genesis, 150},
                                  {500, NetworkUpgrade::Worsel, 75},
                                  {1000, NetworkUpgrade::Nu5, 25},
                                  {2000, NetworkUpgrade::Nu6, 25}}};
  // Builds an invalid-transaction failure that is reportable by default; each row changes only the
  // part it tests.
  auto failure = [](const char* name, std::uint32_t height, std::optional<NetworkUpgrade> up, bool advertised = true) {
    TxDownloadVerifyError e;
    e.kind = TxDownloadVerifyError::Kind::Invalid;
    e.error = {name, "bad", ""};
    e.height = height;
    e.network_upgrade = up;
    if (advertised) e.advertiser_addr = PeerSocketAddr::v4(10, 0, 0, 1, 1);
    return e;
  };
  struct Row {
    const char* what;
    TxDownloadVerifyError e;
    bool report;
  };
  // The wrong-branch rows walk the edges of the 120-block window. Height 1010 is 10 blocks after
  // Nu5 and is excused, while 1120 is a full 120 after and is reported. Before Nu6, 1880 is 120
  // blocks ahead; 1879 lies one further out but is still excused, because the named upgrade is not
  // active yet. The script rows use the same window: 1050 is 50 blocks from Nu5, while 1500 is 500
  // from either activation.
  const Row rows[] = {
      {"not advertised", failure("NoInputs", 1500, std::nullopt, false), false},
      {"reportable", failure("NoInputs", 1500, std::nullopt), true},
      {"lock time", failure("LockedUntilAfterBlockHeight", 1500, std::nullopt), false},
      {"duplicate spend", failure("DuplicateTransparentSpend", 1500, std::nullopt), false},
      {"previous upgrade, 10 blocks after", failure("WrongConsensusBranchId", 1010, NetworkUpgrade::Worsel), false},
      {"previous upgrade, 120 blocks after", failure("WrongConsensusBranchId", 1120, NetworkUpgrade::Worsel), true},
      {"next upgrade, 120 blocks before", failure("WrongConsensusBranchId", 1880, NetworkUpgrade::Nu6), false},
      {"next upgrade, 121 blocks before", failure("WrongConsensusBranchId", 1879, NetworkUpgrade::Nu6), false},
      {"script, near an activation", failure("Script", 1050, std::nullopt), false},
      {"script, far from activations", failure("Script", 1500, std::nullopt), true},
      {"wrong branch, current upgrade", failure("WrongConsensusBranchId", 1500, NetworkUpgrade::Nu5), true},
  };
  for (const auto& r : rows)
    EXPECT_EQ(misbehaviour_report(r.e, UnminedTxKey{}, net).has_value(), r.report) << r.what;
  // The not-yet-active upgrade named by a wrong-branch failure is graced even outside the window.
  EXPECT_FALSE(misbehaviour_report(failure("WrongConsensusBranchId", 1500, NetworkUpgrade::Nu8), {}, net).has_value());
}

TEST_F(ServiceFixture, RequestVariantsDispatch) {
  make();
  // Disabled: the listing requests answer empty, the others the not-active error.
  EXPECT_TRUE(std::holds_alternative<response::CheckedQueue>(*mempool->call(request::CheckQueue{})));
  EXPECT_EQ(mempool->call(request::UnspentOutput{op(1)}).error().message(), kNotActiveError);
  // Queueing for a peer gives no result per item, even while disabled, unlike queue_with_replies,
  // which answers each item with an error.
  auto q = mempool->call(request::QueueFromPeer{{GossipedTx{key(1)}}, std::nullopt});
  EXPECT_TRUE(std::get<response::QueueResults>(*q).results.empty());

  enable();
  outcomes.push_back(verified_outcome({.id = 1, .outputs = {pay()}}, 10));
  mempool->poll_ready();
  auto ids = mempool->call(request::TransactionIds{});
  // std::get throws if the response holds another alternative, so these lines also check that each
  // request is answered with its own response type.
  EXPECT_EQ(std::get<response::TransactionIds>(*ids).ids, UnminedTxKeySet{key(1)});
  auto stats = mempool->call(request::QueueStats{});
  EXPECT_EQ(std::get<QueueStatistics>(*stats).transaction_count, 1u);
  auto missing = mempool->call(request::TransactionWithDependencies{hash_of(9)});
  EXPECT_EQ(missing.error().message(), kNotFoundError);
  auto spent = mempool->call(request::SpentOutpoints{{}});
  EXPECT_TRUE(std::get<response::SpentOutpoints>(*spent).outpoints.empty());
  EXPECT_EQ(std::get<response::SpentOutpoints>(*spent).tip_hash, BlockHash{});
  auto waiter = mempool->call(request::WaitForOutput{op(1, 0)});
  ASSERT_TRUE(waiter.ok());
  // Transaction 1 is already stored, so the waiter comes back with its output ready.
  EXPECT_TRUE(std::get<response::UnspentOutput>(*waiter).waiter.try_take().has_value());
}

// Every call runs in its own INFO span named after the service.
TEST_F(ServiceFixture, EachCallRunsInTheMempoolSpan) {
  // Records each span when it closes, as its target and name joined by a space, and ignores events
  // and fields.
  struct Closed : platform::log::Subscriber {
    std::vector<std::string> spans;
    void span_fields(std::string&, const platform::log::Field*, std::size_t) const override {}
    void on_event(const platform::log::EventRecord&) override {}
    bool wants_span_close() const override { return true; }
    void on_span_closed(const platform::log::SpanContext& s) override {
      spans.push_back(std::string(s.target) + " " + std::string(s.name));
    }
  };
  // The mempool is never enabled here: a call that gets the disabled answer must run in a span
  // too.
  make();
  auto capture = std::make_shared<Closed>();
  ASSERT_TRUE(platform::log::set_filter("info"));
  platform::log::set_subscriber(capture);
  (void)mempool->call(request::TransactionIds{});
  (void)mempool->call(request::CheckQueue{});
  // The subscriber is set for the whole process, so it is taken out before the check and spans of
  // later tests do not land in this capture.
  platform::log::set_subscriber(nullptr);
  // Two calls give two entries, so a span is neither shared between calls nor opened twice for
  // one.
  EXPECT_EQ(capture->spans, (std::vector<std::string>{"norlad::components::mempool mempool",
                                                      "norlad::components::mempool mempool"}));
}

}  // namespace
