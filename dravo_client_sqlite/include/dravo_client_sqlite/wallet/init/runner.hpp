#pragma once
// Brings a wallet database from any earlier state of its schema, an empty file included, to the
// schema the store expects.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/secret.hpp"
#include "dravo_client_sqlite/wallet/init/migration.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"

namespace dravo_client_sqlite::wallet::init {

struct MigrationSettings {
  std::optional<platform::SecretVec> seed;
  std::vector<std::unique_ptr<SchemaMigration>> extension_migrations;
  bool check_seed = true;
};

// The dependency graph's errors.
class MigrationGraphError {
 public:
  enum class Kind : std::uint8_t { DuplicateId, UnknownId, Cycle };
  static MigrationGraphError duplicate_id(const Uuid& id) { return MigrationGraphError(Kind::DuplicateId, id, {}); }
  static MigrationGraphError unknown_id(const Uuid& id) { return MigrationGraphError(Kind::UnknownId, id, {}); }
  // The edge from `from` (a dependency) to `to` (its dependent) would close a cycle.
  static MigrationGraphError cycle(const Uuid& from, const Uuid& to) { return MigrationGraphError(Kind::Cycle, from, to); }

  Kind kind() const { return kind_; }
  // The duplicate or unknown identifier; the edge's start for a cycle.
  const Uuid& id() const { return id_; }
  // The edge's end for a cycle.
  const Uuid& cycle_to() const { return to_; }
  std::string text() const;

 private:
  MigrationGraphError(Kind k, const Uuid& id, const Uuid& to) : kind_(k), id_(id), to_(to) {}
  Kind kind_ = Kind::UnknownId;
  Uuid id_{};
  Uuid to_{};
};

class MigrationRunError {
 public:
  enum class Kind : std::uint8_t { Dependency, Adapter, Migration };
  static MigrationRunError dependency(MigrationGraphError e);
  // An error of the runner's own steps: checks, pragmas, bookkeeping, the seed check.
  static MigrationRunError adapter(MigrationError e);
  // The up step (or its bookkeeping) of one migration failed.
  static MigrationRunError migration(const Uuid& id, std::string description, MigrationError e);

  Kind kind() const { return kind_; }
  std::string text() const;
  const MigrationGraphError* graph_error() const { return graph_ ? &*graph_ : nullptr; }
  // The inner error of Adapter and Migration.
  const MigrationError* migration_error() const { return error_ ? &*error_ : nullptr; }
  // Migration only: the failing migration and the direction it ran in ("up").
  const Uuid& migration_id() const { return id_; }
  const std::string& description() const { return description_; }
  std::string_view direction() const { return "up"; }

 private:
  explicit MigrationRunError(Kind k) : kind_(k) {}
  Kind kind_ = Kind::Adapter;
  std::optional<MigrationGraphError> graph_;
  std::optional<MigrationError> error_;
  Uuid id_{};
  std::string description_;
};

using MigrationRunResult = platform::Result<platform::Unit, MigrationRunError>;

// Applies every missing migration (or those the targets need), each in its own transaction.
//
// Foreign-key enforcement is off while migrations run and is switched on again on every way out,
// failures included. A connection whose run failed is still not fit for the store (its schema may be
// part-way): the database component drops it instead of returning it to its pool.
MigrationRunResult migrate_wallet_db(MigrationSettings settings, WalletDb& db, std::span<const Uuid> target_ids);

// The built-in chain in registration order.
std::vector<std::unique_ptr<SchemaMigration>> build_migration_list(const dravo_protocol::WalletNetwork& network,
                                                                   SeedHolder seed);

// The SQLite library (as "SELECT sqlite_version()" reports it) must be 3.35 or later within major 3.
MigrationResult check_sqlite_version(sql::Connection& conn);
// "PRAGMA foreign_keys = ON", outside any transaction.
MigrationResult enable_foreign_keys(sql::Connection& conn);
// Every stored account viewing key parses and is for the wallet's network; reads whatever shape of
// `accounts` the database has, none included, and writes nothing.
MigrationResult check_account_key_networks(sql::Connection& conn, const dravo_protocol::WalletNetwork& network);

// The text of 32..252 bytes that a seed of another length is refused with.
inline constexpr std::string_view kSeedLengthText = "Seed must be between 32 and 252 bytes in length.";

}  // namespace dravo_client_sqlite::wallet::init
