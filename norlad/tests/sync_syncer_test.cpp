// The syncer end to end against a fake peer set, verifier and state: a short regtest chain synced over
// several extend batches, the genesis stage, each restart reason, bad peer answers (oversized and looping
// hash lists, wrong blocks, silence), and the block-result decisions.
#include <gtest/gtest.h>

#include <future>

#include "platform/metrics.hpp"
#include "sync_fakes.hpp"

namespace {

using namespace sync_test;
using E = BlockDownloadVerifyError;

// Takes results until the queue is empty or `deadline`.
void settle(ChainSync& s, std::chrono::nanoseconds within = kWait) {
  const auto deadline = Clock::now() + within;
  while (s.downloads().in_flight() != 0 && Clock::now() < deadline) {
    auto next = s.downloads().next_until(Clock::now() + 50ms);
    if (next.poll == Downloads::Poll::Ready) (void)s.handle_block_response(std::move(*next.result));
  }
}

TEST(SyncSyncer, DownloadsAndCommitsAShortChainOverSeveralExtendBatches) {
  SyncFixture f(12, 3);
  auto attempt = f.syncer->try_to_sync();
  ASSERT_TRUE(attempt.ok()) << attempt.error().report;
  EXPECT_EQ(attempt.value(), RestartReason::ExhaustedTips);
  settle(*f.syncer);
  EXPECT_EQ(f.state->tip(), 12u);
  // One obtain step of three requests, then extend steps for the later batches.
  EXPECT_GT(f.peers->find_blocks_calls, 3u);
  EXPECT_TRUE(f.syncer->prospective_tips().empty());
  // Every block was fetched once.
  EXPECT_EQ(f.peers->downloads, 12u);
  // The last steps found nothing new: the status reads close to the tip.
  EXPECT_TRUE(f.status->is_close_to_tip());
  f.syncer->update_metrics();
  EXPECT_EQ(f.syncer->diagnostics().in_flight, 0u);
}

TEST(SyncSyncer, ObtainTipsInterleavesAnswersAndRegistersNewTips) {
  // Answers [a, b, c], [a, b, d, e], [x] where the state knows a and b.
  SyncFixture f(2);
  const auto a = f.chain.hashes[1], b = f.chain.hashes[2];
  f.state->commit(*f.chain.blocks[1], 1);
  f.state->commit(*f.chain.blocks[2], 2);
  const auto c = hash_of(0xc0), d = hash_of(0xd0), e = hash_of(0xe0), x = hash_of(0xf0);
  std::atomic<int> n{0};
  f.peers->find_override = [&](const norla_network::req::FindBlocks&) -> std::optional<std::vector<BlockHash>> {
    switch (n++) {
      case 0: return std::vector<BlockHash>{a, b, c};
      case 1: return std::vector<BlockHash>{a, b, d, e};
      default: return std::vector<BlockHash>{x};
    }
  };
  auto extra = f.syncer->obtain_tips();
  ASSERT_TRUE(extra.ok());
  // c, d, x, e were queued in that order (unknown to the peers' block store: their downloads fail and are
  // retried inside the download network, so only first requests count).
  std::vector<BlockHash> expected{c, d, x, e};
  std::vector<BlockHash> got;
  {
    std::lock_guard lk(f.peers->mu);
    for (const auto& d : f.peers->downloaded)
      if (std::find(got.begin(), got.end(), d) == got.end()) got.push_back(d);
  }
  EXPECT_EQ(got, expected);
  ASSERT_EQ(f.syncer->prospective_tips().size(), 1u);
  EXPECT_EQ(*f.syncer->prospective_tips().begin(), (ProspectiveTip{d, e}));
  EXPECT_EQ(f.status->recent_lengths().front(), 4u);
  settle(*f.syncer);
}

TEST(SyncSyncer, PeerHashListsAreBoundedAndCutAtTheFirstRepeat) {
  std::vector<BlockHash> looping;
  for (int i = 0; i < 1000; ++i) looping.push_back(hash_of(static_cast<std::uint8_t>(1 + i % 2)));
  EXPECT_EQ(sanitize_tip_response(looping).size(), 2u);
  std::vector<BlockHash> huge(MAX_TIP_RESPONSE_HASHES + 10);
  for (std::size_t i = 0; i < huge.size(); ++i) {
    huge[i].bytes[0] = static_cast<std::uint8_t>(i);
    huge[i].bytes[1] = static_cast<std::uint8_t>(i >> 8);
    huge[i].bytes[2] = static_cast<std::uint8_t>(i >> 16);
  }
  EXPECT_EQ(sanitize_tip_response(huge).size(), MAX_TIP_RESPONSE_HASHES);

  // A peer that answers every request with the same looping list: the attempt ends, nothing loops for ever.
  SyncFixture f(4);
  const auto p = hash_of(0x71), q = hash_of(0x72);
  f.peers->find_override = [&](const norla_network::req::FindBlocks&) -> std::optional<std::vector<BlockHash>> {
    std::vector<BlockHash> out;
    for (int i = 0; i < 5000; ++i) out.push_back(i % 2 ? q : p);
    return out;
  };
  auto attempt = f.syncer->try_to_sync();
  ASSERT_TRUE(attempt.ok());
  EXPECT_EQ(attempt.value(), RestartReason::ExhaustedTips);
  settle(*f.syncer);
}

TEST(SyncSyncer, ExtendTipsFollowsOnlyAnswersThatContinueTheTip) {
  struct Case {
    const char* name;
    std::vector<int> answer;  // indexes into the fixture's hashes; -1 = an unrelated hash
    std::vector<int> queued;
    std::optional<std::pair<int, int>> new_tip;
    bool peer_tip = false;
  };
  // The tip is (tip_hash = 1, next_hash = 2).
  const std::vector<Case> cases = {
      {"tip, next, then three", {1, 2, 3, 4, 5}, {3, 4, 5}, std::make_pair(4, 5)},
      {"next then one", {2, 3}, {3}, std::nullopt},
      {"neither first nor second is next", {-1, -1, 3}, {}, std::nullopt},
      {"exactly next", {2}, {}, std::nullopt, true},
      {"tip and next only", {1, 2}, {}, std::nullopt, false},
      {"empty", {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyncFixture f(6);
    const auto& h = f.chain.hashes;
    f.verifier->hang = true;
    // The obtain step (named the genesis) seeds the one tip (1, 2); extend requests name hash 1.
    f.peers->find_override = [&](const norla_network::req::FindBlocks& r) -> std::optional<std::vector<BlockHash>> {
      if (r.known_blocks.front() == h[0]) return std::vector<BlockHash>{h[1], h[2]};
      std::vector<BlockHash> out;
      for (int i : c.answer) out.push_back(i < 0 ? hash_of(0x99) : h[static_cast<std::size_t>(i)]);
      return out;
    };
    ASSERT_TRUE(f.syncer->obtain_tips().ok());
    ASSERT_EQ(f.syncer->prospective_tips().size(), 1u);
    {
      std::lock_guard lk(f.peers->mu);
      f.peers->downloaded.clear();
    }
    auto extra = f.syncer->extend_tips();
    ASSERT_TRUE(extra.ok());
    std::vector<BlockHash> expected;
    for (int i : c.queued) expected.push_back(h[static_cast<std::size_t>(i)]);
    {
      std::lock_guard lk(f.peers->mu);
      std::vector<BlockHash> got;
      for (const auto& d : f.peers->downloaded)
        if (d != h[1] && d != h[2]) got.push_back(d);
      EXPECT_EQ(got, expected);
    }
    if (c.new_tip) {
      ASSERT_EQ(f.syncer->prospective_tips().size(), 1u);
      EXPECT_EQ(*f.syncer->prospective_tips().begin(),
                (ProspectiveTip{h[static_cast<std::size_t>(c.new_tip->first)], h[static_cast<std::size_t>(c.new_tip->second)]}));
    } else {
      EXPECT_TRUE(f.syncer->prospective_tips().empty());
    }
    EXPECT_EQ(f.syncer->peer_tip_hash().has_value(), c.peer_tip);
    f.syncer->downloads().cancel_all();
  }
}

TEST(SyncSyncer, DuplicateAndUnknownHashes) {
  SyncFixture f(3);
  f.verifier->hang = true;  // keep the first block queued
  const auto h1 = f.chain.hashes[1];
  const auto dup_before =
      platform::metrics::counter_value("sync.already.queued.dropped.block.hash.count").value_or(0);
  ASSERT_TRUE(f.syncer->queue_download(h1).ok());
  auto again = f.syncer->queue_download(h1);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, E::Kind::DuplicateBlockQueuedForDownload);
  EXPECT_EQ(platform::metrics::counter_value("sync.already.queued.dropped.block.hash.count").value_or(0) - dup_before, 1u);
  // request_blocks ignores the duplicate and queues the rest.
  auto extra = f.syncer->request_blocks({h1, f.chain.hashes[2]});
  ASSERT_TRUE(extra.ok());
  EXPECT_TRUE(extra.value().empty());
  EXPECT_EQ(f.syncer->downloads().in_flight(), 2u);
  f.syncer->downloads().cancel_all();
  EXPECT_EQ(f.syncer->downloads().in_flight(), 0u);
  EXPECT_EQ(f.syncer->downloads().try_next().poll, Downloads::Poll::End);
  ASSERT_TRUE(f.syncer->queue_download(h1).ok());  // queueable again after the cancel
  f.syncer->downloads().cancel_all();

  // A hash no peer has: a not-found download failure, queued again three times, then given up.
  f.verifier->hang = false;
  const auto unknown = hash_of(0x55);
  for (int round = 0; round < 4; ++round) {
    ASSERT_TRUE(f.syncer->queue_download(unknown).ok());
    auto next = f.syncer->downloads().next_until(Clock::now() + kWait);
    ASSERT_EQ(next.poll, Downloads::Poll::Ready);
    ASSERT_FALSE(next.result->ok());
    EXPECT_EQ(next.result->error().kind, E::Kind::DownloadFailed);
    EXPECT_EQ(next.result->error().kind_label(), "not_found");
    EXPECT_TRUE(f.syncer->handle_block_response(std::move(*next.result)).ok());  // never restarts
    EXPECT_TRUE(f.syncer->retry_hashes().contains(unknown));
    // Counted up to three retries; the fourth failure gives the block up.
    auto count = f.syncer->block_retries().find(unknown.bytes);
    if (round < 3) {
      ASSERT_NE(count, f.syncer->block_retries().end());
      EXPECT_EQ(count->second, round + 1);
    } else {
      EXPECT_EQ(count, f.syncer->block_retries().end());
    }
  }
  EXPECT_EQ(f.syncer->block_retries().count(unknown.bytes), 0u);
}

TEST(SyncSyncer, ABlockGivenUpOnWhileLaterOnesAreInFlightEndsTheRound) {
  SyncFixture f(3);
  const auto unknown = hash_of(0x56);
  const auto fail_once = [&] {
    EXPECT_TRUE(f.syncer->queue_download(unknown).ok());
    auto next = f.syncer->downloads().next_until(Clock::now() + kWait);
    EXPECT_EQ(next.poll, Downloads::Poll::Ready);
    EXPECT_TRUE(next.result && !next.result->ok());
    return std::move(*next.result);
  };
  for (int round = 0; round < 3; ++round) ASSERT_TRUE(f.syncer->handle_block_response(fail_once()).ok());
  // Its last failure comes while another block waits in the verifier, as a child waits for its parent: the
  // round ends with the given-up block's error, so the next one asks the peers again from the tip.
  f.verifier->hang = true;
  ASSERT_TRUE(f.syncer->queue_download(f.chain.hashes[1]).ok());
  auto last = fail_once();
  ASSERT_EQ(f.syncer->downloads().in_flight(), 1u);
  auto r = f.syncer->handle_block_response(std::move(last));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().hash, unknown);
  EXPECT_FALSE(f.syncer->block_retries().contains(unknown.bytes));
  f.syncer->downloads().cancel_all();
}

TEST(SyncSyncer, WrongBlockOrSilentPeerFailsTheDownloadOnly) {
  SyncerOptions o = quick_options();
  o.downloads.block_download_deadline = 100ms;
  SyncFixture f(3, 500, {}, o);
  // A peer that sends another block than the one asked for.
  f.peers->substitute(f.chain.hashes[1], f.chain.blocks[2]);
  ASSERT_TRUE(f.syncer->queue_download(f.chain.hashes[1]).ok());
  auto next = f.syncer->downloads().next_until(Clock::now() + kWait);
  ASSERT_EQ(next.poll, Downloads::Poll::Ready);
  ASSERT_FALSE(next.result->ok());
  EXPECT_EQ(next.result->error().kind, E::Kind::DownloadFailed);
  EXPECT_NE(next.result->error().message().find("instead of the requested block"), std::string::npos);
  EXPECT_FALSE(f.state->is_committed(f.chain.hashes[2]));
  // A peer that never answers: the block's deadline ends the download.
  f.peers->blocks_never_answer = true;
  ASSERT_TRUE(f.syncer->queue_download(f.chain.hashes[2]).ok());
  next = f.syncer->downloads().next_until(Clock::now() + kWait);
  ASSERT_EQ(next.poll, Downloads::Poll::Ready);
  ASSERT_FALSE(next.result->ok());
  EXPECT_EQ(next.result->error().kind, E::Kind::DownloadTimedOut);
  EXPECT_FALSE(should_restart_sync(next.result->error()));
}

TEST(SyncSyncer, EachRestartReason) {
  {
    SCOPED_TRACE("obtain_tips_timeout: every tip request hangs");
    SyncerOptions o = quick_options();
    o.obtain_tips_timeout = 100ms;
    SyncFixture f(3, 500, {}, o);
    f.peers->tips_never_answer = true;
    auto r = f.syncer->try_to_sync();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().reason, RestartReason::ObtainTipsTimeout);
    EXPECT_FALSE(r.error().kind.has_value());
  }
  {
    SCOPED_TRACE("all tip requests time out on their own: an empty step, no error");
    SyncerOptions o = quick_options();
    o.tips_response_timeout = 50ms;
    SyncFixture f(3, 500, {}, o);
    f.peers->tips_never_answer = true;
    auto r = f.syncer->try_to_sync();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), RestartReason::ExhaustedTips);
    EXPECT_EQ(f.status->recent_lengths().front(), 0u);
  }
  {
    SCOPED_TRACE("obtain_tips_error: the state's locator fails");
    SyncFixture f(3);
    f.state->locator_error = true;
    auto r = f.syncer->try_to_sync();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().reason, RestartReason::ObtainTipsError);
    EXPECT_EQ(r.error().report, "state locator failed");
  }
  {
    SCOPED_TRACE("extend_tips_error: the peer set fails after the first step");
    SyncFixture f(12, 3);
    f.peers->readiness_failures_after = 3 + 3;  // obtain's three requests and three block downloads
    auto r = f.syncer->try_to_sync();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().reason, RestartReason::ExtendTipsError);
    EXPECT_EQ(r.error().report, "peer set stopped");
  }
  {
    SCOPED_TRACE("sync_step_timeout: blocks never verify while the lookahead is full");
    SyncerOptions o = quick_options();
    o.sync_progress_deadline = 150ms;
    Config c;
    c.full_verify_concurrency_limit = 2;
    SyncFixture f(12, 3, c, o);
    f.verifier->hang = true;
    auto r = f.syncer->try_to_sync();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), RestartReason::SyncStepTimeout);
    // The round paused at the lookahead: no more than the limit was queued.
    EXPECT_EQ(f.syncer->downloads().in_flight(), 2u);
  }
  {
    SCOPED_TRACE("block_error: the verifier stopped");
    SyncFixture f(3);
    f.verifier->readiness_error = true;
    auto r = f.syncer->try_to_sync();
    if (r.ok()) {
      // The failures can arrive after the round loop ended: the next attempt takes them in first.
      const auto deadline = Clock::now() + kWait;
      while (f.syncer->downloads().in_flight_blocks()->oldest_in_flight() && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
      r = f.syncer->try_to_sync();
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().reason, RestartReason::BlockError);
    EXPECT_EQ(r.error().kind, "verifier_service");
  }
}

