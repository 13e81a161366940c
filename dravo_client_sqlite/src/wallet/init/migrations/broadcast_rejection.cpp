// A transaction the node refused for good can never be mined: the wallet keeps it, but records the node's
// refusal so that its inputs count as unspent again and its outputs as never received.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
constexpr std::string_view kBroadcastRejectionTarget =
    "dravo_client_sqlite::wallet::init::migrations::broadcast_rejection";

class BroadcastRejectionMigration final : public BasicMigration {
 public:
  BroadcastRejectionMigration()
      : BasicMigration(ids::broadcast_rejection, {ids::restore_ua_transparent_receivers},
                       "Adds a column recording the node's refusal of a transaction the wallet broadcast.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kBroadcastRejectionTarget, "Adding broadcast_rejection to transactions");
    BRELM_TRY_VOID(tx.conn().execute_batch("ALTER TABLE transactions ADD COLUMN broadcast_rejection TEXT;"));
    return platform::Unit{};
  }

  // The column is only ever added here, so dropping it undoes the step.
  MigrationResult down(sql::Transaction& tx) override {
    BRELM_TRY_VOID(tx.conn().execute_batch("ALTER TABLE transactions DROP COLUMN broadcast_rejection;"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_broadcast_rejection(const MigrationContext&) {
  return std::make_unique<BroadcastRejectionMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
