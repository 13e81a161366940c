// The transaction view's lookups over a real wallet file.
#include <gtest/gtest.h>

#include "kirrow_core/database/tx_view.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_keys/address.hpp"
#include "support.hpp"
#include "velmont_crypto/drp32.hpp"

namespace kirrow_core::database {
namespace tx_view_test {

// A fresh regtest wallet for each test, one borrowed connection for the code under test, and
// helpers that plant rows from outside the pool. Members are initialised in declaration order, so
// dir exists before db opens in it, and db before conn is borrowed. Destruction runs the other way
// round, so keep this order.
struct TxViewFixture : ::testing::Test {
  testing::TempDir dir;
  Database db = [this] {
    auto r = open_wallet_database(testing::settings_for(testing::Profile::Regtest, dir.path()));
    // Thrown because gtest's fatal assertions need a function returning void, and this lambda
    // returns the database.
    if (!r) throw std::runtime_error(r.error().text());
    return std::move(*r);
  }();
  PooledConnection conn = [this] {
    auto c = get_connection(db);
    if (!c) throw std::runtime_error(c.error().text());
    return std::move(*c);
  }();
  // The same 32 bytes as the 64 hex digits '1' that the SQL in sent() writes.
  TxId txid = [] {
    TxId t{};
    t.fill(0x11);
    return t;
  }();
  void sql(std::string_view text) {
    auto c = testing::raw_connection(db.path());
    // Lets a test insert a sent note for account 1 without creating that account. SQLite keeps
    // this setting per connection, so it is repeated on each new one.
    ASSERT_TRUE(c.execute_batch("PRAGMA foreign_keys = OFF;").ok());
    auto r = c.execute_batch(text);
    ASSERT_TRUE(r.ok()) << r.error().text();
  }
  // Sent notes of the transaction: (pool code, index, address or NULL).
  void sent(std::uint8_t pool, std::uint16_t index, std::string address_sql) {
    // OR IGNORE lets a test call sent() several times: the first call adds transaction 1, later
    // ones add only their note. The address is pasted in as an SQL literal, so callers pass quoted
    // text, NULL or a blob such as x'00'.
    sql("INSERT OR IGNORE INTO transactions (id_tx, txid, min_observed_height) VALUES (1, x'" + std::string(64, '1') +
        "', 1);"
        "INSERT INTO sent_notes (transaction_id, output_pool, output_index, from_account_id, to_address, value) "
        "VALUES (1, " + std::to_string(pool) + ", " + std::to_string(index) + ", 1, " + address_sql + ", 5);");
  }
};

TEST_F(TxViewFixture, SentToAddressIsTextNullOrNoRow) {
  sent(3, 0, "'ua1known'");
  sent(3, 1, "NULL");
  sent(2, 0, "x'00'");
  EXPECT_EQ(read_sent_to_address(*conn, txid, 3, 0).value(), std::optional<std::string>("ua1known"));
  // A row with a NULL address is a success without a value, while a missing row, checked next, is
  // an error. Callers can thus tell the two apart.
  EXPECT_EQ(read_sent_to_address(*conn, txid, 3, 1).value(), std::nullopt);
  auto none = read_sent_to_address(*conn, txid, 4, 0);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().source()->text, "Query returned no rows");
  EXPECT_FALSE(read_sent_to_address(*conn, txid, 2, 0).ok());  // not text
}

TEST_F(TxViewFixture, ActionOutputsTakeTheRecordedRowOrFallBack) {
  sent(3, 0, "'ua1recorded'");  // received and recorded with an address
  sent(3, 2, "NULL");           // outgoing only, recorded without an address
  ActionOutputs outs;
  // Indices 0 to 4 are in range. Index 3 is in neither map, so it yields no entry.
  outs.action_count = 5;
  DecryptedActionOutput mine;
  mine.account_uuid = "00000000-0000-0000-0000-000000000001";
  mine.value = 7;
  std::array<std::uint8_t, 43> recipient{};
  recipient.fill(0x22);
  DecryptedActionOutput theirs;
  theirs.recipient = recipient;
  theirs.value = 8;
  theirs.memo[0] = 0xf6;
  outs.received[0] = mine;
  outs.outgoing[0] = theirs;  // the received map decides index 0
  outs.received[1] = mine;    // no sent-note row, no recipient
  outs.outgoing[2] = theirs;
  outs.outgoing[4] = theirs;  // outgoing only, no sent-note row
  OutputEncoders enc;
  enc.tesmara_only_unified_address = [](const std::array<std::uint8_t, 43>&) { return std::string("ua1fallback"); };
  enc.memo_text = [](const std::array<std::uint8_t, 512>&) { return std::optional<std::string>(); };
  auto r = collect_action_outputs(*conn, txid, outs, 1, "tesmara", enc);
  ASSERT_TRUE(r.ok()) << r.error().message;
  // Entries come in index order for actions 0, 1, 2 and 4, so position 3 of the result holds
  // action 4.
  ASSERT_EQ(r->size(), 4u);
  const auto& e0 = (*r)[0];
  EXPECT_EQ(e0.action, std::optional<std::uint16_t>(0));
  EXPECT_EQ(e0.account_uuid, mine.account_uuid);
  EXPECT_EQ(e0.address, std::optional<std::string>("ua1recorded"));
  // The note is received, yet its recorded address is enough to keep it from counting as internal.
  EXPECT_FALSE(e0.wallet_internal);
  EXPECT_FALSE(e0.outgoing);
  // 7 is the received note's value; 8 would mean that the outgoing map had won.
  EXPECT_EQ(e0.value_dribs, 7u);
  // The memo is given in hex, two digits for each of its 512 bytes.
  EXPECT_EQ(e0.memo->size(), 1024u);
  const auto& e1 = (*r)[1];
  EXPECT_EQ(e1.address, std::nullopt);
  // With neither a row nor a recipient there is no address to show, and the output counts as
  // internal.
  EXPECT_TRUE(e1.wallet_internal);
  // A row holding NULL keeps the address missing, though the note names a recipient.
  const auto& e2 = (*r)[2];
  EXPECT_EQ(e2.action, std::optional<std::uint16_t>(2));
  EXPECT_EQ(e2.address, std::nullopt);
  EXPECT_TRUE(e2.outgoing);
  EXPECT_TRUE(e2.wallet_internal);
  EXPECT_EQ(e2.account_uuid, std::nullopt);
  EXPECT_EQ(e2.memo->substr(0, 4), "f600");
  // Without a row the decrypted recipient shows.
  const auto& e4 = (*r)[3];
  EXPECT_EQ(e4.action, std::optional<std::uint16_t>(4));
  EXPECT_EQ(e4.address, std::optional<std::string>("ua1fallback"));
  EXPECT_TRUE(e4.outgoing);
  EXPECT_FALSE(e4.wallet_internal);
}

// A Velmont output: a recorded row decides, a NULL one included; without a row the decrypted recipient
// shows, and without either there is no address.
TEST_F(TxViewFixture, VelmontOutputTakesTheRecordedRowOrFallsBack) {
  const std::array<std::uint8_t, 32> seed{};
  const auto recipient = velmont_crypto::velmont_extsk_default_address(*velmont_crypto::velmont_extsk_master(seed)).second;
  // Encoded for the connection's own network, which is the form the fallback has to return.
  const std::string encoded =
      dravo_keys::encode_address_for_network(dravo_keys::WalletAddress(recipient), conn->network());
  sent(2, 0, "'zs1recorded'");
  sent(2, 1, "NULL");
  struct Case {
    std::uint16_t index;
    bool with_recipient;
    std::optional<std::string> address;
  };
  // Index 0 has a recorded address, index 1 a NULL row and index 2 no row. The pair for index 1
  // shows that a NULL row wins even when a recipient is at hand.
  const Case cases[] = {
      {0, true, "zs1recorded"}, {1, true, std::nullopt}, {1, false, std::nullopt},
      {2, true, encoded},       {2, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "output " << c.index << (c.with_recipient ? " with" : " without") << " recipient");
    auto r = velmont_output_address(*conn, txid, c.index,
                                    c.with_recipient ? std::optional(recipient) : std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value(), c.address);
  }
  // A blob where text belongs is a read failure, not a missing row, so the recipient passed below
  // must not be used to hide it.
  sent(2, 3, "x'01'");
  auto failed = velmont_output_address(*conn, txid, 3, recipient);
  ASSERT_FALSE(failed.ok());
  // rfind with position 0 tests for a prefix; the rest of the message is the underlying error.
  EXPECT_EQ(failed.error().message.rfind("Failed to fetch sent-to address: ", 0), 0u) << failed.error().message;
}

TEST_F(TxViewFixture, ActionOutputFailures) {
  OutputEncoders enc;
  enc.tesmara_only_unified_address = [](const std::array<std::uint8_t, 43>&) { return std::string("ua"); };
  ActionOutputs outs;
  outs.action_count = 1;
  DecryptedActionOutput too_much;
  // One above the cap, and a single such note fails the whole call.
  too_much.value = kMaxMoneyDribs + 1;
  outs.received[0] = too_much;
  auto r = collect_action_outputs(*conn, txid, outs, 2, "harvenel", enc);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (RpcError{-20, "Decrypted note value exceeds the money supply"}));

