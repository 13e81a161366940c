// The download queue: its limits, cancellation, deadlines and the failures of one task.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "mempool_test_fixture.hpp"
#include "norlad/components/mempool/downloads.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"

using namespace mempool_test;
using namespace std::chrono_literals;
using MK = MempoolError::Kind;
using DK = TxDownloadVerifyError::Kind;

namespace {

// Runs the transaction download queue against fakes of the chain state, the peers and the
// verifier. A request enters through download_if_needed_and_verify, which hands a job to the
// fixture; with that spawner nothing is downloaded or verified until the job is run, and
// next_outcome then gives the result. This split lets a test look at a task while it is queued,
// running, cancelled or finished. A caller may also pass a promise, which the queue answers
// separately from the outcome. The test on real threads leaves the spawner and the clock empty and
// waits for notices instead.
struct DownloadState : DownloadStateService {
  bool in_state = false;
  std::optional<std::string> error;
  // Tasks verify for the block after the tip, so the default of 10 shows up as height 11 in the
  // tests below.
  std::optional<std::uint32_t> tip = 10;
  // The hash is ignored: one answer holds for any transaction, and a set error wins over in_state.
  platform::Result<bool, DownloadStateError> contains_transaction(const TxHash&) override {
    if (error) return platform::err(DownloadStateError(download_state_error::Failed{*error}));
    return in_state;
  }
  platform::Result<std::optional<std::uint32_t>, DownloadStateError> tip_height() override { return tip; }
};

struct DownloadPeers : DownloadPeerSet {
  bool empty = false;
  std::optional<std::string> error;
  platform::Result<std::optional<DownloadedTx>, DownloadPeerError> transaction_by_id(const UnminedTxKey& id) override {
    if (error) return platform::err(DownloadPeerError(download_peer_error::Failed{*error}));
    if (empty) return std::optional<DownloadedTx>{};
    auto v = verified({.id = id.id.bytes[0], .outputs = {pay()}});
    return std::optional<DownloadedTx>{DownloadedTx{v.unmined(), PeerSocketAddr::v4(9, 9, 9, 9, 1)}};
  }
};

struct FakeVerifier : MempoolTransactionVerifier {
  std::optional<VerificationError> error;
  std::vector<std::uint32_t> heights;
  std::vector<std::string> span_names;  // the span current where each verification ran
  int calls = 0;
  std::mutex mu;  // download tasks may verify on several threads at once
  // The call, its height and its span are recorded before the error is returned, so refused
  // transactions count as calls too. The lock covers all of it because the test on real threads
  // shares one verifier among its tasks.
  platform::Result<VerifiedForMempool, VerificationError> verify(const tx::UnminedTx& t, std::uint32_t h) override {
    std::lock_guard lock(mu);
    ++calls;
    heights.push_back(h);
    span_names.emplace_back(platform::log::Span::current().name());
    if (error) return platform::err(*error);
    VerifiedForMempool v;
    v.tx.accepted.unmined = t;
    return v;
  }
  std::optional<NetworkUpgrade> network_upgrade_of(const tx::Transaction&) const override { return NetworkUpgrade::Nu6; }
};

// Members are destroyed in reverse order, so the queue goes first, while the job list its spawner
// writes to and the services it was given still exist. Keep q as the last member.
struct DownloadsFixture : ::testing::Test {
  std::shared_ptr<DownloadState> state = std::make_shared<DownloadState>();
  std::shared_ptr<DownloadPeers> peers = std::make_shared<DownloadPeers>();
  std::shared_ptr<FakeVerifier> verifier = std::make_shared<FakeVerifier>();
  std::shared_ptr<ResultsNotify> notify = std::make_shared<ResultsNotify>();
  // Jobs handed over by the queue wait here until run_all or a test runs them.
  std::vector<std::function<void()>> jobs;
  std::shared_ptr<platform::ManualClock> clock =
      std::make_shared<platform::ManualClock>(platform::Clock::time_point{}, platform::Clock::wall_time{});
  DownloadSettings settings;
  std::unique_ptr<TransactionDownloads> q;

