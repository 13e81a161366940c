#pragma once
// The history views of the transparent-history fix and the three small migrations that follow it,
// over the schema of that time (`velmont_received_notes` with `account`, `tx` and `spent`, `utxos`
// with `received_by_account`, `sent_notes` with `from_account`). Frozen: each text is what one
// migration created and never changes.
#include <string>

namespace dravo_client_sqlite::wallet::init::migrations::support {

struct HistoryViewShape {
  bool spent_utxos = false;  // transparent outputs spent by a stored transaction count as negative value
  bool note_ids = false;     // each note row carries its row id, so equal-valued notes stay apart
};

// "CREATE VIEW v_transactions AS ..." keyed by account and txid.
std::string transparent_history_transactions_view(HistoryViewShape shape);
// "CREATE VIEW v_tx_outputs AS ...", with `false` literals or, for older SQLite, 0.
std::string transparent_history_tx_outputs_view(bool legacy_false_literals);

}  // namespace dravo_client_sqlite::wallet::init::migrations::support
