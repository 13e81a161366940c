/*
 * Checks the records that tie nullifiers and transaction ids to mined transactions: the nullifier
 * map, the marking of notes as spent, and the queue of transactions still to be fetched. A
 * nullifier seen in a block is stored with its transaction's place in the chain, and a later query
 * turns that entry into a transaction row. Tests mostly read the tables directly, since several
 * calls succeed without writing anything and only the rows show the difference.
 */
#include <gtest/gtest.h>

#include "scan_fixture.hpp"
#include "dravo_client_sqlite/wallet/common/received_notes.hpp"
#include "wallet/scanning/locators.hpp"

namespace dravo_client_sqlite::wallet {
namespace locators_test {

using testing::ScanDb;
using K = WalletStoreError::Kind;

Bytes32 b32(std::uint8_t b) {
  Bytes32 v;
  v.fill(b);
  return v;
}

// 32 copies of the byte in hex; SQLite's hex() gives upper case.
std::string hex_of(std::uint8_t b, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) {
    // The high half of the byte comes first, as in SQL blob literals, so 0xA2 becomes a2.
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

TEST(NullifierMap, LastWriterWinsPerPoolAndQueriesRecordTheMinedTransaction) {
  ScanDb db;
  // Each entry is a transaction id, its index in the block and the nullifiers it reveals. Both
  // Tesmara entries reveal 0x11, at heights 100 and 105.
  const TxNullifiers at100[] = {{b32(0xA1), 2, {b32(0x11)}}};
  const TxNullifiers at105[] = {{b32(0xA2), 0, {b32(0x11)}}};
  ASSERT_TRUE(insert_nullifier_map(db.conn(), 100, ShieldedPool::Tesmara, at100));
  ASSERT_TRUE(insert_nullifier_map(db.conn(), 105, ShieldedPool::Tesmara, at105));
  // The same nullifier in another pool is a separate entry: Velmont keeps height 100, while the
  // later Tesmara write replaces only the Tesmara one.
  ASSERT_TRUE(insert_nullifier_map(db.conn(), 100, ShieldedPool::Velmont,
                                   std::vector<TxNullifiers>{{b32(0xA3), 1, {b32(0x11)}}}));
  EXPECT_EQ(testing::dump_rows(db.conn(), "SELECT spend_pool, block_height, tx_index FROM nullifier_map "
                                          "ORDER BY spend_pool"),
            (std::vector<std::string>{"2|100|1", "3|105|0"}));

  // An unknown nullifier gives an empty result and must not leave a transaction row behind.
  EXPECT_EQ(query_nullifier_map(db.conn(), ShieldedPool::Tesmara, b32(0x99)).value(), std::nullopt);
  EXPECT_EQ(db.count("transactions"), 0);
  // Block 105 is stored before the query, so the transaction row that the query creates can be
  // checked for its block link as well as its mined height. The row takes id 0xA2 and index 0 from
  // the surviving entry, not 0xA1 and 2.
  db.add_block(105);
  auto id = query_nullifier_map(db.conn(), ShieldedPool::Tesmara, b32(0x11)).value();
  ASSERT_TRUE(id);
  EXPECT_EQ(testing::dump_rows(db.conn(), "SELECT mined_height, block, tx_index, hex(txid) FROM transactions "
                                          "WHERE id_tx = " + std::to_string(*id)),
            (std::vector<std::string>{"105|105|0|" + hex_of(0xA2, true)}));
}

TEST(NullifierMap, PruningBelowAHeightTakesTheNullifiersAlong) {
  ScanDb db;
  // Ids and nullifiers differ for each height, so no entry replaces another; the largest byte used
  // is 202, which fits.
  for (std::uint32_t h : {199u, 200u, 201u})
    ASSERT_TRUE(insert_nullifier_map(db.conn(), h, ShieldedPool::Harvenel,
                                     std::vector<TxNullifiers>{{b32(static_cast<std::uint8_t>(h)), 0,
                                                                {b32(static_cast<std::uint8_t>(h + 1))}}}));
  // The limit itself is kept: 199 goes, 200 stays. Both tables must shrink together, or nullifiers
  // would point at a locator that is gone.
  ASSERT_TRUE(prune_tx_locators_below(db.conn(), 200));
  EXPECT_EQ(testing::dump_rows(db.conn(), "SELECT block_height FROM nullifier_map ORDER BY block_height"),
            (std::vector<std::string>{"200", "201"}));
  EXPECT_EQ(db.count("tx_locator_map"), 2);
}

TEST(SpendMarking, TesmaraFamilyNotes) {
  // The two pools share the marking code but have their own tables and their own name in the error
  // text, so the whole sequence runs once for each.
  for (ShieldedPool pool : {ShieldedPool::Tesmara, ShieldedPool::Harvenel}) {
    ScanDb db;
    const std::string p = pool == ShieldedPool::Tesmara ? "tesmara" : "harvenel";
    const auto receive = db.add_tx(1, 50);
    db.add_note(pool, receive, 3, 0x42);
    // Two mined transactions and one without a height, all revealing the nullifier of the single
    // note below.
    const auto spend_a = db.add_tx(2, 60);
    const auto spend_b = db.add_tx(3, 61);
    const auto unmined = db.add_tx(4, std::nullopt);
    // No note has this nullifier, so the answer is false and no spend is recorded; it is not an
    // error.
    EXPECT_FALSE(mark_tesmara_note_spent(db.conn(), pool, spend_a, b32(0x77)).value());
    EXPECT_EQ(db.count(p + "_received_note_spends"), 0);
    EXPECT_TRUE(mark_tesmara_note_spent(db.conn(), pool, spend_a, b32(0x42)).value());
    // Repeating a recorded spend returns false, so a caller can tell a new spend from one already
    // known, and scanning a block twice does no harm.
    EXPECT_FALSE(mark_tesmara_note_spent(db.conn(), pool, spend_a, b32(0x42)).value());
    // An unmined transaction revealing the same nullifier is recorded; a second mined one is not.
    EXPECT_TRUE(mark_tesmara_note_spent(db.conn(), pool, unmined, b32(0x42)).value());
    auto r = mark_tesmara_note_spent(db.conn(), pool, spend_b, b32(0x42));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Data DB is corrupted: A different mined transaction revealing " +
                                    std::string(shielded_pool_name(pool)) + " nullifier " + hex_of(0x42) +
                                    " already exists");
  }
}

TEST(SpendMarking, AnyPoolButHarvenelMarksTesmaraNotes) {
  ScanDb db;
  const auto receive = db.add_tx(1, 50);
  db.add_note(ShieldedPool::Tesmara, receive, 3, 0x42);
  const auto spend = db.add_tx(2, 60);
  // Passing Velmont still selects the Tesmara tables, so a caller with a Velmont note must not use
  // this function; the Velmont spend table stays empty.
  EXPECT_TRUE(mark_tesmara_note_spent(db.conn(), ShieldedPool::Velmont, spend, b32(0x42)).value());
  EXPECT_EQ(db.count("tesmara_received_note_spends"), 1);
  EXPECT_EQ(db.count("velmont_received_note_spends"), 0);
}

TEST(RetrievalQueue, QueueingAndRemovals) {
  ScanDb db;
  const auto held = db.add_tx(1, 10);
  // Storing raw bytes is what makes the first request below pointless: the transaction is already
  // held.
  db.exec("UPDATE transactions SET raw = x'00' WHERE id_tx = " + std::to_string(held));
  const auto dep7 = db.add_tx(7, 10);
  ASSERT_TRUE(queue_transaction_retrieval(db.conn(), b32(1), std::nullopt));  // raw held: nothing
  ASSERT_TRUE(queue_transaction_retrieval(db.conn(), std::nullopt, dep7));    // no txid: nothing
  EXPECT_EQ(db.count("tx_retrieval_queue"), 0);
  ASSERT_TRUE(queue_transaction_retrieval(db.conn(), b32(9), dep7));
  // A second request for the same id adds no row, and its missing dependent does not erase the one
  // recorded before.
  ASSERT_TRUE(queue_transaction_retrieval(db.conn(), b32(9), std::nullopt));
  EXPECT_EQ(testing::dump_rows(db.conn(), "SELECT query_type, dependent_transaction_id FROM tx_retrieval_queue"),
            (std::vector<std::string>{"1|" + std::to_string(dep7)}));

  // Two inputs from one source queue one row; a coinbase queues nothing.
  dravo_primitives::TransparentBundle spends;
  // The inputs spend outputs 0 and 1 of one transaction, and the queue is keyed by the source
  // transaction, not by the output.
  spends.vin.resize(2);
  spends.vin[0].prevout = {b32(5), 0};
  spends.vin[1].prevout = {b32(5), 1};
  ASSERT_TRUE(queue_transparent_input_sources(db.conn(), dep7, spends));
  dravo_primitives::TransparentBundle coinbase;
  coinbase.vin.resize(1);
  // A null outpoint with index 0xFFFFFFFF marks a coinbase input, which has no source transaction
  // to fetch.
  coinbase.vin[0].prevout = {Bytes32{}, 0xFFFFFFFF};
  ASSERT_TRUE(queue_transparent_input_sources(db.conn(), dep7, coinbase));
  ASSERT_TRUE(queue_transparent_input_sources(db.conn(), dep7, std::nullopt));
  // The two rows are the request for 9 and the single one for source 5; the coinbase and the
  // absent bundle added nothing.
  EXPECT_EQ(db.count("tx_retrieval_queue"), 2);

  // Removing an enhancement request leaves a status request of the same transaction.
  db.exec("INSERT INTO tx_retrieval_queue (txid, query_type) VALUES (x'" + hex_of(0x33) + "', 0)");
  // Type 0 is a status request and type 1 an enhancement. The row for 0x33 has type 0, so this
  // call succeeds without deleting it.
  ASSERT_TRUE(remove_enhancement_request(db.conn(), b32(0x33)));
  ASSERT_TRUE(remove_enhancement_request(db.conn(), b32(0x44)));  // never queued
  ASSERT_TRUE(remove_enhancement_request(db.conn(), b32(5)));
  EXPECT_EQ(testing::dump_rows(db.conn(), "SELECT hex(txid), query_type FROM tx_retrieval_queue ORDER BY txid"),
            (std::vector<std::string>{hex_of(0x09, true) + "|1", hex_of(0x33, true) + "|0"}));
  // Removal by explicit type takes the status row, leaving the request for 9.
  ASSERT_TRUE(remove_retrieval_request(db.conn(), b32(0x33), kStatusRequest));
  EXPECT_EQ(db.count("tx_retrieval_queue"), 1);
}

}  // namespace locators_test
}  // namespace dravo_client_sqlite::wallet
