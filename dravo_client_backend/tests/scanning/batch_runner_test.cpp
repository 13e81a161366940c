// Batch runners: when they flush, what each transaction's channel receives, and what a dropped receiver,
// runner or batch does to the others.
#include <gtest/gtest.h>

#include "chain_fixture.hpp"
#include "dravo_client_backend/scanning/batch_decryption/batch_runner.hpp"
#include "dravo_client_backend/scanning/batch_decryption/decryptor.hpp"

namespace dravo_client_backend::scan {
namespace batch_runner_test {

using namespace dcb_scan_test;
using scanning::KeyTag;
using scanning::Scope;
namespace dec = dravo_client_backend::sync::decryptor;

// Keeps the submitted jobs for the test to run (or drop).
struct HeldJobs {
  std::shared_ptr<std::vector<Job>> jobs = std::make_shared<std::vector<Job>>();
  Executor executor() const {
    return [jobs = jobs](Job j) { jobs->push_back(std::move(j)); };
  }
};

template <class P>
std::vector<ResultMessage<P>> drain_closed(ResultReceiver<P>& r) {
  std::vector<ResultMessage<P>> out;
  for (;;) {
    std::optional<ResultMessage<P>> m;
    const auto got = r.rx.try_recv(m);
    if (got == platform::channel::TryRecv::Value) {
      out.push_back(std::move(*m));
      continue;
    }
    EXPECT_EQ(got, platform::channel::TryRecv::Closed) << "every sender is gone once the job has run";
    return out;
  }
}

std::vector<VelmontQueuedOutput> junk_outputs(std::size_t n) {
  std::vector<VelmontQueuedOutput> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i].epk[0] = static_cast<std::uint8_t>(i);
  return v;
}

struct Wallet {
  dravo_protocol::WalletNetwork network = all_upgrades_network();
  SeededRandom rng{21};
  TestAccount a = TestAccount::make(network, 0x71, uuid(0x07));
  TestAccount b = TestAccount::make(network, 0x72, uuid(0x08));
  std::shared_ptr<const scanning::AccountScanKeys> keys = dec::build_account_scan_keys({{a.id, a.ufvk}, {b.id, b.ufvk}});
  // One transaction's Tesmara actions: outputs to the given addresses.
  std::vector<TesmaraQueuedOutput> actions(const std::vector<tesmara::TesmaraAddress>& to) {
    TxParts p;
    for (std::size_t i = 0; i < to.size(); ++i)
      p.tesmara_actions.push_back(action_to(to[i], 100 + i, tesmara::NoteVersion::V1, rng));
    return action_queued_outputs(*make_tx(std::move(p))->data().tesmara_bundle, tesmara::NoteVersion::V1);
  }
};

TEST(BatchRunner, FlushesAfterTheTransactionThatFillsTheBatch) {
  HeldJobs held;
  // One pool thread: a flush is one job, whatever it holds.
  VelmontRunner runner(200, scanning::ScanKeyMap<VelmontProtocol>{}, held.executor(), 1);
  auto r1 = runner.add_outputs(junk_outputs(150));
  EXPECT_TRUE(held.jobs->empty());
  EXPECT_EQ(runner.pending(), 150u);
  auto r2 = runner.add_outputs(junk_outputs(100));
  ASSERT_EQ(held.jobs->size(), 1u);  // one batch of 250: a transaction is never split
  EXPECT_EQ(runner.pending(), 0u);
  runner.flush();  // nothing pending: no job
  EXPECT_EQ(held.jobs->size(), 1u);
  auto empty = runner.add_outputs({});
  EXPECT_EQ(drain_closed(empty).size(), 0u);  // an empty bundle's channel is closed at once
  EXPECT_FALSE(empty.abandoned->load());

  // No keys: the job delivers nothing and every channel closes, not abandoned.
  (*held.jobs)[0]();
  EXPECT_TRUE(drain_closed(r1).empty());
  EXPECT_TRUE(drain_closed(r2).empty());
  EXPECT_FALSE(r1.abandoned->load());
}

// A wallet of many accounts tries every output with every key: its jobs hold fewer outputs (at least one),
// so a range's outputs spread over the cores instead of a few jobs of seconds each.
TEST(BatchRunner, MoreKeysMakeSmallerJobs) {
  const auto network = all_upgrades_network();
  dec::ViewingKeys accounts, two_of_them;
  for (std::uint8_t i = 0; i < 3; ++i) {
    TestAccount a = TestAccount::make(network, static_cast<std::uint8_t>(0x40 + i), uuid(static_cast<std::uint8_t>(0x40 + i)));
    if (i == 2) two_of_them = accounts;
    accounts.emplace(a.id, a.ufvk);
  }
  const auto three = dec::build_account_scan_keys(accounts);
  const auto two = dec::build_account_scan_keys(two_of_them);
  ASSERT_EQ(three->velmont.size(), 6u);  // an external and an internal key per account
  struct Case {
    std::shared_ptr<const scanning::AccountScanKeys> keys;
    std::size_t batch_size, first_job_at;
  };
  for (const Case& c : {Case{two, 200, 200}, Case{three, 200, 133}, Case{three, 2, 1}}) {
    SCOPED_TRACE(testing::Message() << c.keys->velmont.size() << " keys, batch size " << c.batch_size);
    HeldJobs held;
    // One pool thread, so that the flush is the one job it fills.
    VelmontRunner runner(c.batch_size, c.keys->velmont, held.executor(), 1);
    EXPECT_EQ(runner.batch_size(), c.first_job_at);
    std::vector<ResultReceiver<VelmontProtocol>> receivers;
    for (std::size_t i = 1; i < c.first_job_at; ++i) receivers.push_back(runner.add_outputs(junk_outputs(1)));
    EXPECT_TRUE(held.jobs->empty());
    receivers.push_back(runner.add_outputs(junk_outputs(1)));
    ASSERT_EQ(held.jobs->size(), 1u);
    (*held.jobs)[0]();
    for (auto& r : receivers) EXPECT_TRUE(drain_closed(r).empty());
  }
}

// A flush of many outputs goes out as a job per pool thread, each holding whole transactions, and answers
// exactly what one job would; a flush too small to share stays one job.
TEST(BatchRunner, ALargeFlushSpreadsOverThePoolThreadsAtTransactionBoundaries) {
  Wallet w;
  const auto stranger = stranger_tesmara(w.rng);
  const tesmara::TesmaraAddress to[] = {w.a.tesmara_external, stranger, w.b.tesmara_internal, w.a.tesmara_internal,
                                        stranger};
  // 37 transactions of 1 to 3 outputs, ours and a stranger's mixed.
  std::vector<std::vector<TesmaraQueuedOutput>> txs;
  for (std::size_t t = 0; t < 37; ++t) {
    std::vector<tesmara::TesmaraAddress> outs;
    for (std::size_t i = 0; i <= t % 3; ++i) outs.push_back(to[(t + i) % 5]);
    txs.push_back(w.actions(outs));
  }
  using Got = std::vector<std::vector<ResultMessage<TesmaraProtocol>>>;
  struct Run {
    std::size_t jobs = 0;
    Got got;
  };
  auto run = [&](std::size_t threads, bool check_whole_transactions) {
    HeldJobs held;
    TesmaraRunner runner(1000, w.keys->tesmara, held.executor(), threads);
    std::vector<ResultReceiver<TesmaraProtocol>> receivers;
    for (const auto& tx : txs) receivers.push_back(runner.add_outputs(tx));
    runner.flush();
    Run r{held.jobs->size(), Got(txs.size())};
    std::vector<bool> closed(txs.size(), false);
    // Last job first: each job answers its transactions completely, and no other job touches them.
    for (auto job = held.jobs->rbegin(); job != held.jobs->rend(); ++job) {
      (*job)();
      for (std::size_t t = 0; t < receivers.size(); ++t) {
        if (closed[t]) continue;
        for (;;) {
          std::optional<ResultMessage<TesmaraProtocol>> m;
          const auto state = receivers[t].rx.try_recv(m);
          if (state == platform::channel::TryRecv::Value) {
            r.got[t].push_back(std::move(*m));
            continue;
          }
          if (state == platform::channel::TryRecv::Closed) closed[t] = true;
          if (check_whole_transactions) {
            EXPECT_TRUE(closed[t] || r.got[t].empty()) << "transaction " << t << " answered in part by one job";
          }
          break;
        }
      }
    }
    for (std::size_t t = 0; t < receivers.size(); ++t) {
      EXPECT_TRUE(closed[t]) << "transaction " << t;
      EXPECT_FALSE(receivers[t].abandoned->load());
    }
    return r;
  };
  const Run whole = run(1, false);
  const Run spread = run(4, true);
  EXPECT_EQ(whole.jobs, 1u);
  EXPECT_EQ(spread.jobs, 4u);
  std::size_t found = 0;
  for (std::size_t t = 0; t < txs.size(); ++t) {
    SCOPED_TRACE(t);
    ASSERT_EQ(spread.got[t].size(), whole.got[t].size());
    for (std::size_t i = 0; i < whole.got[t].size(); ++i) {
      const auto& a = whole.got[t][i];
      const auto& b = spread.got[t][i];
      EXPECT_EQ(a.first, b.first);
      EXPECT_EQ(a.second.key, b.second.key);
      EXPECT_EQ(a.second.recipient.to_raw_bytes(), b.second.recipient.to_raw_bytes());
      EXPECT_EQ(a.second.memo, b.second.memo);
      EXPECT_EQ(tesmara::tesmara_note_cmx(a.second.note).to_bytes(), tesmara::tesmara_note_cmx(b.second.note).to_bytes());
      ASSERT_TRUE(a.second.nullifier && b.second.nullifier && *a.second.nullifier && *b.second.nullifier);
      EXPECT_EQ(**a.second.nullifier, **b.second.nullifier);
      ++found;
    }
  }
  EXPECT_GT(found, 30u) << "most outputs are the wallet's";
  // Fewer outputs than two jobs' worth: one job even with threads to spare.
  HeldJobs held;
  TesmaraRunner runner(1000, w.keys->tesmara, held.executor(), 4);
  for (std::size_t t = 0; t < 10; ++t) (void)runner.add_outputs(txs[t]);
  runner.flush();
  EXPECT_EQ(held.jobs->size(), 1u);
}

TEST(BatchRunner, DeliversPerTransactionAndKeepsDeliveringPastAGoneReceiver) {
  Wallet w;
  HeldJobs held;
  TesmaraRunner runner(200, w.keys->tesmara, held.executor());
  const auto stranger = stranger_tesmara(w.rng);
  auto r1 = runner.add_outputs(w.actions({stranger, w.a.tesmara_external}));
  auto r2 = runner.add_outputs(w.actions({w.b.tesmara_internal}));
  auto r3 = runner.add_outputs(w.actions({w.b.tesmara_external, stranger, w.a.tesmara_internal}));
  // The second requester stops waiting before the batch runs.
  r2.rx.close();
  runner.flush();
  ASSERT_EQ(held.jobs->size(), 1u);
  (*held.jobs)[0]();

  const auto got1 = drain_closed(r1);
  ASSERT_EQ(got1.size(), 1u);
  EXPECT_EQ(got1[0].first, 1u);
  EXPECT_EQ(got1[0].second.key, (KeyTag{w.a.id, Scope::External}));
  EXPECT_EQ(got1[0].second.recipient.to_raw_bytes(), w.a.tesmara_external.to_raw_bytes());
  EXPECT_EQ(got1[0].second.memo[0], 0xF5);
  const auto got3 = drain_closed(r3);
  ASSERT_EQ(got3.size(), 2u);
  EXPECT_EQ(got3[0].first, 0u);
  EXPECT_EQ(got3[0].second.key, (KeyTag{w.b.id, Scope::External}));
  EXPECT_EQ(got3[1].first, 2u);
  EXPECT_EQ(got3[1].second.key, (KeyTag{w.a.id, Scope::Internal}));
  EXPECT_FALSE(r3.abandoned->load());
}

TEST(BatchRunner, DroppedRunnerOrBatchClosesChannelsMarkedAbandoned) {
  Wallet w;
  HeldJobs held;
  ResultReceiver<TesmaraProtocol> pending_in_runner, in_dropped_job;
  {
    TesmaraRunner runner(200, w.keys->tesmara, held.executor());
    in_dropped_job = runner.add_outputs(w.actions({w.a.tesmara_external}));
    runner.flush();
    pending_in_runner = runner.add_outputs(w.actions({w.a.tesmara_external}));
  }
  EXPECT_TRUE(drain_closed(pending_in_runner).empty());
  EXPECT_TRUE(pending_in_runner.abandoned->load());
  EXPECT_FALSE(in_dropped_job.abandoned->load());
  held.jobs->clear();  // the pool dropped the job without running it
  EXPECT_TRUE(drain_closed(in_dropped_job).empty());
  EXPECT_TRUE(in_dropped_job.abandoned->load());
}

TEST(BatchRunner, TheFirstKeyInTheRunnersOrderWins) {
  Wallet w;
  // Two tags for one key: whichever the map yields first is reported.
  scanning::ScanKeyMap<TesmaraProtocol> twice;
  const auto& key = w.keys->tesmara.at(KeyTag{w.a.id, Scope::External});
  twice.emplace(KeyTag{w.a.id, Scope::External}, key);
  twice.emplace(KeyTag{w.b.id, Scope::External}, key);
  const KeyTag first = twice.begin()->first;
  TesmaraRunner runner(1, twice, [](Job j) { j(); });
  auto r = runner.add_outputs(w.actions({w.a.tesmara_external}));
  const auto got = drain_closed(r);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second.key, first);
}

