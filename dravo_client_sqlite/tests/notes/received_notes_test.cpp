/*
 * Stores shielded notes in a migrated temporary wallet database, then checks the rows they leave,
 * how those rows decode back into notes, and how spends are recorded. The fixture sets up one
 * account and three transactions, 1 and 3 mined and 2 unmined; its helpers turn a note into a
 * scanned or a decrypted output and print stored rows as text joined by bars. Expected strings
 * hold numbers the helpers derive from the output index, so the two have to change together. The
 * key cache test builds two databases of its own and compares them.
 */
#include <gtest/gtest.h>

#include "note_fixture.hpp"
#include "velmont_crypto/drp32.hpp"
#include "dravo_client_sqlite/wallet/common/received_notes.hpp"

namespace dravo_client_sqlite::wallet {
namespace received_notes_test {

using K = WalletStoreError::Kind;
using testing::dump_rows;

// The text must fit in the memo's byte array, because the copy has no length check.
dravo_protocol::MemoBytes memo_of(std::string_view text) {
  dravo_protocol::MemoBytes m;
  std::copy(text.begin(), text.end(), m.bytes.begin());
  return m;
}

class ReceivedNotes : public ::testing::Test {
 protected:
  // The block row goes in before the transactions that point to it. Failures use EXPECT, since
  // gtest's ASSERT macros return from the function and can't be used in a constructor.
  ReceivedNotes() {
    db_.migrate_ok({});
    acct_ = testing::store_account(conn(), network_, 0x31, 0, 1);
    const auto r = conn().execute_batch(
        "INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (90, x'90', 0, x'00');"
        "INSERT INTO transactions (id_tx, txid, min_observed_height, mined_height, block) VALUES "
        "(1, x'0101010101010101010101010101010101010101010101010101010101010101', 90, 90, 90), "
        "(2, x'02', 95, NULL, NULL), (3, x'03', 90, 90, 90);");
    EXPECT_TRUE(r.ok()) << r.error().text();
  }
  sql::Connection& conn() { return db_.conn(); }
  // Stores the note as an output of transaction 1, by the scan path or the decryption path. The
  // arguments change and scope reach the row only when scanned is true, and transfer only when it
  // is false. The pool has to agree with the note's type: a Velmont note goes to the Velmont call
  // whatever pool says, while a tesmara::Note goes to the tables that pool names.
  StoreResult<AccountRowId> put(ShieldedPool pool, const std::variant<velmont_crypto::Note, tesmara::Note>& note,
                                bool scanned, std::uint32_t index, std::optional<std::int64_t> spent_in = std::nullopt,
                                bool change = false, std::optional<KeyScope> scope = KeyScope::External,
                                TransferType transfer = TransferType::Incoming) {
    Nullifier32 nf{};
    // Keeps nullifiers apart by pool and index while the index stays below 8; index 8 would repeat
    // the byte of index 0 in the pool numbered one higher. Velmont at index 0 gives 0x40, a value
    // MarkSpentAndConflicts writes out by hand.
    nf.fill(static_cast<std::uint8_t>(0x40 + index + 8 * static_cast<int>(pool)));
    auto visit = [&](const auto& n) -> StoreResult<AccountRowId> {
      using N = std::decay_t<decltype(n)>;
      // Only the scanned form carries nullifier, position, change flag and scope, and only the
      // decrypted form carries a memo, so a row with both shows that two stores were merged. The
      // position is 1000 plus the index: index 1 gives 1001.
      const ReceivedNoteOutput<N> out =
          scanned ? ReceivedNoteOutput<N>(ScannedNoteOutput<N>{acct_.uuid, n, index, nf, change, 1000u + index, scope})
                  : ReceivedNoteOutput<N>(DecryptedNoteOutput<N>{acct_.uuid, n, index, memo_of("hello"), transfer});
      if constexpr (std::is_same_v<N, velmont_crypto::Note>)
        return put_velmont_received_note(conn(), network_, out, 1, 92, spent_in);
      else
        return put_received_tesmara_note(conn(), network_, pool, out, 1, 92, spent_in);
    };
    return std::visit(visit, note);
  }
  // Prints a pool's rows as index, has address, has nullifier, position, memo, change flag and
  // scope. Address and nullifier shrink to 0 or 1, so expectations needn't know row ids or key
  // bytes; SQLite's hex of NULL is an empty string, so a missing nullifier shows 0.
  std::vector<std::string> note_rows(ShieldedPool pool) {
    const std::string p(pool_table_prefix(pool));
    return dump_rows(conn(), "SELECT " + std::string(pool_index_column(pool)) +
                                 ", address_id IS NOT NULL, hex(nf) <> '', IFNULL(commitment_tree_position, 'NULL'), "
                                 "CASE WHEN memo IS NULL THEN 'NULL' ELSE CAST(memo AS TEXT) END, is_change, "
                                 "IFNULL(recipient_key_scope, 'NULL') FROM " + p + "_received_notes ORDER BY 1");
  }
  testing::TempWalletDb db_;
  const dravo_protocol::WalletNetwork network_ = testing::test_network();
  testing::StoredAccount acct_;
};

TEST_F(ReceivedNotes, ScanAndDecryptInEitherOrderGiveOneRow) {
  const auto v = testing::velmont_note(acct_.keys, false, 7000, 1);
  const auto t = testing::tesmara_note(acct_.keys, false, 8000, 2);
  struct Case {
    ShieldedPool pool;
    bool scan_first;
  };
  const Case cases[] = {{ShieldedPool::Velmont, true},  {ShieldedPool::Velmont, false}, {ShieldedPool::Tesmara, true},
                        {ShieldedPool::Tesmara, false}, {ShieldedPool::Harvenel, true}, {ShieldedPool::Harvenel, false}};
  for (const auto& c : cases) {
    // The index names the order, 0 for scan first and 1 for decryption first. The second put of a
    // case reuses it and so must fill in the first one's row, not add another.
    const std::uint32_t index = c.scan_first ? 0 : 1;
    const std::variant<velmont_crypto::Note, tesmara::Note> note =
        c.pool == ShieldedPool::Velmont ? std::variant<velmont_crypto::Note, tesmara::Note>(v)
                                        : std::variant<velmont_crypto::Note, tesmara::Note>(t);
    ASSERT_TRUE(put(c.pool, note, c.scan_first, index).ok());
    ASSERT_TRUE(put(c.pool, note, !c.scan_first, index).ok());
  }
  // Both orders leave the nullifier, position, memo and the address row.
  for (const ShieldedPool pool : kShieldedPools)
    EXPECT_EQ(note_rows(pool), (std::vector<std::string>{"0|1|1|1000|hello|0|0", "1|1|1|1001|hello|0|0"}))
        << shielded_pool_name(pool);
  // Both Velmont rows hold the same note, hence the same recipient, so they share one address row.
  EXPECT_EQ(dump_rows(conn(), "SELECT COUNT(DISTINCT address_id) FROM velmont_received_notes"),
            (std::vector<std::string>{"1"}));
  // The address row keeps the lower of the exposure heights.
  EXPECT_EQ(dump_rows(conn(), "SELECT DISTINCT a.exposed_at_height FROM velmont_received_notes n JOIN addresses a "
                              "ON a.id = n.address_id"),
            (std::vector<std::string>{"92"}));
}

TEST_F(ReceivedNotes, ChangeAndScopeRules) {
  const auto internal = testing::velmont_note(acct_.keys, true, 7000, 1);
  const auto incoming = testing::velmont_note(acct_.keys, false, 7000, 2);
  // Wallet-internal from a decrypted transaction: no address, scope 1, change; a later scan that says
  // "not change" leaves the flag.
  ASSERT_TRUE(put(ShieldedPool::Velmont, internal, false, 0, std::nullopt, false, std::nullopt,
                  TransferType::WalletInternal).ok());
  ASSERT_TRUE(put(ShieldedPool::Velmont, internal, true, 0, std::nullopt, false, KeyScope::Internal).ok());
  // Scanned under the internal scope: no address row.
  ASSERT_TRUE(put(ShieldedPool::Velmont, internal, true, 1, std::nullopt, true, KeyScope::Internal).ok());
  // Scanned without a scope: the address is resolved, the scope stays NULL.
  ASSERT_TRUE(put(ShieldedPool::Velmont, incoming, true, 2, std::nullopt, false, std::nullopt).ok());
  // Row 0 has the memo from the decryption and position 1000 from the later scan, with change
  // still 1. Row 1 was only scanned, so its memo is NULL. Row 2 has an address but no scope.
  EXPECT_EQ(note_rows(ShieldedPool::Velmont), (std::vector<std::string>{"0|0|1|1000|hello|1|1", "1|0|1|1001|NULL|1|1",
                                                                        "2|1|1|1002|NULL|0|NULL"}));
}

// Both puts name transaction 2 as the spender, so the second one meets a spend that is already
// linked and must not add a row.
TEST_F(ReceivedNotes, SpendRecordedOnceAndHarvenelTables) {
  const auto t = testing::tesmara_note(acct_.keys, false, 8000, 2);
  ASSERT_TRUE(put(ShieldedPool::Harvenel, t, true, 0, 2).ok());
  ASSERT_TRUE(put(ShieldedPool::Harvenel, t, false, 0, 2).ok());
  EXPECT_EQ(dump_rows(conn(), "SELECT harvenel_received_note_id, transaction_id FROM harvenel_received_note_spends"),
            (std::vector<std::string>{"1|2"}));
  // The note's type serves both pools, so an empty Tesmara table shows that the pool argument, not
  // the type, picked the table.
  EXPECT_EQ(dump_rows(conn(), "SELECT COUNT(*) FROM tesmara_received_notes"), (std::vector<std::string>{"0"}));
  // Unknown accounts fail before anything is written.
  auto out = ScannedNoteOutput<tesmara::Note>{testing::test_uuid(9), t, 5, std::nullopt, false, 1, KeyScope::External};
  const auto r = put_received_tesmara_note(conn(), network_, ShieldedPool::Tesmara, out, 1, std::nullopt, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), K::AccountUnknown);
}

// One write operation's key cache serves notes of two accounts, at two diversifier indexes, in every pool:
// the rows it leaves are those of deriving each note's keys afresh, so no note is given another account's
// or another index's address.
TEST(ReceivedNotesKeyCache, SharedCacheStoresWhatFreshKeysStore) {
  const dravo_protocol::WalletNetwork network = testing::test_network();
  // Two wallets are built by the same steps, so their row ids match and whole rows can be compared
  // between them.
  struct Wallet {
    testing::TempWalletDb db;
    testing::StoredAccount a, b;
  };
  auto open = [&](Wallet& w) {
    w.db.migrate_ok({});
    w.a = testing::store_account(w.db.conn(), network, 0x31, 0, 1);
    w.b = testing::store_account(w.db.conn(), network, 0x52, 0, 2);
    ASSERT_TRUE(w.db.conn()
                    .execute_batch("INSERT INTO transactions (id_tx, txid, min_observed_height) VALUES (1, x'01', 90);")
                    .ok());
  };
  Wallet cached, fresh;
  open(cached);
  open(fresh);
  // Interleaved, so a cache entry is met again after another account's or index's note.
  auto store_all = [&](Wallet& w, ReceivingKeyCache* keys) {
    // Read together with indexes: a at 0, b at 0, a at 5, b at 5, then a at 0 and b at 5 again.
    // The last two ask for pairs met before, with other notes in between.
    const testing::StoredAccount* owners[] = {&w.a, &w.b, &w.a, &w.b, &w.a, &w.b};
    const std::uint32_t indexes[] = {0, 0, 5, 5, 0, 5};
    // Counts on across the pools without a reset, so output index, value, seed, position and
    // height differ for each note. At action 7 the value is 1007, the seed 8 and the height 97.
    std::uint32_t action = 0;
    for (const ShieldedPool pool : kShieldedPools)
      for (std::size_t i = 0; i < std::size(owners); ++i, ++action) {
        const testing::StoredAccount& owner = *owners[i];
        const auto seed = static_cast<std::uint8_t>(1 + action);
        StoreResult<AccountRowId> r = platform::err(WalletStoreError::invalid_note());
        if (pool == ShieldedPool::Velmont) {
          // Velmont notes are made without indexes[i], so the two diversifier indexes come into
          // play in the other branch.
          const ScannedNoteOutput<velmont_crypto::Note> out{
              owner.uuid, testing::velmont_note(owner.keys, false, 1000 + action, seed), action, std::nullopt,
              false, action, KeyScope::External};
          r = put_velmont_received_note(w.db.conn(), network, out, 1, 90 + action, std::nullopt, keys);
        } else {
          const ScannedNoteOutput<tesmara::Note> out{
              owner.uuid, testing::tesmara_note(owner.keys, false, 1000 + action, seed, indexes[i]), action,
              std::nullopt, false, action, KeyScope::External};
          r = put_received_tesmara_note(w.db.conn(), network, pool, out, 1, 90 + action, std::nullopt, keys);
        }
        ASSERT_TRUE(r.ok()) << shielded_pool_name(pool) << " " << i << ": " << r.error().text();
        EXPECT_EQ(*r, owner.id);
      }
  };
  ReceivingKeyCache keys;
  // The same calls run twice, once sharing one cache and once with a null pointer for no cache, so
  // a difference in the rows would come from the cache.
  store_all(cached, &keys);
  store_all(fresh, nullptr);
  const std::string addresses =
      "SELECT id, account_id, hex(diversifier_index_be), address, exposed_at_height FROM addresses ORDER BY id";
  const auto note_sql = [](ShieldedPool pool) {
    return "SELECT " + std::string(pool_index_column(pool)) + ", account_id, address_id FROM " +
           std::string(pool_table_prefix(pool)) + "_received_notes ORDER BY 1";
  };
  // The id column is compared too, so both runs have to create their address rows in the same
  // order.
  EXPECT_EQ(dump_rows(cached.db.conn(), addresses), dump_rows(fresh.db.conn(), addresses));
  for (const ShieldedPool pool : kShieldedPools)
    EXPECT_EQ(dump_rows(cached.db.conn(), note_sql(pool)), dump_rows(fresh.db.conn(), note_sql(pool)))
        << shielded_pool_name(pool);
  // Each note's address row is its own account's, and the accounts' two indexes are distinct rows.
  EXPECT_EQ(dump_rows(cached.db.conn(),
                      "SELECT COUNT(*) FROM harvenel_received_notes n JOIN addresses a ON a.id = n.address_id "
                      "WHERE a.account_id <> n.account_id"),
            (std::vector<std::string>{"0"}));
  // Six notes share four address rows: two accounts at indexes 0 and 5, with the repeated pairs
  // reusing theirs.
  EXPECT_EQ(dump_rows(cached.db.conn(), "SELECT COUNT(DISTINCT address_id) FROM tesmara_received_notes"),
            (std::vector<std::string>{"4"}));
}

// A selection row of the columns the decoders read, by name.
constexpr const char* kVelmontRow =
    "SELECT rn.id AS id, t.txid AS txid, rn.output_index AS output_index, rn.diversifier AS diversifier, "
    "rn.value AS value, rn.rcm AS rcm, rn.commitment_tree_position AS commitment_tree_position, a.ufvk AS ufvk, "
    "rn.recipient_key_scope AS recipient_key_scope, t.mined_height AS mined_height, "
    "NULL AS max_shielding_input_height FROM velmont_received_notes rn JOIN accounts a ON a.id = rn.account_id "
    "JOIN transactions t ON t.id_tx = rn.transaction_id ORDER BY rn.id";
// The argument is pasted into the FROM clause, so it has to be a pool's table prefix such as
// tesmara or harvenel. The constant 7 fills a column that the Velmont row leaves NULL, which lets
// a test see the value reach the note.
std::string tesmara_row_sql(const char* p) {
  return std::string("SELECT rn.id AS id, t.txid AS txid, rn.action_index AS action_index, rn.diversifier AS diversifier, "
                     "rn.value AS value, rn.rho AS rho, rn.rseed AS rseed, rn.note_version AS note_version, "
                     "rn.commitment_tree_position AS commitment_tree_position, a.ufvk AS ufvk, "
                     "rn.recipient_key_scope AS recipient_key_scope, t.mined_height AS mined_height, "
                     "7 AS max_shielding_input_height FROM ") +
         p + "_received_notes rn JOIN accounts a ON a.id = rn.account_id JOIN transactions t ON t.id_tx = "
             "rn.transaction_id ORDER BY rn.id";
}

TEST_F(ReceivedNotes, StoredRowsDecodeBackToTheNote) {
  const auto ext = testing::velmont_note(acct_.keys, false, 7000, 1);
  const auto internal = testing::velmont_note(acct_.keys, true, 7100, 2);
  ASSERT_TRUE(put(ShieldedPool::Velmont, ext, true, 0).ok());
  ASSERT_TRUE(put(ShieldedPool::Velmont, internal, true, 1, std::nullopt, true, KeyScope::Internal).ok());
  std::vector<ReceivedNote<velmont_crypto::Note>> got;
  // A read gives an error, no note, or a note, hence the double dereference. The callback returns
  // Unit even when a read fails, so the failure is reported by EXPECT and not by the walk.
  auto walk = conn().query_each(kVelmontRow, {}, [&](const sql::Row& r) -> sql::SqlResult<platform::Unit> {
    auto n = read_velmont_received_note(network_, ShieldedPool::Velmont, r);
    EXPECT_TRUE(n.ok()) << n.error().text();
    if (n.ok() && *n) got.push_back(**n);
    return platform::Unit{};
  });
  ASSERT_TRUE(walk.ok());
  // Stops the test before got is indexed. Rows come in id order, so 0 is the external note and 1
  // the internal one.
  ASSERT_EQ(got.size(), 2u);
  // The same commitment: the rebuilt note carries the stored randomness under the scope's address.
  EXPECT_EQ(velmont_crypto::velmont_note_cmu(got[0].note), velmont_crypto::velmont_note_cmu(ext));
  EXPECT_EQ(velmont_crypto::velmont_note_cmu(got[1].note), velmont_crypto::velmont_note_cmu(internal));
  EXPECT_EQ(got[0].spending_key_scope, KeyScope::External);
  EXPECT_EQ(got[1].spending_key_scope, KeyScope::Internal);
  EXPECT_EQ(got[1].output_index, 1);
  EXPECT_EQ(got[1].position, 1001u);
  EXPECT_EQ(got[0].mined_height, 90u);
  EXPECT_EQ(got[0].txid[0], 0x01);

  for (const auto version : {tesmara::NoteVersion::V1, tesmara::NoteVersion::V2}) {
    const auto t = testing::tesmara_note(acct_.keys, version == tesmara::NoteVersion::V1, 8000, 3, 2, version);
    // The version's number doubles as the action index, which gives the two notes separate rows.
    // In the second round the table holds both, so the callback keeps just the row with this
    // index.
    const std::uint32_t index = static_cast<std::uint32_t>(version);
    ASSERT_TRUE(put(ShieldedPool::Harvenel, t, true, index, std::nullopt, false,
                    version == tesmara::NoteVersion::V1 ? KeyScope::Internal : KeyScope::External).ok());
    std::optional<ReceivedNote<tesmara::Note>> back;
    auto w = conn().query_each(tesmara_row_sql("harvenel"), {}, [&](const sql::Row& r) -> sql::SqlResult<platform::Unit> {
      auto n = read_tesmara_received_note(network_, ShieldedPool::Harvenel, r);
      EXPECT_TRUE(n.ok()) << n.error().text();
      if (n.ok() && *n && (**n).output_index == index) back = **n;
      return platform::Unit{};
    });
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id.pool, ShieldedPool::Harvenel);
    EXPECT_EQ(back->note.recipient.to_raw_bytes(), t.recipient.to_raw_bytes());
    EXPECT_EQ(back->note.rho, t.rho);
    EXPECT_EQ(back->note.rseed, t.rseed);
    EXPECT_EQ(back->note.version, version);
    EXPECT_EQ(back->max_shielding_input_height, 7u);
  }
}

