// The transaction-history views of the later chain: the pool-crossing value, the DRP 318 kind, the
// per-sending-account totals and the pending pool-migration rows.
#include <gtest/gtest.h>

#include "late_chain_support.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::testing {
namespace transaction_history_views_test {

namespace ids = wallet::init::migrations::ids;
using namespace late_chain;

constexpr std::int64_t kA = 1;
constexpr std::int64_t kB = 2;

// Account A's history, one transaction per case:
//   10 funding: A receives five Tesmara notes
//   11 spends 300 and 200, change 450 in Tesmara
//   12 spends 1000 (Tesmara), receives 990 in Harvenel: a crossing
//   13 spends 600 (Tesmara), receives 350 in Harvenel and pays 200 to an outside address
//   14 two Velmont notes of 100 each
//   15 memos: the empty memo (not counted) and a memo that starts like it (counted)
//   16 unmined, never expires; 17 unmined, expired below the highest block
//   18 spends 1000 (Tesmara), pays 300 outside and 400 to account B, change 250
void seed_history(sql::Connection& conn) {
  insert_account(conn, kA);
  insert_account(conn, kB);
  for (std::int64_t h : {1, 2, 3, 10}) insert_block(conn, h);
  for (std::int64_t id = 10; id <= 15; ++id) insert_tx(conn, {id, 2, 0, 10});
  insert_tx(conn, {16, std::nullopt, 0});
  insert_tx(conn, {17, std::nullopt, 5});
  insert_tx(conn, {18, 3, 0, 50});

  insert_note(conn, {3, 1, 10, 0, kA, 300});
  insert_note(conn, {3, 2, 10, 1, kA, 200});
  insert_note(conn, {3, 3, 10, 2, kA, 1000});
  insert_note(conn, {3, 4, 10, 3, kA, 600});
  insert_note(conn, {3, 5, 10, 4, kA, 1000});

  insert_spend(conn, 3, 1, 11);
  insert_spend(conn, 3, 2, 11);
  insert_note(conn, {3, 6, 11, 0, kA, 450, true});

  insert_spend(conn, 3, 3, 12);
  insert_note(conn, {4, 1, 12, 0, kA, 990});

  insert_spend(conn, 3, 4, 13);
  insert_note(conn, {4, 2, 13, 0, kA, 350, true});
  insert_sent(conn, {1, 13, 3, 1, kA, "outside-13", std::nullopt, 200});

  insert_note(conn, {2, 1, 14, 0, kA, 100});
  insert_note(conn, {2, 2, 14, 1, kA, 100});

  insert_note(conn, {2, 3, 15, 0, kA, 10, false, sql::Blob{0xF6}});
  insert_note(conn, {2, 4, 15, 1, kA, 10, false, sql::Blob{0xF6, 0x01}});

  insert_note(conn, {2, 5, 16, 0, kA, 7});
  insert_note(conn, {2, 6, 17, 0, kA, 8});

  insert_spend(conn, 3, 5, 18);
  insert_sent(conn, {2, 18, 3, 0, kA, "outside-18", std::nullopt, 300, sql::Blob{0x41}});
  insert_sent(conn, {3, 18, 3, 1, kA, std::nullopt, kB, 400, sql::Blob{0x42}});
  insert_note(conn, {3, 7, 18, 1, kB, 400, false, sql::Blob{0x42}});
  insert_note(conn, {3, 8, 18, 2, kA, 250, true});
}

constexpr const char* kHistory =
    "SELECT a.id, t.id_tx, v.account_balance_delta, v.total_spent, v.total_received, v.has_change, "
    "v.sent_note_count, v.received_note_count, v.memo_count, v.expired_unmined, v.spent_note_count, "
    "v.is_shielding, v.pool_crossing_value "
    "FROM v_transactions v JOIN accounts a ON a.uuid = v.account_uuid JOIN transactions t ON t.txid = v.txid "
    "WHERE t.id_tx > 10 ORDER BY t.id_tx, a.id";

// account|tx|delta|spent|received|has_change|sent|received notes|memos|expired|spent notes|shielding|crossing
const std::vector<std::string> kFixedHistory = {
    "1|11|-50|500|450|1|0|0|0|0|2|0|NULL",  "1|12|-10|1000|990|0|0|1|0|0|1|0|990",
    "1|13|-250|600|350|1|1|0|0|0|1|0|NULL", "1|14|200|0|200|0|0|2|0|0|0|0|NULL",
    "1|15|20|0|20|0|0|2|1|0|0|0|NULL",      "1|16|7|0|7|0|0|1|0|0|0|0|NULL",
    "1|17|8|0|8|0|0|1|0|1|0|0|NULL",        "1|18|-750|1000|250|1|2|0|1|0|1|0|NULL",
    "2|18|400|0|400|0|0|1|1|0|0|0|NULL",
};

TEST(TransactionHistoryViews, PoolCrossingValueClassifiesInternalPoolMoves) {
  TempWalletDb db;
  db.migrate_ok({ids::pool_crossing_value_column});
  seed_history(db.conn());
  auto rows = dump_rows(db.conn(), kHistory);
  // Transactions 11 to 17 involve account A alone and read as they will in the final view.
  ASSERT_GE(rows.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 7),
            std::vector<std::string>(kFixedHistory.begin(), kFixedHistory.begin() + 7));
  const auto cols = columns_of(db.conn(), "v_transactions");
  ASSERT_FALSE(cols.empty());
  EXPECT_EQ(cols.back(), "trust_status");
  EXPECT_EQ(cols[cols.size() - 2], "pool_crossing_value");
}

