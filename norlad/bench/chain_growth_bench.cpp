// How a running node's memory and state folder grow with its chain: one real `norlad` on regtest mines a
// chain of coinbase-only blocks in steps, and after every step the benchmark reads the process's resident set
// (VmRSS) and the size of its state folder. Each step is printed as one line ("blocks rss_mib folder_mib") on
// the standard error, the curve; the counters hold the first and last points, the growth per 1,000 blocks
// between them, the highest resident set in each half of the chain and the growth per 1,000 blocks between
// those two peaks (the resident set saws with each memtable flush, so its peaks show a creep that two single
// points hide), and the folder's size once the node has stopped. BRELM_BENCH_GROWTH_BLOCKS sets the chain's
// length (20,000 by default; 100,000 shows a long node's curve), BRELM_BENCH_GROWTH_STEP the step (1,000).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/test_support/norlad_process.hpp"

namespace chain_growth_bench {

namespace {

namespace fs = std::filesystem;
namespace np = norlad_process;

constexpr const char* kMiner = "tm9iMLAuYMzJ6jtFLcA7rzUmfreGuKvr7Ma";

std::uint64_t env_count(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  const std::uint64_t n = std::strtoull(v, nullptr, 10);
  return n > 0 ? n : fallback;
}

// The resident set of a running process, in MiB; 0 when it cannot be read.
double rss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;  // kB
  }
  return 0;
}

// The bytes of every regular file under `dir`, in MiB.
double folder_mib(const fs::path& dir) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code size_ec;
    if (it->is_regular_file(size_ec)) total += it->file_size(size_ec);
  }
  return static_cast<double>(total) / (1024.0 * 1024.0);
}

void BM_NodeMemoryAndStateFolderAlongItsChain(benchmark::State& state) {
  const std::uint64_t blocks = env_count("BRELM_BENCH_GROWTH_BLOCKS", 20'000);
  const std::uint64_t step = env_count("BRELM_BENCH_GROWTH_STEP", 1'000);
  state.SetLabel(std::to_string(blocks) + " blocks in steps of " + std::to_string(step));
  for (auto _ : state) {
    np::RunPlace place;
    const fs::path config = place.dir.path() / "norlad.toml";
    std::ofstream(config) << "[network]\nnetwork = \"Regtest\"\ninitial_testnet_peers = []\n"
                          << "[network.testnet_parameters.activation_heights]\nNU7 = 1\n"
                          << "[rpc]\nenable_cookie_auth = true\n"
                          << "[mining]\nminer_address = \"" << kMiner << "\"\n";
    auto node = std::make_unique<np::Process>(std::vector<std::string>{"-c", config.string(), "start"},
                                              np::child_environment(place.dir.path(), place.overrides()));
    if (!node->wait_for(np::kStarted, np::kStartTimeout)) {
      state.SkipWithError(("norlad did not start:\n" + node->output()).c_str());
      return;
    }
    const fs::path folder = place.dir.path() / "state";
    const double first_rss = rss_mib(node->pid());
    const double first_folder = folder_mib(folder);
    double last_rss = first_rss, last_folder = first_folder;
    double first_half_peak = first_rss, second_half_peak = 0;
    std::fprintf(stderr, "blocks rss_mib folder_mib\n0 %.1f %.1f\n", first_rss, first_folder);
    for (std::uint64_t done = 0; done < blocks;) {
      const std::uint64_t n = std::min(step, blocks - done);
      const std::string reply = np::rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", "generate",
                                             "[" + std::to_string(n) + "]", std::chrono::minutes(10));
      if (reply.find("\"result\":[") == std::string::npos) {
        state.SkipWithError(("generate failed: " + reply).c_str());
        return;
      }
      done += n;
      last_rss = rss_mib(node->pid());
      last_folder = folder_mib(folder);
      double& peak = 2 * done <= blocks ? first_half_peak : second_half_peak;
      peak = std::max(peak, last_rss);
      std::fprintf(stderr, "%llu %.1f %.1f\n", static_cast<unsigned long long>(done), last_rss, last_folder);
    }
    if (node->stop(SIGINT) != 0) {
      state.SkipWithError(("norlad did not stop cleanly:\n" + node->output()).c_str());
      return;
    }
    const double per_k = 1000.0 / static_cast<double>(blocks);
    state.counters["rss_mib_start"] = first_rss;
    state.counters["rss_mib_end"] = last_rss;
    state.counters["rss_mib_per_1k_blocks"] = (last_rss - first_rss) * per_k;
    state.counters["rss_peak_mib_first_half"] = first_half_peak;
    state.counters["rss_peak_mib_second_half"] = second_half_peak;
    state.counters["rss_peak_mib_per_1k_blocks"] = (second_half_peak - first_half_peak) * 2 * per_k;
    state.counters["folder_mib_end"] = last_folder;
    state.counters["folder_mib_per_1k_blocks"] = (last_folder - first_folder) * per_k;
    state.counters["folder_mib_after_stop"] = folder_mib(folder);
  }
}
BENCHMARK(BM_NodeMemoryAndStateFolderAlongItsChain)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);  // one chain per run

}  // namespace

}  // namespace chain_growth_bench
