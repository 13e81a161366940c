// Backups of a real wallet file: under a running writer, and every way the publication refuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "kirrow_core/database/backup.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "support.hpp"

namespace kirrow_core::database {
namespace backup_test {

using testing::Profile;

struct BackupFixture : ::testing::Test {
  testing::TempDir dir;
  Database db = [this] {
    auto r = open_wallet_database(testing::settings_for(Profile::Regtest, dir.path()));
    if (!r) throw std::runtime_error(r.error().text());
    return std::move(*r);
  }();
  std::filesystem::path dest = dir.path() / "backup.db";
  std::filesystem::path twin = dir.path() / "backup.db.partial";

  void write_rows(int n) {
    auto c = get_connection(db);
    ASSERT_TRUE(c.ok());
    with_connection_write(**c, [&](SqlConnection& conn) {
      for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(conn.execute("INSERT INTO ext_kirrow_keystore_age_recipients VALUES (:r, 'now')",
                                 {{":r", std::string(200, 'a') + std::to_string(i)}})
                        .ok());
      }
    });
  }
};

std::string quick_check(const std::filesystem::path& p) {
  auto c = testing::raw_connection(p);
  return c.query_value<std::string>("PRAGMA quick_check").value();
}

TEST_F(BackupFixture, CopyTakenWhileAWriterRunsIsCompleteAndConsistent) {
  write_rows(2000);
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::atomic<int> during{0};
  std::atomic<bool> backing_up{false};
  std::thread writer([&] {
    auto c = get_connection(db);
    ASSERT_TRUE(c.ok());
    while (!stop) {
      with_connection_write(**c, [&](SqlConnection& conn) {
        ASSERT_TRUE(conn.execute("INSERT INTO ext_kirrow_keystore_age_recipients VALUES ('live', 'now')").ok());
      });
      ++written;
      if (backing_up) ++during;
      std::this_thread::yield();
    }
  });
  while (written < 50) std::this_thread::yield();  // the writer is running
  BackupTuning tuning;
  tuning.pages_per_step = 8;  // many steps, so writes land between them
  tuning.busy_pause = std::chrono::milliseconds(1);
  // On a loaded host one commit of the writer can outlast a whole copy; a copy no write overlapped proves
  // nothing, so it is taken again (a few times at most).
  const auto copy_once = [&] {
    during = 0;
    backing_up = true;
    auto r = backup_to_file(db.path(), dest, tuning);
    backing_up = false;
    return r;
  };
  auto pages = copy_once();
  for (int attempt = 1; attempt < 4 && pages.ok() && during.load() == 0; ++attempt) {
    std::filesystem::remove(dest);
    pages = copy_once();
  }
  stop = true;
  writer.join();
  ASSERT_TRUE(pages.ok()) << pages.error().text();
  EXPECT_GT(during.load(), 0);
  EXPECT_EQ(quick_check(dest), "ok");
  EXPECT_FALSE(std::filesystem::exists(twin));
  auto copy = testing::raw_connection(dest);
  EXPECT_EQ(static_cast<std::uint64_t>(copy.query_value<std::int64_t>("PRAGMA page_count").value()), *pages);
  const auto live = copy.query_value<std::int64_t>(
      "SELECT count(*) FROM ext_kirrow_keystore_age_recipients WHERE recipient = 'live'");
  EXPECT_GE(live.value(), 50);
  EXPECT_LE(live.value(), written.load());
  // The copy is a wallet this build opens.
  auto settings = testing::settings_for(Profile::Regtest, dir.path());
  settings.wallet_file = "backup.db";
  EXPECT_TRUE(open_wallet_database(settings).ok());
}

TEST_F(BackupFixture, ExistingTwinOrDestinationIsNeverTouched) {
  // A twin left behind stops the backup and stays as it was.
  { std::ofstream(twin) << "left"; }
  auto r = backup_to_file(db.path(), dest, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message_id(), "err-backup-partial-in-the-way");
  EXPECT_EQ(r.error().arg("path"), twin.string());
  EXPECT_EQ(std::ifstream(twin).rdbuf() ? std::string(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(twin)), {}) : "", "left");
  EXPECT_FALSE(std::filesystem::exists(dest));
  std::filesystem::remove(twin);

  // A file that appears under the destination name during the copy is kept; the twin goes.
  BackupHooks hooks;
  hooks.before_publication = [&] { std::ofstream(dest) << "theirs"; };
  r = backup_to_file(db.path(), dest, {}, hooks);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message_id(), "err-backup-destination-exists");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(dest)), {}), "theirs");
  EXPECT_FALSE(std::filesystem::exists(twin));
}

TEST_F(BackupFixture, DestinationsThatCannotBeCreated) {
  struct Case {
    std::filesystem::path destination;
    std::string path_arg;
    std::string error_arg;
  };
  const auto no_dir = dir.path() / "no-such-dir" / "b.db";
  for (const Case& c : {Case{dir.path() / "sub/", (dir.path() / "sub/").string(), "publish destination has no file name"},
                        Case{no_dir, no_dir.string() + ".partial", "No such file or directory"}}) {
    SCOPED_TRACE(c.destination.string());
    auto r = backup_to_file(db.path(), c.destination, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message_id(), "err-backup-cannot-create");
    EXPECT_EQ(r.error().arg("path"), c.path_arg);
    EXPECT_EQ(r.error().arg("error"), c.error_arg);
  }
}