// Before the fix a sending account paying an outside address and another wallet account got one sent
// row per receiving account, and every sum of its notes doubled; after it, each counts once.
TEST(TransactionHistoryViews, SendingAccountTotalsCountEachRecipientOnce) {
  TempWalletDb before;
  before.migrate_ok({ids::drp318_kind_view});
  seed_history(before.conn());
  std::string only18 = kHistory;
  only18.replace(only18.find("t.id_tx > 10"), 12, "t.id_tx = 18");
  EXPECT_EQ(dump_rows(before.conn(), only18),
            (std::vector<std::string>{"1|18|-1500|2000|500|1|1|0|1|0|2|0|NULL", "2|18|400|0|400|0|0|1|1|0|0|0|NULL"}));

  TempWalletDb after;
  after.migrate_ok({ids::sending_account_totals});
  seed_history(after.conn());
  EXPECT_EQ(dump_rows(after.conn(), kHistory), kFixedHistory);
  EXPECT_EQ(columns_of(after.conn(), "v_transactions").size(), 21u);
  EXPECT_EQ(columns_of(after.conn(), "v_transactions").back(), "drp318_kind");
}

TEST(TransactionHistoryViews, Drp318KindIsStoredAndExposed) {
  TempWalletDb db;
  db.migrate_ok({ids::drp318_kind_column});
  insert_account(db.conn(), kA);
  insert_tx(db.conn(), {10, 2});
  insert_note(db.conn(), {2, 1, 10, 0, kA, 5});
  // Rows stored before the column existed read kind 0.
  EXPECT_EQ(dump_rows(db.conn(), "SELECT id_tx, drp318_kind FROM transactions"), (std::vector<std::string>{"10|0"}));
  exec(db.conn(), "UPDATE transactions SET drp318_kind = 3");
  EXPECT_TRUE(
      dump_rows(db.conn(), "SELECT 1 FROM pragma_table_info('v_transactions') WHERE name = 'drp318_kind'").empty());

  db.migrate_ok({ids::drp318_kind_view});
  EXPECT_EQ(dump_rows(db.conn(), "SELECT drp318_kind, pool_crossing_value, trust_status FROM v_transactions"),
            (std::vector<std::string>{"3|NULL|NULL"}));
}

// The two reversible steps: the column's down step drops it, the view's restores the previous view.
TEST(TransactionHistoryViews, DownStepsOfTheClassificationUndoTheirStep) {
  TempWalletDb db;
  db.migrate_ok({ids::drp318_kind_view});
  auto list = wallet::init::build_migration_list(db.db().network(), nullptr);
  auto find = [&](const wallet::init::Uuid& id) -> wallet::init::SchemaMigration& {
    for (auto& m : list)
      if (m->id() == id) return *m;
    throw std::runtime_error("missing migration");
  };
  {
    auto tx = db.conn().transaction().value();
    ASSERT_TRUE(find(ids::drp318_kind_view).down(tx).ok());
    ASSERT_TRUE(find(ids::drp318_kind_column).down(tx).ok());
    ASSERT_TRUE(tx.commit().ok());
  }
  EXPECT_EQ(columns_of(db.conn(), "v_transactions").back(), "trust_status");
  EXPECT_TRUE(
      dump_rows(db.conn(), "SELECT 1 FROM pragma_table_info('transactions') WHERE name = 'drp318_kind'").empty());
  // The view still reads: it no longer names the column.
  EXPECT_TRUE(dump_rows(db.conn(), "SELECT * FROM v_transactions").empty());
}

