#pragma once
// Wallet database files at a chosen point of the migration chain, for the store's tests.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dravo_protocol/network.hpp"
#include "platform/secret.hpp"
#include "dravo_client_sqlite/wallet/init/runner.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"

namespace dravo_client_sqlite::testing {

using wallet::init::Uuid;

// Regtest with every network upgrade active from height 1.
dravo_protocol::WalletNetwork test_network();

// A wallet database file in a fresh temporary directory, removed with the fixture.
class TempWalletDb {
 public:
  explicit TempWalletDb(dravo_protocol::WalletNetwork network = test_network());
  ~TempWalletDb();
  TempWalletDb(const TempWalletDb&) = delete;
  TempWalletDb& operator=(const TempWalletDb&) = delete;

  WalletDb& db() { return *db_; }
  sql::Connection& conn() { return db_->conn(); }
  const std::string& path() const { return path_; }

  // Applies the targets and, transitively, their dependencies from the built-in chain; an empty list
  // applies the whole chain.
  wallet::init::MigrationRunResult migrate(std::vector<Uuid> targets,
                                           std::optional<platform::SecretVec> seed = std::nullopt,
                                           bool check_seed = false);
  // The same, failing the current test with the error's text.
  void migrate_ok(std::vector<Uuid> targets, std::optional<platform::SecretVec> seed = std::nullopt);

 private:
  std::string dir_;
  std::string path_;
  std::unique_ptr<WalletDb> db_;
};

// The run error with its inner errors, for failure messages.
std::string describe(const wallet::init::MigrationRunError& e);

// The rows of a query, one line per row: "v1|v2|..." with NULL as "NULL", blobs as "x'hex'".
std::vector<std::string> dump_rows(sql::Connection& conn, std::string_view select_sql);

// The schema: every table, index, view and trigger of sqlite_master with whitespace normalised,
// sorted by type and name.
std::string schema_dump(sql::Connection& conn);

// The whole migration chain, run once per process and network kind; fixtures start from a copy of it
// (VACUUM INTO) or read its rows, and never write to it.
TempWalletDb& migrated_template(const dravo_protocol::WalletNetwork& network = test_network());

// A fixture's setup write, which must succeed: a failure throws with what was being written.
inline void check_written(const sql::SqlResult<std::size_t>& r, const std::string& what) {
  if (!r) throw std::runtime_error(what + ": " + r.error().text());
}

}  // namespace dravo_client_sqlite::testing
