// The wallet block locator over a real regtest wallet file's blocks table.
#include <gtest/gtest.h>

#include "../wallet_ops_fixture.hpp"
#include "components/database/ops/block_locator.hpp"
#include "platform/hex.hpp"

namespace kirrow_core::database::ops {
namespace block_locator_test {

using Locator = testing::WalletOpsFixture;

std::string hash_hex(std::uint32_t h) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", h);
  return std::string(buf) + std::string(56, 'a');
}

TEST_F(Locator, StoredBlocksAtTheCandidateHeightsWithGapsLeftOut) {
  EXPECT_TRUE(wallet_block_locator(c, 2000).value().empty());  // no stored block: empty, not an error
  // Every candidate of tip 2000 stored except 1998 and 1488; 1997 stored but never a candidate.
  std::string sql;
  for (std::uint32_t h : {2000u, 1999u, 1997u, 1996u, 1992u, 1984u, 1968u, 1936u, 1872u, 1744u, 1000u})
    sql += "INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (" + std::to_string(h) + ", x'" +
           hash_hex(h) + "', 0, x'00');";
  exec(sql);
  auto locator = wallet_block_locator(c, 2000);
  ASSERT_TRUE(locator.ok()) << locator.error().message();
  std::vector<std::uint32_t> heights;
  for (const auto& e : *locator) {
    heights.push_back(e.height);
    EXPECT_EQ(platform::hex_encode(e.hash), hash_hex(e.height));
  }
  EXPECT_EQ(heights, (std::vector<std::uint32_t>{2000, 1999, 1996, 1992, 1984, 1968, 1936, 1872, 1744, 1000}));

  exec("ALTER TABLE blocks RENAME TO blocks_gone;");
  auto failed = wallet_block_locator(c, 2000);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message().find("no such table: blocks"), std::string::npos) << failed.error().message();
  // The tip is the first height read, so it is the one that failed.
  const auto* unreadable = failed.error().get_if<kirrow_chain::wallet_history_error::BlockUnreadable>();
  ASSERT_NE(unreadable, nullptr) << failed.error().debug();
  EXPECT_EQ(unreadable->height, 2000u);
}

TEST_F(Locator, AnUnreadableBirthdayCarriesTheStoresOwnText) {
  const WalletDbChainHistory history(c);
  auto none = history.wallet_birthday();
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_FALSE(none.value());  // no accounts

  exec("ALTER TABLE accounts RENAME TO accounts_gone;");
  auto store = database::wallet_birthday(c);
  ASSERT_FALSE(store);
  auto failed = history.wallet_birthday();
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().is<kirrow_chain::wallet_history_error::BirthdayUnreadable>()) << failed.error().debug();
  EXPECT_EQ(failed.error().message(), store.error().text());
  EXPECT_NE(failed.error().message().find("no such table: accounts"), std::string::npos) << failed.error().message();
}

}  // namespace block_locator_test
}  // namespace kirrow_core::database::ops
