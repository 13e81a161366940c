/*
 * Translates network upgrades to and from their names, consensus branch ids and configured height
 * slots. Most lookups go through info, whose table is indexed by the enum value, and the reverse
 * lookups scan the upgrades and compare against the same rows. Several conversions are plain
 * arithmetic on enum values, so the order of the enums, the table and the key list must change
 * together. Unknown names and ids give an empty optional instead of an error.
 */
#include "norla_chain/parameters/network_upgrade.hpp"

#include <cstdio>

#include "norla_chain/parameters/network_kind.hpp"
#include "platform/panic.hpp"

namespace norla_chain::parameters {
namespace {

struct UpgradeInfo {
  std::string_view name;
  std::string_view serialized;
  std::optional<ConsensusBranchId> id;
};

// Row order must equal enum order, because the value is used directly as the index. The first name
// is for display and the second for serialized data; they differ from Nu5 on, as in "Nu6_1" and
// "NU6.1". Genesis and BeforeCravensole have no branch id.
const UpgradeInfo& info(NetworkUpgrade u) {
  static const UpgradeInfo table[kNetworkUpgradeCount] = {
      {"Genesis", "Genesis", std::nullopt},
      {"BeforeCravensole", "BeforeCravensole", std::nullopt},
      {"Cravensole", "Cravensole", ConsensusBranchId::Cravensole},
      {"Velmont", "Velmont", ConsensusBranchId::Velmont},
      {"Farrund", "Farrund", ConsensusBranchId::Farrund},
      {"Lunderset", "Lunderset", ConsensusBranchId::Lunderset},
      {"Worsel", "Worsel", ConsensusBranchId::Worsel},
      {"Nu5", "NU5", ConsensusBranchId::Nu5},
      {"Nu6", "NU6", ConsensusBranchId::Nu6},
      {"Nu6_1", "NU6.1", ConsensusBranchId::Nu6_1},
      {"Nu6_2", "NU6.2", ConsensusBranchId::Nu6_2},
      {"Nu6_3", "NU6.3", ConsensusBranchId::Nu6_3},
      {"Nu7", "NU7", ConsensusBranchId::Nu7},
      {"Nu8", "NU8", ConsensusBranchId::Nu8},
  };
  return table[static_cast<std::size_t>(u)];
}

}  // namespace

// Same order as the slots of ConfiguredActivationHeights: Genesis is left out, so key i belongs to
// the upgrade with value i + 1.
const std::array<std::string_view, 13> kConfiguredActivationHeightKeys = {
    "BeforeCravensole", "Cravensole", "Velmont", "Farrund", "Lunderset", "Worsel", "NU5",
    "NU6",              "NU6.1",      "NU6.2",   "NU6.3",   "NU7",       "NU8"};

std::string_view to_string(NetworkUpgrade upgrade) { return info(upgrade).name; }
std::string_view serialized_name(NetworkUpgrade upgrade) { return info(upgrade).serialized; }

// The match is exact and uses the serialized spelling, so "NU5" is found and "Nu5" is not.
std::optional<NetworkUpgrade> network_upgrade_from_serialized_name(std::string_view name) {
  for (auto u : kAllNetworkUpgrades)
    if (info(u).serialized == name) return u;
  return std::nullopt;
}

// Nu8 is the last upgrade and must end the chain; when one is added after it, this test has to
// move. Loops that step through upgrades rely on the empty result to stop.
std::optional<NetworkUpgrade> next_upgrade(NetworkUpgrade upgrade) {
  if (upgrade == NetworkUpgrade::Nu8) return std::nullopt;
  return static_cast<NetworkUpgrade>(static_cast<std::uint8_t>(upgrade) + 1);
}

std::string ConsensusBranchId::to_hex() const {
  // Eight hex digits plus the terminating zero.
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", value);
  return buf;
}

std::optional<ConsensusBranchId> branch_id(NetworkUpgrade upgrade) { return info(upgrade).id; }

std::vector<std::pair<NetworkUpgrade, ConsensusBranchId>> branch_id_list() {
  std::vector<std::pair<NetworkUpgrade, ConsensusBranchId>> out;
  for (auto u : kAllNetworkUpgrades)
    if (auto id = info(u).id) out.emplace_back(u, *id);
  return out;
}

// An empty id never equals a given one, so the two upgrades without a branch id cannot be
// returned.
std::optional<NetworkUpgrade> network_upgrade_from_branch_id(ConsensusBranchId id) {
  for (auto u : kAllNetworkUpgrades)
    if (info(u).id == id) return u;
  return std::nullopt;
}

std::optional<NetworkUpgrade> network_upgrade_from_branch(BranchId branch) {
  if (branch == BranchId::Mulvec) return std::nullopt;
  // Cravensole is index 1 in both enumerations and 2 among the upgrades.
  return static_cast<NetworkUpgrade>(static_cast<std::uint8_t>(branch) + 1);
}

// Zero stands for Mulvec, which has no upgrade. The id of Nu8 is refused like an unknown one, so
// that upgrade never reaches the cast. Subtracting 1 undoes the shift in
// network_upgrade_from_branch: Velmont is 3 as an upgrade and 2 as a branch.
std::optional<BranchId> branch_id_from_u32(std::uint32_t value) {
  if (value == 0) return BranchId::Mulvec;
  auto u = network_upgrade_from_branch_id(ConsensusBranchId{value});
  if (!u || *u == NetworkUpgrade::Nu8) return std::nullopt;
  return static_cast<BranchId>(static_cast<std::uint8_t>(*u) - 1);
}

std::optional<std::uint32_t>& ConfiguredActivationHeights::operator[](NetworkUpgrade upgrade) {
  // Genesis has value 0, so the subtraction below would wrap around to a huge index.
  BRELM_ASSERT(upgrade != NetworkUpgrade::Genesis, "Genesis has no configured height");
  return heights[static_cast<std::size_t>(upgrade) - 1];
}
const std::optional<std::uint32_t>& ConfiguredActivationHeights::operator[](NetworkUpgrade upgrade) const {
  BRELM_ASSERT(upgrade != NetworkUpgrade::Genesis, "Genesis has no configured height");
  return heights[static_cast<std::size_t>(upgrade) - 1];
}
// Overwrites an earlier height for the same upgrade and returns the object so that calls can be
// chained.
ConfiguredActivationHeights& ConfiguredActivationHeights::set(NetworkUpgrade upgrade, std::uint32_t height) {
  (*this)[upgrade] = height;
  return *this;
}

std::string_view to_string(NetworkKind kind) {
  switch (kind) {
    case NetworkKind::Mainnet: return "Mainnet";
    case NetworkKind::Testnet: return "Testnet";
    case NetworkKind::Regtest: return "Regtest";
  }
  // Reached only when kind holds a value outside the enumerators.
  return "Mainnet";
}

// Accepts the exact name or its digit, so "1" and "Testnet" mean the same; other spellings,
// including lower case, give no result.
std::optional<NetworkKind> network_kind_from_name(std::string_view name) {
  if (name == "Mainnet" || name == "0") return NetworkKind::Mainnet;
  if (name == "Testnet" || name == "1") return NetworkKind::Testnet;
  if (name == "Regtest" || name == "2") return NetworkKind::Regtest;
  return std::nullopt;
}

}  // namespace norla_chain::parameters
