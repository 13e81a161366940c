// The comparison of the node's upgrade table with this build's schedule, and the texts it yields.
#include "commands/start_checks.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "commands/state_leftovers.hpp"
#include "platform/forced_exit.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace kc = kirrow_core::commands;
using dravo_protocol::NetworkUpgrade;
using dravo_protocol::WalletNetwork;

namespace {

// Regtest with every upgrade up to NU6.1 at height 1 and the later ones unscheduled.
WalletNetwork network() {
  WalletNetwork::RegtestHeights h{};
  for (std::size_t i = 0; i <= static_cast<std::size_t>(NetworkUpgrade::Nu6_1); ++i) h[i] = 1;
  return WalletNetwork::regtest(h);
}

std::string key_of(NetworkUpgrade u) {
  char id[9];
  std::snprintf(id, sizeof id, "%08x", dravo_protocol::consensus_branch_id(dravo_protocol::upgrade_branch(u)));
  return id;
}

// The node's table that agrees with `network()`.
std::map<std::string, kirrow_chain::NetworkUpgradeInfo> agreeing() {
  std::map<std::string, kirrow_chain::NetworkUpgradeInfo> t;
  for (std::size_t i = 0; i <= static_cast<std::size_t>(NetworkUpgrade::Nu6_1); ++i)
    t[key_of(static_cast<NetworkUpgrade>(i))] = {std::string("U").append(std::to_string(i)), 1, "active"};
  return t;
}

platform::Result<std::uint32_t, kirrow_core::WalletError> tip(std::uint32_t h) { return h; }

}  // namespace

TEST(StartChecks, BranchIdKeys) {
  struct Case {
    std::string key;
    std::optional<std::uint32_t> value;
    std::string error;
  };
  const Case cases[] = {
      {"5ba81b19", 0x5ba81b19, ""},
      {"5BA81B19", 0x5ba81b19, ""},
      {"+ff", 0xff, ""},
      {"ffffffff", 0xffffffff, ""},
      {"00000000ffffffff", 0xffffffff, ""},
      {"", std::nullopt, "cannot parse integer from empty string"},
      {"+", std::nullopt, "invalid digit found in string"},
      {"-1", std::nullopt, "invalid digit found in string"},
      {"0x10", std::nullopt, "invalid digit found in string"},
      {"++1", std::nullopt, "invalid digit found in string"},
      {"100000000", std::nullopt, "number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    auto r = kc::parse_branch_id_key(c.key);
    if (c.value) {
      ASSERT_TRUE(r.ok()) << c.key;
      EXPECT_EQ(r.value(), *c.value) << c.key;
    } else {
      ASSERT_FALSE(r.ok()) << c.key;
      EXPECT_EQ(r.error().message(), c.error) << c.key;
    }
  }
  auto table = agreeing();
  table["zz"] = {"Bad", 5, "pending"};
  auto refused = kc::upgrade_differences(table, network());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), kirrow_core::ErrorKind::Init);
  EXPECT_NE(refused.error().text().find("invalid consensus branch ID zz: invalid digit found in string"),
            std::string::npos)
      << refused.error().text();
}

TEST(StartChecks, AgreeingScheduleHasNoDivergence) {
  auto diffs = kc::upgrade_differences(agreeing(), network());
  ASSERT_TRUE(diffs.ok());
  EXPECT_TRUE(diffs.value().empty());
  bool tip_read = false;
  auto judged = kc::judge_differences(diffs.value(), [&] {
    tip_read = true;
    return tip(0);
  });
  ASSERT_TRUE(judged.ok());
  EXPECT_FALSE(judged.value().has_value());
  EXPECT_FALSE(tip_read) << "an agreeing node needs no tip";
}

