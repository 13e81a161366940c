#pragma once
// k-of-n multisignature transparent keys: cosigners' account-level extended public keys and a
// threshold; their addresses are P2SH addresses of sorted multisignature scripts.
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "dravo_transparent/keys.hpp"
#include "platform/panic.hpp"

namespace dravo_transparent {

inline constexpr std::size_t kMaxMultisigKeys = 15;

// An ordered list of keys that can never be empty: the first key is held apart from the rest.
template <class Key>
struct NonEmptyKeys {
  Key first;
  std::vector<Key> rest;

  // Panics on an empty list.
  static NonEmptyKeys from_vector(std::vector<Key> keys) {
    if (keys.empty()) platform::panic("a cosigner key list is never empty");
    NonEmptyKeys out{std::move(keys.front()), {}};
    out.rest.assign(std::make_move_iterator(keys.begin() + 1), std::make_move_iterator(keys.end()));
    return out;
  }
  std::size_t size() const noexcept { return 1 + rest.size(); }
  const Key& operator[](std::size_t i) const { return i == 0 ? first : rest.at(i - 1); }
  friend bool operator==(const NonEmptyKeys&, const NonEmptyKeys&) = default;
};

struct MultisigFullViewingKey {
  std::uint8_t threshold = 1;
  NonEmptyKeys<TransparentAccountPubKey> keys;  // 1..=15, in the order given
  friend bool operator==(const MultisigFullViewingKey&, const MultisigFullViewingKey&) = default;
};

struct MultisigIncomingViewingKey {
  std::uint8_t threshold = 1;
  NonEmptyKeys<TransparentIncomingViewingKey> keys;  // external children, ascending by 65-byte form
  friend bool operator==(const MultisigIncomingViewingKey&, const MultisigIncomingViewingKey&) = default;
};

struct MultisigKeyError {
  enum class Kind : std::uint8_t { NoKeys, TooManyKeys, InvalidThreshold, Decoding };
  Kind kind = Kind::Decoding;
  std::string message() const;
};

struct DescriptorError {
  enum class Kind : std::uint8_t { InvalidKeyExpression, NoPubKeys, TooManyPubKeys, InvalidThreshold };
  Kind kind = Kind::NoPubKeys;
  std::size_t keys = 0, threshold = 0;
};

// Fails for an empty list, more than 15 keys, a zero threshold or fewer keys than the threshold.
[[nodiscard]] platform::Result<MultisigFullViewingKey, MultisigKeyError> multisig_fvk_new(
    std::uint8_t threshold, std::vector<TransparentAccountPubKey> keys);

// sh(sortedmulti(k,@0<suffix>,...,@{n-1}<suffix>))
std::string multisig_wallet_policy_template(std::uint8_t threshold, std::size_t keys, std::string_view suffix);

std::vector<std::uint8_t> multisig_fvk_to_bytes(const MultisigFullViewingKey& key);
std::vector<std::uint8_t> multisig_ivk_to_bytes(const MultisigIncomingViewingKey& key);
// Only the canonical template of the key's own threshold, count and suffix is accepted.
[[nodiscard]] platform::Result<MultisigFullViewingKey, MultisigKeyError> multisig_fvk_from_bytes(
    std::span<const std::uint8_t> bytes);
[[nodiscard]] platform::Result<MultisigIncomingViewingKey, MultisigKeyError> multisig_ivk_from_bytes(
    std::span<const std::uint8_t> bytes);

[[nodiscard]] platform::Result<MultisigIncomingViewingKey, Bip32Error> multisig_derive_external_ivk(
    const MultisigFullViewingKey& key);

// The sorted multisignature redeem script at an index (keys in BIP 67 order).
std::vector<Opcode> multisig_redeem_script_at(const MultisigIncomingViewingKey& key, NonHardenedChildIndex index);
// The P2SH address of that script.
TransparentAddress multisig_address_at(const MultisigIncomingViewingKey& key, NonHardenedChildIndex index);

}  // namespace dravo_transparent
