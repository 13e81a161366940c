// The sync-state classification and the wallet tip's text.
#include <gtest/gtest.h>

#include "kirrow_core/database/sync_state.hpp"

namespace kirrow_core::database {
namespace sync_and_bundle_test {

TEST(WalletSyncState, Classification) {
  struct Case {
    WalletSyncStatus status;
    WalletSyncState expected;
  };
  const std::uint32_t threshold = 2;
  for (const Case& c : std::vector<Case>{
           {{90, 100, 200, true}, Recovering{90}},               // recovering wins over the heights
           {{std::nullopt, 98, 100, true}, Synced{}},           // lag equal to the threshold
           {{std::nullopt, 97, 100, true}, Behind{97, 100}},
           {{std::nullopt, 150, 100, true}, Synced{}},          // above the tip: lag 0
           {{std::nullopt, 100, 100, false}, Behind{100, 100}}, // not ready
           {{std::nullopt, std::nullopt, 100, true}, NoWalletHeight{100}},
       }) {
    EXPECT_EQ(classify_sync_status(c.status, threshold), c.expected);
  }
  SyncStatusChannel channel;
  channel.publish({std::nullopt, 5, 5, true});
  EXPECT_EQ(read_wallet_sync_state({&channel, 0}), WalletSyncState(Synced{}));
}

TEST(WalletSyncState, WalletTipShowsTheHashReversed) {
  std::array<std::uint8_t, 32> h{};
  h[0] = 0x01;
  EXPECT_EQ(wallet_tip_from_block(7, h), (ChainTip{std::string(62, '0') + "01", 7}));
  h.fill(0xab);
  std::string ab;
  for (int i = 0; i < 32; ++i) ab += "ab";
  EXPECT_EQ(wallet_tip_from_block(8, h).blockhash, ab);
}

}  // namespace sync_and_bundle_test
}  // namespace kirrow_core::database