// A relative destination that reads like a URI is a plain file name.
TEST_F(BackupFixture, UriLookingDestinationIsAPlainFile) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto r = backup_to_file(db.path(), "file:copy.db?mode=memory", {});
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const auto made = dir.path() / "file:copy.db?mode=memory";
  ASSERT_TRUE(std::filesystem::exists(made));
  EXPECT_EQ(quick_check(made), "ok");
  EXPECT_GT(std::filesystem::file_size(made), 0u);
}

TEST_F(BackupFixture, HotJournalNeedsRecovery) {
  // A writer killed inside its transaction leaves a hot rollback journal.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto c = dravo_client_sqlite::sql::Connection::open(db.path().string());
    if (!c) ::_exit(2);
    (void)c->execute_batch("PRAGMA cache_size = 1; BEGIN IMMEDIATE;");
    for (int i = 0; i < 3000; ++i)
      (void)c->execute("INSERT INTO ext_kirrow_keystore_age_recipients VALUES (:r, 'now')",
                       {{":r", std::string(500, 'z') + std::to_string(i)}});
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  auto journal = db.path();
  journal += "-journal";
  ASSERT_TRUE(std::filesystem::exists(journal));
  auto r = backup_to_file(db.path(), dest, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message_id(), "err-backup-needs-recovery");
  EXPECT_FALSE(std::filesystem::exists(dest));
  EXPECT_FALSE(std::filesystem::exists(twin));
}

// Zero limits make the step loop's two give-ups deterministic: the first busy step, the first step
// that leaves pages to copy.
TEST_F(BackupFixture, StepLoopGivesUpOnABusySourceAndOnACopyThatDoesNotComplete) {
  {
    auto holder = testing::raw_connection(db.path());
    ASSERT_TRUE(holder.execute_batch("BEGIN EXCLUSIVE; INSERT INTO ext_kirrow_keystore_age_recipients VALUES ('x', 'y');").ok());
    BackupTuning busy;
    busy.busy_limit = std::chrono::milliseconds(0);
    auto r = backup_to_file(db.path(), dest, busy);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message_id(), "err-backup-source-busy");
    EXPECT_EQ(r.error().arg("seconds"), "0");
    EXPECT_FALSE(std::filesystem::exists(twin));
    ASSERT_TRUE(holder.execute_batch("ROLLBACK;").ok());
  }
  BackupTuning slow;
  slow.pages_per_step = 1;
  slow.time_limit = std::chrono::milliseconds(0);
  auto r = backup_to_file(db.path(), dest, slow);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message_id(), "err-backup-not-completing");
  EXPECT_FALSE(std::filesystem::exists(twin));
  EXPECT_FALSE(std::filesystem::exists(dest));
  // The command's tuning names 30 and 600 seconds.
  EXPECT_NE(render_message("err-backup-source-busy", {{"seconds", "30"}}).find("locked for\n30 seconds"), std::string::npos);
}

// A source whose pages are damaged copies page for page and fails the copy's check; the message carries
// the check's first row, its report, and nothing is published.
TEST_F(BackupFixture, DamagedCopyFailsTheCheckWithItsFirstRow) {
  const auto damaged = dir.path() / "damaged.db";
  {
    auto c = dravo_client_sqlite::sql::Connection::open(damaged.string());
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch("PRAGMA journal_mode = DELETE; PRAGMA page_size = 4096;"
                                "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT);"
                                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                                "INSERT INTO t(b) SELECT replace(hex(zeroblob(100)), '0', 'x') FROM n;")
                    .ok());
  }
  {
    // Cell pointers of two leaf pages that point past the page: the check reports each, then a second row.
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    for (const std::streamoff page : {3, 5}) {
      f.seekp((page - 1) * 4096 + 8);
      const char garbage[8] = {'\xff', '\xff', '\xff', '\xff', '\xff', '\xff', '\xff', '\xff'};
      f.write(garbage, sizeof garbage);
    }
    ASSERT_TRUE(f.good());
  }
  auto r = backup_to_file(damaged, dest, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message_id(), "err-backup-integrity") << r.error().text();
  const std::string detail = r.error().arg("detail");
  EXPECT_EQ(detail.rfind("*** in database main ***", 0), 0u) << detail;
  EXPECT_EQ(detail.find("malformed"), std::string::npos) << detail;
  EXPECT_FALSE(std::filesystem::exists(dest));
  EXPECT_FALSE(std::filesystem::exists(twin));
}

TEST(BackupSourceError, OnlyTheRecoveryCodesAskForRecovery) {
  for (const auto& [code, recovery] : std::vector<std::pair<int, bool>>{{264, true}, {776, true}, {520, false}, {8, false}, {5, false}}) {
    const auto e = backup_source_error(code, "text");
    EXPECT_EQ(e.kind(), ErrorKind::Generic);
    EXPECT_EQ(e.message_id() == "err-backup-needs-recovery", recovery) << code;
    if (!recovery) {
      ASSERT_TRUE(e.source());
      EXPECT_EQ(e.source()->sqlite_extended_code, code);
    }
  }
}

}  // namespace backup_test
}  // namespace kirrow_core::database
