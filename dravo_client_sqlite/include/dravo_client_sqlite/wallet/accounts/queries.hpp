#pragma once
// Read operations on the accounts table. They run inside the caller's transaction and never write.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"

namespace dravo_client_sqlite::wallet {

// Which key components an account's UIVK holds.
struct AccountKeyKinds {
  std::uint8_t velmont = 0;      // 1 when present
  std::uint8_t tesmara = 0;      // 1 when present
  std::uint8_t transparent = 2;  // 0 P2PKH, 1 P2SH, 2 none
  friend bool operator==(const AccountKeyKinds&, const AccountKeyKinds&) = default;
};

[[nodiscard]] StoreResult<std::optional<Account>> get_account(sql::Connection& conn, const WalletNetwork& network,
                                                              const AccountUuid& uuid);
[[nodiscard]] StoreResult<std::optional<Account>> get_account_by_id(sql::Connection& conn, const WalletNetwork& network,
                                                                    AccountRowId id);
// The account sharing at least one of the key's Tesmara, Velmont or P2PKH components; several such
// accounts are CorruptedData.
[[nodiscard]] StoreResult<std::optional<Account>> find_account_by_uivk(sql::Connection& conn,
                                                                       const WalletNetwork& network,
                                                                       const UnifiedIncomingViewingKey& uivk);
[[nodiscard]] StoreResult<std::optional<Account>> find_account_by_ufvk(sql::Connection& conn,
                                                                       const WalletNetwork& network,
                                                                       const UnifiedFullViewingKey& ufvk);
// In the order SQLite returns the rows.
[[nodiscard]] StoreResult<std::vector<AccountUuid>> get_account_ids(sql::Connection& conn);
// AccountUnknown when no account has the UUID.
[[nodiscard]] StoreResult<AccountRowId> account_id_for_uuid(sql::Connection& conn, const AccountUuid& uuid);
[[nodiscard]] StoreResult<std::optional<std::uint32_t>> max_drp32_account_index(
    sql::Connection& conn, const std::array<std::uint8_t, 32>& seed_fingerprint);
[[nodiscard]] StoreResult<std::optional<std::uint32_t>> max_recover_until_height(sql::Connection& conn);
[[nodiscard]] StoreResult<AccountKeyKinds> get_account_key_kinds(sql::Connection& conn, const WalletNetwork& network,
                                                                 const AccountUuid& uuid);

}  // namespace dravo_client_sqlite::wallet
