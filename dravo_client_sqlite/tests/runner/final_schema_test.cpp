// The schema that the whole chain gives a new wallet, against the checked-in text. A change here is a
// change of the database format: it comes with a new migration, never by editing an old one.
//
// To write the expected text after adding a migration, run this test with DRAVO_WRITE_FINAL_SCHEMA=1
// and review the difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/build_paths/build_paths.hpp"
#include "migration_fixture.hpp"
#include "released_chain.hpp"

namespace dravo_client_sqlite::testing {
namespace final_schema_test {

const std::string kExpectedPath = platform::build_paths::source_dir().string() + "/dravo_client_sqlite/tests/data/final_schema.txt";

TEST(FinalSchema, WholeChainOnAnEmptyDatabaseGivesTheReleasedSchema) {
  TempWalletDb w;
  w.migrate_ok({});
  if (::testing::Test::HasFailure()) return;
  const std::string got = schema_dump(w.conn());
  ASSERT_FALSE(got.empty());
  if (const char* write = std::getenv("DRAVO_WRITE_FINAL_SCHEMA"); write && std::string(write) == "1") {
    std::ofstream(kExpectedPath) << got;
    GTEST_SKIP() << "wrote " << kExpectedPath;
  }
  std::ifstream in(kExpectedPath);
  ASSERT_TRUE(in.good()) << "missing " << kExpectedPath;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(got, expected.str());
}

TEST(FinalSchema, ReachedInStagesAndOtherOrdersItIsTheSame) {
  // A run to one target first applies the migrations it does not need in another order, and later.
  std::string straight;
  {
    TempWalletDb w;
    w.migrate_ok({});
    straight = schema_dump(w.conn());
  }
  ASSERT_FALSE(straight.empty());
  for (int position : {13, 29, 37, 45, 59, 64}) {
    SCOPED_TRACE(position);
    TempWalletDb w;
    w.migrate_ok({released_chain().at(static_cast<std::size_t>(position - 1)).id});
    w.migrate_ok({});
    EXPECT_EQ(schema_dump(w.conn()), straight);
  }
}

TEST(FinalSchema, DumpIgnoresOnlySpelling) {
  // Two spellings of one schema dump alike; a change of meaning does not.
  auto dump_of = [](std::string_view ddl) {
    auto conn = sql::Connection::open_in_memory();
    EXPECT_TRUE(conn.ok());
    EXPECT_TRUE(conn->execute_batch(ddl).ok()) << ddl;
    return schema_dump(*conn);
  };
  const std::string a = dump_of(
      "CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT NOT NULL DEFAULT 'x  y', CONSTRAINT u UNIQUE (b));"
      "CREATE VIEW v AS SELECT a, b FROM t WHERE b <> 'p,q';");
  const std::string b = dump_of(
      "CREATE TABLE t (\n    a INTEGER PRIMARY KEY,\n    b TEXT NOT NULL DEFAULT 'x  y' ,\n"
      "    CONSTRAINT u UNIQUE ( b )\n);\nCREATE VIEW v AS\n  SELECT a,b\n  FROM t\n  WHERE b <> 'p,q';");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a,
            "table t\n  CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT NOT NULL DEFAULT 'x  y', CONSTRAINT u UNIQUE (b))\n"
            "view v\n  CREATE VIEW v AS SELECT a, b FROM t WHERE b <> 'p,q'\n");
  EXPECT_NE(a, dump_of("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT NOT NULL DEFAULT 'x y', CONSTRAINT u UNIQUE (b));"
                       "CREATE VIEW v AS SELECT a, b FROM t WHERE b <> 'p,q';"));
  EXPECT_NE(a, dump_of("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT DEFAULT 'x  y', CONSTRAINT u UNIQUE (b));"
                       "CREATE VIEW v AS SELECT a, b FROM t WHERE b <> 'p,q';"));
}

// The mined-height index on an existing wallet file: the upgrade keeps every row and the scan's link of a
// block's transactions finds them through the index.
namespace mined_height_index {

bool mentions(const std::vector<std::string>& rows, std::string_view text) {
  return std::any_of(rows.begin(), rows.end(), [&](const std::string& r) { return r.find(text) != std::string::npos; });
}

TEST(TransactionsMinedHeightIndex, AnExistingFileUpgradesKeepingItsRowsAndTheLinkUsesTheIndex) {
  TempWalletDb w;
  w.migrate_ok({released_chain().at(75).id});  // #76, the chain before the index
  if (::testing::Test::HasFailure()) return;
  check_written(w.conn().execute("INSERT INTO transactions (txid, mined_height, min_observed_height, expiry_height) VALUES "
                                 "(x'01', 5, 5, 40), (x'02', 5, 4, 40), (x'03', 6, 6, NULL), (x'04', NULL, 7, 50)",
                                 {}),
                "transactions");
  const std::string rows_sql = "SELECT id_tx, txid, block, mined_height, min_observed_height, expiry_height "
                               "FROM transactions ORDER BY id_tx";
  const auto before = dump_rows(w.conn(), rows_sql);
  const std::string link_plan = "EXPLAIN QUERY PLAN UPDATE transactions SET block = 5 WHERE mined_height = 5";
  EXPECT_FALSE(mentions(dump_rows(w.conn(), link_plan), "idx_transactions_mined_height"));

  w.migrate_ok({});
  if (::testing::Test::HasFailure()) return;
  EXPECT_EQ(dump_rows(w.conn(), "SELECT sql FROM sqlite_master WHERE name = 'idx_transactions_mined_height'"),
            std::vector<std::string>{"CREATE INDEX idx_transactions_mined_height ON transactions (mined_height)"});
  EXPECT_EQ(dump_rows(w.conn(), rows_sql), before);
  EXPECT_TRUE(mentions(dump_rows(w.conn(), link_plan), "USING INDEX idx_transactions_mined_height")
              || mentions(dump_rows(w.conn(), link_plan), "USING COVERING INDEX idx_transactions_mined_height"))
      << ::testing::PrintToString(dump_rows(w.conn(), link_plan));

  // Run again, the chain has nothing left to do and the index stays single.
  w.migrate_ok({});
  EXPECT_EQ(dump_rows(w.conn(), "SELECT count(*) FROM sqlite_master WHERE name = 'idx_transactions_mined_height'"),
            std::vector<std::string>{"1"});
}

}  // namespace mined_height_index

}  // namespace final_schema_test
}  // namespace dravo_client_sqlite::testing
