// The spend-key flag, internal change flags and account UUIDs.
#include <gtest/gtest.h>

#include <set>

#include "m3_chain_support.hpp"
#include "wallet/init/migrations/all.hpp"

namespace dravo_client_sqlite::testing {
namespace account_and_flag_migrations_test {

using namespace m3t;
namespace mig = wallet::init::migrations;

// Supplies what the migration factories need when a test builds a step itself. That is how down()
// is reached here, since the database helper is given ids and runs migrations forward.
wallet::init::MigrationContext context() {
  return wallet::init::MigrationContext{test_network(), nullptr, std::make_shared<wallet::init::RandomSource>()};
}

// Account 2 has no full viewing key and is still flagged, so the step does not derive the flag
// from the stored keys. It is 1 for rows that were there before the column.
TEST(SpendKeyAvailable, EveryAccountHoldsItsKeyAndTheStepReverts) {
  TempWalletDb db;
  db.migrate_ok({ids::full_account_ids});
  auto& c = db.conn();
  const Keys a = keys_of(test_network(), 1, 0), b = keys_of(test_network(), 1, 1);
  add_account(c, 1, a.ufvk_text, a.uivk_text);
  add_account(c, 2, std::nullopt, b.uivk_text);
  db.migrate_ok({ids::account_spend_key_flag});
  EXPECT_EQ(dump_rows(c, "SELECT id, has_spend_key FROM accounts ORDER BY id"), (Rows{"1|1", "2|1"}));
  // The three values are the type, the NOT NULL flag and the default. The default of 1 is what
  // lets a NOT NULL column fit rows that already exist.
  EXPECT_EQ(dump_rows(c, "SELECT type, \"notnull\", dflt_value FROM pragma_table_info('accounts') "
                         "WHERE name = 'has_spend_key'"),
            (Rows{"INTEGER|1|1"}));

  // Reverts by calling down() on a separately built step in its own transaction. The commit has to
  // come before the checks, which read through the connection; the account rows must outlive the
  // dropped column.
  auto m = mig::make_account_spend_key_flag(context());
  auto tx = c.transaction();
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(m->down(*tx).ok());
  ASSERT_TRUE(tx->commit().ok());
  EXPECT_TRUE(dump_rows(c, "SELECT 1 FROM pragma_table_info('accounts') WHERE name = 'has_spend_key'").empty());
  EXPECT_EQ(dump_rows(c, "SELECT id FROM accounts ORDER BY id"), (Rows{"1", "2"}));
}

// A step that cannot be undone must say so with CannotRevert and its own id. A generic database
// error would leave the caller unable to tell which migration blocked the way back.
TEST(MigrationDownSteps, OnlyTheRevertibleOnesRun) {
  const auto ctx = context();
  for (auto make : {mig::make_add_tesmara_received_notes, mig::make_ensure_tesmara_ua_receiver,
                    mig::make_transparent_outputs_as_notes, mig::make_ephemeral_addresses,
                    mig::make_older_sqlite_keywords,
                    mig::make_fix_broken_commitment_trees, mig::make_mark_internal_change_notes,
                    mig::make_add_account_uuids, mig::make_total_spent_received,
                    mig::make_transparent_gap_limit_handling, mig::make_ensure_default_address_range}) {
    auto m = make(ctx);
    // No migration has been run on this database, so none of the steps' tables have been set up by
    // the test. The refusal must therefore come first, before a step touches the schema.
    TempWalletDb db;
    auto tx = db.conn().transaction();
    ASSERT_TRUE(tx.ok());
    auto r = m->down(*tx);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), MigrationError::Kind::CannotRevert);
    // Compares with the id of the step under test, which catches one step reporting the id of
    // another, an easy slip when such code is copied.
    EXPECT_EQ(r.error().revert_id(), m->id());
    EXPECT_EQ(r.error().text(), "Reverting migration " + wallet::init::uuid_text(m->id()) + " is not supported");
  }
}

// This step can be undone: down() has to remove the three tables it brought and also the column it
// added to transactions, which would otherwise clash when the migration is applied again.
TEST(TxRetrievalQueueDown, DropsItsTablesAndTheTargetHeight) {
  TempWalletDb db;
  db.migrate_ok({ids::tx_retrieval_queue});
  auto& c = db.conn();
  auto m = mig::make_tx_retrieval_queue(context());
  auto tx = c.transaction();
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(m->down(*tx).ok());
  ASSERT_TRUE(tx->commit().ok());
  for (auto name : {"tx_retrieval_queue", "transparent_spend_search_queue", "transparent_spend_map"}) {
    EXPECT_FALSE(has_object(c, name)) << name;
  }
  EXPECT_TRUE(dump_rows(c, "SELECT 1 FROM pragma_table_info('transactions') WHERE name = 'target_height'").empty());
}

// A note of one pool with its scope, in a transaction from which `sender` (if any) sent something.
struct ChangeCase {
  const char* name;
  // In the cases below 1 marks an internal note and 0 an external one.
  std::int64_t scope;
  // The account written as from_account_id of a sent note in the same transaction; with nullopt no
  // sent note is stored at all.
  std::optional<std::int64_t> sender;
  bool already_change;
  int expected;
};

