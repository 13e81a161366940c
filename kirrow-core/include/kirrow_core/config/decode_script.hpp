#pragma once
// `decodescript`'s input check and result: the hex text becomes a script, the script's own P2SH address
// is computed for the wallet's network, and the script describer supplies the rest.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dravo_protocol/network.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace kirrow_core::config {

// What the script describer says about a script.
struct ScriptDescription {
  std::string asm_text;
  std::optional<std::uint8_t> req_sigs;
  std::string type;  // "pubkeyhash", "scripthash", "multisig", "nulldata", "nonstandard", ...
  std::vector<std::string> addresses;
};
// The describer of the transaction methods; it cannot fail.
using ScriptDescriber =
    std::function<ScriptDescription(const dravo_protocol::WalletNetwork&, std::span<const std::uint8_t> script)>;

struct DecodedScript {
  ScriptDescription description;
  std::string p2sh;
  // "asm", "reqSigs" (when given), "type", "addresses" (when not empty), "p2sh".
  platform::json::JsonValue to_json() const;
};

// The JSON-RPC failure of the method: code -22, "Hex decoding failed", no data.
struct DecodeScriptError {
  static constexpr int kCode = -22;
  std::string message = "Hex decoding failed";
};

// Two-byte version prefixes of transparent addresses: the main network's, or every other network's.
struct TransparentPrefixes {
  std::array<std::uint8_t, 2> p2pkh;
  std::array<std::uint8_t, 2> p2sh;
};
TransparentPrefixes transparent_prefixes(const dravo_protocol::WalletNetwork& network);

// Base58Check of the P2SH prefix and HASH160 of the script.
std::string p2sh_address(const dravo_protocol::WalletNetwork& network, std::span<const std::uint8_t> script);

[[nodiscard]] platform::Result<DecodedScript, DecodeScriptError> decode_script_hex(
    const dravo_protocol::WalletNetwork& network, std::string_view hexstring, const ScriptDescriber& describe);

}  // namespace kirrow_core::config
