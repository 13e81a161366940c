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

#include "dravo_keys/spending_key_assembly.hpp"
#include "dravo_protocol/network.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/prefix_match.hpp"
#include "platform/result.hpp"

namespace dravo_client_sqlite::wallet::transparent {

// Prefix matching is the heart of the network-bound decoder, which lives with the transparent
// address types.
using dravo_transparent::match_transparent_prefixes;
using dravo_transparent::PrefixMatch;
using dravo_transparent::TransparentPrefix;

// The P2PKH address text of the secp256k1 key a pay-to-public-key script pushes: `push_length` 65
// (uncompressed) or 33 (compressed) and `key` of that length. The address hashes the compressed form, so
// both forms of one key give one address. None for any other length or an invalid key.
std::optional<std::string> p2pk_script_key_address(std::span<const std::uint8_t> key, std::size_t push_length,
                                                   const dravo_protocol::WalletNetwork& network);

// The last step of the seed derivation, beside it in the key library.
using dravo_keys::assemble_unified_spending_key;

}  // namespace dravo_client_sqlite::wallet::transparent
