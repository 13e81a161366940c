// One block task's screening (lookahead flag, drop heights, behind-tip accountability, the early body check,
// cancellation and the final-checkpoint bound), the queue's early-relay memory, the error texts and restart
// decisions, and the diagnostics record.
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <limits>

#include "norla_chain/block/merkle.hpp"
#include "sync_fakes.hpp"

namespace {

using namespace sync_test;
using E = BlockDownloadVerifyError;

// Verifies everything at once, or fails with a scripted router error, or never answers.
class ScriptedVerifier final : public BlockVerifier {
 public:
  std::optional<VerifyFailure> failure;
  bool hang = false;
  platform::Result<bool, BoxedError> ready_until(Instant) override { return true; }
  std::shared_ptr<PendingVerification> verify(std::shared_ptr<const Block> block) override {
    struct Pending final : PendingVerification {
      std::optional<VerifyResult> r;
      std::optional<VerifyResult> wait_until(Instant deadline) override {
        if (!r) std::this_thread::sleep_until(std::min(deadline, Clock::now() + 5ms));
        return r;
      }
    };
    auto p = std::make_shared<Pending>();
    if (!hang) p->r = failure ? VerifyResult(platform::err(*failure)) : VerifyResult(block->hash());
    return p;
  }
};

struct TaskFixture {
  norla_chain::parameters::Network network = norla_chain::parameters::Network::default_regtest();
  std::shared_ptr<FakeState> state = std::make_shared<FakeState>(network, false);
  std::shared_ptr<ScriptedVerifier> verifier = std::make_shared<ScriptedVerifier>();
  std::shared_ptr<LookaheadFlag> flag;
  std::optional<LookaheadReceiver> flag_rx;
  std::optional<PeerSocketAddr> advertiser = peer_addr(9);
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  Height max_checkpoint{0};
  DownloadOptions options;

