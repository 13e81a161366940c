#pragma once
// What the benchmarks of two real `norlad` programs share: the program run, a regtest node with its own ports
// and folders, the syncing node's processors, its processor time from /proc, and the `perf` runs over it.
//
// BRELM_BENCH_NORLAD runs another norlad program (a build of another revision, for a comparison).
// BRELM_BENCH_SYNC_CPUS picks the syncing node's processors ("2,3"; the first two this process may use by
// default); BRELM_BENCH_PEER_CPUS pins the serving peer to its own (unpinned by default). BRELM_BENCH_SYNC_PERF names a file prefix: each run then records the syncing node's profile over the
// timed window with `perf record` (software clock, DWARF call graphs with the largest stack copy, so that deep
// verification stacks are not cut off; scripts/sync-profile-stages breaks it down) into <prefix>-<run>.data, at
// BRELM_BENCH_SYNC_PERF_HZ samples per second (200 by default); BRELM_BENCH_SYNC_PERF_EVENT records another event
// instead, at every occurrence ("context-switches" shows which waits hand the processor over).
// BRELM_BENCH_SYNC_PERF_STAT names a file prefix: each run then counts the syncing node's context switches over the
// timed window with `perf stat` into <prefix>-<run>.txt.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/test_support/norlad_process.hpp"

namespace sync_nodes {

namespace fs = std::filesystem;
namespace np = norlad_process;

// The regtest configuration's own miner address: the all-zero key hash, a transparent address.
inline constexpr const char* kMiner = "tm9iMLAuYMzJ6jtFLcA7rzUmfreGuKvr7Ma";

inline const char* program() {
  const char* other = std::getenv("BRELM_BENCH_NORLAD");
  return other != nullptr && *other != '\0' ? other : np::kProgram;
}

// The first `count` processors this process may run on ("0,1" style), or `fallback` when it has fewer.
inline std::string first_cpus(std::size_t count, const std::string& fallback) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::string out;
  std::size_t taken = 0;
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE && taken < count; ++c)
      if (CPU_ISSET(c, &set)) out += (taken++ ? "," : "") + std::to_string(c);
  return taken == count ? out : fallback;
}

// The syncing node's processors: the environment's list, else the first two this process may run on.
inline std::string sync_cpus() {
  if (const char* given = std::getenv("BRELM_BENCH_SYNC_CPUS"); given != nullptr && *given != '\0') return given;
  return first_cpus(2, "0,1");
}

// The RPC benchmarks' node processors: BRELM_BENCH_RPC_CPUS, else the first three this process may run on.
inline std::string rpc_cpus() {
  if (const char* given = std::getenv("BRELM_BENCH_RPC_CPUS"); given != nullptr && *given != '\0') return given;
  return first_cpus(3, "0,1,2");
}

// The program a case that compares two builds runs: this build's for 0, BRELM_BENCH_BASELINE_NORLAD's for 1
// (none when that is unset).
inline const char* program_of_build(int build) {
  if (build == 0) return np::kProgram;
  const char* other = std::getenv("BRELM_BENCH_BASELINE_NORLAD");
  return other != nullptr && *other != '\0' ? other : nullptr;
}

// A regtest node of the RPC benchmarks: the program of a build, on their processors, with the regtest
// configuration; `error` says why it cannot serve a case.
struct RpcNode {
  np::RunPlace place;
  std::unique_ptr<np::Process> process;
  std::string error;

  RpcNode() = default;
  RpcNode(const RpcNode&) = delete;
  RpcNode& operator=(const RpcNode&) = delete;
  ~RpcNode() {
    if (process) process->stop(SIGINT);
  }
  // Starts `binary` with `env` added to the node's own and waits for its start-up.
  void start(const char* binary, const np::Env& env) {
    np::Env all = place.overrides();
    all.insert(all.end(), env.begin(), env.end());
    process = std::make_unique<np::Process>(
        std::vector<std::string>{"-c", rpc_cpus(), binary, "-c", (np::kConfigDir / "regtest.toml").string(), "start"},
        np::child_environment(place.dir.path(), all), "/usr/bin/taskset");
    if (!process->wait_for(np::kStarted, np::kStartTimeout)) error = "norlad did not start:\n" + process->output();
  }
  std::string call(const std::string& method, const std::string& params = "[]") const {
    return np::rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", method, params, np::kMiningTimeout);
  }
};

