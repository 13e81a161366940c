#pragma once
// Log targets shared by the peer set's source files: the startup tasks log as the initializer did.
#include <string_view>

namespace norla_network::peer_set {

inline constexpr std::string_view kInitializeTarget = "norla_network::peer_set::initialize";
inline constexpr std::string_view kSetTarget = "norla_network::peer_set::set";

}  // namespace norla_network::peer_set
