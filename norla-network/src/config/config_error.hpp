#pragma once
// Shorthand for the configuration error built from a message, shared by the config and TOML readers.
#include <string>
#include <utility>

#include "norla_network/config.hpp"

namespace norla_network::config_detail {

inline ConfigError cfg(std::string m) { return ConfigError{std::move(m)}; }

}  // namespace norla_network::config_detail