// A note becomes change when two things hold together: its scope is internal and its own account
// sent something in that transaction. Each of the first four cases varies these conditions, and
// the fifth shows that a flag already set is not cleared.
TEST(MarkInternalChangeNotes, InternalNotesOfTheSendingAccountBecomeChange) {
  const std::vector<ChangeCase> cases = {
      {"internal note, own account sent", 1, 1, false, 1},
      {"internal note, nothing sent", 1, std::nullopt, false, 0},
      {"internal note, another account sent", 1, 2, false, 0},
      {"external note, own account sent", 0, 1, false, 0},
      {"already change stays change", 0, std::nullopt, true, 1},
  };
  TempWalletDb db;
  db.migrate_ok({ids::fix_broken_commitment_trees});
  auto& c = db.conn();
  add_account(c, 1, keys_of(test_network(), 1, 0).ufvk_text, keys_of(test_network(), 1, 0).uivk_text);
  add_account(c, 2, keys_of(test_network(), 2, 0).ufvk_text, keys_of(test_network(), 2, 0).uivk_text);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& k = cases[i];
    // One number serves as transaction id, txid seed and note id, so case 0 is row 1 throughout.
    // Sorting by id later brings the flags back in the order of the cases.
    const auto id = static_cast<std::int64_t>(i + 1);
    exec(c, "INSERT INTO transactions (id_tx, txid) VALUES (:id, :txid)",
         {{":id", id}, {":txid", txid_of(static_cast<std::uint8_t>(id))}});
    if (k.sender) {
      exec(c, "INSERT INTO sent_notes (tx, output_pool, output_index, from_account_id, to_address, value) "
              "VALUES (:tx, 2, 9, :from, 'someone', 5)",
           {{":tx", id}, {":from", *k.sender}});
    }
    // The received notes all belong to account 1, in both pools. A sender of 1 is therefore the
    // note's own account and a sender of 2 a different one.
    exec(c,
         "INSERT INTO velmont_received_notes (id, tx, output_index, account_id, diversifier, value, rcm, is_change, "
         "recipient_key_scope) VALUES (:id, :tx, 0, 1, zeroblob(11), 1, zeroblob(32), :c, :scope)",
         {{":id", id}, {":tx", id}, {":c", k.already_change}, {":scope", k.scope}});
    exec(c,
         "INSERT INTO tesmara_received_notes (id, tx, action_index, account_id, diversifier, value, rho, rseed, "
         "is_change, recipient_key_scope) VALUES (:id, :tx, 0, 1, zeroblob(11), 1, zeroblob(32), zeroblob(32), :c, "
         ":scope)",
         {{":id", id}, {":tx", id}, {":c", k.already_change}, {":scope", k.scope}});
  }
  db.migrate_ok({ids::mark_internal_change_notes});
  for (auto table : {"velmont_received_notes", "tesmara_received_notes"}) {
    const auto flags = dump_rows(c, std::string("SELECT is_change FROM ") + table + " ORDER BY id");
    // ASSERT because the loop below indexes flags by case; a missing row would otherwise read past
    // the end.
    ASSERT_EQ(flags.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(flags[i], std::to_string(cases[i].expected)) << table << ": " << cases[i].name;
    }
  }
}

// Rebuilding the accounts table must keep the old data, add the new empty columns and give each
// account a distinct random UUID.
TEST(AddAccountUuids, EachAccountGetsItsOwnRandomUuid) {
  const Keys a = keys_of(test_network(), 1, 0), b = keys_of(test_network(), 1, 1);
  std::set<std::string> seen;
  // Two databases with identical accounts. A UUID derived from the keys or ids would repeat in the
  // second round and be caught by the set, which outlives both databases and ends with four
  // entries.
  for (int copy = 0; copy < 2; ++copy) {
    TempWalletDb db;
    db.migrate_ok({ids::older_sqlite_keywords});
    auto& c = db.conn();
    // Ids 3 and 9 leave gaps, so a rebuild that numbered rows afresh would show. The birthdays 7
    // and 8 and the differing spend key flags do the same for mixed-up rows.
    add_account(c, 3, a.ufvk_text, a.uivk_text, 7);
    add_account(c, 9, std::nullopt, b.uivk_text, 8);
    exec(c, "UPDATE accounts SET has_spend_key = 0 WHERE id = 9");
    db.migrate_ok({ids::add_account_uuids});

    // Checks the order as well as the names, since an INSERT without a column list depends on it.
    EXPECT_EQ(column_names(c, "accounts"),
              (Rows{"id", "name", "uuid", "account_kind", "key_source", "hd_seed_fingerprint", "hd_account_index",
                    "ufvk", "uivk", "tesmara_fvk_item_cache", "velmont_fvk_item_cache", "p2pkh_fvk_item_cache",
                    "birthday_height", "birthday_velmont_tree_size", "birthday_tesmara_tree_size",
                    "recover_until_height", "has_spend_key"}));
    // Ids, keys and flags stay; name and key source start empty.
    EXPECT_EQ(dump_rows(c, "SELECT id, name, key_source, account_kind, ufvk IS NULL, uivk, birthday_height, "
                           "has_spend_key, length(uuid) FROM accounts ORDER BY id"),
              (Rows{"3|NULL|NULL|1|0|" + a.uivk_text + "|7|1|16", "9|NULL|NULL|1|1|" + b.uivk_text + "|8|0|16"}));
    for (const auto& u : dump_rows(c, "SELECT hex(uuid) FROM accounts")) {
      ASSERT_EQ(u.size(), 32u);
      // In 32 hex digits, position 12 is the high half of byte 6, which holds the version, and
      // position 16 is the high half of byte 8, whose top two bits are 10. That leaves 8, 9, A or
      // B there.
      EXPECT_EQ(u[12], '4') << u;                                         // version 4
      EXPECT_NE(std::string("89AB").find(u[16]), std::string::npos) << u;  // variant 1
      EXPECT_TRUE(seen.insert(u).second) << "repeated " << u;
    }
    // Indexes that SQLite creates by itself for constraints have a NULL sql column, so the filter
    // leaves just those made by explicit statements.
    EXPECT_EQ(dump_rows(c, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'accounts' "
                           "AND sql IS NOT NULL ORDER BY name"),
              (Rows{"accounts_ufvk", "accounts_uivk", "accounts_uuid", "hd_account"}));
    // Copying the UUID of account 3 to account 9 must fail, which shows that uniqueness is
    // enforced by the database and does not rest on the random source.
    EXPECT_FALSE(c.execute("UPDATE accounts SET uuid = (SELECT uuid FROM accounts WHERE id = 3) WHERE id = 9").ok());
  }
}

