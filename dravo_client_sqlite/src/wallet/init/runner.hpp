#pragma once
// Brings a wallet database from any earlier state of its schema, an empty file included, to the
// schema the store expects.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "platform/secret.hpp"
#include "wallet/init/migration.hpp"
#include "wallet/wallet_db.hpp"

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
  // filled in with the runner
  Kind kind() const { return kind_; }
  std::string text() const;

 private:
  Kind kind_ = Kind::UnknownId;
};

class MigrationRunError {
 public:
  enum class Kind : std::uint8_t { Dependency, Adapter, Migration };
  // filled in with the runner
  Kind kind() const { return kind_; }
  std::string text() const;

 private:
  Kind kind_ = Kind::Adapter;
};

using MigrationRunResult = platform::Result<platform::Unit, MigrationRunError>;

// Applies every missing migration (or those the targets need), each in its own transaction.
MigrationRunResult migrate_wallet_db(MigrationSettings settings, WalletDb& db, std::span<const Uuid> target_ids);

// The built-in chain in registration order.
std::vector<std::unique_ptr<SchemaMigration>> build_migration_list(const dravo_protocol::WalletNetwork& network,
                                                                   SeedHolder seed);

}  // namespace dravo_client_sqlite::wallet::init
