/*
 * Checks how a node's answer about a transaction is stored on its row and how that decides whether
 * its status request stays pending. The tests store rows and queue requests, feed answers through
 * record_transaction_status, then compare raw table contents with what pending_data_requests
 * lists. The chain tip comes from scan_queue, so set_tip has to run before an answer is recorded;
 * without a tip the call fails. Comparing the table as well as the list tells a deleted request
 * from one that is kept but hidden.
 */
#include <gtest/gtest.h>

#include "migration_fixture.hpp"
#include "tx_fixture.hpp"
#include "dravo_client_sqlite/wallet/transactions/rows.hpp"
#include "dravo_client_sqlite/wallet/transactions/status.hpp"

namespace dravo_client_sqlite::wallet {
namespace tx_status_test {

using dravo_protocol::WalletNetwork;
using K = WalletStoreError::Kind;
using testing::dump_rows;

// gtest builds a new fixture, and with it a new TempWalletDb, for each test, so no rows or
// requests carry over. The migrations run in the constructor, before a test body touches a table.
class TxStatus : public ::testing::Test {
 protected:
  TxStatus() { db_.migrate_ok({}); }
  sql::Connection& conn() { return db_.conn(); }
  // Replaces the whole scan queue with one range from 0 whose end is one past the tip:
  // set_tip(999) stores an end of 1000. Deleting first lets a test move the tip without an older
  // range remaining. A failed ASSERT here leaves only this helper, not the test that called it.
  void set_tip(std::uint32_t tip) {
    ASSERT_TRUE(conn().execute_batch("DELETE FROM scan_queue").ok());
    ASSERT_TRUE(conn().execute("INSERT INTO scan_queue VALUES (0, :e, 10)", {{":e", tip + 1}}).ok());
  }
  StoreResult<platform::Unit> record(const TxIdBytes& txid, TransactionStatus s) {
    return record_transaction_status(conn(), network_, {}, txid, s);
  }
  // Returns the requests the store would hand out now. If the query fails, the EXPECT marks the
  // test as failed and the list comes back empty, since reading the result is guarded by ok().
  std::vector<std::pair<TxIdBytes, RetrievalQueryType>> pending() {
    auto p = pending_data_requests(conn(), network_);
    EXPECT_TRUE(p.ok()) << p.error().text();
    std::vector<std::pair<TxIdBytes, RetrievalQueryType>> out;
    if (p.ok())
      for (const auto& r : *p) out.emplace_back(r.txid, r.kind);
    // Sorting by txid, then by kind, keeps the comparisons independent of the order in which the
    // query returns rows.
    std::sort(out.begin(), out.end());
    return out;
  }
  testing::TempWalletDb db_;
  const WalletNetwork network_ = testing::test_network();
};

// Without a scanned range the tip is unknown, and both sorts of answer are refused, even the mined
// one that brings its own height. The final dump proves that the refusal leaves the row as it was.
TEST_F(TxStatus, EmptyScanQueueWritesNothing) {
  const auto tx = testing::transparent_tx(1, 0, 10, 1000);
  ASSERT_TRUE(store_transaction_row(conn(), tx, std::nullopt, std::nullopt, std::nullopt, 10).ok());
  ASSERT_TRUE(queue_status_request(conn(), tx.txid().bytes).ok());
  for (const auto s : {TransactionStatus::mined(20), TransactionStatus{TransactionStatus::Kind::NotInMainChain, 0}}) {
    const auto r = record(tx.txid().bytes, s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), K::ChainHeightUnknown);
  }
  EXPECT_EQ(dump_rows(conn(), "SELECT mined_height, confirmed_unmined_at_height FROM transactions"),
            (std::vector<std::string>{"NULL|NULL"}));
}

TEST_F(TxStatus, StatusRequestLifecycleByExpiry) {
  // Expiring at 1000, never expiring, and unknown expiry (a bare row observed at 10).
  const auto expiring = testing::transparent_tx(1, 0, 10, 1000);
  // An expiry of 0 means the transaction never expires, so no tip can rule out that it is mined
  // later.
  const auto forever = testing::transparent_tx(2, 0, 10, 0);
  TxIdBytes unknown{};
  unknown.fill(0x33);
  ASSERT_TRUE(store_transaction_row(conn(), expiring, std::nullopt, std::nullopt, std::nullopt, 10).ok());
  ASSERT_TRUE(store_transaction_row(conn(), forever, std::nullopt, std::nullopt, std::nullopt, 10).ok());
  // Inserted by hand so that the row has an observation height but no expiry. The cut-off is then
  // counted from that height: 10 + 100 + 120 = 230, long passed at tip 999.
  ASSERT_TRUE(conn().execute("INSERT INTO transactions (txid, min_observed_height) VALUES (:t, 10)", {{":t", unknown}}).ok());
  for (const auto& t : {expiring.txid().bytes, forever.txid().bytes, unknown}) ASSERT_TRUE(queue_status_request(conn(), t).ok());
  const auto S = RetrievalQueryType::Status;
  EXPECT_EQ(pending().size(), 3u);

  // At tip 999 all three may still be mined.
  set_tip(999);
  const TransactionStatus not_found{TransactionStatus::Kind::TxidNotRecognized, 0};
  for (const auto& t : {expiring.txid().bytes, forever.txid().bytes, unknown}) ASSERT_TRUE(record(t, not_found).ok());
  EXPECT_EQ(pending().size(), 2u);  // unknown expiry: 999 >= 10 + 100 + 120, given up
  // The count on the raw table shows that the request given up was deleted, not just left out of
  // the list.
  EXPECT_EQ(dump_rows(conn(), "SELECT COUNT(*) FROM tx_retrieval_queue"), (std::vector<std::string>{"2"}));

  // At tip 1000 the expiring one can no longer be mined; the one without expiry stays.
  set_tip(1000);
  // The tip now equals the expiry height of 1000, which is enough to drop the request; at 999 the
  // same answer kept it.
  ASSERT_TRUE(record(expiring.txid().bytes, not_found).ok());
  ASSERT_TRUE(record(forever.txid().bytes, {TransactionStatus::Kind::NotInMainChain, 0}).ok());
  EXPECT_EQ(pending(), (std::vector<std::pair<TxIdBytes, RetrievalQueryType>>{{forever.txid().bytes, S}}));
  // Each mark holds the tip at the latest negative answer. The first two rows were answered again
  // at 1000, which replaced their 999; the third was last answered at 999.
  EXPECT_EQ(dump_rows(conn(), "SELECT confirmed_unmined_at_height FROM transactions ORDER BY id_tx"),
            (std::vector<std::string>{"1000", "1000", "999"}));
}

// Seen in the node's mempool after the node said it knew nothing of it: the mark goes, and the status is
// asked for again (the mempool may drop it again). A refusal recorded for good stays, and nothing is asked.
TEST_F(TxStatus, SeenInTheMempoolClearsTheNotKnownMarkAndAsksAgain) {
  const auto gone = testing::transparent_tx(1, 0, 10, 1000);
  const auto refused = testing::transparent_tx(2, 0, 10, 1000);
  for (const auto& t : {gone, refused})
    ASSERT_TRUE(store_transaction_row(conn(), t, std::nullopt, std::nullopt, std::nullopt, 10).ok());
  set_tip(999);
  ASSERT_TRUE(queue_status_request(conn(), gone.txid().bytes).ok());
  ASSERT_TRUE(record(gone.txid().bytes, {TransactionStatus::Kind::TxidNotRecognized, 0}).ok());
  ASSERT_TRUE(record_broadcast_rejection(conn(), refused.txid().bytes, "node says never").value());
  // Empties the queue so that a request found at the end can only have been added by
  // record_seen_in_mempool.
  ASSERT_TRUE(conn().execute_batch("DELETE FROM tx_retrieval_queue").ok());
  // The not-recognized answer is reported through the same call as a broadcast refusal, told apart
  // by the text kNotKnownToNode. That text is what separates a mark that may be cleared from a
  // refusal that stays.
  EXPECT_EQ(broadcast_rejection(conn(), gone.txid().bytes).value(), std::optional<std::string>(std::string(kNotKnownToNode)));

  for (const auto& t : {gone, refused}) ASSERT_TRUE(record_seen_in_mempool(conn(), t.txid().bytes).ok());
  EXPECT_EQ(broadcast_rejection(conn(), gone.txid().bytes).value(), std::nullopt);
  EXPECT_EQ(broadcast_rejection(conn(), refused.txid().bytes).value(), std::optional<std::string>("node says never"));
  EXPECT_EQ(pending(), (std::vector<std::pair<TxIdBytes, RetrievalQueryType>>{{gone.txid().bytes, RetrievalQueryType::Status}}));
}

TEST_F(TxStatus, MinedAnswer) {
  set_tip(300);
  // Only height 150 gets a block row, so of the heights used below just this one can be linked.
  testing::insert_block(conn(), 150);
  const auto stored_block = testing::transparent_tx(1, 0, 10, 400);
  const auto no_block = testing::transparent_tx(2, 0, 10, 400);
  TxIdBytes no_row{};
  no_row.fill(0x77);
  // The observation heights lie on either side of the mined ones: 160 is lowered to 150, while 120
  // stays because 151 is higher.
  ASSERT_TRUE(store_transaction_row(conn(), stored_block, std::nullopt, std::nullopt, std::nullopt, 160).ok());
  ASSERT_TRUE(store_transaction_row(conn(), no_block, std::nullopt, std::nullopt, std::nullopt, 120).ok());
  for (const auto& t : {stored_block.txid().bytes, no_block.txid().bytes, no_row}) {
    ASSERT_TRUE(queue_status_request(conn(), t).ok());
    // Every txid gets an enhancement request (code 1) beside its status request, to show that a
    // mined answer removes only the former.
    ASSERT_TRUE(conn().execute("INSERT INTO tx_retrieval_queue (txid, query_type) VALUES (:t, 1)", {{":t", t}}).ok());
  }
  // Sets the mark on both rows beforehand; otherwise the NULLs expected below would prove nothing.
  ASSERT_TRUE(conn().execute("UPDATE transactions SET confirmed_unmined_at_height = 140").ok());
  ASSERT_TRUE(record(stored_block.txid().bytes, TransactionStatus::mined(150)).ok());
  ASSERT_TRUE(record(no_block.txid().bytes, TransactionStatus::mined(151)).ok());
  // A txid with no transactions row is accepted too, and no row is made for it: the dump below
  // still has two.
  ASSERT_TRUE(record(no_row, TransactionStatus::mined(152)).ok());
  // Linked to its block only when stored; the observation height only goes down; the mark clears.
  EXPECT_EQ(dump_rows(conn(), "SELECT mined_height, block, min_observed_height, confirmed_unmined_at_height "
                              "FROM transactions ORDER BY id_tx"),
            (std::vector<std::string>{"150|150|150|NULL", "151|NULL|120|NULL"}));
  // Enhancement requests gone; status requests stay in the table but are not listed once mined.
  EXPECT_EQ(dump_rows(conn(), "SELECT query_type, COUNT(*) FROM tx_retrieval_queue GROUP BY 1"),
            (std::vector<std::string>{"0|3"}));
  // The txid without a row stays listed, since there is no mined height to hide its status
  // request.
  EXPECT_EQ(pending(), (std::vector<std::pair<TxIdBytes, RetrievalQueryType>>{{no_row, RetrievalQueryType::Status}}));
  // A later not-mined answer never clears the mined height.
  ASSERT_TRUE(record(no_block.txid().bytes, {TransactionStatus::Kind::NotInMainChain, 0}).ok());
  EXPECT_EQ(dump_rows(conn(), "SELECT mined_height FROM transactions ORDER BY id_tx"),
            (std::vector<std::string>{"150", "151"}));
}

// A mined row hides its status request but not its enhancement request, so of the three queue
// entries made here exactly one is listed.
TEST_F(TxStatus, EnhancementListedWhateverItsRow) {
  set_tip(500);
  testing::insert_block(conn(), 100);
  TxIdBytes t{};
  t.fill(0x55);
  ASSERT_TRUE(insert_mined_transaction(conn(), {t, 0}, 100).ok());
  ASSERT_TRUE(conn().execute("INSERT INTO tx_retrieval_queue (txid, query_type) VALUES (:t, 1)", {{":t", t}}).ok());
  ASSERT_TRUE(queue_status_request(conn(), t).ok());
  // A code the statement does not select is not read at all.
  ASSERT_TRUE(conn().execute("INSERT INTO tx_retrieval_queue (txid, query_type) VALUES (:t, 2)", {{":t", t}}).ok());
  EXPECT_EQ(pending(), (std::vector<std::pair<TxIdBytes, RetrievalQueryType>>{{t, RetrievalQueryType::Enhancement}}));
}

}  // namespace tx_status_test
}  // namespace dravo_client_sqlite::wallet
