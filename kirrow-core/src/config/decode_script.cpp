// decodescript: strict hex, then the script's P2SH address and its description.
#include <utility>

#include "kirrow_core/config/decode_script.hpp"
#include "platform/base58.hpp"
#include "platform/bip32.hpp"
#include "platform/hex.hpp"

namespace kirrow_core::config {

// Mainnet has its own pair of prefixes and all other network kinds share the second pair, so
// addresses from those networks cannot be told apart by prefix.
TransparentPrefixes transparent_prefixes(const dravo_protocol::WalletNetwork& network) {
  if (network.kind() == dravo_protocol::WalletNetwork::Kind::Main) return {{0x1C, 0xB8}, {0x1C, 0xBD}};
  return {{0x1D, 0x25}, {0x1C, 0xBA}};
}

// Hashes the whole script, whatever its type. The payload is the 2-byte prefix followed by the
// 20-byte hash, 22 bytes in all, and the order matters because the checksum and the leading
// characters of the address depend on it.
std::string p2sh_address(const dravo_protocol::WalletNetwork& network, std::span<const std::uint8_t> script) {
  const auto hash = platform::hash160(script);
  const auto prefix = transparent_prefixes(network).p2sh;
  std::vector<std::uint8_t> payload(prefix.begin(), prefix.end());
  payload.insert(payload.end(), hash.begin(), hash.end());
  return platform::base58check_encode(payload);
}

platform::Result<DecodedScript, DecodeScriptError> decode_script_hex(const dravo_protocol::WalletNetwork& network,
                                                                     std::string_view hexstring,
                                                                     const ScriptDescriber& describe) {
  auto decoded = platform::hex_decode(hexstring);
  // Bad hex is the one failure reported here, and it carries no detail. The script is not
  // validated beyond this; interpreting it is left to the `describe` callback.
  if (!decoded.ok()) return platform::err(DecodeScriptError{});
  const std::vector<std::uint8_t> script = std::move(decoded).value();
  DecodedScript out;
  out.p2sh = p2sh_address(network, script);
  out.description = describe(network, script);
  return out;
}

// Members are appended in the order asm, reqSigs, type, addresses, p2sh. Unknown signature counts
// and empty address lists are left out rather than written as null or an empty array, so readers
// must treat both keys as optional.
platform::json::JsonValue DecodedScript::to_json() const {
  using namespace platform::json;
  std::vector<std::pair<std::string, JsonValue>> m;
  m.emplace_back("asm", json_string(description.asm_text));
  if (description.req_sigs) m.emplace_back("reqSigs", json_uint(*description.req_sigs));
  m.emplace_back("type", json_string(description.type));
  if (!description.addresses.empty()) {
    std::vector<JsonValue> a;
    for (const auto& s : description.addresses) a.push_back(json_string(s));
    m.emplace_back("addresses", json_array(std::move(a)));
  }
  m.emplace_back("p2sh", json_string(p2sh));
  return json_object(std::move(m));
}

}  // namespace kirrow_core::config
