#pragma once
// A configured `[network.testnet_parameters]` section turned into a test network, refusing parameter
// sets that would pose as the public test network.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norla_chain/parameters/builder.hpp"

namespace norla_chain::parameters {

// The section as the configuration reader parsed it; every key optional unless it has a default.
struct DTestnetParameters {
  std::optional<std::string> network_name;
  std::optional<std::array<std::uint8_t, 4>> network_magic;
  std::optional<std::uint32_t> slow_start_interval;
  std::optional<std::string> target_difficulty_limit;  // hexadecimal, optional "0x", at most 64 digits
  std::optional<bool> disable_pow;
  std::optional<std::string> genesis_hash;
  std::optional<ConfiguredActivationHeights> activation_heights;
  std::optional<std::uint32_t> nsm_reissuance_height;
  std::optional<ConfiguredFundingStreams> pre_nu6_funding_streams;
  std::optional<ConfiguredFundingStreams> post_nu6_funding_streams;
  std::optional<std::vector<ConfiguredFundingStreams>> funding_streams;
  std::optional<std::uint32_t> pre_farrund_halving_interval;
  std::optional<std::vector<ConfiguredLockboxDisbursement>> lockbox_disbursements;
  ConfiguredCheckpoints checkpoints = ConfiguredCheckpoints::use_builtin(false);
  bool extend_funding_stream_addresses_as_required = false;
  std::optional<std::uint32_t> temporary_tesmara_disabling_soft_fork_height;
  std::optional<bool> should_allow_unshielded_coinbase_spends;
  std::optional<Amount> initial_nsm_value_balance;
};

// [pre, post, then the list]; absent when all three are absent. A missing part of `post` comes from the
// public test network's second stream.
[[nodiscard]] platform::Result<std::optional<std::vector<ConfiguredFundingStreams>>, ConfigError> merge_funding_streams(
    const std::optional<std::vector<ConfiguredFundingStreams>>& funding_streams,
    const std::optional<ConfiguredFundingStreams>& pre_nu6, const std::optional<ConfiguredFundingStreams>& post_nu6);

// Reads a 256-bit hexadecimal number (optional "0x", 1 to 64 digits).
[[nodiscard]] platform::Result<Target256, TargetHexError> target_from_hex(std::string_view text);

// The conversion. `is_default_initial_peer` is the peer configuration's test for the built-in default
// test-network peers.
[[nodiscard]] platform::Result<Network, ConfigError> testnet_from_config(
    DTestnetParameters params, const std::vector<std::string>& initial_testnet_peers,
    const std::function<bool(std::string_view)>& is_default_initial_peer);

}  // namespace norla_chain::parameters
