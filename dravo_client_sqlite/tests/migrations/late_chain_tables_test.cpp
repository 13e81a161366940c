// Table-changing migrations after the default transparent address range: each runs on the recorded
// earlier state, and the rows and columns it leaves are compared.
#include <gtest/gtest.h>

#include "late_chain_fixture.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::testing {
namespace late_chain_tables_test {

namespace ids = wallet::init::migrations::ids;
using Rows = std::vector<std::string>;

// Every migration of this stretch applies on the recorded state, and a second run applies nothing.
TEST(LateChain, WholeStretchAppliesOnceOnAnEmptyWallet) {
  // Starts from the state that the real first 36 migrations leave, with no wallet rows, so a
  // failure here comes from the DDL and not from stored data.
  LateChainDb db;
  // Naming the ends of the stretch is enough, because the runner also applies what they depend on.
  const std::vector<Uuid> leaves = {ids::harvenel_address_uses, ids::harvenel_change_flags,
                                    ids::harvenel_received_output_views, ids::add_transparent_receiver_address_index,
                                    ids::ivk_item_cache, ids::transparent_outputs_value_index,
                                    ids::tx_outputs_key_scope};
  db.apply(leaves);
  // 36 migrations were recorded before, so 56 means that the seven targets brought in 20 in total.
  // A migration added to this stretch changes the number.
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM dadozir_migrations"), Rows{"56"});
  // The second run is compared through the schema text, so a step that ran again and rebuilt
  // something differently would show up.
  const std::string before = schema_dump(db.conn());
  db.apply(leaves);
  EXPECT_EQ(schema_dump(db.conn()), before);
  // Every view still compiles against the rebuilt tables.
  for (const auto& view : db.rows("SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name")) {
    // SQLite does not check a view's columns when the view is created, so a view over a renamed or
    // dropped column fails only when a query on it is compiled. Preparing the SELECT does that
    // without running it.
    auto st = db.conn().prepare("SELECT * FROM " + view);
    EXPECT_TRUE(st.ok()) << view << ": " << (st.ok() ? "" : st.error().text());
  }
}

TEST(RetrievalQueueExpiry, KnownTransactionsGiveTheirExpiryOthersTheTipPlusForty) {
  struct Case {
    const char* name;
    const char* scan_queue;  // rows to insert, or empty
    Rows expected;
  };
  // The end of a scan range is exclusive, so a queue ending at 101 means tip 100, and the expiry
  // becomes 100 + 40 = 140. A queue ending at 1 means tip 0 and gives 40. With an empty queue
  // there is no tip and the result stays NULL.
  const Case cases[] = {
      {"tip from the scan queue", "INSERT INTO scan_queue VALUES (0, 50, 10), (50, 101, 20);",
       {"x'01'|1|5000", "x'02'|0|140", "x'03'|1|140"}},
      {"empty scan queue", "", {"x'01'|1|5000", "x'02'|0|NULL", "x'03'|1|NULL"}},
      {"tip at zero", "INSERT INTO scan_queue VALUES (0, 1, 10);", {"x'01'|1|5000", "x'02'|0|40", "x'03'|1|40"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LateChainDb db;
    db.exec(c.scan_queue);
    // Transaction 1 has an expiry of its own, which is taken as it is. Transaction 3 is known but
    // has none, and x'02' is not in the table at all; both fall back to the tip. The three
    // requests thus cover each branch.
    db.exec(
        "INSERT INTO transactions (id_tx, txid, expiry_height) VALUES (1, x'01', 5000), (3, x'03', NULL);"
        "INSERT INTO tx_retrieval_queue VALUES (x'01', 1, NULL), (x'02', 0, NULL), (x'03', 1, 1);");
    db.apply({ids::retrieval_request_expiry});
    EXPECT_EQ(db.rows("SELECT txid, query_type, request_expiry FROM tx_retrieval_queue ORDER BY txid"), c.expected);
  }
}

TEST(FixTransparentReceivedOutputs, RowsCopiedWithAddressReferenceRequired) {
  LateChainDb db;
  // The seed SQL runs with foreign keys off, so these rows may name a transaction, account and
  // address that were never inserted.
  db.exec(
      "INSERT INTO transparent_received_outputs VALUES (7, 1, 0, 1, 'tAddr', x'76a9', 5000, 12, 3),"
      "(8, 1, 1, 1, 'tAddr', x'76a9', 6000, NULL, 3);");
  db.apply({ids::transparent_outputs_address_column});
  // The table is rebuilt, so ids and the NULL in the optional height column must come through
  // unchanged; other tables refer to the outputs by id.
  EXPECT_EQ(db.rows("SELECT * FROM transparent_received_outputs ORDER BY id"),
            (Rows{"7|1|0|1|tAddr|x'76a9'|5000|12|3", "8|1|1|1|tAddr|x'76a9'|6000|NULL|3"}));
  // The column name has to be quoted because NOTNULL is a keyword in SQLite. The value 1 means
  // that address_id may no longer be NULL.
  EXPECT_EQ(db.rows("SELECT name, \"notnull\" FROM pragma_table_info('transparent_received_outputs') "
                    "WHERE name = 'address_id'"),
            Rows{"address_id|1"});
  EXPECT_FALSE(db.conn().execute("INSERT INTO transparent_received_outputs VALUES (9, 1, 2, 1, 'a', x'', 1, NULL, NULL)").ok());
}

// This migration rebuilds both accounts and addresses. The test checks that stored rows survive,
// then that the new uniqueness rule and the address constraints accept and refuse the right rows.
TEST(DravodImportKeyMaterial, LegacyIndexDefaultsAndAddressConstraints) {
  LateChainDb db;
  db.add_account(1, 0x11);
  db.exec(
      "INSERT INTO addresses (id, account_id, key_scope, diversifier_index_be, address, transparent_child_index, "
      "cached_transparent_receiver_address, exposed_at_height, receiver_flags, transparent_receiver_next_check_time) "
      "VALUES (4, 1, 0, x'0000000000000000000005', 'ua5', 5, 't5', 10, 13, NULL),"
      "(9, 1, 1, x'0000000000000000000000', 'ta0', NULL, NULL, NULL, 1, 77);");
  db.apply({ids::dravod_import_key_material});
  EXPECT_EQ(db.rows("SELECT id, dravod_legacy_address_index FROM accounts"), Rows{"1|-1"});
  // The cell added at the end is the imported public key, NULL for both rows. Row 9 had neither a
  // child index nor a cached receiver and keeps its check time of 77, so such rows must pass the
  // new constraints.
  EXPECT_EQ(db.rows("SELECT * FROM addresses ORDER BY id"),
            (Rows{"4|1|0|x'0000000000000000000005'|ua5|5|t5|10|13|NULL|NULL",
                  "9|1|1|x'0000000000000000000000'|ta0|NULL|NULL|NULL|1|77|NULL"}));

  // One seed and account index may carry several accounts that differ in the legacy address index.
  const std::string insert_account =
      "INSERT INTO accounts (uuid, account_kind, hd_seed_fingerprint, hd_account_index, ufvk, uivk, birthday_height, "
      "dravod_legacy_address_index) VALUES (randomblob(16), 0, x'11', 0, 'f' || :n, 'i' || :n, 1, :legacy)";
  // The number is appended to both key texts, giving f1 and i1, then f2 and i2, so the keys never
  // clash between these inserts. What the three rows share is the seed fingerprint and account
  // index.
  EXPECT_TRUE(db.conn().execute(insert_account, {{":n", std::int64_t{1}}, {":legacy", std::int64_t{3}}}).ok());
  EXPECT_TRUE(db.conn().execute(insert_account, {{":n", std::int64_t{2}}, {":legacy", std::int64_t{4}}}).ok());
  // The keys are new but the triple of seed, account index and legacy index 4 repeats the second
  // row, so it must be refused.
  EXPECT_FALSE(db.conn().execute(insert_account, {{":n", std::int64_t{3}}, {":legacy", std::int64_t{4}}}).ok());

  struct Case {
    const char* name;
    const char* values;  // key_scope, diversifier_index_be, child index, cached receiver, pubkey
    bool accepted;
  };
  // Two rules are covered. A row has a diversifier index exactly when it is not foreign, and a
  // cached receiver needs exactly one of child index and public key, while a row without one may
  // have no child index. The tF4 row has both 7 and a key, and the tF5 row has neither, so both
  // are refused.
  const Case cases[] = {
      {"foreign with its imported key", "-1, NULL, NULL, 'tF1', x'02aa'", true},
      {"foreign with a diversifier index", "-1, x'0000000000000000000001', NULL, 'tF2', x'02ab'", false},
      {"derived without a diversifier index", "0, NULL, 7, 'tF3', NULL", false},
      {"cached receiver with both index and key", "0, x'0000000000000000000007', 7, 'tF4', x'02ac'", false},
      {"cached receiver with neither", "0, x'0000000000000000000008', NULL, 'tF5', NULL", false},
      {"child index with no cached receiver", "0, x'0000000000000000000009', 9, NULL, NULL", false},
      {"no transparent receiver at all", "0, x'000000000000000000000a', NULL, NULL, NULL", true},
  };
  // Starts above the seeded ids 4 and 9 and moves on after refused rows too, so a refusal never
  // comes from a repeated primary key.
  std::int64_t next_id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sql =
        "INSERT INTO addresses (id, account_id, key_scope, diversifier_index_be, transparent_child_index, "
        "cached_transparent_receiver_address, imported_transparent_receiver_pubkey, address, receiver_flags) "
        "VALUES (" + std::to_string(next_id++) + ", 1, " + c.values + ", 'a', 1)";
    EXPECT_EQ(db.conn().execute(sql).ok(), c.accepted);
  }
  // Reverting changes nothing and succeeds.
  auto list = wallet::init::build_migration_list(db.network(), {});
  // The down steps are called directly and not through the runner, so the test has to supply the
  // transaction that they work in.
  auto tx = db.conn().transaction();
  ASSERT_TRUE(tx.ok());
  for (auto& m : list) {
    if (m->id() == ids::dravod_import_key_material || m->id() == ids::transparent_outputs_address_column) {
      EXPECT_TRUE(m->down(*tx).ok());
    }
  }
}

}  // namespace late_chain_tables_test
}  // namespace dravo_client_sqlite::testing

