// `getblock` against a regtest `norlad` program on three processors (`taskset`): the hex form (verbosity 0)
// and the object (verbosity 1), from one client and from eight at once, each client on a kept-alive
// connection of its own, asking for the blocks of a short mined chain in turn. Counters: the node's processor
// time per call (`node_us_per_call`) and the calls answered per second (`calls_per_s`).
//
// BRELM_BENCH_BASELINE_NORLAD names another build's program, run as build 1 beside this build's (build 0),
// so that one run compares the two. BRELM_BENCH_RPC_CPUS picks the node's processors ("4,5,6"; the first
// three this process may use by default).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base64.hpp"
#include "platform/test_support/norlad_process.hpp"
#include "platform/test_support/raw_http_client.hpp"
#include "sync_nodes.hpp"

// Its own namespace keeps this file's helpers apart from the other files of a batched build.
namespace getblock_rpc_bench {

namespace {

namespace fs = std::filesystem;
namespace np = norlad_process;

constexpr int kBlocks = 20;
constexpr int kCallsPerClient = 200;
using sync_nodes::kMiner;

using sync_nodes::cpu_seconds;

struct Node : sync_nodes::RpcNode {
  std::vector<std::string> hashes;
  std::string authorization;

  explicit Node(const char* binary) {
    start(binary, {{"NORLA_MINING__MINER_ADDRESS", kMiner}});
    if (!error.empty()) return;
    const std::string mined = call("generate", "[" + std::to_string(kBlocks) + "]");
    const std::regex hash("\"([0-9a-f]{64})\"");
    for (std::sregex_iterator it(mined.begin(), mined.end(), hash), end; it != end; ++it) hashes.push_back((*it)[1]);
    if (hashes.size() != kBlocks) error = "generate failed: " + mined;
    std::ifstream in(place.cookie_dir() / ".cookie");
    std::string cookie;
    std::getline(in, cookie);
    authorization = platform::base64_encode(cookie);
  }
};

// One client's calls on its own kept-alive connection; false when an answer was not a result.
bool client_calls(const Node& n, int verbosity, int first) {
  norlad_test::RawConn conn(n.place.rpc_port);
  if (!conn.ok()) return false;
  for (int i = 0; i < kCallsPerClient; ++i) {
    const std::string& hash = n.hashes[static_cast<std::size_t>(first + i) % n.hashes.size()];
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"getblock","params":[")" + hash + "\"," +
                             std::to_string(verbosity) + "]}";
    conn.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Basic " +
              n.authorization + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    const std::string answer = conn.read_response(60'000);
    if (answer.find("HTTP/1.1 200") != 0 || answer.find("\"result\":") == std::string::npos) return false;
  }
  return true;
}

// Args: build (0 this one, 1 the baseline; the two alternate), verbosity, clients.
void BM_GetBlock(benchmark::State& state) {
  const int build = static_cast<int>(state.range(0));
  const int verbosity = static_cast<int>(state.range(1));
  const int clients = static_cast<int>(state.range(2));
  Node* n = sync_nodes::node_for_case<Node>(state, build);
  if (n == nullptr) return;
  double cpu = 0;
  std::int64_t calls = 0;
  for (auto _ : state) {
    const double before = cpu_seconds(n->process->pid());
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&, c] {
        if (!client_calls(*n, verbosity, c * 7)) ok = false;
      });
    for (auto& t : threads) t.join();
    cpu += cpu_seconds(n->process->pid()) - before;
    calls += static_cast<std::int64_t>(clients) * kCallsPerClient;
    if (!ok) {
      state.SkipWithError("a getblock call failed");
      return;
    }
  }
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
  state.counters["node_us_per_call"] = cpu * 1e6 / static_cast<double>(calls);
}
BENCHMARK(BM_GetBlock)
    ->ArgNames({"build", "verbosity", "clients"})
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

}  // namespace getblock_rpc_bench
