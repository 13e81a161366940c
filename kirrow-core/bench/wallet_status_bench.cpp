// `getwalletstatus` as a client of the running wallet meets it: a regtest `norlad` that has mined 200 blocks
// to the wallet's account, and `kirrow start` synced to its tip, each a process of its own. The client
// keeps one connection to the wallet, so what is timed is the wallet's answer: one call per iteration, or
// one batch of 1,000 calls per iteration; beside it a batch of `z_listaccounts`, a read that asks the node
// nothing.
//
// BRELM_BENCH_BASELINE_KIRROW names another `kirrow` program (an older build, say), run on a copy of the
// same wallet against the same node, for the `baseline:1` cases. Run it pinned, e.g. `taskset -c 0-3
// kirrow_core_bench --benchmark_filter=WalletStatus`: the programs inherit the CPU set.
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
#include <string>
#include <thread>
#include <vector>

#include "platform/build_paths/build_paths.hpp"
#include "platform/base64.hpp"
#include "platform/json.hpp"
#include "platform/jsonrpc/cookie.hpp"
#include "platform/test_support/norlad_process.hpp"
#include "platform/test_support/raw_http_client.hpp"
#include "regtest_wallet_bench.hpp"

// Its own namespace keeps this file's helpers apart from the other files of a batched build.
namespace wallet_status_bench {

namespace {

namespace fs = std::filesystem;
namespace jr = platform::jsonrpc;
using regtest_wallet_bench::result_of;

constexpr std::uint32_t kBlocks = 200;
constexpr std::size_t kBatch = 1'000;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "wallet status bench: %s\n", why.c_str());
  std::abort();
}

using regtest_wallet_bench::kirrow_binary;

struct Node {
  norlad_process::RunPlace place;
  std::uint16_t indexer_port = norlad_process::free_loopback_ports().first;
  std::unique_ptr<norlad_process::Process> process;

  void start(const std::string& miner) {
    norlad_process::Env env = place.overrides();
    env.emplace_back("NORLA_RPC__INDEXER_LISTEN_ADDR", "127.0.0.1:" + std::to_string(indexer_port));
    env.emplace_back("NORLA_MINING__MINER_ADDRESS", miner);
    process = std::make_unique<norlad_process::Process>(
        std::vector<std::string>{"-c", (norlad_process::kConfigDir / "regtest.toml").string(), "start"},
        norlad_process::child_environment(place.dir.path(), env));
    if (!process->wait_for(norlad_process::kStarted, norlad_process::kStartTimeout))
      fail("norlad did not start:\n" + process->output());
  }
  ~Node() {
    if (process) process->stop(SIGINT);
  }
  fs::path cookie() const { return place.cookie_dir() / ".cookie"; }
  std::string call(const std::string& method, const std::string& params = "[]") const {
    const std::string answer = norlad_process::rpc_call(place.rpc_port, cookie(), method, params, std::chrono::minutes(5));
    if (!result_of(answer)) fail(method + " failed: " + answer);
    return answer;
  }
};

void write_wallet_config(const fs::path& datadir, const Node& node, std::uint16_t rpc_port) {
  const regtest_wallet_bench::NodePlace place{node.place.rpc_port, node.cookie(),
                                              "127.0.0.1:" + std::to_string(node.indexer_port),
                                              node.place.dir.path() / "state"};
  if (!regtest_wallet_bench::write_wallet_config(datadir, place, rpc_port)) fail("cannot write " + datadir.string());
}

std::string run_command(const fs::path& datadir, const std::vector<std::string>& args) {
  auto out = regtest_wallet_bench::run_command(kirrow_binary(), datadir, args);
  if (!out) fail("kirrow " + args.front() + " failed in " + datadir.string());
  return *out;
}

// A running wallet and one authorised connection to it.
struct Wallet {
  norlad_process::TempDir dir{"kirrow-status-bench"};
  fs::path datadir = dir.path() / "wallet";
  std::uint16_t rpc_port = norlad_process::free_loopback_ports().first;
  std::unique_ptr<norlad_process::Process> process;
  std::unique_ptr<norlad_test::RawConn> conn;
  std::string authorization;

