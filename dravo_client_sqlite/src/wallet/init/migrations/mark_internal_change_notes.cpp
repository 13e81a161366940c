// Notes received at an internal key in a transaction from which the same account sent value are change.
#include <string>

#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/shared.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Sets is_change on rows already stored in the two shielded note tables, using one UPDATE per
// table that joins to sent_notes. It only ever sets the flag: rows that do not match keep the
// value they had.
constexpr std::string_view kMarkInternalChangeNotesTarget =
    "dravo_client_sqlite::wallet::init::migrations::mark_internal_change_notes";

class MarkInternalChangeNotesMigration final : public BasicMigration {
 public:
  MarkInternalChangeNotesMigration()
      : BasicMigration(ids::mark_internal_change_notes, {ids::fix_broken_commitment_trees},
                       "Sets the `is_change` flag on output notes received by an internal key when input value was "
                       "provided from the account corresponding to that key.") {}

  MigrationResult up(sql::Transaction& tx) override {
    for (std::string_view table : {"velmont_received_notes", "tesmara_received_notes"}) {
      platform::log::debug(kMarkInternalChangeNotesTarget, "Flagging internal change notes", {{"table", table}});
      // A note matches when its own account also has a sent note in the same transaction; a note
      // sent by another account does not. If account 2 sent three notes in transaction 7, its
      // internal note there matches three times, which is harmless because each match writes the
      // same 1. A table name cannot be bound as a parameter, so it is joined in from the fixed
      // list, while the scope is bound.
      const std::string sql = "UPDATE " + std::string(table) +
                              " AS rn SET is_change = 1 FROM sent_notes sn"
                              " WHERE sn.tx = rn.tx AND sn.from_account_id = rn.account_id"
                              " AND rn.recipient_key_scope = :internal_scope";
      BRELM_TRY_VOID(tx.conn().execute(sql, {{":internal_scope", kInternalScope}}));
    }
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_mark_internal_change_notes(const MigrationContext&) {
  return std::make_unique<MarkInternalChangeNotesMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
