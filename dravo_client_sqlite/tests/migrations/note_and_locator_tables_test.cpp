// Table migrations of the later chain: the transparent spend locator map, retained checkpoints, note
// locks and the retrieval queue split.
#include <gtest/gtest.h>

#include "late_chain_support.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::testing {
namespace note_and_locator_tables_test {

namespace ids = wallet::init::migrations::ids;
using namespace late_chain;

TEST(NoteAndLocatorTables, SpendLocatorsGoWithTheirLocator) {
  TempWalletDb db;
  db.migrate_ok({ids::transparent_spend_locators});
  auto& c = db.conn();
  EXPECT_EQ(columns_of(c, "transparent_spend_locator_map"),
            (std::vector<std::string>{"prevout_txid", "prevout_output_index", "block_height", "tx_index"}));
  EXPECT_TRUE(object_exists(c, "index", "transparent_spend_locator_idx"));
  exec(c, "INSERT INTO tx_locator_map (block_height, tx_index, txid) VALUES (7, 1, :t), (8, 0, :u)",
       {{":t", txid(1)}, {":u", txid(2)}});
  // Two outpoints of one transaction share locator (7, 1) and a third uses (8, 0), so deleting the
  // first locator can be seen to spare the other's row.
  exec(c, "INSERT INTO transparent_spend_locator_map VALUES (:a, 0, 7, 1), (:a, 1, 7, 1), (:b, 0, 8, 0)",
       {{":a", txid(9)}, {":b", txid(10)}});
  // One outpoint is spent once; a locator that is referenced cannot change its key.
  EXPECT_FALSE(c.execute("INSERT INTO transparent_spend_locator_map VALUES (:a, 0, 8, 0)", {{":a", txid(9)}}).ok());
  EXPECT_FALSE(c.execute("UPDATE tx_locator_map SET tx_index = 5 WHERE block_height = 7").ok());
  // Deleting the parent cascades to both outpoints that name (7, 1); what remains is output 0 at
  // height 8, printed as 0|8.
  exec(c, "DELETE FROM tx_locator_map WHERE block_height = 7");
  EXPECT_EQ(dump_rows(c, "SELECT prevout_output_index, block_height FROM transparent_spend_locator_map"),
            (std::vector<std::string>{"0|8"}));
}

TEST(NoteAndLocatorTables, RetainedCheckpointsAndNoteLocks) {
  TempWalletDb db;
  db.migrate_ok({ids::harvenel_note_tables, ids::witness_stabilized});
  insert_account(db.conn(), 1);
  insert_tx(db.conn(), {10, 2});
  // One note in pool 2 and one in pool 4 exist before the lock columns do, to show what rows
  // already stored receive.
  insert_note(db.conn(), {2, 1, 10, 0, 1, 5});
  insert_note(db.conn(), {4, 1, 10, 1, 1, 6});
  std::vector<std::vector<std::string>> before;
  const std::vector<std::string> tables = {"velmont_received_notes", "tesmara_received_notes",
                                           "harvenel_received_notes", "transparent_received_outputs"};
  // Columns are recorded before the next migrations run, so the later check does not depend on
  // what earlier ones created: it requires the old list unchanged with the two lock columns
  // appended in order.
  for (const auto& t : tables) before.push_back(columns_of(db.conn(), t));

  db.migrate_ok({ids::retained_tree_checkpoints, ids::received_note_locks});
  for (const char* t : {"velmont_tree_retained_checkpoints", "tesmara_tree_retained_checkpoints"}) {
    // A single column forms the whole table; the final 1 is its position in the primary key.
    EXPECT_EQ(dump_rows(db.conn(), "SELECT name, type, pk FROM pragma_table_info('" + std::string(t) + "')"),
              (std::vector<std::string>{"checkpoint_id|INTEGER|1"}))
        << t;
  }
  for (std::size_t i = 0; i < tables.size(); ++i) {
    auto want = before[i];
    want.push_back("lock_expiry_height");
    want.push_back("lock_owner");
    EXPECT_EQ(columns_of(db.conn(), tables[i]), want) << tables[i];
  }
  // Notes stored earlier come out unlocked, with NULL in both columns. Both rows show id 1 because
  // each table numbers its own notes.
  EXPECT_EQ(dump_rows(db.conn(),
                      "SELECT id, lock_expiry_height, lock_owner FROM velmont_received_notes "
                      "UNION ALL SELECT id, lock_expiry_height, lock_owner FROM harvenel_received_notes"),
            (std::vector<std::string>{"1|NULL|NULL", "1|NULL|NULL"}));
}

// Status requests go where scanning already observes the transaction (a shielded note received or
// spent in it); every other request stays, and a transaction may then be queued once per query type.
TEST(NoteAndLocatorTables, StatusRequestsSplitFromEnhancement) {
  TempWalletDb db;
  // Stops short of the split so the queue can be filled in its old shape.
  db.migrate_ok({ids::received_note_locks, ids::tx_retrieval_queue});
  auto& c = db.conn();
  insert_account(c, 1);
  // There is no transaction 44: the request for it below concerns one the wallet has not stored
  // and depends on transaction 45.
  for (std::int64_t id : {40, 41, 42, 43, 45}) insert_tx(c, {id, 2});
  insert_note(c, {3, 1, 40, 0, 1, 5});  // received Tesmara note
  insert_note(c, {2, 1, 45, 0, 1, 5});
  // The spent note was received in 45, so transaction 41 is tied to a shielded note by the spend
  // alone.
  insert_spend(c, 2, 1, 41);            // spent Velmont note
  insert_note(c, {4, 1, 43, 0, 1, 5});  // received Harvenel note, enhancement request
  struct Request {
    std::uint8_t txid;
    int query_type;
    std::optional<std::int64_t> dependent;
  };
  // Requests 40 and 41 have type 0 and touch shielded notes, so they are dropped. Request 42 has
  // type 0 but no shielded note, 43 has type 1 and stays despite its note, and 44 matches no
  // stored transaction, so these three remain.
  for (const Request& r : std::vector<Request>{
           {40, 0, std::nullopt}, {41, 0, std::nullopt}, {42, 0, 42}, {43, 1, std::nullopt}, {44, 0, 45}}) {
    exec(c, "INSERT INTO tx_retrieval_queue (txid, query_type, dependent_transaction_id) VALUES (:t, :q, :d)",
         {{":t", txid(r.txid)}, {":q", r.query_type}, {":d", r.dependent}});
  }
  db.migrate_ok({ids::retrieval_queue_status_split});
  // The 32-byte id prints as 64 hex digits and its last byte holds the number passed to txid, so
  // the digits from position 63 identify a row: 42 shows as 2a.
  const char* by_byte =
      "SELECT lower(substr(hex(txid), 63)), query_type, dependent_transaction_id "
      "FROM tx_retrieval_queue ORDER BY 1, 2";
  EXPECT_EQ(dump_rows(c, by_byte), (std::vector<std::string>{"2a|0|42", "2b|1|NULL", "2c|0|45"}));
  EXPECT_EQ(columns_of(c, "tx_retrieval_queue"),
            (std::vector<std::string>{"txid", "query_type", "dependent_transaction_id"}));
  EXPECT_TRUE(object_exists(c, "index", "idx_tx_retrieval_queue_dependent_tx"));

  // Transaction 42 is already queued with type 0. Adding type 1 succeeds while a second type 0 is
  // refused, so uniqueness covers the pair and not the txid alone.
  exec(c, "INSERT INTO tx_retrieval_queue (txid, query_type) VALUES (:t, 1)", {{":t", txid(42)}});
  EXPECT_FALSE(c.execute("INSERT INTO tx_retrieval_queue (txid, query_type) VALUES (:t, 0)", {{":t", txid(42)}}).ok());
  // A request goes with the transaction that depends on it.
  exec(c, "DELETE FROM transactions WHERE id_tx = 45");
  // Row 2c is gone because it depended on transaction 45, although its own txid is 44.
  EXPECT_EQ(dump_rows(c, by_byte), (std::vector<std::string>{"2a|0|42", "2a|1|NULL", "2b|1|NULL"}));
}

}  // namespace note_and_locator_tables_test
}  // namespace dravo_client_sqlite::testing