namespace dravo_client_sqlite::testing {
namespace late_chain_tables_test {

namespace ids = wallet::init::migrations::ids;
using Rows = std::vector<std::string>;

dravo_protocol::WalletNetwork network_with_velmont_at(std::optional<std::uint32_t> height) {
  dravo_protocol::WalletNetwork::RegtestHeights heights;
  // Clears all heights first and then sets the one wanted, so Velmont is the sole upgrade with an
  // activation height. Passing nullopt gives a network where it never activates.
  heights.fill(std::nullopt);
  heights[static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Velmont)] = height;
  return dravo_protocol::WalletNetwork::regtest(heights);
}

// The chosen height must not exceed the mined height, which the new table also enforces. When
// nothing has been scanned, the Velmont activation height takes the place of the height after the
// tip.
TEST(TxObservationHeight, ObservationHeightIsTheSmallestOfTargetMinedAndTheHeightAfterTheTip) {
  // Transactions: 1 unmined without target, 2 unmined with target 1500, 3 mined at 1200 with target 1300,
  // 4 unmined with target 2500.
  constexpr std::string_view kTransactions =
      "INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (1200, x'00', 0, x'00');"
      "INSERT INTO transactions (id_tx, txid, block, mined_height, target_height) VALUES "
      "(1, x'01', NULL, NULL, NULL), (2, x'02', NULL, NULL, 1500), (3, x'03', 1200, 1200, 1300),"
      "(4, x'04', NULL, NULL, 2500);";
  struct Case {
    const char* name;
    std::optional<std::uint32_t> velmont_activation;
    const char* scan_queue;
    Rows expected;  // id_tx|min_observed_height|confirmed_unmined_at_height
  };
  // With a queue ending at 2000 the height after the tip is 2000. Transaction 2 gets min(1500,
  // 2000) = 1500, transaction 3 gets min(1300, 1200, 2000) = 1200, and transaction 4 gets
  // min(2500, 2000) = 2000. A queue ending at 0 is taken as tip 0, so the limit is 1 for all four.
  const Case cases[] = {
      {"scan queue ending at 2000", 100, "INSERT INTO scan_queue VALUES (1000, 2000, 10);",
       {"1|2000|NULL", "2|1500|NULL", "3|1200|NULL", "4|2000|NULL"}},
      {"scan queue ending at 0 counts as tip 0", 100, "INSERT INTO scan_queue VALUES (-5, 0, 10);",
       {"1|1|NULL", "2|1|NULL", "3|1|NULL", "4|1|NULL"}},
      {"empty scan queue uses the Velmont activation", 100, "",
       {"1|100|NULL", "2|100|NULL", "3|100|NULL", "4|100|NULL"}},
      {"no Velmont activation gives 0", std::nullopt, "", {"1|0|NULL", "2|0|NULL", "3|0|NULL", "4|0|NULL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The network is part of the input here: the third and fourth cases have the same empty queue
    // and differ in the activation height alone.
    LateChainDb db(network_with_velmont_at(c.velmont_activation));
    db.exec(c.scan_queue);
    db.exec(kTransactions);
    db.apply({ids::add_min_observed_height});
    EXPECT_EQ(db.rows("SELECT id_tx, min_observed_height, confirmed_unmined_at_height FROM transactions ORDER BY id_tx"),
              c.expected);
  }
  // A fresh database on the default network checks the table's shape and constraints, free of the
  // rows and ids used above.
  LateChainDb db;
  db.apply({ids::add_min_observed_height});
  EXPECT_EQ(db.columns("transactions"),
            (Rows{"id_tx", "txid", "created", "block", "mined_height", "tx_index", "expiry_height", "raw", "fee",
                  "target_height", "min_observed_height", "confirmed_unmined_at_height"}));
  // The new constraints hold from now on.
  EXPECT_FALSE(db.conn().execute("INSERT INTO transactions (txid, mined_height, min_observed_height) VALUES (x'09', 5, 6)").ok());
  // A mined transaction cannot also be confirmed as unmined: observed height 5 is fine for a
  // transaction mined at 5, so it is the 7 in the last column that is refused.
  EXPECT_FALSE(db.conn()
                   .execute("INSERT INTO transactions (txid, mined_height, min_observed_height, "
                            "confirmed_unmined_at_height) VALUES (x'0a', 5, 5, 7)")
                   .ok());
  // The same 7 is accepted once the mined height is absent, which shows that the rule concerns the
  // combination and not the value.
  EXPECT_TRUE(db.conn().execute("INSERT INTO transactions (txid, min_observed_height, confirmed_unmined_at_height) "
                                "VALUES (x'0b', 5, 7)")
                  .ok());
}

// Two accounts with a transaction each side: account 1 received a note at address 10 and a UTXO at address
// 11, sent a note to account 2 (which received it) and spent a UTXO; account 2 also has an address.
constexpr std::string_view kTwoAccounts = R"(
INSERT INTO blocks (height, hash, time, velmont_tree, velmont_commitment_tree_size)
    VALUES (10, zeroblob(32), 1000, x'00', 7);
INSERT INTO transactions (id_tx, txid, block, mined_height, expiry_height) VALUES
    (1, x'01', 10, 10, 0), (2, x'02', NULL, NULL, 20);
INSERT INTO addresses (id, account_id, key_scope, diversifier_index_be, address, transparent_child_index,
                       cached_transparent_receiver_address, receiver_flags) VALUES
    (10, 1, 0, x'0000000000000000000001', 'ua-one', 1, 't-one', 13),
    (11, 1, 0, x'0000000000000000000002', 'ua-two', 2, 't-two', 13),
    (20, 2, 0, x'0000000000000000000001', 'ua-b', 1, 't-b', 13);
INSERT INTO velmont_received_notes VALUES
    (1, 1, 0, 1, x'00', 700, x'00', x'a1', 0, x'f6', 5, 0, 10),
    (2, 2, 1, 2, x'00', 300, x'00', x'a2', 0, x'ff', 6, 0, 20);
INSERT INTO velmont_received_note_spends VALUES (1, 2);
INSERT INTO transparent_received_outputs VALUES (1, 1, 3, 1, 't-two', x'76', 400, NULL, 11);
INSERT INTO transparent_received_output_spends VALUES (1, 2);
INSERT INTO sent_notes VALUES (1, 2, 2, 1, 1, 'ua-b-typed', 2, 300, x'ff'), (2, 2, 0, 0, 1, 't-ext', NULL, 50, NULL);
INSERT INTO tx_retrieval_queue VALUES (x'01', 0, 1), (x'99', 1, 2);
INSERT INTO transparent_spend_map VALUES (2, x'01', 3);
INSERT INTO transparent_spend_search_queue VALUES ('t-two', 1, 3);
)";

// Rows stored before the stretch come through all of its rebuilds with every later column in place.
TEST(LateChain, StoredRowsSurviveTheWholeStretch) {
  // Starts from populated tables, unlike the empty-wallet test, so a rebuild that drops, reorders
  // or misplaces a column shows up in the stored values.
  LateChainDb db;
  db.add_account(1, 0x11);
  db.add_account(2, 0x22);
  db.exec(kTwoAccounts);
  db.exec("INSERT INTO tesmara_received_notes VALUES (1, 1, 4, 1, x'00', 55, x'01', x'02', x'c1', 0, NULL, 8, 0, 10);"
          "INSERT INTO scan_queue VALUES (1, 31, 10);");
  // The same seven targets as in the empty-wallet test, so the rows pass through the same rebuilds
  // in one run.
  db.apply({ids::harvenel_address_uses, ids::harvenel_change_flags, ids::harvenel_received_output_views,
            ids::add_transparent_receiver_address_index, ids::ivk_item_cache, ids::transparent_outputs_value_index,
            ids::tx_outputs_key_scope});
  // Transaction 1 was mined at 10 and gets 10 as its observed height. Transaction 2 is unmined
  // without a target, so it gets 31, the exclusive end of the scan queue and thus the height after
  // tip 30.
  EXPECT_EQ(db.rows("SELECT * FROM transactions ORDER BY id_tx"),
            (Rows{"1|x'01'|NULL|10|10|NULL|0|NULL|NULL|NULL|10|NULL|NULL",
                  "2|x'02'|NULL|NULL|NULL|NULL|20|NULL|NULL|NULL|31|NULL|NULL"}));
  // The trailing 0 is the witness_stabilized mark. No tree shards were inserted, so neither note
  // can count as settled.
  EXPECT_EQ(db.rows("SELECT * FROM velmont_received_notes ORDER BY id"),
            (Rows{"1|1|0|1|x'00'|700|x'00'|x'a1'|0|x'f6'|5|0|10|0", "2|2|1|2|x'00'|300|x'00'|x'a2'|0|x'ff'|6|0|20|0"}));
  // After the mark of 0 comes note version 2, which the migration gives to Tesmara notes stored
  // before versions existed.
  EXPECT_EQ(db.rows("SELECT * FROM tesmara_received_notes"),
            Rows{"1|1|4|1|x'00'|55|x'01'|x'02'|x'c1'|0|NULL|8|0|10|0|2"});
  EXPECT_EQ(db.rows("SELECT * FROM transparent_received_outputs"), Rows{"1|1|3|1|t-two|x'76'|400|NULL|11"});
  EXPECT_EQ(db.rows("SELECT * FROM sent_notes ORDER BY id"),
            (Rows{"1|2|2|1|1|ua-b-typed|2|300|x'ff'", "2|2|0|0|1|t-ext|NULL|50|NULL"}));
  // The three receivers differ, so the merge has nothing to join and keeps each row with its own
  // id. The last three NULLs are the check time, the imported public key and the imported script.
  EXPECT_EQ(db.rows("SELECT * FROM addresses ORDER BY id"),
            (Rows{"10|1|0|x'0000000000000000000001'|ua-one|1|t-one|NULL|13|NULL|NULL|NULL",
                  "11|1|0|x'0000000000000000000002'|ua-two|2|t-two|NULL|13|NULL|NULL|NULL",
                  "20|2|0|x'0000000000000000000001'|ua-b|1|t-b|NULL|13|NULL|NULL|NULL"}));
  // Presence is enough at this point, since the exact cache contents are compared in the tests of
  // the key migrations.
  EXPECT_EQ(db.rows("SELECT id, dravod_legacy_address_index, tesmara_ivk_item_cache IS NOT NULL, "
                    "velmont_ivk_item_cache IS NOT NULL, p2pkh_ivk_item_cache IS NOT NULL FROM accounts ORDER BY id"),
            (Rows{"1|-1|1|1|1", "2|-1|1|1|1"}));
  EXPECT_EQ(db.rows("SELECT * FROM tx_retrieval_queue ORDER BY txid"), (Rows{"x'01'|0|1", "x'99'|1|2"}));
  // Output 1 of transaction 2 shows ua-b-typed, the text stored with the sent note, and not ua-b,
  // the address row it was received at. Its key scope still comes from that address row. The
  // payment to t-ext has no address row, so its scope is NULL.
  EXPECT_EQ(db.rows("SELECT transaction_id, output_pool, output_index, to_address, recipient_key_scope "
                    "FROM v_tx_outputs ORDER BY transaction_id, output_pool, output_index"),
            (Rows{"1|0|3|ua-two|0", "1|2|0|ua-one|0", "1|3|4|ua-one|0", "2|0|0|t-ext|NULL", "2|2|1|ua-b-typed|0"}));
}

// Rebuilding a table is the way to change its foreign keys in SQLite, so the test first checks
// that rows, indexes and views came through and then deletes parents to see the new rules act.
TEST(AccountDeleteCascade, RowsSurviveTheRebuildAndAccountDeletionCascades) {
  LateChainDb db;
  db.add_account(1, 0x11);
  db.add_account(2, 0x22);
  db.exec(kTwoAccounts);
  db.apply({ids::account_deletion_cascades});
  EXPECT_EQ(db.rows("SELECT * FROM velmont_received_notes ORDER BY id"),
            (Rows{"1|1|0|1|x'00'|700|x'00'|x'a1'|0|x'f6'|5|0|10", "2|2|1|2|x'00'|300|x'00'|x'a2'|0|x'ff'|6|0|20"}));
  EXPECT_EQ(db.rows("SELECT * FROM sent_notes ORDER BY id"),
            (Rows{"1|2|2|1|1|ua-b-typed|2|300|x'ff'", "2|2|0|0|1|t-ext|NULL|50|NULL"}));
  EXPECT_EQ(db.columns("tx_retrieval_queue"), (Rows{"txid", "query_type", "dependent_transaction_id"}));
  EXPECT_EQ(db.rows("SELECT * FROM tx_retrieval_queue ORDER BY txid"), (Rows{"x'01'|0|1", "x'99'|1|2"}));
  EXPECT_EQ(db.columns("sent_notes"), (Rows{"id", "transaction_id", "output_pool", "output_index", "from_account_id",
                                            "to_address", "to_account_id", "value", "memo"}));
  // Dropping a table drops its indexes, so each rebuild has to create them again, and one that was
  // forgotten would be absent here. The name pattern leaves out SQLite's automatic indexes, which
  // begin with sqlite_.
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"),
            (Rows{"idx_addresses_accounts", "idx_addresses_indices", "idx_addresses_pubkeys", "idx_addresses_t_indices",
                  "idx_sent_notes_from_account", "idx_sent_notes_to_account", "idx_sent_notes_transaction_id",
                  "idx_tesmara_received_note_spends_note_id", "idx_tesmara_received_note_spends_transaction_id",
                  "idx_tesmara_received_notes_account", "idx_tesmara_received_notes_address",
                  "idx_tesmara_received_notes_tx", "idx_transparent_received_output_spends_output_id",
                  "idx_transparent_received_output_spends_transaction_id", "idx_transparent_received_outputs_account",
                  "idx_transparent_received_outputs_address", "idx_transparent_received_outputs_tx",
                  "idx_transparent_spend_map_transaction_id", "idx_tssq_transaction_id",
                  "idx_tx_retrieval_queue_dependent_tx", "idx_velmont_received_note_spends_note_id",
                  "idx_velmont_received_note_spends_transaction_id", "idx_velmont_received_notes_account",
                  "idx_velmont_received_notes_address", "idx_velmont_received_notes_tx"}));

  // The views read the renamed columns.
  EXPECT_EQ(db.rows("SELECT pool, id_within_pool_table, transaction_id, account_id, sent_note_id, address_id "
                    "FROM v_received_outputs ORDER BY pool, id_within_pool_table"),
            (Rows{"0|1|1|1|NULL|11", "2|1|1|1|NULL|10", "2|2|2|2|1|20"}));
  // A row reads pool, output id, spending transaction, account. Both the transparent output and
  // the Velmont note of account 1 were spent in transaction 2.
  EXPECT_EQ(db.rows("SELECT * FROM v_received_output_spends ORDER BY pool"), (Rows{"0|1|2|1", "2|1|2|1"}));
  // Account 1 receives 700 + 400 = 1100 in transaction 1 and spends the same 1100 in transaction 2
  // with no change back, hence -1100 and two sent notes. Account 2 receives 300. The memo x'ff' is
  // counted once, for the receiving account, and x'f6' is not counted.
  EXPECT_EQ(db.rows("SELECT hex(account_uuid), mined_height, account_balance_delta, total_spent, total_received, "
                    "sent_note_count, received_note_count, memo_count, expired_unmined, trust_status "
                    "FROM v_transactions ORDER BY account_uuid, txid"),
            (Rows{"01010101010101010101010101010101|10|1100|0|1100|0|2|0|0|NULL",
                  "01010101010101010101010101010101|NULL|-1100|1100|0|2|0|0|0|NULL",
                  "02020202020202020202020202020202|NULL|300|0|300|0|1|1|0|NULL"}));
  // hex() turns NULL into an empty string, so the empty cells mean no known sender, no wallet
  // recipient or no diversifier index. The note from account 1 to account 2 is stored both as sent
  // and as received, yet appears once with both accounts filled in.
  EXPECT_EQ(db.rows("SELECT hex(txid), output_pool, output_index, hex(from_account_uuid), hex(to_account_uuid), "
                    "to_address, hex(diversifier_index_be), value FROM v_tx_outputs ORDER BY txid, output_pool, "
                    "output_index"),
            (Rows{"01|0|3||01010101010101010101010101010101|ua-two|0000000000000000000002|400",
                  "01|2|0||01010101010101010101010101010101|ua-one|0000000000000000000001|700",
                  "02|0|0|01010101010101010101010101010101||t-ext||50",
                  "02|2|1|01010101010101010101010101010101|02020202020202020202020202020202|ua-b-typed|"
                  "0000000000000000000001|300"}));
  // An address counts as used even when the transaction is unmined: address 20 appears with a NULL
  // height.
  EXPECT_EQ(db.rows("SELECT address_id, account_id, transaction_id, mined_height FROM v_address_uses ORDER BY address_id"),
            (Rows{"10|1|1|10", "11|1|1|10", "20|2|2|NULL"}));

  // Deleting account 1 removes what it owns; the note it sent to account 2 is gone with it, while a note
  // that account 2 sent to account 1 would only lose its recipient.
  db.exec("INSERT INTO sent_notes VALUES (3, 1, 2, 5, 2, NULL, 1, 10, NULL);");
  // The cascades act only while foreign keys are enforced on the connection. Sent note 3 was added
  // just before, so that the wallet also holds a note addressed to the account being deleted.
  ASSERT_TRUE(db.conn().execute("DELETE FROM accounts WHERE id = 1").ok());
  EXPECT_EQ(db.rows("SELECT id FROM addresses ORDER BY id"), Rows{"20"});
  EXPECT_EQ(db.rows("SELECT id FROM velmont_received_notes"), Rows{"2"});
  // The spends carry no account themselves. They go in a second step, because the notes and
  // outputs they point at were removed with the account.
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM velmont_received_note_spends"), Rows{"0"});
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM transparent_received_outputs"), Rows{"0"});
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM transparent_received_output_spends"), Rows{"0"});
  // Notes 1 and 2 were sent from account 1 and are deleted. Note 3 was sent by account 2, so it
  // stays and its recipient account becomes NULL.
  EXPECT_EQ(db.rows("SELECT id, from_account_id, to_account_id FROM sent_notes"), Rows{"3|2|NULL"});
  // Transactions belong to no account, so both remain, including the one that no longer has a row
  // of account 2's on the receiving side in account 1.
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM transactions"), Rows{"2"});

  // Deleting a transaction removes what refers to it.
  ASSERT_TRUE(db.conn().execute("DELETE FROM transactions WHERE id_tx = 2").ok());
  // Note 2 was the last one left and was received in transaction 2, so the table is empty now.
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM velmont_received_notes"), Rows{"0"});
  // The request for x'99' depended on transaction 2 and goes with it, while the one for x'01'
  // depends on transaction 1 and stays. It is the dependent transaction that counts, not the
  // requested txid.
  EXPECT_EQ(db.rows("SELECT hex(txid) FROM tx_retrieval_queue"), Rows{"01"});
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM transparent_spend_map"), Rows{"0"});
  ASSERT_TRUE(db.conn().execute("DELETE FROM transactions WHERE id_tx = 1").ok());
  // The search entry for t-two names transaction 1, which is why it outlived the first deletion
  // and goes with this one.
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM transparent_spend_search_queue"), Rows{"0"});
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM tx_retrieval_queue"), Rows{"0"});
}

}  // namespace late_chain_tables_test
}  // namespace dravo_client_sqlite::testing