TEST(SyncSyncer, MainLoopCountsRestartsAndCancelsAfterAFailure) {
  SyncFixture f(3);
  f.state->locator_error = true;
  std::atomic<bool> stop{false};
  const auto before = platform::metrics::counter_value("sync.restart.count",
                                                       {{"reason", "obtain_tips_error"}, {"made_progress", "false"}})
                          .value_or(0);
  ::testing::internal::CaptureStderr();
  std::thread runner([&] { (void)f.syncer->sync(&stop); });
  const auto deadline = Clock::now() + kWait;
  while (Clock::now() < deadline && f.status->diagnostics().restarts_without_progress < 2) std::this_thread::sleep_for(2ms);
  stop = true;
  runner.join();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // An error without a kind leaves the field out; the delay reads as a duration.
  EXPECT_NE(logged.find("WARN sync: norlad::components::sync: sync failed without advancing the state tip, waiting to "
                        "restart sync reason=obtain_tips_error error=state locator failed timeout=10ms "
                        "state_tip=Height(0)"),
            std::string::npos)
      << logged;
  EXPECT_GE(platform::metrics::counter_value("sync.restart.count", {{"reason", "obtain_tips_error"}, {"made_progress", "false"}})
                    .value_or(0) -
                before,
            2u);
  EXPECT_GE(f.status->diagnostics().restarts_without_progress, 2u);
  EXPECT_EQ(f.status->diagnostics().last_restart, RestartReason::ObtainTipsError);
}

