// The sync engine scanning from a regtest node: blocks per second of the range step over a pinned view
// (blocks read from the node's state, trial-decrypted by the batch decryptor for every account, scanned
// and stored with one put_blocks per batch) into wallets of 1, 10 and 100 accounts, and the peak memory
// of a history recovery of 3,000 blocks. The scanned blocks each carry one shielded coinbase note for
// account 0 (the counter `shielded_outputs_per_block` gives the actions per block that every account
// trial-decrypts).
#include "dravo_client_sqlite/wallet/sqlite_wallet_write.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <thread>

#include "bench_node.hpp"
#include "bench_wallet.hpp"
#include "dravo_keys/address.hpp"
#include "dravo_keys/address_generation.hpp"
#include "kirrow_chain/read_state.hpp"
#include "kirrow_core/sync/node_chain.hpp"
#include "kirrow_core/sync/tasks.hpp"
#include "kirrow_core/sync/wallet_store.hpp"
#include "platform/test_support/norlad_process.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace sync_scan_bench {

namespace {

namespace ks = kirrow_core::sync;
namespace db = kirrow_core::database;
namespace dec = dravo_client_backend::sync::decryptor;

const std::vector<std::uint8_t> kSeed(32, 7);
using kirrow_bench::regtest;

// A fresh wallet of `accounts` accounts of kSeed (birthday 1) with its batch decryptor running.
struct BenchWallet : kirrow_bench::BenchWallet {
  explicit BenchWallet(int accounts) : kirrow_bench::BenchWallet(kSeed, accounts, 0) {}
};

// One node for the whole run. Shielded coinbase blocks cost the node a proof each, so only heights
// 1001..1000+kShielded pay account 0 of kSeed (one note each); the others pay the node's transparent
// default. The read-only state sees only blocks 1000 below the tip, so the view reaches 3,000.
constexpr std::uint32_t kShielded = 50;
constexpr std::uint32_t kFirstShielded = 1001;

struct BenchNode {
  norlad_process::RunPlace place;
  std::unique_ptr<norlad_process::Process> process;
  std::string address;
  void start(bool pay_wallet) {
    norlad_process::Env env = place.overrides();
    if (pay_wallet) env.emplace_back("NORLA_MINING__MINER_ADDRESS", address);
    process = std::make_unique<norlad_process::Process>(
        std::vector<std::string>{"-c", (norlad_process::kConfigDir / "regtest.toml").string(), "start"},
        norlad_process::child_environment(place.dir.path(), env));
    if (!process->wait_for(norlad_process::kStarted, norlad_process::kStartTimeout)) std::abort();
  }
  void generate(std::uint32_t n) {
    for (std::uint32_t done = 0; done < n; done += 100) {
      std::string params = "[";
      params += std::to_string(std::min<std::uint32_t>(100, n - done));
      params += ']';
      norlad_process::rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", "generate", params);
    }
  }
  BenchNode() {
    address = BenchWallet(1).first_address;
    start(false);
    generate(kFirstShielded - 1);
    process->stop(SIGINT);
    start(true);
    generate(kShielded);
    process->stop(SIGINT);
    start(false);
    generate(4000 - kShielded - (kFirstShielded - 1));
  }
  ~BenchNode() { process->stop(SIGINT); }
  kirrow_chain::ChainBackend backend() const { return kirrow_bench::chain_backend_of(place); }
};

BenchNode& node() {
  static BenchNode n;
  return n;
}

// Registered first, so the process's peak is this recovery's and not a later benchmark's.
void BM_RecoverHistory3000BlocksPeakMemory(benchmark::State& state) {
  BenchNode& n = node();
  const double rss_before = kirrow_bench::max_rss_mib();
  std::uint32_t recovered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    BenchWallet wallet(1);
    kirrow_bench::CatchUp catch_up(n.backend(), wallet);
    catch_up.options.batch_size = 1000;
    state.ResumeTiming();
    auto r = catch_up.run();
    state.PauseTiming();
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    // Everything up to the tip must be stored, or the figure measures less than it claims.
    auto full = catch_up.store.fully_scanned_height();
    if (!full.ok() || !full->has_value() || **full < *r)
      state.SkipWithError("history recovery left blocks unscanned");
    recovered = full.ok() && full->has_value() ? **full : 0;
    state.ResumeTiming();
  }
  state.counters["fully_scanned_height"] = recovered;
  state.counters["max_rss_mib"] = kirrow_bench::max_rss_mib();
  state.counters["max_rss_before_mib"] = rss_before;
}
BENCHMARK(BM_RecoverHistory3000BlocksPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ScanFromRegtestNodeWithAccounts(benchmark::State& state) {
  BenchNode& n = node();
  const int accounts = static_cast<int>(state.range(0));
  constexpr std::uint32_t kBlocks = kShielded;
  double outputs_per_block = 0;
  for (auto _ : state) {
    state.PauseTiming();
    BenchWallet wallet(accounts);
    ks::NodeSyncChain chain(n.backend(), **wallet.conn, *wallet.handle, wallet.stop.get_token());
    auto view = chain.pin();
    if (!view.ok()) std::abort();
    if (outputs_per_block == 0) {
      auto kv = kirrow_chain::ChainView::pin(n.backend());
      auto b = kv->block_at(kFirstShielded);
      if (b.ok() && *b && (*b)->coinbase.data().harvenel_bundle)
        outputs_per_block = static_cast<double>((*b)->coinbase.data().harvenel_bundle->actions().size());
    }
    state.ResumeTiming();
    auto r = (*view)->scan_range(ks::ScanRange(kFirstShielded, kFirstShielded + kBlocks, ks::ScanPriority::Historic),
                                 std::nullopt, 1000);
    state.PauseTiming();
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    state.ResumeTiming();
  }
  state.counters["blocks_per_s"] =
      benchmark::Counter(static_cast<double>(kBlocks) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["shielded_outputs_per_block"] = outputs_per_block;
}
BENCHMARK(BM_ScanFromRegtestNodeWithAccounts)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace

}  // namespace sync_scan_bench
