// `v_received_output_spends` names the account that owned each spent output.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/fixed_batch.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {

// Replaces one view so that each row also carries an account id, taken from the received output
// and not from the spending transaction. The whole change is one SQL batch handed to
// fixed_batch::run_phase, whose result is returned as it is.
constexpr std::string_view kSpendsWithAccountTarget =
    "dravo_client_sqlite::wallet::init::migrations::spends_with_account";

// Ids come from three separate tables and may coincide, so pool is needed to tell rows apart: if
// Velmont note 5 and transparent output 5 are both spent by transaction 9, the rows start 2, 5, 9
// and 0, 5, 9. The inner joins leave out a spend whose output row is absent. The old view is
// dropped first because its name must be free.
constexpr std::string_view kSpendsWithAccountView = R"(
DROP VIEW v_received_output_spends;
CREATE VIEW v_received_output_spends AS
SELECT 2 AS pool,
       s.velmont_received_note_id AS received_output_id,
       s.transaction_id AS transaction_id,
       rn.account_id AS account_id
FROM velmont_received_note_spends s
JOIN velmont_received_notes rn ON rn.id = s.velmont_received_note_id
UNION
SELECT 3 AS pool,
       s.tesmara_received_note_id AS received_output_id,
       s.transaction_id AS transaction_id,
       rn.account_id AS account_id
FROM tesmara_received_note_spends s
JOIN tesmara_received_notes rn ON rn.id = s.tesmara_received_note_id
UNION
SELECT 0 AS pool,
       s.transparent_received_output_id AS received_output_id,
       s.transaction_id AS transaction_id,
       rn.account_id AS account_id
FROM transparent_received_output_spends s
JOIN transparent_received_outputs rn ON rn.id = s.transparent_received_output_id;
)";

class SpendsWithAccountMigration final : public BasicMigration {
 public:
  SpendsWithAccountMigration()
      : BasicMigration(ids::spends_with_account, {ids::expired_unmined_fix},
                       "Updates v_received_output_spends to include the account ID.") {}

  MigrationResult up(sql::Transaction& tx) override {
    return fixed_batch::run_phase(tx, kSpendsWithAccountTarget, "Replacing v_received_output_spends",
                                  kSpendsWithAccountView);
  }
};

}  // namespace

std::unique_ptr<SchemaMigration> make_spends_with_account(const MigrationContext&) {
  return std::make_unique<SpendsWithAccountMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
