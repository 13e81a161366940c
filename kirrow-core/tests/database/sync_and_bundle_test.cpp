// The sync-state classification, the wallet tip's text, and the bundle parts check.
#include <gtest/gtest.h>

#include "kirrow_core/database/bundle_parts.hpp"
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
           {{100, 90, 200, true}, Recovering{90}},               // recovering wins over the heights
           {{98, std::nullopt, 100, true}, Synced{}},           // lag equal to the threshold
           {{97, std::nullopt, 100, true}, Behind{97, 100}},
           {{150, std::nullopt, 100, true}, Synced{}},          // above the tip: lag 0
           {{100, std::nullopt, 100, false}, Behind{100, 100}}, // not ready
           {{std::nullopt, std::nullopt, 100, true}, NoWalletHeight{100}},
       }) {
    EXPECT_EQ(classify_sync_status(c.status, threshold), c.expected);
  }
  SyncStatusChannel channel;
  channel.publish({5, std::nullopt, 5, true});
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

TEST(BundleParts, ProofLengthThenFlags) {
  using PV = ProtocolVersion;
  using VP = ValuePool;
  const BundleFlags cross{true, true, true};
  const BundleFlags plain{true, true, false};
  using K = BundlePartsError::Kind;
  struct Case {
    std::size_t actions;
    BundleFlags flags;
    std::size_t proof;
    BundleVersion version;
    std::optional<K> expected;
  };
  for (const Case& c : std::vector<Case>{
           {1, cross, 4992, {VP::Tesmara, PV::V2}, std::nullopt},
           {2, cross, 7264, {VP::Tesmara, PV::V2}, std::nullopt},
           {1, cross, 4991, {VP::Tesmara, PV::V2}, K::NonCanonicalProofSize},
           {1, cross, 4993, {VP::Tesmara, PV::V2}, K::NonCanonicalProofSize},
           {1, cross, 0, {VP::Tesmara, PV::InsecureV1}, std::nullopt},
           {1, plain, 0, {VP::Tesmara, PV::InsecureV1}, K::UnrepresentableFlags},
           {1, plain, 4992, {VP::Tesmara, PV::V2}, K::UnrepresentableFlags},
           {1, cross, 4992, {VP::Tesmara, PV::V3}, K::UnrepresentableFlags},
           {1, plain, 4992, {VP::Tesmara, PV::V3}, std::nullopt},
           {1, cross, 4992, {VP::Harvenel, PV::V2}, K::UnrepresentableFlags},
           {1, plain, 0, {VP::Harvenel, PV::InsecureV1}, K::UnrepresentableFlags},
           {1, cross, 4992, {VP::Harvenel, PV::V3}, std::nullopt},
           {1, cross, 1, {VP::Tesmara, PV::V3}, K::NonCanonicalProofSize},  // both wrong: proof first
       }) {
    const auto e = check_bundle_parts(c.actions, c.flags, c.proof, c.version);
    ASSERT_EQ(e.has_value(), c.expected.has_value()) << c.actions << " " << c.proof;
    if (e) {
      EXPECT_EQ(e->kind, *c.expected);
    }
  }
  const auto e = check_bundle_parts(1, cross, 4993, {ValuePool::Tesmara, ProtocolVersion::V2});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->expected, 4992u);
  EXPECT_EQ(e->text(), "Tesmara proof has non-canonical length 4993; expected 4992 bytes");
}

}  // namespace sync_and_bundle_test
}  // namespace kirrow_core::database
