#pragma once
// The zAVI methods' parameter parsers: hashes and owner addresses are accepted in one canonical text
// form only, so a value copied from an answer can be sent back unchanged and nothing else is.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dravo_address/parse.hpp"
#include "norla_rpc/envelope.hpp"
#include "platform/result.hpp"

namespace norla_chain::parameters {
class Network;
}

namespace norla_rpc {

using ZaviHash = std::array<std::uint8_t, 32>;
using ZaviOwner = std::array<std::uint8_t, 20>;

inline constexpr std::string_view kCanonicalHashMessage = "expected a canonical lowercase 32-byte hex hash";
inline constexpr std::string_view kCanonicalP2pkhMessage = "expected a canonical Brelm P2PKH address";
inline constexpr std::string_view kP2pkhMessage = "expected a Brelm P2PKH address";

// A server error with a legacy code and no data.
inline ErrorObject rpc_error(std::int32_t code, std::string message) {
  return ErrorObject{code, std::move(message), std::nullopt};
}

// Exactly 64 characters of 0-9 and a-f, decoded in text order (no reversal); otherwise -8.
[[nodiscard]] platform::Result<ZaviHash, ErrorObject> parse_canonical_hash_hex(std::string_view text);

// The owner hashes of canonical P2PKH address texts of the node's network kind, duplicates dropped, in
// first-appearance order; the first bad text ends it with -5. The caller counts the texts beforehand.
[[nodiscard]] platform::Result<std::vector<ZaviOwner>, ErrorObject> parse_p2pkh_owners(
    const std::vector<std::string>& texts, const norla_chain::parameters::Network& network);

// An address parse failure as an RPC error with `code` and the parser's text.
[[nodiscard]] platform::Result<dravo_address::ParsedAddress, ErrorObject> map_address_error(
    platform::Result<dravo_address::ParsedAddress, dravo_address::AddressParseError> parsed, std::int32_t code);

// The address encoding kind of a node network: test kind on every configured network.
dravo_address::NetworkType transparent_network_type(const norla_chain::parameters::Network& network);

}  // namespace norla_rpc
