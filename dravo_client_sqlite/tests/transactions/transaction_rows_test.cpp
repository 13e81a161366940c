/*
 * Checks how rows of the transactions table are created and merged when a transaction is learned
 * in pieces: as a position in a block, as full bytes, or both in either order. The txid identifies
 * the row, so both writers must return the same id. Later tests cover the fee, the classification
 * code, the locator map and the queue of status requests. Results are read back as joined text,
 * which shows NULL columns as well as values.
 */
#include <gtest/gtest.h>

#include "migration_fixture.hpp"
#include "tx_fixture.hpp"
#include "dravo_client_sqlite/wallet/transactions/rows.hpp"

namespace dravo_client_sqlite::wallet {
namespace transaction_rows_test {

using K = WalletStoreError::Kind;
using testing::dump_rows;

// Gives each test a freshly migrated database. The order of columns in row_of fixes how the
// expected strings are read, so a change there means changing those strings too.
class TransactionRows : public ::testing::Test {
 protected:
  TransactionRows() { db_.migrate_ok({}); }
  sql::Connection& conn() { return db_.conn(); }
  std::vector<std::string> row_of(std::int64_t id) {
    return dump_rows(conn(), "SELECT tx_index, created, expiry_height, fee, target_height, min_observed_height, "
                             "block, mined_height, confirmed_unmined_at_height, drp318_kind, raw IS NOT NULL "
                             "FROM transactions WHERE id_tx = " + std::to_string(id));
  }
  testing::TempWalletDb db_;
};

TEST(CreatedText, LayoutAndFraction) {
  struct Case {
    DateTimeOffset t;
    const char* text;
  };
  // The fields are Unix seconds, nanoseconds and offset in seconds. Trailing zeros of the fraction
  // are cut but one digit stays, so 250000000 gives .25, 0 gives .0 and 1000 gives .000001.
  const Case cases[] = {
      {{1714564800, 250000000, 0}, "2024-05-01 12:00:00.25+00:00"},
      {{1714564800, 0, 0}, "2024-05-01 12:00:00.0+00:00"},
      {{1714564800, 123456789, 0}, "2024-05-01 12:00:00.123456789+00:00"},
      {{1714564800, 1000, 0}, "2024-05-01 12:00:00.000001+00:00"},
      // Shown in the offset's local time, with the offset's sign.
      {{1714564800, 500000000, 5 * 3600 + 30 * 60}, "2024-05-01 17:30:00.5+05:30"},
      {{1714564800, 0, -8 * 3600}, "2024-05-01 04:00:00.0-08:00"},
      {{0, 0, -3600}, "1969-12-31 23:00:00.0-01:00"},
      {{951782400, 0, 0}, "2000-02-29 00:00:00.0+00:00"},
  };
  // Two cases guard the calendar arithmetic: second 0 at offset -3600 falls before the epoch and
  // must round down to 1969-12-31 23:00, and 2000 is a leap year, being divisible by 400.
  for (const auto& c : cases) EXPECT_EQ(created_text(c.t), c.text);
}

TEST_F(TransactionRows, MinedFirstThenFullRowKeepsPosition) {
  testing::insert_block(conn(), 120);
  const auto tx = testing::transparent_tx(1, 0, 5000, 200);
  // Only the txid, index 7 and height 120 are known at this point. The row exists without raw
  // bytes until the full write below completes it.
  const auto mined = insert_mined_transaction(conn(), {tx.txid().bytes, 7}, 120);
  ASSERT_TRUE(mined.ok()) << mined.error().text();
  const DateTimeOffset at{1714564800, 250000000, 0};
  const auto full = store_transaction_row(conn(), tx, 1000, at, 130, 125);
  ASSERT_TRUE(full.ok()) << full.error().text();
  EXPECT_EQ(*full, *mined);
  // The index and mined height stay, bytes/expiry/fee arrive, the observed height is the lower one;
  // the creation time fills nothing in on a merge.
  EXPECT_EQ(row_of(*full), (std::vector<std::string>{"7|NULL|200|1000|NULL|120|120|120|NULL|0|1"}));
}

TEST_F(TransactionRows, FullRowFirstThenMinedTakesPosition) {
  testing::insert_block(conn(), 120);
  const auto tx = testing::transparent_tx(2, 0, 5000, 200);
  const auto full = store_transaction_row(conn(), tx, std::nullopt, DateTimeOffset{1714564800, 250000000, 0}, 118, 118);
  ASSERT_TRUE(full.ok()) << full.error().text();
  EXPECT_EQ(row_of(*full), (std::vector<std::string>{"NULL|2024-05-01 12:00:00.25+00:00|200|NULL|118|118|NULL|NULL|NULL|0|1"}));
  // Marks the row as confirmed unmined by hand, so that the mined write below has something to
  // clear.
  ASSERT_TRUE(conn().execute("UPDATE transactions SET confirmed_unmined_at_height = 119 WHERE id_tx = :id",
                             {{":id", *full}}).ok());
  // Mining adds index 3 and height 120 to the existing row. The observed height is the lower of
  // 118 and 120, so it stays 118, and the creation time and target height from the first write
  // survive.
  const auto mined = insert_mined_transaction(conn(), {tx.txid().bytes, 3}, 120);
  ASSERT_TRUE(mined.ok()) << mined.error().text();
  EXPECT_EQ(*mined, *full);
  // The mined write clears the unmined mark; the lower observation height stays.
  EXPECT_EQ(row_of(*full), (std::vector<std::string>{"3|2024-05-01 12:00:00.25+00:00|200|NULL|118|118|120|120|NULL|0|1"}));
  // A later full write never moves the index and only lowers the observed height.
  ASSERT_TRUE(store_transaction_row(conn(), tx, std::nullopt, std::nullopt, std::nullopt, 130).ok());
  EXPECT_EQ(row_of(*full), (std::vector<std::string>{"3|2024-05-01 12:00:00.25+00:00|200|NULL|118|118|120|120|NULL|0|1"}));
}

TEST_F(TransactionRows, FeeMergeAndSetFee) {
  const auto tx = testing::transparent_tx(3, 1, 5000);
  const auto id = store_transaction_row(conn(), tx, 1000, std::nullopt, std::nullopt, 10).value();
  // An absent fee means unknown and must not erase the known 1000; a fee that is present, like the
  // 2000 below, replaces it.
  ASSERT_TRUE(store_transaction_row(conn(), tx, std::nullopt, std::nullopt, std::nullopt, 10).ok());
  EXPECT_EQ(dump_rows(conn(), "SELECT fee FROM transactions"), (std::vector<std::string>{"1000"}));
  ASSERT_TRUE(store_transaction_row(conn(), tx, 2000, std::nullopt, std::nullopt, 10).ok());
  EXPECT_EQ(dump_rows(conn(), "SELECT fee FROM transactions"), (std::vector<std::string>{"2000"}));
  ASSERT_TRUE(set_transaction_fee(conn(), id, 3000).ok());
  ASSERT_TRUE(set_transaction_fee(conn(), id + 99, 4000).ok());  // no such row: nothing changes
  EXPECT_EQ(dump_rows(conn(), "SELECT fee FROM transactions"), (std::vector<std::string>{"3000"}));
  // A fee beyond SQLite's integer range is a database error and writes nothing.
  const auto big = store_transaction_row(conn(), testing::transparent_tx(4, 0, 1), UINT64_MAX, std::nullopt,
                                         std::nullopt, 10);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().kind(), K::DbError);
  EXPECT_EQ(dump_rows(conn(), "SELECT COUNT(*) FROM transactions"), (std::vector<std::string>{"1"}));
}

// A coinbase transaction is known to be first in its block, so index 0 can be stored before it is
// mined. Other transactions keep a NULL index until then, and mining at position 0 agrees with
// what is there.
TEST_F(TransactionRows, CoinbaseIndexIsZeroUntilMined) {
  testing::insert_block(conn(), 50);
  const auto cb = testing::transparent_tx(5, 0, 625000000, 0, true);
  const auto id = store_transaction_row(conn(), cb, std::nullopt, std::nullopt, std::nullopt, 50).value();
  EXPECT_EQ(dump_rows(conn(), "SELECT tx_index FROM transactions"), (std::vector<std::string>{"0"}));
  ASSERT_TRUE(insert_mined_transaction(conn(), {cb.txid().bytes, 0}, 50).ok());
  EXPECT_EQ(row_of(id), (std::vector<std::string>{"0|NULL|0|NULL|NULL|50|50|50|NULL|0|1"}));
}

TEST_F(TransactionRows, Drp318Classification) {
  const auto id = store_transaction_row(conn(), testing::transparent_tx(6, 0, 1), std::nullopt, std::nullopt,
                                        std::nullopt, 10).value();
  // Unclassified comes last so that the step back from a real class to code 0 is exercised too.
  const std::pair<Drp318Kind, const char*> cases[] = {{Drp318Kind::MigrationStep, "2"},
                                                      {Drp318Kind::Crossing, "3"},
                                                      {Drp318Kind::Ordinary, "1"},
                                                      {Drp318Kind::Unclassified, "0"}};
  for (const auto& [kind, code] : cases) {
    ASSERT_TRUE(update_transaction_drp318_kind(conn(), id, kind).ok());
    EXPECT_EQ(dump_rows(conn(), "SELECT drp318_kind FROM transactions"), (std::vector<std::string>{code}));
  }
  // With a single row stored, id + 1 names nothing. Unlike setting a fee, this is reported as
  // corrupted data and not ignored.
  const auto missing = update_transaction_drp318_kind(conn(), id + 1, Drp318Kind::Ordinary);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), K::CorruptedData);
  EXPECT_EQ(missing.error().text(), "Data DB is corrupted: DRP 318 classification names transaction " +
                                        std::to_string(id + 1) + ", which does not exist");
}