  // The services and settings are handed over here, so a test that swaps a fake or changes a
  // setting must call this again. The old queue is gone before the new one is built, but its jobs
  // stay in the list and would run with the next run_all.
  void make() {
    q.reset();
    DownloadServices s{state, peers, verifier, std::make_shared<FakeScripts>(), std::make_shared<NoZaviRules>(), notify,
                       [this](std::function<void()> job) { jobs.push_back(std::move(job)); },
                       clock};
    q = std::make_unique<TransactionDownloads>(settings, std::move(s));
  }
  void SetUp() override { make(); }
  // The list is moved out first, so a job that queued another one would not disturb the loop; the
  // new job would wait for the next call. The clear is needed because a moved-from vector has no
  // promised content.
  void run_all() {
    auto js = std::move(jobs);
    jobs.clear();
    for (auto& j : js) j();
  }
  static UnminedTxKey key(std::uint32_t id) { return UnminedTxKey{UnminedTxKey::Kind::Legacy, hash_of(id), {}}; }
  // Takes the next finished outcome without waiting. When there is none it throws, which fails the
  // test; it does not check whether more outcomes follow.
  DownloadOutcome only_outcome() {
    auto o = q->next_outcome();
    if (!o) throw std::runtime_error("no outcome");
    return std::move(*o);
  }
};

// A gauge that was never set reads as -1, so it cannot pass for a real count of 0.
double queued_gauge() { return platform::metrics::gauge_value("mempool.currently.queued.transactions").value_or(-1); }

// Keys 0 to 499 fill the queue to its limit of 500. No job is run, so all of them stay queued
// while the refusals are checked.
TEST_F(DownloadsFixture, GlobalLimitAndDuplicates) {
  for (std::uint32_t i = 0; i < kMaxQueuedDownloads; ++i) ASSERT_TRUE(q->download_if_needed_and_verify(key(i), {}, {}).ok());
  EXPECT_EQ(queued_gauge(), 500);
  // Key 1000 is new, so only the limit can refuse it, and the refused request must leave the gauge
  // at 500.
  EXPECT_EQ(q->download_if_needed_and_verify(key(1000), {}, {}).error(), MempoolError::of(MK::FullQueue));
  EXPECT_EQ(queued_gauge(), 500);
  // The queue is still full here, yet a key it already holds gets AlreadyQueued: the duplicate
  // check comes before the limit.
  EXPECT_EQ(q->download_if_needed_and_verify(key(3), {}, {}).error(), MempoolError::of(MK::AlreadyQueued));
  // Another authorization of the same transaction is another request.
  UnminedTxKey witnessed{UnminedTxKey::Kind::Witnessed, hash_of(3), {}};
  witnessed.auth_digest.bytes[0] = 1;
  // The first queue is full and would refuse both requests, so an empty one takes its place.
  make();
  ASSERT_TRUE(q->download_if_needed_and_verify(key(3), {}, {}).ok());
  EXPECT_TRUE(q->download_if_needed_and_verify(witnessed, {}, {}).ok());
  EXPECT_EQ(q->ip_slots_in_use(), 0u);  // no source, no IP slot
}

TEST_F(DownloadsFixture, PerIpLimitIgnoresPorts) {
  // Metrics are shared by the whole process, so the test compares with the value from before and
  // not with zero.
  const double before = platform::metrics::counter_value("mempool.full_queue.per_peer.total").value_or(0);
  for (std::uint16_t i = 0; i < 5; ++i)
    ASSERT_TRUE(q->download_if_needed_and_verify(key(i), PeerSocketAddr::v4(1, 2, 3, 4, 1000 + i), {}).ok());
  EXPECT_EQ(q->download_if_needed_and_verify(key(10), PeerSocketAddr::v4(1, 2, 3, 4, 2000), {}).error(),
            MempoolError::of(MK::FullQueue));
  EXPECT_EQ(platform::metrics::counter_value("mempool.full_queue.per_peer.total").value_or(0), before + 1);
  EXPECT_TRUE(q->download_if_needed_and_verify(key(11), PeerSocketAddr::v4(1, 2, 3, 5, 2000), {}).ok());
  // Taking an outcome frees its source's slot.
  run_all();
  (void)only_outcome();
  EXPECT_EQ(q->ip_slots_in_use(), 5u);
}

// Queues one transaction by key, which has to be downloaded, and one in full, which does not. Both
// must come out as verified at the same height.
TEST_F(DownloadsFixture, VerifiedDownloadAndPushedTransaction) {
  ASSERT_TRUE(q->download_if_needed_and_verify(key(1), {}, {}).ok());
  GossipedTx pushed = verified({.id = 2, .outputs = {pay()}}).unmined();
  ASSERT_TRUE(q->download_if_needed_and_verify(pushed, {}, {}).ok());
  EXPECT_EQ(q->in_flight(), 2u);
  // Neither job has run yet, and the call returns empty instead of blocking.
  EXPECT_FALSE(q->next_outcome().has_value());
  run_all();
  EXPECT_TRUE(notify->wait_for(0ms));
  for (int i = 0; i < 2; ++i) {
    auto o = only_outcome();
    EXPECT_EQ(o.kind, DownloadOutcome::Kind::VerifiedTx);
    EXPECT_EQ(o.tip_height, std::optional<std::uint32_t>(10));
  }
  // Both tasks saw tip 10 and verified for height 10 + 1 = 11, while the outcome reports the tip
  // itself.
  EXPECT_EQ(verifier->heights, (std::vector<std::uint32_t>{11, 11}));
  EXPECT_EQ(q->in_flight(), 0u);
  EXPECT_TRUE(q->take_pending_requests().empty());

  // Without a tip the transaction is verified for height 0 and carries no tip height.
  state->tip.reset();
  ASSERT_TRUE(q->download_if_needed_and_verify(key(3), {}, {}).ok());
  run_all();
  auto o = only_outcome();
  EXPECT_EQ(o.tip_height, std::nullopt);
  EXPECT_EQ(verifier->heights.back(), 0u);
}

// Each row breaks one stage of the task and names the outcome kind and the end of the reply text
// that must follow.
TEST_F(DownloadsFixture, TaskFailures) {
  struct Row {
    const char* what;
    std::function<void(DownloadsFixture&)> setup;
    DK kind;
    std::string reply_suffix;
  };
  const Row rows[] = {
      {"in state", [](DownloadsFixture& f) { f.state->in_state = true; }, DK::InState, "transaction is already in state"},
      {"state error", [](DownloadsFixture& f) { f.state->error = "closed"; }, DK::StateError,
       "error in state service: closed"},
      {"peer error", [](DownloadsFixture& f) { f.peers->error = "request timed out"; }, DK::DownloadFailed,
       "error downloading transaction: request timed out"},
      {"empty answer", [](DownloadsFixture& f) { f.peers->empty = true; }, DK::DownloadFailed,
       "error downloading transaction: no transactions returned"},
      {"invalid", [](DownloadsFixture& f) { f.verifier->error = VerificationError{"NoInputs", "no inputs", ""}; },
       DK::Invalid, "transaction did not pass consensus validation: no inputs"},
  };
  for (const auto& r : rows) {
    // New fakes for each row keep one row's failure out of the next. They must be in place before
    // make, which hands these pointers to the queue.
    state = std::make_shared<DownloadState>();
    peers = std::make_shared<DownloadPeers>();
    verifier = std::make_shared<FakeVerifier>();
    r.setup(*this);
    make();
    auto reply = std::make_shared<std::promise<QueueResult>>();
    auto answer = reply->get_future();
    ASSERT_TRUE(q->download_if_needed_and_verify(key(1), PeerSocketAddr::v4(5, 5, 5, 5, 5), reply).ok());
    run_all();
    auto o = only_outcome();
    ASSERT_EQ(o.kind, DownloadOutcome::Kind::FailedTx) << r.what;
    EXPECT_EQ(o.error.kind, r.kind) << r.what;
    // The test keeps its own hold on the promise, so if the queue never answered, get would block
    // instead of reporting a broken promise. The text shows the word private in place of the
    // transaction hash.
    EXPECT_EQ(answer.get().error().message, "failed to validate tx: transaction::Hash(\"private\"), error: " + r.reply_suffix)
        << r.what;
    if (r.kind == DK::Invalid) {
      // The advertiser is the peer that sent the transaction.
      EXPECT_EQ(o.error.advertiser_addr, PeerSocketAddr::v4(9, 9, 9, 9, 1));
      // Tip 10 plus one, the same height the verifier was called with.
      EXPECT_EQ(o.error.height, std::optional<std::uint32_t>(11));
      EXPECT_EQ(o.error.network_upgrade, NetworkUpgrade::Nu6);
    }
  }
}

TEST_F(DownloadsFixture, RefusedPoolStopsBeforeVerification) {
  settings.reject_shielded_pools = {ShieldedPool::Tesmara};
  // The queue was built in SetUp with the default settings, so it has to be built again to get the
  // refused pool.
  make();
  GossipedTx pushed = verified({.id = 2, .outputs = {pay()}, .tesmara = {nf(1)}}).unmined();
  ASSERT_TRUE(q->download_if_needed_and_verify(pushed, {}, {}).ok());
  run_all();
  auto o = only_outcome();
  EXPECT_EQ(o.error.kind, DK::NonStandard);
  EXPECT_EQ(o.error.non_standard, NonStandardTransactionError::rejected_pool(ShieldedPool::Tesmara));
  // No calls means the pool was refused before verification, not by it.
  EXPECT_EQ(verifier->calls, 0);
  // The output policy also runs before the verifier.
  GossipedTx dust = verified({.id = 3, .outputs = {{1, p2pkh_script()}}}).unmined();
  ASSERT_TRUE(q->download_if_needed_and_verify(dust, {}, {}).ok());
  run_all();
  EXPECT_EQ(only_outcome().error.non_standard.kind, NonStandardTransactionError::Kind::IsDust);
  EXPECT_EQ(verifier->calls, 0);
}

// A cancelled task gives things back at different moments: the address slot and the caller's
// answer at once, its place among the tasks in flight only when the outcome is taken.
TEST_F(DownloadsFixture, CancelMinedReleasesSlotAtOnce) {
  const auto before = platform::metrics::counter_value("mempool.cancelled.verify.tasks.total").value_or(0);
  auto reply = std::make_shared<std::promise<QueueResult>>();
  auto answer = reply->get_future();
  ASSERT_TRUE(q->download_if_needed_and_verify(key(1), PeerSocketAddr::v4(1, 1, 1, 1, 1), reply).ok());
  q->cancel_mined(TxHashSet{hash_of(1)});
  EXPECT_EQ(q->ip_slots_in_use(), 0u);
  EXPECT_EQ(q->in_flight(), 1u);
  EXPECT_EQ(answer.get().error().message, "verification cancelled");
  EXPECT_EQ(platform::metrics::counter_value("mempool.cancelled.verify.tasks.total").value_or(0), before + 1);
  run_all();  // the task's late result is dropped
  auto o = only_outcome();
  EXPECT_EQ(o.error.kind, DK::Cancelled);
  EXPECT_EQ(q->in_flight(), 0u);
  // A second outcome here would mean that the late result of the cancelled task had been reported
  // as well.
  EXPECT_FALSE(q->next_outcome().has_value());
}

// A download that blocks until the test lets it go, and tells when it has started.
struct GatedPeers : DownloadPeerSet {
  // A promise can be set only once, so an object of this type serves a single download; a second
  // one would throw at set_value.
  std::promise<void> entered;
  std::promise<void> release;
  // Made from release, which therefore has to be declared above it.
  std::shared_future<void> released = release.get_future().share();
  platform::Result<std::optional<DownloadedTx>, DownloadPeerError> transaction_by_id(const UnminedTxKey&) override {
    entered.set_value();
    released.wait();
    return platform::err(DownloadPeerError(download_peer_error::Failed{"released"}));
  }
};

// The clock moves only by hand. The task starts at twice the deadline D, is still alive at 3D -
// 1ns and has timed out at exactly 3D.
TEST_F(DownloadsFixture, DeadlineCountsFromTheTaskStart) {
  auto gated = std::make_shared<GatedPeers>();
  DownloadServices s{state, gated, verifier, std::make_shared<FakeScripts>(), std::make_shared<NoZaviRules>(), notify,
                     [this](std::function<void()> job) { jobs.push_back(std::move(job)); }, clock};
  // Built by hand because make passes the fixture's own peers, and this test needs the blocking
  // ones.
  q = std::make_unique<TransactionDownloads>(settings, std::move(s));
  auto reply = std::make_shared<std::promise<QueueResult>>();
  auto answer = reply->get_future();
  ASSERT_TRUE(q->download_if_needed_and_verify(key(1), {}, reply).ok());
  // Time spent waiting for the task to start does not count.
  clock->advance(kDownloadTaskDeadline * 2);
  EXPECT_FALSE(q->next_outcome().has_value());
  ASSERT_EQ(jobs.size(), 1u);
  // The download blocks until it is released, so the job needs a thread of its own; run_all would
  // hang the test.
  std::thread worker(std::move(jobs.front()));
  jobs.clear();
  // Advancing the clock before the task has started would move its start time as well, so the test
  // waits until the download is under way.
  gated->entered.get_future().wait();
  clock->advance(kDownloadTaskDeadline - 1ns);
  EXPECT_FALSE(q->next_outcome().has_value());
  clock->advance(1ns);
  // The worker is still blocked here, so it is the call to next_outcome that finds the deadline
  // passed and answers the caller.
  auto o = only_outcome();
  EXPECT_EQ(o.kind, DownloadOutcome::Kind::TimedOutTx);
  EXPECT_EQ(answer.get().error().message, "timeout waiting for verification result");
  // The release must come before the join, or the worker would never end.
  gated->release.set_value();
  worker.join();  // finishing later changes nothing
  EXPECT_FALSE(q->next_outcome().has_value());
}

TEST_F(DownloadsFixture, DroppingTheQueueCancelsEverything) {
  std::vector<std::future<QueueResult>> answers;
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto reply = std::make_shared<std::promise<QueueResult>>();
    answers.push_back(reply->get_future());
    ASSERT_TRUE(q->download_if_needed_and_verify(key(i), PeerSocketAddr::v4(1, 1, 1, 1, 1), reply).ok());
  }
  // The jobs have not run yet, so these answers can come only from the queue being destroyed.
  q.reset();
  EXPECT_EQ(queued_gauge(), 0);
  for (auto& a : answers) EXPECT_EQ(a.get().error().message, "verification cancelled");
  // The jobs must cope without the queue and must not answer a promise a second time, which would
  // throw.
  run_all();  // detached tasks finishing after the queue is gone
}

