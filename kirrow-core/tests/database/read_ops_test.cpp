// The forwarding reads over a fresh and a filled wallet file.
#include <gtest/gtest.h>

#include "components/database/read_ops.hpp"
#include "support.hpp"

namespace kirrow_core::database {
namespace read_ops_test {

TEST(WalletReadOperations, ForwardToTheStoreThroughTheReadHelper) {
  testing::TempDir dir;
  auto db = open_wallet_database(testing::settings_for(testing::Profile::Regtest, dir.path()));
  ASSERT_TRUE(db.ok());
  auto conn = get_connection(*db);
  ASSERT_TRUE(conn.ok());
  auto& c = **conn;
  // On a new wallet these reads succeed with an empty value. Calling value() on the result and
  // comparing with nullopt keeps "nothing there" apart from a failure.
  EXPECT_EQ(chain_height(c).value(), std::nullopt);
  EXPECT_EQ(wallet_birthday(c).value(), std::nullopt);
  EXPECT_EQ(block_hash_at(c, 5).value(), std::nullopt);
  EXPECT_TRUE(get_account_ids(c).value().empty());
  EXPECT_EQ(latest_block_metadata(c).value(), std::nullopt);
  EXPECT_EQ(block_fully_scanned(c).value(), std::nullopt);
  std::array<std::uint8_t, 32> no_tx{};
  EXPECT_FALSE(get_tx_height(c, no_tx).ok());  // no tip yet
  {
    auto raw = testing::raw_connection(db->path());
    // The scan range excludes its end, so 1 to 11 puts the tip at 10. The hash is 62 zero digits
    // and then ab: 31 zero bytes and a last byte of 0xab, which is checked below at index 31.
    ASSERT_TRUE(raw.execute_batch("INSERT INTO scan_queue (block_range_start, block_range_end, priority) VALUES (1, 11, 10);"
                                  "INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (5, x'" +
                                  std::string(62, '0') + "ab', 0, x'00');")
                    .ok());
  }
  EXPECT_EQ(chain_height(c).value(), std::optional<std::uint32_t>(10));
  EXPECT_EQ(get_account(c, store::AccountUuid{}).value(), std::nullopt);
  std::array<std::uint8_t, 32> txid{};
  txid.fill(0x33);
  // With a tip known, an unknown transaction is an empty value and no longer an error as it was
  // above.
  EXPECT_EQ(get_tx_height(c, txid).value(), std::nullopt);
  auto h = block_hash_at(c, 5).value();
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)[31], 0xab);
}

TEST(WalletReadOperations, TargetAndAnchorHeights) {
  testing::TempDir dir;
  auto db = open_wallet_database(testing::settings_for(testing::Profile::Regtest, dir.path()));
  ASSERT_TRUE(db.ok());
  auto conn = get_connection(*db);
  ASSERT_TRUE(conn.ok());
  auto& c = **conn;
  using P = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(target_and_anchor_heights(c, 3).value(), P{});  // no tip
  // Each batch goes through its own raw connection, closed before the next read, so c has to see
  // the change in the file. A failed ASSERT here leaves only the lambda.
  auto exec = [&](const std::string& sql) {
    auto raw = testing::raw_connection(db->path());
    ASSERT_TRUE(raw.execute_batch(sql).ok()) << sql;
  };
  // The range ends before 101, so the tip is 100 and the target height 101.
  exec("INSERT INTO scan_queue (block_range_start, block_range_end, priority) VALUES (1, 101, 10);");
  EXPECT_EQ(target_and_anchor_heights(c, 3).value(), P{});  // a tip, no checkpoint
  exec("INSERT INTO tesmara_tree_checkpoints VALUES (90, NULL); INSERT INTO tesmara_tree_checkpoints VALUES (99, NULL);");
  EXPECT_EQ(target_and_anchor_heights(c, 3).value(), P(std::pair{101u, 90u}));  // Tesmara alone: 99 is too recent
  exec("INSERT INTO velmont_tree_checkpoints VALUES (85, NULL);");
  EXPECT_EQ(target_and_anchor_heights(c, 3).value(), P(std::pair{101u, 85u}));  // the lower of the two
  // One confirmation would admit Tesmara's 99, but Velmont's only checkpoint is 85 and the lower
  // one still decides.
  EXPECT_EQ(target_and_anchor_heights(c, 1).value(), P(std::pair{101u, 85u}));
}

}  // namespace read_ops_test
}  // namespace kirrow_core::database
