// The nullifier map, account birthdays, the shard scan views, the block output counts and the Tesmara
// and Harvenel shard tables with their scan-queue changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migration_fixture.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet_keys_and_notes.hpp"

namespace dravo_client_sqlite::testing {
namespace tree_and_scan_tables_test {

namespace ids = wallet::init::migrations::ids;
using Rows = std::vector<std::string>;

// Builds a regtest network where each upgrade activates at height 1 unless the list overrides it.
// An override of nullopt leaves that upgrade with no activation height at all, which the cases
// below use to reach the branches without an activation. Passing only the upgrades a test depends
// on keeps the rest active from the start.
dravo_protocol::WalletNetwork network_with(std::initializer_list<std::pair<dravo_protocol::NetworkUpgrade,
                                                                           std::optional<std::uint32_t>>> changes) {
  dravo_protocol::WalletNetwork::RegtestHeights heights;
  heights.fill(1u);
  // The upgrade's enum value doubles as its index in the height array. If an upgrade is listed
  // twice, the later entry wins.
  for (const auto& [u, h] : changes) heights[static_cast<std::size_t>(u)] = h;
  return dravo_protocol::WalletNetwork::regtest(heights);
}

// The ASSERT here returns from this helper only, not from the test that called it: the failure is
// recorded and the caller runs on. The SQL text is added to the message so that a bad seed
// statement can be found.
void exec(TempWalletDb& w, const std::string& sql) {
  auto r = w.conn().execute_batch(sql);
  ASSERT_TRUE(r.ok()) << r.error().text() << "\n" << sql;
}

// Describes a table as one "name|type|notnull|pk" string per column. The last number is the
// column's 1-based place in the primary key, or 0 outside it. The table name is pasted into the
// SQL, so pass plain literals.
Rows columns(TempWalletDb& w, const std::string& table) {
  return dump_rows(w.conn(), "SELECT name, type, \"notnull\", pk FROM pragma_table_info('" + table + "')");
}

TEST(NullifierMapMigration, LocatorRowsOwnTheirNullifiersAndCannotMove) {
  TempWalletDb w;
  w.migrate_ok({ids::nullifier_map});
  // The pk values 1 and 2 show a composite key in the order (block_height, tx_index); the txid is
  // required but not part of it.
  EXPECT_EQ(columns(w, "tx_locator_map"),
            (Rows{"block_height|INTEGER|1|1", "tx_index|INTEGER|1|2", "txid|BLOB|1|0"}));
  // No column carries a primary key here, so uniqueness of (spend_pool, nf) cannot be read from
  // this dump and is tested by a refused insert below.
  EXPECT_EQ(columns(w, "nullifier_map"), (Rows{"spend_pool|INTEGER|1|0", "nf|BLOB|1|0", "block_height|INTEGER|1|0",
                                               "tx_index|INTEGER|1|0"}));
  // Locator (10, 0) owns two nullifiers and (11, 3) owns one, so deleting the first must remove
  // exactly two rows.
  exec(w,
       "INSERT INTO tx_locator_map VALUES (10, 0, x'01'), (11, 3, x'02');"
       "INSERT INTO nullifier_map VALUES (2, x'aa', 10, 0), (3, x'bb', 10, 0), (2, x'cc', 11, 3);");
  // One nullifier per pool.
  EXPECT_FALSE(w.conn().execute_batch("INSERT INTO nullifier_map VALUES (2, x'aa', 11, 3);").ok());
  // The run switched foreign keys back on: the locator's delete cascades, its key cannot change.
  exec(w, "DELETE FROM tx_locator_map WHERE block_height = 10;");
  EXPECT_EQ(dump_rows(w.conn(), "SELECT spend_pool, nf FROM nullifier_map"), (Rows{"2|x'cc'"}));
  // Locator (11, 3) is still referenced by x'cc', which is why changing its key is refused.
  // Without a remaining child row this update would prove nothing.
  EXPECT_FALSE(w.conn().execute_batch("UPDATE tx_locator_map SET tx_index = 4 WHERE block_height = 11;").ok());
  EXPECT_EQ(dump_rows(w.conn(), "SELECT name FROM sqlite_master WHERE name = 'nf_map_locator_idx'"),
            (Rows{"nf_map_locator_idx"}));
}

// Every account gets the lowest stored block height; without blocks the Velmont activation height.
TEST(AccountBirthdaysMigration, EveryAccountGetsTheBirthday) {
  // A missing velmont value means the upgrade never activates. The heights in blocks are inserted
  // in the order given, which is deliberately not sorted in the first case.
  struct Case {
    const char* name;
    std::optional<std::uint32_t> velmont;
    std::vector<std::uint32_t> blocks;
    std::int64_t expected;
  };
  // In the first case 1200 is inserted first and 1000 is the minimum, so taking the first row
  // would give the wrong answer. The activation at 500 is lower still but is ignored because
  // blocks exist. The last case falls back to 0.
  const std::vector<Case> cases = {
      {"lowest block", 500, {1200, 1000, 1100}, 1000},
      {"no blocks", 500, {}, 500},
      {"no blocks, no activation", std::nullopt, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto net = network_with({{dravo_protocol::NetworkUpgrade::Velmont, c.velmont}});
    TempWalletDb w(net);
    // Stops before the birthday column exists, so the accounts and blocks inserted next are old
    // data that the migration has to fill in.
    w.migrate_ok({ids::shardtree_support});
    for (std::uint32_t a : {0u, 1u, 2u}) {
      ASSERT_TRUE(w.conn()
                      .execute("INSERT INTO accounts (account, ufvk) VALUES (:a, :k)",
                               {{":a", a}, {":k", test_ufvk_text(net, 1, a)}})
                      .ok());
    }
    for (auto h : c.blocks) {
      ASSERT_TRUE(
          w.conn().execute("INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (:h, x'00', 0, x'000000')",
                           {{":h", h}})
              .ok());
    }
    w.migrate_ok({ids::add_account_birthdays});
    const std::string b = std::to_string(c.expected);
    EXPECT_EQ(dump_rows(w.conn(), "SELECT account, birthday_height, recover_until_height FROM accounts ORDER BY account"),
              (Rows{"0|" + b + "|NULL", "1|" + b + "|NULL", "2|" + b + "|NULL"}));
    // The birthday becomes mandatory while recover_until_height stays nullable, matching the NULLs
    // just read.
    EXPECT_EQ(dump_rows(w.conn(), "SELECT name, type, \"notnull\" FROM pragma_table_info('accounts')"),
              (Rows{"account|INTEGER|0", "ufvk|TEXT|1", "birthday_height|INTEGER|1", "recover_until_height|INTEGER|0"}));
  }
}

// Walks one wallet through three stages: the scan range view, the unscanned view once an account
// exists, and the per-shard summary. A second wallet without an activation height then covers the
// empty result and the revert.
TEST(VelmontShardViewsMigration, ShardsMeetTheScanRangesThatOverlapThem) {
  TempWalletDb w;
  w.migrate_ok({ids::add_account_birthdays});
  exec(w,
       "INSERT INTO velmont_tree_shards (shard_index, subtree_end_height, contains_marked) "
       "VALUES (0, 100, 1), (1, 200, 0), (2, NULL, 0);"
       "INSERT INTO scan_queue VALUES (1, 50, 10), (50, 150, 30), (150, 300, 50);");
  // The unscanned view needs a wallet birthday: without accounts it is empty.
  w.migrate_ok({ids::v_velmont_shard_unscanned_ranges});
  EXPECT_TRUE(dump_rows(w.conn(), "SELECT * FROM v_velmont_shard_unscanned_ranges").empty());
  // Positions are the shard index times 65536, so shard 1 covers 65536 up to 131072. Each later
  // shard starts at the end height of the one before: shard 1 spans 100 to 200 and so meets the
  // ranges 50 to 150 and 150 to 300, but not 1 to 50. Shard 2 has no end height and stays open
  // upwards, from 200.
  EXPECT_EQ(dump_rows(w.conn(),
                      "SELECT shard_index, start_position, end_position_exclusive, subtree_start_height, "
                      "subtree_end_height, block_range_start, priority FROM v_velmont_shard_scan_ranges "
                      "ORDER BY shard_index, block_range_start"),
            (Rows{"0|0|65536|1|100|1|10", "0|0|65536|1|100|50|30", "1|65536|131072|100|200|50|30",
                  "1|65536|131072|100|200|150|50", "2|131072|196608|200|NULL|150|50"}));

  // Views are evaluated when queried, so adding the account now is enough and no migration has to
  // run again. With the birthday at 160, the range 50 to 150 drops out although its priority is
  // 30, and only 150 to 300 is left, once for each shard it meets.
  ASSERT_TRUE(w.conn()
                  .execute("INSERT INTO accounts (account, ufvk, birthday_height) VALUES (0, :k, 160)",
                           {{":k", test_ufvk_text(test_network(), 1, 0)}})
                  .ok());
  // Priority above Scanned and ending above the birthday 160.
  EXPECT_EQ(dump_rows(w.conn(),
                      "SELECT shard_index, block_range_start, block_range_end, priority "
                      "FROM v_velmont_shard_unscanned_ranges ORDER BY shard_index, block_range_start"),
            (Rows{"1|150|300|50", "2|150|300|50"}));

  w.migrate_ok({ids::wallet_summary_support});
  // One row per shard, with the highest priority among the ranges it overlaps: shard 0 meets 10
  // and 30 and reports 30, shard 1 meets 30 and 50 and reports 50.
  EXPECT_EQ(dump_rows(w.conn(), "SELECT shard_index, contains_marked, max_priority FROM v_velmont_shards_scan_state "
                                "ORDER BY shard_index"),
            (Rows{"0|1|30", "1|0|50", "2|0|50"}));

  // The first shard starts at the activation height; without one it starts nowhere and drops out.
  TempWalletDb none(network_with({{dravo_protocol::NetworkUpgrade::Velmont, std::nullopt}}));
  none.migrate_ok({ids::add_account_birthdays});
  exec(none,
       "INSERT INTO velmont_tree_shards (shard_index, subtree_end_height) VALUES (0, 100);"
       "INSERT INTO scan_queue VALUES (1, 50, 10);");
  none.migrate_ok({ids::v_velmont_shard_unscanned_ranges});
  EXPECT_TRUE(dump_rows(none.conn(), "SELECT * FROM v_velmont_shard_scan_ranges").empty());
  // Reverting drops the unscanned view only.
  auto tx = none.conn().transaction();
  ASSERT_TRUE(tx.ok());
  // The step is built straight from its factory because the test calls down() itself instead of
  // going through the runner.
  auto m = wallet::init::migrations::make_v_velmont_shard_unscanned_ranges({test_network(), nullptr, nullptr});
  ASSERT_TRUE(m->down(*tx).ok());
  // Read through the open transaction, since the drop has not been committed.
  EXPECT_EQ(dump_rows(tx->conn(), "SELECT name FROM sqlite_master WHERE name LIKE 'v_velmont_shard%' ORDER BY name"),
            (Rows{"v_velmont_shard_scan_ranges"}));
}

// Output counts are differences between the tree sizes of neighbouring blocks, so a count exists
// only where the block directly below is stored too.
TEST(WalletSummariesMigration, CountsOnlyBlocksWhosePredecessorIsStored) {
  TempWalletDb w;
  w.migrate_ok({ids::v_velmont_shard_unscanned_ranges});
  // Height 12 is left out on purpose, so block 13 has an earlier block but no direct predecessor.
  exec(w,
       "INSERT INTO blocks (height, hash, time, velmont_tree, velmont_commitment_tree_size, "
       "tesmara_commitment_tree_size) VALUES "
       "(10, x'0a', 0, x'000000', 5, 2), (11, x'0b', 0, x'000000', 9, 2), (13, x'0d', 0, x'000000', 20, 7);");
  w.migrate_ok({ids::wallet_summary_support});
  // Block 11 gets 9 - 5 = 4 outputs and 2 - 2 = 0 actions. Blocks 10 and 13 stay NULL, which means
  // unknown and differs from the 0 of block 11; for 13, the difference 20 - 9 = 11 would have
  // covered two blocks.
  EXPECT_EQ(dump_rows(w.conn(), "SELECT height, velmont_output_count, tesmara_action_count FROM blocks ORDER BY height"),
            (Rows{"10|NULL|NULL", "11|4|0", "13|NULL|NULL"}));
}

// The scan queue after the Tesmara or Harvenel migration, from the queue before it.
TEST(ActionPoolShardTreeMigrations, RescanFromTheActivationOn) {
  // The harvenel flag selects both the upgrade whose activation is set and the migration that is
  // run.
  struct Case {
    const char* name;
    bool harvenel;
    std::optional<std::uint32_t> activation;
    std::string queue;  // rows (start, end, priority)
    Rows expected;
  };
  // Range ends are exclusive, so a queue ending at 401 has its tip at block 400. The Tesmara rows
  // cut off just that block and raise it to 20, while the Harvenel rows raise what lies at or
  // after the activation: (100, 300, 10) with activation 200 becomes 100 to 200 at 10 and 200 to
  // 300 at 20. Priorities already above 20, such as 40 and 50, are not lowered. With the tip below
  // the activation, the queue is left alone.
  const std::vector<Case> cases = {
      {"tesmara: split at the tip", false, 200, "(100, 300, 10), (300, 401, 10)",
       {"100|300|10", "300|400|10", "400|401|20"}},
      {"tesmara: tip below the activation", false, 200, "(100, 150, 10)", {"100|150|10"}},
      {"tesmara: chain tip range keeps its priority", false, 200, "(100, 300, 10), (300, 401, 50)",
       {"100|300|10", "300|400|50", "400|401|50"}},
      {"tesmara: no activation", false, std::nullopt, "(100, 300, 10)", {"100|300|10"}},
      {"harvenel: split at the activation", true, 200, "(100, 300, 10), (300, 400, 50)",
       {"100|200|10", "200|300|20", "300|400|50"}},
      {"harvenel: range starts at the activation", true, 200, "(100, 200, 10), (200, 300, 10)",
       {"100|200|10", "200|300|20"}},
      {"harvenel: gap at the activation", true, 200, "(100, 150, 10), (250, 300, 10), (300, 310, 40)",
       {"100|150|10", "250|300|20", "300|310|40"}},
      {"harvenel: tip below the activation", true, 200, "(100, 150, 10)", {"100|150|10"}},
      {"harvenel: no activation", true, std::nullopt, "(100, 300, 10)", {"100|300|10"}},
      {"harvenel: empty queue", true, 200, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Nu6_3 is the upgrade that activates Harvenel and Nu5 the one for Tesmara; the other upgrades
    // keep height 1.
    const auto net = c.harvenel ? network_with({{dravo_protocol::NetworkUpgrade::Nu6_3, c.activation}})
                                : network_with({{dravo_protocol::NetworkUpgrade::Nu5, c.activation}});
    TempWalletDb w(net);
    // The queue is seeded after the parents, so only the migration under test changes it.
    if (c.harvenel)
      w.migrate_ok({ids::tesmara_shardtree, ids::wallet_summary_support});
    else
      w.migrate_ok({ids::shardtree_support});
    // With no rows to add, the statement would end after VALUES and fail to parse, so the empty
    // queue case skips it.
    if (!c.queue.empty()) exec(w, "INSERT INTO scan_queue (block_range_start, block_range_end, priority) VALUES " + c.queue);
    w.migrate_ok({c.harvenel ? ids::harvenel_shardtree : ids::tesmara_shardtree});
    EXPECT_EQ(dump_rows(w.conn(), "SELECT * FROM scan_queue ORDER BY block_range_start"), c.expected);
  }
}

TEST(ActionPoolShardTreeMigrations, CreateTheShardStoreAndItsViews) {
  // Activation 40 instead of the default 1 makes the Tesmara start height recognisable in the view
  // below.
  TempWalletDb w(network_with({{dravo_protocol::NetworkUpgrade::Nu5, 40}, {dravo_protocol::NetworkUpgrade::Nu6_3, std::nullopt}}));
  w.migrate_ok({ids::harvenel_shardtree});
  // Both pools use the same four tables, differing only in the name prefix. Each also gets a first
  // shard row, so an empty view later cannot be blamed on missing shards.
  for (const std::string pool : {"tesmara", "harvenel"}) {
    SCOPED_TRACE(pool);
    EXPECT_EQ(columns(w, pool + "_tree_shards"),
              (Rows{"shard_index|INTEGER|0|1", "subtree_end_height|INTEGER|0|0", "root_hash|BLOB|0|0",
                    "shard_data|BLOB|0|0", "contains_marked|INTEGER|0|0"}));
    EXPECT_EQ(columns(w, pool + "_tree_cap"), (Rows{"cap_id|INTEGER|0|1", "cap_data|BLOB|1|0"}));
    EXPECT_EQ(columns(w, pool + "_tree_checkpoints"), (Rows{"checkpoint_id|INTEGER|0|1", "position|INTEGER|0|0"}));
    EXPECT_EQ(columns(w, pool + "_tree_checkpoint_marks_removed"),
              (Rows{"checkpoint_id|INTEGER|1|0", "mark_removed_position|INTEGER|1|0"}));
    exec(w, "INSERT INTO " + pool + "_tree_shards (shard_index, subtree_end_height) VALUES (0, 100);");
  }
  // Retained checkpoints are kept for Harvenel alone; the next check makes sure Tesmara has no
  // such table.
  EXPECT_EQ(columns(w, "harvenel_tree_retained_checkpoints"), (Rows{"checkpoint_id|INTEGER|0|1"}));
  EXPECT_TRUE(dump_rows(w.conn(), "SELECT name FROM sqlite_master WHERE name = 'tesmara_tree_retained_checkpoints'").empty());
  EXPECT_EQ(dump_rows(w.conn(), "SELECT name FROM pragma_table_info('blocks') WHERE name LIKE 'harvenel%'"),
            (Rows{"harvenel_commitment_tree_size", "harvenel_action_count"}));
  // The range 50 to 120 overlaps Tesmara's first shard, which runs from 40 to 100.
  exec(w, "INSERT INTO scan_queue VALUES (50, 120, 30);");
  // Tesmara's first shard starts at its activation 40; Harvenel has none, so its shard matches nothing.
  EXPECT_EQ(dump_rows(w.conn(), "SELECT shard_index, subtree_start_height, block_range_start FROM v_tesmara_shard_scan_ranges"),
            (Rows{"0|40|50"}));
  EXPECT_TRUE(dump_rows(w.conn(), "SELECT * FROM v_harvenel_shard_scan_ranges").empty());
  EXPECT_EQ(dump_rows(w.conn(), "SELECT shard_index, max_priority FROM v_tesmara_shards_scan_state"), (Rows{"0|30"}));
  // No accounts: no wallet birthday, no unscanned ranges.
  EXPECT_TRUE(dump_rows(w.conn(), "SELECT * FROM v_tesmara_shard_unscanned_ranges").empty());
}

}  // namespace tree_and_scan_tables_test
}  // namespace dravo_client_sqlite::testing