// Damages a stored row, reads it with the pool's decoder and checks how the read ends: with an
// error of the given kind, or with no note and no error.
TEST_F(ReceivedNotes, CorruptRowsAreRefusedWithTheirText) {
  const auto v = testing::velmont_note(acct_.keys, false, 7000, 1);
  const auto t = testing::tesmara_note(acct_.keys, false, 8000, 2);
  ASSERT_TRUE(put(ShieldedPool::Velmont, v, true, 0).ok());
  ASSERT_TRUE(put(ShieldedPool::Tesmara, t, true, 0).ok());
  struct Case {
    bool velmont;
    const char* damage;  // an UPDATE of the one row
    std::optional<K> kind;  // nothing: "no note"
    // nullptr leaves the text unchecked, as in the cases that expect no error and those that
    // expect DbError.
    const char* text;
  };
  // An rcm of 31 bytes and one of 32 bytes 0xff both give InvalidNote, while a short rho fails the
  // column read as DbError and one of 32 bytes 0xff gets as far as the rho check. Output index
  // 65536 is one above the largest 16-bit number. Scope codes 2 and -1 are reported without a
  // colon before the code and 7 with one, and the texts are compared exactly.
  const Case cases[] = {
      {true, "UPDATE velmont_received_notes SET diversifier = zeroblob(10)", K::CorruptedData,
       "Data DB is corrupted: Invalid diversifier length"},
      {true, "UPDATE velmont_received_notes SET value = -1", K::CorruptedData,
       "Data DB is corrupted: Note values must be nonnegative"},
      {true, "UPDATE velmont_received_notes SET rcm = zeroblob(31)", K::InvalidNote, "Invalid note"},
      {true, "UPDATE velmont_received_notes SET rcm = x'ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff'",
       K::InvalidNote, "Invalid note"},
      {true, "UPDATE velmont_received_notes SET commitment_tree_position = -5", K::CorruptedData,
       "Data DB is corrupted: Note commitment tree position invalid."},
      {true, "UPDATE velmont_received_notes SET recipient_key_scope = 2", K::CorruptedData,
       "Data DB is corrupted: Invalid key scope code 2"},
      {true, "UPDATE velmont_received_notes SET recipient_key_scope = -1", K::CorruptedData,
       "Data DB is corrupted: Invalid key scope code -1"},
      {true, "UPDATE velmont_received_notes SET recipient_key_scope = 7", K::CorruptedData,
       "Data DB is corrupted: Invalid key scope code: 7"},
      {true, "UPDATE velmont_received_notes SET output_index = 65536", K::DbError, nullptr},
      {true, "UPDATE velmont_received_notes SET recipient_key_scope = NULL", std::nullopt, nullptr},
      {false, "UPDATE tesmara_received_notes SET note_version = 4", K::CorruptedData,
       "Data DB is corrupted: Unrecognized note version code 4"},
      {false, "UPDATE tesmara_received_notes SET rho = x'ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff'",
       K::CorruptedData, "Data DB is corrupted: Invalid rho."},
      // Blobs of another length fail the 32-byte column read itself.
      {false, "UPDATE tesmara_received_notes SET rho = zeroblob(31)", K::DbError, nullptr},
      {false, "UPDATE tesmara_received_notes SET rseed = zeroblob(33)", K::DbError, nullptr},
      {false, "UPDATE tesmara_received_notes SET recipient_key_scope = 2", K::CorruptedData,
       "Data DB is corrupted: Invalid key scope code 2"},
      // An account without a stored full viewing key: not spendable this way, no error.
      {false, "UPDATE accounts SET ufvk = NULL, account_kind = 1, hd_seed_fingerprint = NULL, hd_account_index = NULL",
       std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    // The damage is rolled back at the end of the pass, so the next case starts from the original
    // row. The UPDATEs have no WHERE clause and rely on a single row per table.
    auto tx = conn().transaction();
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(conn().execute_batch(c.damage).ok()) << c.damage;
    // Stays empty until the callback runs, so a query that finds no row can't pass for a good
    // case. Inside, true means a decoded note and false means no note.
    std::optional<StoreResult<bool>> outcome;
    auto walk = conn().query_each(c.velmont ? std::string(kVelmontRow) : tesmara_row_sql("tesmara"), {},
                                  [&](const sql::Row& r) -> sql::SqlResult<platform::Unit> {
                                    if (c.velmont) {
                                      auto n = read_velmont_received_note(network_, ShieldedPool::Velmont, r);
                                      outcome = n.ok() ? StoreResult<bool>(n->has_value())
                                                       : StoreResult<bool>(platform::err(n.error()));
                                    } else {
                                      auto n = read_tesmara_received_note(network_, ShieldedPool::Tesmara, r);
                                      outcome = n.ok() ? StoreResult<bool>(n->has_value())
                                                       : StoreResult<bool>(platform::err(n.error()));
                                    }
                                    return platform::Unit{};
                                  });
    // The decoder's error is kept in outcome and not returned from the callback, so the walk has
    // to succeed even for a damaged row.
    ASSERT_TRUE(walk.ok());
    ASSERT_TRUE(outcome) << c.damage;
    if (!c.kind) {
      ASSERT_TRUE(outcome->ok()) << c.damage << ": " << outcome->error().text();
      EXPECT_FALSE(**outcome) << c.damage;
    } else {
      ASSERT_FALSE(outcome->ok()) << c.damage;
      EXPECT_EQ(outcome->error().kind(), *c.kind) << c.damage;
      if (c.text) {
        EXPECT_EQ(outcome->error().text(), c.text);
      }
    }
    ASSERT_TRUE(tx->rollback().ok());
  }
}

// A viewing key that lacks the Velmont part makes a Velmont row an error, unlike the NULL ufvk
// case above, which reads as no note.
TEST_F(ReceivedNotes, KeyWithoutThePoolsComponent) {
  const auto v = testing::velmont_note(acct_.keys, false, 7000, 1);
  ASSERT_TRUE(put(ShieldedPool::Velmont, v, true, 0).ok());
  // The account's viewing key stored with its Tesmara component only.
  UnifiedFullViewingKey tesmara_only = acct_.keys.ufvk;
  tesmara_only.velmont.reset();
  tesmara_only.transparent = std::monostate{};
  const auto text = encode_ufvk_string(tesmara_only, network_);
  ASSERT_TRUE(text.ok());
  // The note is already stored by now, so the swapped key affects the read and not the store.
  ASSERT_TRUE(conn().execute("UPDATE accounts SET ufvk = :u", {{":u", *text}}).ok());
  std::optional<WalletStoreError> err;
  auto walk = conn().query_each(kVelmontRow, {}, [&](const sql::Row& r) -> sql::SqlResult<platform::Unit> {
    auto n = read_velmont_received_note(network_, ShieldedPool::Velmont, r);
    if (!n.ok()) err = n.error();
    return platform::Unit{};
  });
  ASSERT_TRUE(walk.ok());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(), "Data DB is corrupted: Diversifier invalid.");
}

