#pragma once
// Transparent account keys (BIP 44 m/44'/coin_type'/account'), their scopes, incoming viewing keys,
// address derivation and the two outgoing viewing keys.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "dravo_protocol/network.hpp"
#include "dravo_transparent/address.hpp"
#include "drp32/drp32.hpp"
#include "platform/bip32.hpp"
#include "platform/result.hpp"

namespace dravo_transparent {

using drp32::NonHardenedChildIndex;
using platform::Bip32Error;

// The non-hardened child number below the account key.
class TransparentKeyScope {
 public:
  static const TransparentKeyScope EXTERNAL, INTERNAL, EPHEMERAL;
  // Any value below 2^31; none otherwise.
  static std::optional<TransparentKeyScope> custom(std::uint32_t value);
  std::uint32_t value() const { return v_; }
  // "TransparentKeyScope::EXTERNAL" ... or "TransparentKeyScope(7)".
  std::string debug() const;
  friend bool operator==(TransparentKeyScope, TransparentKeyScope) = default;

 private:
  explicit constexpr TransparentKeyScope(std::uint32_t v) : v_(v) {}
  std::uint32_t v_;
};

// The account private key at m/44'/coin_type'/account'.
struct TransparentAccountPrivKey {
  platform::ExtendedPrivateKey key;
};

// Byte form (65 bytes): chain code, then the compressed public key. Read back it takes depth 3, parent
// fingerprint FF FF FF FF and child number 0 hardened.
struct TransparentAccountPubKey {
  platform::ExtendedPublicKey key;
  std::array<std::uint8_t, 65> to_bytes() const;
  friend bool operator==(const TransparentAccountPubKey& a, const TransparentAccountPubKey& b) {
    return a.to_bytes() == b.to_bytes();
  }
};

// One level below the account public key, for one scope; same 65-byte form.
struct TransparentIncomingViewingKey {
  platform::ExtendedPublicKey key;
  std::array<std::uint8_t, 65> to_bytes() const;
  friend bool operator==(const TransparentIncomingViewingKey& a, const TransparentIncomingViewingKey& b) {
    return a.to_bytes() == b.to_bytes();
  }
};

// The fixed attributes an account-level key read from bytes takes.
platform::ExtendedPublicKey account_level_public_key(std::span<const std::uint8_t, 32> chain_code,
                                                     std::span<const std::uint8_t, 33> public_key);

[[nodiscard]] platform::Result<TransparentAccountPrivKey, Bip32Error> account_priv_key_from_seed(
    const dravo_protocol::WalletNetwork& network, std::span<const std::uint8_t> seed, std::uint32_t account);
TransparentAccountPubKey to_account_pubkey(const TransparentAccountPrivKey& key);
[[nodiscard]] platform::Result<TransparentAccountPubKey, Bip32Error> account_pubkey_from_bytes(
    std::span<const std::uint8_t, 65> bytes);
[[nodiscard]] platform::Result<TransparentIncomingViewingKey, Bip32Error> ivk_from_bytes(
    std::span<const std::uint8_t, 65> bytes);

[[nodiscard]] platform::Result<TransparentIncomingViewingKey, Bip32Error> derive_transparent_external_ivk(
    const TransparentAccountPubKey& key);
[[nodiscard]] platform::Result<TransparentIncomingViewingKey, Bip32Error> derive_transparent_internal_ivk(
    const TransparentAccountPubKey& key);
[[nodiscard]] platform::Result<TransparentIncomingViewingKey, Bip32Error> derive_transparent_ephemeral_ivk(
    const TransparentAccountPubKey& key);
[[nodiscard]] platform::Result<TransparentIncomingViewingKey, Bip32Error> derive_transparent_scope_ivk(
    const TransparentAccountPubKey& key, TransparentKeyScope scope);

// Public child `scope`, then public child `index`: the compressed public key.
[[nodiscard]] platform::Result<std::array<std::uint8_t, 33>, Bip32Error> derive_address_pubkey(
    const TransparentAccountPubKey& key, TransparentKeyScope scope, NonHardenedChildIndex index);
[[nodiscard]] platform::Result<TransparentAddress, Bip32Error> transparent_address_from_pubkey(
    const TransparentIncomingViewingKey& ivk, NonHardenedChildIndex index);
// The first index from 0 whose derivation succeeds.
std::pair<TransparentAddress, NonHardenedChildIndex> transparent_default_address(const TransparentIncomingViewingKey& ivk);

// The secret key of an address: account key, scope child, index child.
[[nodiscard]] platform::Result<platform::ExtendedPrivateKey, Bip32Error> derive_address_secret_key(
    const TransparentAccountPrivKey& key, TransparentKeyScope scope, NonHardenedChildIndex index);

std::array<std::uint8_t, 32> transparent_external_ovk(const TransparentAccountPubKey& key);
std::array<std::uint8_t, 32> transparent_internal_ovk(const TransparentAccountPubKey& key);
// (internal, external)
std::pair<std::array<std::uint8_t, 32>, std::array<std::uint8_t, 32>> transparent_ovks(const TransparentAccountPubKey& key);

}  // namespace dravo_transparent
