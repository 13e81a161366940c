#pragma once
// Rows of the `addresses` table: what the columns hold, the upsert of a diversified (unified) address,
// and the storing of derived transparent addresses with the adoption of imported rows that hold the
// same receiver.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dravo_transparent/address.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/addresses/key_scope.hpp"
#include "dravo_client_sqlite/wallet/accounts/viewing_keys.hpp"

namespace dravo_client_sqlite::wallet {

using dravo_keys::WalletAddress;
using dravo_transparent::TransparentAddress;
using drp32::NonHardenedChildIndex;

// Bits of `addresses.receiver_flags`.
inline constexpr std::int64_t kReceiverP2pkh = 1;
inline constexpr std::int64_t kReceiverP2sh = 2;
inline constexpr std::int64_t kReceiverVelmont = 4;
inline constexpr std::int64_t kReceiverTesmara = 8;

// The OR of the unified address's receivers; unknown receivers add nothing.
std::int64_t unified_receiver_flags(const UnifiedAddress& address);
// The flags of any wallet address kind (TEX counts as P2PKH).
std::int64_t address_receiver_flags(const WalletAddress& address);

// The 11 bytes reversed, as stored in `diversifier_index_be`.
sql::Blob diversifier_index_be(const DiversifierIndex& index);
// NULL gives none; CorruptedData "Diversifier index is not an 11-byte value" for a blob of another
// length. The account store and the migrations read stored indexes through this one rule.
[[nodiscard]] StoreResult<std::optional<DiversifierIndex>> diversifier_index_from_be(const std::optional<sql::Blob>& blob);
// The non-hardened child index a stored index denotes; NULL gives none. CorruptedData "Unexpected
// hardened index for transparent address." when it is none.
[[nodiscard]] StoreResult<std::optional<NonHardenedChildIndex>> transparent_child_index_from_be(
    const std::optional<sql::Blob>& blob);

// A stored unified address text for the wallet's network.
[[nodiscard]] platform::Result<UnifiedAddress, KeyDecodingError> decode_stored_unified_address(
    const WalletNetwork& network, std::string_view text);
// "Invalid Tesmara receiver in Unified Address" for typecode 3, else the Velmont text.
std::string invalid_receiver_text(std::uint32_t typecode);

// Inserts or merges the external-scope row of the account at the index; the row id. The exposure
// height only moves earlier; a forced upsert replaces the address of a row that was never exposed and
// fails with DiversifierIndexReuse over an exposed row holding another address.
[[nodiscard]] StoreResult<std::int64_t> upsert_address(sql::Connection& conn, const WalletNetwork& network,
                                                       std::int64_t account_id, const DiversifierIndex& index,
                                                       const UnifiedAddress& address,
                                                       std::optional<std::uint32_t> exposed_at_height,
                                                       bool force_update_address);

// One derived address of a transparent key scope.
struct DerivedAddress {
  WalletAddress address;  // unified for the external scope, the P2PKH receiver otherwise
  TransparentAddress receiver;
  NonHardenedChildIndex child_index = NonHardenedChildIndex::zero();
};

// The addresses of [start, end) of the scope, ascending. Nothing for an account without a transparent
// full viewing key, unless `require_key` asks for the internal or ephemeral key (KeyNotAvailable).
[[nodiscard]] platform::Result<std::vector<DerivedAddress>, AddressGenerationError> derive_address_range(
    const std::optional<UnifiedFullViewingKey>& ufvk, std::uint32_t key_scope, const AddressRequest& request,
    std::uint32_t start, std::uint32_t end, bool require_key);

// Writes one row per item; an imported (foreign) row with the same receiver is taken over by the
// account, and its outputs and notes move with it.
[[nodiscard]] StoreResult<platform::Unit> store_address_range(sql::Connection& conn, const WalletNetwork& network,
                                                              std::int64_t account_id, std::uint32_t key_scope,
                                                              const std::vector<DerivedAddress>& items);

[[nodiscard]] StoreResult<platform::Unit> generate_address_range(sql::Connection& conn, const WalletNetwork& network,
                                                                 std::int64_t account_id,
                                                                 const std::optional<UnifiedFullViewingKey>& ufvk,
                                                                 std::uint32_t key_scope, const AddressRequest& request,
                                                                 std::uint32_t start, std::uint32_t end,
                                                                 bool require_key);

// The same after loading the account's key; AccountUnknown when the row is gone.
[[nodiscard]] StoreResult<platform::Unit> generate_address_for_account(sql::Connection& conn,
                                                                       const WalletNetwork& network,
                                                                       std::int64_t account_id, std::uint32_t key_scope,
                                                                       const AddressRequest& request,
                                                                       std::uint32_t start, std::uint32_t end,
                                                                       bool require_key);

// Tesmara allow, Velmont allow, P2PKH require: the request of gap windows and handed-out ranges.
AddressRequest transparent_bearing_request();
// All three allowed: account creation's range below the default address.
AddressRequest allow_all_request();

}  // namespace dravo_client_sqlite::wallet
