// Connections, the statement cache, batches, SQLite's own errors, transactions and the version hook.
#include <fstream>
#include <stop_token>

#include "dravo_client_sqlite/sqlite/statement_stop.hpp"
#include "sqlite_test_support.hpp"

namespace dravo_client_sqlite::sql {
namespace sqlite_connection_test {

using testing::ok;
using testing::statement_count;
using testing::TempDbFile;

// Exercises the connection layer against real database files: opening, error reporting,
// cancelling, statement reuse, transactions and the version override. This helper expects a failed
// `execute` and hands back its error, or a default one after recording the test failure, so the
// caller can go on comparing fields. Cache tests count the prepared statements SQLite holds for a
// connection, before and after reuse. Transaction tests open a second connection on the same file,
// since only that one shows what was really committed or locked.
SqlError error_of(const SqlResult<std::size_t>& r) {
  EXPECT_FALSE(r);
  return r ? SqlError{} : r.error();
}

TEST(SqliteConnection, OpensWithForeignKeysOnAndReportsSqliteErrors) {
  TempDbFile f;
  auto c = f.open();
  EXPECT_EQ(ok(c.query_value<std::int64_t>("PRAGMA foreign_keys")), 1);
  ok(c.execute_batch(
      "CREATE TABLE parent (id INTEGER PRIMARY KEY);\n"
      "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER NOT NULL REFERENCES parent(id));\n"
      "CREATE TABLE u (a INTEGER UNIQUE);\n"
      "-- a trailing comment\n"));

  struct Case {
    const char* sql;
    int code;
    int extended;
    const char* text;
  };
  // `parent` is still empty, so id 9 has nothing to refer to. The last two rows are found by the
  // layer itself and use `SQLITE_MISUSE`: `execute` takes exactly one statement, so a second one
  // or a text of comments only is refused.
  const Case cases[] = {
      {"INSERT INTO child (parent_id) VALUES (9)", SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_FOREIGNKEY,
       "FOREIGN KEY constraint failed"},
      {"SELECT * FROM missing", SQLITE_ERROR, SQLITE_ERROR, "no such table: missing"},
      {"SELEC 1", SQLITE_ERROR, SQLITE_ERROR, "near \"SELEC\": syntax error"},
      {"INSERT INTO u VALUES (1)", SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: u.a"},
      {"SELECT 1; SELECT 2", SQLITE_MISUSE, SQLITE_MISUSE, "Multiple statements provided"},
      {"  -- nothing\n", SQLITE_MISUSE, SQLITE_MISUSE, "The statement text is empty"},
  };
  // Puts 1 into `u` first, so that the same insert in the table of cases breaks the unique
  // constraint.
  ASSERT_EQ(ok(c.execute("INSERT INTO u VALUES (1)")), 1U);
  for (const auto& tc : cases) {
    SqlError e = error_of(c.execute(tc.sql));
    EXPECT_EQ(e.kind, SqlError::Kind::Sqlite) << tc.sql;
    EXPECT_EQ(e.code, tc.code) << tc.sql;
    EXPECT_EQ(e.extended_code, tc.extended) << tc.sql;
    EXPECT_EQ(e.text(), tc.text) << tc.sql;
  }
  // A statement followed only by separators is one statement.
  EXPECT_EQ(ok(c.execute("INSERT INTO parent VALUES (1); ;  \n")), 1U);

  // A failing batch stops at the failing statement; the ones before it took effect.
  auto b = c.execute_batch("INSERT INTO parent VALUES (2); INSERT INTO nowhere VALUES (1); INSERT INTO parent VALUES (3);");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text(), "no such table: nowhere");
  // Id 1 came from the single statement above and id 2 from the batch; id 3 was never reached.
  EXPECT_EQ(ok(c.query_value<std::string>("SELECT group_concat(id) FROM parent")), "1,2");
}

TEST(SqliteConnection, OpenModesAndBadFiles) {
  TempDbFile f;
  const std::string missing = f.dir() + "/missing.sqlite";
  // Neither of these modes creates a missing file, unlike the default mode that `f.open()` relies
  // on for its new database.
  for (auto mode : {Connection::OpenMode::ReadWrite, Connection::OpenMode::ReadOnly}) {
    auto c = Connection::open(missing, mode);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().code, SQLITE_CANTOPEN);
    EXPECT_EQ(c.error().text(), "unable to open database file");
  }
  {
    auto c = f.open();
    ok(c.execute_batch("CREATE TABLE t (a);"));
  }
  // The writing connection was closed with its block, so the table is read back from the file.
  auto ro = ok(Connection::open(f.path(), Connection::OpenMode::ReadOnly));
  EXPECT_EQ(ok(ro.query_value<std::int64_t>("SELECT count(*) FROM t")), 0);
  EXPECT_EQ(error_of(ro.execute("INSERT INTO t VALUES (1)")).text(), "attempt to write a readonly database");