TEST(SyncSyncer, RestartWaitOnABlockServingPeer) {
  SyncFixture f(1);
  auto [tx, rx] = norla_state::service::watch_channel(false);
  f.syncer->set_block_serving_peer_watch(rx);
  // No peer at the start of a failed attempt, one already connected: restart at once.
  tx.send_replace(true);
  EXPECT_TRUE(f.syncer->restart_wait(100ms, false, true));
  // Early restarts are a whole delay apart: a wait shorter than that simply runs out.
  EXPECT_FALSE(f.syncer->restart_wait(30ms, false, true));
  // A peer connected throughout: no early restart.
  EXPECT_FALSE(f.syncer->restart_wait(30ms, true, false));
  // The peer leaves and comes back during the wait (after the spacing has passed): restart early.
  std::thread flapper([&] {
    std::this_thread::sleep_for(20ms);
    tx.send_replace(false);
    std::this_thread::sleep_for(20ms);
    tx.send_replace(true);
  });
  const bool early = f.syncer->restart_wait(kWait, true, false);
  flapper.join();
  EXPECT_TRUE(early);
  // A closed channel gives up the early wait: the ordinary delay applies.
  { auto gone = std::move(tx); }
  EXPECT_FALSE(f.syncer->restart_wait(30ms, false, true));
}