TEST(AddAccountUuids, AColumnTheAccountRowsLackIsADatabaseErrorOnlyWhenARowIsRead) {
  // A wallet whose accounts table lost a copied column: with no account nothing is read and the
  // table is rebuilt; with one, reading it by name fails as the SQLite layer's column error.
  const Keys a = keys_of(test_network(), 1, 0);
  for (const bool with_account : {false, true}) {
    SCOPED_TRACE(with_account ? "one account" : "no account");
    TempWalletDb db;
    db.migrate_ok({ids::older_sqlite_keywords});
    auto& c = db.conn();
    if (with_account) add_account(c, 3, a.ufvk_text, a.uivk_text, 7);
    // Removes a column that the rebuild copies by name. Dropping it after the account is added
    // means the row itself was stored normally.
    exec(c, "ALTER TABLE accounts DROP COLUMN recover_until_height");
    auto r = db.migrate({ids::add_account_uuids});
    if (!with_account) {
      // With no account there is no row to read the missing column from, so the rebuild succeeds
      // and the new index exists.
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_TRUE(has_object(c, "accounts_uuid"));
      continue;
    }
    expect_error(r, MigrationError::Kind::DbError);
    const MigrationError* e = step_error(r);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->db_error(), nullptr);
    // The kind and column name must survive up to the caller, so that the failure can be traced to
    // the one missing column.
    EXPECT_EQ(e->db_error()->kind, sql::SqlError::Kind::InvalidColumnIndex);
    EXPECT_EQ(e->db_error()->column_name, "recover_until_height");
    // The failed run must leave no trace of the rebuilt table, for which the absent UUID index
    // stands here.
    EXPECT_FALSE(has_object(c, "accounts_uuid"));
  }
}

// The wallet's created transactions stored before the mark existed were all sent by the wallet: they stay
// the wallet's to send again; received ones are not marked.
TEST(BroadcastByWallet, StoredCreatedTransactionsAreMarked) {
  TempWalletDb db;
  db.migrate_ok({ids::transactions_mined_height_index});
  auto& c = db.conn();
  // The two rows differ in created: transaction 1 has a creation time and transaction 2 has NULL.
  // That column is what decides the mark for rows stored before the step.
  ASSERT_TRUE(c.execute_batch("INSERT INTO transactions (id_tx, txid, created, min_observed_height) VALUES "
                              "(1, x'01', '2026-01-01T00:00:00Z', 5), (2, x'02', NULL, 5);")
                  .ok());
  db.migrate_ok({ids::broadcast_by_wallet});
  EXPECT_EQ(dump_rows(c, "SELECT id_tx, broadcast_by_wallet FROM transactions ORDER BY id_tx"), (Rows{"1|1", "2|0"}));
  // Inserted after the step with a creation time but without a mark, this row must stay 0. The
  // rule from created is applied once, to older rows; later the code that stores a transaction has
  // to set the mark itself.
  ASSERT_TRUE(c.execute_batch("INSERT INTO transactions (id_tx, txid, created, min_observed_height) VALUES "
                              "(3, x'03', '2026-01-02T00:00:00Z', 6);")
                  .ok());
  EXPECT_EQ(dump_rows(c, "SELECT broadcast_by_wallet FROM transactions WHERE id_tx = 3"), (Rows{"0"}));
}

}  // namespace account_and_flag_migrations_test
}  // namespace dravo_client_sqlite::testing
