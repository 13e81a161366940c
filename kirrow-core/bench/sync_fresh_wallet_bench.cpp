// A fresh wallet catching up with a regtest chain of 10,000 blocks that each pay account 0 a Harvenel
// coinbase note: the start-up sync and history recovery as `kirrow start` runs them (default batch size, the
// batch decryptor over the shared pool), in blocks per second, into wallets of 1 and 100 accounts (every
// account trial-decrypts every output), with the process's peak memory. Run each row in its own process
// (`--benchmark_filter=accounts:1/` and `accounts:100/`) for that row's own peak.
//
// Each shielded coinbase costs the node an action proof, so building the chain takes a long while (seconds a
// block on a loaded machine); the cheaper Velmont output proof is no way out, as a Brelm chain, regtest
// included, refuses blocks with Velmont components. The chain is built once and the node's stopped state
// folder kept under the build tree, keyed by the norlad binary's contents and the chain's shape; later runs
// start a node on a copy of it. BRELM_BENCH_CHAIN_CACHE names another folder to keep the chain in, keyed by
// its shape alone, so that a rebuilt norlad of the same state format reuses a chain an earlier one built.
#include "platform/build_paths/build_paths.hpp"
#include "dravo_client_sqlite/wallet/sqlite_wallet_write.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "bench_node.hpp"
#include "bench_wallet.hpp"
#include "components/database/read_ops.hpp"
#include "kirrow_chain/read_state.hpp"
#include "kirrow_core/sync/node_chain.hpp"
#include "kirrow_core/sync/tasks.hpp"
#include "kirrow_core/sync/wallet_store.hpp"
#include "platform/test_support/norlad_process.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace sync_fresh_wallet_bench {

namespace {

namespace ks = kirrow_core::sync;
namespace db = kirrow_core::database;
namespace fs = std::filesystem;
using kirrow_bench::regtest;

const std::vector<std::uint8_t> kSeed(32, 11);
// The chain: heights 1..shielded_blocks() pay account 0 of kSeed a Harvenel coinbase note, the blocks above
// them up to kChain the node's transparent default, and kTail more above those so that the read-only state
// (which sees only blocks 1,000 below the tip) holds all kChain. BRELM_BENCH_SHIELDED_BLOCKS lowers the
// shielded count for a machine that cannot spend hours on the chain (the label shows it).
constexpr std::uint32_t kChain = 10'000;
constexpr std::uint32_t kTail = 1'000;
std::uint32_t shielded_blocks() {
  const char* v = std::getenv("BRELM_BENCH_SHIELDED_BLOCKS");
  const unsigned long n = v != nullptr ? std::strtoul(v, nullptr, 10) : kChain;
  return n == 0 || n > kChain ? kChain : static_cast<std::uint32_t>(n);
}

struct Wallet : kirrow_bench::BenchWallet {
  explicit Wallet(int accounts) : BenchWallet(kSeed, accounts, 0) {}
};

std::string chain_shape() {
  return std::to_string(shielded_blocks()) + "-" + std::to_string(kChain) + "-" + std::to_string(kTail);
}

// Under BRELM_BENCH_CHAIN_CACHE by the chain's shape, else under the build tree by the node binary's bytes
// (FNV-1a) and the shape.
fs::path chain_cache() {
  if (const char* shared = std::getenv("BRELM_BENCH_CHAIN_CACHE"); shared != nullptr && *shared != '\0')
    return fs::path(shared) / ("fresh-wallet-sync-" + chain_shape());
  std::ifstream in(norlad_process::kProgram, std::ios::binary);
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
    h ^= static_cast<unsigned char>(*it);
    h *= 0x100000001b3ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return platform::build_paths::binary_dir() / "bench-cache" / ("fresh-wallet-sync-" + std::string(buf) + "-" + chain_shape());
}

struct Node {
  norlad_process::RunPlace place;
  std::unique_ptr<norlad_process::Process> process;

