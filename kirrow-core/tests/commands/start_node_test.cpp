// `kirrow start` against a real regtest `norlad` (free loopback ports, temporary state; blocks mined with
// `generate`): the wallet opens its RPC endpoint with a cookie, follows new blocks through the node's
// indexer stream, and stops cleanly on a signal, removing the cookie.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "../application/kirrow_process.hpp"
#include "norlad_process.hpp"

namespace {

using namespace std::chrono_literals;
using kirrow_test::TempDatadir;

// Generous: a loaded shared machine, not a speed claim.
constexpr auto kBound = 180s;

struct Node {
  norlad_process::RunPlace place;
  std::uint16_t indexer_port = norlad_process::free_loopback_ports().first;
  std::unique_ptr<norlad_process::Process> process;
  Node() {
    norlad_process::Env env = place.overrides();
    env.emplace_back("NORLA_RPC__INDEXER_LISTEN_ADDR", indexer_address());
    process = std::make_unique<norlad_process::Process>(
        std::vector<std::string>{"-c", (norlad_process::kConfigDir / "regtest.toml").string(), "start"},
        norlad_process::child_environment(place.dir.path, env));
    if (!process->wait_for(norlad_process::kStarted, norlad_process::kStartTimeout))
      throw std::runtime_error("norlad did not start:\n" + process->output());
  }
  ~Node() {
    if (process) {
      EXPECT_EQ(process->stop(SIGINT), 0) << process->output();
    }
  }
  std::string indexer_address() const { return "127.0.0.1:" + std::to_string(indexer_port); }
  std::filesystem::path cookie() const { return place.cookie_dir() / ".cookie"; }
  void generate(int n) const {
    const std::string answer = norlad_process::rpc_call(place.rpc_port, cookie(), "generate",
                                                           std::string("[").append(std::to_string(n)).append("]"));
    if (answer.find("HTTP/1.1 200") == std::string::npos || answer.find("\"error\":{") != std::string::npos)
      throw std::runtime_error("generate failed: " + answer);
  }
};

// The node's regtest schedule: every upgrade at height 1.
constexpr std::string_view kNodeSchedule =
    "\"5ba81b19:1\", \"76b809bb:1\", \"2bb40e60:1\", \"f5b9230b:1\", \"e9ff75a6:1\", \"c2d6d0b4:1\", "
    "\"c8e71055:1\", \"4dec4df0:1\", \"5437f330:1\", \"37a5165b:1\", \"77190ad9:1\"";

void write_wallet_config(const TempDatadir& d, const Node& node, std::string_view nuparams = kNodeSchedule) {
  std::ofstream(d.path / "kirrow.toml")
      << "[builder]\n[builder.limits]\n[consensus]\nnetwork = \"regtest\"\nregtest_nuparams = [" << nuparams
      << "]\n[database]\n[external]\n[features]\n"
         "as_of_version = \"0.1.0-beta.4\"\n[features.deprecated]\n[features.experimental]\n"
      << "[indexer]\nvalidator_address = \"127.0.0.1:" << node.place.rpc_port << "\"\n"
      << "validator_cookie_path = \"" << node.cookie().string() << "\"\n"
      << "[indexer.read_state_service]\ngrpc_address = \"" << node.indexer_address() << "\"\n"
      << "norla_state_path = \"" << (node.place.dir.path / "state").string() << "\"\n"
      << "[keystore]\nrequire_backup = false\n[note_management]\n[rpc]\nbind = [\"127.0.0.1:0\"]\n[sync]\n";
}

void prepare_wallet(const TempDatadir& d) {
  for (const char* cmd : {"generate-encryption-identity", "init-wallet-encryption"}) {
    const auto o = kirrow_test::run({"--datadir", d.str(), cmd}, {});
    ASSERT_EQ(o.status, 0) << cmd << ": " << o.err;
  }
}

class StartAgainstNode : public ::testing::TestWithParam<int> {};

TEST_P(StartAgainstNode, ServesFollowsNewBlocksAndStopsCleanly) {
  Node node;
  node.generate(3);
  TempDatadir dir;
  write_wallet_config(dir, node);
  prepare_wallet(dir);
  if (HasFatalFailure()) return;

  kirrow_test::Kirrow wallet({"--datadir", dir.str(), "start"});
  ASSERT_TRUE(wallet.wait_for_stderr("Spawned Kirrow tasks", kBound)) << wallet.stderr_so_far();
  EXPECT_NE(wallet.stderr_so_far().find("Opened RPC endpoint at 127.0.0.1:"), std::string::npos)
      << wallet.stderr_so_far();
  EXPECT_TRUE(std::filesystem::exists(dir.path / ".cookie"));

  // The wallet's tip follows the node's: three blocks on top of the three it started with.
  node.generate(3);
  ASSERT_TRUE(wallet.wait_for_stderr("New chain tip: 6 ", kBound)) << wallet.stderr_so_far();

  wallet.signal(GetParam());
  const auto outcome = wallet.finish();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.err.find("Shutting down Kirrow"), std::string::npos) << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path / ".cookie"));
  // The lock went with the process: another start-up step can take the data directory again.
  const auto again = kirrow_test::run({"--datadir", dir.str(), "init-wallet-encryption"}, {});
  EXPECT_EQ(again.err.find("already running"), std::string::npos) << again.err;
}

// A wallet that schedules the node's last upgrade later than the node does starts on a chain still below
// it, with the divergence pending, and stops with its own status once the chain reaches the upgrade.
TEST(StartAgainstNodeDivergence, StopsWhenTheChainReachesRulesItCannotInterpret) {
  Node node;
  TempDatadir dir;
  std::string later(kNodeSchedule);
  later.replace(later.find("77190ad9:1"), 10, "77190ad9:5");
  write_wallet_config(dir, node, later);
  prepare_wallet(dir);
  if (HasFatalFailure()) return;

  kirrow_test::Kirrow wallet({"--datadir", dir.str(), "start"});
  ASSERT_TRUE(wallet.wait_for_stderr("Spawned Kirrow tasks", kBound)) << wallet.stderr_so_far();
  EXPECT_NE(wallet.stderr_so_far().find("will operate normally until the chain reaches height 1,"), std::string::npos)
      << wallet.stderr_so_far();
  node.generate(1);
  const auto outcome = wallet.finish();
  EXPECT_EQ(outcome.status, 3) << outcome.err;
  EXPECT_NE(outcome.err.find("stopped: consensus divergence"), std::string::npos) << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path / ".cookie"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StartAgainstNode, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Sigterm" : "Sigint"; });

}  // namespace
