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

// What the import knows of the key's account.
struct ImportedKeyAccount {
  UnifiedFullViewingKey ufvk;
  // Given when no stored account held the key's incoming key at the caller's look-up.
  std::optional<AccountBirthday> birthday;
  // The key's default address text; a new account's name is made from it.
  std::string label;
};

namespace detail {
// The account part of the import, on the caller's open transaction.
[[nodiscard]] StoreResult<Account> write_imported_account(sql::Connection& conn, const WalletNetwork& network,
                                                          const TransparentGapLimits& gap_limits,
                                                          const ImportedKeyAccount& data, const ChainStateSteps& steps);
}  // namespace detail

// The account write of a key import, in one transaction begun in the connection's configured mode:
// - no stored account shares an item of the key's incoming key: a new imported spending account born at
//   the given birthday (BadAccountData without one);
// - the stored account holds only an incoming key that the key's full key covers: its viewing keys (ufvk,
//   uivk and the per-pool item caches) become the key's;
// - otherwise the stored account already sees at least what the key sees and stays as it is.
// Then the key store's write (`store_key`, whose error type is the key store's own) runs on the same
// transaction, which commits only when both succeeded. Returns the account as stored.
template <class KeyStoreError>
platform::Result<Account, std::variant<WalletStoreError, KeyStoreError>> store_imported_account(
    WalletDb& db, const ImportedKeyAccount& data, const ChainStateSteps& steps,
    const std::function<platform::Result<platform::Unit, KeyStoreError>(sql::Connection&)>& store_key) {
  using Error = std::variant<WalletStoreError, KeyStoreError>;
  auto tx = db.conn().transaction();
  if (!tx) return platform::err(Error(std::in_place_index<0>, WalletStoreError(std::move(tx).error())));
  auto account = detail::write_imported_account(tx->conn(), db.network(), db.gap_limits(), data, steps);
  if (!account) return platform::err(Error(std::in_place_index<0>, std::move(account).error()));
  auto stored = store_key(tx->conn());
  if (!stored) return platform::err(Error(std::in_place_index<1>, std::move(stored).error()));
  auto committed = tx->commit();
  if (!committed) return platform::err(Error(std::in_place_index<0>, WalletStoreError(std::move(committed).error())));
  return std::move(account).value();
}

}  // namespace dravo_client_sqlite::wallet
