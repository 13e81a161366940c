#pragma once
// Network upgrades in activation order, their consensus branch ids, and the schedule lookups.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norla_chain/parameters/basic_types.hpp"

namespace norla_chain::parameters {

// Declaration order is activation order; comparisons use it.
enum class NetworkUpgrade : std::uint8_t {
  Genesis,
  BeforeCravensole,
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
  Nu8,
};

inline constexpr std::size_t kNetworkUpgradeCount = 14;
inline constexpr std::array<NetworkUpgrade, kNetworkUpgradeCount> kAllNetworkUpgrades = {
    NetworkUpgrade::Genesis, NetworkUpgrade::BeforeCravensole, NetworkUpgrade::Cravensole,
    NetworkUpgrade::Velmont, NetworkUpgrade::Farrund,          NetworkUpgrade::Lunderset,
    NetworkUpgrade::Worsel,  NetworkUpgrade::Nu5,              NetworkUpgrade::Nu6,
    NetworkUpgrade::Nu6_1,   NetworkUpgrade::Nu6_2,            NetworkUpgrade::Nu6_3,
    NetworkUpgrade::Nu7,     NetworkUpgrade::Nu8};

// Display and debug name: the variant name ("Nu6_1").
std::string_view to_string(NetworkUpgrade upgrade);
// Serialized name and configuration key ("NU6.1"; "Genesis" for Genesis).
std::string_view serialized_name(NetworkUpgrade upgrade);
std::optional<NetworkUpgrade> network_upgrade_from_serialized_name(std::string_view name);
// The next upgrade in declaration order; none after Nu8.
std::optional<NetworkUpgrade> next_upgrade(NetworkUpgrade upgrade);

// A consensus branch id: the 32-bit value that transactions and signatures of an upgrade commit to.
struct ConsensusBranchId {
  std::uint32_t value = 0;

  friend constexpr bool operator==(ConsensusBranchId, ConsensusBranchId) = default;
  friend constexpr auto operator<=>(ConsensusBranchId, ConsensusBranchId) = default;
  // Eight lower-case hex digits, as RPC shows it.
  std::string to_hex() const;

  static const ConsensusBranchId Cravensole;
  static const ConsensusBranchId Velmont;
  static const ConsensusBranchId Farrund;
  static const ConsensusBranchId Lunderset;
  static const ConsensusBranchId Worsel;
  static const ConsensusBranchId Nu5;
  static const ConsensusBranchId Nu6;
  static const ConsensusBranchId Nu6_1;
  static const ConsensusBranchId Nu6_2;
  static const ConsensusBranchId Nu6_3;
  static const ConsensusBranchId Nu7;
  static const ConsensusBranchId Nu8;
};
inline constexpr ConsensusBranchId ConsensusBranchId::Cravensole{0x5BA81B19};
inline constexpr ConsensusBranchId ConsensusBranchId::Velmont{0x76B809BB};
inline constexpr ConsensusBranchId ConsensusBranchId::Farrund{0x2BB40E60};
inline constexpr ConsensusBranchId ConsensusBranchId::Lunderset{0xF5B9230B};
inline constexpr ConsensusBranchId ConsensusBranchId::Worsel{0xE9FF75A6};
inline constexpr ConsensusBranchId ConsensusBranchId::Nu5{0xC2D6D0B4};
inline constexpr ConsensusBranchId ConsensusBranchId::Nu6{0xC8E71055};
inline constexpr ConsensusBranchId ConsensusBranchId::Nu6_1{0x4DEC4DF0};
inline constexpr ConsensusBranchId ConsensusBranchId::Nu6_2{0x5437F330};
inline constexpr ConsensusBranchId ConsensusBranchId::Nu6_3{0x37A5165B};
inline constexpr ConsensusBranchId ConsensusBranchId::Nu7{0x77190AD9};
inline constexpr ConsensusBranchId ConsensusBranchId::Nu8{0x42E13092};

// The branch id of an upgrade; none for Genesis and BeforeCravensole.
std::optional<ConsensusBranchId> branch_id(NetworkUpgrade upgrade);
// Every (upgrade, id) pair, in upgrade order.
std::vector<std::pair<NetworkUpgrade, ConsensusBranchId>> branch_id_list();
// The upgrade whose branch id this is; none for any other value.
std::optional<NetworkUpgrade> network_upgrade_from_branch_id(ConsensusBranchId id);

// The transaction library's branch enumeration (no Nu8).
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
// Mulvec gives none; every other variant the upgrade of the same name.
std::optional<NetworkUpgrade> network_upgrade_from_branch(BranchId branch);
// 0 gives Mulvec; the ids of Cravensole to Nu7 their variant; anything else none.
std::optional<BranchId> branch_id_from_u32(std::uint32_t value);

// An activation schedule: height -> the (newest) upgrade activating there. Always holds Genesis at 0.
using ActivationList = std::map<Height, NetworkUpgrade>;

// The configuration form of a schedule: one optional height per upgrade after Genesis, in upgrade
// order (index 0 is BeforeCravensole, index 12 is Nu8).
struct ConfiguredActivationHeights {
  std::array<std::optional<std::uint32_t>, 13> heights{};

  std::optional<std::uint32_t>& operator[](NetworkUpgrade upgrade);
  const std::optional<std::uint32_t>& operator[](NetworkUpgrade upgrade) const;
  friend bool operator==(const ConfiguredActivationHeights&, const ConfiguredActivationHeights&) =
      default;

  // Builder-style helper for tests and callers: sets one upgrade's height.
  ConfiguredActivationHeights& set(NetworkUpgrade upgrade, std::uint32_t height);
};

// The 13 configuration keys, in order.
extern const std::array<std::string_view, 13> kConfiguredActivationHeightKeys;

}  // namespace norla_chain::parameters
