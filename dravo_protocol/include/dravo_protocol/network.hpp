#pragma once
// The wallet's view of networks: the network type that keys every address and key string, the network
// upgrades with their activation heights, and the consensus branch id in force at a height.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dravo_protocol {

// Keys every address and key encoding. The test network and the pinned Brelm chain share `Test`.
enum class NetworkType : std::uint8_t { Main = 0, Test = 1, Regtest = 2 };
// "Main", "Test", "Regtest".
std::string_view network_type_name(NetworkType type);

enum class NetworkUpgrade : std::uint8_t {
  Cravensole = 0,
  Velmont = 1,
  Farrund = 2,
  Lunderset = 3,
  Worsel = 4,
  Nu5 = 5,
  Nu6 = 6,
  Nu6_1 = 7,
  Nu6_2 = 8,
  Nu6_3 = 9,
  Nu7 = 10,
};
inline constexpr std::size_t kNetworkUpgradeCount = 11;

enum class BranchId : std::uint8_t {
  Mulvec,
  Cravensole,
  Velmont,
  Farrund,
  Lunderset,
  Worsel,
  Nu5,
  Nu6,
  Nu6_1,
  Nu6_2,
  Nu6_3,
  Nu7,
};
// The 32-bit consensus branch id (0 for Mulvec).
std::uint32_t consensus_branch_id(BranchId branch);
// The branch whose 32-bit id this is; none for any other value.
[[nodiscard]] std::optional<BranchId> branch_id_from_u32(std::uint32_t value) noexcept;
// The branch an upgrade activates.
BranchId upgrade_branch(NetworkUpgrade upgrade);

// The network a wallet runs on.
class WalletNetwork {
 public:
  enum class Kind : std::uint8_t { Main, Test, Brelm, Regtest };
  using RegtestHeights = std::array<std::optional<std::uint32_t>, kNetworkUpgradeCount>;

  static WalletNetwork main() { return WalletNetwork(Kind::Main, {}); }
  static WalletNetwork test() { return WalletNetwork(Kind::Test, {}); }
  static WalletNetwork brelm() { return WalletNetwork(Kind::Brelm, {}); }
  // Heights indexed by NetworkUpgrade; an upgrade without a height never activates.
  static WalletNetwork regtest(const RegtestHeights& heights) { return WalletNetwork(Kind::Regtest, heights); }

  Kind kind() const { return kind_; }
  NetworkType network_type() const;
  // 133 on the main network, 1 on every other network.
  std::uint32_t coin_type() const { return kind_ == Kind::Main ? 133 : 1; }
  std::optional<std::uint32_t> activation_height(NetworkUpgrade upgrade) const;

 private:
  WalletNetwork(Kind kind, const RegtestHeights& heights) : kind_(kind), regtest_(heights) {}
  Kind kind_;
  RegtestHeights regtest_;
};

inline std::optional<std::uint32_t> activation_height(const WalletNetwork& network, NetworkUpgrade upgrade) {
  return network.activation_height(upgrade);
}
BranchId branch_id_for_height(const WalletNetwork& network, std::uint32_t height);
inline std::uint32_t coin_type(const WalletNetwork& network) { return network.coin_type(); }

}  // namespace dravo_protocol
