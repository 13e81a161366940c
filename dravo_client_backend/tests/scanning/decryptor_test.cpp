// The background batch decryptor on a paused clock: when it flushes, which key set answers which block,
// and how it ends.
#include <gtest/gtest.h>

#include <future>

#include "chain_fixture.hpp"
#include "decryptor_harness.hpp"

namespace dravo_client_backend::sync::decryptor {
namespace decryptor_test {

using namespace dcb_scan_test;
using namespace std::chrono_literals;
using scanning::KeyTag;
using scanning::Scope;
using Kind = dravo_protocol::WalletNetwork::Kind;

struct Rig {
  dravo_protocol::WalletNetwork network = all_upgrades_network();
  SeededRandom rng{31};
  TestAccount a = TestAccount::make(network, 0x81, uuid(0x0A));
  TestAccount b = TestAccount::make(network, 0x82, uuid(0x0B));
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  InlineExecutor inline_jobs;
  platform::Clock::time_point start = clock->now();

  RunOptions options() const {
    RunOptions o;
    o.clock = clock;
    o.executor = inline_jobs.executor();
    return o;
  }
  TransactionRef tesmara_to(const tesmara::TesmaraAddress& to) {
    TxParts p;
    p.tesmara_actions = {action_to(to, 5, tesmara::NoteVersion::V1, rng)};
    return make_tx(std::move(p));
  }
  static bool advanced_to(const LoopProgress& p, platform::Clock::time_point t) { return p.now >= t; }
};

platform::channel::OneshotReceiver<DecryptedBlock> send(DecryptorHarness& h, std::uint8_t tag, TransactionRef tx) {
  auto rx = h.handle().decrypt_block(block_record(tag, {}), 100 + tag, std::move(tx));
  if (!rx.ok()) platform::panic("the decryptor takes requests");
  return std::move(rx).value();
}

TEST(BatchDecryptor, FlushDelayCountsFromTheFirstRequestSinceTheLastFlush) {
  struct Case {
    Kind kind;
    std::chrono::milliseconds delay;
  };
  for (const Case c : {Case{Kind::Regtest, 25ms}, Case{Kind::Brelm, 500ms}, Case{Kind::Main, 500ms}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Rig rig;
    const DecryptorSettings settings = decryptor_settings_for(c.kind);
    EXPECT_EQ(settings.flush_delay, c.delay);
    EXPECT_EQ(settings.channel_capacity, 1000u);
    EXPECT_EQ(settings.velmont_batch_size, 200u);
    EXPECT_EQ(settings.action_batch_size, 200u);
    DecryptorHarness h(rig.network, fixed_keys({{rig.a.id, rig.a.ufvk}}), settings, rig.options());

    auto first = send(h, 1, rig.tesmara_to(rig.a.tesmara_external));
    h.wait_idle([](const LoopProgress& p) { return p.requests >= 1 && p.armed; });
    EXPECT_FALSE(first.try_recv().has_value()) << "a partly filled batch waits for the timer";

    // A second request inside the window does not push the deadline back.
    rig.clock->advance(c.delay - 5ms);
    h.wait_idle([&](const LoopProgress& p) { return Rig::advanced_to(p, rig.start + c.delay - 5ms); });
    auto second = send(h, 2, rig.tesmara_to(rig.a.tesmara_internal));
    h.wait_idle([](const LoopProgress& p) { return p.requests >= 2; });
    rig.clock->advance(4ms);
    auto p = h.wait_idle([&](const LoopProgress& p) { return Rig::advanced_to(p, rig.start + c.delay - 1ms); });
    EXPECT_EQ(p.flushes, 0u);
    EXPECT_EQ(*rig.inline_jobs.jobs, 0);
    EXPECT_FALSE(second.try_recv().has_value());

    rig.clock->advance(1ms);
    p = h.wait_idle([](const LoopProgress& p) { return p.flushes >= 1; });
    EXPECT_FALSE(p.armed);
    EXPECT_EQ(*rig.inline_jobs.jobs, 1) << "both blocks' actions went out in one batch";
    auto one = first.recv();
    auto two = second.recv();
    ASSERT_TRUE(one.ok());
    ASSERT_TRUE(two.ok());
    ASSERT_EQ(one.value().transactions.size(), 1u);
    EXPECT_EQ(one.value().transactions[0].tesmara.at(0).key, (KeyTag{rig.a.id, Scope::External}));
    EXPECT_EQ(two.value().transactions[0].tesmara.at(0).key, (KeyTag{rig.a.id, Scope::Internal}));
    EXPECT_TRUE(one.value().transactions[0].velmont.empty());
    EXPECT_TRUE(one.value().transactions[0].harvenel.empty());
  }
}

// A requester that has sent all it will wait for (the last block of a range) does not wait out the flush
// delay: the clock never moves here, and the blocks queued so far go out in one batch.
TEST(BatchDecryptor, FlushQueuedSendsThePartlyFilledBatchAtOnce) {
  Rig rig;
  DecryptorHarness h(rig.network, fixed_keys({{rig.a.id, rig.a.ufvk}}), decryptor_settings_for(Kind::Main),
                     rig.options());
  auto first = send(h, 1, rig.tesmara_to(rig.a.tesmara_external));
  auto second = send(h, 2, rig.tesmara_to(rig.a.tesmara_internal));
  h.wait_idle([](const LoopProgress& p) { return p.requests >= 2 && p.armed; });
  EXPECT_FALSE(first.try_recv().has_value());
  ASSERT_TRUE(h.handle().flush_queued());
  auto p = h.wait_idle([](const LoopProgress& p) { return p.flushes >= 1; });
  EXPECT_FALSE(p.armed) << "nothing is left for the timer";
  EXPECT_EQ(p.now, rig.start);
  EXPECT_EQ(*rig.inline_jobs.jobs, 1);
  auto one = first.recv();
  auto two = second.recv();
  ASSERT_TRUE(one.ok() && two.ok());
  EXPECT_EQ(one.value().transactions[0].tesmara.at(0).key, (KeyTag{rig.a.id, Scope::External}));
  EXPECT_EQ(two.value().transactions[0].tesmara.at(0).key, (KeyTag{rig.a.id, Scope::Internal}));

  // Nothing queued: a flush sends no job.
  ASSERT_TRUE(h.handle().flush_queued());
  h.wait_idle([](const LoopProgress& p) { return p.flushes >= 2; });
  EXPECT_EQ(*rig.inline_jobs.jobs, 1);
}

TEST(BatchDecryptor, BlocksWithoutShieldedOutputsOrAccountsAreStillAnswered) {
  Rig rig;
  // No accounts at all.
  DecryptorHarness h(rig.network, fixed_keys({}), decryptor_settings_for(Kind::Regtest), rig.options());
  TxParts transparent_only;
  transparent_only.vin = {coinbase_input()};
  transparent_only.vout = {pay(rig.a.transparent, 1)};
  auto rx = send(h, 1, make_tx(std::move(transparent_only)));
  auto answer = rx.recv();  // no flush is needed: nothing was queued
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*rig.inline_jobs.jobs, 0);
  EXPECT_TRUE(answer.value().transactions[0].velmont.empty());
  EXPECT_TRUE(answer.value().keys->tesmara.empty());

  // With shielded outputs and no keys: answered after the flush, with empty maps.
  auto shielded = send(h, 2, rig.tesmara_to(rig.a.tesmara_external));
  auto dropped = send(h, 3, rig.tesmara_to(rig.a.tesmara_external));
  dropped.close();  // this requester stops waiting; the other is unaffected
  h.wait_idle([](const LoopProgress& p) { return p.requests >= 3; });
  rig.clock->advance(25ms);
  auto got = shielded.recv();
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got.value().transactions[0].tesmara.empty());
}

TEST(BatchDecryptor, RefreshedKeysServeOnlyRequestsTakenAfterTheRefresh) {
  Rig rig;
  auto state = std::make_shared<std::pair<std::mutex, ViewingKeys>>();
  state->second = {{rig.a.id, rig.a.ufvk}};
  ViewingKeyReader reader = [state]() -> platform::Result<ViewingKeys, StoreError> {
    std::lock_guard lk(state->first);
    return state->second;
  };
  DecryptorHarness h(rig.network, reader, decryptor_settings_for(Kind::Regtest), rig.options());

  auto before = send(h, 1, rig.tesmara_to(rig.b.tesmara_external));
  h.wait_idle([](const LoopProgress& p) { return p.requests >= 1; });
  {
    std::lock_guard lk(state->first);
    state->second.emplace(rig.b.id, rig.b.ufvk);  // B's account is stored, then the keys are refreshed
  }
  auto ack = h.handle().refresh_keys();
  ASSERT_TRUE(ack.has_value());
  auto after = send(h, 2, rig.tesmara_to(rig.b.tesmara_external));

  ASSERT_TRUE(ack->recv().ok());
  // The refresh flushed what was queued before it, with the old keys.
  auto old = before.recv();
  ASSERT_TRUE(old.ok());
  EXPECT_TRUE(old.value().transactions[0].tesmara.empty());
  EXPECT_EQ(old.value().keys->tesmara.size(), 2u);

  h.wait_idle([](const LoopProgress& p) { return p.requests >= 3 && p.armed; });
  rig.clock->advance(25ms);
  auto fresh = after.recv();
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh.value().keys->tesmara.size(), 4u);
  EXPECT_EQ(fresh.value().keys->harvenel.size(), 4u);
  EXPECT_EQ(fresh.value().transactions[0].tesmara.at(0).key, (KeyTag{rig.b.id, Scope::External}));
}

