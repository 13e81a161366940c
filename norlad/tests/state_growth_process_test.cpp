// A running node's state folder stays bounded by its write-ahead log budget as its chain grows: one real
// `norlad` on regtest mines a long chain of coinbase-only blocks in steps, and after every step its state
// folder holds no more than the stored data (the folder once the node has stopped) and the 64 MiB the
// write-ahead log may take before the column families behind its oldest file are flushed.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/test_support/norlad_process.hpp"

namespace {

using namespace norlad_process;

constexpr const char* kMiner = "tm9iMLAuYMzJ6jtFLcA7rzUmfreGuKvr7Ma";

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

TEST(StateGrowth, TheStateFolderOfARunningNodeStaysWithinItsLogBudget) {
  RunPlace place;
  const fs::path config = place.dir.path() / "norlad.toml";
  std::ofstream(config) << "[network]\nnetwork = \"Regtest\"\ninitial_testnet_peers = []\n"
                        << "[network.testnet_parameters.activation_heights]\nNU7 = 1\n"
                        << "[rpc]\nenable_cookie_auth = true\n"
                        << "[mining]\nminer_address = \"" << kMiner << "\"\n";
  auto node = std::make_unique<Process>(std::vector<std::string>{"-c", config.string(), "start"},
                                        child_environment(place.dir.path(), place.overrides()));
  ASSERT_TRUE(node->wait_for(kStarted, kStartTimeout)) << node->output();
  const fs::path folder = place.dir.path() / "state";

  // Well past the point where the log budget is reached: without the bound the folder holds every log file
  // since the start, about 4 MiB per 1,000 blocks.
  constexpr int kSteps = 14;
  constexpr int kBlocksPerStep = 2'000;
  std::vector<double> sizes;
  for (int step = 0; step < kSteps; ++step) {
    const std::string answer = rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", "generate",
                                        "[" + std::to_string(kBlocksPerStep) + "]", std::chrono::minutes(10));
    ASSERT_NE(answer.find("\"result\":["), std::string::npos) << answer << "\n" << node->output();
    sizes.push_back(folder_mib(folder));
  }
  const std::string log = node->output();
  ASSERT_EQ(node->stop(SIGINT), 0) << node->output();
  const double stored = folder_mib(folder);

  constexpr double kLogBudgetMib = 64;
  constexpr double kMarginMib = 8;  // the log file being written, manifests, options, the backup folder
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_LE(sizes[i], stored + kLogBudgetMib + kMarginMib)
        << "after " << (i + 1) * kBlocksPerStep << " blocks the running node's state folder held " << sizes[i]
        << " MiB; stopped, it holds " << stored << " MiB\n"
        << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
  }
}

}  // namespace
