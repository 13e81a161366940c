// Sent-note memos re-derived from the stored transactions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migration_fixture.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet_keys_and_notes.hpp"

namespace dravo_client_sqlite::testing {
namespace velmont_memo_consistency_test {

namespace ids = wallet::init::migrations::ids;
using Rows = std::vector<std::string>;
using wallet::init::MigrationError;

// A wallet at the memo migration's parent with account 0 (seed 1) and block 100.
void prepare(TempWalletDb& w) {
  w.migrate_ok({ids::velmont_received_notes_rename});
  // Account 0 holds the viewing key of seed 1, so outputs paid to that key decrypt for this
  // wallet, while outputs paid to seed 2 are foreign.
  ASSERT_TRUE(w.conn()
                  .execute("INSERT INTO accounts (account, ufvk) VALUES (0, :k)",
                           {{":k", test_ufvk_text(test_network(), 1, 0)}})
                  .ok());
  ASSERT_TRUE(w.conn().execute_batch("INSERT INTO blocks VALUES (100, x'64', 1000, x'000000');").ok());
}

// An empty optional is stored as NULL: no block means unmined, and no raw means there are no bytes
// to decrypt. Returns void because gtest's ASSERT macros need that.
void store_transaction(TempWalletDb& w, std::int64_t id, const sql::Blob& txid, std::optional<std::uint32_t> block,
                       std::optional<std::uint32_t> expiry, std::optional<sql::Blob> raw) {
  auto r = w.conn().execute(
      "INSERT INTO transactions (id_tx, txid, block, expiry_height, raw) VALUES (:id, :txid, :block, :expiry, :raw)",
      {{":id", id}, {":txid", txid}, {":block", block}, {":expiry", expiry}, {":raw", raw}});
  ASSERT_TRUE(r.ok()) << r.error().text();
}

// The stored memos start out different from those in the transaction, so each expected row shows
// either a rewrite or a deliberate skip.
TEST(VelmontMemoConsistencyMigration, MemosFollowTheDecryptedOutputs) {
  TempWalletDb w;
  prepare(w);
  const auto own = velmont_crypto::velmont_dfvk_default_address(*test_ufvk(test_network(), 1, 0).velmont).second;
  // Seed 2 is not an account of this wallet, so its viewing key is unavailable to the migration.
  const auto other = velmont_crypto::velmont_dfvk_default_address(*test_ufvk(test_network(), 2, 0).velmont).second;
  // The third output is built without an outgoing key, so the sender cannot recover it either. Its
  // row must keep x'0102' although the output really carries "foreign".
  const auto tx = velmont_transaction({velmont_output(own, 1000, text_memo("hello"), 1),
                                       velmont_output(own, 2000, empty_memo(), 2),
                                       velmont_output(other, 3000, text_memo("foreign"), 3)});
  store_transaction(w, 1, sql::Blob(tx.txid.begin(), tx.txid.end()), 100, std::nullopt, tx.raw);
  // Mined, but with NULL raw, so the memo x'bb' of its sent row has to survive as it is.
  store_transaction(w, 2, sql::Blob(32, 0x22), 100, std::nullopt, std::nullopt);
  // The empty memo in its long form: 0xF6 followed by 511 zero bytes.
  sql::Blob long_empty(512, 0);
  long_empty[0] = 0xF6;
  // Row (1, 2, 0) starts with a NULL memo and must end as 68656c6c6f, the bytes of "hello" without
  // padding.
  auto r = w.conn().execute_batch(
      "INSERT INTO sent_notes (tx, output_pool, output_index, from_account, to_address, value, memo) VALUES "
      "(1, 2, 0, 0, 'z0', 1000, NULL),"
      "(1, 2, 2, 0, 'z2', 3000, x'0102'),"
      // A transparent row at the index of a decrypted Velmont output keeps its memo.
      "(1, 0, 0, 0, 't0', 500, x'aa'),"
      // No raw bytes: nothing to re-derive from.
      "(2, 2, 0, 0, 'z3', 10, x'bb');");
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_TRUE(w.conn()
                  .execute("INSERT INTO sent_notes (tx, output_pool, output_index, from_account, to_address, value, "
                           "memo) VALUES (1, 2, 1, 0, 'z1', 2000, :m)",
                           {{":m", long_empty}})
                  .ok());

  w.migrate_ok({ids::velmont_memo_consistency});
  // Trailing zeros go; the empty memo, stored long or short, becomes the single byte 0xF6.
  EXPECT_EQ(dump_rows(w.conn(), "SELECT tx, output_pool, output_index, memo FROM sent_notes "
                                "ORDER BY tx, output_pool, output_index"),
            (Rows{"1|0|0|x'aa'", "1|2|0|x'68656c6c6f'", "1|2|1|x'f6'", "1|2|2|x'0102'", "2|2|0|x'bb'"}));
  // The new view counts neither NULL nor X'F6' as a memo.
  ASSERT_TRUE(w.conn()
                  .execute_batch("INSERT INTO velmont_received_notes (tx, output_index, account, diversifier, value, "
                                 "rcm, nf, is_change, memo) VALUES (1, 0, 0, x'00', 1000, x'00', x'01', 0, x'f6'),"
                                 "(1, 1, 0, x'00', 2000, x'00', x'02', 0, x'41');")
                  .ok());
  // The delta is the two received values, 1000 + 2000. Transaction 1 has four sent rows. Its memos
  // are x'aa', "hello" and x'0102' on the sent side plus x'41' on the received side, which makes
  // 4; the two x'f6' rows are left out. Transaction 2 has no received note and yields no row.
  EXPECT_EQ(dump_rows(w.conn(), "SELECT account_id, id_tx, account_balance_delta, sent_note_count, memo_count "
                                "FROM v_transactions"),
            (Rows{"0|1|3000|4|4"}));
}

// A payment to someone else is recovered with the sending account's outgoing key, so its sent row gets
// the memo that went out; an output the account neither received nor can recover keeps its row.
TEST(VelmontMemoConsistencyMigration, PaymentsToOthersAreRecoveredWithTheOutgoingKey) {
  TempWalletDb w;
  prepare(w);
  const auto sender = *test_ufvk(test_network(), 1, 0).velmont;
  const auto other = velmont_crypto::velmont_dfvk_default_address(*test_ufvk(test_network(), 2, 0).velmont).second;
  // The external-scope outgoing key comes from the same viewing key that prepare stores for
  // account 0, so the migration can derive it again.
  const auto ovk = velmont_crypto::velmont_dfvk_scoped_ovk(sender, velmont_crypto::Scope::External);
  // Both outputs pay the same foreign address and differ in the outgoing key: the first is built
  // with it, the second without.
  const auto tx = velmont_transaction({velmont_output(other, 3000, text_memo("paid"), 1, ovk),
                                       velmont_output(other, 4000, text_memo("sealed"), 2)});
  store_transaction(w, 1, sql::Blob(tx.txid.begin(), tx.txid.end()), 100, std::nullopt, tx.raw);
  // Both memos are wrong on purpose. x'00' must become 70616964 ("paid"), while x'0102' must stay
  // because output 1 cannot be opened.
  auto r = w.conn().execute_batch(
      "INSERT INTO sent_notes (tx, output_pool, output_index, from_account, to_address, value, memo) VALUES "
      "(1, 2, 0, 0, 'z0', 3000, x'00'), (1, 2, 1, 0, 'z1', 4000, x'0102');");
  ASSERT_TRUE(r.ok()) << r.error().text();
  w.migrate_ok({ids::velmont_memo_consistency});
  EXPECT_EQ(dump_rows(w.conn(), "SELECT output_index, memo FROM sent_notes ORDER BY output_index"),
            (Rows{"0|x'70616964'", "1|x'0102'"}));
}

TEST(VelmontMemoConsistencyMigration, UnreadableTransactionsStopTheMigration) {
  // An empty block and an empty expiry are stored as NULL; text is the start of the expected error
  // message.
  struct Case {
    const char* name;
    std::optional<std::uint32_t> block;
    std::optional<std::uint32_t> expiry;
    sql::Blob raw;
    std::string text;
  };
  // The first case has bytes but no height to choose the parsing rules by; the second has a height
  // but only two bytes of data.
  const std::vector<Case> cases = {
      {"unmined, no expiry anywhere", std::nullopt, std::nullopt, empty_v4_transaction(),
       "Wallet database is corrupted: Consensus branch ID not known, cannot parse this transaction until it is mined"},
      {"bytes that do not parse", 100, std::nullopt, blob({0x01, 0x02}),
       "Wallet database is corrupted: An error was encountered decoding transaction data: Io("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempWalletDb w;
    prepare(w);
    // The txid is a filler that matches neither set of bytes; the expected failures come from
    // reading raw.
    store_transaction(w, 1, sql::Blob(32, 0x11), c.block, c.expiry, c.raw);
    ASSERT_TRUE(w.conn()
                    .execute_batch("INSERT INTO sent_notes (tx, output_pool, output_index, from_account, to_address, "
                                   "value, memo) VALUES (1, 2, 0, 0, 'z', 1, x'01');")
                    .ok());
    auto r = w.migrate({ids::velmont_memo_consistency});
    const auto* e = failed_step(r);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind(), MigrationError::Kind::CorruptedData);
    // rfind with position 0 matches only at the start, so this is a prefix test. It leaves the
    // decoder's own wording after "Io(" open.
    EXPECT_EQ(e->text().rfind(c.text, 0), 0u) << e->text();
    // Rolled back: the memo and the old view stay.
    EXPECT_EQ(dump_rows(w.conn(), "SELECT memo FROM sent_notes"), (Rows{"x'01'"}));
  }
}

}  // namespace velmont_memo_consistency_test
}  // namespace dravo_client_sqlite::testing
