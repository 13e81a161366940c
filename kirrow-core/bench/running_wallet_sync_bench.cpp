// The running wallet as a user meets it: a regtest `norlad` with its indexer, and `kirrow start` as a
// separate process, each started by the benchmark. One iteration of `RunningWalletSyncsTransparentChain`:
//  - a fresh wallet (keys and one account, born before the chain) is started against a chain of 10,000
//    blocks and timed until `getwalletstatus` shows it fully synced at the node's tip;
//  - the wallet is stopped, the node mines 1,000 more blocks, and the restarted wallet is timed until it is
//    fully synced again (the backlog after a restart).
// `RestartedWalletCatchesUp` starts instead from a settled wallet of 1,000 or 10,000 blocks (one that ran
// until its data requests were all served, as a long-running wallet is stopped) and times its restart
// after 1,000 more blocks: to the first answer of its RPC, and to its catch-up.
// Every block's coinbase pays the wallet's transparent address: each block stores a wallet transaction and
// a transparent output (shielded coinbases cost the node a proof each, hours for such a chain). The status
// is asked every 100 ms throughout; `slowest_status_s` is its slowest answer.
//
// The chain and the never-started wallet that it pays are built once and kept under the build tree, or
// under BRELM_BENCH_CHAIN_CACHE, keyed by the chain's shape. BRELM_BENCH_BASELINE_KIRROW names another
// `kirrow` program (an older build, say) to run in the same process, alternating with this build's, for
// BRELM_BENCH_ROUNDS rounds (default 1); BRELM_BENCH_WALLET_LOG names a file for the restarted wallet's
// output. Run it pinned, e.g. `taskset -c 0-3 kirrow_core_bench
// --benchmark_filter='RunningWallet|RestartedWallet'`: both programs inherit the CPU set. The settled
// wallets are made by this build: a baseline must open its database.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_database.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"
#include "dravo_client_sqlite/wallet/transactions/status.hpp"
#include "dravo_client_sqlite/wallet/transparent/data_requests.hpp"
#include "platform/build_paths/build_paths.hpp"
#include "platform/json.hpp"
#include "platform/test_support/norlad_process.hpp"
#include "regtest_wallet_bench.hpp"

// Its own namespace keeps this file's helpers apart from the other files of a batched build.
namespace running_wallet_sync_bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kChain = 10'000;
constexpr std::uint32_t kBacklog = 1'000;
constexpr auto kSyncBound = std::chrono::minutes(30);

using regtest_wallet_bench::kirrow_binary;
using regtest_wallet_bench::labelled_program;
using regtest_wallet_bench::make_private_folder;
using regtest_wallet_bench::program;
using regtest_wallet_bench::write_private_text;

std::optional<platform::json::JsonValue> rpc_result(std::uint16_t port, const fs::path& cookie, const std::string& method,
                                                    const std::string& params = "[]",
                                                    std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  return regtest_wallet_bench::result_of(norlad_process::rpc_call(port, cookie, method, params, bound));
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "running wallet bench: %s\n", why.c_str());
  std::abort();
}

struct Node {
  norlad_process::RunPlace place;
  std::uint16_t indexer_port = norlad_process::free_loopback_ports().first;
  std::unique_ptr<norlad_process::Process> process;
  std::string miner;

  void start() {
    norlad_process::Env env = place.overrides();
    env.emplace_back("NORLA_RPC__INDEXER_LISTEN_ADDR", indexer_address());
    if (!miner.empty()) env.emplace_back("NORLA_MINING__MINER_ADDRESS", miner);
    process = std::make_unique<norlad_process::Process>(
        std::vector<std::string>{"-c", (norlad_process::kConfigDir / "regtest.toml").string(), "start"},
        norlad_process::child_environment(place.dir.path(), env));
    if (!process->wait_for(norlad_process::kStarted, norlad_process::kStartTimeout))
      fail("norlad did not start:\n" + process->output());
  }
  // Started on a copy of a cached chain's state, mining to the chain's address.
  void start_on_copy(const fs::path& state, const std::string& chain_miner) {
    miner = chain_miner;
    fs::copy(state, place.dir.path() / "state", fs::copy_options::recursive);
    start();
  }
  void stop() {
    if (process) process->stop(SIGINT);
    process.reset();
  }
  ~Node() { stop(); }
  std::string indexer_address() const { return "127.0.0.1:" + std::to_string(indexer_port); }
  fs::path cookie() const { return place.cookie_dir() / ".cookie"; }
  void generate(std::uint32_t n) {
    for (std::uint32_t done = 0; done < n;) {
      const std::uint32_t step = std::min<std::uint32_t>(200, n - done);
      std::string params = "[";
      params += std::to_string(step);
      params += ']';
      if (!rpc_result(place.rpc_port, cookie(), "generate", params, std::chrono::minutes(10)))
        fail("generate failed:\n" + process->output());
      done += step;
    }
  }
  std::string best_hash() {
    auto r = rpc_result(place.rpc_port, cookie(), "getbestblockhash");
    if (!r) fail("getbestblockhash failed");
    return r->string;
  }
};

