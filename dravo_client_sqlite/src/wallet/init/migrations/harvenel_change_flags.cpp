// Harvenel notes received by an internal key are change when the receiving account also sent from that
// transaction.
#include <cstdint>

#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/shared.hpp"
#include "wallet/table_prefix.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {

// Marks change among Harvenel notes that are already stored, using one UPDATE that compares each
// note with the sent_notes rows of its transaction. The table name is filled into the template
// first, then the key scope is bound as a parameter.
constexpr std::string_view kHarvenelChangeFlagsTarget =
    "dravo_client_sqlite::wallet::init::migrations::harvenel_change_flags";

// The flag is only ever set, so a second run changes nothing more. If account 1 sends in
// transaction 9, its own internal note there is flagged, but an internal note of account 2 is not.
// A NULL recipient_key_scope never matches.
constexpr std::string_view kTemplate = R"(
UPDATE {}_received_notes SET is_change = 1
WHERE recipient_key_scope = :internal_scope
AND EXISTS (
    SELECT 1 FROM sent_notes
    WHERE sent_notes.transaction_id = {}_received_notes.transaction_id
    AND sent_notes.from_account_id = {}_received_notes.account_id
)
)";

class HarvenelChangeFlagsMigration final : public BasicMigration {
 public:
  HarvenelChangeFlagsMigration()
      : BasicMigration(ids::harvenel_change_flags, {ids::harvenel_note_tables},
                       "Sets the `is_change` flag on Harvenel output notes received by an internal key when input "
                       "value was provided from the account corresponding to that key.") {}

  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kHarvenelChangeFlagsTarget, "Flagging internal Harvenel notes as change");
    // SQLite parameters cannot stand for table names, hence the text substitution.
    auto r = tx.conn().execute(with_table_prefix(kTemplate, "harvenel"), {{":internal_scope", kInternalScope}});
    if (!r) return platform::err(std::move(r).error());
    return platform::Unit{};
  }
};

}  // namespace

std::unique_ptr<SchemaMigration> make_harvenel_change_flags(const MigrationContext&) {
  return std::make_unique<HarvenelChangeFlagsMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
