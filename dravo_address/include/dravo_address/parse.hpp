#pragma once
// Network-free address strings: any address text reads into a network type, a kind and its raw payload,
// and writes back. Checking an address against the wallet's network is the wallet layer's job.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dravo_address/unified.hpp"

namespace dravo_address {

enum class ParsedAddressKind : std::uint8_t { Mulvec, Velmont, Unified, P2pkh, P2sh, Tex };
// "Mulvec", "Velmont", "Unified", "P2pkh", "P2sh", "Tex".
std::string_view parsed_address_kind_name(ParsedAddressKind kind);

struct ParsedAddress {
  NetworkType network = NetworkType::Main;
  ParsedAddressKind kind = ParsedAddressKind::P2pkh;
  // Mulvec: 64 bytes; Velmont: 43 (diversifier, transmission key; not checked); P2pkh, P2sh, Tex: 20.
  std::vector<std::uint8_t> payload;
  std::optional<UnifiedAddressContainer> unified;  // Unified only

  static ParsedAddress mulvec(NetworkType n, const std::array<std::uint8_t, 64>& b) { return fixed(n, ParsedAddressKind::Mulvec, b); }
  static ParsedAddress velmont(NetworkType n, const std::array<std::uint8_t, 43>& b) { return fixed(n, ParsedAddressKind::Velmont, b); }
  static ParsedAddress p2pkh(NetworkType n, const std::array<std::uint8_t, 20>& b) { return fixed(n, ParsedAddressKind::P2pkh, b); }
  static ParsedAddress p2sh(NetworkType n, const std::array<std::uint8_t, 20>& b) { return fixed(n, ParsedAddressKind::P2sh, b); }
  static ParsedAddress tex(NetworkType n, const std::array<std::uint8_t, 20>& b) { return fixed(n, ParsedAddressKind::Tex, b); }
  static ParsedAddress from_unified(NetworkType n, UnifiedAddressContainer c) {
    return ParsedAddress{n, ParsedAddressKind::Unified, {}, std::move(c)};
  }
  friend bool operator==(const ParsedAddress&, const ParsedAddress&) = default;

 private:
  template <std::size_t N>
  static ParsedAddress fixed(NetworkType n, ParsedAddressKind k, const std::array<std::uint8_t, N>& b) {
    return ParsedAddress{n, k, std::vector<std::uint8_t>(b.begin(), b.end()), std::nullopt};
  }
};

struct AddressParseError {
  enum class Kind : std::uint8_t { InvalidEncoding, NotDravo, Unified };
  Kind kind = Kind::NotDravo;
  UnifiedParseError unified;  // Kind::Unified: never InvalidEncoding, NotUnified or UnknownPrefix
  // "Invalid encoding", "Not a Dravo address", or the unified error's own text.
  std::string message() const;
  friend bool operator==(const AddressParseError&, const AddressParseError&) = default;
};

// Reads any address text (surrounding Unicode white space ignored). The order of attempts (unified,
// Bech32, Bech32m, Base58Check) decides the error a malformed text gets.
[[nodiscard]] platform::Result<ParsedAddress, AddressParseError> parse_encoded_address(std::string_view text);

// Writes the address back: Base58Check with the main prefix for Main and the test prefix otherwise,
// Bech32/Bech32m with the network's HRP, or the unified container encoding.
std::string encode_parsed_address(const ParsedAddress& address);

// Removes leading and trailing Unicode White_Space from UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace dravo_address