// With a stop that wakes it, the wait between attempts lasts its whole time unless stopped: an hour-long wait
// ends at the stop, with or without a block-serving peer watch, in either of its phases.
TEST(SyncSyncer, AStopEndsTheRestartWaitAtOnce) {
  struct Case {
    const char* name;
    std::optional<bool> peer;  // the watch's value; none: no watch
  };
  for (const Case c : {Case{"no watch", std::nullopt}, Case{"peer gone", false}, Case{"peer connected", true}}) {
    SCOPED_TRACE(c.name);
    SyncFixture f(1);
    std::optional<norla_state::service::WatchSender<bool>> tx;
    if (c.peer) {
      auto [sender, rx] = norla_state::service::watch_channel(*c.peer);
      tx.emplace(std::move(sender));
      f.syncer->set_block_serving_peer_watch(rx);
    }
    std::stop_source source;
    f.syncer->wake_on_stop(source.get_token());
    auto waited = std::async(std::launch::async, [&] { return f.syncer->restart_wait(std::chrono::hours(1), true, false); });
    source.request_stop();
    ASSERT_EQ(waited.wait_for(kWait), std::future_status::ready);
    EXPECT_FALSE(waited.get());
  }
}

TEST(SyncSyncer, GenesisIsDownloadedFirstAndAnEmptyPeerSetIsRetried) {
  {
    SCOPED_TRACE("state holds genesis: nothing downloaded");
    SyncFixture f(2);
    ASSERT_TRUE(f.syncer->request_genesis().ok());
    EXPECT_EQ(f.peers->downloads, 0u);
  }
  {
    SCOPED_TRACE("empty state: genesis downloaded and committed");
    SyncFixture f(2, 500, {}, quick_options(), norla_chain::parameters::Network::default_regtest(), false);
    ASSERT_TRUE(f.syncer->request_genesis().ok());
    EXPECT_TRUE(f.state->is_committed(f.chain.hashes[0]));
    EXPECT_EQ(f.peers->downloads, 1u);
  }
  {
    SCOPED_TRACE("a genesis body that does not match its header: retried");
    SyncerOptions o = quick_options();
    SyncFixture f(2, 500, {}, o, norla_chain::parameters::Network::default_regtest(), false);
    auto bad = std::make_shared<Block>(*f.chain.blocks[0]);
    bad->transactions.push_back(bad->transactions.front());  // header unchanged, root no longer matches
    f.peers->substitute(f.chain.hashes[0], bad);
    std::atomic<bool> stop{false};
    std::thread fixer([&] {
      while (f.peers->downloads < 2 && !stop) std::this_thread::sleep_for(1ms);
      std::lock_guard lk(f.peers->mu);
      f.peers->substitutes.clear();
    });
    ASSERT_TRUE(f.syncer->request_genesis().ok());
    stop = true;
    fixer.join();
    EXPECT_GE(f.peers->downloads, 2u);
    EXPECT_TRUE(f.state->is_committed(f.chain.hashes[0]));
  }
}

