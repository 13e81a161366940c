/*
 * Converts transparent addresses between text, structured form and lock scripts. Parsing tries
 * Base58Check first and Bech32 second; encoding picks the format from the address kind, with Tex
 * addresses going through the address library. The thin Base58 and Bech32 wrappers used for this
 * are also callable on their own. Lock scripts map to P2PKH and P2SH addresses and back, while Tex
 * addresses have no lock script here.
 */
#include "norla_chain/transparent/address.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "dravo_address/parse.hpp"
#include "dravo_transparent/address.hpp"
#include "norla_chain/parameters/network.hpp"
#include "platform/base58.hpp"
#include "platform/bech32.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"

namespace norla_chain::transparent {

namespace {

// Counted in characters of text; a text of exactly 128 is still decoded.
constexpr std::size_t kMaxBase58Length = 128;

// Each pair forms the first two payload bytes and decides both kind and network when parsing.
// Regtest has no pair of its own.
constexpr std::uint8_t kP2pkhMain[2] = {0x1C, 0xB8};
constexpr std::uint8_t kP2pkhTest[2] = {0x1D, 0x25};
constexpr std::uint8_t kP2shMain[2] = {0x1C, 0xBD};
constexpr std::uint8_t kP2shTest[2] = {0x1C, 0xBA};

// The address library's network for the address's own network kind (its prefixes follow the kind).
dravo_protocol::NetworkType address_network(NetworkKind k) {
  switch (k) {
    case NetworkKind::Mainnet: return dravo_protocol::NetworkType::Main;
    case NetworkKind::Testnet: return dravo_protocol::NetworkType::Test;
    case NetworkKind::Regtest: return dravo_protocol::NetworkType::Regtest;
  }
  return dravo_protocol::NetworkType::Test;
}

}  // namespace

std::string base58check_encode(std::span<const std::uint8_t> payload) { return platform::base58check_encode(payload); }

std::optional<std::vector<std::uint8_t>> base58check_decode(std::string_view text) {
  // Decoding is quadratic in the length; no address comes near this bound, and longer texts from
  // callers must not cost seconds.
  if (text.size() > kMaxBase58Length) return std::nullopt;
  return platform::base58check_decode(text);
}

namespace {
// Regroups the bytes into five-bit values, padding the last one if needed: 20 bytes are 160 bits
// and fill 32 values exactly, while 21 bytes are 168 bits and need 34 values with two bits of
// padding.
std::string bech32_with(std::string_view hrp, std::span<const std::uint8_t> data8, platform::Bech32Variant variant) {
  std::vector<std::uint8_t> data5;
  (void)platform::bech32_convert_bits(data8, 8, 5, true, data5);
  return platform::bech32_encode_values(hrp, data5, variant);
}
}  // namespace

std::string bech32_encode(std::string_view hrp, std::span<const std::uint8_t> data8) {
  return bech32_with(hrp, data8, platform::Bech32Variant::Bech32);
}

// A unified address has no single text form here and gives nullopt, so callers must handle an
// empty result.
std::optional<std::string> payment_address(const ParsedAddress& a) {
  switch (a.kind) {
    case ParsedAddress::Kind::Transparent: return a.transparent.to_string();
    case ParsedAddress::Kind::Velmont:
      return dravo_address::encode_parsed_address(dravo_address::ParsedAddress::velmont(address_network(a.network_kind), a.velmont));
    case ParsedAddress::Kind::Unified: return std::nullopt;
  }
  return std::nullopt;
}

std::string bech32m_encode(std::string_view hrp, std::span<const std::uint8_t> data8) {
  return bech32_with(hrp, data8, platform::Bech32Variant::Bech32m);
}

// Returns the prefix and the data as bytes, but not which Bech32 variant the text used. A caller
// that cares about the variant cannot learn it from this result.
std::optional<std::pair<std::string, std::vector<std::uint8_t>>> bech32_decode_any(std::string_view text) {
  // Raises the permitted length to 1023 for texts longer than a short address.
  auto decoded = platform::bech32_decode_values(text, 1023);
  if (!decoded) return std::nullopt;
  std::vector<std::uint8_t> data8;
  // Padding is off in this direction, so leftover bits that do not form a whole byte are not
  // turned into an extra one.
  if (!platform::bech32_convert_bits(decoded->values, 5, 8, false, data8)) return std::nullopt;
  return std::make_pair(std::move(decoded->hrp), std::move(data8));
}

// For P2PKH and P2SH the payload is the two prefix bytes and the 20-byte hash, 22 bytes in all.
// Every network but Mainnet uses the test prefixes, so a Regtest address written this way is read
// back as Testnet; Tex addresses keep the difference.
std::string TransparentAddress::to_string() const {
  if (kind == Kind::Tex)
    return dravo_address::encode_parsed_address(dravo_address::ParsedAddress::tex(address_network(network_kind), hash));
  const bool main = network_kind == NetworkKind::Mainnet;
  const std::uint8_t* prefix = kind == Kind::PayToPublicKeyHash ? (main ? kP2pkhMain : kP2pkhTest) : (main ? kP2shMain : kP2shTest);
  std::vector<std::uint8_t> payload(prefix, prefix + 2);
  payload.insert(payload.end(), hash.begin(), hash.end());
  return base58check_encode(payload);
}

// The label of the hash follows the kind, and Tex is the case left over when neither of the other
// two matches.
std::string TransparentAddress::debug() const {
  const char* field = kind == Kind::PayToScriptHash ? "script_hash" : kind == Kind::PayToPublicKeyHash ? "pub_key_hash" : "validating_key_hash";
  return std::string("TransparentAddress { network_kind: ") + std::string(parameters::to_string(network_kind)) + ", " + field + ": \"" +
         platform::hex_encode(hash) + "\" }";
}

// Once a text decodes as Base58Check, the result is decided there: an unknown prefix is an error
// and Bech32 is not tried. A text that fails both decoders reports the Bech32 error, even if it
// was a mistyped Base58 address.
platform::Result<TransparentAddress, SerializationError> transparent_address_from_str(std::string_view text) {
  if (auto payload = base58check_decode(text)) {
    // Needed before the prefix is read and 20 bytes are copied from offset 2, both of which would
    // otherwise run past a short payload.
    if (payload->size() < 22) return platform::err(SerializationError(IoError::unexpected_eof()));
    TransparentAddress a;
    const std::uint8_t p0 = (*payload)[0], p1 = (*payload)[1];
    auto is = [&](const std::uint8_t* p) { return p0 == p[0] && p1 == p[1]; };
    if (is(kP2pkhMain)) a = {TransparentAddress::Kind::PayToPublicKeyHash, NetworkKind::Mainnet, {}};
    else if (is(kP2pkhTest)) a = {TransparentAddress::Kind::PayToPublicKeyHash, NetworkKind::Testnet, {}};
    else if (is(kP2shMain)) a = {TransparentAddress::Kind::PayToScriptHash, NetworkKind::Mainnet, {}};
    else if (is(kP2shTest)) a = {TransparentAddress::Kind::PayToScriptHash, NetworkKind::Testnet, {}};
    else return platform::err(SerializationError::parse("bad t-addr version/type"));
    std::copy(payload->begin() + 2, payload->begin() + 22, a.hash.begin());
    return a;
  }
  auto decoded = bech32_decode_any(text);
  if (!decoded) return platform::err(SerializationError::parse("invalid Bech32 encoding"));
  // The copy below takes the whole payload, so it must match the size of the hash exactly.
  if (decoded->second.size() != 20) return platform::err(SerializationError::parse("unexpected payload length"));
  TransparentAddress a;
  a.kind = TransparentAddress::Kind::Tex;
  // The prefix alone selects the network, and here Regtest has its own.
  if (decoded->first == "tex") a.network_kind = NetworkKind::Mainnet;
  else if (decoded->first == "raroraro") a.network_kind = NetworkKind::Testnet;
  else if (decoded->first == "texregtest") a.network_kind = NetworkKind::Regtest;
  else return platform::err(SerializationError::parse("unknown Bech32 HRP"));
  std::copy(decoded->second.begin(), decoded->second.end(), a.hash.begin());
  return a;
}

// Returns nullopt when the output cannot be converted or its script is not a recognised template.
// The script says nothing about the network, so the caller supplies it; the result is P2PKH or
// P2SH and never Tex.
std::optional<TransparentAddress> transparent_address_from_lock_script(const Output& output, bool mainnet) {
  auto txout = output_to_library_txout(output);
  if (!txout.ok()) return std::nullopt;
  // The address library knows the P2PKH and P2SH templates; every other script pays to no address.
  const auto recognised = dravo_transparent::address_from_script(txout->script_pubkey);
  if (!recognised) return std::nullopt;
  TransparentAddress a;
  a.network_kind = mainnet ? NetworkKind::Mainnet : NetworkKind::Testnet;
  a.kind = recognised->kind == dravo_transparent::TransparentAddress::Kind::PublicKeyHash
               ? TransparentAddress::Kind::PayToPublicKeyHash
               : TransparentAddress::Kind::PayToScriptHash;
  a.hash = recognised->hash;
  return a;
}

// Only the mainnet question is passed on, so an output on Regtest yields an address marked
// Testnet.
std::optional<TransparentAddress> transparent_address_from_lock_script(const Output& output,
                                                                       const parameters::Network& network) {
  return transparent_address_from_lock_script(output, network.is_mainnet());
}

// Rebuilds the script that transparent_address_from_lock_script recognises. The network plays no
// part, so addresses that differ only in network share one script.
std::optional<Script> lock_script_for(const TransparentAddress& a) {
  Script s;
  if (a.kind == TransparentAddress::Kind::PayToPublicKeyHash) {
    // The 0x14 is 20, the length of the hash that follows, which makes the script 3 + 20 + 2 = 25
    // bytes long. The P2SH form below comes to 2 + 20 + 1 = 23.
    s.bytes = {0x76, 0xa9, 0x14};
    s.bytes.insert(s.bytes.end(), a.hash.begin(), a.hash.end());
    s.bytes.push_back(0x88);
    s.bytes.push_back(0xac);
    return s;
  }
  if (a.kind == TransparentAddress::Kind::PayToScriptHash) {
    s.bytes = {0xa9, 0x14};
    s.bytes.insert(s.bytes.end(), a.hash.begin(), a.hash.end());
    s.bytes.push_back(0x87);
    return s;
  }
  // Reached for Tex addresses, so callers cannot assume that every parsed address has a script.
  return std::nullopt;
}

}  // namespace norla_chain::transparent
