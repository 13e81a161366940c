#pragma once
// Statements the store builds at run time: the migrations bookkeeping table, the one-active-pool-
// migration index and its interval query, a column test on accounts, and two migration error texts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/init/migration.hpp"
#include "dravo_client_sqlite/wallet/pool_migration/store_error.hpp"

namespace dravo_client_sqlite::wallet {

// "CREATE TABLE IF NOT EXISTS {table} (id blob PRIMARY KEY)"; an existing table is kept. The name is a
// fixed identifier of the caller's (anything else is a broken invariant).
[[nodiscard]] sql::SqlResult<platform::Unit> create_migrations_table(sql::Connection& conn, std::string_view table);

// The unique partial index allowing at most one non-terminal pool migration per account.
std::string active_migration_index_sql();

// The distinct anchor bucket intervals of the pool migrations still in progress, over the store's tables.
[[nodiscard]] pool_migration::PmResult<std::vector<std::uint32_t>> active_anchor_bucket_intervals(sql::Connection& conn);

// Whether `accounts` has a column of that name.
[[nodiscard]] sql::SqlResult<bool> accounts_has_column(sql::Connection& conn, std::string_view name);

// CorruptedData "Unable to parse UFVK for account {account}: {error}", and the same for a UIVK.
init::MigrationError ufvk_parse_failure(std::int64_t account, std::string_view error);
init::MigrationError uivk_parse_failure(std::int64_t account, std::string_view error);
// CorruptedData "Stored UFVK was invalid: {error}".
init::MigrationError stored_ufvk_invalid(std::string_view error);

}  // namespace dravo_client_sqlite::wallet