TEST(SyncSyncer, ConcurrencyLimitsAndLookahead) {
  struct Case {
    std::uint64_t download, checkpoint, full;
    ConcurrencyLimits expected;
  };
  for (const auto& c : {Case{0, 399, 0, {1, 400, 1}}, Case{5, 400, 20, {5, 400, 20}}, Case{1, 0, 1000, {1, 400, 1000}}}) {
    Config config;
    config.download_concurrency_limit = c.download;
    config.checkpoint_verify_concurrency_limit = c.checkpoint;
    config.full_verify_concurrency_limit = c.full;
    const auto l = effective_limits(config);
    EXPECT_EQ(l.download, c.expected.download);
    EXPECT_EQ(l.checkpoint_verify, c.expected.checkpoint_verify);
    EXPECT_EQ(l.full_verify, c.expected.full_verify);
  }
  // max checkpoint 1000, checkpoint limit 400, full limit 20.
  EXPECT_EQ(round_lookahead_limit(900, 1000, 400, 20), 120u);
  EXPECT_EQ(round_lookahead_limit(500, 1000, 400, 20), 400u);
  EXPECT_EQ(round_lookahead_limit(1000, 1000, 400, 20), 20u);
  EXPECT_EQ(round_lookahead_limit(2000, 1000, 400, 20), 20u);

  // The round's room: request_blocks queues only up to the lookahead and hands back the rest.
  Config small;
  small.checkpoint_verify_concurrency_limit = 0;
  small.full_verify_concurrency_limit = 2;
  SyncFixture f(6, 500, small);
  f.verifier->hang = true;
  std::vector<BlockHash> list(f.chain.hashes.begin() + 1, f.chain.hashes.end());
  auto extra = f.syncer->request_blocks(list);
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(f.syncer->lookahead_limit(), 2u);  // max checkpoint 0: the full limit
  EXPECT_EQ(f.syncer->downloads().in_flight(), 2u);
  EXPECT_EQ(extra.value().size(), 4u);
  f.syncer->downloads().cancel_all();
}

