// `kirrow start` against a real regtest `norlad` (free loopback ports, temporary state; blocks mined with
// `generate`): the wallet opens its RPC endpoint with a cookie, follows new blocks through the node's
// indexer stream, and stops cleanly on a signal, removing the cookie.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "start_node.hpp"

namespace {

using namespace std::chrono_literals;
using kirrow_test::Node;
using kirrow_test::TempDatadir;
using kirrow_test::write_wallet_config;
using kirrow_test::kNodeSchedule;

// Generous: a loaded shared machine, not a speed claim.
constexpr auto kBound = 180s;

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
