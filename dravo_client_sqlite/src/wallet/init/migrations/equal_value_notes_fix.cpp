// Each note row carries its row id, so the UNION no longer merges two notes of equal value.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/transparent_history_views.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Drops and recreates v_transactions in one batch, with note ids and spent outputs switched on in
// the shared view builder. Stored rows are not touched, since a view holds no data.
constexpr std::string_view kVTransactionsNoteUniquenessTarget =
    "dravo_client_sqlite::wallet::init::migrations::equal_value_notes_fix";

class VTransactionsNoteUniquenessMigration final : public BasicMigration {
 public:
  VTransactionsNoteUniquenessMigration()
      : BasicMigration(ids::equal_value_notes_fix, {ids::spent_utxo_history},
                       "Fixes a bug in v_transactions that was omitting value from identically-valued notes.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kVTransactionsNoteUniquenessTarget, "Replacing v_transactions");
    // The drop comes first because CREATE VIEW fails on a name in use. Without the ids, two notes
    // of 5 in one transaction would collapse under UNION and add 5 to the sum instead of 10.
    BRELM_TRY_VOID(tx.conn().execute_batch(
        "DROP VIEW v_transactions;\n" +
        support::transparent_history_transactions_view({.spent_utxos = true, .note_ids = true}) + ";"));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_equal_value_notes_fix(const MigrationContext&) {
  return std::make_unique<VTransactionsNoteUniquenessMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
