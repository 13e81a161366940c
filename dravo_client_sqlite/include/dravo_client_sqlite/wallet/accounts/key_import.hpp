#pragma once
// Importing one Velmont spending key that does not come from the wallet's seed: in one transaction,
// the account that receives its funds and the key-store row, or nothing.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/wallet/accounts/creation.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"

namespace dravo_client_sqlite::wallet {

// "Imported Velmont key " and the label's first 16 characters.
std::string standalone_key_account_name(std::string_view label);

// The account part of the import, on the caller's transaction: with a birthday and no stored account
// holding the key's incoming key, a new imported account is added; otherwise nothing changes.
[[nodiscard]] StoreResult<platform::Unit> import_key_account(sql::Connection& conn, const WalletNetwork& network,
                                                             const TransparentGapLimits& gap_limits,
                                                             const std::optional<AccountBirthday>& birthday,
                                                             const UnifiedFullViewingKey& ufvk, std::string_view label,
                                                             const ChainStateSteps& steps);

// Begins a transaction in the connection's configured mode, runs the account part and the key store's
// write (`store_key`, whose error type is the key store's own) and commits. Any failure rolls back.
template <class KeyStoreError>
platform::Result<platform::Unit, std::variant<WalletStoreError, KeyStoreError>> import_standalone_velmont_key(
    WalletDb& db, const std::optional<AccountBirthday>& birthday, const UnifiedFullViewingKey& ufvk,
    std::string_view label,
    const std::function<platform::Result<platform::Unit, KeyStoreError>(sql::Connection&)>& store_key,
    const ChainStateSteps& steps) {
  using Error = std::variant<WalletStoreError, KeyStoreError>;
  auto tx = db.conn().transaction();
  if (!tx) return platform::err(Error(std::in_place_index<0>, WalletStoreError(std::move(tx).error())));
  auto account = import_key_account(tx->conn(), db.network(), db.gap_limits(), birthday, ufvk, label, steps);
  if (!account) return platform::err(Error(std::in_place_index<0>, std::move(account).error()));
  auto stored = store_key(tx->conn());
  if (!stored) return platform::err(Error(std::in_place_index<1>, std::move(stored).error()));
  auto committed = tx->commit();
  if (!committed) return platform::err(Error(std::in_place_index<0>, WalletStoreError(std::move(committed).error())));
  return platform::Unit{};
}

}  // namespace dravo_client_sqlite::wallet
