#pragma once
// Running fixed SQL texts and reading small results inside a migration's transaction, with SQLite
// failures returned as the migration's database error.
#include <string>
#include <string_view>

#include "platform/log.hpp"
#include "dravo_client_sqlite/wallet/init/migration.hpp"

namespace dravo_client_sqlite::wallet::init::migrations::fixed_batch {

// Runs every statement of a fixed text; no parameters are bound.
inline MigrationResult run(sql::Transaction& tx, std::string_view sql) {
  if (auto r = tx.conn().execute_batch(sql); !r) return platform::err(std::move(r).error());
  return platform::Unit{};
}

// The same, with a debug event naming the phase first.
inline MigrationResult run_phase(sql::Transaction& tx, std::string_view target, std::string_view phase,
                                 std::string_view sql) {
  platform::log::debug(target, phase);
  return run(tx, sql);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations::fixed_batch