  outs.received[0].value = kMaxMoneyDribs;  // the cap itself is a valid amount
  EXPECT_TRUE(collect_action_outputs(*conn, txid, outs, 2, "harvenel", enc).ok());

  // Pool code 4 is the one read for "harvenel" here, as code 3 is for "tesmara" in the test above.
  sent(4, 0, "x'0102'");  // a corrupted row: the address is not text
  r = collect_action_outputs(*conn, txid, outs, 2, "harvenel", enc);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, -20);
  EXPECT_EQ(r.error().message.rfind("Failed to fetch sent-to address: ", 0), 0u);
}

TEST_F(TxViewFixture, BalanceDeltasAreCheckedAgainstTheMoneySupply) {
  // Runs against the real view first: a transaction with no rows gives an empty map, not an error.
  EXPECT_TRUE(read_account_balance_deltas(*conn, txid).value().empty());
  // A plain table takes the view's name so that the test can plant any delta. Its columns have no
  // type, so SQLite keeps the text 'x' used below as text.
  sql("DROP VIEW v_transactions; CREATE TABLE v_transactions (txid, account_uuid, account_balance_delta);");
  const std::string t = "x'" + std::string(64, '1') + "'";
  // The negative cap itself is accepted. Account ids are 16-byte blobs and come back as hyphenated
  // hex text, so x'00010203...' becomes "00010203-...".
  sql("INSERT INTO v_transactions VALUES (" + t + ", x'000102030405060708090a0b0c0d0e0f', -2100000000000000);"
      "INSERT INTO v_transactions VALUES (" + t + ", x'ff0102030405060708090a0b0c0d0e0f', 5);");
  auto ok = read_account_balance_deltas(*conn, txid);
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(ok.value(), (std::map<std::string, std::int64_t>{{"00010203-0405-0607-0809-0a0b0c0d0e0f", -2100000000000000},
                                                             {"ff010203-0405-0607-0809-0a0b0c0d0e0f", 5}}));
  // In turn: an account id of one byte, a delta one above the cap, and text in place of a number.
  for (const std::string& bad : std::vector<std::string>{"(" + t + ", x'00', 1)", "(" + t + ", x'000102030405060708090a0b0c0d0e0f', 2100000000000001)",
                                "(" + t + ", x'000102030405060708090a0b0c0d0e0f', 'x')"}) {
    SCOPED_TRACE(bad);
    // The old rows go first, so the failure can come only from the bad row.
    sql("DELETE FROM v_transactions; INSERT INTO v_transactions VALUES " + bad + ";");
    auto r = read_account_balance_deltas(*conn, txid);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, -20);
  }
}

}  // namespace tx_view_test
}  // namespace kirrow_core::database
