/*
 * Tests the queries that list nullifiers and unspent notes, and the readers that turn one row into
 * a checked value. The fixture lays down transactions in different states of mining and expiry, a
 * scan queue and one Velmont shard; tests then add notes with note() and choose a spender for its
 * state. Whether a note counts as spent follows from that state, and for the unspent query also
 * from the chain tip or the anchor. The row readers are fed literal selects and use no fixture
 * rows.
 */
#include <gtest/gtest.h>

#include "migration_fixture.hpp"
#include "dravo_client_sqlite/wallet/common/note_queries.hpp"

namespace dravo_client_sqlite::wallet {
namespace note_queries_test {

using testing::dump_rows;

// One account (birthday 100); transaction 1 mined at 90 creates the notes; 2 is mined at 150, 3 is
// unmined expiring at 150, 4 unmined expiring at 300, 5 unmined never expiring, 6 unmined creates a note.
class NoteQueries : public ::testing::Test {
 protected:
  NoteQueries() {
    db_.migrate_ok({});
    // The scan queue row ends at 201 exclusive, which puts the chain tip at 200 and the next block
    // at 201. Its priority 10 stands for scanned, while the later tests add unscanned ranges with
    // 30. The shard has no end height, so it is still open, and it exists for Velmont alone, the
    // pool the unspent tests ask about.
    const auto r = conn().execute_batch(
        "INSERT INTO accounts (id, uuid, account_kind, uivk, birthday_height, has_spend_key) VALUES "
        "(1, x'00000000000000000000000000000001', 1, 'u1', 100, 0);"
        "INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (90, x'90', 0, x'00'), (150, x'15', 0, x'00');"
        "INSERT INTO transactions (id_tx, txid, min_observed_height, mined_height, block, expiry_height) VALUES "
        "(1, x'0101010101010101010101010101010101010101010101010101010101010101', 90, 90, 90, 0), (2, x'0202020202020202020202020202020202020202020202020202020202020202', 150, 150, 150, 0), (3, x'0303030303030303030303030303030303030303030303030303030303030303', 140, NULL, NULL, 150), "
        "(4, x'0404040404040404040404040404040404040404040404040404040404040404', 140, NULL, NULL, 300), (5, x'0505050505050505050505050505050505050505050505050505050505050505', 140, NULL, NULL, 0), (6, x'0606060606060606060606060606060606060606060606060606060606060606', 140, NULL, NULL, 0);"
        "INSERT INTO scan_queue VALUES (100, 201, 10);"
        "INSERT INTO velmont_tree_shards (shard_index, subtree_end_height) VALUES (0, NULL);");
    EXPECT_TRUE(r.ok()) << r.error().text();
  }
  sql::Connection& conn() { return db_.conn(); }
  // A note of the pool at the index with value, nullifier fill, position; spent by `spender` if given.
  void note(const char* prefix, int id, int tx, std::int64_t value, const sql::Value& nf,
            std::optional<int> spender = std::nullopt) {
    // The id also serves as output or action index and as tree position, so ids within a pool must
    // differ. The Velmont table needs its own column list, as it stores rcm in place of rho and
    // rseed.
    const bool velmont = std::string_view(prefix) == "velmont";
    const std::string text =
        std::string("INSERT INTO ") + prefix + "_received_notes (id, transaction_id, " +
        (velmont ? "output_index, account_id, diversifier, value, rcm, is_change, nf, commitment_tree_position, "
                   "recipient_key_scope) VALUES (:id, :tx, :id, 1, x'00', :v, x'00', 0, :nf, :id, 0)"
                 : "action_index, account_id, diversifier, value, rho, rseed, is_change, note_version, nf, "
                   "commitment_tree_position, recipient_key_scope) VALUES (:id, :tx, :id, 1, x'00', :v, x'00', x'00', "
                   "0, 2, :nf, :id, 0)");
    auto r = conn().execute(text, {{":id", std::int64_t{id}}, {":tx", std::int64_t{tx}}, {":v", value}, {":nf", nf}});
    ASSERT_TRUE(r.ok()) << r.error().text();
    // The row merely links note and transaction. Whether the note then counts as spent depends on
    // how the spender was set up in the fixture: mined, expiring or never expiring.
    if (spender) {
      const std::string s = std::string("INSERT INTO ") + prefix + "_received_note_spends VALUES (:id, :tx)";
      ASSERT_TRUE(conn().execute(s, {{":id", std::int64_t{id}}, {":tx", std::int64_t{*spender}}}).ok());
    }
  }
  // A length other than 32 makes a malformed nullifier for the encoding test.
  static sql::Blob nf(std::uint8_t b, std::size_t len = 32) { return sql::Blob(len, b); }
  // Returns the ids in the order of the query, and callers compare that order too. A failed query
  // records a test failure before giving an empty list, so a test that expects no ids cannot pass
  // on an error.
  std::vector<std::int64_t> unspent_ids(std::uint32_t birthday, std::uint32_t anchor) {
    auto m = unspent_note_metadata(conn(), network_, ShieldedPool::Velmont, birthday, anchor);
    EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error().debug_string());
    std::vector<std::int64_t> ids;
    if (m.ok())
      for (const auto& n : *m) ids.push_back(n.id);
    return ids;
  }
  testing::TempWalletDb db_;
  const dravo_protocol::WalletNetwork network_ = testing::test_network();
};

TEST_F(NoteQueries, NullifierLists) {
  note("velmont", 1, 1, 9000, nf(1), 2);                 // spent by a mined transaction
  note("velmont", 2, 1, 9000, nf(2), 4);                 // unmined spender with an expiry: still listed
  note("velmont", 3, 1, 9000, nf(3), 5);                 // unmined spender that never expires
  note("velmont", 4, 6, 9000, nf(4));                    // the note itself unmined
  note("velmont", 5, 1, 9000, sql::Null{});              // no nullifier yet
  // Each nullifier is one byte repeated, so its first byte tells which note it came from.
  auto count = [&](NullifierQuery q) {
    auto l = get_nullifiers(conn(), ShieldedPool::Velmont, q);
    EXPECT_TRUE(l.ok()) << l.error().text();
    std::vector<int> firsts;
    if (l.ok())
      for (const auto& [uuid, n] : *l) firsts.push_back(n[0]);
    return firsts;
  };
  // A spender removes a note from this list once it is mined or if it can never expire, which
  // drops notes 1 and 3. Note 4 is missing because its own transaction is unmined, and note 5
  // because it has no nullifier.
  EXPECT_EQ(count(NullifierQuery::Unspent), (std::vector<int>{2}));
  // This query asks just for a stored nullifier, so the spent notes 1 and 3 and the unmined note 4
  // come back, but not note 5.
  EXPECT_EQ(count(NullifierQuery::All), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(NoteQueries, NullifierEncodingsChecked) {
  struct Case {
    const char* prefix;
    ShieldedPool pool;
    sql::Blob nf;
    const char* text;
  };
  // Two kinds of damage: a wrong length for each pool and, for Tesmara and Harvenel, 32 bytes of
  // 0xFF, which exceed the field modulus. The length errors of those two pools name the expected
  // size, whereas the Velmont text does not.
  const Case cases[] = {
      {"velmont", ShieldedPool::Velmont, nf(1, 31), "Data DB is corrupted: unable to parse Velmont nullifier"},
      {"tesmara", ShieldedPool::Tesmara, nf(0xFF), "Data DB is corrupted: unable to parse Tesmara nullifier"},
      {"harvenel", ShieldedPool::Harvenel, nf(1, 33),
       "Data DB is corrupted: unable to parse Harvenel nullifier: expected 32 bytes"},
      {"tesmara", ShieldedPool::Tesmara, nf(1, 31), "Data DB is corrupted: unable to parse Tesmara nullifier: expected 32 bytes"},
      {"harvenel", ShieldedPool::Harvenel, nf(0xFF), "Data DB is corrupted: unable to parse Harvenel nullifier"},
  };
  int id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // One bad row per case: the first bad row of a pool is the one named.
    ASSERT_TRUE(conn().execute_batch(std::string("DELETE FROM ") + c.prefix + "_received_notes").ok());
    note(c.prefix, id++, 1, 9000, c.nf);
    const auto r = get_nullifiers(conn(), c.pool, NullifierQuery::All);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.text);
  }
  // Any 32 bytes are a Velmont nullifier; a canonical field element a Tesmara one.
  ASSERT_TRUE(conn().execute_batch("DELETE FROM velmont_received_notes; DELETE FROM tesmara_received_notes;").ok());
  note("velmont", 10, 1, 9000, nf(0xFF));
  note("tesmara", 11, 1, 9000, nf(0x01));
  EXPECT_EQ(get_nullifiers(conn(), ShieldedPool::Velmont, NullifierQuery::All).value().size(), 1u);
  EXPECT_EQ(get_nullifiers(conn(), ShieldedPool::Tesmara, NullifierQuery::All).value().size(), 1u);
}

TEST_F(NoteQueries, UnspentMetadataCountsSpendsAtTheNextBlock) {
  note("velmont", 1, 1, 9000, nf(1), 2);   // spent by a mined transaction: gone
  note("velmont", 2, 1, 9000, nf(2), 3);   // spender expired unmined at 150 < next block 201: unspent
  // Here the expiry is compared with a height, unlike in the Unspent nullifier list, which still
  // keeps a note whose spender is transaction 4.
  note("velmont", 3, 1, 9000, nf(3), 4);   // spender still valid until 300: spent
  note("velmont", 4, 1, 9000, nf(4), 5);   // spender never expires: spent
  note("velmont", 5, 1, 5000, nf(5));      // at the dust floor: left out
  note("velmont", 6, 1, 5001, nf(6));
  note("velmont", 7, 1, 9000, sql::Null{});  // no nullifier
  // Note 2 is back because its spender can no longer be mined at 201. Note 6 passes with 5001, one
  // above the dust floor that shuts out note 5.
  EXPECT_EQ(unspent_ids(100, 200), (std::vector<std::int64_t>{2, 6}));
  // Without a chain tip the anchor stands in for it.
  ASSERT_TRUE(conn().execute_batch("DELETE FROM scan_queue").ok());
  // Anchor 140 makes the next block 141, where transaction 3, expiring at 150, could still be
  // mined, so note 2 now counts as spent. Note 1 stays out although its spender was mined at 150,
  // above this anchor.
  EXPECT_EQ(unspent_ids(100, 140), (std::vector<std::int64_t>{6}));  // spender 3 still valid at 141
}

TEST_F(NoteQueries, UnscannedRangesHideNotesOfTheirShard) {
  note("velmont", 1, 1, 9000, nf(1));
  // Unscanned ranges that end at the birthday, or start above the anchor, do not matter.
  ASSERT_TRUE(conn().execute_batch("INSERT INTO scan_queue VALUES (50, 100, 30), (201, 220, 30)").ok());
  // A range matters if its end is above the birthday and its start is not above the anchor. Here
  // 100 is not above 100, and 201 is above 200, so neither range hides the note, even though the
  // first one covers height 90 where the note was mined.
  EXPECT_EQ(unspent_ids(100, 200), (std::vector<std::int64_t>{1}));
  // Raising the anchor to 201 brings in the range that starts there. It hides the note because the
  // shard is still open, not because of the height the note was mined at.
  EXPECT_EQ(unspent_ids(100, 201), (std::vector<std::int64_t>{}));
  // The range above the anchor is removed so that only the one at the birthday can hide the note.
  // Ends are exclusive, so moving its end from 100 to 101 makes it cover block 100, and the
  // scanned range moves up to 101 to avoid an overlap.
  ASSERT_TRUE(conn().execute_batch("DELETE FROM scan_queue WHERE block_range_start = 201;"
                                   "UPDATE scan_queue SET block_range_end = 101 WHERE block_range_start = 50;"
                                   "UPDATE scan_queue SET block_range_start = 101 WHERE block_range_start = 100;").ok());
  EXPECT_EQ(unspent_ids(100, 200), (std::vector<std::int64_t>{}));  // ends one block above the birthday
}

TEST_F(NoteQueries, RowReaders) {
  struct Case {
    const char* select;
    bool ok;
    // Null for a refused row means that its message is not checked.
    const char* text;
  };
  // Request types 0 and 1 are known and 2 is the first unknown one. The last case has a valid type
  // but a transaction id one byte short.
  const Case requests[] = {
      {"SELECT zeroblob(32), 0", true, nullptr},
      {"SELECT zeroblob(32), 1", true, nullptr},
      {"SELECT zeroblob(32), 2", false, "Data DB is corrupted: Unrecognized transaction data request type."},
      {"SELECT zeroblob(31), 0", false, nullptr},
  };
  for (const auto& c : requests) {
    // The callback reports success whatever the reader decides, so the query result only shows
    // that a row arrived. The reader's verdict is checked inside.
    auto r = conn().query_row<platform::Unit>(c.select, {}, [&](const sql::Row& row) -> sql::SqlResult<platform::Unit> {
      const auto got = read_tx_data_request_row(row);
      EXPECT_EQ(got.ok(), c.ok) << c.select;
      if (!got.ok() && c.text) {
        EXPECT_EQ(got.error().text(), c.text);
      }
      return platform::Unit{};
    });
    ASSERT_TRUE(r.ok());
  }
  // The upper limit is inclusive: 2100000000000000 passes and one more is refused. Too large a
  // value gets the same wording as a negative one, so the expected text says negative for both.
  const Case values[] = {{"SELECT 0", true, nullptr},
                         {"SELECT 2100000000000000", true, nullptr},
                         {"SELECT 2100000000000001", false, "Data DB is corrupted: Negative received note value: 2100000000000001"},
                         {"SELECT -3", false, "Data DB is corrupted: Negative received note value: -3"}};
  for (const auto& c : values) {
    auto r = conn().query_row<platform::Unit>(c.select, {}, [&](const sql::Row& row) -> sql::SqlResult<platform::Unit> {
      const auto got = read_note_value_row(row);
      EXPECT_EQ(got.ok(), c.ok) << c.select;
      if (!got.ok()) {
        // No null check is needed, as both refused values in the table carry a text.
        EXPECT_EQ(got.error().text(), c.text);
      }
      return platform::Unit{};
    });
    ASSERT_TRUE(r.ok());
  }
}

}  // namespace note_queries_test
}  // namespace dravo_client_sqlite::wallet
