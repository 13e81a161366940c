// Table-changing migrations after the default transparent address range: each runs on the recorded
// earlier state, and the rows and columns it leaves are compared.
#include <gtest/gtest.h>

#include "late_chain_fixture.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::testing {
namespace {

namespace ids = wallet::init::migrations::ids;
using Rows = std::vector<std::string>;

// Every migration of this stretch applies on the recorded state, and a second run applies nothing.
TEST(LateChain, WholeStretchAppliesOnceOnAnEmptyWallet) {
  LateChainDb db;
  const std::vector<Uuid> leaves = {ids::harvenel_address_use_view, ids::fix_harvenel_change_flagging,
                                    ids::harvenel_received_output_views, ids::add_transparent_receiver_address_index,
                                    ids::ivk_item_cache, ids::transparent_value_index,
                                    ids::v_received_outputs_key_scope};
  db.apply(leaves);
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM dadozir_migrations"), Rows{"56"});
  const std::string before = schema_dump(db.conn());
  db.apply(leaves);
  EXPECT_EQ(schema_dump(db.conn()), before);
  // Every view still compiles against the rebuilt tables.
  for (const auto& view : db.rows("SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name")) {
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
    db.exec(
        "INSERT INTO transactions (id_tx, txid, expiry_height) VALUES (1, x'01', 5000), (3, x'03', NULL);"
        "INSERT INTO tx_retrieval_queue VALUES (x'01', 1, NULL), (x'02', 0, NULL), (x'03', 1, 1);");
    db.apply({ids::tx_retrieval_queue_expiry});
    EXPECT_EQ(db.rows("SELECT txid, query_type, request_expiry FROM tx_retrieval_queue ORDER BY txid"), c.expected);
  }
}

TEST(FixTransparentReceivedOutputs, RowsCopiedWithAddressReferenceRequired) {
  LateChainDb db;
  db.exec(
      "INSERT INTO transparent_received_outputs VALUES (7, 1, 0, 1, 'tAddr', x'76a9', 5000, 12, 3),"
      "(8, 1, 1, 1, 'tAddr', x'76a9', 6000, NULL, 3);");
  db.apply({ids::fix_transparent_received_outputs});
  EXPECT_EQ(db.rows("SELECT * FROM transparent_received_outputs ORDER BY id"),
            (Rows{"7|1|0|1|tAddr|x'76a9'|5000|12|3", "8|1|1|1|tAddr|x'76a9'|6000|NULL|3"}));
  EXPECT_EQ(db.rows("SELECT name, \"notnull\" FROM pragma_table_info('transparent_received_outputs') "
                    "WHERE name = 'address_id'"),
            Rows{"address_id|1"});
  EXPECT_FALSE(db.conn().execute("INSERT INTO transparent_received_outputs VALUES (9, 1, 2, 1, 'a', x'', 1, NULL, NULL)").ok());
}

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
  EXPECT_EQ(db.rows("SELECT * FROM addresses ORDER BY id"),
            (Rows{"4|1|0|x'0000000000000000000005'|ua5|5|t5|10|13|NULL|NULL",
                  "9|1|1|x'0000000000000000000000'|ta0|NULL|NULL|NULL|1|77|NULL"}));

  // One seed and account index may carry several accounts that differ in the legacy address index.
  const std::string insert_account =
      "INSERT INTO accounts (uuid, account_kind, hd_seed_fingerprint, hd_account_index, ufvk, uivk, birthday_height, "
      "dravod_legacy_address_index) VALUES (randomblob(16), 0, x'11', 0, 'f' || :n, 'i' || :n, 1, :legacy)";
  EXPECT_TRUE(db.conn().execute(insert_account, {{":n", std::int64_t{1}}, {":legacy", std::int64_t{3}}}).ok());
  EXPECT_TRUE(db.conn().execute(insert_account, {{":n", std::int64_t{2}}, {":legacy", std::int64_t{4}}}).ok());
  EXPECT_FALSE(db.conn().execute(insert_account, {{":n", std::int64_t{3}}, {":legacy", std::int64_t{4}}}).ok());

  struct Case {
    const char* name;
    const char* values;  // key_scope, diversifier_index_be, child index, cached receiver, pubkey
    bool accepted;
  };
  const Case cases[] = {
      {"foreign with its imported key", "-1, NULL, NULL, 'tF1', x'02aa'", true},
      {"foreign with a diversifier index", "-1, x'0000000000000000000001', NULL, 'tF2', x'02ab'", false},
      {"derived without a diversifier index", "0, NULL, 7, 'tF3', NULL", false},
      {"cached receiver with both index and key", "0, x'0000000000000000000007', 7, 'tF4', x'02ac'", false},
      {"cached receiver with neither", "0, x'0000000000000000000008', NULL, 'tF5', NULL", false},
      {"child index with no cached receiver", "0, x'0000000000000000000009', 9, NULL, NULL", false},
      {"no transparent receiver at all", "0, x'000000000000000000000a', NULL, NULL, NULL", true},
  };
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
  auto tx = db.conn().transaction();
  ASSERT_TRUE(tx.ok());
  for (auto& m : list)
    if (m->id() == ids::dravod_import_key_material || m->id() == ids::fix_transparent_received_outputs)
      EXPECT_TRUE(m->down(*tx).ok());
}

}  // namespace
}  // namespace dravo_client_sqlite::testing