TEST(SyncSyncer, BlockResultsDecideRetriesReportsAndRestarts) {
  SyncFixture f(1);
  const auto h = hash_of(0x31);
  const auto adv = peer_addr(7);
  const auto utxo = RouterFailure{"utxo", "Block(Transaction(TransparentInputNotFound))"}.with(VerifyClass::Utxo).with(VerifyClass::ContentRejection).with(VerifyClass::RetryableRejection);
  auto queue_full = RouterFailure{"full", "Block(Commit(OrphanQueueFull))"}.with(VerifyClass::QueueFull);

  // Misbehaviour reports.
  ASSERT_TRUE(f.syncer->handle_block_response(platform::err(E::behind_tip(Height(3), h, adv))).ok());
  ASSERT_TRUE(f.syncer->handle_block_response(platform::err(E::behind_tip(Height(3), h, std::nullopt))).ok());
  auto scored = RouterFailure{"bad", "Block(Equihash)"}.with(VerifyClass::ContentRejection);
  scored.misbehaviour_score = 100;
  ASSERT_TRUE(f.syncer->handle_block_response(platform::err(E::invalid(scored, Height(3), hash_of(0x32), adv))).ok());
  auto unscored = scored;
  unscored.misbehaviour_score = 0;
  ASSERT_TRUE(f.syncer->handle_block_response(platform::err(E::invalid(unscored, Height(3), hash_of(0x33), adv))).ok());
  auto reports = f.drain_reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].score_increment, 100u);
  EXPECT_EQ(reports[0].reason.rfind("parent header contradicts coinbase height: downloaded block was too far behind the chain tip: ", 0), 0u);
  EXPECT_EQ(reports[1].score_increment, 100u);
  EXPECT_EQ(reports[1].reason.rfind("block failed consensus validation: ", 0), 0u);

  // A queue-full failure is queued again three times; the fourth restarts the sync.
  const auto q = hash_of(0x40);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(f.syncer->handle_block_response(platform::err(E::invalid(queue_full, Height(1), q, std::nullopt))).ok());
  EXPECT_FALSE(f.syncer->handle_block_response(platform::err(E::invalid(queue_full, Height(1), q, std::nullopt))).ok());

  // A wave of UTXO lookup time-outs (full verify limit 20: twenty in a row) restarts; a verified block resets it.
  for (int i = 0; i < 19; ++i) {
    BlockHash u = hash_of(0x50);
    u.bytes[1] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(f.syncer->handle_block_response(platform::err(E::invalid(utxo, Height(1), u, std::nullopt))).ok());
  }
  ASSERT_TRUE(f.syncer->handle_block_response(std::make_pair(Height(1), hash_of(0x60))).ok());
  EXPECT_EQ(f.syncer->utxo_lookup_timeout_drops(), 0u);
  for (int i = 0; i < 19; ++i) ASSERT_TRUE(f.syncer->handle_block_response(platform::err(E::invalid(utxo, Height(1), hash_of(0x51), std::nullopt))).ok());
  EXPECT_FALSE(f.syncer->handle_block_response(platform::err(E::invalid(utxo, Height(1), hash_of(0x52), std::nullopt))).ok());
}

TEST(SyncSyncer, ProductionNetworkBatchesBlocksAndQueuesOnlyBatchedHashes) {
  SyncerOptions o = quick_options();
  o.downloads.block_download_deadline = 200ms;
  SyncFixture f(20, 500, {}, o, norla_chain::parameters::Network::brelm());
  f.verifier->hang = true;
  f.peers->batches_never_answer = true;  // keeps the batch limit at 1
  std::vector<BlockHash> list(f.chain.hashes.begin() + 1, f.chain.hashes.end());  // 20 hashes
  auto extra = f.syncer->request_blocks(list);
  ASSERT_TRUE(extra.ok());
  // The priority batch of 16 is queued through its waiters; the other 4 wait for a later step.
  EXPECT_EQ(f.peers->batches, 1u);
  EXPECT_EQ(f.peers->downloads, 0u);
  EXPECT_EQ(f.syncer->downloads().in_flight(), 16u);
  EXPECT_EQ(extra.value().size(), 4u);
  f.syncer->downloads().cancel_all();
}

}  // namespace
