// v_tx_outputs without the boolean keywords that SQLite before 3.23 does not know.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/transparent_history_views.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Swaps the v_tx_outputs view for a new definition in a single batch. The text of the view comes
// from a shared support function, and this migration only adds the drop before it and the closing
// semicolon.
constexpr std::string_view kLegacyBooleanLiteralsTarget =
    "dravo_client_sqlite::wallet::init::migrations::legacy_boolean_literals";

class LegacyBooleanLiteralsMigration final : public BasicMigration {
 public:
  LegacyBooleanLiteralsMigration()
      : BasicMigration(
            ids::legacy_boolean_literals, {ids::transparent_history_fix},
            "Updates v_tx_outputs to remove use of `true` and `false` constants for legacy SQLite version support.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kLegacyBooleanLiteralsTarget, "Replacing v_tx_outputs");
    // A view stores no rows, so dropping it loses no data. The drop has no IF EXISTS: if the view
    // is missing the batch fails, which is why the dependency on transparent_history_fix must
    // stay.
    BRELM_TRY_VOID(tx.conn().execute_batch("DROP VIEW v_tx_outputs;\n" +
                                           support::transparent_history_tx_outputs_view(true) + ";"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_legacy_boolean_literals(const MigrationContext&) {
  return std::make_unique<LegacyBooleanLiteralsMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
