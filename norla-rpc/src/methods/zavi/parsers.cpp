/*
 * Turns text from a request into fixed-size hashes and owner keys, accepting one canonical
 * spelling of each value so that equal values always arrive as equal text. Failures come back as
 * error objects, with code -8 for hashes and -5 for addresses. Address parsing runs through the
 * encoded-address parser, then re-encodes the result and compares it with the input.
 */
#include "norla_rpc/methods/zavi/parsers.hpp"

#include <algorithm>

#include "norla_chain/parameters/network.hpp"
#include "platform/hex.hpp"

namespace norla_rpc {

platform::Result<ZaviHash, ErrorObject> parse_canonical_hash_hex(std::string_view text) {
  // The canonical form is lower-case only.
  const bool upper = std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'F'; });
  auto bytes = platform::hex_decode(text);
  // All three conditions are tested before the decoded bytes are touched. Exactly 64 digits decode
  // to 32 bytes, which is what keeps the copy below within the hash.
  if (text.size() != 64 || upper || !bytes.ok()) return platform::err(rpc_error(-8, std::string(kCanonicalHashMessage)));
  ZaviHash out{};
  std::copy(bytes.value().begin(), bytes.value().end(), out.begin());
  return out;
}

dravo_address::NetworkType transparent_network_type(const norla_chain::parameters::Network& network) {
  return network.is_mainnet() ? dravo_address::NetworkType::Main : dravo_address::NetworkType::Test;
}

// Keeps the parser's own message and lets the caller choose the code, so the same parser can serve
// methods that report different codes.
platform::Result<dravo_address::ParsedAddress, ErrorObject> map_address_error(
    platform::Result<dravo_address::ParsedAddress, dravo_address::AddressParseError> parsed, std::int32_t code) {
  if (!parsed.ok()) return platform::err(rpc_error(code, parsed.error().message()));
  return std::move(parsed).value();
}

platform::Result<std::vector<ZaviOwner>, ErrorObject> parse_p2pkh_owners(const std::vector<std::string>& texts,
                                                                         const norla_chain::parameters::Network& network) {
  const auto node_type = transparent_network_type(network);
  std::vector<ZaviOwner> owners;
  for (const std::string& text : texts) {
    // A cheap test of length and prefix that turns away other address forms with the
    // canonical-form message before any decoding.
    if (text.size() != 35 || !text.starts_with("tm")) return platform::err(rpc_error(-5, std::string(kCanonicalP2pkhMessage)));
    auto parsed = map_address_error(dravo_address::parse_encoded_address(text), -5);
    if (!parsed.ok()) return platform::err(std::move(parsed).error());
    const auto& a = parsed.value();
    if (a.kind != dravo_address::ParsedAddressKind::P2pkh) return platform::err(rpc_error(-5, std::string(kP2pkhMessage)));
    // The parser ignores surrounding white space; the byte-for-byte comparison refuses it.
    if (a.network != node_type || a.payload.size() != 20 || dravo_address::encode_parsed_address(a) != text)
      return platform::err(rpc_error(-5, std::string(kCanonicalP2pkhMessage)));
    ZaviOwner owner{};
    std::copy(a.payload.begin(), a.payload.end(), owner.begin());
    // Duplicates are dropped and first-seen order is kept: addresses A, B, A give owners A, B. The
    // callers limit the number of texts before this runs, so nine copies of one address still
    // exceed a limit of eight. The linear scan suits such short lists.
    bool seen = false;
    for (const auto& o : owners) seen = seen || o == owner;
    if (!seen) owners.push_back(owner);
  }
  return owners;
}

}  // namespace norla_rpc