  const std::string junk = f.dir() + "/junk.sqlite";
  // A full 4096 bytes without the SQLite header, so the file is rejected for its content and not
  // for being short or empty.
  std::ofstream(junk) << std::string(4096, 'z');
  auto j = Connection::open(junk);
  // The header is read on first use, at open's own pragma at the latest.
  if (j) {
    auto q = j->query_value<std::int64_t>("SELECT count(*) FROM sqlite_master");
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().code, SQLITE_NOTADB);
  } else {
    EXPECT_EQ(j.error().code, SQLITE_NOTADB);
  }

  // The length is given explicitly to keep the NUL inside the path. Passed on as a C string, the
  // path would end after "a" and name another file.
  auto nul = Connection::open(std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().code, SQLITE_CANTOPEN);

  auto mem = ok(Connection::open_in_memory());
  EXPECT_EQ(ok(mem.query_value<std::int64_t>("PRAGMA foreign_keys")), 1);
}

TEST(SqliteConnection, ChangesRowidsAndMoves) {
  TempDbFile f;
  auto c = f.open();
  ok(c.execute_batch("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER);"));
  EXPECT_EQ(ok(c.execute("INSERT INTO t (a) VALUES (1), (2), (3)")), 3U);
  EXPECT_EQ(c.changes(), 3U);
  EXPECT_EQ(c.last_insert_rowid(), 3);
  // Only 2 and 3 meet the condition, which leaves the values 1, 3 and 4.
  EXPECT_EQ(ok(c.execute("UPDATE t SET a = a + 1 WHERE a >= :min", {{":min", 2}})), 2U);
  EXPECT_EQ(ok(c.execute("SELECT * FROM t")), 0U);  // a read changes nothing, whatever ran before
  EXPECT_EQ(ok(c.execute("DELETE FROM t WHERE id = 99")), 0U);
  // `RETURNING` makes the insert yield a row, so it runs through `query_value`. The highest id is
  // 3, so the new row gets 4.
  auto ret = ok(c.query_value<std::int64_t>("INSERT INTO t (a) VALUES (10) RETURNING id"));
  EXPECT_EQ(ret, 4);

  // A moved connection keeps its cache, mode and data; the moved-from one is inert.
  c.set_default_begin_mode(BeginMode::Immediate);
  Connection moved = std::move(c);
  EXPECT_EQ(moved.default_begin_mode(), BeginMode::Immediate);
  EXPECT_EQ(ok(moved.query_value<std::int64_t>("SELECT count(*) FROM t")), 4);
  // Already open before the assignment, so the move has to replace a live connection and not just
  // fill an empty one.
  Connection other = f.open();
  other = std::move(moved);
  EXPECT_EQ(ok(other.query_value<std::int64_t>("SELECT sum(a) FROM t")), 1 + 3 + 4 + 10);
}

