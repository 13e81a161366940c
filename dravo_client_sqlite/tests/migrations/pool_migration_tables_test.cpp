// The pool-migration tables and the migrations that rename, extend and convert them.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <tuple>

#include "late_chain_support.hpp"
#include "pcdt/pcdt.hpp"
#include "platform/hex.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::testing {
namespace pool_migration_tables_test {

namespace ids = wallet::init::migrations::ids;
using namespace late_chain;

// Status is what tests vary: it decides whether a migration counts as pending and whether its
// unbroadcast transactions are removed. Columns that later migrations add are not named, so the
// same statement works before and after them.
void insert_migration(sql::Connection& conn, std::int64_t id, std::int64_t account, const std::string& status) {
  exec(conn,
       "INSERT INTO tesmara_harvenel_migrations (id, account_id, status, note_split_fee_buffer, note_split_prep_fees, "
       "note_split_total_input, note_split_total_migratable) VALUES (:id, :account, :status, 10, 1, 100, 90)",
       {{":id", id}, {":account", account}, {":status", status}});
}

// A planned transaction as the tables store it before the transfer ordinal is renamed.
void insert_planned(sql::Connection& conn, std::int64_t migration, std::int64_t ordinal, const std::string& state,
                    const sql::Blob& pcdt, std::optional<std::string> txid_hex, const char* ordinal_column = "tx_id") {
  // A column name cannot be bound as a parameter, so it is joined into the statement. Tests that
  // run after the rename pass "transfer_id"; the default fits the earlier layout. Apart from the
  // arguments, rows are alike: a transfer scheduled at height 5 that expires at 40.
  exec(conn,
       "INSERT INTO tesmara_harvenel_migration_transactions (migration_id, " + std::string(ordinal_column) +
           ", kind, kind_crossing, pcdt, scheduled_height, expiry_height, state, txid) "
           "VALUES (:m, :t, 'transfer', 0, :pcdt, 5, 40, :state, :txid)",
       {{":m", migration}, {":t", ordinal}, {":pcdt", pcdt}, {":state", state}, {":txid", txid_hex}});
}

// A spend counts as a dummy in either of two ways, and a test can produce both: a value of zero,
// or a non-zero value with dummy_key set.
struct Spend {
  std::uint8_t nullifier;
  std::uint64_t value;
  bool dummy_key = false;
};

// A PCDT whose Tesmara section holds one action per spend (its effects do not form a transaction).
sql::Blob pcdt_with(const std::vector<Spend>& spends) {
  pcdt::Pcdt p;
  p.global.tx_version = 5;
  for (const auto& s : spends) {
    pcdt::PcdtAction a;
    // Built the same way as in nf_blob, so a number used here can be looked up in expected rows
    // through that helper.
    a.spend.nullifier = pcdt::Bytes32{s.nullifier};
    a.spend.rk = pcdt::Bytes32{0x99};
    a.spend.value = s.value;
    if (s.dummy_key) a.spend.dummy_sk = pcdt::Secret32(pcdt::Bytes32{0x11});
    p.tesmara.actions.push_back(a);
  }
  return pcdt::serialize(p).value();
}

// Gives the blob spelling of a nullifier made by pcdt_with from the same number.
std::string nf_blob(std::uint8_t first) { return "x'" + platform::hex_encode(pcdt::Bytes32{first}) + "'"; }

TEST(PoolMigrationTables, CreatedWhereAbsentAndOnePerAccount) {
  TempWalletDb db;
  db.migrate_ok({ids::harvenel_note_tables});
  // A table some build created earlier stays as it was.
  batch(db.conn(),
        "CREATE TABLE tesmara_harvenel_migration_crossing_values (migration_id INTEGER, ordinal INTEGER, "
        "value INTEGER, note TEXT)");
  // Creation is decided per table: the existing one keeps its extra note column while the missing
  // ones around it are still made.
  db.migrate_ok({ids::pool_migration_tables});
  EXPECT_EQ(columns_of(db.conn(), "tesmara_harvenel_migration_crossing_values"),
            (std::vector<std::string>{"migration_id", "ordinal", "value", "note"}));
  for (const char* t : {"tesmara_harvenel_migrations", "tesmara_harvenel_migration_prep_inputs",
                        "tesmara_harvenel_migration_prep_outputs", "tesmara_harvenel_migration_prep_direct_funding",
                        "tesmara_harvenel_migration_transactions", "tesmara_harvenel_migration_transaction_deps"})
    EXPECT_TRUE(object_exists(db.conn(), "table", t)) << t;
  EXPECT_TRUE(object_exists(db.conn(), "index", "idx_tesmara_harvenel_migration_tx_due"));
  // Rows that do not name the interval get 144. The step that adds the column to older tables must
  // use the same default.
  EXPECT_EQ(dump_rows(db.conn(),
                      "SELECT dflt_value FROM pragma_table_info('tesmara_harvenel_migrations') "
                      "WHERE name = 'anchor_bucket_interval'"),
            (std::vector<std::string>{"144"}));

  insert_account(db.conn(), 1);
  insert_migration(db.conn(), 1, 1, "complete");
  // The first migration is already complete, yet a second for the same account is refused: at this
  // stage uniqueness ignores status. The history migration later narrows it to pending rows.
  auto second = db.conn().execute(
      "INSERT INTO tesmara_harvenel_migrations (id, account_id, status, note_split_fee_buffer, note_split_prep_fees, "
      "note_split_total_input, note_split_total_migratable) VALUES (2, 1, 'planning', 1, 1, 1, 1)");
  ASSERT_FALSE(second.ok());
  // The message is checked because a missing value or a foreign key could also make the insert
  // fail.
  EXPECT_NE(second.error().text().find("UNIQUE"), std::string::npos) << second.error().text();
}

TEST(PoolMigrationTables, AnchorIntervalAddedOnlyWhereMissing) {
  {
    SCOPED_TRACE("created with the column");
    TempWalletDb db;
    db.migrate_ok({ids::pool_migration_tables});
    // The whole schema is compared, so where the column is already there the step must change
    // nothing at all.
    const std::string before = schema_dump(db.conn());
    db.migrate_ok({ids::tesmara_harvenel_migration_anchor_interval});
    EXPECT_EQ(schema_dump(db.conn()), before);
  }
  {
    SCOPED_TRACE("created without it by an earlier build");
    TempWalletDb db;
    // The table is created by hand before pool_migration_tables has run. That step lies on the way
    // to the target below and leaves an existing table alone, so the column is still missing when
    // the interval step starts.
    db.migrate_ok({ids::harvenel_note_tables});
    insert_account(db.conn(), 1);
    batch(db.conn(),
          "CREATE TABLE tesmara_harvenel_migrations (id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL, "
          "status TEXT NOT NULL, note_split_fee_buffer INTEGER NOT NULL, note_split_change INTEGER, "
          "note_split_prep_fees INTEGER NOT NULL, note_split_total_input INTEGER NOT NULL, "
          "note_split_total_migratable INTEGER NOT NULL);\n"
          "INSERT INTO tesmara_harvenel_migrations VALUES (7, 1, 'planning', 1, NULL, 2, 3, 4);");
    db.migrate_ok({ids::tesmara_harvenel_migration_anchor_interval});
    // Row 7 was stored without an interval and receives 144, the same value a new table would give
    // it.
    EXPECT_EQ(dump_rows(db.conn(), "SELECT id, anchor_bucket_interval FROM tesmara_harvenel_migrations"),
              (std::vector<std::string>{"7|144"}));
    // The added column must forbid NULL, just as if the table had been created with it.
    EXPECT_EQ(dump_rows(db.conn(),
                        "SELECT \"notnull\" FROM pragma_table_info('tesmara_harvenel_migrations') "
                        "WHERE name = 'anchor_bucket_interval'"),
              (std::vector<std::string>{"1"}));
  }
}

TEST(PoolMigrationTables, TransferIdsAndTheRealSpendCache) {
  TempWalletDb db;
  db.migrate_ok({ids::tesmara_harvenel_migration_anchor_interval});
  insert_account(db.conn(), 1);
  insert_migration(db.conn(), 1, 1, "in_progress");
  // 64 digits make a 32-byte id. Both planned rows may share it, since no uniqueness is asked of
  // the column.
  const std::string hex_a(64, 'a');
  // Real spends 1 and 3; a zero-valued dummy and one carrying its dummy key are not cached.
  insert_planned(db.conn(), 1, 0, "signed", pcdt_with({{1, 100}, {2, 0}, {3, 50}, {4, 70, true}}), hex_a);
  // Mined, with nothing identifiable left: accepted without cache rows.
  insert_planned(db.conn(), 1, 1, "mined", pcdt_with({{5, 0}}), hex_a);
  // The values go in by position because the columns still have their old names: in migration 1,
  // transfer 1 has at ordinal 0 a dependency on transfer 0.
  exec(db.conn(), "INSERT INTO tesmara_harvenel_migration_transaction_deps VALUES (1, 1, 0, 0)");

  db.migrate_ok({ids::tesmara_harvenel_migration_unsatisfiability});
  // Ordinals count cached spends and not positions in the PCDT: spends 1 and 3 sit at positions 0
  // and 2 but get ordinals 0 and 1. Transfer 1 has no rows, as its one spend has zero value.
  EXPECT_EQ(dump_rows(db.conn(),
                      "SELECT migration_id, transfer_id, ordinal, nullifier "
                      "FROM tesmara_harvenel_migration_spend_nullifiers ORDER BY transfer_id, ordinal"),
            (std::vector<std::string>{"1|0|0|" + nf_blob(1), "1|0|1|" + nf_blob(3)}));
  EXPECT_EQ(dump_rows(db.conn(),
                      "SELECT migration_id, transfer_id, ordinal, depends_on_transfer_id "
                      "FROM tesmara_harvenel_migration_transaction_deps"),
            (std::vector<std::string>{"1|1|0|0"}));
  // Both sides of the composite key must carry the new name. SQLite reports a foreign key mismatch
  // on later writes if a child names a parent column that no longer exists.
  EXPECT_EQ(dump_rows(db.conn(),
                      "SELECT \"from\", \"to\" FROM pragma_foreign_key_list("
                      "'tesmara_harvenel_migration_transaction_deps') ORDER BY seq"),
            (std::vector<std::string>{"migration_id|migration_id", "transfer_id|transfer_id"}));
  // Planned rows from before the migration start with no verdict and no failed broadcast, so these
  // columns are NULL.
  EXPECT_EQ(dump_rows(db.conn(),
                      "SELECT transfer_id, unsatisfiable_at, unsatisfiable_kind, broadcast_failure_at "
                      "FROM tesmara_harvenel_migration_transactions ORDER BY transfer_id"),
            (std::vector<std::string>{"0|NULL|NULL|NULL", "1|NULL|NULL|NULL"}));
  // The existing migration row gets a threshold of 20 without having supplied one.
  EXPECT_EQ(dump_rows(db.conn(), "SELECT replan_threshold FROM tesmara_harvenel_migrations"),
            (std::vector<std::string>{"20"}));
  // The cache refuses anything but a 32-byte nullifier and goes with its transaction.
  EXPECT_FALSE(
      db.conn().execute("INSERT INTO tesmara_harvenel_migration_spend_nullifiers VALUES (1, 1, 0, x'00')").ok());
  // Both cache rows belong to transfer 0 and go with it, which empties the table. The dependency
  // of transfer 1 on transfer 0 does not block the delete, because its foreign key covers the
  // dependent side and not depends_on_transfer_id.
  exec(db.conn(), "DELETE FROM tesmara_harvenel_migration_transactions WHERE transfer_id = 0");
  EXPECT_TRUE(dump_rows(db.conn(), "SELECT * FROM tesmara_harvenel_migration_spend_nullifiers").empty());
}

// Each refusal names the row at fault and leaves the database as it was.
TEST(PoolMigrationTables, UnreadablePlannedTransactionsAreCorruptedData) {
  const sql::Blob whole = pcdt_with({{1, 10}});
  // Ten bytes are too few to parse. The expected message below asks the parser for its own wording
  // on these same bytes, so the two cannot drift apart.
  const sql::Blob truncated(whole.begin(), whole.begin() + 10);
  struct Case {
    const char* name;
    std::string state;
    sql::Blob pcdt;
    std::optional<std::string> txid;
    std::string message;
  };
  // State matters in the first case: a zero-valued spend is accepted when the transaction is
  // mined, as in the test above, but not while it is signed. The third has a real spend and so
  // passes that check, then fails because its txid is absent and has to be derived from the PCDT.
  const std::vector<Case> cases = {
      {"real spends gone while pending", "signed", pcdt_with({{1, 0}}), std::string(64, 'b'),
       "pool-migration transaction (migration 3, transfer 4, state 'signed') stores a PCDT whose real spends are no "
       "longer identifiable (proven bytes, or deeper corruption); this state was persisted before the nullifier cache "
       "existed, and the migration cannot be resumed: the remaining balance must be re-planned"},
      {"bytes that are no PCDT", "mined", truncated, std::string(64, 'b'),
       "stored pool-migration PCDT does not parse: " + pcdt::parse(truncated).error().to_string()},
      {"missing id that cannot be derived", "signed", pcdt_with({{1, 10}}), std::nullopt,
       "pool-migration transaction (migration 3, transfer 4) stores a PCDT whose transaction id cannot be derived: "
       "the PCDT's effects do not assemble into transaction data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempWalletDb db;
    db.migrate_ok({ids::tesmara_harvenel_migration_anchor_interval});
    insert_account(db.conn(), 1);
    // Migration 3 and transfer 4 differ from each other and from the account id, so a message that
    // mixed them up would not match.
    insert_migration(db.conn(), 3, 1, "in_progress");
    insert_planned(db.conn(), 3, 4, c.state, c.pcdt, c.txid);
    // Taken after the rows are in and just before the failing run, so the last check measures that
    // run alone.
    const std::string before = schema_dump(db.conn());
    auto r = db.migrate({ids::tesmara_harvenel_migration_unsatisfiability});
    ASSERT_FALSE(r.ok());
    // Must hold before the pointer is used: the runner can fail for reasons that carry no
    // migration error.
    ASSERT_NE(r.error().migration_error(), nullptr);
    EXPECT_EQ(r.error().migration_error()->kind(), wallet::init::MigrationError::Kind::CorruptedData);
    EXPECT_EQ(r.error().migration_error()->detail(), c.message);
    EXPECT_EQ(r.error().migration_id(), ids::tesmara_harvenel_migration_unsatisfiability);
    // The step normally adds a table and columns, so an unchanged schema shows that nothing it had
    // begun was kept.
    EXPECT_EQ(schema_dump(db.conn()), before);
  }
}

TEST(PoolMigrationTables, HistoryGivesUuidsAndScopesUniquenessToPendingRows) {
  TempWalletDb db;
  db.migrate_ok({ids::tesmara_harvenel_migration_unsatisfiability});
  insert_account(db.conn(), 1);
  insert_account(db.conn(), 2);
  // One finished and one pending migration are stored before the uuid column exists, so both need
  // an id assigned by the step itself.
  insert_migration(db.conn(), 1, 1, "complete");
  insert_migration(db.conn(), 2, 2, "planning");
  db.migrate_ok({ids::tesmara_harvenel_migration_history});
  auto uuids = dump_rows(db.conn(), "SELECT uuid FROM tesmara_harvenel_migrations ORDER BY id");
  ASSERT_EQ(uuids.size(), 2u);
  // A single default value for the new column would give both rows the same id; each row needs its
  // own.
  EXPECT_NE(uuids[0], uuids[1]);
  // A random UUID in 16 bytes: hex digit 13 is the version, 4, and digit 17 is the variant, one of
  // 8, 9, A or B. The height at which older migrations were committed is not known, so it stays
  // NULL.
  EXPECT_EQ(dump_rows(db.conn(),
                      "SELECT length(uuid), substr(hex(uuid), 13, 1), "
                      "substr(hex(uuid), 17, 1) IN ('8', '9', 'A', 'B'), committed_height "
                      "FROM tesmara_harvenel_migrations ORDER BY id"),
            (std::vector<std::string>{"16|4|1|NULL", "16|4|1|NULL"}));
  // Any number of finished migrations per account, one pending.
  insert_migration(db.conn(), 3, 1, "failed");
  // Account 1 now has complete, failed and superseded rows side by side, none of which counts as
  // pending.
  insert_migration(db.conn(), 4, 1, "superseded");
  // Accepted as the first pending row of account 1. The in_progress insert that follows is refused
  // although its status differs, so the two statuses share one slot per account.
  insert_migration(db.conn(), 5, 1, "planning");
  EXPECT_FALSE(db.conn()
                   .execute("INSERT INTO tesmara_harvenel_migrations (id, account_id, status, note_split_fee_buffer, "
                            "note_split_prep_fees, note_split_total_input, note_split_total_migratable) "
                            "VALUES (6, 1, 'in_progress', 1, 1, 1, 1)")
                   .ok());
}

TEST(PoolMigrationTables, NeverBroadcastTransactionsOfEndedMigrationsLeaveTheWallet) {
  struct Case {
    const char* name;
    const char* status;
    std::vector<std::string> kept;  // wallet transactions left
  };
  // 30: pending state, hex in lower case; 31: broadcast; 32: 'proved', hex in upper case.
  const std::vector<Case> cases = {
      {"ended migration", "failed", {"31"}},
      {"migration still running", "in_progress", {"30", "31", "32"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempWalletDb db;
    // Stops one step before the removal, at the layout where txid is still hex text and the
    // ordinal is already called transfer_id.
    db.migrate_ok({ids::tesmara_harvenel_migration_history});
    insert_account(db.conn(), 1);
    insert_migration(db.conn(), 1, 1, c.status);
    // Planned rows hold the txid as text and the wallet holds raw bytes. Spelling one of them in
    // upper case shows that the match must ignore case.
    const auto hex_of = [](std::uint8_t n, bool upper) {
      std::string h = platform::hex_encode(txid(n));
      if (upper)
        for (auto& ch : h) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return h;
    };
    // With a failed migration, 30 and 32 go, since neither was broadcast, and 31 stays. With one
    // still in progress all three stay, as the plan may yet send them.
    const std::vector<std::tuple<std::int64_t, std::string, bool>> planned = {
        {30, "signed", false}, {31, "broadcast", false}, {32, "proved", true}};
    std::int64_t ordinal = 0;
    for (const auto& [id, state, upper] : planned) {
      insert_tx(db.conn(), {id, std::nullopt, 40});
      // The PCDT is a single byte and the step still succeeds, so removal does not depend on
      // reading it.
      insert_planned(db.conn(), 1, ordinal++, state, sql::Blob{0}, hex_of(static_cast<std::uint8_t>(id), upper),
                     "transfer_id");
      // Each transaction gets notes in two pools, a spend, a sent note and a queue entry, so a
      // table left out of the clean-up would show leftovers. Their transaction is the loop's id,
      // which lets one list of kept ids serve as the expected rows for several tables.
      insert_note(db.conn(), {3, id, id, 0, 1, 5});
      insert_note(db.conn(), {4, id, id, 0, 1, 5});
      insert_spend(db.conn(), 3, id, id);
      insert_sent(db.conn(), {id, id, 4, 1, 1, "outside", std::nullopt, 4});
      exec(db.conn(),
           "INSERT INTO tx_retrieval_queue (txid, query_type, dependent_transaction_id) VALUES (:t, 0, NULL)",
           {{":t", txid(static_cast<std::uint8_t>(id))}});
    }
    db.migrate_ok({ids::remove_unbroadcast_migration_transactions});
    EXPECT_EQ(dump_rows(db.conn(), "SELECT id_tx FROM transactions ORDER BY id_tx"), c.kept);
    for (const char* table :
         {"tesmara_received_notes", "harvenel_received_notes", "tesmara_received_note_spends", "sent_notes"}) {
      EXPECT_EQ(dump_rows(db.conn(), "SELECT transaction_id FROM " + std::string(table) + " ORDER BY 1"), c.kept)
          << table;
    }
    // The queue names transactions by txid, whose last byte is the transaction's id.
    std::vector<std::string> queued;
    // Turns the kept ids into the form the query prints: the list holds decimal text, so "31" is
    // parsed and expanded to its full txid in lower-case hex.
    for (const auto& k : c.kept) queued.push_back(platform::hex_encode(txid(static_cast<std::uint8_t>(std::stoi(k)))));
    EXPECT_EQ(dump_rows(db.conn(), "SELECT lower(hex(txid)) FROM tx_retrieval_queue ORDER BY 1"), queued);
    // The planned rows stay in both cases. The step removes wallet data and leaves the record of
    // the migration intact.
    EXPECT_EQ(dump_rows(db.conn(), "SELECT COUNT(*) FROM tesmara_harvenel_migration_transactions"),
              (std::vector<std::string>{"3"}));
    // The table used to collect the doomed transactions must not outlive the step.
    EXPECT_FALSE(object_exists(db.conn(), "table", "tmp_dead_migration_wallet_txs"));
  }
}

TEST(PoolMigrationTables, TransactionIdsBecomeRawBytes) {
  TempWalletDb db;
  db.migrate_ok({ids::remove_unbroadcast_migration_transactions});
  insert_account(db.conn(), 1);
  insert_migration(db.conn(), 1, 1, "in_progress");
  // One id in two spellings: after the conversion both rows must hold the same 32 bytes.
  const std::string lower = platform::hex_encode(txid(0xAB));
  std::string upper = lower;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  insert_planned(db.conn(), 1, 0, "signed", sql::Blob{1, 2}, lower, "transfer_id");
  insert_planned(db.conn(), 1, 1, "signed", sql::Blob{3}, upper, "transfer_id");
  // A transaction without an id yet must keep NULL and not be refused as malformed.
  insert_planned(db.conn(), 1, 2, "signed", sql::Blob{4}, std::nullopt, "transfer_id");
  // Fills columns that are otherwise NULL, so that a copy which drops or swaps one of them shows
  // up in the comparison.
  exec(db.conn(),
       "UPDATE tesmara_harvenel_migration_transactions SET unsatisfiable_at = 9, "
       "unsatisfiable_kind = 'spent', lock_owner = x'0102' WHERE transfer_id = 1");
  // Gives transfer 1 a child row, used at the end to see that the cascade still works after the
  // rebuild.
  exec(db.conn(), "INSERT INTO tesmara_harvenel_migration_transaction_deps VALUES (1, 1, 0, 0)");
  // Leaves txid out because that column is meant to change; the listed ones must read the same
  // before and after.
  const char* others =
      "SELECT migration_id, transfer_id, kind, kind_layer, kind_index, kind_crossing, pcdt, "
      "scheduled_height, expiry_height, anchor_boundary, state, mined_height, lock_owner, "
      "unsatisfiable_at, unsatisfiable_kind, broadcast_failure_at "
      "FROM tesmara_harvenel_migration_transactions ORDER BY transfer_id";
  const auto before = dump_rows(db.conn(), others);

  db.migrate_ok({ids::tesmara_harvenel_migration_txid_blob});
  const std::string bytes = "x'" + lower + "'";
  EXPECT_EQ(dump_rows(db.conn(),
                      "SELECT transfer_id, txid FROM tesmara_harvenel_migration_transactions "
                      "ORDER BY transfer_id"),
            (std::vector<std::string>{"0|" + bytes, "1|" + bytes, "2|NULL"}));
  EXPECT_EQ(dump_rows(db.conn(), others), before);
  // SQLite has no statement that changes the declared type of a column, so the table is replaced
  // by a new one. The checks below cover what such a replacement can lose.
  EXPECT_EQ(dump_rows(db.conn(),
                      "SELECT type FROM pragma_table_info('tesmara_harvenel_migration_transactions') "
                      "WHERE name = 'txid'"),
            (std::vector<std::string>{"BLOB"}));
  // The old table must be gone, and its name with it: renaming a table can make SQLite rewrite the
  // foreign keys of child tables to follow the new name.
  EXPECT_FALSE(object_exists(db.conn(), "table", "tesmara_harvenel_migration_transactions_old"));
  // Dropping a table drops its indexes too, so the index has to be made again; tbl_name shows
  // which table it belongs to.
  EXPECT_EQ(
      dump_rows(db.conn(), "SELECT tbl_name FROM sqlite_master WHERE name = 'idx_tesmara_harvenel_migration_tx_due'"),
      (std::vector<std::string>{"tesmara_harvenel_migration_transactions"}));
  // The child tables still name the rebuilt table, and deleting through it cascades.
  for (const char* child :
       {"tesmara_harvenel_migration_transaction_deps", "tesmara_harvenel_migration_spend_nullifiers"})
    EXPECT_EQ(
        dump_rows(db.conn(), "SELECT DISTINCT \"table\" FROM pragma_foreign_key_list('" + std::string(child) + "')"),
        (std::vector<std::string>{"tesmara_harvenel_migration_transactions"}))
        << child;
  // Transfer 1 owns the one dependency row, so the child table is empty afterwards if its foreign
  // key reaches the rebuilt table.
  exec(db.conn(), "DELETE FROM tesmara_harvenel_migration_transactions WHERE transfer_id = 1");
  EXPECT_TRUE(dump_rows(db.conn(), "SELECT * FROM tesmara_harvenel_migration_transaction_deps").empty());
}

TEST(PoolMigrationTables, TransactionIdsThatAreNot32BytesOfHexAreRefused) {
  for (const std::string& bad :
       {std::string(62, 'a'), std::string(66, 'a'), std::string(63, 'a') + "g", std::string()}) {
    // The first two values are one byte too short and one too long: 62 digits make 31 bytes and 66
    // make 33. The third has the right length but ends in g, which is no hex digit.
    SCOPED_TRACE(bad);
    TempWalletDb db;
    db.migrate_ok({ids::remove_unbroadcast_migration_transactions});
    insert_account(db.conn(), 1);
    insert_migration(db.conn(), 1, 1, "in_progress");
    insert_planned(db.conn(), 1, 0, "signed", sql::Blob{1}, bad, "transfer_id");
    auto r = db.migrate({ids::tesmara_harvenel_migration_txid_blob});
    ASSERT_FALSE(r.ok());
    ASSERT_NE(r.error().migration_error(), nullptr);
    // text() puts the wording of the error kind in front, while detail(), used for the PCDT
    // refusals above, holds the message alone.
    EXPECT_EQ(r.error().migration_error()->text(),
              "Wallet database is corrupted: pool-migration txid is not 32 bytes of hex");
    // The refused value is still stored as it was, so a failed conversion does not lose it.
    EXPECT_EQ(dump_rows(db.conn(), "SELECT txid FROM tesmara_harvenel_migration_transactions"),
              (std::vector<std::string>{bad}));
  }
}

}  // namespace pool_migration_tables_test
}  // namespace dravo_client_sqlite::testing
