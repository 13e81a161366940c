#pragma once
// Stored viewing-key texts to key objects for the wallet's network and back, and the address searches
// the account code needs.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "dravo_address/unified.hpp"
#include "dravo_keys/address.hpp"
#include "dravo_keys/address_generation.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_protocol/network.hpp"
#include "platform/result.hpp"

namespace dravo_client_sqlite::wallet {

using dravo_keys::AddressGenerationError;
using dravo_keys::DiversifierIndex;
using dravo_keys::ReceiverRequirement;
using dravo_keys::ReceiverRequirements;
using dravo_keys::UnifiedAddress;
using dravo_keys::UnifiedFullViewingKey;
using dravo_keys::UnifiedIncomingViewingKey;
using dravo_protocol::NetworkType;
using dravo_protocol::WalletNetwork;
// Per receiver kind a requirement, or every receiver the key can provide.
using AddressRequest = dravo_keys::UnifiedAddressRequest;
using KeyDecodingError = dravo_address::UnifiedDecodingError;
using AddressSearchResult = platform::Result<std::pair<UnifiedAddress, DiversifierIndex>, AddressGenerationError>;

// The request for every receiver the key supports.
inline AddressRequest all_available_request() { return dravo_keys::AllAvailableKeys{}; }

// The stored text for the wallet's network; a key of another network kind is NetworkMismatch.
[[nodiscard]] platform::Result<UnifiedFullViewingKey, KeyDecodingError> ufvk_from_encoding(const WalletNetwork& network,
                                                                                          std::string_view text);
[[nodiscard]] platform::Result<UnifiedIncomingViewingKey, KeyDecodingError> uivk_from_encoding(
    const WalletNetwork& network, std::string_view text);

// The request with the all-available form resolved for this key; a required receiver the key lacks is
// ReceiverTypeNotSupported naming its typecode (Tesmara 3, Velmont 2, transparent 0).
[[nodiscard]] platform::Result<ReceiverRequirements, AddressGenerationError> resolve_address_request(
    const UnifiedIncomingViewingKey& key, const AddressRequest& request);

// The first index at or after `start` that yields an address; indexes without a valid Velmont
// diversifier are skipped, and running off the end of the index space is DiversifierSpaceExhausted.
[[nodiscard]] AddressSearchResult find_address(const UnifiedIncomingViewingKey& key, DiversifierIndex start,
                                               const AddressRequest& request);
[[nodiscard]] AddressSearchResult uivk_default_address(const UnifiedIncomingViewingKey& key,
                                                       const AddressRequest& request);
[[nodiscard]] AddressSearchResult ufvk_default_address(const UnifiedFullViewingKey& key, const AddressRequest& request);

// The indexes at which the key produced the address's shielded receivers (none, one, or one per pool
// when they differ).
std::set<DiversifierIndex> address_diversifier_indexes(const UnifiedIncomingViewingKey& key,
                                                       const UnifiedAddress& address);

// ---- texts of viewing keys ----
// In the given revision, or the container error of that revision.
[[nodiscard]] platform::Result<std::string, dravo_address::UnifiedParseError> encode_ufvk_revision(
    const UnifiedFullViewingKey& key, NetworkType network, dravo_address::Revision revision);
[[nodiscard]] platform::Result<std::string, dravo_address::UnifiedParseError> encode_ufvk_revision(
    const UnifiedFullViewingKey& key, const WalletNetwork& network, dravo_address::Revision revision);
[[nodiscard]] platform::Result<std::string, dravo_address::UnifiedParseError> encode_uivk_revision(
    const UnifiedIncomingViewingKey& key, const WalletNetwork& network, dravo_address::Revision revision);
// Revision 0 when the key fits it, else revision 1 (whose error is the one returned).
[[nodiscard]] platform::Result<std::string, dravo_address::UnifiedParseError> encode_ufvk_string(
    const UnifiedFullViewingKey& key, const WalletNetwork& network);
[[nodiscard]] platform::Result<std::string, dravo_address::UnifiedParseError> encode_uivk_string(
    const UnifiedIncomingViewingKey& key, const WalletNetwork& network);

}  // namespace dravo_client_sqlite::wallet
