#pragma once
// Reading and writing the network section as TOML. Only configuration readers include this header (it
// brings in toml++).
#include "norla_network/parameters_toml.hpp"
#include "norla_network/config.hpp"

namespace norla_network {

// The section's table (the contents of [network]); unknown keys, wrong types and bad values are errors.
[[nodiscard]] platform::Result<DConfig, ConfigError> read_dconfig(const toml::table& section);
// The table of a [network.testnet_parameters] section (or of a parameter table under `network`).
[[nodiscard]] platform::Result<DTestnetParameters, ConfigError> read_testnet_parameters(const toml::table& table);
// Reads and interprets the section in one step.
[[nodiscard]] platform::Result<Config, ConfigError> read_network_section(const toml::table& section,
                                                                          ConfigWarnings* warnings = nullptr);
// Parses TOML text holding a [network] table (an absent table gives the defaults).
[[nodiscard]] platform::Result<Config, ConfigError> parse_network_config(std::string_view toml_text,
                                                                          ConfigWarnings* warnings = nullptr);

// The written form: keys in section order, absent values left out, test peers under `initial_peers`.
toml::table write_dconfig(const DConfig& d);

// "61s", "1m 1s", "2h", "500ms"; every number needs a unit; whole seconds are kept.
[[nodiscard]] platform::Result<std::chrono::seconds, ConfigError> parse_duration(std::string_view text);
// "1m 1s" style.
std::string format_duration(std::chrono::seconds d);

}  // namespace norla_network