// A mark call returns true when it adds a spend link, and false when the link exists or no note
// has the nullifier. For nf, spender 2 adds a link, 2 again doesn't, 1 adds one, 3 is refused
// because 1 is already a mined spender, and 4 adds one.
TEST_F(ReceivedNotes, MarkSpentAndConflicts) {
  const auto v = testing::velmont_note(acct_.keys, false, 7000, 1);
  ASSERT_TRUE(put(ShieldedPool::Velmont, v, true, 0).ok());
  Nullifier32 nf{};
  nf.fill(0x40);  // the fixture's nullifier of index 0
  Nullifier32 stranger{};
  stranger.fill(0xEE);
  EXPECT_EQ(mark_velmont_note_spent(conn(), 2, nf).value(), true);   // unmined spender
  EXPECT_EQ(mark_velmont_note_spent(conn(), 2, nf).value(), false);  // already recorded
  EXPECT_EQ(mark_velmont_note_spent(conn(), 2, stranger).value(), false);
  EXPECT_EQ(mark_velmont_note_spent(conn(), 1, nf).value(), true);  // mined; the unmined one does not block it
  // A second mined spender is refused and writes nothing.
  const auto conflict = mark_velmont_note_spent(conn(), 3, nf);
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(conflict.error().text(), "Data DB is corrupted: A different mined transaction revealing Velmont nullifier "
                                         "4040404040404040404040404040404040404040404040404040404040404040 already exists");
  // An unmined one never conflicts.
  ASSERT_TRUE(conn().execute_batch("INSERT INTO transactions (id_tx, txid, min_observed_height) VALUES (4, x'04', 1)").ok());
  EXPECT_EQ(mark_velmont_note_spent(conn(), 4, nf).value(), true);
  EXPECT_EQ(dump_rows(conn(), "SELECT transaction_id FROM velmont_received_note_spends ORDER BY 1"),
            (std::vector<std::string>{"1", "2", "4"}));

  const std::vector<Nullifier32> nfs = {nf, stranger, nf};
  // The repeated and the unknown nullifier change nothing: the answer is a set, and one account
  // owns the only note stored.
  EXPECT_EQ(accounts_owning_nullifiers(conn(), ShieldedPool::Velmont, nfs).value(), std::set<AccountUuid>{acct_.uuid});
  // The same bytes find nothing in another pool, so a nullifier counts only together with its
  // pool.
  EXPECT_TRUE(accounts_owning_nullifiers(conn(), ShieldedPool::Tesmara, nfs).value().empty());
  EXPECT_TRUE(accounts_owning_nullifiers(conn(), ShieldedPool::Velmont, {}).value().empty());
  EXPECT_TRUE(velmont_funding_accounts(conn(), {}).value().empty());
}

}  // namespace received_notes_test
}  // namespace dravo_client_sqlite::wallet