// Ties a stop token to a connection for the lifetime of a `StatementStop`. A request ends the
// running statement and those started later, but only while the check exists.
TEST(SqliteConnection, AStopRequestEndsRunningStatements) {
  TempDbFile f;
  constexpr std::int64_t kRows = 200'000;
  const std::string counting =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(kRows) + ") SELECT x FROM c";
  // The aggregate yields a single row at the very end, so no row callback runs while it counts and
  // only the check can end it early.
  const std::string count = "SELECT count(*) FROM (" + counting + ")";
  struct Case {
    const char* what;
    bool request_midway;  // stop requested after the tenth row
    bool interrupted;
  };
  const Case cases[] = {
      {"requested while it runs", true, true},
      {"never requested", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto conn = f.open();
    std::stop_source stop;
    std::int64_t rows = 0;
    {
      StatementStop check(conn, stop.get_token());
      auto r = conn.query_each(counting, {}, [&](const Row&) -> SqlResult<Unit> {
        // The callback still returns success after the request, so the error that ends the query
        // comes from the check and not from the callback.
        if (++rows == 10 && c.request_midway) stop.request_stop();
        return Unit{};
      });
      if (c.interrupted) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, 9);  // SQLITE_INTERRUPT
        // The stop need not take effect at the very next row. Fewer than 20,000 of the 200,000
        // rows still proves that the query was cut short.
        EXPECT_LT(rows, kRows / 10);
        // A statement started after the request ends too.
        EXPECT_FALSE(conn.query_value<std::int64_t>(count));
      } else {
        EXPECT_TRUE(r) << r.error().text();
        EXPECT_EQ(rows, kRows);
      }
    }
    // With the check gone the token no longer matters.
    stop.request_stop();
    // Stop has been requested in both cases by now, yet the full count comes back because the
    // check left with its block.
    EXPECT_EQ(ok(conn.query_value<std::int64_t>(count)), kRows);
    // A check begun after the request ends even the shortest statement.
    {
      StatementStop check(conn, stop.get_token());
      const auto one = conn.query_value<std::int64_t>("SELECT 1");
      ASSERT_FALSE(one);
      EXPECT_EQ(one.error().code, 9);
    }
    // The second check is gone too, so the connection is usable again after an interrupted
    // statement.
    EXPECT_EQ(ok(conn.query_value<std::int64_t>("SELECT 1")), 1);
  }
}

