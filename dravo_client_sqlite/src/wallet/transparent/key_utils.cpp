#include "dravo_client_sqlite/wallet/transparent/key_utils.hpp"

#include <secp256k1.h>

#include <algorithm>
#include <utility>

#include "platform/base58.hpp"

namespace dravo_client_sqlite::wallet::transparent {

namespace {

// Base58 decoding costs grow with the square of the length; an address is 35 characters.
constexpr std::size_t kMaxAddressText = 1023;

bool starts_with(const std::vector<std::uint8_t>& payload, const TransparentPrefix& prefix) {
  return payload.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), payload.begin());
}

PrefixMatch hash_after_prefix(PrefixMatch::Kind kind, const std::vector<std::uint8_t>& payload) {
  PrefixMatch m{kind, {}};
  std::copy(payload.begin() + 2, payload.end(), m.hash.begin());
  return m;
}

}  // namespace

std::optional<dravo_transparent::TransparentAddress> PrefixMatch::address() const {
  using dravo_transparent::TransparentAddress;
  if (kind == Kind::PublicKeyHash) return TransparentAddress::public_key_hash(hash);
  if (kind == Kind::ScriptHash) return TransparentAddress::script_hash(hash);
  return std::nullopt;
}

PrefixMatch match_transparent_prefixes(const TransparentPrefix& p2pkh, const TransparentPrefix& p2sh,
                                       std::string_view text) {
  using K = PrefixMatch::Kind;
  if (text.size() > kMaxAddressText) return PrefixMatch{K::Base58Error, {}};
  auto payload = platform::base58check_decode(text);
  if (!payload) return PrefixMatch{K::Base58Error, {}};
  constexpr std::size_t kLength = 2 + 20;
  if (starts_with(*payload, p2pkh))
    return payload->size() == kLength ? hash_after_prefix(K::PublicKeyHash, *payload) : PrefixMatch{K::Foreign, {}};
  if (starts_with(*payload, p2sh) && payload->size() == kLength) return hash_after_prefix(K::ScriptHash, *payload);
  return PrefixMatch{K::Foreign, {}};
}

std::optional<std::string> p2pk_script_key_address(std::span<const std::uint8_t> key, std::size_t push_length,
                                                   const dravo_protocol::WalletNetwork& network) {
  if ((push_length != 65 && push_length != 33) || key.size() != push_length) return std::nullopt;
  // The library also takes the 65-byte hybrid form (06/07); only the uncompressed form (04) is a key of
  // that length here.
  if (push_length == 65 ? key[0] != 0x04 : (key[0] != 0x02 && key[0] != 0x03)) return std::nullopt;
  secp256k1_pubkey parsed;
  if (!secp256k1_ec_pubkey_parse(secp256k1_context_static, &parsed, key.data(), key.size())) return std::nullopt;
  std::array<std::uint8_t, 33> compressed{};
  std::size_t out_len = compressed.size();
  secp256k1_ec_pubkey_serialize(secp256k1_context_static, compressed.data(), &out_len, &parsed,
                                SECP256K1_EC_COMPRESSED);
  return dravo_transparent::encode_transparent_address(dravo_transparent::pubkey_to_p2pkh_hash(compressed), network);
}

platform::Result<dravo_keys::UnifiedSpendingKey, dravo_keys::UnifiedKeyDerivationError> assemble_unified_spending_key(
    dravo_transparent::TransparentAccountPrivKey transparent, velmont_crypto::ExtendedSpendingKey velmont,
    tesmara::SpendingKey tesmara) {
  auto ivk = dravo_transparent::derive_transparent_external_ivk(dravo_transparent::to_account_pubkey(transparent));
  // On refusal the shielded keys are released with the parameters, their secrets wiped by their own types.
  if (!ivk.ok())
    return platform::err(dravo_keys::UnifiedKeyDerivationError(dravo_keys::key_derivation_error::Transparent{ivk.error()}));
  return dravo_keys::UnifiedSpendingKey{std::move(velmont), std::move(tesmara), std::move(transparent)};
}

}  // namespace dravo_client_sqlite::wallet::transparent