void write_wallet_config(const fs::path& datadir, const Node& node, std::uint16_t rpc_port) {
  const regtest_wallet_bench::NodePlace place{node.place.rpc_port, node.cookie(), node.indexer_address(),
                                              node.place.dir.path() / "state"};
  if (!regtest_wallet_bench::write_wallet_config(datadir, place, rpc_port)) fail("cannot write " + datadir.string());
}

// One command of the wallet program run to its end; its standard output.
std::string run_command(const char* kirrow, const fs::path& datadir, const std::vector<std::string>& args) {
  auto out = regtest_wallet_bench::run_command(kirrow, datadir, args);
  if (!out) fail(std::string(kirrow) + " " + args.front() + " failed in " + datadir.string());
  return *out;
}

// A chain of blocks paying the wallet, and that wallet before its first start.
struct Chain {
  fs::path dir;  // holds state/, wallet/ and miner; settled-wallet/ once `settled_wallet` made it
  std::string miner;
  std::uint32_t blocks = 0;
};

fs::path cache_root() {
  if (const char* shared = std::getenv("BRELM_BENCH_CHAIN_CACHE"); shared != nullptr && *shared != '\0')
    return fs::path(shared);
  return platform::build_paths::binary_dir() / "bench-cache";
}

Chain build_chain(std::uint32_t blocks) {
  Chain out;
  out.blocks = blocks;
  out.dir = cache_root() / ("running-wallet-transparent-" + std::to_string(blocks));
  if (!fs::exists(out.dir / "miner")) {
    std::fprintf(stderr, "building the chain in %s\n", out.dir.c_str());
    Node node;
    const fs::path partial = out.dir.string() + ".partial";
    fs::remove_all(partial);
    make_private_folder(partial);
    make_private_folder(partial / "wallet");
    write_wallet_config(partial / "wallet", node, norlad_process::free_loopback_ports().first);
    for (const char* cmd : {"generate-encryption-identity", "init-wallet-encryption", "generate-mnemonic"})
      (void)run_command(kirrow_binary(), partial / "wallet", {cmd});
    const std::string address = run_command(kirrow_binary(), partial / "wallet", {"regtest", "generate-account-and-miner-address"});
    node.miner = address.substr(0, address.find_first_of("\r\n"));
    node.start();
    node.generate(blocks);
    node.stop();
    fs::copy(node.place.dir.path() / "state", partial / "state", fs::copy_options::recursive);
    if (!write_private_text(partial / "miner", node.miner)) fail("the chain's miner address could not be written");
    fs::rename(partial, out.dir);
  }
  std::ifstream(out.dir / "miner") >> out.miner;
  return out;
}

const Chain& chain() {
  static const Chain c = build_chain(kChain);
  return c;
}

// `kirrow start` on a copy of the cached wallet.
struct Wallet {
  norlad_process::TempDir dir{"kirrow-bench"};
  fs::path datadir = dir.path() / "wallet";
  std::uint16_t rpc_port = norlad_process::free_loopback_ports().first;
  std::unique_ptr<norlad_process::Process> process;
  const char* kirrow;

