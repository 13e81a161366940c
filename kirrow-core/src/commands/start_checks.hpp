#pragma once
// The start command's check that the backing node follows the upgrade schedule this build interprets.
// The pure steps (key parsing, the comparison, the texts) are separate so they can be tested without a
// node.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dravo_protocol/network.hpp"
#include "kirrow_chain/chain_view.hpp"
#include "kirrow_chain/validator_rpc.hpp"
#include "kirrow_core/database/wallet_error.hpp"
#include "platform/integer_text_error.hpp"
#include "platform/result.hpp"

namespace kirrow_core::commands {

// A hexadecimal consensus branch id key of the node's upgrade table: upper or lower case digits, one
// optional leading "+", at most FFFFFFFF. A bad digit anywhere wins over the value being too large.
[[nodiscard]] platform::Result<std::uint32_t, platform::IntegerTextError> parse_branch_id_key(std::string_view key);

struct UpgradeDifference {
  std::uint32_t branch_id = 0;
  std::string name;
  bool recognised = false;
  std::optional<std::uint32_t> node_height;
  std::optional<std::uint32_t> build_height;
  // Where the two first apply different rules.
  std::uint32_t divergence_height() const;
  std::string describe() const;
};

// The differences between the node's table (branch id key to name and activation height) and this
// build's schedule on `network`; Init "invalid consensus branch ID ..." for a key that does not parse.
[[nodiscard]] platform::Result<std::vector<UpgradeDifference>, WalletError> upgrade_differences(
    const std::map<std::string, kirrow_chain::NetworkUpgradeInfo>& node_upgrades,
    const dravo_protocol::WalletNetwork& network);

// The divergence height to hand to the sync tasks (none when the schedules agree), or the refusal when a
// difference is already in force at `tip_height`. `tip_height` is read only when there are differences.
[[nodiscard]] platform::Result<std::optional<std::uint32_t>, WalletError> judge_differences(
    const std::vector<UpgradeDifference>& differences, const std::function<platform::Result<std::uint32_t, WalletError>()>& tip_height);

// The whole check over the node's JSON-RPC interface and the chain backend's tip.
[[nodiscard]] platform::Result<std::optional<std::uint32_t>, WalletError> check_consensus_compatibility(
    const kirrow_chain::ValidatorRpcClient& client, const kirrow_chain::ChainBackend& backend,
    const dravo_protocol::WalletNetwork& network);

}  // namespace kirrow_core::commands
