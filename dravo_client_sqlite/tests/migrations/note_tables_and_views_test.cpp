// The Tesmara note tables, transparent outputs stored like notes, and the transaction views of the
// migrations in between, up to the spent and received totals.
#include <gtest/gtest.h>

#include "m3_chain_support.hpp"

namespace dravo_client_sqlite::testing {
namespace note_tables_and_views_test {

using namespace m3t;

// Hash and time follow from the height: block 10 gets 32 bytes of value 10 and time 1000, the
// figure v_transactions later reports as block_time. The height is cut to one byte for the hash,
// so heights 256 apart would share one.
void add_block(sql::Connection& c, std::int64_t height) {
  exec(c, "INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (:h, :hash, :t, x'00')",
       {{":h", height}, {":hash", txid_of(static_cast<std::uint8_t>(height))}, {":t", height * 100}});
}
// Without a block the transaction is unmined, and without an expiry the views cannot tell whether
// it has lapsed, so expired_unmined comes out NULL.
void add_tx(sql::Connection& c, std::int64_t id, std::uint8_t txid, std::optional<std::int64_t> block,
            std::optional<std::int64_t> expiry = std::nullopt) {
  exec(c, "INSERT INTO transactions (id_tx, txid, block, expiry_height) VALUES (:id, :txid, :block, :expiry)",
       {{":id", id}, {":txid", txid_of(txid)}, {":block", block}, {":expiry", expiry}});
}
// The nullifier is built from the id, so notes need different ids to get different nullifiers. The
// memo is a plain SQL value, which lets a test store NULL, an empty memo or text.
void add_velmont_note(sql::Connection& c, std::int64_t id, std::int64_t tx, std::int64_t index, std::int64_t account,
                      std::int64_t value, bool change, const sql::Value& memo, std::int64_t scope = 0) {
  exec(c,
       "INSERT INTO velmont_received_notes (id, tx, output_index, account_id, diversifier, value, rcm, nf, is_change, "
       "memo, recipient_key_scope) VALUES (:id, :tx, :i, :a, zeroblob(11), :v, zeroblob(32), :nf, :c, :memo, :scope)",
       {{":id", id}, {":tx", tx}, {":i", index}, {":a", account}, {":v", value}, {":nf", txid_of(static_cast<std::uint8_t>(id))},
        {":c", change}, {":memo", memo}, {":scope", scope}});
}
// The nullifier byte is the id plus 100, so Tesmara note 5 gets 105 and does not share its
// nullifier with a Velmont note of the same id.
void add_tesmara_note(sql::Connection& c, std::int64_t id, std::int64_t tx, std::int64_t index, std::int64_t account,
                      std::int64_t value, bool change, const sql::Value& memo, std::int64_t scope = 0) {
  exec(c,
       "INSERT INTO tesmara_received_notes (id, tx, action_index, account_id, diversifier, value, rho, rseed, nf, "
       "is_change, memo, recipient_key_scope) VALUES (:id, :tx, :i, :a, zeroblob(11), :v, zeroblob(32), zeroblob(32), "
       ":nf, :c, :memo, :scope)",
       {{":id", id}, {":tx", tx}, {":i", index}, {":a", account}, {":v", value},
        {":nf", txid_of(static_cast<std::uint8_t>(100 + id))}, {":c", change}, {":memo", memo}, {":scope", scope}});
}
// The recipient is given in one of two ways: a note to one of the wallet's accounts sets
// to_account and leaves the address empty, while an outside payment sets to_address and leaves the
// account empty.
void add_sent(sql::Connection& c, std::int64_t id, std::int64_t tx, std::int64_t pool, std::int64_t index,
              std::int64_t from, std::optional<std::int64_t> to_account, std::optional<std::string> to_address,
              std::int64_t value, const sql::Value& memo) {
  exec(c,
       "INSERT INTO sent_notes (id, tx, output_pool, output_index, from_account_id, to_address, to_account_id, value, "
       "memo) VALUES (:id, :tx, :pool, :i, :from, :to_address, :to_account, :v, :memo)",
       {{":id", id}, {":tx", tx}, {":pool", pool}, {":i", index}, {":from", from}, {":to_address", to_address},
        {":to_account", to_account}, {":v", value}, {":memo", memo}});
}
// Writes the layout that transparent_outputs_as_notes replaces, so it must be called before that
// migration. The funding transaction is named by prevout_txid and need not be stored.
void add_utxo(sql::Connection& c, std::int64_t id, std::int64_t account, std::uint8_t prevout, std::int64_t idx,
              std::int64_t value, std::int64_t height) {
  exec(c,
       "INSERT INTO utxos (id, received_by_account_id, address, prevout_txid, prevout_idx, script, value_drib, height) "
       "VALUES (:id, :a, 'tAddr', :txid, :idx, x'76a9', :v, :h)",
       {{":id", id}, {":a", account}, {":txid", txid_of(prevout)}, {":idx", idx}, {":v", value}, {":h", height}});
}

// Each test gets its own database and keys. No migration runs here, because a test has to insert
// its rows at the schema stage it wants to convert.
class NoteTablesAndViews : public ::testing::Test {
 protected:
  void SetUp() override { keys = keys_of(test_network(), 1, 0); }
  TempWalletDb db;
  Keys keys;
};

TEST_F(NoteTablesAndViews, TesmaraNotesJoinTheShieldedViews) {
  // Stops before the Tesmara tables exist, so the Velmont note below is already stored when the
  // views are rebuilt.
  db.migrate_ok({ids::full_account_ids});
  auto& c = db.conn();
  add_account(c, 1, keys.ufvk_text, keys.uivk_text);
  add_block(c, 10);
  add_tx(c, 1, 0x01, 10);
  add_tx(c, 2, 0x02, std::nullopt);
  // The one-byte memo F6 is the empty memo: v_received_notes still shows it, but memo_count passes
  // over it.
  add_velmont_note(c, 1, 1, 0, 1, 100, false, sql::Blob{0xF6});
  db.migrate_ok({ids::add_tesmara_received_notes});

  EXPECT_EQ(column_names(c, "tesmara_received_notes"),
            (Rows{"id", "tx", "action_index", "account_id", "diversifier", "value", "rho", "rseed", "nf", "is_change",
                  "memo", "commitment_tree_position", "recipient_key_scope"}));
  EXPECT_TRUE(has_object(c, "tesmara_received_notes_account"));
  EXPECT_TRUE(has_object(c, "tesmara_received_notes_tx"));

  add_tesmara_note(c, 5, 1, 0, 1, 50, false, sql::Blob{'h', 'i'});
  // Describes the same output as note 5: transaction 1, pool 3, index 0. The views have to join
  // the two on these three values, and sent note 9 then appears in the last column of the received
  // row.
  add_sent(c, 9, 1, 3, 0, 1, 1, std::nullopt, 50, sql::Null{});
  // Transaction 2 spends notes from both pools, so its balance change must add them up: -(50 +
  // 100) = -150.
  exec(c, "INSERT INTO tesmara_received_note_spends VALUES (5, 2)");
  exec(c, "INSERT INTO velmont_received_note_spends VALUES (1, 2)");

  // In the second row, note 5 of transaction 1 in pool 3 has index 0, account 1, value 50, no
  // change flag, the memo bytes of "hi" and sent note 9. The Velmont note has no sent counterpart
  // and ends in NULL.
  EXPECT_EQ(dump_rows(c, "SELECT * FROM v_received_notes ORDER BY pool, id_within_pool_table"),
            (Rows{"1|1|2|0|1|100|0|x'f6'|NULL", "5|1|3|0|1|50|0|x'6869'|9"}));
  // Columns are pool, note id and spending transaction. The pool is needed because note ids are
  // unique only within their own table.
  EXPECT_EQ(dump_rows(c, "SELECT * FROM v_received_note_spends ORDER BY pool"), (Rows{"2|1|2", "3|5|2"}));
  // Received 150; the empty memo does not count, the note sent to the account itself does (it is not
  // change). The spending transaction is unmined without a known expiry.
  EXPECT_EQ(dump_rows(c,
                      "SELECT account_id, mined_height, account_balance_delta, sent_note_count, received_note_count, "
                      "memo_count, block_time, expired_unmined FROM v_transactions ORDER BY txid"),
            (Rows{"1|10|150|1|2|1|1000|0", "1|NULL|-150|0|0|0|NULL|NULL"}));
  // The received row carries the note's memo, the sent row its own: this view still lists both.
  EXPECT_EQ(dump_rows(c, "SELECT output_pool, output_index, from_account_id, to_account_id, value, memo "
                         "FROM v_tx_outputs ORDER BY output_pool, memo"),
            (Rows{"2|0|NULL|1|100|x'f6'", "3|0|1|1|50|NULL", "3|0|1|1|50|x'6869'"}));

  // One nullifier and one action index per transaction.
  EXPECT_FALSE(c.execute("INSERT INTO tesmara_received_notes (tx, action_index, account_id, diversifier, value, rho, "
                         "rseed, nf, is_change) SELECT tx, 7, account_id, diversifier, value, rho, rseed, nf, 0 "
                         "FROM tesmara_received_notes")
                   .ok());
  // Leaves nf out, so a repeated nullifier cannot be the cause and the refusal comes from the
  // repeated transaction and action index. The insert above does the reverse: it repeats nf but
  // moves to action 7.
  EXPECT_FALSE(c.execute("INSERT INTO tesmara_received_notes (tx, action_index, account_id, diversifier, value, rho, "
                         "rseed, is_change) SELECT tx, action_index, account_id, diversifier, value, rho, rseed, 0 "
                         "FROM tesmara_received_notes")
                   .ok());
}

class UtxosToTxos : public NoteTablesAndViews {
 protected:
  // The base setup comes first because the account row needs its keys. Migrating to this stage
  // gives the Tesmara tables while utxos still exists, so tests can add old-style outputs before
  // converting them.
  void SetUp() override {
    NoteTablesAndViews::SetUp();
    db.migrate_ok({ids::add_tesmara_received_notes});
    auto& c = db.conn();
    add_account(c, 1, keys.ufvk_text, keys.uivk_text);
    add_block(c, 10);
    add_block(c, 11);
    add_tx(c, 1, 0x01, 10);
    add_tx(c, 2, 0x02, 11, 50);  // the shielding transaction
  }
};

TEST_F(UtxosToTxos, OneTransactionRowPerFundingTransaction) {
  auto& c = db.conn();
  add_utxo(c, 7, 1, 0xAA, 0, 1000, 10);  // two outputs of one transaction the wallet never stored
  add_utxo(c, 8, 1, 0xAA, 1, 2000, 10);
  add_utxo(c, 9, 1, 0x01, 3, 3000, 10);  // its transaction is stored
  add_utxo(c, 10, 1, 0xBB, 0, 4000, 99);  // its block is not stored: the new row looks unmined
  // The spend refers to the output by its id 9, so it stays valid only if the conversion keeps
  // output ids.
  exec(c, "INSERT INTO transparent_received_output_spends VALUES (9, 2)");
  db.migrate_ok({ids::transparent_outputs_as_notes});

  EXPECT_FALSE(has_object(c, "utxos"));
  // Outputs 7 and 8 share one new row AA, while output 9 reuses the stored transaction 01 and adds
  // none. New rows follow the stored ones in id order.
  EXPECT_EQ(dump_rows(c, "SELECT hex(substr(txid, 1, 1)), block, mined_height FROM transactions ORDER BY id_tx"),
            (Rows{"01|10|10", "02|11|11", "AA|10|10", "BB|NULL|NULL"}));
  // Ids, indexes and values carry over, and the outputs now reach their transaction through its
  // row id instead of a txid. No unspent height is known for converted outputs, so that column
  // starts as NULL.
  EXPECT_EQ(dump_rows(c, "SELECT u.id, hex(substr(t.txid, 1, 1)), u.output_index, u.account_id, u.value_drib, "
                         "u.max_observed_unspent_height FROM transparent_received_outputs u "
                         "JOIN transactions t ON t.id_tx = u.transaction_id ORDER BY u.id"),
            (Rows{"7|AA|0|1|1000|NULL", "8|AA|1|1|2000|NULL", "9|01|3|1|3000|NULL", "10|BB|0|1|4000|NULL"}));
  EXPECT_EQ(dump_rows(c, "SELECT * FROM transparent_received_output_spends"), (Rows{"9|2"}));
  // Every row satisfies the new height consistency, and a contradicting one is refused.
  EXPECT_FALSE(c.execute("UPDATE transactions SET mined_height = 12 WHERE id_tx = 1").ok());
  EXPECT_TRUE(has_object(c, "idx_transparent_received_outputs_account_id"));
  // Transparent spends appear in the combined view as pool 0, next to the shielded pools.
  EXPECT_EQ(dump_rows(c, "SELECT pool, received_output_id, transaction_id FROM v_received_output_spends"),
            (Rows{"0|9|2"}));
}

TEST_F(UtxosToTxos, ShieldingIsRecognisedPerTransaction) {
  auto& c = db.conn();
  add_utxo(c, 9, 1, 0x01, 0, 3000, 10);
  exec(c, "INSERT INTO transparent_received_output_spends VALUES (9, 2)");
  // Transaction 2 spends the transparent 3000 and its one known output is 2900 of change in a
  // shielded pool, the pattern that counts as shielding.
  add_velmont_note(c, 1, 2, 0, 1, 2900, true, sql::Null{});
  db.migrate_ok({ids::transparent_outputs_as_notes});
  // Transaction 01 gains 3000 from an output that is not change. Transaction 02 gives -3000 + 2900
  // = -100, and its note counts as change and not as received, hence 1 for has_change and 0 for
  // received_note_count.
  EXPECT_EQ(dump_rows(c,
                      "SELECT hex(substr(txid, 1, 1)), account_balance_delta, has_change, spent_note_count, "
                      "received_note_count, is_shielding FROM v_transactions ORDER BY txid"),
            (Rows{"01|3000|0|0|1|0", "02|-100|1|1|0|1"}));
  // A known external output means the transaction is no shielding.
  add_sent(c, 3, 2, 2, 1, 1, std::nullopt, std::string("zs-someone"), 50, sql::Null{});
  // The view works out the flag on each read, so adding a sent note changes the answer from 1 to 0
  // without another migration.
  EXPECT_EQ(dump_rows(c, "SELECT is_shielding, sent_note_count FROM v_transactions WHERE txid = "
                         "(SELECT txid FROM transactions WHERE id_tx = 2)"),
            (Rows{"0|1"}));
  // The sent note appears in v_tx_outputs once, the received transparent output too.
  EXPECT_EQ(dump_rows(c, "SELECT output_pool, output_index, to_address, is_change FROM v_tx_outputs ORDER BY "
                         "output_pool, output_index"),
            (Rows{"0|0|NULL|0", "2|0|NULL|1", "2|1|zs-someone|0"}));
}

TEST_F(UtxosToTxos, LaterViewsReportAccountsByUuidAndTheirTotals) {
  auto& c = db.conn();
  add_utxo(c, 9, 1, 0x01, 0, 3000, 10);
  exec(c, "INSERT INTO transparent_received_output_spends VALUES (9, 2)");
  // Of the 3000 spent, 2000 returns as change and 900 goes to an outside address, which leaves 100
  // that belongs to no output.
  add_velmont_note(c, 1, 2, 0, 1, 2000, true, sql::Null{});
  add_sent(c, 3, 2, 2, 1, 1, std::nullopt, std::string("zs-someone"), 900, sql::Blob{'m'});
  db.migrate_ok({ids::older_sqlite_keywords});
  // The sent branch no longer spells FALSE.
  const auto view = dump_rows(c, "SELECT sql FROM sqlite_master WHERE name = 'v_tx_outputs'");
  // An ASSERT, since the next line indexes the first row.
  ASSERT_EQ(view.size(), 1u);
  EXPECT_EQ(view[0].find("FALSE"), std::string::npos);

  db.migrate_ok({ids::total_spent_received});
  // The test inserts no uuid, so the expected rows are put together from the value read back. In
  // SQLite hex() of NULL is an empty string, so a missing account shows as nothing between two
  // bars and not as NULL.
  const auto uuid = dump_rows(c, "SELECT hex(uuid) FROM accounts");
  ASSERT_EQ(uuid.size(), 1u);
  // For transaction 02, 2000 received less 3000 spent gives -1000. The change note has no memo, so
  // the memo count of 1 comes from the outside payment. Change is included in total_received.
  EXPECT_EQ(dump_rows(c,
                      "SELECT hex(account_uuid), hex(substr(txid, 1, 1)), account_balance_delta, total_spent, "
                      "total_received, sent_note_count, memo_count FROM v_transactions ORDER BY txid"),
            (Rows{uuid[0] + "|01|3000|0|3000|0|0", uuid[0] + "|02|-1000|3000|2000|1|1"}));
  // The change note is one row carrying both account identifiers; the external output has none to.
  EXPECT_EQ(dump_rows(c, "SELECT output_pool, output_index, hex(from_account_uuid), hex(to_account_uuid), to_address, "
                         "value, is_change FROM v_tx_outputs WHERE txid = (SELECT txid FROM transactions WHERE id_tx = 2) "
                         "ORDER BY output_index"),
            (Rows{"2|0||" + uuid[0] + "|NULL|2000|1", "2|1|" + uuid[0] + "||zs-someone|900|0"}));
}

}  // namespace note_tables_and_views_test
}  // namespace dravo_client_sqlite::testing
