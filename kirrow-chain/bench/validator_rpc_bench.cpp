// The node client's tip read (`getbestblockheightandhash`) against a regtest `norlad` process: over the
// client's kept connection, and on a connection of its own with the cookie read and checked first, which
// is what every call cost when each had its own.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kirrow_chain/validator_rpc.hpp"
#include "platform/test_support/norlad_process.hpp"

namespace {

struct Node {
  norlad_process::RunPlace place;
  std::unique_ptr<norlad_process::Process> process;
  Node() {
    process = std::make_unique<norlad_process::Process>(
        std::vector<std::string>{"-c", (norlad_process::kConfigDir / "regtest.toml").string(), "start"},
        norlad_process::child_environment(place.dir.path(), place.overrides()));
    if (!process->wait_for(norlad_process::kStarted, norlad_process::kStartTimeout)) {
      std::fprintf(stderr, "norlad did not start:\n%s\n", process->output().c_str());
      std::abort();
    }
  }
  ~Node() { process->stop(SIGINT); }
  kirrow_chain::ValidatorRpcClient client() const {
    return kirrow_chain::ValidatorRpcClient::create("127.0.0.1:" + std::to_string(place.rpc_port), std::nullopt,
                                                    std::nullopt, place.cookie_dir() / ".cookie");
  }
};

Node& node() {
  static Node n;
  return n;
}

void BM_NodeTipKeptConnection(benchmark::State& state) {
  const auto client = node().client();
  for (auto _ : state)
    if (!client.get_best_block_height_and_hash().ok()) state.SkipWithError("the tip call failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NodeTipKeptConnection)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A client of its own per call: a new connection, and the cookie read with its liveness check.
void BM_NodeTipNewConnection(benchmark::State& state) {
  for (auto _ : state)
    if (!node().client().get_best_block_height_and_hash().ok()) state.SkipWithError("the tip call failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NodeTipNewConnection)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
