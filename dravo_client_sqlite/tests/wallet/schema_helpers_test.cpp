/*
 * Tests helpers that schema migrations build on: creating the migrations table, the unique index
 * that allows one active pool migration per account, a check for columns of the accounts table,
 * and the error texts for stored keys that cannot be read. The database tests run real statements
 * on a temporary wallet database and look at the resulting schema, rows and constraint failures.
 * The order of steps inside a test matters, because each step builds on the tables and rows left
 * by the ones before it.
 */
#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "migration_fixture.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/schema_helpers.hpp"

namespace dravo_client_sqlite::wallet {
namespace schema_helpers_test {

// GoogleTest constructs the fixture anew for each test, so no test sees tables made by another.
class SchemaHelpers : public ::testing::Test {
 protected:
  sql::Connection& conn() { return db_.conn(); }
  testing::TempWalletDb db_;
};

TEST_F(SchemaHelpers, MigrationsTableIsCreatedOnceAndKept) {
  ASSERT_TRUE(create_migrations_table(conn(), "dadozir_migrations"));
  // This row shows whether the second create call keeps the table or replaces it with an empty
  // one.
  ASSERT_TRUE(conn().execute("INSERT INTO dadozir_migrations (id) VALUES (x'01')"));
  const std::string before = testing::schema_dump(conn());
  ASSERT_TRUE(create_migrations_table(conn(), "dadozir_migrations"));
  EXPECT_EQ(testing::schema_dump(conn()), before);
  EXPECT_EQ(testing::dump_rows(conn(), "SELECT id FROM dadozir_migrations"), std::vector<std::string>{"x'01'"});
  // The id is the primary key.
  EXPECT_FALSE(conn().execute("INSERT INTO dadozir_migrations (id) VALUES (x'01')"));
}

TEST_F(SchemaHelpers, OneActivePoolMigrationPerAccount) {
  // The text is compared in full because the statuses listed in its WHERE clause define when a
  // migration stops being active.
  EXPECT_EQ(active_migration_index_sql(),
            "CREATE UNIQUE INDEX IF NOT EXISTS idx_tesmara_harvenel_migrations_account ON tesmara_harvenel_migrations "
            "(account_id) WHERE status NOT IN ('complete', 'failed', 'superseded', 'cancelled')");
  ASSERT_TRUE(conn().execute_batch(
      "CREATE TABLE tesmara_harvenel_migrations (id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL, "
      "status TEXT NOT NULL, anchor_bucket_interval INTEGER NOT NULL);"));
  ASSERT_TRUE(conn().execute(active_migration_index_sql()));
  ASSERT_TRUE(conn().execute(active_migration_index_sql()));  // IF NOT EXISTS

  // Returns the result instead of asserting, since some of the inserts below have to fail.
  const auto insert = [&](std::int64_t account, const char* status, std::int64_t interval) {
    return conn().execute(
        "INSERT INTO tesmara_harvenel_migrations (account_id, status, anchor_bucket_interval) VALUES (:a, :s, :i)",
        {{":a", account}, {":s", status}, {":i", interval}});
  };
  ASSERT_TRUE(insert(1, "planned", 100));
  // A second non-terminal migration of the same account breaks the index; another account's does not.
  EXPECT_FALSE(insert(1, "broadcasting", 100));
  ASSERT_TRUE(insert(2, "planned", 200));
  // Each round ends account 1's only active row, which takes it out of the partial index, and then
  // inserts a new one. One round per status proves that all four free the account.
  for (const char* terminal : {"complete", "failed", "superseded", "cancelled"}) {
    SCOPED_TRACE(terminal);
    ASSERT_TRUE(conn().execute("UPDATE tesmara_harvenel_migrations SET status = :s WHERE account_id = 1 AND status "
                               "NOT IN ('complete', 'failed', 'superseded', 'cancelled')",
                               {{":s", terminal}}));
    EXPECT_TRUE(insert(1, "planned", 300));
  }

  auto intervals = active_anchor_bucket_intervals(conn());
  ASSERT_TRUE(intervals) << intervals.error().text();
  // Sorted because the helper's row order is not part of what is tested.
  std::sort(intervals->begin(), intervals->end());
  // Account 2 still has its row with 200 and account 1 the last one with 300. The 100 is gone
  // because its row ended in the first round.
  EXPECT_EQ(*intervals, (std::vector<std::uint32_t>{200, 300}));

  ASSERT_TRUE(conn().execute_batch("DROP TABLE tesmara_harvenel_migrations;"));
  auto missing = active_anchor_bucket_intervals(conn());
  ASSERT_FALSE(missing);
  // A missing table is the database's failure, passed on as it is.
  EXPECT_EQ(missing.error().kind(), pool_migration::PoolMigrationStoreError::Kind::Database);
  EXPECT_NE(missing.error().text().find("tesmara_harvenel_migrations"), std::string::npos) << missing.error().text();
}

TEST_F(SchemaHelpers, AccountColumnTest) {
  // A missing table gives false, not an error, so the check can run before the accounts table
  // exists.
  EXPECT_FALSE(accounts_has_column(conn(), "ufvk").value());  // no table yet
  // A column that a migration adds is there once it ran, and not before.
  db_.migrate_ok({init::migrations::ids::ufvk_support});
  EXPECT_TRUE(accounts_has_column(conn(), "ufvk").value());
  EXPECT_FALSE(accounts_has_column(conn(), "has_spend_key").value());
  db_.migrate_ok({init::migrations::ids::account_spend_key_flag});
  EXPECT_TRUE(accounts_has_column(conn(), "has_spend_key").value());
  testing::create_accounts_table(db_);
  EXPECT_TRUE(accounts_has_column(conn(), "uivk").value());
  EXPECT_TRUE(accounts_has_column(conn(), "dravod_legacy_address_index").value());
  EXPECT_FALSE(accounts_has_column(conn(), "extfvk").value());
  // The whole string has to be treated as a column name. Pasted into the query, its quote would
  // close the literal and the condition would hold for any column.
  EXPECT_FALSE(accounts_has_column(conn(), "uivk' OR '1'='1").value());
}

// text() puts a prefix for the error kind before the message, while detail() returns the message
// alone.
TEST(SchemaHelperTexts, StoredKeyFailures) {
  EXPECT_EQ(ufvk_parse_failure(3, "Invalid encoding").text(),
            "Wallet database is corrupted: Unable to parse UFVK for account 3: Invalid encoding");
  EXPECT_EQ(stored_ufvk_invalid("Items are out of order.").kind(), init::MigrationError::Kind::CorruptedData);
  EXPECT_EQ(stored_ufvk_invalid("Items are out of order.").detail(), "Stored UFVK was invalid: Items are out of order.");
}

}  // namespace schema_helpers_test
}  // namespace dravo_client_sqlite::wallet
