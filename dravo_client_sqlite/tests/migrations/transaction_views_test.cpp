// The sent-note recipient account, transaction fees, the first views, double-entry change rows and the
// pool-named Velmont note table.
#include <gtest/gtest.h>

#include "dravo_primitives/serialize.hpp"
#include "dravo_primitives/transaction.hpp"
#include "early_chain_support.hpp"

namespace dravo_client_sqlite::testing {
namespace transaction_views_test {

using namespace early;
namespace dp = dravo_primitives;

// A version-5 transparent-only transaction spending the given outpoints.
std::string raw_literal(const std::vector<std::pair<std::uint8_t, std::uint32_t>>& inputs,
                        const std::vector<std::uint64_t>& outputs) {
  // Builds the transaction as typed data, serializes it and returns it as an SQL blob literal,
  // ready to splice into an INSERT. Each input is a fill byte and an output index, so {0xaa, 0}
  // names output 0 of the transaction whose id is txid_literal(0xaa).
  dp::TransactionData data;
  data.version = dp::TxVersion::v5();
  data.consensus_branch_id = dp::BranchId::Nu5;
  dp::TransparentBundle bundle;
  for (const auto& [fill, index] : inputs) {
    dp::TxIn in;
    // Repeating one byte makes the id read the same in either byte order, so it matches the stored
    // txid_literal however the two sides order their bytes.
    in.prevout.txid.fill(fill);
    in.prevout.index = index;
    in.script_sig.bytes = {0x51};
    bundle.vin.push_back(in);
  }
  for (const std::uint64_t v : outputs) {
    dp::TxOut out;
    out.value = v;
    out.script_pubkey.bytes = {0x51};
    bundle.vout.push_back(out);
  }
  data.transparent_bundle = bundle;
  auto bytes = dp::transaction_to_bytes(data);
  // A non-fatal check, because googletest's fatal assertions need a function that returns void.
  EXPECT_TRUE(bytes.ok());
  return "x'" + hex(bytes.value()) + "'";
}

// Accounts past the key migrations hold real keys: the runner checks them before every run.
const std::string& ufvk_text(int account) {
  // Derived once per process and kept, so the returned reference stays valid. Both keys come from
  // the same seed at account indexes 0 and 1, the only values the argument may take.
  static const std::string keys[2] = {account_keys(test_network(), seed_of(1), 0).ufvk_text,
                                      account_keys(test_network(), seed_of(1), 1).ufvk_text};
  return keys[account];
}
std::string accounts_sql() {
  // The INSERT names no columns, so it fits only a schema where accounts holds just the id and the
  // key text.
  return "INSERT INTO accounts VALUES (0, '" + ufvk_text(0) + "'), (1, '" + ufvk_text(1) + "');";
}

std::string txid_literal(std::uint8_t fill) { return "x'" + hex(std::vector<std::uint8_t>(32, fill)) + "'"; }

TEST(SentNotesToInternal, AddressBecomesRecipientAddress) {
  TempWalletDb db;
  // Stops one step short so that the eight-value row below goes in under the old column layout;
  // the second migration then has to carry it over.
  db.migrate_ok({ids::ufvk_support});
  auto& c = db.conn();
  exec(c, "INSERT INTO sent_notes VALUES (3, 1, 2, 0, 0, 'addr', 5, x'f6')");
  db.migrate_ok({ids::sent_notes_to_internal});
  // After name and type come the not-null flag and the primary-key flag. Both recipient columns
  // are nullable because a row fills just one of them.
  EXPECT_EQ(columns(c, "sent_notes"),
            (std::vector<std::string>{"id_note|INTEGER|0|1", "tx|INTEGER|1|0", "output_pool|INTEGER|1|0",
                                      "output_index|INTEGER|1|0", "from_account|INTEGER|1|0", "to_address|TEXT|0|0",
                                      "to_account|INTEGER|0|0", "value|INTEGER|1|0", "memo|BLOB|0|0"}));
  EXPECT_EQ(dump_rows(c, "SELECT * FROM sent_notes"), (std::vector<std::string>{"3|1|2|0|0|addr|NULL|5|x'f6'"}));
  // Exactly one recipient.
  const std::pair<const char*, bool> cases[] = {
      {"'a', NULL", true}, {"NULL, 1", true}, {"NULL, NULL", false}, {"'a', 1", false}};
  // Each attempt takes a new output index, so a rejected row cannot be blamed on a clash with an
  // earlier one, only on its recipient pair.
  int index = 1;
  for (const auto& [recipient, ok] : cases) {
    const std::string sql = "INSERT INTO sent_notes (tx, output_pool, output_index, from_account, to_address, "
                            "to_account, value) VALUES (9, 2, " + std::to_string(index++) + ", 0, " + recipient + ", 1)";
    EXPECT_EQ(try_exec(c, sql).ok(), ok) << recipient;
  }
}

// Each test starts with a new database at the schema just before the views. It seeds rows in that
// layout first and then runs the step under test, which must convert what is already stored.
class TransactionViews : public ::testing::Test {
 protected:
  void SetUp() override { db.migrate_ok({ids::add_utxo_account, ids::sent_notes_to_internal}); }
  TempWalletDb db;
};

TEST_F(TransactionViews, FeesFromStoredTransactions) {
  auto& c = db.conn();
  exec(c, accounts_sql() +
          "INSERT INTO utxos VALUES (1, 0, 't', " + txid_literal(0xaa) + ", 0, x'', 10000, 1, NULL);"
          "INSERT INTO utxos VALUES (2, 0, 't', " + txid_literal(0xaa) + ", 1, x'', 500, 1, NULL);");
  exec(c, "INSERT INTO transactions (id_tx, txid, raw) VALUES "
          "(1, x'01', " + raw_literal({{0xaa, 0}, {0xaa, 1}}, {7000, 1000}) + "),"  // 10500 in, 8000 out
          "(2, x'02', " + raw_literal({{0xaa, 0}, {0xbb, 0}}, {1}) + "),"            // one input not the wallet's
          "(3, x'03', NULL),"
          "(4, x'04', " + raw_literal({}, {}) + ")");                                 // nothing in or out
  // The fee is computed while migrating, so the utxos must be in place by now. Transaction 1 gives
  // 10000 + 500 - 7000 - 1000 = 2500. Transaction 2 has an input with no utxo row, so its fee
  // stays NULL instead of becoming 10000 - 1 = 9999 from the known input alone.
  db.migrate_ok({ids::add_transaction_views});
  EXPECT_EQ(dump_rows(c, "SELECT id_tx, fee FROM transactions ORDER BY id_tx"),
            (std::vector<std::string>{"1|2500", "2|NULL", "3|NULL", "4|0"}));
}

TEST_F(TransactionViews, FeeFailures) {
  struct Case {
    const char* name;
    std::int64_t utxo_value;
    std::string raw;
    MigrationError::Kind kind;
    // Expected start of the error detail; an empty string skips the text check.
    std::string text;
  };
  // The last case spends 10 and creates 11, which would make the fee -1. The outpoint hash in the
  // second case is one repeated byte, so the expected text does not depend on display order.
  const Case cases[] = {
      {"unparseable", 1, "x'00'", MigrationError::Kind::CorruptedData, "Parsing failed for transaction 1: "},
      {"negative stored value", -1, raw_literal({{0xaa, 0}}, {}), MigrationError::Kind::CorruptedData,
       "UTXO amount out of range in outpoint OutPoint { hash: " + hex(std::vector<std::uint8_t>(32, 0xaa)) +
           ", n: 0 }"},
      {"outputs above inputs", 10, raw_literal({{0xaa, 0}}, {11}), MigrationError::Kind::BalanceError, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Every case inserts the same row ids and ends in a failed migration, so none can share a
    // database with another.
    TempWalletDb fresh;
    fresh.migrate_ok({ids::add_utxo_account, ids::sent_notes_to_internal});
    auto& c = fresh.conn();
    exec(c, accounts_sql() + "INSERT INTO utxos VALUES (1, 0, 't', " + txid_literal(0xaa) +
                ", 0, x'', " + std::to_string(k.utxo_value) + ", 1, NULL);"
                "INSERT INTO transactions (id_tx, txid, raw) VALUES (1, x'01', " + k.raw + ")");
    auto r = fresh.migrate({ids::add_transaction_views});
    expect_kind(r, k.kind);
    if (!k.text.empty() && !r.ok()) {
      // Searching backwards from position 0 can match only at the very start, which makes this a
      // prefix test.
      EXPECT_EQ(step_error(r)->detail().rfind(k.text, 0), 0u) << step_error(r)->detail();
    }
    // Seven columns is the table without fee: the failed step must leave the schema as it was.
    EXPECT_EQ(columns(c, "transactions").size(), 7u);
  }
}

TEST_F(TransactionViews, EmptyMemosBecomeNull) {
  auto& c = db.conn();
  // The byte f6 and 511 zero bytes, 512 in all. The second memo has the same length but ends in
  // 01, so it is real content and must survive.
  const std::string empty = "x'f6" + std::string(1022, '0') + "'";
  const std::string other = "x'f6" + std::string(1020, '0') + "01'";
  exec(c, "INSERT INTO sent_notes (tx, output_pool, output_index, from_account, to_address, value, memo) VALUES "
          "(1, 2, 0, 0, 'a', 1, " + empty + "), (1, 2, 1, 0, 'a', 1, " + other + "), (1, 2, 2, 0, 'a', 1, x'f6');"
          "INSERT INTO received_notes VALUES (1, 1, 0, 0, x'', 1, x'', x'01', 0, " + empty + ", NULL),"
          "(2, 1, 1, 0, x'', 1, x'', x'02', 0, " + other + ", NULL)");
  db.migrate_ok({ids::add_transaction_views});
  // Only the full padded form becomes NULL. The lone f6 byte of output 2 is not that form and
  // keeps its length of 1.
  EXPECT_EQ(dump_rows(c, "SELECT output_index, memo IS NULL, length(memo) FROM sent_notes ORDER BY output_index"),
            (std::vector<std::string>{"0|1|NULL", "1|0|512", "2|0|1"}));
  EXPECT_EQ(dump_rows(c, "SELECT id_note, memo IS NULL FROM received_notes ORDER BY id_note"),
            (std::vector<std::string>{"1|1", "2|0"}));
}

// Two accounts: account 0 receives 100 (memo) and, in a second transaction, spends it, sending 60 to an
// address and 30 back to itself as change.
void seed_history(sql::Connection& c) {
  // In received_notes the ninth value is the change flag and the last is the spending transaction,
  // so the first note is spent by transaction 2. Of its 100, 60 + 30 are accounted for and the
  // remaining 10 is the fee, which is not stored here.
  exec(c, accounts_sql() +
          "INSERT INTO blocks VALUES (10, x'', 1000, x''), (11, x'', 1100, x'');"
          "INSERT INTO transactions (id_tx, txid, block, expiry_height) VALUES (1, x'01', 10, 0), (2, x'02', 11, 0);"
          "INSERT INTO received_notes VALUES (1, 1, 0, 0, x'', 100, x'', x'01', 0, x'aa', 2),"
          "                                  (2, 2, 1, 0, x'', 30, x'', x'02', 1, NULL, NULL);"
          "INSERT INTO sent_notes (tx, output_pool, output_index, from_account, to_address, value) VALUES (2, 2, 0, 0, 'zaddr', 60);");
}

TEST_F(TransactionViews, FirstSummaryViews) {
  auto& c = db.conn();
  seed_history(c);
  exec(c, "UPDATE transactions SET raw = NULL");
  db.migrate_ok({ids::add_transaction_views});
  // The fee column exists only after the migration, and with raw NULL nothing was computed for it,
  // so the test sets the 10 by hand.
  exec(c, "UPDATE transactions SET fee = 10 WHERE id_tx = 2");
  EXPECT_EQ(dump_rows(c, "SELECT id_tx, sent_from_account, sent_total, sent_note_count, memo_count, block_time FROM v_tx_sent"),
            (std::vector<std::string>{"2|0|60|1|0|1100"}));
  // This view counts the change of 30 as a received note, while v_transactions below reports it
  // only through has_change and leaves the received count at 0.
  EXPECT_EQ(dump_rows(c, "SELECT id_tx, received_by_account, received_total, received_note_count, memo_count FROM v_tx_received ORDER BY id_tx"),
            (std::vector<std::string>{"1|0|100|1|1", "2|0|30|1|0"}));
  EXPECT_EQ(dump_rows(c, "SELECT id_tx, mined_height, net_value, fee_paid, is_wallet_internal, has_change, "
                         "sent_note_count, received_note_count, memo_count, block_time FROM v_transactions ORDER BY id_tx"),
            (std::vector<std::string>{"1|10|100|0|1|0|0|1|1|1000", "2|11|-50|10|0|1|1|0|0|1100"}));
}

TEST_F(TransactionViews, ChangeIsBookedAsSentToTheOwnAccount) {
  auto& c = db.conn();
  seed_history(c);
  exec(c, "UPDATE transactions SET raw = NULL;"
          // A change output already recorded as sent to an address keeps its row.
          "INSERT INTO transactions (id_tx, txid, block) VALUES (3, x'03', 11);"
          "INSERT INTO received_notes VALUES (3, 3, 0, 1, x'', 5, x'', x'03', 1, NULL, NULL);"
          "INSERT INTO sent_notes (tx, output_pool, output_index, from_account, to_address, value) VALUES (3, 2, 0, 1, 'own', 5);");
  db.migrate_ok({ids::double_entry_views});
  // Output 1 of transaction 2 gains a row from account 0 to itself. Transaction 3 keeps its
  // address and gets no to_account, so each row still has exactly one recipient.
  EXPECT_EQ(dump_rows(c, "SELECT tx, output_pool, output_index, from_account, to_address, to_account, value FROM sent_notes ORDER BY tx, output_index"),
            (std::vector<std::string>{"2|2|0|0|zaddr|NULL|60", "2|2|1|0|NULL|0|30", "3|2|0|1|own|NULL|5"}));
  EXPECT_FALSE(has_object(c, "v_tx_sent"));
  EXPECT_FALSE(has_object(c, "v_tx_received"));
  // An output present in both note tables appears once. For transaction 3 the receiving account is
  // shown and the stored address 'own' is not; transaction 1 has no sender on record, so
  // from_account is NULL.
  EXPECT_EQ(dump_rows(c, "SELECT id_tx, output_pool, output_index, from_account, to_account, to_address, value, is_change FROM v_tx_outputs ORDER BY id_tx, output_index"),
            (std::vector<std::string>{"1|2|0|NULL|0|NULL|100|0", "2|2|0|0|NULL|zaddr|60|0", "2|2|1|0|0|NULL|30|1",
                                      "3|2|0|1|1|NULL|5|1"}));
  // The balance change is notes received minus notes spent: 30 - 100 = -70 for transaction 2,
  // which covers the 60 sent and the fee of 10. Change adds to the balance but to neither note
  // count.
  EXPECT_EQ(dump_rows(c, "SELECT account_id, id_tx, mined_height, account_balance_delta, has_change, sent_note_count, "
                         "received_note_count, memo_count, expired_unmined FROM v_transactions ORDER BY account_id, id_tx"),
            (std::vector<std::string>{"0|1|10|100|0|0|1|1|0", "0|2|11|-70|1|1|0|0|0", "1|3|11|5|1|0|0|0|0"}));
}

TEST_F(TransactionViews, VelmontNotesMoveToTheirPoolTable) {
  auto& c = db.conn();
  seed_history(c);
  exec(c, "UPDATE transactions SET raw = NULL;"
          "INSERT INTO velmont_witnesses VALUES (1, 1, 10, x'77'), (2, 2, 11, x'88');");
  db.migrate_ok({ids::double_entry_views});
  // Snapshots taken before the rename; comparing whole rows afterwards also catches a changed
  // column order.
  const auto notes = dump_rows(c, "SELECT * FROM received_notes ORDER BY id_note");
  const auto views = dump_rows(c, "SELECT * FROM v_transactions ORDER BY account_id, id_tx");
  db.migrate_ok({ids::velmont_received_notes_rename});
  EXPECT_FALSE(has_object(c, "received_notes"));
  EXPECT_FALSE(has_object(c, "velmont_witnesses_old"));
  EXPECT_EQ(dump_rows(c, "SELECT * FROM velmont_received_notes ORDER BY id_note"), notes);
  EXPECT_EQ(dump_rows(c, "SELECT * FROM v_transactions ORDER BY account_id, id_tx"), views);
  EXPECT_EQ(dump_rows(c, "SELECT * FROM velmont_witnesses ORDER BY id_witness"),
            (std::vector<std::string>{"1|1|10|x'77'", "2|2|11|x'88'"}));
  // The witness table's foreign key must follow the notes to the new table name, or it would point
  // at a table that is gone.
  EXPECT_EQ(dump_rows(c, "SELECT \"table\", \"from\" FROM pragma_foreign_key_list('velmont_witnesses') ORDER BY \"from\""),
            (std::vector<std::string>{"blocks|block", "velmont_received_notes|note"}));
  EXPECT_EQ(columns(c, "velmont_received_notes")[7], "nf|BLOB|0|0");
  // The nullifier may be unknown, but a known one stays unique.
  exec(c, "INSERT INTO velmont_received_notes VALUES (5, 2, 5, 0, x'', 1, x'', NULL, 0, NULL, NULL),"
          "(6, 2, 6, 0, x'', 1, x'', NULL, 0, NULL, NULL)");
  // Nullifier x'01' already belongs to note 1. The two NULL rows above went in together because
  // SQLite treats NULLs as distinct in a unique constraint.
  EXPECT_FALSE(try_exec(c, "INSERT INTO velmont_received_notes VALUES (7, 2, 7, 0, x'', 1, x'', x'01', 0, NULL, NULL)").ok());
  // Three outputs from the seeded history plus the two notes just added; the rejected row leaves
  // nothing behind.
  EXPECT_EQ(dump_rows(c, "SELECT count(*) FROM v_tx_outputs"), (std::vector<std::string>{"5"}));
}

}  // namespace transaction_views_test
}  // namespace dravo_client_sqlite::testing
