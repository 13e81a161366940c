#pragma once
// An account row of the wallet store and what the store derives from it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "drp32/drp32.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/accounts/viewing_keys.hpp"

namespace dravo_client_sqlite::wallet {

using AccountRowId = std::int64_t;
using AccountUuid = std::array<std::uint8_t, 16>;

inline constexpr std::uint32_t kAccountKindDerived = 0;
inline constexpr std::uint32_t kAccountKindImported = 1;

struct Drp32Derivation {
  drp32::SeedFingerprint seed_fingerprint;
  std::uint32_t account_index = 0;  // below 2^31
  friend bool operator==(const Drp32Derivation&, const Drp32Derivation&) = default;
};

// The imported account can spend; its seed coordinates only when both were stored.
struct ImportedSpending {
  std::optional<Drp32Derivation> derivation;
  friend bool operator==(const ImportedSpending&, const ImportedSpending&) = default;
};
struct ImportedViewOnly {
  friend bool operator==(const ImportedViewOnly&, const ImportedViewOnly&) = default;
};
using ImportedKeyUse = std::variant<ImportedSpending, ImportedViewOnly>;

struct DerivedAccount {
  Drp32Derivation derivation;
  std::optional<std::string> key_source;
  friend bool operator==(const DerivedAccount&, const DerivedAccount&) = default;
};
struct ImportedAccount {
  ImportedKeyUse purpose;
  std::optional<std::string> key_source;
  friend bool operator==(const ImportedAccount&, const ImportedAccount&) = default;
};
using AccountOrigin = std::variant<DerivedAccount, ImportedAccount>;

// Full (a UFVK) or incoming (a UIVK).
using AccountViewingKey = std::variant<UnifiedFullViewingKey, UnifiedIncomingViewingKey>;

struct Account {
  AccountRowId id = 0;
  std::optional<std::string> name;
  AccountUuid uuid{};
  AccountOrigin kind;
  AccountViewingKey viewing_key;
  std::uint32_t birthday = 0;

  const Drp32Derivation* derivation() const;  // derived accounts only
  bool is_derived() const { return std::holds_alternative<DerivedAccount>(kind); }
};

// The columns every account read selects, in this order; the decoder finds them by name.
inline constexpr const char* kAccountColumns =
    "id, name, uuid, account_kind, hd_seed_fingerprint, hd_account_index, dravod_legacy_address_index, key_source, "
    "ufvk, uivk, has_spend_key, birthday_height";

// One row carrying the account columns; column-conversion failures are DbError, inconsistent or
// undecodable values CorruptedData.
[[nodiscard]] StoreResult<Account> decode_account_row(const sql::Row& row, const WalletNetwork& network);

[[nodiscard]] StoreResult<AccountOrigin> decode_account_source(std::uint32_t account_kind,
                                                               const std::optional<std::array<std::uint8_t, 32>>& fingerprint,
                                                               std::optional<std::uint32_t> account_index,
                                                               bool has_spend_key,
                                                               std::optional<std::string> key_source);

// The stored UIVK, or the one derived from the stored UFVK.
UnifiedIncomingViewingKey account_uivk(const AccountViewingKey& key);
// The first address of the account's UIVK from diversifier index 0.
[[nodiscard]] AddressSearchResult account_default_address(const AccountViewingKey& key, const AddressRequest& request);

// The per-account item caches that the look-up by viewing key matches on.
struct IvkItemCaches {
  std::optional<sql::Blob> tesmara;  // 64 bytes: diversifier key, incoming viewing key scalar
  std::optional<sql::Blob> velmont;  // 64 bytes: diversifier key, incoming viewing key
  std::optional<sql::Blob> p2pkh;    // 65 bytes: chain code, compressed public key
};
IvkItemCaches ivk_item_caches(const UnifiedIncomingViewingKey& uivk);

}  // namespace dravo_client_sqlite::wallet