namespace dravo_client_sqlite::testing {
namespace late_chain_tables_test {

namespace ids = wallet::init::migrations::ids;
using Rows = std::vector<std::string>;

// The rebuild adds a script column beside the public key. Existing rows must survive, and the
// constraint on imported rows must now take either of the two values but not both.
TEST(StandaloneP2shAddresses, ImportedRowsCarryExactlyOneOfKeyAndScript) {
  LateChainDb db;
  db.add_account(1, 0x11);
  db.exec(
      "INSERT INTO addresses (id, account_id, key_scope, diversifier_index_be, address, transparent_child_index, "
      "cached_transparent_receiver_address, exposed_at_height, receiver_flags, transparent_receiver_next_check_time) "
      "VALUES (4, 1, 0, x'0000000000000000000005', 'ua5', 5, 't5', 10, 13, 99);");
  db.apply({ids::standalone_p2sh_addresses});
  // The check time of 99 keeps its place, and the two NULLs after it are the public key and the
  // new script column.
  EXPECT_EQ(db.rows("SELECT * FROM addresses"), Rows{"4|1|0|x'0000000000000000000005'|ua5|5|t5|10|13|99|NULL|NULL"});
  struct Case {
    const char* name;
    const char* values;  // key_scope, diversifier_index_be, child index, cached receiver, pubkey, script
    bool accepted;
  };
  // A foreign row needs a cached receiver and exactly one of key and script. The cases share one
  // database and build on each other: the last one repeats the script x'a914' that the first one
  // stored, so it is refused as a duplicate although its receiver is new.
  const Case cases[] = {
      {"foreign P2SH script", "-1, NULL, NULL, 'tS1', NULL, x'a914'", true},
      {"foreign public key", "-1, NULL, NULL, 'tS2', x'02aa', NULL", true},
      {"foreign with both", "-1, NULL, NULL, 'tS3', x'02ab', x'a915'", false},
      {"foreign with neither", "-1, NULL, NULL, 'tS4', NULL, NULL", false},
      {"derived with its child index", "0, x'0000000000000000000007', 7, 'tS6', NULL, NULL", true},
      {"script without a cached receiver", "-1, NULL, NULL, NULL, NULL, x'a917'", false},
      {"duplicate script", "-1, NULL, NULL, 'tS7', NULL, x'a914'", false},
  };
  // Ids are used up by refused rows as well, so a later case cannot fail because of its primary
  // key.
  std::int64_t next_id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sql =
        "INSERT INTO addresses (id, account_id, key_scope, diversifier_index_be, transparent_child_index, "
        "cached_transparent_receiver_address, imported_transparent_receiver_pubkey, "
        "imported_transparent_receiver_script, address, receiver_flags) VALUES (" +
        std::to_string(next_id++) + ", 1, " + c.values + ", 'a', 2)";
    EXPECT_EQ(db.conn().execute(sql).ok(), c.accepted);
  }
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'addresses' "
                    "AND name LIKE 'idx_%' ORDER BY name"),
            (Rows{"idx_addresses_accounts", "idx_addresses_indices", "idx_addresses_pubkeys", "idx_addresses_t_indices"}));
}