  TaskFixture() {
    auto [f, rx] = lookahead_channel();
    flag = f;
    flag_rx.emplace(std::move(rx));
    options.cancel_poll = 2ms;
  }
  void set_tip(std::uint32_t height) { state->commit(*make_block(height, hash_of(0xee), 0x77), height); }
  BlockTaskOutput run(std::shared_ptr<const Block> block, std::size_t limit = 400, std::shared_ptr<PendingResponse> request = {}) {
    if (!request) {
      std::vector<norla_network::BlockItem> items{norla_network::BlockItem::available(block, advertiser)};
      request = ready_response(NetworkResponse(norla_network::rsp::Blocks{std::move(items)}));
    }
    BlockTaskInputs in{state, verifier, state->watcher(), flag, *flag_rx, limit, max_checkpoint, std::move(request),
                       Clock::now() + 10s, block->hash(), cancel, options};
    return run_block_task(std::move(in));
  }
  bool flag_value() const { return flag_rx->borrow(); }
};

TEST(SyncDownloads, LookaheadFlagAndDropHeightsWithoutATip) {
  TaskFixture f;  // no tip, limit 400: pause above 399, reset at or below 199, drop above 50,000
  const auto parent = hash_of(1);
  EXPECT_TRUE(f.run(make_block(399, parent)).result.ok());
  EXPECT_FALSE(f.flag_value());
  EXPECT_TRUE(f.run(make_block(400, parent)).result.ok());
  EXPECT_TRUE(f.flag_value());
  EXPECT_TRUE(f.run(make_block(200, parent)).result.ok());  // between reset and pause: unchanged
  EXPECT_TRUE(f.flag_value());
  EXPECT_TRUE(f.run(make_block(199, parent)).result.ok());
  EXPECT_FALSE(f.flag_value());
  EXPECT_TRUE(f.run(make_block(50'000, parent)).result.ok());
  auto dropped = f.run(make_block(50'001, parent));
  ASSERT_FALSE(dropped.result.ok());
  EXPECT_EQ(dropped.result.error().kind, E::Kind::AboveLookaheadHeightLimit);
  // A too-far-ahead block whose body does not match its header is reported as such, with its advertiser.
  auto bad = f.run(make_block(50'001, parent, 0, true));
  ASSERT_FALSE(bad.result.ok());
  EXPECT_EQ(bad.result.error().kind, E::Kind::BodyHeaderMismatch);
  EXPECT_EQ(bad.result.error().advertiser_addr, f.advertiser);
  EXPECT_NE(bad.result.error().message().find("block has mismatched merkle root"), std::string::npos);
}

// With a tip the window starts at the tip itself: a limit of 0 pauses every block above the tip and resets at
// the tip, and the limit is not raised to 1 (which would pause only above tip + 3 and reset at tip + 1).
TEST(SyncDownloads, LookaheadWindowAboveATip) {
  struct Case {
    std::size_t limit;
    std::uint32_t height;
    bool flag_before, flag_after;
  } cases[] = {
      {0, 1001, false, true},  {0, 1000, false, false}, {0, 1000, true, false}, {0, 1001, true, true},
      {1, 1003, false, false}, {1, 1004, false, true},  {1, 1002, true, true},  {1, 1001, true, false},
      {400, 2200, false, false}, {400, 2201, false, true}, {400, 1601, true, true}, {400, 1600, true, false},
  };
  for (const auto& c : cases) {
    TaskFixture f;
    f.set_tip(1000);
    f.flag->set(c.flag_before);
    EXPECT_TRUE(f.run(make_block(c.height, hash_of(4)), c.limit).result.ok()) << c.limit << " " << c.height;
    EXPECT_EQ(f.flag_value(), c.flag_after) << "limit " << c.limit << ", height " << c.height;
  }
}

TEST(SyncDownloads, BehindTheTipAndParentContradictions) {
  TaskFixture f;
  f.set_tip(5000);  // blocks below 4000 are behind the tip
  EXPECT_TRUE(f.run(make_block(4000, hash_of(2))).result.ok());
  // The parent is known at 3000: a block claiming 3001 is honest about its height, one claiming 3002 is not.
  const auto parent = make_block(3000, hash_of(3));
  f.state->commit(*parent, 3000);
  auto honest = f.run(make_block(3001, parent->hash()));
  ASSERT_FALSE(honest.result.ok());
  EXPECT_EQ(honest.result.error().kind, E::Kind::BehindTipHeightLimit);
  EXPECT_FALSE(honest.result.error().advertiser_addr.has_value());
  auto lying = f.run(make_block(3002, parent->hash()));
  ASSERT_FALSE(lying.result.ok());
  EXPECT_EQ(lying.result.error().kind, E::Kind::BehindTipHeightLimit);
  EXPECT_EQ(lying.result.error().advertiser_addr, f.advertiser);
  // Without an advertiser nobody is named.
  f.advertiser.reset();
  auto anonymous = f.run(make_block(3002, parent->hash()));
  ASSERT_FALSE(anonymous.result.ok());
  EXPECT_FALSE(anonymous.result.error().advertiser_addr.has_value());
}

TEST(SyncDownloads, EarlyBodyCheck) {
  // No transactions and no height.
  auto empty = std::make_shared<Block>(*make_block(5, hash_of(1)));
  empty->transactions.clear();
  TaskFixture f;
  auto r = f.run(empty);
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.error().kind, E::Kind::BodyHeaderMismatch);
  EXPECT_EQ(r.result.error().body.debug, "NoTransactions");
  EXPECT_EQ(r.result.error().body.message, "block has no transactions");
  // A merkle root that is not the transactions' root: the consensus error's own texts.
  auto tampered = std::make_shared<Block>(*make_block(7, hash_of(1)));
  auto header = std::make_shared<norla_chain::block::Header>(*tampered->header);
  header->merkle_root.bytes[0] ^= 1;
  tampered->header = header;
  const auto bad_root = early_body_check(*tampered);
  ASSERT_TRUE(bad_root.has_value());
  EXPECT_EQ(bad_root->message, "block has mismatched merkle root");
  EXPECT_EQ(bad_root->debug, "BadMerkleRoot { actual: " + norla_chain::block::merkle_root(*tampered).debug() +
                                 ", expected: " + header->merkle_root.debug() + " }");
  // A version-5 coinbase must carry the block height as its expiry.
  auto v5 = coinbase_data(7);
  v5.version = tx::TxVersion::v5();
  v5.expiry_height = 0;
  auto expiry_missing = make_block(7, hash_of(1), 0, false, v5);
  auto err = early_body_check(*expiry_missing);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->debug.rfind("Transaction(CoinbaseExpiryBlockHeight { expiry_height: None, block_height: Height(7)", 0), 0u);
  EXPECT_EQ(err->message, "block contains invalid transactions");
  v5.expiry_height = 8;
  const auto wrong_expiry = early_body_check(*make_block(7, hash_of(1), 0, false, v5));
  ASSERT_TRUE(wrong_expiry.has_value());
  EXPECT_EQ(wrong_expiry->debug.rfind("Transaction(CoinbaseExpiryBlockHeight { expiry_height: Some(Height(8)), "
                                      "block_height: Height(7)",
                                      0),
            0u);
  v5.expiry_height = 7;
  EXPECT_FALSE(early_body_check(*make_block(7, hash_of(1), 0, false, v5)).has_value());
  EXPECT_FALSE(early_body_check(*make_block(7, hash_of(1))).has_value());
}

TEST(SyncDownloads, CancellationAndTheFinalCheckpointBound) {
  {
    TaskFixture f;  // a download that never answers, then cancelled
    f.cancel->store(true);
    auto r = f.run(make_block(3, hash_of(1)), 400, std::make_shared<NeverAnswers>());
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error().kind, E::Kind::CancelledDuringDownload);
  }
  {
    TaskFixture f;
    f.max_checkpoint = Height(10);
    f.options.final_checkpoint_verify_timeout = 30ms;
    f.verifier->hang = true;
    auto r = f.run(make_block(11, hash_of(1)));
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error().kind, E::Kind::ValidationRequestError);
    EXPECT_EQ(r.result.error().kind_label(), "final_checkpoint_verify_timeout");
    EXPECT_FALSE(should_restart_sync(r.result.error()));
    // At the last checkpoint itself no such bound applies: only a cancel ends the wait.
    std::thread canceller([&] {
      std::this_thread::sleep_for(60ms);
      f.cancel->store(true);
    });
    auto at_checkpoint = f.run(make_block(10, hash_of(1)));
    canceller.join();
    ASSERT_FALSE(at_checkpoint.result.ok());
    EXPECT_EQ(at_checkpoint.result.error().kind, E::Kind::CancelledDuringVerification);
  }
}

// Queues `hash` and takes its result.
BlockResult download(ChainSync& s, const BlockHash& hash) {
  auto queued = s.queue_download(hash);
  EXPECT_TRUE(queued.ok());
  auto next = s.downloads().next_until(Clock::now() + kWait);
  EXPECT_EQ(next.poll, Downloads::Poll::Ready);
  return next.result ? std::move(*next.result) : BlockResult(platform::err(E::timeout()));
}

RouterFailure genuine_fault() {
  auto r = RouterFailure{"bad", "Block(Equihash)"}.with(VerifyClass::ContentRejection);
  r.genuine_fault = true;
  r.misbehaviour_score = 100;
  return r;
}

TEST(SyncDownloads, EarlyRelayRejectionsExcuseTheFirstOffencePerPeerAndParent) {
  SyncFixture f(1);
  f.peers->early = true;
  f.peers->served_by = peer_addr(5);
  f.state->authenticated = true;
  // Two different blocks on the same parent; the second comes from the same IP written as IPv4-mapped IPv6.
  const auto parent = f.chain.hashes[0];
  const auto first_block = f.chain.blocks[1];
  const auto sibling = make_block(1, parent, 1);
  f.peers->add_block(sibling);
  f.verifier->fail(first_block->hash(), genuine_fault());
  f.verifier->fail(sibling->hash(), genuine_fault());

  auto first = download(*f.syncer, first_block->hash());
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().kind, E::Kind::Invalid);
  EXPECT_FALSE(first.error().advertiser_addr.has_value());  // the first offence is excused
  auto again = f.syncer->queue_download(first_block->hash());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, E::Kind::AlreadyRejected);

  {
    std::lock_guard lk(f.peers->mu);
    f.peers->served_by = peer_addr(5, true);
  }
  auto second = download(*f.syncer, sibling->hash());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().advertiser_addr, peer_addr(5, true));  // same IP and parent: held against it
  // Not authenticated: an ordinary invalid block, reported and not remembered.
  f.state->authenticated = false;
  const auto third = make_block(1, parent, 2);
  f.peers->add_block(third);
  f.verifier->fail(third->hash(), genuine_fault());
  auto plain = download(*f.syncer, third->hash());
  ASSERT_FALSE(plain.ok());
  EXPECT_TRUE(plain.error().advertiser_addr.has_value());
  EXPECT_FALSE(f.syncer->downloads().is_rejected(third->hash()));
}

TEST(SyncDownloads, RejectedMemoryKeepsTheNewestThousand) {
  SyncFixture f(1);
  f.peers->early = true;
  f.state->authenticated = true;
  std::vector<BlockHash> rejected;
  for (std::uint32_t i = 0; i <= REJECTED_BLOCKS_LIMIT; ++i) {
    auto b = make_block(1 + i / 256, f.chain.hashes[0], static_cast<std::uint8_t>(i % 256));
    f.peers->add_block(b);
    f.verifier->fail(b->hash(), genuine_fault());
    auto r = download(*f.syncer, b->hash());
    ASSERT_FALSE(r.ok());
    rejected.push_back(b->hash());
  }
  // A thousand finished tasks keep few threads: a finished task's thread serves the next one.
  EXPECT_LT(f.syncer->downloads().task_threads(), 100u);
  EXPECT_FALSE(f.syncer->downloads().is_rejected(rejected.front()));  // pushed out by the 1,001st
  EXPECT_TRUE(f.syncer->downloads().is_rejected(rejected[1]));
  EXPECT_TRUE(f.syncer->downloads().is_rejected(rejected.back()));
  EXPECT_TRUE(f.syncer->queue_download(rejected.front()).ok());
  f.syncer->downloads().cancel_all();
}

TEST(SyncDownloads, ErrorTextsKindsAndRestartDecisions) {
  const auto h = hash_of(0xab);
  const auto hd = h.debug();
  struct Case {
    E error;
    std::string message;
    std::string kind;
    bool restarts;
  };
  auto not_found = BoxedError::with_debug("not found", "NotFoundResponse([..])");
  const std::vector<Case> cases = {
      {E::network_service(BoxedError::of("gone")), "permanent readiness error from the network service: gone", "network_service", true},
      {E::verifier_service(BoxedError::of("gone")), "readiness error from the verifier service: gone", "verifier_service", true},
      {E::duplicate_queued(h), "duplicate block hash queued for download: " + hd, "duplicate_queued", false},
      {E::already_rejected(h), "block already failed validation after it was authenticated for early relay: " + hd, "already_rejected", false},
      {E::download_failed(not_found, h), "error downloading block: NotFoundResponse([..]) " + hd, "not_found", false},
      {E::download_failed(BoxedError::of("reset"), h), "error downloading block: reset " + hd, "download_failed", false},
      {E::download_timed_out(h), "block download round timed out: " + hd, "download_timed_out", false},
      {E::above_lookahead(Height(9), h), "downloaded block was too far ahead of the chain tip: Height(9) " + hd, "above_lookahead_limit", false},
      {E::behind_tip(Height(9), h, std::nullopt), "downloaded block was too far behind the chain tip: Height(9) " + hd, "behind_tip", false},
      {E::invalid_height(h, std::nullopt), "downloaded block had an invalid height: " + hd, "invalid_height", false},
      {E::body_header_mismatch(BodyError{"block has no transactions", "NoTransactions"}, h, std::nullopt),
       "downloaded block body did not match its header: block has no transactions " + hd, "body_header_mismatch", false},
      {E::invalid(RouterFailure{"x", "Block(Depth)"}, Height(9), h, std::nullopt),
       "block failed consensus validation: Block(Depth) Height(9) " + hd, "invalid", true},
      {E::invalid(RouterFailure{"x", "Checkpoint(AlreadyVerified)"}.with(VerifyClass::AlreadyVerified), Height(9), h, std::nullopt),
       "block failed consensus validation: Checkpoint(AlreadyVerified) Height(9) " + hd, "already_verified", false},
      {E::validation_request(BoxedError::request_timed_out(), Height(9), h),
       "block validation request failed: Elapsed(()) Height(9) " + hd, "verify_timeout", true},
      {E::validation_request(BoxedError::of("boom"), Height(9), h), "block validation request failed: boom Height(9) " + hd,
       "validation_request", true},
      {E::cancelled_during_download(h), "block download & verification was cancelled during download: " + hd, "cancelled", false},
      {E::cancelled_awaiting_verifier(Height(9), h),
       "block download & verification was cancelled while waiting for the verifier service: to become ready: Height(9) " + hd,
       "cancelled", true},
      {E::cancelled_during_verification(Height(9), h),
       "block download & verification was cancelled during verification: Height(9) " + hd, "cancelled", false},
      {E::timeout(), "timeout waiting for the network service to be ready", "network_ready_timeout", true},
      {E::genesis_timeout(), "the genesis block wasn't downloaded and verified before the genesis timeout", "genesis_timeout", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.kind_label(), c.kind) << c.message;
    EXPECT_EQ(should_restart_sync(c.error), c.restarts) << c.message;
  }
  // Invalid kinds in their order of precedence.
  auto both = RouterFailure{"x", "y"}.with(VerifyClass::QueueFull).with(VerifyClass::Utxo);
  EXPECT_EQ(E::invalid(both, Height(1), h, std::nullopt).kind_label(), "utxo_lookup_timeout");
  EXPECT_EQ(restart_reason_label(RestartReason::SyncStepTimeout), "sync_step_timeout");
  const auto classified = classify_round_error(RestartReason::ExtendTipsError, StepError::of(E::timeout()));
  EXPECT_EQ(classified.reason, RestartReason::BlockError);
  EXPECT_EQ(classified.kind, "network_ready_timeout");
  EXPECT_EQ(classify_round_error(RestartReason::ExtendTipsError, StepError::of(BoxedError::of("x"))).reason,
            RestartReason::ExtendTipsError);
}

// A node that falls behind while the syncer settles is not idle at the tip: the wait goes back to waiting for
// the tip, which here ends with the syncer's departure instead of a success.
TEST(SyncDownloads, IdleAtTipWaitRechecksTheTipAfterTheSyncerSettles) {
  DiagnosticsSender sender(std::make_shared<InFlightBlocks>());
  auto [status, lengths] = SyncStatus::create(norla_chain::parameters::Network::mainnet());
  for (int i = 0; i < 3; ++i) lengths.push_extend_tips_length(0);
  status.set_diagnostics_receiver(sender.subscribe());
  ASSERT_TRUE(status.is_close_to_tip());
  ASSERT_FALSE(status.is_idle_at_tip());  // no restart recorded yet

  std::latch started(1);
  auto waiter = std::async(std::launch::async, [&, &st = status] {
    started.count_down();
    return st.wait_until_idle_at_tip();
  });
  started.wait();
  for (int i = 0; i < 3; ++i) lengths.push_obtain_tips_length(500);
  sender.set_tips_answered(true);
  sender.record_restart(RestartReason::ExhaustedTips, false);
  { auto gone = std::move(lengths); }
  const auto idle = waiter.get();
  ASSERT_FALSE(idle.ok());
  EXPECT_TRUE(idle.error().is<norlad::components::sync::sync_status_error::SyncerGone>());
}

TEST(SyncDownloads, DiagnosticsRecordAndInFlightRegistry) {
  auto registry = std::make_shared<InFlightBlocks>();
  DiagnosticsSender sender(registry);
  auto rx = sender.subscribe();
  EXPECT_FALSE(rx.borrow().is_idle());  // no restart recorded yet
  for (int i = 0; i < 3; ++i) sender.record_restart(RestartReason::ExhaustedTips, false);
  EXPECT_EQ(rx.borrow().restarts_without_progress, 3u);
  EXPECT_TRUE(rx.borrow().is_idle());
  EXPECT_FALSE(rx.borrow().is_idle_at_tip());  // tips never answered off the production network
  sender.set_tips_answered(true);
  EXPECT_TRUE(rx.borrow().is_idle_at_tip());
  sender.record_restart(RestartReason::BlockError, true);
  EXPECT_EQ(rx.borrow().restarts_without_progress, 0u);
  EXPECT_EQ(rx.borrow().last_restart, RestartReason::BlockError);
  sender.clear_last_restart();
  EXPECT_FALSE(rx.borrow().last_restart.has_value());

  // A status handle waits for the syncer to be idle at the tip.
  auto [status, lengths] = SyncStatus::create(norla_chain::parameters::Network::mainnet());
  for (int i = 0; i < 3; ++i) lengths.push_extend_tips_length(0);
  sender.record_restart(RestartReason::BlockError, false);
  status.set_diagnostics_receiver(sender.subscribe());
  EXPECT_FALSE(status.is_idle_at_tip());
  std::thread syncer([&] {
    std::this_thread::sleep_for(10ms);
    sender.record_restart(RestartReason::ExhaustedTips, true);
  });
  EXPECT_TRUE(status.wait_until_idle_at_tip().ok());
  syncer.join();
  EXPECT_TRUE(status.is_idle_at_tip());
  {
    // Without the syncer's channel (the placeholder's sender is gone) the wait fails instead of hanging.
    auto [lonely, l2] = SyncStatus::create(norla_chain::parameters::Network::mainnet());
    for (int i = 0; i < 3; ++i) l2.push_extend_tips_length(0);
    auto idle = lonely.wait_until_idle_at_tip();
    ASSERT_FALSE(idle.ok());
    EXPECT_TRUE(idle.error().is<norlad::components::sync::sync_status_error::DiagnosticsGone>());
    EXPECT_EQ(idle.error().message(), "channel closed");
  }

  // Oldest first; equal start times order by hash bytes; finished entries are dropped on the way.
  const auto t0 = Clock::now();
  norlad::components::sync::TaskHandle a, b, c;
  registry->insert(t0, hash_of(2), b);
  registry->insert(t0, hash_of(1), a);
  registry->insert(t0 + 1s, hash_of(0), c);
  EXPECT_EQ(registry->oldest_in_flight(), t0);
  a.mark_finished();
  b.mark_finished();
  EXPECT_EQ(registry->oldest_in_flight(), t0 + 1s);
  EXPECT_EQ(registry->size(), 1u);
  c.mark_finished();
  EXPECT_FALSE(registry->oldest_in_flight().has_value());
  EXPECT_EQ(registry->size(), 0u);
}

}  // namespace

