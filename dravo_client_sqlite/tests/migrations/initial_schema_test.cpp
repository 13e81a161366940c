// The first schema and the utxos table: their columns, their tolerance of tables that already exist,
// and their down steps.
#include <gtest/gtest.h>

#include "early_chain_support.hpp"
#include "wallet/init/migrations/all.hpp"

namespace dravo_client_sqlite::testing {
namespace initial_schema_test {

using namespace early;
namespace m = wallet::init::migrations;

TEST(InitialSetupMigration, CreatesTheSixTablesAndUserVersion) {
  TempWalletDb db;
  db.migrate_ok({ids::initial_schema});
  auto& c = db.conn();
  EXPECT_EQ(dump_rows(c, "PRAGMA user_version"), (std::vector<std::string>{"8"}));

  // Each column string reads name, type, not-null flag and primary-key flag. An INTEGER PRIMARY
  // KEY shows 0 for not-null, because SQLite reports only a declared NOT NULL there.
  struct Case {
    const char* table;
    std::vector<std::string> columns;
  };
  const Case cases[] = {
      {"accounts", {"account|INTEGER|0|1", "extfvk|TEXT|1|0", "address|TEXT|1|0"}},
      {"blocks", {"height|INTEGER|0|1", "hash|BLOB|1|0", "time|INTEGER|1|0", "velmont_tree|BLOB|1|0"}},
      {"transactions",
       {"id_tx|INTEGER|0|1", "txid|BLOB|1|0", "created|TEXT|0|0", "block|INTEGER|0|0", "tx_index|INTEGER|0|0",
        "expiry_height|INTEGER|0|0", "raw|BLOB|0|0"}},
      {"received_notes",
       {"id_note|INTEGER|0|1", "tx|INTEGER|1|0", "output_index|INTEGER|1|0", "account|INTEGER|1|0",
        "diversifier|BLOB|1|0", "value|INTEGER|1|0", "rcm|BLOB|1|0", "nf|BLOB|1|0", "is_change|INTEGER|1|0",
        "memo|BLOB|0|0", "spent|INTEGER|0|0"}},
      {"velmont_witnesses", {"id_witness|INTEGER|0|1", "note|INTEGER|1|0", "block|INTEGER|1|0", "witness|BLOB|1|0"}},
      {"sent_notes",
       {"id_note|INTEGER|0|1", "tx|INTEGER|1|0", "output_index|INTEGER|1|0", "from_account|INTEGER|1|0",
        "address|TEXT|1|0", "value|INTEGER|1|0", "memo|BLOB|0|0"}},
  };
  for (const auto& k : cases) EXPECT_EQ(columns(c, k.table), k.columns) << k.table;

  // Foreign keys carry no actions; the uniqueness constraints hold.
  EXPECT_EQ(dump_rows(c, "SELECT \"table\", \"from\", \"to\", on_delete, on_update FROM pragma_foreign_key_list('received_notes') ORDER BY \"from\""),
            (std::vector<std::string>{"accounts|account|account|NO ACTION|NO ACTION",
                                      "transactions|spent|id_tx|NO ACTION|NO ACTION",
                                      "transactions|tx|id_tx|NO ACTION|NO ACTION"}));
  // This row and the next share tx 1 and output_index 0 but differ in address and value. The pair
  // alone must therefore identify a sent note, and the second insert is refused.
  exec(c, "INSERT INTO sent_notes (tx, output_index, from_account, address, value) VALUES (1, 0, 0, 'a', 5)");
  EXPECT_FALSE(try_exec(c, "INSERT INTO sent_notes (tx, output_index, from_account, address, value) VALUES (1, 0, 0, 'b', 6)").ok());
  // The sql filter skips the indexes SQLite makes for the constraints themselves, so the count
  // covers only objects created by a statement of their own.
  EXPECT_EQ(dump_rows(c, "SELECT count(*) FROM sqlite_master WHERE type IN ('index', 'view', 'trigger') AND sql IS NOT NULL"),
            (std::vector<std::string>{"0"}));
}

TEST(InitialSetupMigration, LeavesAnExistingTableAsItIs) {
  TempWalletDb db;
  // The additional note column marks this table as one the migration did not create. If the step
  // replaced or rebuilt it, the column and the row's 'kept' value would be gone.
  exec(db.conn(), "CREATE TABLE blocks (height INTEGER PRIMARY KEY, hash BLOB NOT NULL, time INTEGER NOT NULL, "
                  "velmont_tree BLOB NOT NULL, note TEXT); INSERT INTO blocks VALUES (7, x'01', 2, x'00', 'kept');");
  db.migrate_ok({ids::initial_schema});
  EXPECT_EQ(dump_rows(db.conn(), "SELECT * FROM blocks"), (std::vector<std::string>{"7|x'01'|2|x'00'|kept"}));
  // Finding one table already present must not end the step early: the ones that are missing are
  // still created.
  EXPECT_TRUE(has_object(db.conn(), "sent_notes"));
}

TEST(UtxosTableMigration, CreatesTheTableWithItsOutpointConstraint) {
  TempWalletDb db;
  db.migrate_ok({ids::receive_transparent_utxos});
  auto& c = db.conn();
  EXPECT_EQ(columns(c, "utxos"),
            (std::vector<std::string>{"id_utxo|INTEGER|0|1", "address|TEXT|1|0", "prevout_txid|BLOB|1|0",
                                      "prevout_idx|INTEGER|1|0", "script|BLOB|1|0", "value_drib|INTEGER|1|0",
                                      "height|INTEGER|1|0", "spent_in_tx|INTEGER|0|0"}));
  // The outpoint is the pair of prevout_txid and prevout_idx. With (x'aa', 0) stored, the same
  // pair is refused below even though address, value and height differ, while (x'aa', 1) is
  // accepted.
  exec(c, "INSERT INTO utxos (address, prevout_txid, prevout_idx, script, value_drib, height) VALUES ('t', x'aa', 0, x'', 1, 1)");
  EXPECT_FALSE(try_exec(c, "INSERT INTO utxos (address, prevout_txid, prevout_idx, script, value_drib, height) "
                               "VALUES ('u', x'aa', 0, x'', 2, 2)").ok());
  exec(c, "INSERT INTO utxos (address, prevout_txid, prevout_idx, script, value_drib, height) VALUES ('u', x'aa', 1, x'', 2, 2)");
}

TEST(EarlyMigrationDownSteps, OnlyTheUtxosTableCanBeReverted) {
  TempWalletDb db;
  db.migrate_ok({ids::velmont_received_notes_rename});
  // No seed is given; these down steps have to answer without one.
  wallet::init::MigrationContext ctx{test_network(), nullptr, std::make_shared<wallet::init::RandomSource>()};
  struct Case {
    // A plain pointer to the factory function lets one loop build each migration and compare its
    // own id with the id expected for it.
    std::unique_ptr<wallet::init::SchemaMigration> (*make)(const wallet::init::MigrationContext&);
    wallet::init::Uuid id;
  };
  const Case refusing[] = {
      {m::make_initial_schema, ids::initial_schema},
      {m::make_ufvk_support, ids::ufvk_support},
      {m::make_addresses_table, ids::addresses_table},
      {m::make_add_utxo_account, ids::add_utxo_account},
      {m::make_sent_notes_to_internal, ids::sent_notes_to_internal},
      {m::make_add_transaction_views, ids::add_transaction_views},
      {m::make_double_entry_views, ids::double_entry_views},
      {m::make_velmont_received_notes_rename, ids::velmont_received_notes_rename},
  };
  // Taken before any down step runs. The comparison after the loop shows that a refusal changes
  // nothing in the schema.
  const std::string before = schema_dump(db.conn());
  for (const auto& k : refusing) {
    auto migration = k.make(ctx);
    EXPECT_EQ(migration->id(), k.id);
    // The transaction is local to one pass of the loop. It has to end before the next pass opens
    // another, as SQLite does not allow a BEGIN inside an open transaction.
    auto tx = db.conn().transaction();
    ASSERT_TRUE(tx.ok());
    auto r = migration->down(tx.value());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), MigrationError::Kind::CannotRevert);
    // The error carries the id of the migration that refused, and the text on the next line is
    // built from that same id.
    EXPECT_EQ(r.error().revert_id(), k.id);
    EXPECT_EQ(r.error().text(), "Reverting migration " + wallet::init::uuid_text(k.id) + " is not supported");
  }
  EXPECT_EQ(schema_dump(db.conn()), before);

  auto utxos = m::make_receive_transparent_utxos(ctx);
  auto tx = db.conn().transaction();
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(utxos->down(tx.value()).ok());
  // The drop is made inside the transaction, so it has to be committed to outlast it. The check
  // that follows then reads the lasting state.
  ASSERT_TRUE(tx.value().commit().ok());
  EXPECT_FALSE(has_object(db.conn(), "utxos"));
}

}  // namespace initial_schema_test
}  // namespace dravo_client_sqlite::testing
