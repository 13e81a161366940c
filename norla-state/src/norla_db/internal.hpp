#pragma once
// Pieces of the block write shared by the index modules.
#include <map>
#include <unordered_map>

#include "norla_state/service/finalized_state/finalized_state.hpp"

namespace norla_state::service::finalized_state::norla_db {

struct TransparentAddressHasher {
  std::size_t operator()(const TransparentAddress& a) const noexcept {
    std::size_t h = static_cast<std::size_t>(a.kind) * 31 + static_cast<std::size_t>(a.network_kind);
    for (std::uint8_t b : a.hash) h = h * 131 + b;
    return h;
  }
};

using SpentUtxosByOutpoint = std::unordered_map<OutPoint, Utxo, OutPointHasher>;
using SpentLocationsByOutpoint = std::unordered_map<OutPoint, OutputLocation, OutPointHasher>;
using UtxosByLocation = std::map<OutputLocation, Utxo>;

// Full records (upgrades finished) or the block's changes, merged into the stored records by RocksDB.
struct AddressBalanceUpdates {
  bool full_mode = true;
  // Balances are kept as plain i64 and checked against the mode's range after every step.
  std::unordered_map<TransparentAddress, AddressBalanceChange, TransparentAddressHasher> records;
};

AddressBalanceUpdates read_address_balances(
    const FinalizedDatabase& db, const std::unordered_map<TransparentAddress, bool, TransparentAddressHasher>& changed,
    bool full_mode);

void prepare_transparent_batch(StateWriteBatch& batch, const FinalizedDatabase& db, Height height,
                               const norla_chain::block::Block& block, const UtxosByLocation& new_outputs,
                               const SpentUtxosByOutpoint& spent_by_outpoint, const UtxosByLocation& spent_by_location,
                               const SpentLocationsByOutpoint& spent_locations, AddressBalanceUpdates& updates);

// One row per nullifier, pool by pool, each naming the revealing transaction's location; a nullifier that
// already has a row gets the new location.
void write_transaction_nullifiers(StateWriteBatch& batch, const FinalizedDatabase& database,
                                      const norla_chain::transaction::Transaction& transaction, Height height,
                                      std::uint16_t index);

void prepare_note_commitment_batch(StateWriteBatch& batch, const FinalizedDatabase& db, const FinalizedBlock& block,
                                   const std::optional<NoteCommitmentTrees>& previous);

// A tree with its anchor; the root is computed before the tree is encoded, so the stored tree carries it.
// The Tesmara-type form names its pool's anchor and tree column families.
void write_mulvec_tree(StateWriteBatch& batch, const StateDatabase& sdb, const MulvecTree& tree);
void write_velmont_tree(StateWriteBatch& batch, const StateDatabase& sdb, Height h, const VelmontTree& tree);
void write_tesmara_type_tree(StateWriteBatch& batch, const StateDatabase& sdb, std::string_view anchors,
                             std::string_view trees, Height h, const TesmaraTree& tree);

// The record of one completed subtree; the Tesmara-type form names its pool's subtree column family.
void write_velmont_subtree(StateWriteBatch& batch, const StateDatabase& sdb,
                           const norla_chain::parallel::tree::NoteCommitmentSubtree<VelmontNode>& s);
void write_tesmara_type_subtree(StateWriteBatch& batch, const StateDatabase& sdb, std::string_view family,
                                const norla_chain::parallel::tree::NoteCommitmentSubtree<TesmaraNode>& s);

// Removals for the format upgrades: one tree entry, or the entries from `from` (included) to `to` (excluded).
void delete_velmont_tree(StateWriteBatch& batch, const StateDatabase& sdb, Height h);
void delete_tesmara_tree(StateWriteBatch& batch, const StateDatabase& sdb, Height h);
void delete_mulvec_tree_range(StateWriteBatch& batch, const StateDatabase& sdb, Height from, Height to);
void delete_velmont_subtree_range(StateWriteBatch& batch, const StateDatabase& sdb, NoteCommitmentSubtreeIndex from,
                                  NoteCommitmentSubtreeIndex to);
void delete_tesmara_subtree_range(StateWriteBatch& batch, const StateDatabase& sdb, NoteCommitmentSubtreeIndex from,
                                  NoteCommitmentSubtreeIndex to);

void put_history_tree(StateWriteBatch& batch, const FinalizedDatabase& db, const HistoryTree& tree);
// Removes the height-keyed trees of older formats in [first, end); the unit key sorts before them all.
void delete_history_trees_between(StateWriteBatch& batch, const FinalizedDatabase& db, Height first, Height end);

[[nodiscard]] platform::Status<ValidateContextError> prepare_chain_value_pools_batch(
    StateWriteBatch& batch, const FinalizedDatabase& db, const FinalizedBlock& block,
    const SpentUtxosByOutpoint& spent, const ValuePools& tip_pools);

std::optional<TransparentAddress> address_of(const norla_chain::transparent::Output& output,
                                             const norla_chain::parameters::Network& network);

void update_block_metrics(const FinalizedBlock& block);
void set_value_pool_gauges(const ValuePools& pools);

}  // namespace norla_state::service::finalized_state::norla_db
