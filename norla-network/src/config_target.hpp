#pragma once
// The configuration log target, shared by the files that load and save the peer lists.
#include <string_view>

namespace norla_network {

inline constexpr std::string_view kConfigTarget = "norla_network::config";

}  // namespace norla_network