  Wallet(const fs::path& created, const Node& node, const char* kirrow) {
    fs::copy(created, datadir, fs::copy_options::recursive);
    write_wallet_config(datadir, node, rpc_port);
    fs::create_directories(dir.path() / "tmp");
    process = std::make_unique<norlad_process::Process>(
        std::vector<std::string>{"--datadir", datadir.string(), "start"},
        norlad_process::child_environment(dir.path(), {{"TMPDIR", (dir.path() / "tmp").string()}}), kirrow);
    if (!process->wait_for("Spawned Kirrow tasks", std::chrono::seconds(240)))
      fail("kirrow did not start:\n" + process->output());
    auto credential = jr::read_cookie_file(datadir / jr::kCookieFileName);
    if (!credential.ok()) fail("no wallet cookie: " + credential.error().message());
    authorization = "Basic " + platform::base64_encode(credential.value().view());
    conn = std::make_unique<norlad_test::RawConn>(rpc_port);
    if (!conn->ok()) fail("cannot connect to the wallet");
  }
  ~Wallet() {
    conn.reset();
    if (process) process->stop(SIGINT);
  }
  std::string ask(const std::string& body) {
    conn->send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: " + authorization +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    return conn->read_response(120'000);
  }
  void until_synced(const std::string& best) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    for (;;) {
      const auto st = result_of(ask(R"({"jsonrpc":"2.0","id":1,"method":"getwalletstatus","params":[]})"));
      if (st) {
        const auto* tip = st->find("wallet_tip");
        const auto* hash = tip != nullptr ? tip->find("blockhash") : nullptr;
        const auto* locked = st->find("locked");
        if (hash != nullptr && hash->string == best && st->find("sync_work_remaining") == nullptr && locked != nullptr &&
            !locked->boolean)
          return;
      }
      if (std::chrono::steady_clock::now() > deadline) fail("the wallet did not sync:\n" + process->output());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
};

struct Setup {
  Node node;
  norlad_process::TempDir created{"kirrow-status-bench-created"};
  std::string best;
  std::map<int, std::unique_ptr<Wallet>> wallets;

  Setup() {
    const fs::path w = created.path() / "wallet";
    regtest_wallet_bench::make_private_folder(w);
    write_wallet_config(w, node, norlad_process::free_loopback_ports().first);
    for (const char* cmd : {"generate-encryption-identity", "init-wallet-encryption", "generate-mnemonic"}) (void)run_command(w, {cmd});
    const std::string address = run_command(w, {"regtest", "generate-account-and-miner-address"});
    node.start(address.substr(0, address.find_first_of("\r\n")));
    node.call("generate", "[" + std::to_string(kBlocks) + "]");
    const auto r = result_of(node.call("getbestblockhash"));
    best = r->string;
  }
  Wallet& wallet(int build, const char* kirrow) {
    // One wallet runs at a time: the other's sync would share the machine with the one measured.
    for (auto it = wallets.begin(); it != wallets.end();) it = it->first == build ? std::next(it) : wallets.erase(it);
    auto& w = wallets[build];
    if (!w) {
      w = std::make_unique<Wallet>(created.path() / "wallet", node, kirrow);
      w->until_synced(best);
    }
    return *w;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

const char* prepared(benchmark::State& state) {
  const int build = static_cast<int>(state.range(0));
  const char* kirrow = regtest_wallet_bench::labelled_program(state, build);
  if (kirrow == nullptr) return nullptr;
  return kirrow;
}

bool answered(const std::string& answer) {
  return answer.compare(0, 12, "HTTP/1.1 200") == 0 && answer.find("\"node_tip\"") != std::string::npos &&
         answer.find("\"error\":{") == std::string::npos;
}

void BM_WalletStatusCall(benchmark::State& state) {
  const char* kirrow = prepared(state);
  if (kirrow == nullptr) return;
  Wallet& w = setup().wallet(static_cast<int>(state.range(0)), kirrow);
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"getwalletstatus","params":[]})";
  for (auto _ : state) {
    if (!answered(w.ask(call))) {
      state.SkipWithError("getwalletstatus failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WalletStatusCall)->ArgName("baseline")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A batch of 1,000 calls of `method`, which answers a record with `member`.
void batch_of(benchmark::State& state, const std::string& method, const std::string& member) {
  const char* kirrow = prepared(state);
  if (kirrow == nullptr) return;
  Wallet& w = setup().wallet(static_cast<int>(state.range(0)), kirrow);
  std::string batch = "[";
  for (std::size_t i = 0; i < kBatch; ++i) {
    if (i != 0) batch += ',';
    batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":")" + method + R"(","params":[]})";
  }
  batch += ']';
  const std::string key = "\"" + member + "\"";
  for (auto _ : state) {
    const std::string answer = w.ask(batch);
    std::size_t answers = 0;
    for (auto at = answer.find(key); at != std::string::npos; at = answer.find(key, at + 1)) ++answers;
    if (answer.compare(0, 12, "HTTP/1.1 200") != 0 || answers != kBatch) {
      std::fprintf(stderr, "wallet status bench: %zu answers of %zu; the answer begins:\n%s\n", answers, kBatch,
                   answer.substr(0, 2000).c_str());
      state.SkipWithError("the batch failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_WalletStatusBatch(benchmark::State& state) { batch_of(state, "getwalletstatus", "node_tip"); }
BENCHMARK(BM_WalletStatusBatch)->ArgName("baseline")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A read method of the same wallet that asks the node nothing, for comparison.
void BM_WalletListAccountsBatch(benchmark::State& state) { batch_of(state, "z_listaccounts", "account_uuid"); }
BENCHMARK(BM_WalletListAccountsBatch)->ArgName("baseline")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace wallet_status_bench
