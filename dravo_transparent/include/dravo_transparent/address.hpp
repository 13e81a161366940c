#pragma once
// Transparent addresses: the two kinds, the locking scripts that pay to them, the key hash, the
// recognition of a locking script, and the Base58Check strings of the wallet's network.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dravo_protocol/network.hpp"
#include "dravo_transparent/script.hpp"
#include "platform/result.hpp"

namespace dravo_transparent {

struct TransparentAddress {
  enum class Kind : std::uint8_t { PublicKeyHash, ScriptHash };
  Kind kind = Kind::PublicKeyHash;
  std::array<std::uint8_t, 20> hash{};

  static TransparentAddress public_key_hash(const std::array<std::uint8_t, 20>& h) { return {Kind::PublicKeyHash, h}; }
  static TransparentAddress script_hash(const std::array<std::uint8_t, 20>& h) { return {Kind::ScriptHash, h}; }
  // PublicKeyHash("<40 hex digits>") / ScriptHash("...")
  std::string debug() const;
  friend auto operator<=>(const TransparentAddress&, const TransparentAddress&) = default;
};

// A serialized script as carried in a transaction.
struct Script {
  std::vector<std::uint8_t> bytes;
  std::string debug() const;  // Script("<hex>")
  // The alternate form: Script([item, item, ...]) with each item parsed in turn, or its parse error.
  std::string pretty_debug() const;
  friend bool operator==(const Script&, const Script&) = default;
};

std::array<std::uint8_t, 20> hash160(std::span<const std::uint8_t> data);
// P2PKH address of a 33-byte compressed public key.
TransparentAddress pubkey_to_p2pkh_hash(std::span<const std::uint8_t, 33> compressed);

// P2PKH: OP_DUP OP_HASH160 <20> OP_EQUALVERIFY OP_CHECKSIG; P2SH: OP_HASH160 <20> OP_EQUAL.
std::vector<Opcode> transparent_address_script(const TransparentAddress& address);
Script transparent_address_script_bytes(const TransparentAddress& address);
// The address a parsed locking script pays to: P2PKH or P2SH class, none for every other class.
std::optional<TransparentAddress> script_pubkey_address(std::span<const Opcode> items);
// The same over raw bytes: exactly the 25-byte P2PKH and 23-byte P2SH templates.
std::optional<TransparentAddress> address_from_script(std::span<const std::uint8_t> script);

struct TransparentDecodeError {
  enum class Kind : std::uint8_t { Base58, NotTransparent } kind = Kind::Base58;
  std::string text;  // NotTransparent: the text as given
  std::string message() const;
};
// Base58Check with the wallet network's prefixes (main: 1CB8 / 1CBD; every other network: 1D25 / 1CBA).
[[nodiscard]] platform::Result<TransparentAddress, TransparentDecodeError> decode_transparent_address(
    const dravo_protocol::WalletNetwork& network, std::string_view text);
std::string encode_transparent_address(const TransparentAddress& address, const dravo_protocol::WalletNetwork& network);

}  // namespace dravo_transparent
