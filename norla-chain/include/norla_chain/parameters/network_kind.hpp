#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace norla_chain::parameters {

enum class NetworkKind : std::uint8_t { Mainnet, Testnet, Regtest };

// "Mainnet", "Testnet", "Regtest" (debug, display and serialized name).
std::string_view to_string(NetworkKind kind);
// Serialized form: the exact name, or the index "0" to "2".
std::optional<NetworkKind> network_kind_from_name(std::string_view name);

}  // namespace norla_chain::parameters
