/*
 * Declares the factories through which the built-in schema migrations are created, without
 * exposing their classes. They share one signature, so a caller can treat them alike, and the
 * returned unique_ptr hands over ownership of the new object. A migration that needs the network
 * takes it from the context, as the one from make_addresses_table does, while one made of fixed
 * SQL ignores the argument. The ids a migration depends on are given in its own constructor, not
 * here, so moving a declaration does not change what must run first.
 */
#pragma once
// The factories of the built-in migrations, one per unit of this folder, in registration order.
#include <memory>

#include "dravo_client_sqlite/wallet/init/migration.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

std::unique_ptr<SchemaMigration> make_initial_schema(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_receive_transparent_utxos(const MigrationContext& ctx);
// The addresses table step depends on this one and expects accounts to have ufvk, address and
// transparent_address columns, with a key in ufvk that parses for the wallet's network.
std::unique_ptr<SchemaMigration> make_ufvk_support(const MigrationContext& ctx);
// This step can fail on the wallet's data and not just on SQL: one account whose stored address
// differs from its key's default address is enough to stop it.
std::unique_ptr<SchemaMigration> make_addresses_table(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_add_utxo_account(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_sent_notes_to_internal(const MigrationContext& ctx);
// The double entry step drops v_tx_received, v_tx_sent and v_transactions without IF EXISTS, so
// those three views must exist under these names once the earlier steps have run.
std::unique_ptr<SchemaMigration> make_add_transaction_views(const MigrationContext& ctx);
// Adds missing sent rows before it rebuilds the views. A change note of 40 received by account 1
// gets a sent row of 40 from account 1 to account 1, so the two cancel out.
std::unique_ptr<SchemaMigration> make_double_entry_views(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_velmont_received_notes_rename(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_shardtree_support(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_nullifier_map(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_velmont_memo_consistency(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_add_account_birthdays(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_v_velmont_shard_unscanned_ranges(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_wallet_summary_support(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_transparent_history_fix(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_legacy_boolean_literals(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_spent_utxo_history(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_equal_value_notes_fix(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_receiving_key_scopes(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_full_account_ids(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_tesmara_shardtree(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_harvenel_shardtree(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_add_tesmara_received_notes(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_ensure_tesmara_ua_receiver(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_transparent_outputs_as_notes(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_ephemeral_addresses(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_account_spend_key_flag(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_tx_retrieval_queue(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_older_sqlite_keywords(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_fix_broken_commitment_trees(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_mark_internal_change_notes(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_add_account_uuids(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_total_spent_received(const MigrationContext& ctx);
// Must run before the default address range is filled, which names this step as its dependency.
std::unique_ptr<SchemaMigration> make_transparent_gap_limit_handling(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_ensure_default_address_range(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_retrieval_request_expiry(const MigrationContext& ctx);
// The key material step depends on this one and copies the addresses table column by column, so
// the columns it lists have to exist by then.
std::unique_ptr<SchemaMigration> make_transparent_outputs_address_column(const MigrationContext& ctx);
// Rebuilds addresses under the same name and keeps the row ids, so a stored reference to an
// address id still finds its row.
std::unique_ptr<SchemaMigration> make_dravod_import_key_material(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_expired_unmined_fix(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_tx_outputs_addresses(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_add_min_observed_height(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_spends_with_account(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_transaction_trust_status(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_account_deletion_cascades(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_tx_outputs_key_scope(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_standalone_p2sh_addresses(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_ivk_item_cache(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_witness_stabilized(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_add_transparent_receiver_address_index(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_transparent_outputs_value_index(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_tesmara_note_version(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_harvenel_note_tables(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_harvenel_received_output_views(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_harvenel_change_flags(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_harvenel_address_uses(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_pool_crossing_value_column(const MigrationContext& ctx);
// Existing rows read as 0 through the column default, with no separate update. Undoing this step
// drops the column, so the view that exposes it has to be put back to its earlier form first.
std::unique_ptr<SchemaMigration> make_drp318_kind_column(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_transparent_spend_locators(const MigrationContext& ctx);
// Needs the column from make_drp318_kind_column. Undoing it restores the view without that column
// and leaves the stored values alone.
std::unique_ptr<SchemaMigration> make_drp318_kind_view(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_pool_migration_tables(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_retained_tree_checkpoints(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_received_note_locks(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_retrieval_queue_status_split(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_tesmara_harvenel_migration_anchor_interval(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_transparent_receiver_outputs_address(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_tx_outputs_diversifier_index(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_tesmara_harvenel_migration_unsatisfiability(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_tesmara_harvenel_migration_history(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_remove_unbroadcast_migration_transactions(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_tesmara_harvenel_migration_txid_blob(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_scheduled_migration_views(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_standalone_transparent_addresses(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_sending_account_totals(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_restore_ua_transparent_receivers(const MigrationContext& ctx);
// The new column is nullable and has no default, so transactions already stored hold NULL, meaning
// no refusal is recorded.
std::unique_ptr<SchemaMigration> make_broadcast_rejection(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_transactions_mined_height_index(const MigrationContext& ctx);
// Marks existing rows by their created value: a transaction with one gets 1, and a transaction
// where it is NULL keeps the default 0.
std::unique_ptr<SchemaMigration> make_broadcast_by_wallet(const MigrationContext& ctx);
std::unique_ptr<SchemaMigration> make_transparent_spend_map_prevout_index(const MigrationContext& ctx);

}  // namespace dravo_client_sqlite::wallet::init::migrations