// Shards of 2^16 leaves: positions 0..65535 are shard 0, 65536.. shard 1, and so on.
TEST(WitnessStabilized, NotesInCompleteScannedShardsAtOrBelowTheFloorAreMarked) {
  // Dividing a position by 65536 gives its shard: Velmont positions 5, 65536, 131072 and 196608
  // fall in shards 0 to 3, and Tesmara position 65540 in shard 1. Velmont shard 2 has no end
  // height yet, Velmont shard 3 and Tesmara shard 1 are listed as unscanned, and Velmont note 5
  // has no position, so each of these has its own reason to stay unmarked.
  constexpr std::string_view kNotes = R"(
INSERT INTO velmont_tree_shards (shard_index, subtree_end_height) VALUES (0, 10000), (1, 10001), (2, NULL), (3, 50);
INSERT INTO tesmara_tree_shards (shard_index, subtree_end_height) VALUES (0, 10000), (1, 9000);
INSERT INTO fixture_unscanned_shards VALUES ('velmont', 3), ('tesmara', 1);
INSERT INTO velmont_received_notes (id, tx, output_index, account_id, diversifier, value, rcm, is_change,
                                    commitment_tree_position) VALUES
    (1, 1, 0, 1, x'00', 1, x'00', 0, 5), (2, 1, 1, 1, x'00', 1, x'00', 0, 65536),
    (3, 1, 2, 1, x'00', 1, x'00', 0, 131072), (4, 1, 3, 1, x'00', 1, x'00', 0, 196608),
    (5, 1, 4, 1, x'00', 1, x'00', 0, NULL);
INSERT INTO tesmara_received_notes (id, tx, action_index, account_id, diversifier, value, rho, rseed, is_change,
                                    commitment_tree_position) VALUES
    (1, 1, 0, 1, x'00', 1, x'00', x'00', 0, 7), (2, 1, 1, 1, x'00', 1, x'00', x'00', 0, 65540);
)";
  struct Case {
    const char* name;
    const char* blocks;
    Rows velmont;
    Rows tesmara;
  };
  // The floor is the tip minus 99, but not below 0. At tip 10099 it is 10000, so shard 0 ending at
  // 10000 qualifies and shard 1 ending at 10001 does not; one block later both do. Velmont note 4
  // stays unmarked throughout although its shard ends at 50, because that shard is still
  // unscanned.
  const Case cases[] = {
      {"no blocks", "", {"1|0", "2|0", "3|0", "4|0", "5|0"}, {"1|0", "2|0"}},
      {"tip 10099: floor 10000", "INSERT INTO blocks VALUES (10099, zeroblob(32), 0, x'00', 5, 0, 0, 0, 0, 0);",
       {"1|1", "2|0", "3|0", "4|0", "5|0"}, {"1|1", "2|0"}},
      {"tip 10100: floor 10001", "INSERT INTO blocks VALUES (10100, zeroblob(32), 0, x'00', 5, 0, 0, 0, 0, 0);",
       {"1|1", "2|1", "3|0", "4|0", "5|0"}, {"1|1", "2|0"}},
      {"tip 50: floor 0", "INSERT INTO blocks VALUES (50, zeroblob(32), 0, x'00', 5, 0, 0, 0, 0, 0);",
       {"1|0", "2|0", "3|0", "4|0", "5|0"}, {"1|0", "2|0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the recorded state the unscanned-shard views read a plain table, so the test can name
    // unscanned shards directly without building a matching scan queue.
    LateChainDb db(ParentState::Recorded);
    db.exec(kNotes);
    db.exec(c.blocks);
    db.apply({ids::witness_stabilized});
    EXPECT_EQ(db.rows("SELECT id, witness_stabilized FROM velmont_received_notes ORDER BY id"), c.velmont);
    EXPECT_EQ(db.rows("SELECT id, witness_stabilized FROM tesmara_received_notes ORDER BY id"), c.tesmara);
  }
  // Indexes appear in sqlite_master under their names but columns do not, so the pattern finds the
  // two new indexes and not the columns they cover.
  LateChainDb db;
  db.apply({ids::witness_stabilized});
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE name LIKE '%witness_stabilized' ORDER BY name"),
            (Rows{"idx_tesmara_received_notes_witness_stabilized", "idx_velmont_received_notes_witness_stabilized"}));
}

