// An index for selecting transparent outputs by value.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/fixed_batch.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {

// Adds a descending index on the value column of transparent_received_outputs, so that a search
// bounded by value need not read the whole table. The migration hands one SQL batch to
// fixed_batch::run_phase with its log target and message, and returns that call's result as its
// own.
constexpr std::string_view kTransparentOutputsValueIndexTarget =
    "dravo_client_sqlite::wallet::init::migrations::transparent_outputs_value_index";

class TransparentOutputsValueIndexMigration final : public BasicMigration {
 public:
  TransparentOutputsValueIndexMigration()
      : BasicMigration(ids::transparent_outputs_value_index, {ids::account_deletion_cascades},
                       "Adds an index on transparent_received_outputs.value_drib for value-bounded selection.") {}

  MigrationResult up(sql::Transaction& tx) override {
    // IF NOT EXISTS goes by the index name alone: an index already there under this name is kept,
    // whatever its columns.
    return fixed_batch::run_phase(tx, kTransparentOutputsValueIndexTarget, "Indexing transparent output values",
                                  "CREATE INDEX IF NOT EXISTS idx_transparent_received_outputs_value_drib "
                                  "ON transparent_received_outputs (value_drib DESC);");
  }
};

}  // namespace

std::unique_ptr<SchemaMigration> make_transparent_outputs_value_index(const MigrationContext&) {
  return std::make_unique<TransparentOutputsValueIndexMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