  void start(const std::optional<std::string>& miner) {
    norlad_process::Env env = place.overrides();
    if (miner) env.emplace_back("NORLA_MINING__MINER_ADDRESS", *miner);
    process = std::make_unique<norlad_process::Process>(
        std::vector<std::string>{"-c", (norlad_process::kConfigDir / "regtest.toml").string(), "start"},
        norlad_process::child_environment(place.dir.path(), env));
    if (!process->wait_for(norlad_process::kStarted, norlad_process::kStartTimeout)) std::abort();
  }
  // In calls of `per_call` blocks, each answered within the call's timeout.
  void generate(std::uint32_t n, std::uint32_t per_call, const char* what) {
    const auto began = std::chrono::steady_clock::now();
    for (std::uint32_t done = 0; done < n;) {
      const std::uint32_t step = std::min<std::uint32_t>(per_call, n - done);
      std::string params = "[";
      params += std::to_string(step);
      params += ']';
      const std::string reply =
          norlad_process::rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", "generate", params,
                                   std::chrono::minutes(10));
      if (reply.find("\"result\":[") == std::string::npos) {
        // A failed build leaves no cache behind; the reply and the node's log say why.
        std::fprintf(stderr, "generate failed: %s\nthe node's output:\n%s\n", reply.c_str(),
                     process->output().c_str());
        std::abort();
      }
      done += step;
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      std::fprintf(stderr, "building the chain: %u of %u %s blocks, %.0f s\n", done, n, what, s);
    }
  }
  Node() {
    const fs::path cache = chain_cache();
    if (!fs::exists(cache / "state")) {
      std::fprintf(stderr, "building the chain in %s\n", cache.c_str());
      start(Wallet(1).first_address);
      generate(shielded_blocks(), 10, "shielded");
      process->stop(SIGINT);
      start(std::nullopt);
      generate(kChain - shielded_blocks() + kTail, 200, "transparent");
      process->stop(SIGINT);
      // Copied whole, then renamed: a build cut short leaves no cache behind.
      const fs::path partial = cache.string() + ".partial";
      fs::remove_all(partial);
      fs::create_directories(partial);
      fs::copy(place.dir.path() / "state", partial / "state", fs::copy_options::recursive);
      fs::rename(partial, cache);
    } else {
      fs::copy(cache / "state", place.dir.path() / "state", fs::copy_options::recursive);
    }
    start(std::nullopt);
  }
  ~Node() { process->stop(SIGINT); }
  kirrow_chain::ChainBackend backend() const { return kirrow_bench::chain_backend_of(place); }
};

Node& node() {
  static Node n;
  return n;
}

void BM_FreshWalletCatchesUpWith10000ShieldedBlocks(benchmark::State& state) {
  Node& n = node();
  const int accounts = static_cast<int>(state.range(0));
  std::uint32_t synced = 0;
  std::size_t notes = 0;
  state.SetLabel(std::to_string(shielded_blocks()) + " of " + std::to_string(kChain) + " blocks shielded");
  for (auto _ : state) {
    state.PauseTiming();
    Wallet wallet(accounts);
    kirrow_bench::CatchUp catch_up(n.backend(), wallet);
    state.ResumeTiming();
    auto r = catch_up.run();
    state.PauseTiming();
    // Every block stored and every note found, or the figure measures less than it claims.
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    auto full = catch_up.store.fully_scanned_height();
    synced = full.ok() && full->has_value() ? **full : 0;
    auto found = db::harvenel_received_nullifiers(**wallet.conn, dravo_client_sqlite::wallet::NullifierQuery::Unspent);
    notes = found.ok() ? found->size() : 0;
    const char* failed = synced < kChain || synced < *r   ? "blocks were left unscanned"
                         : notes != shielded_blocks() ? "the wallet did not find every note"
                                                      : nullptr;
    if (failed != nullptr) {
      state.SkipWithError(failed);
      break;
    }
    state.ResumeTiming();
  }
  state.counters["blocks_per_s"] =
      benchmark::Counter(static_cast<double>(synced) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["synced_height"] = synced;
  state.counters["notes"] = static_cast<double>(notes);
  state.counters["max_rss_mib"] = kirrow_bench::max_rss_mib();
}
BENCHMARK(BM_FreshWalletCatchesUpWith10000ShieldedBlocks)
    ->ArgName("accounts")
    ->Arg(1)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// Only the shielded blocks of the chain, as one range step over a pinned view (batches of the default size):
// the rate on blocks that each carry a note, whatever BRELM_BENCH_SHIELDED_BLOCKS leaves of the chain shielded.
void BM_FreshWalletScansTheShieldedBlocks(benchmark::State& state) {
  Node& n = node();
  const int accounts = static_cast<int>(state.range(0));
  const std::uint32_t blocks = shielded_blocks();
  state.SetLabel(std::to_string(blocks) + " shielded blocks");
  for (auto _ : state) {
    state.PauseTiming();
    Wallet wallet(accounts);
    ks::NodeSyncChain chain(n.backend(), **wallet.conn, *wallet.handle, wallet.stop.get_token());
    auto view = chain.pin();
    if (!view.ok()) std::abort();
    state.ResumeTiming();
    auto r = (*view)->scan_range(ks::ScanRange(1, blocks + 1, ks::ScanPriority::Historic), std::nullopt,
                                 ks::DEFAULT_RECOVER_BATCH_SIZE);
    state.PauseTiming();
    auto found = db::harvenel_received_nullifiers(**wallet.conn, dravo_client_sqlite::wallet::NullifierQuery::Unspent);
    if (!r.ok() || !found.ok() || found->size() != blocks) {
      state.SkipWithError("the shielded blocks were not all scanned");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["blocks_per_s"] =
      benchmark::Counter(static_cast<double>(blocks) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FreshWalletScansTheShieldedBlocks)
    ->ArgName("accounts")
    ->Arg(1)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

}  // namespace sync_fresh_wallet_bench
