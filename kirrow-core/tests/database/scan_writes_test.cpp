// The sync tasks' writes of scan results over a real wallet file: a refused write leaves nothing.
#include <gtest/gtest.h>

#include "components/database/scan_writes.hpp"
#include "wallet_ops_fixture.hpp"

namespace kirrow_core::database {
namespace scan_writes_test {

using dravo_client_sqlite::WalletStoreError;
using Kind = WalletStoreError::Kind;
using Fixture = testing::WalletOpsFixture;

TEST_F(Fixture, ScannedBlocksAreStoredOnlyAsARunAfterThePriorState) {
  create(1, 0);
  const auto blocks_before = rows("SELECT count(*) FROM blocks");
  ASSERT_TRUE(write_wallet_put_blocks(c, ll::PriorChainState{}, {}).ok());

  // A run that skips a height after the prior state is refused whole.
  std::vector<dravo_client_backend::scanning::ScannedBlock> run(2);
  run[0].height = 1;
  run[1].height = 3;
  auto gap = write_wallet_put_blocks(c, ll::PriorChainState{}, run);
  ASSERT_FALSE(gap.ok());
  EXPECT_EQ(gap.error().kind(), Kind::NonSequentialBlocks) << gap.error().text();
  EXPECT_EQ(rows("SELECT count(*) FROM blocks"), blocks_before);
}

TEST_F(Fixture, NoHeightIsRetainedWithoutALivePoolMigration) {
  auto raw = testing::raw_connection(db.path());
  auto policy = anchor_retention_policy(raw, db.network());
  ASSERT_TRUE(policy.ok()) << policy.error().text();
  EXPECT_FALSE(*policy);
}

TEST_F(Fixture, ADecryptedTransactionNeedsAKnownChainTip) {
  create(1, 0);
  // The tip is read first: the transaction itself is never looked at.
  const dravo_client_backend::decrypt::DecryptedTx<ll::AccountUuid> tx;
  auto r = write_wallet_decrypted_tx(c, tx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Kind::ChainHeightUnknown);
  EXPECT_EQ(r.error().text(), "Chain height unknown; please call `update_chain_tip`");
  EXPECT_EQ(rows("SELECT count(*) FROM transactions"), std::vector<std::string>{"0"});
}

}  // namespace scan_writes_test
}  // namespace kirrow_core::database
