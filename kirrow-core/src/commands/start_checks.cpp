/*
 * Compares the consensus upgrade schedule reported by a node with the one built into this program
 * and decides whether start-up may go on. The node's table is fetched, its text keys become
 * numeric branch ids, and each mismatch in activation height becomes a difference record. Those
 * records are then weighed against the chain tip: a mismatch already in force is an error, while a
 * later one gives a warning and the height at which to stop agreeing with the node. An earlier
 * failure ends the sequence, and the tip is read last, through a callback.
 */
#include "start_checks.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

#include "kirrow_core/application/errors.hpp"
#include "init_error.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "platform/log.hpp"

namespace kirrow_core::commands {

namespace {

constexpr std::string_view kChainTarget = "kirrow_core::components::chain";
using dravo_protocol::NetworkUpgrade;

// This build's names, used when the node does not report an upgrade at all.
constexpr std::string_view kUpgradeNames[dravo_protocol::kNetworkUpgradeCount] = {
    "Cravensole", "Velmont", "Farrund", "Lunderset", "Worsel", "NU5", "NU6", "NU6.1", "NU6.2", "NU6.3", "NU7"};

std::string side(std::optional<std::uint32_t> height) {
  return height ? "activates it at height " + std::to_string(*height) : std::string("does not schedule it");
}

std::string join(const std::vector<const UpgradeDifference*>& diffs) {
  std::string out;
  for (const auto* d : diffs) {
    if (!out.empty()) out += ", ";
    out += d->describe();
  }
  return out;
}

}  // namespace

platform::Result<std::uint32_t, platform::IntegerTextError> parse_branch_id_key(std::string_view key) {
  if (key.empty()) return platform::err(platform::IntegerTextError{platform::integer_text_error::Empty{}});
  std::string_view digits = key;
  // Only one sign is dropped, so "++1" fails on its second character, and a lone "+" is an invalid
  // digit rather than an empty key.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return platform::err(platform::IntegerTextError{platform::integer_text_error::InvalidDigit{}});
  std::uint64_t value = 0;
  bool too_large = false;
  for (char c : digits) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) return platform::err(platform::IntegerTextError{platform::integer_text_error::InvalidDigit{}});
    // Keep scanning after an overflow: a bad digit later is still reported as such.
    if (!too_large) {
      value = value * 16 + static_cast<std::uint64_t>(v);
      // The value is at most FFFFFFFF before each step, so multiplying by 16 cannot wrap 64 bits.
      // "100000000" sets the flag on its ninth digit, and accumulation stops there.
      if (value > 0xFFFFFFFFull) too_large = true;
    }
  }
  if (too_large) return platform::err(platform::IntegerTextError{platform::integer_text_error::TooLarge{}});
  return static_cast<std::uint32_t>(value);
}

std::uint32_t UpgradeDifference::divergence_height() const {
  if (!recognised) return node_height.value_or(0);
  // From the earlier of the two heights one side applies rules the other does not yet: node 500
  // and build 400 diverge at 400.
  if (node_height && build_height) return std::min(*node_height, *build_height);
  return node_height ? *node_height : build_height.value_or(0);
}

std::string UpgradeDifference::describe() const {
  // Eight zero-padded hex digits plus the terminating null.
  char id[9];
  std::snprintf(id, sizeof id, "%08x", branch_id);
  if (!recognised) {
    return name + " (branch ID " + id + ", unrecognized, activates at height " + std::to_string(node_height.value_or(0)) +
           ")";
  }
  return name + " (branch ID " + id + "): full node " + side(node_height) + ", but this Kirrow build " + side(build_height);
}

