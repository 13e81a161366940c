/*
 * Checks the queries for the anchor bucket intervals of unfinished migrations and the view of
 * scheduled migration transactions against rows in SQLite. Plans go in through the store's own
 * writer; raw UPDATE statements then put in values that the writer is not asked to store, to reach
 * the error paths. The view is first compared as text with the one in the schema, and then one
 * plan is followed while its transactions drop out of the view.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "pool_migration_fixture.hpp"
#include "dravo_client_sqlite/wallet/pool_migration/queries.hpp"
#include "wallet/pool_migration/store.hpp"

namespace dravo_client_sqlite::wallet::pool_migration {
namespace queries_test {

using testing::bytes32;
using testing::dribs;
using testing::dump_rows;
using testing::transaction;

class LiveMigrationQueries : public testing::PoolMigrationDb {
 protected:
  // Each plan gets an account of its own, so several live migrations can exist side by side
  // without competing for one account's live slot.
  std::int64_t plan_with(MigrationStatus status, std::uint32_t interval) {
    PoolMigrationPlan p;
    p.status = status;
    p.anchor_bucket_interval = interval;
    return insert_plan(add_account(), p);
  }
};

TEST_F(LiveMigrationQueries, AnchorBucketIntervalsOfUnfinishedMigrations) {
  plan_with(MigrationStatus::Complete, 10);
  plan_with(MigrationStatus::Cancelled, 11);
  auto r = active_anchor_bucket_intervals(conn(), kMigrationTables);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());

  // Two migrations share the interval 144, and the result must list it once.
  plan_with(MigrationStatus::InProgress, 144);
  plan_with(MigrationStatus::InProgress, 144);
  r = active_anchor_bucket_intervals(conn(), kMigrationTables);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::vector<std::uint32_t>{144});
  // Planning and committed migrations count as unfinished as well, and the largest 32-bit interval
  // must come back whole.
  plan_with(MigrationStatus::Planning, 12);
  plan_with(MigrationStatus::Committed, 4'294'967'295u);
  auto set = active_anchor_bucket_interval_set(conn());
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, (std::set<std::uint32_t>{12, 144, 4'294'967'295u}));

  // A stored 0 is corrupt where it is read, and not read in a finished migration.
  const std::int64_t failed = plan_with(MigrationStatus::Failed, 5);
  ASSERT_TRUE(conn().execute("UPDATE tesmara_harvenel_migrations SET anchor_bucket_interval = 0 WHERE id = :id", {{":id", failed}}));
  EXPECT_TRUE(active_anchor_bucket_intervals(conn(), kMigrationTables));
  const std::int64_t planning = plan_with(MigrationStatus::Planning, 5);
  ASSERT_TRUE(conn().execute("UPDATE tesmara_harvenel_migrations SET anchor_bucket_interval = 0 WHERE id = :id", {{":id", planning}}));
  r = active_anchor_bucket_intervals(conn(), kMigrationTables);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail(), "anchor_bucket_interval");
  // The set form returns the wallet's error type, so the same failure arrives with the wallet's
  // prefix in front of the store's text.
  set = active_anchor_bucket_interval_set(conn());
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text(), "Data DB is corrupted: pool-migration store: corrupt stored value for anchor_bucket_interval");

  // Beyond 32 bits is the conversion error, kept as an SQLite failure.
  ASSERT_TRUE(conn().execute("UPDATE tesmara_harvenel_migrations SET anchor_bucket_interval = 4294967296 WHERE id = :id",
                             {{":id", planning}}));
  // 4294967296 is one more than the largest interval accepted above. It fails while the column is
  // converted, before any check on its meaning, and so has another error kind than the stored 0.
  set = active_anchor_bucket_interval_set(conn());
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind(), WalletStoreError::Kind::DbError);
}

// Reduces SQL to a form that does not depend on its layout. A run of blanks becomes one space, and
// those at either end vanish, since a space is added only between two other characters. For
// example "SELECT (\n  a )" becomes "SELECT ( a )" and then "SELECT (a)".
std::string squeeze(const std::string& s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    // The cast is needed because isspace is undefined for negative char values.
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  // Blanks inside parentheses are layout too.
  for (const char* pad : {"( ", " )"}) {
    // Removes the blank and keeps the parenthesis: it is the second character of "( " and the
    // first of " )". Each pass shortens the string, so the search ends.
    for (auto at = out.find(pad); at != std::string::npos; at = out.find(pad)) out.erase(at + (pad[0] == ' ' ? 0 : 1), 1);
  }
  return out;
}

TEST_F(LiveMigrationQueries, TheViewDefinitionIsTheOneTheSchemaHolds) {
  // SQLite keeps the text of the CREATE statement in sqlite_master, so a view changed in the code
  // but not in the schema shows up here.
  auto stored = conn().query_value<std::string>("SELECT sql FROM sqlite_master WHERE name = 'v_migration_transactions'");
  ASSERT_TRUE(stored);
  EXPECT_EQ(squeeze(migration_transactions_view_sql(kMigrationTables)), squeeze(*stored));
  // And it creates a working view.
  ASSERT_TRUE(conn().execute_batch("DROP VIEW v_transactions_with_pending_migrations; DROP VIEW v_migration_transactions;"));
  ASSERT_TRUE(conn().execute_batch(migration_transactions_view_sql(kMigrationTables)));
}

TEST_F(LiveMigrationQueries, TheViewShowsScheduledTransactionsUntilTheyAreSentOrKnown) {
  PoolMigrationPlan p;
  p.status = MigrationStatus::InProgress;
  p.note_split.denominations = {dribs(100'000)};
  p.note_split.fee_buffer = dribs(10'000);
  PreparationTransaction prep;
  prep.inputs = {WalletInput{0, dribs(6)}, WalletInput{1, dribs(4)}};
  prep.outputs = {PrepOutput{PrepOutputRole::Funding, dribs(7)}, PrepOutput{PrepOutputRole::Change, dribs(2)}};
  p.grid.layers = {{prep}};
  // The three heights are 100, 101 and 102. The third transaction is already broadcast, so it is
  // absent from the first result on.
  p.transactions = {transaction(0, PreparationKind{0, 0}, MigrationTransactionState::signed_()),
                    transaction(1, TransferKind{0}, MigrationTransactionState::awaiting_signature()),
                    transaction(2, TransferKind{0}, MigrationTransactionState::broadcast())};
  const std::int64_t id = insert_plan(account_, p);
  const std::string q =
      "SELECT hex(account_uuid), length(migration_uuid), kind, state, scheduled_height, expiry_height, value_spent, "
      "value_received, fee, pool_crossing_value, spent_note_count, received_note_count, has_change, drp318_kind "
      "FROM v_migration_transactions ORDER BY scheduled_height";
  const std::string uuid = "01010101010101010101010101010101";
  // The preparation spends 6 + 4 = 10 and receives 7 + 2 = 9, which leaves a fee of 1; its change
  // output appears in has_change and not in the received count. The transfer spends its
  // denomination plus the fee buffer, 100,000 + 10,000 = 110,000, and the buffer is its fee.
  EXPECT_EQ(dump_rows(conn(), q),
            (std::vector<std::string>{uuid + "|16|preparation|signed|100|200|10|9|1|NULL|2|1|1|2",
                                      uuid + "|16|transfer|awaiting_signature|101|201|110000|100000|10000|100000|1|1|0|3"}));

  // Broadcast: gone.
  p.transactions[0].state = MigrationTransactionState::broadcast();
  // Passing true and the id rewrites the stored migration in place instead of adding a second one.
  ASSERT_TRUE(write_migration_plan(conn(), kMigrationTables, account_, true, id, p));
  EXPECT_EQ(dump_rows(conn(), q).size(), 1u);
  // Known to the wallet as a transaction: gone.
  ASSERT_TRUE(conn().execute("INSERT INTO transactions (txid, min_observed_height) VALUES (:txid, 1)",
                             {{":txid", p.transactions[1].txid}}));
  EXPECT_TRUE(dump_rows(conn(), q).empty());
  // The transfer returns once the wallet's row is gone, which shows that the view matches on the
  // txid at query time and keeps no state of its own.
  ASSERT_TRUE(conn().execute("DELETE FROM transactions"));
  EXPECT_EQ(dump_rows(conn(), q).size(), 1u);
  // Its migration finished: gone.
  for (auto status : {MigrationStatus::Complete, MigrationStatus::Failed, MigrationStatus::Cancelled}) {
    // The transfer itself still awaits its signature, so only the migration's status can hide it.
    p.status = status;
    ASSERT_TRUE(write_migration_plan(conn(), kMigrationTables, account_, true, id, p));
    EXPECT_TRUE(dump_rows(conn(), q).empty()) << to_text(status);
  }
  (void)bytes32;
}

}  // namespace queries_test
}  // namespace dravo_client_sqlite::wallet::pool_migration
