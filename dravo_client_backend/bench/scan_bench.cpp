// scan_full_block of a 1,000-transaction block against 10,000 tracked nullifiers per pool: each transaction
// has a Velmont spend and output and a Tesmara action, one in ten outputs is the wallet's (its results come
// as the batch decryptor would hand them over). Spend matching dominates: every spend is compared with the
// whole tracked list in constant time.
#include <benchmark/benchmark.h>

#include <thread>

#include "../tests/scanning/chain_fixture.hpp"
#include "dravo_client_backend/scanning/full.hpp"

namespace {

using namespace dcb_scan_test;
using namespace dravo_client_backend::scanning;
using dravo_client_backend::data_api::ll::wallet::TransparentReceivers;
namespace dec = dravo_client_backend::sync::decryptor;

// The expected wallet count is kTransactions / 10, so this stays a multiple of ten. It must also
// not exceed kTracked, because the spends index the tracked list backwards from its end.
constexpr std::size_t kTransactions = 1000;
constexpr std::size_t kTracked = 10000;

// Members initialize in declaration order: the account needs the network, and the scan keys need
// the account. Reordering them would read members before they are built.
struct BlockFixture {
  dravo_protocol::WalletNetwork network = all_upgrades_network();
  SeededRandom rng{51};
  TestAccount a = TestAccount::make(network, 0xA1, uuid(0x01));
  std::shared_ptr<const AccountScanKeys> keys = dec::build_account_scan_keys({{a.id, a.ufvk}});
  std::vector<TrialDecryptedTransaction> transactions;
  TrackedNullifiers tracked;
  BlockRecord record = block_record(3, {});
  BlockMetadata prior{2, dravo_primitives::BlockHash{}, 0, 0, 0};

