// The running wallet as a user meets it: a regtest `norlad` with its indexer, and `kirrow start` as a
// separate process, each started by the benchmark. One iteration:
//  - a fresh wallet (keys and one account, born before the chain) is started against a chain of 10,000
//    blocks and timed until `getwalletstatus` shows it fully synced at the node's tip;
//  - the wallet is stopped, the node mines 1,000 more blocks, and the restarted wallet is timed until it is
//    fully synced again (the backlog after a restart).
// Every block's coinbase pays the wallet's transparent address: each block stores a wallet transaction and
// a transparent output (shielded coinbases cost the node a proof each, hours for such a chain). The status
// is asked every 100 ms throughout; `slowest_status_s` is its slowest answer.
//
// The chain and the never-started wallet that it pays are built once and kept under the build tree, or
// under BRELM_BENCH_CHAIN_CACHE, keyed by the chain's shape. BRELM_BENCH_BASELINE_KIRROW names another
// `kirrow` program (an older build, say) to run in the same process, alternating with this build's, for
// BRELM_BENCH_ROUNDS rounds (default 1); BRELM_BENCH_WALLET_LOG names a file for the restarted wallet's
// output. Run it pinned, e.g. `taskset -c 0-3 kirrow_core_bench
// --benchmark_filter=RunningWallet`: both programs inherit the CPU set.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

const char* kirrow_binary() {
  static const std::string path = platform::build_paths::program_path("kirrow");
  return path.c_str();
}

const char* program(int build) {
  if (build == 0) return kirrow_binary();
  const char* other = std::getenv("BRELM_BENCH_BASELINE_KIRROW");
  return other != nullptr && *other != '\0' ? other : nullptr;
}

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

// The chain of kChain blocks paying the wallet, and that wallet before its first start.
struct Chain {
  fs::path dir;  // holds state/, wallet/ and miner
  std::string miner;
};

fs::path cache_root() {
  if (const char* shared = std::getenv("BRELM_BENCH_CHAIN_CACHE"); shared != nullptr && *shared != '\0')
    return fs::path(shared);
  return platform::build_paths::binary_dir() / "bench-cache";
}

const Chain& chain() {
  static const Chain c = [] {
    Chain out;
    out.dir = cache_root() / ("running-wallet-transparent-" + std::to_string(kChain));
    if (!fs::exists(out.dir / "miner")) {
      std::fprintf(stderr, "building the chain in %s\n", out.dir.c_str());
      Node node;
      const fs::path partial = out.dir.string() + ".partial";
      fs::remove_all(partial);
      fs::create_directories(partial / "wallet");
      write_wallet_config(partial / "wallet", node, norlad_process::free_loopback_ports().first);
      for (const char* cmd : {"generate-encryption-identity", "init-wallet-encryption", "generate-mnemonic"})
        (void)run_command(kirrow_binary(), partial / "wallet", {cmd});
      const std::string address = run_command(kirrow_binary(), partial / "wallet", {"regtest", "generate-account-and-miner-address"});
      node.miner = address.substr(0, address.find_first_of("\r\n"));
      node.start();
      node.generate(kChain);
      node.stop();
      fs::copy(node.place.dir.path() / "state", partial / "state", fs::copy_options::recursive);
      std::ofstream(partial / "miner") << node.miner;
      fs::rename(partial, out.dir);
    }
    std::ifstream(out.dir / "miner") >> out.miner;
    return out;
  }();
  return c;
}

// `kirrow start` on a copy of the cached wallet.
struct Wallet {
  norlad_process::TempDir dir{"kirrow-bench"};
  fs::path datadir = dir.path() / "wallet";
  std::uint16_t rpc_port = norlad_process::free_loopback_ports().first;
  std::unique_ptr<norlad_process::Process> process;
  const char* kirrow;

  Wallet(const Chain& c, const Node& node, const char* program) : kirrow(program) {
    fs::copy(c.dir / "wallet", datadir, fs::copy_options::recursive);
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
  const char* kirrow = program(build);
  if (kirrow == nullptr) {
    state.SkipWithError("BRELM_BENCH_BASELINE_KIRROW names no other kirrow program");
    return;
  }
  state.SetLabel(build == 0 ? "this build" : std::string("baseline ") + kirrow);
  const Chain& c = chain();
  double fresh_s = 0, backlog_s = 0, slowest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Node node;
    node.miner = c.miner;
    fs::copy(c.dir / "state", node.place.dir.path() / "state", fs::copy_options::recursive);
    node.start();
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
      std::ofstream(log) << wallet.process->output();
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

void alternating(benchmark::internal::Benchmark* b) {
  const char* r = std::getenv("BRELM_BENCH_ROUNDS");
  const long rounds = r != nullptr ? std::max(1L, std::strtol(r, nullptr, 10)) : 1;
  const bool baseline = program(1) != nullptr;
  for (long i = 0; i < rounds; ++i) {
    b->Arg(0);
    if (baseline) b->Arg(1);
  }
}
BENCHMARK(BM_RunningWalletSyncsTransparentChain)
    ->ArgName("baseline")
    ->Apply(alternating)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

}  // namespace running_wallet_sync_bench
