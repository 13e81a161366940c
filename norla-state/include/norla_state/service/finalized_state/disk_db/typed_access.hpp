#pragma once
// The typed reads of the block and shielded column families, and the block entries that committing one
// finalized block writes. Every read panics with "unexpected database failure" on a RocksDB error, returns
// nothing for an absent key, and panics in its decoder for stored bytes that do not decode.
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "norla_state/service/finalized_state/disk_db.hpp"
#include "norla_state/service/finalized_state/disk_format/block.hpp"
#include "norla_state/service/finalized_state/disk_format/shielded.hpp"
#include "norla_state/service/finalized_state/disk_format/transparent.hpp"

namespace norla_state::service::finalized_state {

// The family by name; one that is not open is a broken invariant.
ColumnFamily expect_column_family(const StateDatabase& db, std::string_view name);

// ---- blocks and transactions ----
std::optional<norla_chain::block::Hash> hash_at_height(const StateDatabase& db, Height height);
std::optional<Height> height_of_hash(const StateDatabase& db, const norla_chain::block::Hash& hash);
std::shared_ptr<const norla_chain::block::Header> header_at_height(const StateDatabase& db, Height height);
std::shared_ptr<const norla_chain::transaction::Transaction> transaction_at_location(const StateDatabase& db,
                                                                                     const TransactionLocation& loc);
std::optional<norla_chain::transaction::Hash> transaction_hash_at_location(const StateDatabase& db,
                                                                           const TransactionLocation& loc);
std::optional<TransactionLocation> location_of_transaction_hash(const StateDatabase& db,
                                                                const norla_chain::transaction::Hash& hash);
// The location of the transaction that spent an output.
std::optional<TransactionLocation> spending_transaction_location(const StateDatabase& db, const OutputLocation& spent);
// The last entry of `hash_by_height`.
std::optional<std::pair<Height, norla_chain::block::Hash>> finalized_tip(const StateDatabase& db);
// The block's transaction hashes in block order, from `hash_by_tx_loc`.
std::vector<norla_chain::transaction::Hash> transaction_hashes_of_block(const StateDatabase& db, Height height);

// Adds the block, header, hash and transaction entries of one finalized block to a batch: the header, hash and
// height under the 3-byte height key, and for each transaction (height, i) -> transaction, hash, and back.
// Nothing is read. A block position of 65,536 or more panics with "the maximum valid index fits in the
// inner type"; a height above 16,777,215 has no distinct key and panics before anything is added.
void add_block_entries(StateWriteBatch& batch, const StateDatabase& db, const norla_chain::block::Block& block,
                       Height height, const norla_chain::block::Hash& hash,
                       std::span<const norla_chain::transaction::Hash> transaction_hashes);

// ---- shielded state ----
// The tree with the greatest stored height at or below `height` in a pool's tree family, with that height.
template <class Tree>
std::optional<std::pair<Height, std::shared_ptr<const Tree>>> note_commitment_tree_at_or_below(
    const StateDatabase& db, std::string_view tree_family, Height height) {
  return db.entry_at_or_before<Height, std::shared_ptr<const Tree>>(expect_column_family(db, tree_family), height);
}

// The value under the empty key of `mulvec_note_commitment_tree`.
std::shared_ptr<const MulvecTree> current_mulvec_tree(const StateDatabase& db);

// Subtrees with from <= index <= to, in index order.
template <class Node>
std::vector<std::pair<NoteCommitmentSubtreeIndex, NoteCommitmentSubtreeData<Node>>> subtrees_in_range(
    const StateDatabase& db, std::string_view subtree_family, NoteCommitmentSubtreeIndex from,
    NoteCommitmentSubtreeIndex to) {
  std::vector<std::pair<NoteCommitmentSubtreeIndex, NoteCommitmentSubtreeData<Node>>> out;
  auto it = db.iterate_range<NoteCommitmentSubtreeIndex, NoteCommitmentSubtreeData<Node>>(
      expect_column_family(db, subtree_family), KeyRange::inclusive(from, to));
  while (auto kv = it.next()) out.push_back(std::move(*kv));
  return out;
}

// The highest stored subtree of a pool, or none.
template <class Node>
std::optional<std::pair<NoteCommitmentSubtreeIndex, NoteCommitmentSubtreeData<Node>>> last_subtree(
    const StateDatabase& db, std::string_view subtree_family) {
  return db.last_entry<NoteCommitmentSubtreeIndex, NoteCommitmentSubtreeData<Node>>(
      expect_column_family(db, subtree_family));
}

}  // namespace norla_state::service::finalized_state