// Each block task waits for its parent's commit, so blocks queued child first only finish if every task
// runs at once: a task that waited behind a blocked one for a worker would never start. The second round
// runs on the workers the first one left idle, and on new ones past those.
TEST(SyncDownloads, TasksQueuedChildFirstAllFinishOnReusedWorkers) {
  constexpr std::uint32_t kRound = 80;
  SyncFixture f(2 * kRound);
  for (std::uint32_t round = 0; round < 2; ++round) {
    for (std::uint32_t h = (round + 1) * kRound; h > round * kRound; --h) ASSERT_TRUE(f.syncer->queue_download(f.chain.hashes[h]).ok());
    std::set<std::array<std::uint8_t, 32>> done;
    for (std::uint32_t i = 0; i < kRound; ++i) {
      auto next = f.syncer->downloads().next_until(Clock::now() + kWait);
      ASSERT_EQ(next.poll, Downloads::Poll::Ready) << "round " << round << ", after " << i << " results";
      ASSERT_TRUE(next.result->ok());
      done.insert(next.result->value().second.bytes);
    }
    EXPECT_EQ(done.size(), kRound);
    EXPECT_TRUE(f.state->is_committed(f.chain.hashes[(round + 1) * kRound]));
    EXPECT_LE(f.syncer->downloads().task_threads(), std::size_t{kRound});
  }
}