TEST(BatchDecryptor, AKeyReadFailureEndsTheRun) {
  // At the start: nothing is taken.
  {
    Rig rig;
    DecryptorHarness h(rig.network, []() -> platform::Result<ViewingKeys, StoreError> {
      return platform::err(StoreError{"disk I/O error"});
    }, decryptor_settings_for(Kind::Regtest), rig.options());
    EXPECT_EQ(h.wait_end(), "disk I/O error");
    EXPECT_FALSE(h.handle().decrypt_block(block_record(1, {}), 1, rig.tesmara_to(rig.a.tesmara_external)).ok());
    EXPECT_FALSE(h.handle().refresh_keys().has_value());
  }
  // On a refresh: the acknowledgement and the requests behind it go unanswered.
  {
    Rig rig;
    auto calls = std::make_shared<std::atomic<int>>(0);
    // The failing read waits until the test has queued its request behind the refresh: without that, the
    // decryptor may already have ended and refuse the request instead of leaving it unanswered.
    auto queued = std::make_shared<std::promise<void>>();
    ViewingKeyReader reader = [calls, queued, seen = queued->get_future().share(), &rig]() -> platform::Result<ViewingKeys, StoreError> {
      if ((*calls)++ == 0) return ViewingKeys{{rig.a.id, rig.a.ufvk}};
      seen.wait();
      return platform::err(StoreError{"database is locked"});
    };
    DecryptorHarness h(rig.network, reader, decryptor_settings_for(Kind::Regtest), rig.options());
    auto queued_before = send(h, 1, rig.tesmara_to(rig.a.tesmara_external));
    auto ack = h.handle().refresh_keys();
    ASSERT_TRUE(ack.has_value());
    auto queued_after = send(h, 2, rig.tesmara_to(rig.a.tesmara_external));
    queued->set_value();
    EXPECT_EQ(h.wait_end(), "database is locked");
    EXPECT_FALSE(ack->recv().ok());
    EXPECT_FALSE(queued_after.recv().ok());
    // The refresh flushed the earlier block first, so it was answered completely.
    auto earlier = queued_before.recv();
    ASSERT_TRUE(earlier.ok());
    EXPECT_EQ(earlier.value().transactions[0].tesmara.size(), 1u);
  }
}

TEST(BatchDecryptor, EndsWhenEveryHandleIsGoneWithoutAnsweringAnIncompleteBlock) {
  Rig rig;
  DecryptorHarness h(rig.network, fixed_keys({{rig.a.id, rig.a.ufvk}}), decryptor_settings_for(Kind::Regtest),
                     rig.options());
  auto empty_block = [&] {
    TxParts p;
    p.vout = {pay(rig.a.transparent, 1)};
    return make_tx(std::move(p));
  };
  auto complete = send(h, 1, empty_block());
  auto pending = send(h, 2, rig.tesmara_to(rig.a.tesmara_external));
  h.drop_handle();
  EXPECT_EQ(h.wait_end(), "ok");
  EXPECT_TRUE(complete.recv().ok());
  // Its output was never decrypted: no answer rather than one without the wallet's note.
  EXPECT_FALSE(pending.recv().ok());
  EXPECT_EQ(*rig.inline_jobs.jobs, 0);
}

}  // namespace decryptor_test
}  // namespace dravo_client_backend::sync::decryptor
