// Change is booked twice: as a note sent by the account and as a note it received, so the per-account
// transaction view nets out correctly.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/early_tx_views.hpp"
#include "wallet/init/migrations/support/shared.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
constexpr std::string_view kVTransactionsNetTarget =
    "dravo_client_sqlite::wallet::init::migrations::double_entry_views";

// A change output that already has a sent row (for example one recorded with the wallet's own address)
// keeps it; only outputs without one get the account-to-account row.
constexpr std::string_view kInsertChange = R"(INSERT INTO sent_notes (tx, output_pool, output_index, from_account, to_account, value)
SELECT received_notes.tx, :output_pool, received_notes.output_index,
       received_notes.account, received_notes.account, received_notes.value
FROM   received_notes
WHERE  received_notes.is_change
  AND  NOT EXISTS (
           SELECT 1 FROM sent_notes
           WHERE sent_notes.tx = received_notes.tx
             AND sent_notes.output_pool = :output_pool
             AND sent_notes.output_index = received_notes.output_index
       ))";

constexpr std::string_view kVTransactionsNetDropViews = R"(DROP VIEW v_tx_received;
DROP VIEW v_tx_sent;
DROP VIEW v_transactions;)";

class VTransactionsNetMigration final : public BasicMigration {
 public:
  VTransactionsNetMigration()
      : BasicMigration(ids::double_entry_views, {ids::add_transaction_views},
                       "Fix transaction views to correctly handle double-entry accounting for change.") {}

  MigrationResult up(sql::Transaction& tx) override {
    auto& c = tx.conn();
    platform::log::debug(kVTransactionsNetTarget, "Recording change as sent to the own account");
    BRELM_TRY(inserted, c.execute(kInsertChange, {{":output_pool", kPoolVelmont}}));
    platform::log::trace(kVTransactionsNetTarget, "Change rows recorded", {{"rows", inserted}});
    platform::log::debug(kVTransactionsNetTarget, "Replacing the transaction views");
    BRELM_TRY_VOID(c.execute_batch(kVTransactionsNetDropViews));
    BRELM_TRY_VOID(c.execute_batch(early::create_v_tx_outputs("received_notes")));
    BRELM_TRY_VOID(c.execute_batch(early::create_v_transactions("received_notes")));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_double_entry_views(const MigrationContext&) {
  return std::make_unique<VTransactionsNetMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