// Pool-migration tables with one preparation transaction and one transfer, both pending.
void seed_pool_migration(sql::Connection& conn, const char* status = "in_progress") {
  exec(conn,
       "INSERT INTO tesmara_harvenel_migrations (id, account_id, status, note_split_fee_buffer, note_split_change, "
       "note_split_prep_fees, note_split_total_input, note_split_total_migratable, uuid) "
       "VALUES (1, 1, :status, 10000, NULL, 1, 110010, 100000, :uuid)",
       {{":status", status}, {":uuid", account_uuid(9)}});
  batch(conn,
        "INSERT INTO tesmara_harvenel_migration_prep_inputs (migration_id, layer, tx_index, ordinal, source, value)\n"
        "    VALUES (1, 0, 0, 0, 'wallet', 4), (1, 0, 0, 1, 'wallet', 6);\n"
        "INSERT INTO tesmara_harvenel_migration_prep_outputs (migration_id, layer, tx_index, ordinal, role, value)\n"
        "    VALUES (1, 0, 0, 0, 'funding', 7), (1, 0, 0, 1, 'change', 2);\n"
        "INSERT INTO tesmara_harvenel_migration_crossing_values (migration_id, ordinal, value) VALUES (1, 0, 100000);");
  exec(conn,
       "INSERT INTO tesmara_harvenel_migration_transactions (migration_id, transfer_id, kind, kind_layer, kind_index, "
       "kind_crossing, pcdt, scheduled_height, expiry_height, state, txid) VALUES "
       "(1, 0, 'preparation', 0, 0, NULL, x'00', 5, 40, 'signed', :a), "
       "(1, 1, 'transfer', NULL, NULL, 0, x'00', 6, 8, 'proved', :b), "
       "(1, 2, 'transfer', NULL, NULL, 0, x'00', 7, 50, 'broadcast', :c)",
       {{":a", txid(0xA0)}, {":b", txid(0xA1)}, {":c", txid(0xA2)}});
}

// One preparation transaction (inputs 4 + 6, outputs 7 funding + 2 change) and one transfer of 100,000
// with a fee buffer of 10,000 show while pending; a broadcast transfer never does.
TEST(TransactionHistoryViews, ScheduledPoolMigrationTransactions) {
  const std::string prep = "A0|preparation|signed|10|9|1|NULL|2|1|1|2";
  const std::string transfer = "A1|transfer|proved|110000|100000|10000|100000|1|1|0|3";
  struct Case {
    const char* name;
    const char* status;
    bool known_txid;  // a wallet transaction with the transfer's txid exists
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"pending", "in_progress", false, {prep, transfer}},
      {"terminal migration", "cancelled", false, {}},
      {"failed migration", "failed", false, {}},
      {"transfer already a wallet transaction", "planning", true, {prep}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempWalletDb db;
    db.migrate_ok({ids::scheduled_migration_views});
    insert_account(db.conn(), kA);
    seed_pool_migration(db.conn(), c.status);
    if (c.known_txid) {
      exec(db.conn(), "INSERT INTO transactions (id_tx, txid, min_observed_height) VALUES (99, :t, 1)",
           {{":t", txid(0xA1)}});
    }
    EXPECT_EQ(dump_rows(db.conn(),
                        "SELECT substr(hex(txid), 63), kind, state, value_spent, value_received, fee, "
                        "pool_crossing_value, spent_note_count, received_note_count, has_change, drp318_kind "
                        "FROM v_migration_transactions ORDER BY scheduled_height"),
              c.rows);
  }
}

TEST(TransactionHistoryViews, PendingMigrationsJoinTheHistory) {
  for (const auto target : {ids::scheduled_migration_views, ids::sending_account_totals}) {
    TempWalletDb db;
    db.migrate_ok({target});
    seed_history(db.conn());
    seed_pool_migration(db.conn());
    // Every history row once, and one row per pending migration transaction.
    EXPECT_EQ(dump_rows(db.conn(), "SELECT COUNT(*) FROM v_transactions_with_pending_migrations"),
              dump_rows(db.conn(), "SELECT COUNT(*) + 2 FROM v_transactions"));
    EXPECT_EQ(dump_rows(db.conn(),
                        "SELECT account_balance_delta, total_spent, total_received, fee_paid, has_change, "
                        "sent_note_count, received_note_count, memo_count, block_time, expired_unmined, "
                        "spent_note_count, is_shielding, pool_crossing_value, trust_status, drp318_kind "
                        "FROM v_transactions_with_pending_migrations WHERE txid IN "
                        "(SELECT txid FROM tesmara_harvenel_migration_transactions) ORDER BY drp318_kind"),
              (std::vector<std::string>{"-1|10|9|1|1|0|1|0|NULL|0|2|0|NULL|NULL|2",
                                        "-10000|110000|100000|10000|0|0|1|0|NULL|1|1|0|100000|NULL|3"}));
  }
}

TEST(TransactionHistoryViews, RevertingThePoolMigrationViewsDropsExactlyThem) {
  TempWalletDb db;
  db.migrate_ok({ids::scheduled_migration_views});
  const std::string before = schema_dump(db.conn());
  auto list = wallet::init::build_migration_list(db.db().network(), nullptr);
  for (auto& m : list) {
    if (m->id() != ids::scheduled_migration_views) continue;
    auto tx = db.conn().transaction().value();
    ASSERT_TRUE(m->down(tx).ok());
    ASSERT_TRUE(tx.commit().ok());
  }
  EXPECT_FALSE(object_exists(db.conn(), "view", "v_migration_transactions"));
  EXPECT_FALSE(object_exists(db.conn(), "view", "v_transactions_with_pending_migrations"));
  std::string after = schema_dump(db.conn());
  EXPECT_LT(after.size(), before.size());
  EXPECT_TRUE(object_exists(db.conn(), "view", "v_transactions"));
}

}  // namespace transaction_history_views_test
}  // namespace dravo_client_sqlite::testing
