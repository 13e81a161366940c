// The first opening killed at each of its steps: a child process opens the wallet and is killed at an
// injected point (mid-transaction where the point lies inside one); the next opening must finish the
// job, never refuse the file as incompatible or as another chain.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.hpp"

namespace kirrow_core::database {
namespace crash_test {

using testing::Profile;

void killed_at(const DatabaseSettings& s, OpeningStep step) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    OpeningOptions o;
    o.at_step = [step](OpeningStep at) {
      if (at == step) ::kill(::getpid(), SIGKILL);
    };
    (void)open_wallet_database(s, o);
    ::_exit(3);  // the point was never reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed at its step";
}

TEST(WalletDatabaseCrash, NextOpeningFinishesAFirstOpeningKilledAtAnyStep) {
  const std::vector<OpeningStep> brelm_steps = {
      OpeningStep::FileCreated,         OpeningStep::ExtensionTablesWritten, OpeningStep::KeystoreTablesWritten,
      OpeningStep::BackupColumnWritten, OpeningStep::Migrated,               OpeningStep::ChainPinned,
      OpeningStep::Recorded};
  for (Profile p : {Profile::Brelm, Profile::Regtest}) {
    for (OpeningStep step : brelm_steps) {
      if (p != Profile::Brelm && step == OpeningStep::ChainPinned) continue;  // only a brelm wallet is pinned
      SCOPED_TRACE(std::string(testing::profile_name(p)) + " killed at step " + std::to_string(static_cast<int>(step)));
      testing::TempDir dir;
      const auto s = testing::settings_for(p, dir.path());
      killed_at(s, step);
      auto reopened = open_wallet_database(s);
      ASSERT_TRUE(reopened.ok()) << reopened.error().text();
      const auto db = dir.path() / "wallet.db";
      EXPECT_EQ(testing::rows(db, "SELECT version FROM ext_kirrow_db_version_metadata").size(), 1u);
      if (p == Profile::Brelm) {
        EXPECT_EQ(testing::rows(db, "SELECT genesis FROM ext_brelm_chain"),
                  std::vector<std::string>{std::string(kBrelmGenesisHash)});
      } else {
        EXPECT_TRUE(testing::rows(db, "SELECT name FROM sqlite_schema WHERE name = 'ext_brelm_chain'").empty());
      }
      // And the wallet is a normal one from then on.
      auto again = open_wallet_database(s);
      EXPECT_TRUE(again.ok()) << again.error().text();
      // Another chain is still refused after the recovery.
      const auto wrong = testing::settings_for(p == Profile::Brelm ? Profile::Regtest : Profile::Brelm, dir.path());
      auto refused = open_wallet_database(wrong);
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.error().text(), "Wallet database belongs to another chain");
    }
  }
}

// Killed from outside while the store's own migrations run: the parent kills the child once the
// file has grown past a size, wherever in the chain that falls.
TEST(WalletDatabaseCrash, NextOpeningFinishesAFirstOpeningKilledInsideTheMigrations) {
  int killed = 0;
  for (const off_t size : {off_t{8192}, off_t{65536}, off_t{196608}}) {
    SCOPED_TRACE(size);
    testing::TempDir dir;
    const auto s = testing::settings_for(Profile::Brelm, dir.path());
    const auto file = dir.path() / "wallet.db";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      (void)open_wallet_database(s);
      ::_exit(0);
    }
    int status = 0;
    for (;;) {
      std::error_code ec;
      const auto now = std::filesystem::file_size(file, ec);
      if (!ec && static_cast<off_t>(now) >= size) {
        ::kill(pid, SIGKILL);
        break;
      }
      if (::waitpid(pid, &status, WNOHANG) == pid) break;  // finished before reaching the size
    }
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ++killed;
    auto reopened = open_wallet_database(s);
    ASSERT_TRUE(reopened.ok()) << reopened.error().text();
    EXPECT_EQ(testing::rows(file, "SELECT genesis FROM ext_brelm_chain"),
              std::vector<std::string>{std::string(kBrelmGenesisHash)});
    EXPECT_EQ(testing::rows(file, "SELECT version FROM ext_kirrow_db_version_metadata").size(), 1u);
  }
  EXPECT_GT(killed, 0);  // at least one child died part-way
}

// An interrupted first opening keeps what it already fixed: its network type still decides.
TEST(WalletDatabaseCrash, UnfinishedFirstOpeningStillRefusesAnotherNetwork) {
  testing::TempDir dir;
  killed_at(testing::settings_for(Profile::Main, dir.path()), OpeningStep::Migrated);
  auto r = open_wallet_database(testing::settings_for(Profile::Regtest, dir.path()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message_id(), "err-init-config-db-mismatch");
  EXPECT_TRUE(open_wallet_database(testing::settings_for(Profile::Main, dir.path())).ok());
}

}  // namespace crash_test
}  // namespace kirrow_core::database
