#pragma once
// The shielding selection: every spendable coinbase output of some transparent addresses, largest first
// up to an input cap, paid less the fee to one shielded destination.
#include <cstdint>
#include <optional>
#include <vector>

#include "dravo_address/parse.hpp"
#include "dravo_client_backend/data_api/wallet_db.hpp"
#include "dravo_client_backend/fees/bundle_shape_error.hpp"
#include "dravo_client_backend/proposal.hpp"
#include "dravo_client_backend/wallet_error.hpp"
#include "dravo_protocol/memo.hpp"
#include "dravo_protocol/network.hpp"

namespace dravo_client_backend::data_api {

// floor(n x 20,000 / 150): the standard P2PKH inputs that fit in n hundredths of a block.
std::uint64_t shielding_input_cap(std::uint32_t n);

// Part of the builder's rules: the action count of an action-pool bundle for the given spends and outputs.
struct ActionBundleSettings {
  bool coinbase = false;
  bool pairing = false;  // spends and outputs share actions
  std::uint8_t bundle_version = 0;
  std::size_t min_actions = 2;
  bool required = false;
};
[[nodiscard]] platform::Result<std::size_t, fees::BundleShapeError> bundle_action_count(
    const ActionBundleSettings& settings, std::size_t spends, std::size_t outputs);

[[nodiscard]] platform::Result<Proposal, SelectionError> propose_shielding(
    const InputLockOptions& options, const dravo_protocol::WalletNetwork& network, WalletDb& wallet_db, Dribs threshold,
    const std::vector<dravo_transparent::TransparentAddress>& source_addresses,
    dravo_address::ParsedAddress destination, std::optional<dravo_protocol::MemoBytes> memo,
    std::optional<std::uint64_t> input_limit, std::uint32_t target_height, std::uint32_t anchor_height);

}  // namespace dravo_client_backend::data_api