// Follows the number of prepared statements through repeated, nested, abandoned and failed uses of
// the same text. Since `statement_count` includes cached statements, a growing count means that a
// text was prepared again.
TEST(SqliteStatementCache, ReusesByTextAndPreparesAgainWhenNested) {
  TempDbFile f;
  auto c = f.open();
  ok(c.execute_batch("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
  // Taken after the setup, so that statements already held by the connection do not disturb the
  // differences below.
  const int base = statement_count(c);
  constexpr const char* kSelect = "SELECT a FROM t WHERE a >= :min ORDER BY a";
  for (int i = 0; i < 10; ++i) {
    // The bound minimum cycles through 1, 2 and 3, and the first row in order equals it. A stale
    // binding would show up as a wrong value.
    EXPECT_EQ(ok(c.query_value<std::int64_t>(kSelect, {{":min", i % 3 + 1}})), i % 3 + 1);
  }
  EXPECT_EQ(statement_count(c), base + 1);

  // The same text while its statement is out: a second statement, each with its own cursor.
  std::vector<std::string> pairs;
  ok(c.query_each(kSelect, {{":min", 2}}, [&](const Row& outer) -> SqlResult<Unit> {
    auto a = outer.get<std::int64_t>(0);
    if (!a) return platform::err(a.error());
    // The outer row is still being read, so its statement cannot be lent out again; sharing it
    // would rebind and restart the outer loop.
    return c.query_each(kSelect, {{":min", *a}}, [&](const Row& inner) -> SqlResult<Unit> {
      pairs.push_back(std::to_string(*a) + "-" + std::to_string(*inner.get<std::int64_t>(0)));
      return Unit{};
    });
  }));
  // The outer query yields 2 and 3. For 2 the inner one yields 2 and 3, for 3 only 3.
  EXPECT_EQ(pairs, (std::vector<std::string>{"2-2", "2-3", "3-3"}));
  // The inner query ran twice but added just one statement to the one already there.
  EXPECT_EQ(statement_count(c), base + 2);
  for (int i = 0; i < 5; ++i) (void)ok(c.query_value<std::int64_t>(kSelect, {{":min", 1}}));
  EXPECT_EQ(statement_count(c), base + 2);

  // A statement comes back from the cache reset and unbound.
  {
    // The handle returns its statement to the cache at the end of this block, with 5 still bound
    // and a row still current. The next use of the same text must see neither.
    auto st = ok(c.prepare_cached("SELECT quote(:x)"));
    ok(st->bind(":x", value_of(5)));
    EXPECT_TRUE(ok(st->step()));  // left mid-run on purpose
  }
  EXPECT_EQ(ok(c.query_value<std::string>("SELECT quote(:x)")), "NULL");

  // A cached statement that failed is fit for the next use.
  ok(c.execute_batch("CREATE TABLE u (a INTEGER UNIQUE); INSERT INTO u VALUES (1);"));
  constexpr const char* kInsert = "INSERT INTO u VALUES (:a)";
  // The first insert fails while running, after its parameter was bound. The second goes through
  // the same text and must not inherit the error or the value 1.
  EXPECT_FALSE(c.execute(kInsert, {{":a", 1}}));
  EXPECT_EQ(ok(c.execute(kInsert, {{":a", 2}})), 1U);

  // Cached statements follow schema changes.
  EXPECT_EQ(ok(c.query_value<std::int64_t>("SELECT count(*) FROM pragma_table_info('u')")), 1);
  constexpr const char* kStar = "SELECT * FROM u ORDER BY a LIMIT 1";
  // Puts the `SELECT *` statement in the cache while `u` has one column. The same text must then
  // report two columns after the `ALTER`, and an error after the `DROP`.
  EXPECT_EQ(ok(c.query_row<int>(kStar, {}, [](const Row& r) -> SqlResult<int> { return r.column_count(); })), 1);
  ok(c.execute_batch("ALTER TABLE u ADD COLUMN b TEXT DEFAULT 'x';"));
  EXPECT_EQ(ok(c.query_row<int>(kStar, {}, [](const Row& r) -> SqlResult<int> { return r.column_count(); })), 2);
  ok(c.execute_batch("DROP TABLE u;"));
  auto gone = c.query_value<std::int64_t>(kStar);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "no such table: u");

  // The cache stays bounded however many texts pass through it.
  for (int i = 0; i < 1000; ++i) (void)ok(c.query_value<std::int64_t>("SELECT " + std::to_string(i)));
  // A thousand distinct texts were run, so a cache without eviction would hold at least that many
  // statements.
  EXPECT_LT(statement_count(c), 1000);
}

// Goes through the ways a transaction can end: commit, release without commit, explicit rollback,
// and commit through a moved object. Each is checked from a second connection.
TEST(SqliteTransaction, CommitRollbackAndRelease) {
  TempDbFile f;
  auto c = f.open();
  // Sees only committed rows, whereas `c` would also see its own uncommitted ones.
  auto reader = f.open();
  ok(c.execute_batch("CREATE TABLE t (a INTEGER);"));
  auto count = [&]() { return ok(reader.query_value<std::int64_t>("SELECT count(*) FROM t")); };
  {
    auto tx = ok(c.transaction());
    EXPECT_TRUE(c.in_transaction());
    ok(tx.conn().execute("INSERT INTO t VALUES (1)"));
    ok(tx.commit());
  }
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(count(), 1);
  {
    auto tx = ok(c.transaction());
    ok(tx.conn().execute("INSERT INTO t VALUES (2)"));
  }  // released without commit
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(count(), 1);
  {
    auto tx = ok(c.transaction());
    ok(tx.conn().execute("INSERT INTO t VALUES (3)"));
    // The transaction ends here and not at the end of the block, so the later release has nothing
    // left to undo.
    ok(tx.rollback());
    EXPECT_FALSE(c.in_transaction());
  }
  EXPECT_EQ(count(), 1);
  {
    auto tx = ok(c.transaction());
    // The refused attempt must leave the outer transaction intact, which the commit below
    // confirms.
    auto nested = c.transaction();
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().text(), "cannot start a transaction within a transaction");
    // The duty to commit or roll back moves along. The moved-from `tx` is released later in the
    // same block and must not touch the connection's state.
    Transaction moved = std::move(tx);
    ok(moved.conn().execute("INSERT INTO t VALUES (4)"));
    ok(moved.commit());
  }
  // Rows 1 and 4 were committed; 2 and 3 were rolled back.
  EXPECT_EQ(count(), 2);
}

