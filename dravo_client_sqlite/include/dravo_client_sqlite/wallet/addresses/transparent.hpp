#pragma once
// The transparent receivers of accounts: an account's default transparent address (which older wallets
// may never have stored), the metadata of a transparent address within an account, the owner of a
// transparent address, and whether a stored row derives a given address.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"
#include "dravo_client_sqlite/wallet/addresses/key_scope.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_metadata.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_rows.hpp"

namespace dravo_client_sqlite::wallet {

using DefaultTransparentAddress = std::pair<TransparentAddress, NonHardenedChildIndex>;

// None for a UIVK without a P2PKH item; CorruptedData for a UIVK that does not decode or belongs to
// another network.
[[nodiscard]] StoreResult<std::optional<DefaultTransparentAddress>> uivk_default_transparent_address(
    const WalletNetwork& network, std::string_view uivk_text);
// None when the account does not exist.
[[nodiscard]] StoreResult<std::optional<DefaultTransparentAddress>> account_default_transparent_address(
    sql::Connection& conn, const WalletNetwork& network, const AccountUuid& account);

// The stored row's metadata, or, for the account's default address that was never stored, that of the
// external address at the default index without exposure.
[[nodiscard]] StoreResult<std::optional<TransparentAddressMetadata>> transparent_address_metadata(
    sql::Connection& conn, const WalletNetwork& network, const TransparentGapLimits& limits,
    const AccountUuid& account, const TransparentAddress& address);

[[nodiscard]] StoreResult<std::optional<std::pair<AccountUuid, KeyScope>>> find_transparent_address_owner(
    sql::Connection& conn, const WalletNetwork& network, const TransparentAddress& address);

// The items of a decoded UIVK in typecode order.
std::vector<dravo_address::IvkItem> uivk_items_sorted(const dravo_address::UivkContainer& uivk);
// The external-scope incoming key of a UIVK's 65-byte P2PKH item (chain code, then the compressed public
// key); a public key that does not parse is the key's own error.
[[nodiscard]] platform::Result<dravo_transparent::TransparentIncomingViewingKey, platform::Bip32Error>
transparent_external_ivk(std::span<const std::uint8_t, 65> item);

// The P2PKH address of the non-hardened child below a scope-level key.
[[nodiscard]] platform::Result<TransparentAddress, platform::Bip32Error> transparent_address_at_index(
    const dravo_transparent::TransparentIncomingViewingKey& scope_key, NonHardenedChildIndex index);

// Whether a stored address row (its account's key texts, scope and child index) derives the address
// whose Base58Check text is `target`. Any decoding or derivation failure is no match.
bool row_matches_transparent_address(const WalletNetwork& network, const std::optional<std::string>& ufvk_text,
                                     std::string_view uivk_text, KeyScope scope,
                                     std::optional<std::int64_t> child_index, std::string_view target);

}  // namespace dravo_client_sqlite::wallet
