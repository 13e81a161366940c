// The received-output and spend views gain their Harvenel branches (pool code 4).
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/fixed_batch.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {

// Rebuilds the two views that present received outputs, and the spends of them, in one shape
// across pools. A row's pool code and table id together identify an output: (pool,
// id_within_pool_table) in the first view corresponds to (pool, received_output_id) in the second.
// The migration drops and recreates both views in a single batch.
constexpr std::string_view kHarvenelReceivedOutputViewsTarget =
    "dravo_client_sqlite::wallet::init::migrations::harvenel_received_output_views";

// Ids are unique only within one table, so note 7 of pool 3 and note 7 of pool 4 are told apart by
// the pool column. The code appears twice in each branch of the first view, as the selected
// constant and in the sent_notes join, and the two must agree. For pool 4, action 2 of transaction
// 9 matches the sent note keyed (9, 4, 2). The LEFT JOIN keeps outputs with no such sent note and
// gives them a NULL sent_note_id. Transparent outputs supply 0 for is_change and NULL for memo to
// fill the shared columns.
constexpr std::string_view kHarvenelReceivedOutputViewsViews = R"(
DROP VIEW v_received_outputs;
CREATE VIEW v_received_outputs AS
SELECT rn.id AS id_within_pool_table,
       rn.transaction_id AS transaction_id,
       2 AS pool,
       rn.output_index AS output_index,
       rn.account_id AS account_id,
       rn.value AS value,
       rn.is_change AS is_change,
       rn.memo AS memo,
       sent_notes.id AS sent_note_id,
       rn.address_id AS address_id
FROM velmont_received_notes rn
LEFT JOIN sent_notes
     ON (sent_notes.transaction_id, sent_notes.output_pool, sent_notes.output_index)
      = (rn.transaction_id, 2, rn.output_index)
UNION
SELECT rn.id AS id_within_pool_table,
       rn.transaction_id AS transaction_id,
       3 AS pool,
       rn.action_index AS output_index,
       rn.account_id AS account_id,
       rn.value AS value,
       rn.is_change AS is_change,
       rn.memo AS memo,
       sent_notes.id AS sent_note_id,
       rn.address_id AS address_id
FROM tesmara_received_notes rn
LEFT JOIN sent_notes
     ON (sent_notes.transaction_id, sent_notes.output_pool, sent_notes.output_index)
      = (rn.transaction_id, 3, rn.action_index)
UNION
SELECT rn.id AS id_within_pool_table,
       rn.transaction_id AS transaction_id,
       4 AS pool,
       rn.action_index AS output_index,
       rn.account_id AS account_id,
       rn.value AS value,
       rn.is_change AS is_change,
       rn.memo AS memo,
       sent_notes.id AS sent_note_id,
       rn.address_id AS address_id
FROM harvenel_received_notes rn
LEFT JOIN sent_notes
     ON (sent_notes.transaction_id, sent_notes.output_pool, sent_notes.output_index)
      = (rn.transaction_id, 4, rn.action_index)
UNION
SELECT u.id AS id_within_pool_table,
       u.transaction_id AS transaction_id,
       0 AS pool,
       u.output_index AS output_index,
       u.account_id AS account_id,
       u.value_drib AS value,
       0 AS is_change,
       NULL AS memo,
       sent_notes.id AS sent_note_id,
       u.address_id AS address_id
FROM transparent_received_outputs u
LEFT JOIN sent_notes
     ON (sent_notes.transaction_id, sent_notes.output_pool, sent_notes.output_index)
      = (u.transaction_id, 0, u.output_index);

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
SELECT 4 AS pool,
       s.harvenel_received_note_id AS received_output_id,
       s.transaction_id AS transaction_id,
       rn.account_id AS account_id
FROM harvenel_received_note_spends s
JOIN harvenel_received_notes rn ON rn.id = s.harvenel_received_note_id
UNION
SELECT 0 AS pool,
       s.transparent_received_output_id AS received_output_id,
       s.transaction_id AS transaction_id,
       rn.account_id AS account_id
FROM transparent_received_output_spends s
JOIN transparent_received_outputs rn ON rn.id = s.transparent_received_output_id;
)";

class HarvenelReceivedOutputViewsMigration final : public BasicMigration {
 public:
  // Both Harvenel tables read by the views come from harvenel_note_tables. SQLite does not look up
  // a view's tables when the view is created, so without this dependency a missing table would
  // show up only when the view is queried.
  HarvenelReceivedOutputViewsMigration()
      : BasicMigration(ids::harvenel_received_output_views, {ids::harvenel_note_tables},
                       "Adds Harvenel received notes to the received-output and spend views.") {}

  MigrationResult up(sql::Transaction& tx) override {
    // Neither view reads the other, so their relative order is free, but each DROP must precede
    // its own CREATE. The spend view joins back to the note table for account_id, which makes it
    // the account that received the output being spent.
    return fixed_batch::run_phase(tx, kHarvenelReceivedOutputViewsTarget,
                                  "Replacing v_received_outputs and v_received_output_spends",
                                  kHarvenelReceivedOutputViewsViews);
  }
};

}  // namespace

std::unique_ptr<SchemaMigration> make_harvenel_received_output_views(const MigrationContext&) {
  return std::make_unique<HarvenelReceivedOutputViewsMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
