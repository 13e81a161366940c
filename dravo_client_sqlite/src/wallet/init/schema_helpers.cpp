/*
 * Builds and runs the few statements whose text or answer depends on the running store, and words
 * the migration errors for unreadable viewing keys. Table creation checks its name before any SQL
 * is formed, while the index text and the interval query lean on pool_migration for the list of
 * finished statuses and the table names. Nothing here opens a transaction or keeps state, so the
 * caller decides what commits together.
 */
#include "wallet/init/schema_helpers.hpp"

#include "platform/panic.hpp"
#include "dravo_client_sqlite/wallet/pool_migration/queries.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

// Accepts ASCII letters, digits and underscores with no digit in front, so "a1" passes while "1a",
// "a.b" and the empty string fail. The ranges are spelled out so that the locale plays no part.
bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

}  // namespace

sql::SqlResult<platform::Unit> create_migrations_table(sql::Connection& conn, std::string_view table) {
  // The name is formatted into the statement, so only a plain identifier may reach it.
  BRELM_ASSERT(is_identifier(table), "migrations table name must be a plain identifier");
  auto r = conn.execute("CREATE TABLE IF NOT EXISTS " + std::string(table) + " (id blob PRIMARY KEY)");
  if (!r) return platform::err(std::move(r).error());
  return platform::Unit{};
}

std::string active_migration_index_sql() {
  // The status list comes from pool_migration, so the index and the code there share one notion of
  // finished. IF NOT EXISTS goes by the index name alone: an index already present keeps its old
  // condition even when the list has changed, and must be dropped first to pick up a new one.
  return "CREATE UNIQUE INDEX IF NOT EXISTS idx_tesmara_harvenel_migrations_account ON tesmara_harvenel_migrations "
         "(account_id) WHERE status NOT IN (" +
         pool_migration::finished_status_list() + ")";
}

pool_migration::PmResult<std::vector<std::uint32_t>> active_anchor_bucket_intervals(sql::Connection& conn) {
  return pool_migration::active_anchor_bucket_intervals(conn, pool_migration::kMigrationTables);
}

sql::SqlResult<bool> accounts_has_column(sql::Connection& conn, std::string_view name) {
  auto r = conn.query_optional<std::int64_t>("SELECT 1 FROM pragma_table_info('accounts') WHERE name = :name",
                                             {{":name", name}},
                                             [](const sql::Row& row) { return row.get<std::int64_t>(0); });
  if (!r) return platform::err(std::move(r).error());
  return r->has_value();
}

init::MigrationError ufvk_parse_failure(std::int64_t account, std::string_view error) {
  return init::MigrationError::corrupted_data("Unable to parse UFVK for account " + std::to_string(account) + ": " +
                                              std::string(error));
}

init::MigrationError uivk_parse_failure(std::int64_t account, std::string_view error) {
  return init::MigrationError::corrupted_data("Unable to parse UIVK for account " + std::to_string(account) + ": " +
                                              std::string(error));
}

init::MigrationError stored_ufvk_invalid(std::string_view error) {
  return init::MigrationError::corrupted_data("Stored UFVK was invalid: " + std::string(error));
}

}  // namespace dravo_client_sqlite::wallet
