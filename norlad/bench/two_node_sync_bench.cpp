// A fresh node syncing a regtest chain of 6,000 coinbase-only blocks from one peer over loopback, both the real
// `norlad` program: blocks per second from the fresh node's start-up line to its reaching the peer's tip, and
// the processor time the fresh node spent on it; and from the program's spawn, the time to its start-up line
// and to the first block it holds (polled every 20 ms), and the blocks per second to the tip. The fresh node
// runs on two processors (`taskset`), with or without a miner address (a node that mines builds block
// templates for its new tips). The serving peer's processor time over the same window is counted too: it pays
// for every block it serves.
//
// The chain is mined once and the peer's stopped state folder kept under the build tree, keyed by the norlad
// binary's contents; BRELM_BENCH_CHAIN_CACHE names another folder to keep it in, keyed by the chain's length alone,
// so that runs of two builds sync the same chain. The program run, the fresh node's processors and the `perf` runs
// over it (into <prefix>-<miner|no-miner>, and the peer's into <prefix>-peer-<miner|no-miner>) are chosen by the environment variables sync_nodes.hpp names.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/build_paths/build_paths.hpp"
#include "platform/test_support/norlad_process.hpp"
#include "sync_nodes.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace two_node_sync_bench {

namespace {

namespace fs = std::filesystem;
namespace np = norlad_process;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kChain = 6'000;
using sync_nodes::cpu_seconds;
using sync_nodes::Node;
using sync_nodes::program;
using sync_nodes::sync_cpus;

fs::path chain_cache() {
  const std::string name = "two-node-sync-" + std::to_string(kChain);
  if (const char* shared = std::getenv("BRELM_BENCH_CHAIN_CACHE"); shared != nullptr && *shared != '\0')
    return fs::path(shared) / name;
  std::ifstream in(program(), std::ios::binary);
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
    h ^= static_cast<unsigned char>(*it);
    h *= 0x100000001b3ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return platform::build_paths::binary_dir() / "bench-cache" / (name + "-" + buf);
}

// The peer: a node on a copy of the cached chain, which is mined first when there is none.
struct Peer {
  Node node;
  std::string error;

  Peer() {
    const fs::path cache = chain_cache();
    if (!fs::exists(cache / "state")) {
      std::fprintf(stderr, "mining the chain in %s\n", cache.c_str());
      node.start(std::nullopt, true);
      if (!node.started()) {
        error = "the mining node did not start:\n" + node.process->output();
        return;
      }
      for (std::uint32_t done = 0; done < kChain;) {
        const std::uint32_t step = std::min<std::uint32_t>(500, kChain - done);
        const std::string reply = node.call("generate", "[" + std::to_string(step) + "]", std::chrono::minutes(10));
        if (reply.find("\"result\":[") == std::string::npos) {
          error = "generate failed: " + reply;
          return;
        }
        done += step;
        std::fprintf(stderr, "mined %u of %u blocks\n", done, kChain);
      }
      node.stop();
      // Copied whole, then renamed: a run cut short leaves no cache behind.
      const fs::path partial = cache.string() + ".partial";
      fs::remove_all(partial);
      fs::create_directories(partial);
      fs::copy(node.place.dir.path() / "state", partial / "state", fs::copy_options::recursive);
      fs::rename(partial, cache);
    } else {
      fs::copy(cache / "state", node.place.dir.path() / "state", fs::copy_options::recursive);
    }
    node.start(std::nullopt, false, sync_nodes::peer_cpus());
    if (!node.started()) {
      error = "the peer did not start:\n" + node.process->output();
      return;
    }
    if (node.height() != kChain) error = "the peer holds " + std::to_string(node.height()) + " blocks";
  }
};

Peer& peer() {
  static Peer p;
  return p;
}

void BM_FreshNodeSyncsFromOnePeer(benchmark::State& state) {
  Peer& p = peer();
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  const bool miner = state.range(0) != 0;
  const std::string cpus = sync_cpus();
  state.SetLabel(std::to_string(kChain) + " blocks, processors " + cpus + (miner ? ", miner address" : ""));
  double seconds = 0, cpu = 0, peer_cpu = 0, from_spawn = 0, start_s = 0, first_block_s = 0;
  long long synced = 0, synced_from_spawn = 0;
  for (auto _ : state) {
    Node fresh;
    const auto spawned = Clock::now();
    fresh.start(p.node.place.p2p_port, miner, cpus);
    if (!fresh.started()) {
      state.SkipWithError(("the fresh node did not start:\n" + fresh.process->output()).c_str());
      return;
    }
    const auto began = Clock::now();
    std::optional<Clock::time_point> first_block;
    const double cpu_before = cpu_seconds(fresh.process->pid());
    const double peer_cpu_before = cpu_seconds(p.node.process->pid());
    const long long height_before = std::max(0LL, fresh.height());
    sync_nodes::PerfRuns perf(fresh, miner ? "miner" : "no-miner", cpus);
    sync_nodes::PerfRuns peer_perf(p.node, miner ? "peer-miner" : "peer-no-miner", sync_nodes::peer_cpus());
    long long height = height_before;
    if (height > 0) first_block = began;
    const auto limit = began + std::chrono::minutes(15);
    while (height < kChain && Clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      height = fresh.height();
      if (height > 0 && !first_block) first_block = Clock::now();
    }
    const auto ended = Clock::now();
    cpu += cpu_seconds(fresh.process->pid()) - cpu_before;
    peer_cpu += cpu_seconds(p.node.process->pid()) - peer_cpu_before;
    perf.stop();
    peer_perf.stop();
    if (height < kChain) {
      state.SkipWithError(("the fresh node stopped at height " + std::to_string(height)).c_str());
      return;
    }
    seconds += std::chrono::duration<double>(ended - began).count();
    synced += height - height_before;
    synced_from_spawn += height;
    from_spawn += std::chrono::duration<double>(ended - spawned).count();
    start_s += std::chrono::duration<double>(began - spawned).count();
    first_block_s += std::chrono::duration<double>(*first_block - spawned).count();
    state.SetIterationTime(std::chrono::duration<double>(ended - began).count());
  }
  state.counters["blocks_per_s"] = seconds > 0 ? static_cast<double>(synced) / seconds : 0;
  state.counters["cpu_s_per_sync"] = cpu / static_cast<double>(state.iterations());
  state.counters["peer_cpu_s_per_sync"] = peer_cpu / static_cast<double>(state.iterations());
  // From the program's spawn: to its start-up line, to the first block it holds, and to the peer's tip.
  state.counters["start_s"] = start_s / static_cast<double>(state.iterations());
  state.counters["first_block_s"] = first_block_s / static_cast<double>(state.iterations());
  state.counters["blocks_per_s_from_spawn"] = from_spawn > 0 ? static_cast<double>(synced_from_spawn) / from_spawn : 0;
}
BENCHMARK(BM_FreshNodeSyncsFromOnePeer)
    ->ArgName("miner")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)  // each run starts a node: repeat with --benchmark_repetitions
    ->UseManualTime();

}  // namespace

}  // namespace two_node_sync_bench
