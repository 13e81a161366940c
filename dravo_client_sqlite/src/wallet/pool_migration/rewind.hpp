#pragma once
// Forgetting what live pool-migration plans learned from blocks above a height, after a reorganisation
// or a truncation of the wallet.
#include <cstdint>

#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/pool_migration/plan.hpp"

namespace dravo_client_sqlite::wallet::pool_migration {

// In memory: markers set above `height` are removed, transactions mined above it are broadcast again,
// and a complete plan with a transaction no longer mined is in progress again. Nothing else changes.
void rewind_plan_to_height(PoolMigrationPlan& plan, std::uint32_t height);

// Every migration not in a terminal status ("complete" included: a rewind can reopen it) is read,
// rewound and written back when it changed. A migration that does not read fails the whole rewind,
// with its row id attached to the error.
[[nodiscard]] PmResult<platform::Unit> rewind_migrations_to_height(sql::Connection& conn,
                                                                   const MigrationTables& tables,
                                                                   std::uint32_t height);

// The wallet store's truncation runs this on its write transaction: the rewind above with the fixed
// table names, its failure as `DbError` (SQLite) or `CorruptedData` naming the migration at fault.
[[nodiscard]] platform::Result<platform::Unit, WalletStoreError> rewind_pool_migrations(sql::Connection& conn,
                                                                                         std::uint32_t height);

}  // namespace dravo_client_sqlite::wallet::pool_migration
