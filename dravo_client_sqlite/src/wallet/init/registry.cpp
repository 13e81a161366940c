// The built-in migration chain in registration order: the N-th factory makes migration N.
#include <array>

#include "wallet/init/migrations/all.hpp"
#include "dravo_client_sqlite/wallet/init/runner.hpp"

namespace dravo_client_sqlite::wallet::init {

namespace {

using Factory = std::unique_ptr<SchemaMigration> (*)(const MigrationContext&);

// What a migration object holds besides its steps: the network parameters, the seed, or the random
// source. Only these migrations receive the seed or the random source.
enum class Holds : std::uint8_t { Network, NetworkAndSeed, NetworkAndRandom };

// One link of the chain: the factory, and which of the three contexts in build_migration_list it
// is called with.
struct Entry {
  Factory make;
  // This must agree with what the migration reads from its context. One marked Network gets null
  // for both the seed and the random source, and nothing here reports the mismatch.
  Holds holds;
};

// The position in this list settles the order between migrations that do not depend on each other;
// Registry::ordered walks it from the front and pulls dependencies forward where needed. For
// example velmont_received_notes_rename is ninth, right after the double_entry_views migration it
// names as its dependency. Moving an entry can therefore change the order in which a new wallet's
// schema is built, even when the dependency graph still holds. A new migration needs an entry
// here, or the runner does not know its identifier.
constexpr std::array kChain = {
    Entry{migrations::make_initial_schema, Holds::Network},
    Entry{migrations::make_receive_transparent_utxos, Holds::Network},
    Entry{migrations::make_ufvk_support, Holds::NetworkAndSeed},
    Entry{migrations::make_addresses_table, Holds::Network},
    Entry{migrations::make_add_utxo_account, Holds::Network},
    Entry{migrations::make_sent_notes_to_internal, Holds::Network},
    Entry{migrations::make_add_transaction_views, Holds::Network},
    Entry{migrations::make_double_entry_views, Holds::Network},
    Entry{migrations::make_velmont_received_notes_rename, Holds::Network},
    Entry{migrations::make_shardtree_support, Holds::Network},
    Entry{migrations::make_nullifier_map, Holds::Network},
    Entry{migrations::make_velmont_memo_consistency, Holds::Network},
    Entry{migrations::make_add_account_birthdays, Holds::Network},
    Entry{migrations::make_v_velmont_shard_unscanned_ranges, Holds::Network},
    Entry{migrations::make_wallet_summary_support, Holds::Network},
    Entry{migrations::make_transparent_history_fix, Holds::Network},
    Entry{migrations::make_legacy_boolean_literals, Holds::Network},
    Entry{migrations::make_spent_utxo_history, Holds::Network},
    Entry{migrations::make_equal_value_notes_fix, Holds::Network},
    Entry{migrations::make_receiving_key_scopes, Holds::Network},
    Entry{migrations::make_full_account_ids, Holds::NetworkAndSeed},
    Entry{migrations::make_tesmara_shardtree, Holds::Network},
    Entry{migrations::make_harvenel_shardtree, Holds::Network},
    Entry{migrations::make_add_tesmara_received_notes, Holds::Network},
    Entry{migrations::make_ensure_tesmara_ua_receiver, Holds::Network},
    Entry{migrations::make_transparent_outputs_as_notes, Holds::Network},
    Entry{migrations::make_ephemeral_addresses, Holds::Network},
    Entry{migrations::make_account_spend_key_flag, Holds::Network},
    Entry{migrations::make_tx_retrieval_queue, Holds::Network},
    Entry{migrations::make_older_sqlite_keywords, Holds::Network},
    Entry{migrations::make_fix_broken_commitment_trees, Holds::Network},
    Entry{migrations::make_mark_internal_change_notes, Holds::Network},
    Entry{migrations::make_add_account_uuids, Holds::Network},
    Entry{migrations::make_total_spent_received, Holds::Network},
    Entry{migrations::make_transparent_gap_limit_handling, Holds::NetworkAndRandom},
    Entry{migrations::make_ensure_default_address_range, Holds::Network},
    Entry{migrations::make_retrieval_request_expiry, Holds::Network},
    Entry{migrations::make_transparent_outputs_address_column, Holds::Network},
    Entry{migrations::make_dravod_import_key_material, Holds::Network},
    Entry{migrations::make_expired_unmined_fix, Holds::Network},
    Entry{migrations::make_tx_outputs_addresses, Holds::Network},
    Entry{migrations::make_add_min_observed_height, Holds::Network},
    Entry{migrations::make_spends_with_account, Holds::Network},
    Entry{migrations::make_transaction_trust_status, Holds::Network},
    Entry{migrations::make_account_deletion_cascades, Holds::Network},
    Entry{migrations::make_tx_outputs_key_scope, Holds::Network},
    Entry{migrations::make_standalone_p2sh_addresses, Holds::Network},
    Entry{migrations::make_ivk_item_cache, Holds::Network},
    Entry{migrations::make_witness_stabilized, Holds::Network},
    Entry{migrations::make_add_transparent_receiver_address_index, Holds::Network},
    Entry{migrations::make_transparent_outputs_value_index, Holds::Network},
    Entry{migrations::make_tesmara_note_version, Holds::Network},
    Entry{migrations::make_harvenel_note_tables, Holds::Network},
    Entry{migrations::make_harvenel_received_output_views, Holds::Network},
    Entry{migrations::make_harvenel_change_flags, Holds::Network},
    Entry{migrations::make_harvenel_address_uses, Holds::Network},
    Entry{migrations::make_pool_crossing_value_column, Holds::Network},
    Entry{migrations::make_drp318_kind_column, Holds::Network},
    Entry{migrations::make_transparent_spend_locators, Holds::Network},
    Entry{migrations::make_drp318_kind_view, Holds::Network},
    Entry{migrations::make_pool_migration_tables, Holds::Network},
    Entry{migrations::make_retained_tree_checkpoints, Holds::Network},
    Entry{migrations::make_received_note_locks, Holds::Network},
    Entry{migrations::make_retrieval_queue_status_split, Holds::Network},
    Entry{migrations::make_tesmara_harvenel_migration_anchor_interval, Holds::Network},
    Entry{migrations::make_transparent_receiver_outputs_address, Holds::Network},
    Entry{migrations::make_tx_outputs_diversifier_index, Holds::Network},
    Entry{migrations::make_tesmara_harvenel_migration_unsatisfiability, Holds::Network},
    Entry{migrations::make_tesmara_harvenel_migration_history, Holds::Network},
    Entry{migrations::make_remove_unbroadcast_migration_transactions, Holds::Network},
    Entry{migrations::make_tesmara_harvenel_migration_txid_blob, Holds::Network},
    Entry{migrations::make_scheduled_migration_views, Holds::Network},
    Entry{migrations::make_standalone_transparent_addresses, Holds::Network},
    Entry{migrations::make_sending_account_totals, Holds::Network},
    Entry{migrations::make_restore_ua_transparent_receivers, Holds::Network},
    Entry{migrations::make_broadcast_rejection, Holds::Network},
    Entry{migrations::make_transactions_mined_height_index, Holds::Network},
    Entry{migrations::make_broadcast_by_wallet, Holds::Network},
    Entry{migrations::make_transparent_spend_map_prevout_index, Holds::Network},
};
// The array takes its length from the entries, so this stops the build when one is dropped or
// added by accident. Adding a migration means raising the number too.
static_assert(kChain.size() == 79);

}  // namespace

// Builds fresh migration objects in the order of kChain and hands their ownership to the caller,
// who must keep the list alive while a Registry points into it. The seed may be null: the list is
// the same length then, and the migrations marked NetworkAndSeed are made with a null seed. It is
// taken by value, so the runner still has its own handle for the seed check at the end.
std::vector<std::unique_ptr<SchemaMigration>> build_migration_list(const dravo_protocol::WalletNetwork& network,
                                                                   SeedHolder seed) {
  // Created once per call and shared by pointer, so every migration marked NetworkAndRandom would
  // draw from the same source.
  auto random = std::make_shared<RandomSource>();
  // The three contexts are locals, and the factories see them by reference. Whatever a migration
  // needs later, in its up step, it must copy out of the context, because the contexts are gone
  // when this function returns.
  const MigrationContext plain{network, nullptr, nullptr};
  // The seed parameter is empty after this move, so nothing below may read it.
  const MigrationContext with_seed{network, std::move(seed), nullptr};
  const MigrationContext with_random{network, nullptr, random};
  std::vector<std::unique_ptr<SchemaMigration>> out;
  out.reserve(kChain.size());
  for (const Entry& e : kChain) {
    // There is no default branch: a new Holds value without a case here would add no migration,
    // and the result would be shorter than kChain.
    switch (e.holds) {
      case Holds::Network: out.push_back(e.make(plain)); break;
      case Holds::NetworkAndSeed: out.push_back(e.make(with_seed)); break;
      case Holds::NetworkAndRandom: out.push_back(e.make(with_random)); break;
    }
  }
  return out;
}

}  // namespace dravo_client_sqlite::wallet::init