  Wallet(const Chain& c, const Node& node, const char* program, const char* from = "wallet") : kirrow(program) {
    fs::copy(c.dir / from, datadir, fs::copy_options::recursive);
    fs::remove(datadir / ".cookie");
    write_wallet_config(datadir, node, rpc_port);
  }
  void start() {
    fs::create_directories(dir.path() / "tmp");
    process = std::make_unique<norlad_process::Process>(
        std::vector<std::string>{"--datadir", datadir.string(), "start"},
        norlad_process::child_environment(dir.path(), {{"TMPDIR", (dir.path() / "tmp").string()}}), kirrow);
  }
  void stop() {
    if (process && process->stop(SIGINT) != 0) fail("the wallet did not stop cleanly:\n" + process->output());
    process.reset();
  }
  ~Wallet() {
    if (process) process->stop(SIGINT);
  }
  // Seconds from `began` to the first answer of `getwalletstatus`, asked every 2 ms. A client reads the
  // cookie once the wallet has written it: asked before, the call is refused, and the refusal delayed.
  double until_answering(Clock::time_point began) {
    for (;;) {
      if (fs::exists(datadir / ".cookie") &&
          rpc_result(rpc_port, datadir / ".cookie", "getwalletstatus", "[]", std::chrono::minutes(2)))
        return std::chrono::duration<double>(Clock::now() - began).count();
      if (Clock::now() - began > kSyncBound) fail("the wallet never answered:\n" + process->output());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Polls `getwalletstatus` until the wallet is fully synced at `best`; the seconds from `began`, and the
  // slowest answer into `slowest`.
  double until_synced(const std::string& best, Clock::time_point began, double& slowest) {
    for (;;) {
      const auto asked = Clock::now();
      auto st = rpc_result(rpc_port, datadir / ".cookie", "getwalletstatus", "[]", std::chrono::minutes(2));
      const auto answered = Clock::now();
      if (st) slowest = std::max(slowest, std::chrono::duration<double>(answered - asked).count());
      if (st) {
        const auto* tip = st->find("wallet_tip");
        const auto* hash = tip != nullptr ? tip->find("blockhash") : nullptr;
        const auto* height = tip != nullptr ? tip->find("height") : nullptr;
        const auto* full = st->find("fully_synced_height");
        if (hash != nullptr && hash->string == best && height != nullptr && full != nullptr &&
            full->uint == height->uint && st->find("sync_work_remaining") == nullptr)
          return std::chrono::duration<double>(answered - began).count();
      }
      if (answered - began > kSyncBound) fail("the wallet did not sync:\n" + process->output());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
};

void BM_RunningWalletSyncsTransparentChain(benchmark::State& state) {
  const int build = static_cast<int>(state.range(0));
  const char* kirrow = labelled_program(state, build);
  if (kirrow == nullptr) return;
  const Chain& c = chain();
  double fresh_s = 0, backlog_s = 0, slowest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Node node;
    node.start_on_copy(c.dir / "state", c.miner);
    Wallet wallet(c, node, kirrow);
    std::string best = node.best_hash();
    state.ResumeTiming();
    auto began = Clock::now();
    wallet.start();
    fresh_s = wallet.until_synced(best, began, slowest);
    state.PauseTiming();
    wallet.stop();
    node.generate(kBacklog);
    best = node.best_hash();
    state.ResumeTiming();
    began = Clock::now();
    wallet.start();
    backlog_s = wallet.until_synced(best, began, slowest);
    state.PauseTiming();
    if (const char* log = std::getenv("BRELM_BENCH_WALLET_LOG"); log != nullptr && *log != '\0')
      (void)write_private_text(log, wallet.process->output());
    wallet.stop();
    node.stop();
    state.ResumeTiming();
  }
  state.counters["fresh_blocks_per_s"] = kChain / fresh_s;
  state.counters["fresh_s"] = fresh_s;
  state.counters["backlog_blocks_per_s"] = kBacklog / backlog_s;
  state.counters["backlog_s"] = backlog_s;
  state.counters["slowest_status_s"] = slowest;
}

// How many transaction data requests the wallet database holds: the queued retrievals and the spend
// searches the data-requests task would serve now (address histories are not its work). Nothing when
// the file could not be read just now (the running wallet may be rolling a write back).
std::optional<std::size_t> data_requests_left(const fs::path& datadir) {
  namespace store = dravo_client_sqlite::wallet;
  auto conn = dravo_client_sqlite::sql::Connection::open((datadir / "wallet.db").string(),
                                                         dravo_client_sqlite::sql::Connection::OpenMode::ReadOnly);
  if (!conn) return std::nullopt;
  // The running wallet holds its file's write lock while it commits: wait for it rather than fail.
  if (!conn->execute_batch("PRAGMA busy_timeout = 10000;")) return std::nullopt;
  auto tip = store::chain_tip_height(*conn);
  if (!tip) return std::nullopt;
  if (!*tip) return 1;
  const auto network = kirrow_bench::regtest();
  auto queued = store::pending_data_requests(*conn, network);
  auto transparent = store::generate_transaction_data_requests(*conn, network, **tip);
  if (!queued || !transparent) return std::nullopt;
  std::size_t left = queued->size();
  for (const auto& r : *transparent) left += std::holds_alternative<store::SpendsOfOutput>(r) ? 1 : 0;
  return left;
}

// The wallet of `c` as a long-running wallet leaves it: started once, synced at the chain's tip and kept
// running until its data requests are all served, then stopped. Built with this build's program, once,
// and kept beside the chain.
fs::path settled_wallet(const Chain& c) {
  const fs::path settled = c.dir / "settled-wallet";
  if (fs::exists(settled / "wallet.db")) return settled;
  std::fprintf(stderr, "settling the wallet of %s\n", c.dir.c_str());
  Node node;
  node.start_on_copy(c.dir / "state", c.miner);
  Wallet wallet(c, node, kirrow_binary());
  const std::string best = node.best_hash();
  const auto began = Clock::now();
  wallet.start();
  double slowest = 0;
  (void)wallet.until_synced(best, began, slowest);
  while (data_requests_left(wallet.datadir) != std::size_t{0}) {
    if (Clock::now() - began > kSyncBound) fail("the wallet did not serve its data requests:\n" + wallet.process->output());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  wallet.stop();
  node.stop();
  const fs::path partial = settled.string() + ".partial";
  fs::remove_all(partial);
  fs::copy(wallet.datadir, partial, fs::copy_options::recursive);
  fs::remove(partial / ".cookie");
  fs::rename(partial, settled);
  return settled;
}

// The restart of a settled wallet of 1,000 or 10,000 blocks after the node mined 1,000 more: timed from
// the program's start until `getwalletstatus` first answers (`first_answer_s`) and until it shows the
// wallet fully synced at the new tip (`catch_up_s`, and `catch_up_blocks_per_s` over the 1,000 blocks);
// `requests_served_s` (untimed) is when its database holds no data request left to serve.
void BM_RestartedWalletCatchesUp(benchmark::State& state) {
  const auto blocks = static_cast<std::uint32_t>(state.range(0));
  const int build = static_cast<int>(state.range(1));
  const char* kirrow = labelled_program(state, build);
  if (kirrow == nullptr) return;
  static std::map<std::uint32_t, Chain> chains;
  if (!chains.contains(blocks)) chains.emplace(blocks, build_chain(blocks));
  const Chain& c = chains.at(blocks);
  const fs::path settled = settled_wallet(c);
  double first_s = 0, catch_up_s = 0, served_s = 0, slowest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Node node;
    node.start_on_copy(c.dir / "state", c.miner);
    node.generate(kBacklog);
    Wallet wallet(c, node, kirrow, settled.filename().c_str());
    const std::string best = node.best_hash();
    state.ResumeTiming();
    const auto began = Clock::now();
    wallet.start();
    first_s = wallet.until_answering(began);
    catch_up_s = wallet.until_synced(best, began, slowest);
    state.PauseTiming();
    // The data requests the new blocks raised are served in the background, after the catch-up.
    while (data_requests_left(wallet.datadir) != std::size_t{0}) {
      if (Clock::now() - began > kSyncBound) fail("the wallet did not serve its data requests:\n" + wallet.process->output());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // each look reads the wallet's file
    }
    served_s = std::chrono::duration<double>(Clock::now() - began).count();
    if (const char* log = std::getenv("BRELM_BENCH_WALLET_LOG"); log != nullptr && *log != '\0')
      (void)write_private_text(log, wallet.process->output());
    wallet.stop();
    node.stop();
    state.ResumeTiming();
  }
  state.counters["first_answer_s"] = first_s;
  state.counters["catch_up_s"] = catch_up_s;
  state.counters["catch_up_blocks_per_s"] = kBacklog / catch_up_s;
  state.counters["requests_served_s"] = served_s;
  state.counters["slowest_status_s"] = slowest;
}

void alternating(benchmark::internal::Benchmark* b) {
  const char* r = std::getenv("BRELM_BENCH_ROUNDS");
  const long rounds = r != nullptr ? std::max(1L, std::strtol(r, nullptr, 10)) : 1;
  const bool baseline = program(1) != nullptr;
  for (long i = 0; i < rounds; ++i) {
    b->Arg(0);
    if (baseline) b->Arg(1);
  }
}
void restarts(benchmark::internal::Benchmark* b) {
  const char* r = std::getenv("BRELM_BENCH_ROUNDS");
  const long rounds = r != nullptr ? std::max(1L, std::strtol(r, nullptr, 10)) : 1;
  const bool baseline = program(1) != nullptr;
  for (long i = 0; i < rounds; ++i)
    for (long blocks : {1'000L, 10'000L}) {
      b->Args({blocks, 0});
      if (baseline) b->Args({blocks, 1});
    }
}
BENCHMARK(BM_RestartedWalletCatchesUp)
    ->ArgNames({"blocks", "baseline"})
    ->Apply(restarts)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK(BM_RunningWalletSyncsTransparentChain)
    ->ArgName("baseline")
    ->Apply(alternating)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

}  // namespace running_wallet_sync_bench
