#pragma once
// Matching a Base58Check text against one network's two transparent prefixes: the heart of
// `decode_transparent_address`, and shared with the wallet store.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "dravo_transparent/address.hpp"

namespace dravo_transparent {

using TransparentPrefix = std::array<std::uint8_t, 2>;

// What a text decodes to under one network's two prefixes. Bad input is an outcome, never a failure.
struct PrefixMatch {
  enum class Kind : std::uint8_t { Base58Error, PublicKeyHash, ScriptHash, Foreign };
  Kind kind = Kind::Foreign;
  std::array<std::uint8_t, 20> hash{};  // PublicKeyHash, ScriptHash
  // The address for the two matching kinds.
  std::optional<TransparentAddress> address() const;
  friend bool operator==(const PrefixMatch&, const PrefixMatch&) = default;
};

// A payload under the P2PKH prefix is P2PKH with exactly 20 bytes after it and foreign otherwise (the
// P2SH prefix is not tried for it); P2SH likewise; any other payload is foreign. Texts over 1,023
// characters are a Base58Check error before decoding (its cost grows with the square of the length).
PrefixMatch match_transparent_prefixes(const TransparentPrefix& p2pkh, const TransparentPrefix& p2sh,
                                       std::string_view text);

}  // namespace dravo_transparent
