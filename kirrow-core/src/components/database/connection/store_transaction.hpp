#pragma once
// The commit path of every store write: one transaction that commits only when the whole work
// succeeded, rolled back otherwise (a failed COMMIT included).
#include <type_traits>
#include <utility>

#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "platform/result.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"
#include "components/database/read_ops.hpp"
#include "kirrow_core/database/database.hpp"

namespace kirrow_core::database {

// `work(sql::Transaction&, WalletDb&)` returns a platform::Result<T, WalletStoreError>.
template <class F>
auto with_store_transaction(dravo_client_sqlite::WalletDb& db, F&& work)
    -> std::invoke_result_t<F&, dravo_client_sqlite::sql::Transaction&, dravo_client_sqlite::WalletDb&> {
  using dravo_client_sqlite::WalletStoreError;
  auto tx = db.conn().transaction();  // the connection's default, "BEGIN DEFERRED"
  if (!tx) return platform::err(WalletStoreError::db(std::move(tx).error()));
  auto result = work(*tx, db);
  if (!result) return result;  // the guard rolls back
  if (auto c = tx->commit(); !c) return platform::err(WalletStoreError::db(std::move(c).error()));
  return result;
}

// One store update in one transaction under the exclusive lock.
template <class F>
auto write_in_store_transaction(DbConnection& c, F&& update) {
  return run_in_blocking_context(
      [&] { return with_wallet_write(c, [&](WalletDb& db) { return with_store_transaction(db, update); }); });
}

}  // namespace kirrow_core::database
