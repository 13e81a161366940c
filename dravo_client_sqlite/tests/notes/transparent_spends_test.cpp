/*
 * Records spends of transparent outputs in a small wallet written straight in SQL, then queries
 * them. Marking an outpoint spent links the spender to the output if the wallet holds it, and
 * otherwise notes the outpoint in a spend map; scanned blocks fill separate locator tables. The
 * later queries build on those links and on mined heights. Amounts, owners and heights set in the
 * fixture reappear in the expectations, so they have to change together.
 */
#include <gtest/gtest.h>

#include "migration_fixture.hpp"
#include "dravo_client_sqlite/wallet/transparent/spends.hpp"

namespace dravo_client_sqlite::wallet {
namespace transparent_spends_test {

using testing::dump_rows;

// One byte fills the whole txid, so it reads the same in either byte order and matches the
// repeated hex pair written by the fixture.
std::array<std::uint8_t, 32> txid_of(std::uint8_t b) {
  std::array<std::uint8_t, 32> t{};
  t.fill(b);
  return t;
}

// Two accounts; transactions 1-2 create wallet outputs, 10-12 spend (10 and 11 mined, 12 not).
class TransparentSpends : public ::testing::Test {
 protected:
  // The statements run as one batch, in an order where rows come after those they refer to. Output
  // 1 is 500 for account 1; outputs 2 and 3 are 300 and 200 for account 2.
  TransparentSpends() {
    db_.migrate_ok({});
    std::string sql =
        "INSERT INTO accounts (id, uuid, account_kind, uivk, birthday_height, has_spend_key) VALUES "
        "(1, x'00000000000000000000000000000001', 1, 'u1', 1, 0), (2, x'00000000000000000000000000000002', 1, 'u2', 1, 0);"
        "INSERT INTO addresses (id, account_id, key_scope, diversifier_index_be, address, receiver_flags) VALUES "
        "(1, 1, 0, x'0000000000000000000000', 'a1', 1), (2, 2, 0, x'0000000000000000000000', 'a2', 1);"
        "INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (50, x'50', 0, x'00'), (60, x'60', 0, x'00');";
    // The mined argument fills both the height and the block column, so its value needs a row in
    // blocks; without it both are NULL.
    auto tx = [&](int id, std::uint8_t fill, std::optional<int> mined) {
      char hex[65];
      // Two digits and a terminator are written per pass, and the next pass overwrites the
      // terminator, which ends at hex[64].
      for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", fill);
      sql += "INSERT INTO transactions (id_tx, txid, min_observed_height, mined_height, block) VALUES (" +
             std::to_string(id) + ", x'" + hex + "', 1, " + (mined ? std::to_string(*mined) : "NULL") + ", " +
             (mined ? std::to_string(*mined) : "NULL") + ");";
    };
    tx(1, 0x01, 50);
    tx(2, 0x02, 60);
    tx(10, 0x10, 60);
    tx(11, 0x11, 60);
    tx(12, 0x12, std::nullopt);
    sql += "INSERT INTO transparent_received_outputs (id, transaction_id, output_index, account_id, address, script, "
           "value_drib, address_id) VALUES (1, 1, 0, 1, 'a1', x'00', 500, 1), (2, 1, 1, 2, 'a2', x'00', 300, 2), "
           "(3, 2, 0, 2, 'a2', x'00', 200, 2);";
    const auto r = conn().execute_batch(sql);
    EXPECT_TRUE(r.ok()) << r.error().text();
  }
  sql::Connection& conn() { return db_.conn(); }
  testing::TempWalletDb db_;
  const dravo_protocol::WalletNetwork network_ = testing::test_network();
};

TEST_F(TransparentSpends, HeldAndUnknownOutpoints) {
  dravo_transparent::TransparentAddress addr{};
  // This queues output 0 of transaction 1, the outpoint marked spent below; queuing it twice keeps
  // one row.
  ASSERT_TRUE(queue_transparent_spend_search(conn(), network_, addr, 1, 0).ok());
  ASSERT_TRUE(queue_transparent_spend_search(conn(), network_, addr, 1, 0).ok());
  EXPECT_EQ(dump_rows(conn(), "SELECT COUNT(*) FROM transparent_spend_search_queue"), (std::vector<std::string>{"1"}));
  // A held output: linked, twice without a second row, and out of the search queue though unmined.
  EXPECT_TRUE(mark_transparent_output_spent(conn(), 12, {txid_of(0x01), 0}).value());
  // The repeat still returns true: the result tells whether the wallet holds the output, not
  // whether a row was added.
  EXPECT_TRUE(mark_transparent_output_spent(conn(), 12, {txid_of(0x01), 0}).value());
  EXPECT_EQ(dump_rows(conn(), "SELECT * FROM transparent_received_output_spends"), (std::vector<std::string>{"1|12"}));
  EXPECT_EQ(dump_rows(conn(), "SELECT COUNT(*) FROM transparent_spend_search_queue"), (std::vector<std::string>{"0"}));
  // An unknown outpoint: one spend-map row per spender, repeats add nothing.
  EXPECT_FALSE(mark_transparent_output_spent(conn(), 10, {txid_of(0x77), 3}).value());
  EXPECT_FALSE(mark_transparent_output_spent(conn(), 10, {txid_of(0x77), 3}).value());
  EXPECT_FALSE(mark_transparent_output_spent(conn(), 11, {txid_of(0x77), 3}).value());
  EXPECT_EQ(dump_rows(conn(), "SELECT spending_transaction_id, prevout_output_index FROM transparent_spend_map ORDER BY 1"),
            (std::vector<std::string>{"10|3", "11|3"}));
}

TEST_F(TransparentSpends, LocatorsOfScannedBlocks) {
  const BlockTransactionSpends block50[] = {{txid_of(0xA0), 0, {}}, {txid_of(0xA1), 1, {{txid_of(0x01), 0}, {txid_of(0x01), 1}}}};
  ASSERT_TRUE(put_transparent_spend_locators(conn(), 50, block50).ok());
  // A re-org: the same outpoint spent at another position later.
  const BlockTransactionSpends block60[] = {{txid_of(0xB1), 4, {{txid_of(0x01), 1}}}};
  ASSERT_TRUE(put_transparent_spend_locators(conn(), 60, block60).ok());
  EXPECT_EQ(dump_rows(conn(), "SELECT block_height, tx_index FROM tx_locator_map ORDER BY 1"),
            (std::vector<std::string>{"50|1", "60|4"}));  // the transaction without inputs left no trace
  // Output 1 was first located at 50|1 and now shows 60|4, since the later locator replaces the
  // earlier one. Output 0 keeps 50|1.
  EXPECT_EQ(dump_rows(conn(), "SELECT prevout_output_index, block_height, tx_index FROM transparent_spend_locator_map "
                              "ORDER BY 1"),
            (std::vector<std::string>{"0|50|1", "1|60|4"}));
}

TEST_F(TransparentSpends, QueriesOverSpends) {
  ASSERT_TRUE(mark_transparent_output_spent(conn(), 10, {txid_of(0x01), 0}).ok());  // mined spender
  ASSERT_TRUE(mark_transparent_output_spent(conn(), 12, {txid_of(0x01), 1}).ok());  // unmined spender
  ASSERT_TRUE(mark_transparent_output_spent(conn(), 12, {txid_of(0x02), 0}).ok());
  const auto unspent = list_outputs_without_mined_spend(conn()).value();
  ASSERT_EQ(unspent.size(), 2u);  // output 1 is spent by a mined transaction
  // Byte 15 is the last of the account uuid, where the fixture puts 1 or 2.
  EXPECT_EQ(unspent.at(OutPointKey{txid_of(0x01), 1})[15], 2);
  EXPECT_EQ(unspent.at(OutPointKey{txid_of(0x02), 0})[15], 2);

  // The first input belongs to account 1 and the second to account 2; the third is unknown to the
  // wallet and adds no account.
  const OutPoint inputs[] = {{txid_of(0x01), 0}, {txid_of(0x01), 1}, {txid_of(0x55), 0}};
  const auto accounts = accounts_spending_transparent_inputs(conn(), inputs).value();
  EXPECT_EQ(accounts.size(), 2u);

  // Transaction 12 spends 300 + 200 of account 2; transaction 10 spends 500 of account 1.
  const auto f12 = funding_accounts_of_transaction(conn(), 12).value();
  ASSERT_EQ(f12.size(), 1u);
  EXPECT_EQ(f12[0].second, 500u);
  EXPECT_TRUE(funding_accounts_of_transaction(conn(), 11).value().empty());
}

TEST_F(TransparentSpends, FundingOrderOnTies) {
  // Equal totals: the account whose oldest input was mined first comes first; equal heights, lower id.
  // Account 2 holds the output of transaction 1 (mined at 50), account 1 that of transaction 2 (at 60).
  ASSERT_TRUE(conn().execute_batch("UPDATE transparent_received_outputs SET value_drib = 100;"
                                   "UPDATE transparent_received_outputs SET account_id = 2, address_id = 2 WHERE id = 1;"
                                   "UPDATE transparent_received_outputs SET account_id = 1, address_id = 1 WHERE id = 3;").ok());
  // Account 1 has the lower id and its input is linked first, so account 2 can lead only through
  // its height of 50 against 60.
  ASSERT_TRUE(mark_transparent_output_spent(conn(), 11, {txid_of(0x02), 0}).ok());
  ASSERT_TRUE(mark_transparent_output_spent(conn(), 11, {txid_of(0x01), 0}).ok());
  auto f = funding_accounts_of_transaction(conn(), 11).value();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].first[15], 2);
  ASSERT_TRUE(conn().execute_batch("UPDATE transactions SET mined_height = 60, block = 60 WHERE id_tx = 1;").ok());
  f = funding_accounts_of_transaction(conn(), 11).value();
  EXPECT_EQ(f[0].first[15], 1);  // equal heights now: the lower id
  // An impossible stored total is refused with its value.
  ASSERT_TRUE(conn().execute_batch("UPDATE transparent_received_outputs SET value_drib = -7 WHERE id = 1;").ok());
  // Output 1 is account 2's sole input here, so its total is -7, and the whole call fails although
  // account 1's total is 100.
  const auto bad = funding_accounts_of_transaction(conn(), 11);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "Data DB is corrupted: Invalid funding contribution value: -7");
}

}  // namespace transparent_spends_test
}  // namespace dravo_client_sqlite::wallet
