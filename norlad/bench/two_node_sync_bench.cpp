// A fresh node syncing a regtest chain of 6,000 coinbase-only blocks from one peer over loopback, both the real
// `norlad` program: blocks per second from the fresh node's start-up line to its reaching the peer's tip, and
// the processor time the fresh node spent on it; and from the program's spawn, the time to its start-up line
// and to the first block it holds (polled every 20 ms), and the blocks per second to the tip. The fresh node
// runs on two processors (`taskset`), with or without a miner address (a node that mines builds block
// templates for its new tips).
//
// The chain is mined once and the peer's stopped state folder kept under the build tree, keyed by the norlad
// binary's contents; BRELM_BENCH_CHAIN_CACHE names another folder to keep it in, keyed by the chain's length alone,
// so that runs of two builds sync the same chain. BRELM_BENCH_NORLAD runs another norlad program for both nodes (a
// build of another revision, for a comparison). BRELM_BENCH_SYNC_CPUS picks the fresh node's processors ("2,3"; the
// first two this process may use by default). BRELM_BENCH_SYNC_PERF names a file prefix: each run then records the
// fresh node's profile over the timed window with `perf record` (software clock, DWARF call graphs with the largest
// stack copy, so that deep verification stacks are not cut off; scripts/sync-profile-stages breaks it down) into
// <prefix>-<miner|no-miner>.data, at BRELM_BENCH_SYNC_PERF_HZ samples per second (200 by default);
// BRELM_BENCH_SYNC_PERF_EVENT records another event instead, at every occurrence ("context-switches" shows which
// waits hand the processor over). BRELM_BENCH_SYNC_PERF_STAT names a file prefix: each run then counts the fresh
// node's context switches over the timed window with `perf stat` into <prefix>-<miner|no-miner>.txt.
#include <benchmark/benchmark.h>
#include <sched.h>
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

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace two_node_sync_bench {

namespace {

namespace fs = std::filesystem;
namespace np = norlad_process;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kChain = 6'000;
// The regtest configuration's own miner address: the all-zero key hash, a transparent address.
constexpr const char* kMiner = "tm9iMLAuYMzJ6jtFLcA7rzUmfreGuKvr7Ma";

const char* program() {
  const char* other = std::getenv("BRELM_BENCH_NORLAD");
  return other != nullptr && *other != '\0' ? other : np::kProgram;
}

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

// The fresh node's processors: the environment's list, else the first two this process may run on.
std::string sync_cpus() {
  if (const char* given = std::getenv("BRELM_BENCH_SYNC_CPUS"); given != nullptr && *given != '\0') return given;
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
  if (cpus.size() < 2) return "0,1";
  return std::to_string(cpus[0]) + "," + std::to_string(cpus[1]);
}

// User and system time of a running process, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name is in parentheses and may hold spaces: the fields counted from the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  unsigned long long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// One regtest node of this benchmark: its own ports and folders, `peer` as its only initial peer.
struct Node {
  np::RunPlace place;
  std::unique_ptr<np::Process> process;

  void start(std::optional<std::uint16_t> peer, bool miner, const std::string& cpus = {}) {
    const fs::path config = place.dir.path() / "norlad.toml";
    std::ofstream(config) << "[network]\nnetwork = \"Regtest\"\n"
                          << "initial_testnet_peers = ["
                          << (peer ? "\"127.0.0.1:" + std::to_string(*peer) + "\"" : std::string()) << "]\n"
                          << "max_connections_per_ip = 8\n"
                          << (peer ? "peerset_initial_target_size = 1\n" : "")
                          << "[network.testnet_parameters.activation_heights]\nNU7 = 1\n"
                          << "[rpc]\nenable_cookie_auth = true\n"
                          << (miner ? std::string("[mining]\nminer_address = \"") + kMiner + "\"\n" : std::string());
    std::vector<std::string> args{"-c", config.string(), "start"};
    const char* run = program();
    if (!cpus.empty()) {
      args.insert(args.begin(), {"-c", cpus, program()});
      run = "/usr/bin/taskset";
    }
    process = std::make_unique<np::Process>(args, np::child_environment(place.dir.path(), place.overrides()), run);
  }
  bool started() { return process->wait_for(np::kStarted, np::kStartTimeout); }
  void stop() {
    if (process) process->stop(SIGINT);
    process.reset();
  }
  ~Node() { stop(); }
  std::string call(const std::string& method, const std::string& params = "[]",
                   std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return np::rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", method, params, timeout);
  }
  long long height() { return np::integer_result(call("getblockcount")); }
};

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
    node.start(std::nullopt, false);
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
  double seconds = 0, cpu = 0, from_spawn = 0, start_s = 0, first_block_s = 0;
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
    const long long height_before = std::max(0LL, fresh.height());
    std::optional<np::Process> perf;
    if (const char* prefix = std::getenv("BRELM_BENCH_SYNC_PERF"); prefix != nullptr && *prefix != '\0') {
      const std::string out = std::string(prefix) + (miner ? "-miner" : "-no-miner") + ".data";
      const char* hz = std::getenv("BRELM_BENCH_SYNC_PERF_HZ");
      const char* event = std::getenv("BRELM_BENCH_SYNC_PERF_EVENT");
      const bool every_event = event != nullptr && *event != '\0';
      std::vector<std::string> args{"record", "-e", every_event ? event : "cpu-clock"};
      if (every_event) {
        args.insert(args.end(), {"-c", "1"});
      } else {
        args.insert(args.end(), {"-F", hz != nullptr && *hz != '\0' ? hz : "200"});
      }
      args.insert(args.end(),
                  {"-g", "--call-graph", "dwarf,65528", "-o", out, "-p", std::to_string(fresh.process->pid())});
      perf.emplace(std::move(args),
                   np::child_environment(fresh.place.dir.path(), {}), "/usr/bin/perf");
    }
    std::optional<np::Process> stat;
    if (const char* prefix = std::getenv("BRELM_BENCH_SYNC_PERF_STAT"); prefix != nullptr && *prefix != '\0') {
      const std::string out = std::string(prefix) + (miner ? "-miner" : "-no-miner") + ".txt";
      stat.emplace(std::vector<std::string>{"stat", "-e", "context-switches", "-x", ",", "-o", out, "-p",
                                            std::to_string(fresh.process->pid())},
                   np::child_environment(fresh.place.dir.path(), {}), "/usr/bin/perf");
    }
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
    if (perf) (void)perf->stop(SIGINT);
    if (stat) (void)stat->stop(SIGINT);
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