// The same through the chain's own shard-range views: a shard that still overlaps a range to scan above
// the wallet birthday keeps its notes unmarked.
TEST(WitnessStabilized, ShardsWithRangesLeftToScanStayUnmarked) {
  // Uses the real chain state, so the views compute the unscanned shards from the scan queue and
  // the account's birthday. That is why an account is needed here.
  LateChainDb db;
  db.add_account(1, 0x11);
  // The tip of 10099 puts the floor at 10000. The range from 9000 to 10001 has priority 30 and is
  // still to be scanned; the Velmont shard ends at 10000 inside it, while the Tesmara shard ends
  // at 8000, before it begins.
  db.exec(R"(
INSERT INTO blocks (height, hash, time, velmont_tree, velmont_commitment_tree_size)
    VALUES (10099, zeroblob(32), 0, x'00', 5);
INSERT INTO scan_queue VALUES (1, 9000, 10), (9000, 10001, 30), (10001, 10100, 10);
INSERT INTO velmont_tree_shards (shard_index, subtree_end_height) VALUES (0, 10000);
INSERT INTO tesmara_tree_shards (shard_index, subtree_end_height) VALUES (0, 8000);
INSERT INTO velmont_received_notes (id, tx, output_index, account_id, diversifier, value, rcm, is_change,
                                    commitment_tree_position) VALUES (1, 1, 0, 1, x'00', 1, x'00', 0, 5);
INSERT INTO tesmara_received_notes (id, tx, action_index, account_id, diversifier, value, rho, rseed, is_change,
                                    commitment_tree_position) VALUES (1, 1, 0, 1, x'00', 1, x'00', x'00', 0, 7);
)");
  // Checks the premise before migrating: the views must tell the two shards apart. Otherwise the
  // marks below could come out as expected for another reason.
  ASSERT_EQ(db.rows("SELECT shard_index FROM v_velmont_shard_unscanned_ranges"), Rows{"0"});
  ASSERT_EQ(db.rows("SELECT shard_index FROM v_tesmara_shard_unscanned_ranges"), Rows{});
  db.apply({ids::witness_stabilized});
  // The Velmont shard ends exactly at the floor, which would be low enough, so the unscanned range
  // is what keeps its note unmarked.
  EXPECT_EQ(db.rows("SELECT witness_stabilized FROM velmont_received_notes"), Rows{"0"});
  EXPECT_EQ(db.rows("SELECT witness_stabilized FROM tesmara_received_notes"), Rows{"1"});
}

