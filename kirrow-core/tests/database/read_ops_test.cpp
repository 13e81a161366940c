// The forwarding reads over a fresh and a filled wallet file.
#include <gtest/gtest.h>

#include "components/database/read_ops.hpp"
#include "support.hpp"

namespace kirrow_core::database {
namespace {

TEST(WalletReadOperations, ForwardToTheStoreThroughTheReadHelper) {
  testing::TempDir dir;
  auto db = open_wallet_database(testing::settings_for(testing::Profile::Regtest, dir.path()));
  ASSERT_TRUE(db.ok());
  auto conn = get_connection(*db);
  ASSERT_TRUE(conn.ok());
  auto& c = **conn;
  EXPECT_EQ(chain_height(c).value(), std::nullopt);
  EXPECT_EQ(wallet_birthday(c).value(), std::nullopt);
  EXPECT_EQ(block_hash_at(c, 5).value(), std::nullopt);
  EXPECT_TRUE(get_account_ids(c).value().empty());
  EXPECT_EQ(latest_block_metadata(c).value(), std::nullopt);
  EXPECT_EQ(block_fully_scanned(c).value(), std::nullopt);
  {
    auto raw = testing::raw_connection(db->path());
    ASSERT_TRUE(raw.execute_batch("INSERT INTO scan_queue (block_range_start, block_range_end, priority) VALUES (1, 11, 10);"
                                  "INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (5, x'" +
                                  std::string(62, '0') + "ab', 0, x'00');")
                    .ok());
  }
  EXPECT_EQ(chain_height(c).value(), std::optional<std::uint32_t>(10));
  auto h = block_hash_at(c, 5).value();
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)[31], 0xab);
}

}  // namespace
}  // namespace kirrow_core::database
