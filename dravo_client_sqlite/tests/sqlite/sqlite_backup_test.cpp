// The online backup between two connections of the layer.
#include <gtest/gtest.h>

#include "dravo_client_sqlite/sqlite/backup.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "sqlite_test_support.hpp"

namespace dravo_client_sqlite::sql {
namespace sqlite_backup_test {

using testing::TempDbFile;

// Copies a file database into memory in small steps, then repeats the attempt while the source is
// locked. Each step returns either an error or a state, and a lock counts as a state, so the
// caller can try again. The same backup object then finishes once the writer has rolled back.
TEST(SqliteOnlineBackup, CopiesInStepsAndReportsALockedSource) {
  TempDbFile src_file;
  auto src = Connection::open(src_file.path()).value();
  ASSERT_TRUE(src.execute_batch("CREATE TABLE t (x BLOB);").ok());
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(src.execute("INSERT INTO t VALUES (:x)", {{":x", Blob(4000, static_cast<std::uint8_t>(i))}}).ok());
  auto dst = Connection::open_in_memory().value();
  {
    auto b = OnlineBackup::start(dst, src).value();
    int steps = 0;
    for (;;) {
      auto s = b.step(5);
      ASSERT_TRUE(s.ok()) << s.error().text();
      ++steps;
      if (*s == OnlineBackup::Step::Done) break;
      ASSERT_EQ(*s, OnlineBackup::Step::More);
    }
    // Fifty blobs of 4000 bytes fill about 50 pages at SQLite's default page size of 4096, so
    // steps of five pages need well over two rounds.
    EXPECT_GT(steps, 2);
    EXPECT_EQ(b.remaining(), 0);
    EXPECT_EQ(b.page_count(), src.query_value<std::int64_t>("PRAGMA page_count").value());
  }
  EXPECT_EQ(dst.query_value<std::int64_t>("SELECT count(*) FROM t").value(), 50);

  // A writer holding the source's exclusive lock: the step reports Locked or Busy instead of waiting.
  auto reader = Connection::open(src_file.path(), Connection::OpenMode::ReadOnly).value();
  // With no busy timeout the step reports the lock at once instead of waiting for it.
  set_busy_timeout(reader, 0);
  ASSERT_TRUE(src.execute_batch("BEGIN EXCLUSIVE; INSERT INTO t VALUES (x'00');").ok());
  auto dst2 = Connection::open_in_memory().value();
  auto b = OnlineBackup::start(dst2, reader).value();
  // A negative page count asks for the whole remaining database in one step.
  auto s = b.step(-1);
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_TRUE(*s == OnlineBackup::Step::Busy || *s == OnlineBackup::Step::Locked);
  ASSERT_TRUE(src.execute_batch("ROLLBACK;").ok());
  auto done = b.step(-1);
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(*done, OnlineBackup::Step::Done);
}

}  // namespace sqlite_backup_test
}  // namespace dravo_client_sqlite::sql