  BlockFixture() {
    for (std::size_t i = 0; i < kTracked; ++i) {
      // The cast keeps the low byte of i, so ids repeat every 256 entries (entry 256 has the id of
      // entry 0) while each nullifier is drawn separately.
      tracked.velmont.emplace_back(uuid(static_cast<std::uint8_t>(i)), random_velmont_nullifier(rng));
      tracked.tesmara.emplace_back(uuid(static_cast<std::uint8_t>(i)), tesmara::Nullifier{tesmara::tesmara_rho_dummy(rng).inner});
    }
    const auto stranger_v = stranger_velmont(0x5A);
    const auto stranger_t = stranger_tesmara(rng);
    for (std::size_t i = 0; i < kTransactions; ++i) {
      const bool ours = i % 10 == 0;
      std::optional<velmont_crypto::Note> vn;
      std::optional<tesmara::Note> tn;
      TxParts p;
      // The output is made first because the spend below takes it as an argument. The call also
      // fills vn, which is read only for the wallet's own transactions.
      auto out = velmont_output(ours ? a.velmont_external : stranger_v, 100 + i, rng, {}, 1, &vn);
      // Every tenth transaction spends a tracked note (the last entries: the full list is walked anyway).
      const auto nf = ours ? tracked.velmont[kTracked - 1 - i].second : random_velmont_nullifier(rng);
      // For wallet transactions nf comes from the tail of the list: i = 0 spends entry 9999 and i
      // = 990 spends entry 9009, so no tracked note is spent twice.
      p.velmont_spends = {velmont_spend(nf, out)};
      p.velmont_outputs = {out};
      p.tesmara_actions = {action_to(ours ? a.tesmara_external : stranger_t, 200 + i, tesmara::NoteVersion::V1, rng,
                                     {}, {}, 2, &tn)};
      TrialDecryptedTransaction t{make_tx(std::move(p)), {}, {}, {}};
      if (ours) {
        // Key 0 is the index of the transaction's only output. Other transactions keep empty
        // result maps, which is how the scan learns that nothing in them decrypted.
        t.velmont.emplace(0, DecryptedOutput<VelmontProtocol>{KeyTag{a.id, Scope::External}, *vn, a.velmont_external, {},
                                                              std::nullopt});
        t.tesmara.emplace(0, DecryptedOutput<TesmaraProtocol>{KeyTag{a.id, Scope::External}, *tn, a.tesmara_external, {},
                                                              std::nullopt});
      }
      transactions.push_back(std::move(t));
    }
  }
};

const BlockFixture& fixture() {
  // Built on the first call and kept, since the library may run the benchmark function several
  // times while it settles the iteration count.
  static const BlockFixture f;
  return f;
}

void BM_ScanFullBlock1000Tx10000Tracked(benchmark::State& state) {
  const BlockFixture& f = fixture();
  const TransparentReceivers receivers;
  for (auto _ : state) {
    // Copying 1,000 transactions is kept out of the measured time.
    state.PauseTiming();
    std::vector<TrialDecryptedTransaction> txs = f.transactions;  // consumed by the scan
    state.ResumeTiming();
    auto r = scan_full_block(f.network, 3, f.record, std::move(txs), *f.keys, f.tracked, f.prior, receivers);
    // Each wallet transaction both spends and receives but counts once, so 100 are expected.
    if (!r.ok() || r.value().transactions.size() != kTransactions / 10) state.SkipWithError("unexpected scan result");
    benchmark::DoNotOptimize(r);
  }
  state.counters["transactions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kTransactions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanFullBlock1000Tx10000Tracked)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The batch decryptor end to end: 100 blocks of 10 transactions (2 Velmont outputs and 2 Tesmara actions
// each) against 4 accounts' keys (8 per pool), batches of 200 on the data-parallel pool; the flush delay is
// cut to 1 ms so the last partial batch does not dominate.
struct DecryptorFixture {
  dravo_protocol::WalletNetwork network = all_upgrades_network();
  SeededRandom rng{61};
  ViewingKeys keys;
  std::vector<std::vector<TransactionRef>> blocks;
  DecryptorFixture() {
    std::vector<TestAccount> accounts;
    // Ids run from 1 to 4 and seeds from 0xC0 to 0xC3, apart from the 0xC9 used for the stranger.
    for (std::uint8_t i = 0; i < 4; ++i) accounts.push_back(TestAccount::make(network, 0xC0 + i, uuid(i + 1)));
    for (const auto& acc : accounts) keys.emplace(acc.id, acc.ufvk);
    const auto stranger_v = stranger_velmont(0xC9);
    const auto stranger_t = stranger_tesmara(rng);
    for (int b = 0; b < 100; ++b) {
      std::vector<TransactionRef> txs;
      for (int t = 0; t < 10; ++t) {
        // This reduces to t == 0, so the first transaction of each block pays the last account,
        // once per pool; the other 900 pay only strangers.
        const bool ours = (b * 10 + t) % 10 == 0;
        TxParts p;
        p.velmont_outputs = {velmont_output(ours ? accounts[3].velmont_external : stranger_v, 1, rng),
                             velmont_output(stranger_v, 2, rng)};
        p.tesmara_actions = {action_to(ours ? accounts[3].tesmara_external : stranger_t, 3, tesmara::NoteVersion::V1, rng),
                             action_to(stranger_t, 4, tesmara::NoteVersion::V1, rng)};
        txs.push_back(make_tx(std::move(p)));
      }
      blocks.push_back(std::move(txs));
    }
  }
};

void BM_BatchDecryptor100Blocks(benchmark::State& state) {
  static const DecryptorFixture f;
  dec::DecryptorSettings settings = dec::decryptor_settings_for(dravo_protocol::WalletNetwork::Kind::Regtest);
  settings.flush_delay = std::chrono::milliseconds(1);
  auto [handle, decryptor] = dec::new_batch_decryptor(settings);
  // Captured by reference in the thread below, so it has to be declared before the thread and
  // outlive it.
  const dec::ViewingKeyReader reader = [&]() -> platform::Result<ViewingKeys, dravo_client_backend::StoreError> {
    return f.keys;
  };
  // The lambda is mutable so that it can move the decryptor out of its capture.
  std::jthread loop([&, d = std::move(decryptor)](std::stop_token stop) mutable {
    (void)dec::run_batch_decryptor(std::move(d), f.network, reader, stop);
  });
  for (auto _ : state) {
    // All 100 blocks are submitted before any reply is awaited. One block has just 20 outputs per
    // pool, so waiting after each would leave batches of 200 partly filled until the flush delay.
    std::vector<platform::channel::OneshotReceiver<dec::DecryptedBlock>> replies;
    for (std::size_t b = 0; b < f.blocks.size(); ++b) {
      const auto& txs = f.blocks[b];
      // The first transaction is passed apart from the rest, so a block needs at least one.
      auto rx = handle.decrypt_block(block_record(static_cast<std::uint8_t>(b), {}), 10 + static_cast<BlockHeight>(b),
                                     txs[0], std::vector<TransactionRef>(txs.begin() + 1, txs.end()));
      replies.push_back(std::move(rx).value());
    }
    for (auto& r : replies) {
      auto got = r.recv();
      if (!got.ok()) state.SkipWithError("the decryptor did not answer");
    }
  }
  // Gives up this handle before the thread's destructor requests a stop and joins.
  handle = dec::BatchDecryptorHandle();
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations() * f.blocks.size()),
                                                  benchmark::Counter::kIsRate);
  // 40 is 10 transactions times 2 outputs plus 2 actions, giving 4,000 per iteration.
  state.counters["outputs/s"] = benchmark::Counter(static_cast<double>(state.iterations() * f.blocks.size() * 40),
                                                   benchmark::Counter::kIsRate);
}
// Decryption runs on other threads, so this thread's CPU time would miss it; wall time also drives
// both rates.
BENCHMARK(BM_BatchDecryptor100Blocks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
