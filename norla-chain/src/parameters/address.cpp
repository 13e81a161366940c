/*
 * Turns payout address text into a network, kind and 20-byte hash, and back into text or a locking
 * script. Both parse and direct construction go through from_parts, so the network is normalised
 * in one place.
 */
#include "norla_chain/parameters/address.hpp"

#include <algorithm>
#include <cstring>

#include "norla_chain/transparent/address.hpp"

namespace norla_chain::parameters {

platform::Result<PayoutAddress, SerializationError> PayoutAddress::parse(std::string_view text) {
  auto parsed = transparent::transparent_address_from_str(text);
  if (!parsed.ok()) return platform::err(parsed.error());
  const auto& t = parsed.value();
  // A kind that is neither TEX nor pay-to-script-hash falls through to pay-to-public-key-hash.
  const Kind kind = t.kind == transparent::TransparentAddress::Kind::Tex ? Kind::Tex
                    : t.kind == transparent::TransparentAddress::Kind::PayToScriptHash ? Kind::PayToScriptHash
                                                                                       : Kind::PayToPublicKeyHash;
  return from_parts(t.network_kind, kind, t.hash);
}

PayoutAddress PayoutAddress::from_parts(NetworkKind network, Kind kind, const std::array<std::uint8_t, 20>& hash) {
  PayoutAddress a;
  // Base58 regtest addresses use the test-network prefixes; TEX addresses have a regtest prefix.
  a.network_ = network == NetworkKind::Mainnet || kind == Kind::Tex ? network : NetworkKind::Testnet;
  a.kind_ = kind;
  a.hash_ = hash;
  return a;
}

std::vector<std::uint8_t> PayoutAddress::lock_script() const {
  const bool p2sh = kind_ == Kind::PayToScriptHash;
  // The sizes are exact: 2 + 20 + 1 = 23 bytes for a script hash and 3 + 20 + 2 = 25 otherwise. A
  // TEX address takes the 25-byte form, the same as a public key hash.
  std::vector<std::uint8_t> s(p2sh ? 23 : 25);
  std::size_t i = 0;
  if (!p2sh) s[i++] = 0x76;
  s[i++] = 0xA9;
  // 0x14 is 20, the length of the hash that follows.
  s[i++] = 0x14;
  for (auto b : hash_) s[i++] = b;
  if (p2sh) {
    s[i] = 0x87;
  } else {
    s[i++] = 0x88;
    s[i] = 0xAC;
  }
  return s;
}

std::string PayoutAddress::to_string() const {
  transparent::TransparentAddress t;
  t.kind = kind_ == Kind::Tex ? transparent::TransparentAddress::Kind::Tex
           : kind_ == Kind::PayToScriptHash ? transparent::TransparentAddress::Kind::PayToScriptHash
                                            : transparent::TransparentAddress::Kind::PayToPublicKeyHash;
  t.network_kind = network_;
  t.hash = hash_;
  return t.to_string();
}

}  // namespace norla_chain::parameters