TEST(StartChecks, DifferencesAndTheirTexts) {
  // An unknown branch scheduled at 50 and this build's NU6.1 missing from the node.
  auto table = agreeing();
  table.erase(key_of(NetworkUpgrade::Nu6_1));
  table["abcdef01"] = {"Future", 50, "pending"};
  auto diffs = kc::upgrade_differences(table, network());
  ASSERT_TRUE(diffs.ok());
  ASSERT_EQ(diffs.value().size(), 2u);
  const auto& missing = diffs.value()[0];
  EXPECT_TRUE(missing.recognised);
  EXPECT_EQ(missing.describe(),
            "NU6.1 (branch ID " + key_of(NetworkUpgrade::Nu6_1) +
                "): full node does not schedule it, but this Kirrow build activates it at height 1");
  EXPECT_EQ(missing.divergence_height(), 1u);
  const auto& unknown = diffs.value()[1];
  EXPECT_FALSE(unknown.recognised);
  EXPECT_EQ(unknown.describe(), "Future (branch ID abcdef01, unrecognized, activates at height 50)");
  EXPECT_EQ(unknown.divergence_height(), 50u);

  // In force at the tip: refused.
  auto refused = kc::judge_differences(diffs.value(), [] { return tip(10); });
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text().find("Incompatible network upgrades: NU6.1 (branch ID"), std::string::npos);

  // Only the unknown one, pending above the tip: the start goes on with its height; at the tip it is in force.
  const std::vector<kc::UpgradeDifference> pending{unknown};
  auto later = kc::judge_differences(pending, [] { return tip(49); });
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later.value(), std::optional<std::uint32_t>(50));
  EXPECT_FALSE(kc::judge_differences(pending, [] { return tip(50); }).ok());

  // A recognised upgrade the node activates elsewhere diverges at the lower height.
  auto moved = agreeing();
  moved[key_of(NetworkUpgrade::Nu6_1)].activationheight = 30;
  auto moved_diffs = kc::upgrade_differences(moved, network());
  ASSERT_TRUE(moved_diffs.ok());
  ASSERT_EQ(moved_diffs.value().size(), 1u);
  EXPECT_EQ(moved_diffs.value()[0].divergence_height(), 1u);
  EXPECT_NE(moved_diffs.value()[0].describe().find("full node activates it at height 30, but this Kirrow build activates it at height 1"),
            std::string::npos);
}

// A start takes away what the journal of an earlier run names, but only the node state's own folders that
// no process uses; then the journal is this run's (empty until the run lists a folder).
TEST(StartLeftovers, OnlyUnusedSecondaryFoldersOfTheRecordGo) {
  namespace fs = std::filesystem;
  platform::test_support::TempDir datadir, tmp;
  const fs::path stale = tmp.path() / "norla-secondary_state-v29-regtest-AbC123";
  const fs::path busy = tmp.path() / "norla-secondary_state-v29-regtest-Busy01";
  const fs::path other = tmp.path() / "some-other-folder";
  const fs::path linked = tmp.path() / "norla-secondary_state-v29-regtest-Link01";
  const fs::path unlisted = tmp.path() / "norla-secondary_state-v29-regtest-NotOur";
  for (const auto& d : {stale, busy, other, unlisted}) {
    fs::create_directories(d);
    std::ofstream(d / "LOG") << "x";
  }
  fs::create_directory_symlink(other, linked);
  // A process holding a file open in `busy`, as a live secondary instance holds its log.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open((busy / "LOG").c_str(), O_RDONLY);
    (void)!::write(ready[1], "r", 1);
    ::pause();
    ::close(fd);
    ::_exit(0);
  }
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  EXPECT_TRUE(kc::folder_in_use(busy));
  EXPECT_FALSE(kc::folder_in_use(stale));

  std::ofstream(datadir.path() / kc::kTemporaryFoldersRecord)
      << stale.string() << "\n" << busy.string() << "\n" << other.string() << "\n" << linked.string() << "\n"
      << "norla-secondary_relative\n" << (tmp.path() / "norla-secondary_state-v29-regtest-Gone00").string() << "\n"
      << (tmp.path() / "x" / ".." / stale.filename()).string() << "\n";
  kc::take_over_temporary_folders(datadir.path());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(busy / "LOG"));
  EXPECT_TRUE(fs::exists(other / "LOG"));
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_TRUE(fs::exists(unlisted / "LOG"));
  std::ifstream journal(datadir.path() / kc::kTemporaryFoldersRecord);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(journal), {}), "");
  platform::files::journal_forced_exit_folders({});  // this process's journal: not kept past the test

  ::kill(holder, SIGKILL);
  int st = 0;
  ::waitpid(holder, &st, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_FALSE(kc::folder_in_use(busy));
}
