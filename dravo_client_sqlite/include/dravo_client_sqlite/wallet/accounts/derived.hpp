#pragma once
// The account the wallet derived from a seed at a DRP 32 account index.
#include <cstdint>
#include <optional>

#include "drp32/drp32.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"

namespace dravo_client_sqlite::wallet {

// Selected by seed fingerprint and account index alone, whatever the legacy-node address index; the
// first row SQLite returns wins. A derived account without a stored UFVK is CorruptedData.
[[nodiscard]] StoreResult<std::optional<Account>> find_derived_account(sql::Connection& conn,
                                                                       const WalletNetwork& network,
                                                                       const drp32::SeedFingerprint& seed,
                                                                       std::uint32_t account_index);

}  // namespace dravo_client_sqlite::wallet