// The Tesmara-protocol nullifier takes no position, so the job derives it with the key that opened the note,
// equal to the viewing key's own derivation; the Velmont one waits for the scanner, which knows the position.
TEST(BatchRunner, ActionResultsCarryTheNullifierOfTheKeyThatOpenedThem) {
  Wallet w;
  ScanRunners runners = new_scan_runners(*w.keys, 200, 200, [](Job j) { j(); });
  TxParts p;
  p.velmont_outputs = {velmont_output(w.a.velmont_external, 5, w.rng)};
  p.tesmara_actions = {action_to(w.a.tesmara_internal, 6, tesmara::NoteVersion::V1, w.rng),
                       action_to(w.b.tesmara_external, 7, tesmara::NoteVersion::V1, w.rng)};
  p.harvenel_actions = {action_to(w.b.tesmara_internal, 8, tesmara::NoteVersion::V2, w.rng)};
  QueuedTransaction q = process_transaction(runners, w.network, 10, make_tx(std::move(p)));
  runners.velmont.flush();
  runners.tesmara.flush();
  runners.harvenel.flush();

  const auto velmont = drain_closed(*q.velmont);
  ASSERT_EQ(velmont.size(), 1u);
  EXPECT_FALSE(velmont[0].second.nullifier.has_value());
  auto tesmara = drain_closed(*q.tesmara);
  const auto harvenel = drain_closed(*q.harvenel);
  ASSERT_EQ(tesmara.size(), 2u);
  ASSERT_EQ(harvenel.size(), 1u);
  tesmara.push_back(harvenel[0]);
  const TestAccount* owners[] = {&w.a, &w.b, &w.b};
  for (std::size_t i = 0; i < tesmara.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& out = tesmara[i].second;
    ASSERT_TRUE(out.nullifier.has_value());
    ASSERT_TRUE(out.nullifier->has_value());
    EXPECT_EQ(**out.nullifier, owners[i]->ufvk.tesmara->nullifier(out.note));
  }
  EXPECT_NE(**tesmara[0].second.nullifier, **tesmara[1].second.nullifier);
}

}  // namespace batch_runner_test
}  // namespace dravo_client_backend::scan
