// The indexer's chain-tip stream against a regtest `norlad` program on three processors (`taskset`): each
// stream is opened, its first tip read and the stream left, one after another on one channel. Counters: the
// node's processor time per stream (`node_us_per_stream`) and the streams served per second.
//
// BRELM_BENCH_BASELINE_NORLAD names another build's program, run as build 1 beside this build's (build 0),
// so that one run compares the two. BRELM_BENCH_RPC_CPUS picks the node's processors ("4,5,6"; the first
// three this process may use by default).
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>
#include <sched.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/test_support/norlad_process.hpp"
#include "proto/indexer.grpc.pb.h"
#include "sync_nodes.hpp"

// Its own namespace keeps this file's helpers apart from the other files of a batched build.
namespace indexer_stream_bench {

namespace {

namespace np = norlad_process;
namespace rpc = norla::indexer::rpc;

constexpr int kStreamsPerIteration = 50;

using sync_nodes::cpu_seconds;

struct Node : sync_nodes::RpcNode {
  std::unique_ptr<rpc::Indexer::Stub> stub;

  explicit Node(const char* binary) {
    auto port = np::free_loopback_ports().first;
    while (port == place.rpc_port || port == place.p2p_port) port = np::free_loopback_ports().first;
    const std::string addr = "127.0.0.1:" + std::to_string(port);
    start(binary, {{"NORLA_RPC__INDEXER_LISTEN_ADDR", addr}});
    if (!error.empty()) return;
    if (!process->wait_for("Opened RPC endpoint at " + addr, np::kStartTimeout)) {
      error = "norlad did not start its indexer endpoint:\n" + process->output();
      return;
    }
    stub = rpc::Indexer::NewStub(grpc::CreateChannel(addr, grpc::InsecureChannelCredentials()));
  }

  bool one_stream() const {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    auto reader = stub->ChainTipChange(&ctx, rpc::Empty{});
    rpc::BlockHashAndHeight tip;
    const bool got = reader->Read(&tip);
    ctx.TryCancel();
    (void)reader->Finish();
    return got;
  }
};

// Args: build (0 this one, 1 the baseline).
void BM_IndexerChainTipStream(benchmark::State& state) {
  const int build = static_cast<int>(state.range(0));
  Node* n = sync_nodes::node_for_case<Node>(state, build);
  if (n == nullptr) return;
  double cpu = 0;
  std::int64_t streams = 0;
  for (auto _ : state) {
    const double before = cpu_seconds(n->process->pid());
    for (int i = 0; i < kStreamsPerIteration; ++i) {
      if (!n->one_stream()) {
        state.SkipWithError("a stream sent no tip");
        return;
      }
    }
    cpu += cpu_seconds(n->process->pid()) - before;
    streams += kStreamsPerIteration;
  }
  state.counters["streams_per_s"] = benchmark::Counter(static_cast<double>(streams), benchmark::Counter::kIsRate);
  state.counters["node_us_per_stream"] = cpu * 1e6 / static_cast<double>(streams);
}
BENCHMARK(BM_IndexerChainTipStream)
    ->ArgNames({"build"})
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

}  // namespace

}  // namespace indexer_stream_bench
