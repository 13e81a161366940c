#pragma once
// The legacy signed-message format of transparent P2PKH addresses: the framed message hash and the
// check of a Base64 compact recoverable signature against an address.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "dravo_protocol/network.hpp"
#include "platform/jsonrpc/envelope.hpp"
#include "platform/result.hpp"

namespace kirrow_core::json_rpc {

// Double SHA-256 over the byte 22, "Dravo Signed Message:\n", the message length as a CompactSize and
// the message bytes; none above 2^25 bytes (the CompactSize bound of the hash writer).
std::optional<std::array<std::uint8_t, 32>> signed_message_hash(std::string_view message);

// True exactly when the signature recovers a compressed key whose P2PKH hash is the address's. Errors:
// -3 for an address that is not a transparent address of the network or is P2SH, and for the headers of
// uncompressed keys (27 to 30); -5 for text that is not Base64. Every other mismatch is false.
[[nodiscard]] platform::Result<bool, platform::jsonrpc::ErrorObject> verify_message_signature(
    const dravo_protocol::WalletNetwork& network, std::string_view address, std::string_view signature,
    std::string_view message);

}  // namespace kirrow_core::json_rpc
