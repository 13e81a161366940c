#pragma once
// Writing and reading pool-migration plans. Both run on the caller's connection (inside its write
// transaction for the writer) and open no transaction of their own: a failed write leaves its earlier
// statements to the caller's rollback.
#include <cstdint>
#include <vector>

#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/pool_migration/plan.hpp"

namespace dravo_client_sqlite::wallet::pool_migration {

// Stores `plan` as a new migration of `account_id` (replace false: a fresh version-4 UUID and the
// wallet's chain tip as committed height), or rewrites every part of migration `migration_id` (replace
// true: its account, UUID and committed height stay). A plan in a finished status first gives back the
// Tesmara note reservations of its transactions that were never broadcast.
//
// Refused before anything is written: an empty preparation layer or a preparation transaction without
// inputs and outputs (cannot represent), and replacing a migration id that has no row (the corrupt
// value "read_migration_row: no such migration").
[[nodiscard]] PmResult<platform::Unit> write_migration_plan(sql::Connection& conn, const MigrationTables& tables,
                                                            std::int64_t account_id, bool replace,
                                                            std::int64_t migration_id, const PoolMigrationPlan& plan);

// Rebuilds migration `migration_id`, checking what the tables cannot: known texts, optional columns
// exactly where the text needs them, amounts within the cap and a grid without holes. Only reads.
[[nodiscard]] PmResult<PoolMigrationPlan> read_migration(sql::Connection& conn, const MigrationTables& tables,
                                                         std::int64_t migration_id);

struct GridAndFunding {
  PreparationGrid grid;
  std::vector<DirectFunding> direct_funding;
};
[[nodiscard]] PmResult<GridAndFunding> read_preparation_grid(sql::Connection& conn, const MigrationTables& tables,
                                                             std::int64_t migration_id);
// In ascending transfer id order.
[[nodiscard]] PmResult<std::vector<MigrationTransaction>> read_migration_transactions(sql::Connection& conn,
                                                                                      const MigrationTables& tables,
                                                                                      std::int64_t migration_id);

// Clears the lock of every Tesmara note whose owner is listed, owner by owner; the rows changed.
[[nodiscard]] PmResult<std::size_t> release_note_locks_by_owner(sql::Connection& conn, const MigrationTables& tables,
                                                                const std::vector<Bytes32>& owners);

}  // namespace dravo_client_sqlite::wallet::pool_migration
