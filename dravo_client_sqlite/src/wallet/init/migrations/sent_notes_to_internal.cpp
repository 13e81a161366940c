// Sent notes may go to one of the wallet's own accounts instead of an address.
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Replaces sent_notes with a table whose rows name either an address or an account as the
// recipient. One batch creates and fills sent_notes_new, and a second one swaps it in, so the old
// table is dropped only after the copy has succeeded.
constexpr std::string_view kSentNotesToInternalTarget =
    "dravo_client_sqlite::wallet::init::migrations::sent_notes_to_internal";

// note_recipient compares two results that are 0 or 1, so exactly one recipient column must be
// set: an address alone gives 1 != 0 and passes, while both or neither give equal sides and are
// refused. The copy leaves out to_account, which is therefore NULL in old rows, and an old row
// with a NULL address would stop the migration. Note ids are carried over unchanged.
constexpr std::string_view kSentNotesToInternalRebuild = R"(CREATE TABLE sent_notes_new (
    id_note INTEGER PRIMARY KEY,
    tx INTEGER NOT NULL,
    output_pool INTEGER NOT NULL,
    output_index INTEGER NOT NULL,
    from_account INTEGER NOT NULL,
    to_address TEXT,
    to_account INTEGER,
    value INTEGER NOT NULL,
    memo BLOB,
    FOREIGN KEY (tx) REFERENCES transactions(id_tx),
    FOREIGN KEY (from_account) REFERENCES accounts(account),
    FOREIGN KEY (to_account) REFERENCES accounts(account),
    CONSTRAINT tx_output UNIQUE (tx, output_pool, output_index),
    CONSTRAINT note_recipient CHECK (
        (to_address IS NOT NULL) != (to_account IS NOT NULL)
    )
);
INSERT INTO sent_notes_new (
    id_note, tx, output_pool, output_index,
    from_account, to_address,
    value, memo)
SELECT
    id_note, tx, output_pool, output_index,
    from_account, address,
    value, memo
FROM sent_notes;)";

// The old table has to go first, because the rename needs the name sent_notes to be free.
constexpr std::string_view kSentNotesToInternalReplace = R"(DROP TABLE sent_notes;
ALTER TABLE sent_notes_new RENAME TO sent_notes;)";

class SentNotesToInternalMigration final : public BasicMigration {
 public:
  SentNotesToInternalMigration()
      : BasicMigration(ids::sent_notes_to_internal, {ids::ufvk_support},
                       "Adds an identifier for the account that received an internal note to the sent_notes table") {}
  MigrationResult up(sql::Transaction& tx) override {
    platform::log::debug(kSentNotesToInternalTarget, "Rebuilding sent_notes with a recipient account");
    if (auto r = tx.conn().execute_batch(kSentNotesToInternalRebuild); !r)
      return platform::err(MigrationError(std::move(r).error()));
    if (auto r = tx.conn().execute_batch(kSentNotesToInternalReplace); !r)
      return platform::err(MigrationError(std::move(r).error()));
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_sent_notes_to_internal(const MigrationContext&) {
  return std::make_unique<SentNotesToInternalMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
