#pragma once
// The opening's steps, shared by the opening and the tests of the metadata tables.
#include <memory>
#include <string>
#include <vector>

#include "kirrow_core/database/database.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/init/migration.hpp"

namespace kirrow_core::database {

namespace sql = dravo_client_sqlite::sql;

// The wallet's own migrations for a network type, applied with the store's chain.
std::vector<std::unique_ptr<dravo_client_sqlite::wallet::init::SchemaMigration>> kirrow_migrations(
    dravo_protocol::NetworkType network_type, std::function<void(OpeningStep)> at_step = {});

// What the check found in a database that existed.
enum class CheckOutcome : std::uint8_t {
  Existing,    // a finished database that passed
  Unfinished,  // an earlier first opening stopped before it was stamped (no version row, no account)
};
platform::Result<CheckOutcome, WalletError> inspect_wallet_database(sql::Connection& conn,
                                                                    const DatabaseSettings& settings,
                                                                    const std::filesystem::path& db_path);

// Pins the chain when asked and appends this build's version row unless the newest row is this build's;
// both in one transaction.
platform::Result<platform::Unit, WalletError> record_database_metadata(sql::Connection& conn, bool pin_chain,
                                                                       const BuildIdentity& build,
                                                                       const std::string& migrated,
                                                                       const std::function<void(OpeningStep)>& at_step);

// "2025-03-04 05:06:07.5+00:00"
std::string migrated_time_text(std::chrono::system_clock::time_point t);

WalletError sqlite_error(ErrorKind kind, const sql::SqlError& e);

}  // namespace kirrow_core::database
