#pragma once
// Small pieces of the pool-migration store that serve the rest of the wallet store: the anchor bucket
// intervals of live migrations, the quoted status lists, and the pending-transactions view.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/pool_migration/plan.hpp"

namespace dravo_client_sqlite::wallet::pool_migration {

// "'failed', 'superseded', 'cancelled'": the terminal statuses in code order, quoted.
std::string terminal_status_list();
// "'complete', 'failed', 'superseded', 'cancelled'": the finished statuses in code order, quoted.
std::string finished_status_list();

// The distinct intervals of migrations not in a finished status, in SQLite's order. A stored 0 is the
// corrupt value "anchor_bucket_interval".
[[nodiscard]] PmResult<std::vector<std::uint32_t>> active_anchor_bucket_intervals(sql::Connection& conn,
                                                                                  const MigrationTables& tables);
// The wallet store's form: an ordered set, the failure as `DbError` or `CorruptedData`.
[[nodiscard]] platform::Result<std::set<std::uint32_t>, WalletStoreError> active_anchor_bucket_interval_set(
    sql::Connection& conn);

// "CREATE VIEW v_migration_transactions AS SELECT ...": the scheduled migration transactions that are
// not yet broadcast nor known to the wallet, of migrations still running.
std::string migration_transactions_view_sql(const MigrationTables& tables);

}  // namespace dravo_client_sqlite::wallet::pool_migration
