// `submitblock` against a regtest `norlad` program on three processors (`taskset`): each call submits the
// block of a template fetched just before, so every call extends the chain. Counters: the node's processor
// time over the submit calls alone (`node_us_per_submit`), over the template fetch, the submit and what they
// start (`node_us_per_block`, the work an accepted block costs the node), and the blocks accepted per second.
//
// BRELM_BENCH_BASELINE_NORLAD names another build's program, run as build 1 beside this build's (build 0),
// so that one run compares the two. BRELM_BENCH_RPC_CPUS picks the node's processors ("4,5,6"; the first
// three this process may use by default).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../tests/node_process_support.hpp"
#include "platform/hex.hpp"
#include "platform/test_support/norlad_process.hpp"
#include "sync_nodes.hpp"

// Its own namespace keeps this file's helpers apart from the other files of a batched build.
namespace submitblock_rpc_bench {

namespace {

namespace np = norlad_process;

constexpr int kBlocksPerIteration = 20;
using sync_nodes::kMiner;

using sync_nodes::cpu_seconds;

struct Node : sync_nodes::RpcNode {
  explicit Node(const char* binary) {
    start(binary, {{"NORLA_MINING__MINER_ADDRESS", kMiner}});
    if (!error.empty()) return;
    const std::string mined = call("generate", "[2]");
    if (mined.find("\"result\":[") == std::string::npos) error = "generate failed: " + mined;
  }
};

// Args: build (0 this one, 1 the baseline).
void BM_SubmitBlock(benchmark::State& state) {
  const int build = static_cast<int>(state.range(0));
  Node* n = sync_nodes::node_for_case<Node>(state, build);
  if (n == nullptr) return;
  double submit_cpu = 0;
  double block_cpu = 0;
  std::int64_t blocks = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBlocksPerIteration; ++i) {
      const double start = cpu_seconds(n->process->pid());
      const auto t = np::rpc_result(n->place, "getblocktemplate");
      if (t.find("coinbasetxn") == nullptr) {
        state.SkipWithError("getblocktemplate failed");
        return;
      }
      const std::string params = "[\"" + platform::hex_encode(node_process_support::block_of_template(t)) + "\"]";
      const double before = cpu_seconds(n->process->pid());
      const std::string answer = n->call("submitblock", params);
      const double after = cpu_seconds(n->process->pid());
      if (answer.find("\"result\":null") == std::string::npos) {
        state.SkipWithError(("submitblock failed: " + answer).c_str());
        return;
      }
      submit_cpu += after - before;
      block_cpu += after - start;
      ++blocks;
    }
  }
  state.counters["blocks_per_s"] = benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kIsRate);
  state.counters["node_us_per_submit"] = submit_cpu * 1e6 / static_cast<double>(blocks);
  state.counters["node_us_per_block"] = block_cpu * 1e6 / static_cast<double>(blocks);
}
BENCHMARK(BM_SubmitBlock)->ArgNames({"build"})->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

}  // namespace submitblock_rpc_bench
