#pragma once
// Frozen texts of the transaction-history and output views as the later migrations of the chain create
// them. Each migration executes the text of its own version; a version never changes once released.
#include <string>

namespace dravo_client_sqlite::wallet::init::migrations::history_views {

enum class TransactionsVersion {
  PoolCrossing,          // adds notes_by_pool, pool_crossings and pool_crossing_value
  Drp318Kind,            // adds drp318_kind as the last column
  SendingAccountTotals,  // sent notes counted once per sending account; qualified names throughout
};

// "CREATE VIEW v_transactions AS ..." of that version.
std::string create_v_transactions(TransactionsVersion version);

enum class TxOutputsVersion {
  TransparentReceiver,  // transparent outputs at their receiver address; the sent row's address wins
  DiversifierIndex,     // emits diversifier_index_be again
};

// "CREATE VIEW v_tx_outputs AS ..." of that version.
std::string create_v_tx_outputs(TxOutputsVersion version);

// "CREATE VIEW v_migration_transactions AS ...": scheduled pool-migration transactions not yet
// broadcast nor known as wallet transactions.
std::string create_v_migration_transactions();

// "CREATE VIEW v_transactions_with_pending_migrations AS ...": v_transactions and one row per
// scheduled pool-migration transaction.
std::string create_v_transactions_with_pending_migrations();

}  // namespace dravo_client_sqlite::wallet::init::migrations::history_views