platform::Result<std::vector<UpgradeDifference>, WalletError> upgrade_differences(
    const std::map<std::string, kirrow_chain::NetworkUpgradeInfo>& node_upgrades,
    const dravo_protocol::WalletNetwork& network) {
  std::map<std::uint32_t, const kirrow_chain::NetworkUpgradeInfo*> node;
  for (const auto& [key, info] : node_upgrades) {
    auto id = parse_branch_id_key(key);
    if (!id.ok()) return platform::err(init_error("invalid consensus branch ID " + key + ": " + id.error().message()));
    // Keys that differ only in case, a leading "+" or leading zeros give the same id; emplace
    // keeps the first in the map's key order. The pointers borrow from `node_upgrades`, which
    // outlives this map.
    node.emplace(id.value(), &info);
  }
  std::vector<UpgradeDifference> out;
  std::set<std::uint32_t> known;
  for (std::size_t i = 0; i < dravo_protocol::kNetworkUpgradeCount; ++i) {
    const auto upgrade = static_cast<NetworkUpgrade>(i);
    const std::uint32_t id = dravo_protocol::consensus_branch_id(dravo_protocol::upgrade_branch(upgrade));
    known.insert(id);
    // This build applies an upgrade's rules from its own height or from any later upgrade's, whichever
    // comes first.
    std::optional<std::uint32_t> build;
    // With own heights 100, none and 300 for three successive upgrades, the middle one counts as
    // active from 300.
    for (std::size_t j = i; j < dravo_protocol::kNetworkUpgradeCount; ++j) {
      const auto h = network.activation_height(static_cast<NetworkUpgrade>(j));
      if (h && (!build || *h < *build)) build = h;
    }
    const auto it = node.find(id);
    std::optional<std::uint32_t> theirs;
    if (it != node.end()) theirs = it->second->activationheight;
    // Two empty values compare equal, so an upgrade that neither side schedules is no difference.
    if (theirs == build) continue;
    // The fallback name is looked up by enum value, so the name table must keep the enum's order.
    out.push_back(UpgradeDifference{id, it != node.end() ? it->second->name : std::string(kUpgradeNames[i]), true,
                                    theirs, build});
  }
  // What remains are ids this build has no rules for; each is a difference whatever its height.
  for (const auto& [id, info] : node) {
    if (known.contains(id)) continue;
    out.push_back(UpgradeDifference{id, info->name, false, info->activationheight, std::nullopt});
  }
  return out;
}

platform::Result<std::optional<std::uint32_t>, WalletError> judge_differences(
    const std::vector<UpgradeDifference>& differences,
    const std::function<platform::Result<std::uint32_t, WalletError>()>& tip_height) {
  if (differences.empty()) {
    platform::log::info(kChainTarget, "Backing full node consensus rules are compatible with this Kirrow build");
    return std::optional<std::uint32_t>{};
  }
  auto tip = tip_height();
  if (!tip.ok()) return platform::err(std::move(tip).error());
  std::vector<const UpgradeDifference*> now, all;
  std::uint32_t lowest = UINT32_MAX;
  for (const auto& d : differences) {
    all.push_back(&d);
    // A divergence exactly at the tip is already in force: with the tip at 1000, a difference at
    // 1000 refuses the start and one at 1001 only warns.
    if (d.divergence_height() <= tip.value()) now.push_back(&d);
    lowest = std::min(lowest, d.divergence_height());
  }
  if (!now.empty()) {
    const std::string list = join(now);
    platform::log::error(kChainTarget, "Backing full node follows incompatible consensus rules: " + list);
    return platform::err(init_error(i18n::localize("err-init-incompatible-consensus", {{"upgrades", list}})));
  }
  platform::log::warn(kChainTarget, i18n::localize("warn-init-pending-incompatible-consensus",
                                                   {{"height", std::to_string(lowest)}, {"upgrades", join(all)}}));
  // No difference was at or below the tip, so this height lies above it.
  return std::optional<std::uint32_t>{lowest};
}

platform::Result<std::optional<std::uint32_t>, WalletError> check_consensus_compatibility(
    const kirrow_chain::ValidatorRpcClient& client, const kirrow_chain::ChainBackend& backend,
    const dravo_protocol::WalletNetwork& network) {
  auto info = client.get_network_upgrades();
  if (!info.ok()) {
    return platform::err(application::error_with_message(ErrorKind::Generic, info.error().source));
  }
  auto diffs = upgrade_differences(info.value().upgrades, network);
  if (!diffs.ok()) return platform::err(std::move(diffs).error());
  // The callback runs before this call returns, so capturing `backend` by reference is enough. Its
  // own failure is passed on as a Chain error.
  return judge_differences(diffs.value(), [&]() -> platform::Result<std::uint32_t, WalletError> {
    auto view = kirrow_chain::ChainView::pin(backend);
    if (!view.ok()) return platform::err(application::error_with_message(ErrorKind::Chain, view.error().message()));
    return view.value().tip().height;
  });
}

}  // namespace kirrow_core::commands
