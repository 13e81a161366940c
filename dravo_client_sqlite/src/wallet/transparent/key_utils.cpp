/*
 * Turns the public key pushed by a pay-to-public-key script into the P2PKH address of that key, or
 * nothing when the push is not a usable key.
 */
#include "dravo_client_sqlite/wallet/transparent/key_utils.hpp"

#include <secp256k1.h>

#include <utility>


namespace dravo_client_sqlite::wallet::transparent {

std::optional<std::string> p2pk_script_key_address(std::span<const std::uint8_t> key, std::size_t push_length,
                                                   const dravo_protocol::WalletNetwork& network) {
  // The sizes are checked first, so the read of key[0] below always has a byte to look at.
  if ((push_length != 65 && push_length != 33) || key.size() != push_length) return std::nullopt;
  // The library also takes the 65-byte hybrid form (06/07); only the uncompressed form (04) is a key of
  // that length here.
  if (push_length == 65 ? key[0] != 0x04 : (key[0] != 0x02 && key[0] != 0x03)) return std::nullopt;
  secp256k1_pubkey parsed;
  if (!secp256k1_ec_pubkey_parse(secp256k1_context_static, &parsed, key.data(), key.size())) return std::nullopt;
  // The hash covers the 33-byte compressed form even when a 65-byte key came in, so both encodings
  // of one point give the same address.
  std::array<std::uint8_t, 33> compressed{};
  std::size_t out_len = compressed.size();
  secp256k1_ec_pubkey_serialize(secp256k1_context_static, compressed.data(), &out_len, &parsed,
                                SECP256K1_EC_COMPRESSED);
  return dravo_transparent::encode_transparent_address(dravo_transparent::pubkey_to_p2pkh_hash(compressed), network);
}

}  // namespace dravo_client_sqlite::wallet::transparent
