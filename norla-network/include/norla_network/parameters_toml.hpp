#pragma once
// Reading the builder's configuration forms from an already parsed TOML value. Only the node's
// configuration reader includes this header (it brings in toml++).
#include <string>

// The system toml++ is a shared library; configure its header to match.
#ifndef TOML_HEADER_ONLY
#define TOML_HEADER_ONLY 0
#define TOML_SHARED_LIB 1
#endif
#include <toml++/toml.h>

#include "norla_chain/parameters/builder.hpp"
#include "platform/result.hpp"

namespace norla_chain::parameters {

// A table keyed "BeforeCravensole" ... "NU8" (exact case), or an array of exactly 13 values; each value a
// u32 height. Errors carry the reader's texts ("unknown field `Nu5`, expected one of ...", "invalid length
// 12, expected struct ConfiguredActivationHeights with 13 elements", ...).
[[nodiscard]] platform::Result<ConfiguredActivationHeights, ConfigError> read_configured_activation_heights(
    const toml::node& node);
[[nodiscard]] platform::Result<ConfiguredFundingStreams, ConfigError> read_configured_funding_streams(
    const toml::node& node);
[[nodiscard]] platform::Result<ConfiguredFundingStreamRecipient, ConfigError> read_configured_funding_stream_recipient(
    const toml::node& node);
[[nodiscard]] platform::Result<ConfiguredLockboxDisbursement, ConfigError> read_configured_lockbox_disbursement(
    const toml::node& node);
// A bool, a path string, or an array of [height, [32 hash bytes in internal order]] pairs.
[[nodiscard]] platform::Result<ConfiguredCheckpoints, ConfigError> read_configured_checkpoints(const toml::node& node);

}  // namespace norla_chain::parameters
