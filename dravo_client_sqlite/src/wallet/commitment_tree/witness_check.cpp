/*
 * Finds the block ranges tied to tree nodes that are lacking when witnesses are built for the
 * wallet's unspent notes. For each pool it selects the notes, tries to build an authentication
 * path for each, gathers the node addresses reported as missing, and maps those addresses to
 * heights through the tree sizes stored with the blocks. An incomplete tree is thus an expected
 * result here, while other tree failures end the search with an error.
 */
#include "dravo_client_sqlite/wallet/commitment_tree/witness_check.hpp"

#include <string>

#include "dravo_client_sqlite/error/store_error_sources.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/pool_shard_store.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/shard_heights.hpp"
#include "dravo_client_sqlite/wallet/common/note_queries.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

namespace ct = commitment_tree;

// H must be the node hash stored in the tables of the given pool, because the prefix is chosen at
// run time and the hash type at compile time.
template <class H>
StoreResult<std::vector<incrementalmerkletree::Address>> missing_addresses(
    sql::Connection& conn, ShieldedPool pool, const std::vector<UnspentNoteMeta>& notes) {
  ct::PoolShardTree<H> tree(ct::PoolShardStore<H>(conn, ct::pool_table_prefix(pool)), ct::kCheckpointLimit);
  std::vector<incrementalmerkletree::Address> missing;
  for (const UnspentNoteMeta& note : notes) {
    // Depth 0 asks for the path as of the latest checkpoint.
    auto w = tree.auth_path_at_checkpoint_depth(incrementalmerkletree::Position(note.position), 0);
    if (w.ok()) continue;  // a witness, or none for a position past the latest checkpoint
    const auto* q = w.error().query();
    // One failed path can name several missing nodes. Notes that share a missing node add it more
    // than once, as nothing here removes repeats.
    if (q && q->kind() == shardtree::QueryFailure::Kind::TreeIncomplete) {
      missing.insert(missing.end(), q->missing().begin(), q->missing().end());
      continue;
    }
    return platform::err(commitment_tree_error(w.error()));
  }
  return missing;
}

}  // namespace

StoreResult<std::optional<MissingWitnessRange>> block_range_for_tree_address(sql::Connection& conn, ShieldedPool pool,
                                                                             std::uint8_t level, std::uint64_t index) {
  const incrementalmerkletree::Address address(incrementalmerkletree::Level(level), index);
  const std::string p(ct::pool_table_prefix(pool));
  // The aggregates return one row even when no block matches, with NULL in each column. The pool
  // prefix is part of the column name here, as all pools share the blocks table.
  auto st = conn.prepare("SELECT MIN(height), MAX(height), MAX(" + p + "_commitment_tree_size) FROM blocks WHERE " + p +
                         "_commitment_tree_size BETWEEN :min_tree_size AND :max_tree_size");
  if (!st) return platform::err(std::move(st).error());
  BRELM_TRY_VOID(st->bind_named({{":min_tree_size", address.position_range_start().value()},
                                 {":max_tree_size", address.position_range_end().value()}}));
  BRELM_TRY(more, st->step());
  if (!more) return std::optional<MissingWitnessRange>{};
  BRELM_TRY(low, st->row().get<std::optional<std::uint32_t>>(0));
  BRELM_TRY(high, st->row().get<std::optional<std::uint32_t>>(1));
  BRELM_TRY(size, st->row().get<std::optional<std::uint64_t>>(2));
  if (!low || !high) return std::optional<MissingWitnessRange>{};
  // The end is exclusive: matching blocks 200 to 205 give 200 and 206. A NULL tree size cannot
  // satisfy BETWEEN, so the 0 is just a formal fallback once a height was found.
  return std::optional<MissingWitnessRange>(MissingWitnessRange{*low, *high + 1, size.value_or(0)});
}

StoreResult<std::vector<MissingWitnessRange>> missing_witness_ranges(sql::Connection& conn,
                                                                     const dravo_protocol::WalletNetwork& network,
                                                                     std::uint32_t anchor_height) {
  // MIN over an empty accounts table is NULL, which is how a wallet without accounts is noticed.
  BRELM_TRY(birthday, conn.query_value<std::optional<std::uint32_t>>("SELECT MIN(birthday_height) FROM accounts"));
  if (!birthday) return platform::err(WalletStoreError::account_unknown());
  std::vector<MissingWitnessRange> out;
  for (ShieldedPool pool : {ShieldedPool::Velmont, ShieldedPool::Tesmara, ShieldedPool::Harvenel}) {
    BRELM_TRY(notes, unspent_note_metadata(conn, network, pool, *birthday, anchor_height));
    // Tesmara and Harvenel share one node hash type and differ only in their table prefix.
    StoreResult<std::vector<incrementalmerkletree::Address>> missing =
        pool == ShieldedPool::Velmont ? missing_addresses<ct::VelmontNodeHash>(conn, pool, notes)
                                      : missing_addresses<ct::MerkleHashTesmara>(conn, pool, notes);
    if (!missing) return platform::err(std::move(missing).error());
    for (const auto& address : *missing) {
      BRELM_TRY(range, block_range_for_tree_address(conn, pool, address.level().value(), address.index()));
      // An address that matches no stored block is dropped without an error. Ranges are neither
      // merged nor sorted, so they can overlap or repeat.
      if (range) out.push_back(*range);
    }
  }
  return out;
}

}  // namespace dravo_client_sqlite::wallet