// A commit refused by a deferred constraint leaves the transaction open; releasing it rolls back.
TEST(SqliteTransaction, FailedCommitRollsBackOnRelease) {
  TempDbFile f;
  auto c = f.open();
  ok(c.execute_batch(
      "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
      "CREATE TABLE child (parent_id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"));
  {
    auto tx = ok(c.transaction());
    // No parent 7 exists, but the deferred constraint is checked only at commit, so the insert
    // itself succeeds.
    ok(tx.conn().execute("INSERT INTO child VALUES (7)"));
    auto r = tx.commit();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "FOREIGN KEY constraint failed");
    EXPECT_TRUE(c.in_transaction());
  }
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(ok(c.query_value<std::int64_t>("SELECT count(*) FROM child")), 0);
}

// What a second connection can still do while the first holds a transaction in each begin mode.
TEST(SqliteTransaction, BeginModesTakeTheirLocks) {
  struct Case {
    const char* name;
    std::optional<BeginMode> mode;  // none: the connection's default, set to `default_mode`
    BeginMode default_mode;
    bool other_reads;
    bool other_begins_write;
  };
  // A deferred transaction takes no lock until its first access, so the other connection can do
  // both. An immediate one reserves the write lock but lets readers in, and an exclusive one shuts
  // out both. An explicit mode wins over the connection's default, as the last case shows.
  const Case cases[] = {
      {"deferred", BeginMode::Deferred, BeginMode::Deferred, true, true},
      {"immediate", BeginMode::Immediate, BeginMode::Deferred, true, false},
      {"exclusive", BeginMode::Exclusive, BeginMode::Deferred, false, false},
      {"default immediate", std::nullopt, BeginMode::Immediate, true, false},
      {"default exclusive", std::nullopt, BeginMode::Exclusive, false, false},
      {"explicit over default", BeginMode::Deferred, BeginMode::Exclusive, true, true},
  };
  for (const auto& tc : cases) {
    TempDbFile f;
    auto c = f.open();
    auto other = f.open();
    // Without a timeout of 0 a conflict could first wait for the lock. The table is created before
    // the first connection begins, while nothing is locked.
    ok(other.execute_batch("PRAGMA busy_timeout = 0; CREATE TABLE t (a);"));
    c.set_default_begin_mode(tc.default_mode);
    auto tx = ok(tc.mode ? c.transaction(*tc.mode) : c.transaction());
    auto read = other.query_value<std::int64_t>("SELECT count(*) FROM t");
    EXPECT_EQ(static_cast<bool>(read), tc.other_reads) << tc.name;
    if (!read) {
      EXPECT_EQ(read.error().code, SQLITE_BUSY) << tc.name;
    }
    // Beginning in immediate mode asks for the write lock right away, so a conflict shows without
    // writing a row.
    auto write = other.transaction(BeginMode::Immediate);
    EXPECT_EQ(static_cast<bool>(write), tc.other_begins_write) << tc.name;
    if (!write) {
      EXPECT_EQ(write.error().code, SQLITE_BUSY) << tc.name;
    }
  }
}

TEST(SqliteConnection, VersionOverrideReplacesTheLibraryText) {
  TempDbFile f;
  auto c = f.open();
  constexpr const char* kQuery = "SELECT sqlite_version()";
  EXPECT_EQ(ok(c.query_value<std::string>(kQuery)), sqlite3_libversion());
  // The query text stays the same from round to round, so each override must also reach a
  // statement that is already cached. The value "x" shows that the text is passed through without
  // being parsed as a version.
  for (const char* v : {"3.34.1", "3.35.0", "4.0.0", "x"}) {
    ok(c.override_sqlite_version(v));
    EXPECT_EQ(ok(c.query_value<std::string>(kQuery)), v);
  }
  // Only this connection sees it.
  auto other = f.open();
  EXPECT_EQ(ok(other.query_value<std::string>(kQuery)), sqlite3_libversion());
}

}  // namespace sqlite_connection_test
}  // namespace dravo_client_sqlite::sql