// The queue checker is woken for verified transactions only; failures wait for its next poll.
TEST_F(DownloadsFixture, OnlyVerifiedOutcomesWakeTheQueueChecker) {
  state->in_state = true;
  ASSERT_TRUE(q->download_if_needed_and_verify(key(1), {}, {}).ok());
  run_all();
  EXPECT_FALSE(notify->wait_for(0ms));
  EXPECT_EQ(only_outcome().error.kind, DK::InState);

  state->in_state = false;
  ASSERT_TRUE(q->download_if_needed_and_verify(key(2), {}, {}).ok());
  ASSERT_TRUE(q->download_if_needed_and_verify(key(3), {}, {}).ok());
  // Cancelling the request produces an outcome but no notice. The notice after run_all therefore
  // comes from key 2, the one that is verified.
  q->cancel_mined({hash_of(3)});
  EXPECT_FALSE(notify->wait_for(0ms));
  run_all();
  EXPECT_TRUE(notify->wait_for(0ms));
}

// A task works inside the span of its queueing, even on another thread.
TEST_F(DownloadsFixture, TaskRunsInsideTheQueueingSpan) {
  ASSERT_TRUE(q->download_if_needed_and_verify(key(1), PeerSocketAddr::v4(1, 2, 3, 4, 5), {}).ok());
  // The request is queued on this thread and run on another, so the task has to carry the span
  // along with it.
  std::thread worker([&] { run_all(); });
  worker.join();
  ASSERT_EQ(verifier->span_names.size(), 1u);
  EXPECT_EQ(verifier->span_names[0], "download_if_needed_and_verify");
}