// Height and index together identify one txid, and a txid may hold one position. Repeating a
// stored triple succeeds, so the same block can be recorded again without an error.
TEST_F(TransactionRows, LocatorMapOnePositionOneTxid) {
  TxIdBytes a{}, b{};
  a.fill(0xAA);
  b.fill(0xBB);
  ASSERT_TRUE(put_tx_locator(conn(), 100, 2, a).ok());
  ASSERT_TRUE(put_tx_locator(conn(), 100, 2, a).ok());  // the same triple again is no change
  ASSERT_TRUE(put_tx_locator(conn(), 100, 3, b).ok());
  struct Case {
    std::uint32_t height;
    std::uint16_t index;
    const TxIdBytes* txid;
  };
  // Stored at this point are a at (100, 2) and b at (100, 3). The last case agrees with one row by
  // txid and with the other by position, so no single row matches it in full.
  const Case conflicts[] = {
      {101, 2, &a},  // the txid at a new position
      {100, 2, &b},  // a second txid at a taken position
      {100, 3, &a},  // matches two rows
  };
  for (const auto& c : conflicts) {
    const auto r = put_tx_locator(conn(), c.height, c.index, *c.txid);
    ASSERT_FALSE(r.ok());
    ASSERT_EQ(r.error().kind(), K::DbError);
    // Code 19 is SQLite's constraint error. The three conflicts give the same text, so callers
    // cannot tell from it which kind occurred.
    EXPECT_EQ(r.error().db_error()->code, 19);
    EXPECT_EQ(r.error().text(), "UNIQUE constraint failed: tx_locator_map.block_height, tx_locator_map.tx_index");
  }
  // The refused writes must leave both original rows in place. The last column is 0 because the
  // stored txid is not an empty blob.
  EXPECT_EQ(dump_rows(conn(), "SELECT block_height, tx_index, hex(txid) = hex(zeroblob(0)) FROM tx_locator_map "
                              "ORDER BY tx_index"),
            (std::vector<std::string>{"100|2|0", "100|3|0"}));
}

TEST_F(TransactionRows, StatusRequestQueuedOnce) {
  TxIdBytes t{};
  t.fill(0x11);
  // A request of another type for the same txid is queued first. It must not count as the status
  // request, yet two status requests must collapse into one row of type 0.
  ASSERT_TRUE(conn().execute("INSERT INTO tx_retrieval_queue (txid, query_type) VALUES (:t, 1)", {{":t", t}}).ok());
  ASSERT_TRUE(queue_status_request(conn(), t).ok());
  ASSERT_TRUE(queue_status_request(conn(), t).ok());
  EXPECT_EQ(dump_rows(conn(), "SELECT query_type, dependent_transaction_id FROM tx_retrieval_queue ORDER BY 1"),
            (std::vector<std::string>{"0|NULL", "1|NULL"}));
}

}  // namespace transaction_rows_test
}  // namespace dravo_client_sqlite::wallet