// The node of the build a case runs, kept for every case of the file and made at the first; null, with the
// case marked skipped, when there is no such program or the node cannot serve.
template <class Node>
Node* node_for_case(benchmark::State& state, int build) {
  static std::map<int, std::unique_ptr<Node>> nodes;
  const char* binary = program_of_build(build);
  if (binary == nullptr) {
    state.SkipWithError("no baseline program (BRELM_BENCH_BASELINE_NORLAD)");
    return nullptr;
  }
  auto& slot = nodes[build];
  if (!slot) slot = std::make_unique<Node>(binary);
  if (!slot->error.empty()) {
    state.SkipWithError(slot->error.c_str());
    return nullptr;
  }
  return slot.get();
}

// The serving peer's processors: the environment's list, else none (the peer runs anywhere).
inline std::string peer_cpus() {
  const char* given = std::getenv("BRELM_BENCH_PEER_CPUS");
  return given != nullptr ? given : "";
}

// User and system time of a running process, in seconds.
inline double cpu_seconds(pid_t pid) {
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

// One regtest node: its own ports and folders, `peer` as its only initial peer.
struct Node {
  np::RunPlace place;
  std::unique_ptr<np::Process> process;

  void start(std::optional<std::uint16_t> peer, bool miner, const std::string& cpus = {}) {
    const fs::path config = place.dir.path() / "norlad.toml";
    std::ofstream(config) << np::regtest_node_config(peer, miner ? kMiner : "",
                                                   peer ? "peerset_initial_target_size = 1\n" : "");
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

// The `perf record` and `perf stat` runs the environment asks for over `node`, named after `run`; stopped
// (and their files written) on destruction. A node pinned to `cpus` is recorded on those processors rather than
// by its process id: `perf record -p` follows only the threads that exist when it attaches, and the verifiers'
// pool threads start later. The node's process id is written beside the profile (<prefix>-<run>.pid), and
// scripts/sync-profile-stages keeps that process's samples alone.
struct PerfRuns {
  std::optional<np::Process> record, stat;

  PerfRuns(const Node& node, const std::string& run, const std::string& cpus = {}) {
    const std::string pid = std::to_string(node.process->pid());
    if (const char* prefix = std::getenv("BRELM_BENCH_SYNC_PERF"); prefix != nullptr && *prefix != '\0') {
      const std::string out = std::string(prefix) + "-" + run + ".data";
      const char* hz = std::getenv("BRELM_BENCH_SYNC_PERF_HZ");
      const char* event = std::getenv("BRELM_BENCH_SYNC_PERF_EVENT");
      const bool every_event = event != nullptr && *event != '\0';
      std::vector<std::string> args{"record", "-e", every_event ? event : "cpu-clock"};
      if (every_event) {
        args.insert(args.end(), {"-c", "1"});
      } else {
        args.insert(args.end(), {"-F", hz != nullptr && *hz != '\0' ? hz : "200"});
      }
      args.insert(args.end(), {"-g", "--call-graph", "dwarf,65528", "-o", out});
      if (cpus.empty()) {
        args.insert(args.end(), {"-p", pid});
      } else {
        args.insert(args.end(), {"-C", cpus});
        std::ofstream(std::string(prefix) + "-" + run + ".pid") << pid << '\n';
      }
      record.emplace(std::move(args), np::child_environment(node.place.dir.path(), {}), "/usr/bin/perf");
    }
    if (const char* prefix = std::getenv("BRELM_BENCH_SYNC_PERF_STAT"); prefix != nullptr && *prefix != '\0') {
      const std::string out = std::string(prefix) + "-" + run + ".txt";
      stat.emplace(std::vector<std::string>{"stat", "-e", "context-switches", "-x", ",", "-o", out, "-p", pid},
                   np::child_environment(node.place.dir.path(), {}), "/usr/bin/perf");
    }
  }
  void stop() {
    if (record) (void)record->stop(SIGINT);
    if (stat) (void)stat->stop(SIGINT);
    record.reset();
    stat.reset();
  }
  ~PerfRuns() { stop(); }
};

}  // namespace sync_nodes
