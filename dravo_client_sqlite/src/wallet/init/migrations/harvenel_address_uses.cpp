// The address-use view gains its Harvenel branch.
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/fixed_batch.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {

// Swaps v_address_uses for a version that also reads harvenel_received_notes. The factory hands
// out a migration object whose constructor records its id, its dependency and its description.
// When up() runs, it passes the SQL batch below to fixed_batch::run_phase inside the caller's
// transaction.
constexpr std::string_view kHarvenelAddressUsesTarget =
    "dravo_client_sqlite::wallet::init::migrations::harvenel_address_uses";

// SQLite cannot alter a view's query, so the view is dropped and created again; the drop has no IF
// EXISTS and fails if the view is absent. UNION removes duplicate rows: two notes paid to address
// 5 in transaction 9 for the same account give one row, not two. The inner join on addresses
// leaves out notes whose address_id is NULL. Each branch must keep the same columns in the same
// order, since UNION matches them by position.
constexpr std::string_view kHarvenelAddressUsesView = R"(
DROP VIEW v_address_uses;
CREATE VIEW v_address_uses AS
SELECT rn.address_id AS address_id,
       rn.account_id AS account_id,
       rn.transaction_id AS transaction_id,
       t.mined_height AS mined_height,
       a.key_scope AS key_scope,
       a.diversifier_index_be AS diversifier_index_be,
       a.transparent_child_index AS transparent_child_index
FROM tesmara_received_notes rn
JOIN addresses a ON a.id = rn.address_id
JOIN transactions t ON t.id_tx = rn.transaction_id
UNION
SELECT rn.address_id AS address_id,
       rn.account_id AS account_id,
       rn.transaction_id AS transaction_id,
       t.mined_height AS mined_height,
       a.key_scope AS key_scope,
       a.diversifier_index_be AS diversifier_index_be,
       a.transparent_child_index AS transparent_child_index
FROM harvenel_received_notes rn
JOIN addresses a ON a.id = rn.address_id
JOIN transactions t ON t.id_tx = rn.transaction_id
UNION
SELECT rn.address_id AS address_id,
       rn.account_id AS account_id,
       rn.transaction_id AS transaction_id,
       t.mined_height AS mined_height,
       a.key_scope AS key_scope,
       a.diversifier_index_be AS diversifier_index_be,
       a.transparent_child_index AS transparent_child_index
FROM velmont_received_notes rn
JOIN addresses a ON a.id = rn.address_id
JOIN transactions t ON t.id_tx = rn.transaction_id
UNION
SELECT u.address_id AS address_id,
       u.account_id AS account_id,
       u.transaction_id AS transaction_id,
       t.mined_height AS mined_height,
       a.key_scope AS key_scope,
       a.diversifier_index_be AS diversifier_index_be,
       a.transparent_child_index AS transparent_child_index
FROM transparent_received_outputs u
JOIN addresses a ON a.id = u.address_id
JOIN transactions t ON t.id_tx = u.transaction_id;
)";

class HarvenelAddressUsesMigration final : public BasicMigration {
 public:
  // The note tables must come first because the second branch of the view selects from
  // harvenel_received_notes.
  HarvenelAddressUsesMigration()
      : BasicMigration(ids::harvenel_address_uses, {ids::harvenel_note_tables},
                       "Adds Harvenel received notes to the address-use view.") {}

  MigrationResult up(sql::Transaction& tx) override {
    return fixed_batch::run_phase(tx, kHarvenelAddressUsesTarget, "Replacing v_address_uses",
                                  kHarvenelAddressUsesView);
  }
};

}  // namespace

// The context goes unused, as the SQL is the same for every network.
std::unique_ptr<SchemaMigration> make_harvenel_address_uses(const MigrationContext&) {
  return std::make_unique<HarvenelAddressUsesMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
