#pragma once
// Temporary data directories and the opening settings of each network profile.
#include <filesystem>
#include <string>
#include <vector>

#include "kirrow_core/database/database.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace kirrow_core::database::testing {

namespace sql = dravo_client_sqlite::sql;

using platform::test_support::TempDir;

enum class Profile { Main, Brelm, Regtest };
const char* profile_name(Profile p);
DatabaseSettings settings_for(Profile p, const std::filesystem::path& datadir);

// A plain connection to a database file, outside any pool.
sql::Connection raw_connection(const std::filesystem::path& path);
// The rows of a query, one line per row: "v1|v2|..." with NULL as "NULL".
std::vector<std::string> rows(const std::filesystem::path& path, std::string_view select_sql);
// Every schema entry (type, name, SQL), sorted.
std::vector<std::string> schema(const std::filesystem::path& path);

}  // namespace kirrow_core::database::testing