// The step reads the latest block to find the tip. If that block cannot be read, the migration has
// to fail and not carry on as if there were no blocks.
TEST(WitnessStabilized, UnreadableLatestBlockFailsTheStep) {
  struct Case {
    const char* name;
    const char* block;
    const char* text;
  };
  // The values are positional: height, hash, time, legacy tree, tree size. A legacy tree of x'00'
  // counts as absent, so with a NULL size nothing is left to use. The second case has a size but a
  // hash of two bytes, and the message reports that length.
  const Case cases[] = {
      {"neither tree size nor legacy tree", "INSERT INTO blocks VALUES (200, zeroblob(32), 0, x'00', NULL, 0, 0, 0, 0, 0);",
       "Wallet database is corrupted: One of either the Velmont tree size or the legacy Velmont commitment tree must be "
       "present."},
      {"short hash", "INSERT INTO blocks VALUES (200, x'0102', 0, x'00', 5, 0, 0, 0, 0, 0);",
       "Unexpected violation of database business rules: Invalid block hash length: 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LateChainDb db;
    db.exec(c.block);
    auto r = db.try_apply({ids::witness_stabilized});
    ASSERT_FALSE(r.ok());
    ASSERT_NE(r.error().migration_error(), nullptr);
    EXPECT_EQ(r.error().migration_error()->text(), c.text);
    // The column is created by the same step that reads the block, so its absence shows that the
    // failure undid the whole step.
    EXPECT_EQ(db.rows("SELECT COUNT(*) FROM pragma_table_info('velmont_received_notes') "
                      "WHERE name = 'witness_stabilized'"),
              Rows{"0"});
  }
}

TEST(LateChainColumns, NoteVersionValueIndexAndHarvenelTables) {
  LateChainDb db;
  db.add_account(1, 0x11);
  // This note is stored before the version column exists, so the migration itself has to supply
  // its version.
  db.exec("INSERT INTO tesmara_received_notes (id, tx, action_index, account_id, diversifier, value, rho, rseed, "
          "is_change) VALUES (1, 1, 0, 1, x'00', 1, x'00', x'00', 0);");
  db.apply({ids::harvenel_note_tables, ids::transparent_outputs_value_index});
  // Tesmara notes stored earlier are given version 2.
  EXPECT_EQ(db.rows("SELECT id, note_version FROM tesmara_received_notes"), Rows{"1|2"});
  // Compares the stored CREATE text, which also pins the descending order; the index name alone
  // would not show it.
  EXPECT_EQ(db.rows("SELECT sql FROM sqlite_master WHERE name = 'idx_transparent_received_outputs_value_drib'"),
            Rows{"CREATE INDEX idx_transparent_received_outputs_value_drib ON transparent_received_outputs "
                 "(value_drib DESC)"});
  EXPECT_EQ(db.columns("harvenel_received_notes"),
            (Rows{"id", "transaction_id", "action_index", "account_id", "diversifier", "value", "rho", "rseed", "nf",
                  "is_change", "memo", "commitment_tree_position", "recipient_key_scope", "address_id",
                  "witness_stabilized", "note_version"}));
  // The table pattern ends in note%, so it matches both the notes table and the note spends table,
  // and their indexes come back in one sorted list.
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name LIKE 'harvenel_received_note%' "
                    "AND name LIKE 'idx_%' ORDER BY name"),
            (Rows{"idx_harvenel_received_note_spends_note_id", "idx_harvenel_received_note_spends_transaction_id",
                  "idx_harvenel_received_notes_account", "idx_harvenel_received_notes_address",
                  "idx_harvenel_received_notes_tx", "idx_harvenel_received_notes_witness_stabilized"}));

  // A Harvenel note needs its version; its spends and the note go with the account.
  db.exec("INSERT INTO transactions (id_tx, txid, min_observed_height) VALUES (1, x'01', 1), (2, x'02', 1);");
  // The row leaves out note_version alone. The column has no default for Harvenel, in contrast to
  // the version filled in for old Tesmara notes, so the insert is refused.
  EXPECT_FALSE(db.conn()
                   .execute("INSERT INTO harvenel_received_notes (transaction_id, action_index, account_id, diversifier, "
                            "value, rho, rseed, is_change) VALUES (1, 0, 1, x'00', 1, x'00', x'00', 0)")
                   .ok());
  ASSERT_TRUE(db.conn()
                  .execute("INSERT INTO harvenel_received_notes (id, transaction_id, action_index, account_id, "
                           "diversifier, value, rho, rseed, is_change, note_version) "
                           "VALUES (1, 1, 0, 1, x'00', 1, x'00', x'00', 0, 3)")
                  .ok());
  // No id is given, so the primary key cannot clash. What repeats is transaction 1 with action 0,
  // which may occur once in the table.
  EXPECT_FALSE(db.conn()
                   .execute("INSERT INTO harvenel_received_notes (transaction_id, action_index, account_id, diversifier, "
                            "value, rho, rseed, is_change, note_version) VALUES (1, 0, 1, x'00', 1, x'00', x'00', 0, 3)")
                   .ok());
  // Transaction 2 spends note 1. It is a different transaction from the one that created the note,
  // and neither is deleted below.
  ASSERT_TRUE(db.conn().execute("INSERT INTO harvenel_received_note_spends VALUES (1, 2)").ok());
  // The insert did not mention the column, so the 0 is its default: a new note starts out
  // unmarked.
  EXPECT_EQ(db.rows("SELECT witness_stabilized FROM harvenel_received_notes"), Rows{"0"});
  ASSERT_TRUE(db.conn().execute("DELETE FROM accounts WHERE id = 1").ok());
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM harvenel_received_notes"), Rows{"0"});
  // The spend refers to the note and to transaction 2, which still exists. It disappears because
  // the note was removed with the account, one cascade following the other.
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM harvenel_received_note_spends"), Rows{"0"});
}

}  // namespace late_chain_tables_test
}  // namespace dravo_client_sqlite::testing
