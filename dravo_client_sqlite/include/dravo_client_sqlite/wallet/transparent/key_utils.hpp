#pragma once
// Transparent key and address utilities shared by the store and the RPC layer: matching a Base58Check
// payload against a network's two prefixes, the P2PKH address of a pay-to-public-key script's key, and
// the last step of building an account's unified spending key from a seed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dravo_keys/unified_keys.hpp"
#include "dravo_protocol/network.hpp"
#include "dravo_transparent/address.hpp"
#include "platform/result.hpp"

namespace dravo_client_sqlite::wallet::transparent {

using TransparentPrefix = std::array<std::uint8_t, 2>;

// What a text decodes to under one network's prefixes. Bad input is an outcome, never a failure.
struct PrefixMatch {
  enum class Kind : std::uint8_t { Base58Error, PublicKeyHash, ScriptHash, Foreign };
  Kind kind = Kind::Foreign;
  std::array<std::uint8_t, 20> hash{};  // PublicKeyHash, ScriptHash
  // The address for the two matching kinds.
  std::optional<dravo_transparent::TransparentAddress> address() const;
  friend bool operator==(const PrefixMatch&, const PrefixMatch&) = default;
};

// A payload under the P2PKH prefix is P2PKH with exactly 20 bytes after it and foreign otherwise (the
// P2SH prefix is not tried for it); P2SH likewise; any other payload is foreign.
PrefixMatch match_transparent_prefixes(const TransparentPrefix& p2pkh, const TransparentPrefix& p2sh,
                                       std::string_view text);

// The P2PKH address text of the secp256k1 key a pay-to-public-key script pushes: `push_length` 65
// (uncompressed) or 33 (compressed) and `key` of that length. The address hashes the compressed form, so
// both forms of one key give one address. None for any other length or an invalid key.
std::optional<std::string> p2pk_script_key_address(std::span<const std::uint8_t> key, std::size_t push_length,
                                                   const dravo_protocol::WalletNetwork& network);

// The account's unified spending key, refused (the transparent derivation error) when the transparent
// account key yields no external incoming viewing key. The keys are taken over (move them in), so on
// refusal they are released, and wiped, here.
[[nodiscard]] platform::Result<dravo_keys::UnifiedSpendingKey, dravo_keys::UnifiedKeyDerivationError>
assemble_unified_spending_key(dravo_transparent::TransparentAccountPrivKey transparent,
                              velmont_crypto::ExtendedSpendingKey velmont, tesmara::SpendingKey tesmara);

}  // namespace dravo_client_sqlite::wallet::transparent