TEST_F(DownloadsFixture, RealThreadsDeliverOutcomes) {
  // With the last two services left empty the queue runs its tasks and reads the time by its own
  // means, so no job reaches the fixture's list.
  DownloadServices s{state, peers, verifier, std::make_shared<FakeScripts>(), std::make_shared<NoZaviRules>(), notify, {}, {}};
  TransactionDownloads threaded(settings, std::move(s));
  for (std::uint32_t i = 0; i < 8; ++i) ASSERT_TRUE(threaded.download_if_needed_and_verify(key(i), {}, {}).ok());
  int got = 0;
  while (got < 8) {
    if (auto o = threaded.next_outcome()) {
      EXPECT_EQ(o->kind, DownloadOutcome::Kind::VerifiedTx);
      ++got;
    } else {
      // Several outcomes may share one notice, so the loop drains next_outcome first and waits
      // only when it is empty. The 100ms bound makes it look again even without a notice.
      notify->wait_for(100ms);
    }
  }
  EXPECT_EQ(threaded.in_flight(), 0u);
}

}  // namespace

namespace {

// A request and the future its caller waits on.
struct Asked {
  ReplySender reply = std::make_shared<std::promise<QueueResult>>();
  ReplyReceiver answer = reply->get_future();
  // A wait of zero only polls, so the answer stays in the future and can be asked about again.
  bool answered() { return answer.wait_for(0s) == std::future_status::ready; }
};


// Brings three requests to different stages: 1 is refused and answered, 2 is verified but its
// outcome is not taken, and 3 has not run. Only 2 and 3 still have a waiting caller.
TEST_F(DownloadsFixture, AResetTakesOverOnlyTheRequestsWhoseCallersStillWait) {
  Asked refused, verified_waiting, running;
  verifier->error = VerificationError{"ValidateContextError", "unknown Harvenel anchor", ""};
  ASSERT_TRUE(q->download_if_needed_and_verify(verified({.id = 1, .outputs = {pay()}}).unmined(), {}, refused.reply).ok());
  run_all();
  // The refusal is answered at once, before the mempool takes its outcome.
  ASSERT_TRUE(refused.answered());
  verifier->error.reset();
  ASSERT_TRUE(q->download_if_needed_and_verify(verified({.id = 2, .outputs = {pay()}}).unmined(), {}, verified_waiting.reply).ok());
  run_all();
  ASSERT_TRUE(q->download_if_needed_and_verify(verified({.id = 3, .outputs = {pay()}}).unmined(), {}, running.reply).ok());

  // This must happen before the queue is destroyed, because destroying it answers the requests it
  // still holds with a cancellation.
  auto taken = q->take_pending_requests();
  std::map<std::uint8_t, ReplySender> by_id;
  for (auto& p : taken) by_id[gossiped_id(p.request).id.bytes[0]] = p.reply;
  EXPECT_EQ(by_id.size(), 2u);
  EXPECT_FALSE(by_id.contains(1)) << "a refused request is verified again after a reset";
  // The very same promise is handed back, so whoever queues the request again can answer the
  // original caller.
  EXPECT_EQ(by_id[2], verified_waiting.reply);
  EXPECT_EQ(by_id[3], running.reply);

  // The old queue answers neither of them: not when it goes (no "verification cancelled"), not when its
  // task ends after that.
  q.reset();
  EXPECT_FALSE(verified_waiting.answered());
  EXPECT_FALSE(running.answered());
  run_all();
  EXPECT_FALSE(running.answered());
}

}  // namespace
