#pragma once
// The per-account transaction views of the double-entry accounting of change, over the Velmont note
// table of the time (`received_notes`, later `velmont_received_notes`). Frozen: the migrations that
// create these versions must keep creating exactly them.
#include <string>
#include <string_view>

namespace dravo_client_sqlite::wallet::init::migrations::early {

// CREATE VIEW v_tx_outputs ...; over the given Velmont note table.
std::string create_v_tx_outputs(std::string_view notes_table);
// CREATE VIEW v_transactions ...; over the given Velmont note table.
std::string create_v_transactions(std::string_view notes_table);

}  // namespace dravo_client_sqlite::wallet::init::migrations::early
