#pragma once
// An account's unified keys: one spending key per pool from one seed, and the full and incoming viewing
// keys that follow from it, with their unified container items and strings.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dravo_address/unified.hpp"
#include "dravo_keys/derivation.hpp"
#include "dravo_protocol/network.hpp"
#include "dravo_transparent/keys.hpp"
#include "dravo_transparent/multisig.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"
#include "tesmara/keys.hpp"
#include "velmont_crypto/drp32.hpp"

namespace dravo_keys {

using dravo_address::Revision;
using dravo_address::UnifiedDecodingError;
using dravo_address::UnifiedParseError;
using dravo_protocol::WalletNetwork;
using Items = std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>;

struct UnifiedSpendingKey {
  velmont_crypto::ExtendedSpendingKey velmont;   // m/32'/coin_type'/account'
  tesmara::SpendingKey tesmara;                  // m/32'/coin_type'/account' (hardened only)
  dravo_transparent::TransparentAccountPrivKey transparent;  // m/44'/coin_type'/account'
};

using TransparentFvk = std::variant<std::monostate, dravo_transparent::TransparentAccountPubKey,
                                    dravo_transparent::MultisigFullViewingKey>;
using TransparentIvk = std::variant<std::monostate, dravo_transparent::TransparentIncomingViewingKey,
                                    dravo_transparent::MultisigIncomingViewingKey>;

struct UnifiedFullViewingKey {
  std::optional<velmont_crypto::DiversifiableFullViewingKey> velmont;
  std::optional<tesmara::FullViewingKey> tesmara;
  TransparentFvk transparent;
  Items unknown_data;
  Items unknown_metadata;
  std::optional<std::uint32_t> expiry_height;
  std::optional<std::uint64_t> expiry_time;
};

struct UnifiedIncomingViewingKey {
  std::optional<velmont_crypto::VelmontIncomingViewingKey> velmont;
  std::optional<tesmara::IncomingViewingKey> tesmara;
  TransparentIvk transparent;
  Items unknown_data;
  Items unknown_metadata;
  std::vector<std::uint32_t> uninterpreted_typecodes;  // full-key items without an incoming form
  std::optional<std::uint32_t> expiry_height;
  std::optional<std::uint64_t> expiry_time;
  bool has_transparent() const { return !std::holds_alternative<std::monostate>(transparent); }
};

// Why an account's keys could not be derived from a seed: one struct per kind.
namespace key_derivation_error {
struct Tesmara {
  static constexpr std::string_view kName = "Tesmara";
  Drp32DerivationError error{};
  std::string message() const { return "Tesmara error: " + error.message(); }
};
struct Velmont {
  static constexpr std::string_view kName = "Velmont";
  std::string message() const { return "Velmont error: derived an invalid spending key"; }
};
struct Transparent {
  static constexpr std::string_view kName = "Transparent";
  platform::Bip32Error error{};
  std::string message() const { return "Transparent error: " + std::string(error.message()); }
};
struct SeedTooShort {
  static constexpr std::string_view kName = "SeedTooShort";
  std::size_t length = 0;
  std::string message() const { return "DRP 32 seeds MUST be at least 32 bytes"; }
  std::string debug() const { return "SeedTooShort { length: " + std::to_string(length) + " }"; }
};
}  // namespace key_derivation_error
using UnifiedKeyDerivationError =
    platform::ErrorKinds<key_derivation_error::Tesmara, key_derivation_error::Velmont,
                         key_derivation_error::Transparent, key_derivation_error::SeedTooShort>;

// A seed is user input: one shorter than 32 bytes is the SeedTooShort error, checked before anything
// is derived.
[[nodiscard]] platform::Result<UnifiedSpendingKey, UnifiedKeyDerivationError> usk_from_seed(
    const WalletNetwork& network, std::span<const std::uint8_t> seed, std::uint32_t account);
// SeedTooShort for a seed shorter than 32 bytes, Velmont when a key on the path is invalid.
[[nodiscard]] platform::Result<velmont_crypto::ExtendedSpendingKey, UnifiedKeyDerivationError>
velmont_spending_key_from_seed(std::span<const std::uint8_t> seed, std::uint32_t coin_type, std::uint32_t account);

UnifiedFullViewingKey usk_to_ufvk(const UnifiedSpendingKey& usk);
UnifiedIncomingViewingKey ufvk_to_uivk(const UnifiedFullViewingKey& ufvk);

[[nodiscard]] platform::Result<dravo_address::UfvkContainer, std::pair<UnifiedParseError, Revision>> ufvk_container_items(
    const UnifiedFullViewingKey& key, Revision revision);
[[nodiscard]] platform::Result<dravo_address::UivkContainer, std::pair<UnifiedParseError, Revision>> uivk_container_items(
    const UnifiedIncomingViewingKey& key, Revision revision);
// The container of the revision, then its string (the container error on failure).
[[nodiscard]] platform::Result<std::string, UnifiedParseError> encode_ufvk_for_network(const UnifiedFullViewingKey& key,
                                                                                       const WalletNetwork& network,
                                                                                       Revision revision);
[[nodiscard]] platform::Result<std::string, UnifiedParseError> encode_uivk_for_network(
    const UnifiedIncomingViewingKey& key, const WalletNetwork& network, Revision revision);

[[nodiscard]] platform::Result<UnifiedFullViewingKey, UnifiedDecodingError> parse_ufvk_for_network(
    const WalletNetwork& network, std::string_view text);
[[nodiscard]] platform::Result<UnifiedIncomingViewingKey, UnifiedDecodingError> parse_uivk_for_network(
    const WalletNetwork& network, std::string_view text);
// The key of a decoded container's items (the network already checked); an item that is no key of its
// typecode, or a transparent part without an incoming key, is invalid data naming that typecode.
[[nodiscard]] platform::Result<UnifiedFullViewingKey, UnifiedDecodingError> ufvk_from_items(
    const dravo_address::UfvkContainer& container);
[[nodiscard]] platform::Result<UnifiedIncomingViewingKey, UnifiedDecodingError> uivk_from_items(
    const dravo_address::UivkContainer& container);

// True when `self` holds every component of `other` (expiry and metadata not compared).
bool ufvk_contains(const UnifiedFullViewingKey& self, const UnifiedFullViewingKey& other);

}  // namespace dravo_keys
