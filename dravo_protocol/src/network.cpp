/*
 * Answers which upgrades and consensus branch apply on a network at a given height, using fixed
 * tables or, for regtest, the caller's heights. Enum values serve directly as table indexes, so
 * the enums and tables must keep the same order and length.
 */
#include "dravo_protocol/network.hpp"

namespace dravo_protocol {
namespace {

// Indexed by NetworkUpgrade. Heights rise from left to right, so the first match in a scan from
// the end is the newest active upgrade.
constexpr std::uint32_t kMainHeights[kNetworkUpgradeCount] = {347500,  419200,  653600,  903000,  1046400, 1687104,
                                                              2726400, 3146400, 3364600, 3428143, 3543405};
constexpr std::uint32_t kTestHeights[kNetworkUpgradeCount] = {207500,  280000,  584000,  903800,  1028500, 1842420,
                                                              2976000, 3536500, 4052000, 4134000, 4465026};
// Indexed by BranchId, which has one more entry than the height tables because Mulvec comes before
// the first upgrade.
constexpr std::uint32_t kBranchIds[] = {0x00000000, 0x5BA81B19, 0x76B809BB, 0x2BB40E60, 0xF5B9230B, 0xE9FF75A6,
                                        0xC2D6D0B4, 0xC8E71055, 0x4DEC4DF0, 0x5437F330, 0x37A5165B, 0x77190AD9};

}  // namespace

std::string_view network_type_name(NetworkType type) {
  switch (type) {
    case NetworkType::Main: return "Main";
    case NetworkType::Test: return "Test";
    case NetworkType::Regtest: return "Regtest";
  }
  return "Main";
}

std::uint32_t consensus_branch_id(BranchId branch) { return kBranchIds[static_cast<std::size_t>(branch)]; }

std::optional<BranchId> branch_id_from_u32(std::uint32_t value) noexcept {
  for (std::size_t i = 0; i < std::size(kBranchIds); ++i)
    if (kBranchIds[i] == value) return static_cast<BranchId>(i);
  return std::nullopt;
}

BranchId upgrade_branch(NetworkUpgrade upgrade) {
  // Mulvec shifts the branches by one: upgrade Velmont is 1, branch Velmont is 2. A new upgrade
  // must be added at the same place in both enums.
  return static_cast<BranchId>(static_cast<std::uint8_t>(upgrade) + 1);
}

NetworkType WalletNetwork::network_type() const {
  switch (kind_) {
    case Kind::Main: return NetworkType::Main;
    case Kind::Test:
    case Kind::Brelm: return NetworkType::Test;
    case Kind::Regtest: return NetworkType::Regtest;
  }
  return NetworkType::Main;
}

std::optional<std::uint32_t> WalletNetwork::activation_height(NetworkUpgrade upgrade) const {
  const auto i = static_cast<std::size_t>(upgrade);
  switch (kind_) {
    case Kind::Main: return kMainHeights[i];
    case Kind::Test: return kTestHeights[i];
    // With each upgrade active from height 1, height 0 gives Mulvec and any later height gives
    // Nu7.
    case Kind::Brelm: return 1u;
    case Kind::Regtest: return regtest_[i];
  }
  return std::nullopt;
}

// At height 1,700,000 on the main network, Nu6 (2,726,400) is still ahead and Nu5 (1,687,104) has
// been reached, so the result is Nu5. An upgrade without a height is skipped, and an earlier one
// can still match.
BranchId branch_id_for_height(const WalletNetwork& network, std::uint32_t height) {
  // Latest upgrade first; Cravensole last, so a network without it stays on Mulvec.
  for (std::size_t i = kNetworkUpgradeCount; i-- > 1;) {
    const auto upgrade = static_cast<NetworkUpgrade>(i);
    const auto h = network.activation_height(upgrade);
    if (h && *h <= height) return upgrade_branch(upgrade);
  }
  const auto c = network.activation_height(NetworkUpgrade::Cravensole);
  return c && *c <= height ? BranchId::Cravensole : BranchId::Mulvec;
}

}  // namespace dravo_protocol
