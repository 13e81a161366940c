/*
 * Gives the block and transaction column families typed reads, and one function that fills a batch
 * with a block's entries for them. Each read looks up its family by name and lets the key and
 * value types choose the disk format. Absent data comes back as nullopt, a null pointer or an
 * empty list, while a missing column family panics. The writer only adds to the caller's batch, so
 * the reads here see nothing of the block until that batch is written. Reads and writer must agree
 * on family names and key encodings.
 */
#include "norla_state/service/finalized_state/disk_db/typed_access.hpp"

namespace norla_state::service::finalized_state {

using norla_chain::block::Header;
using norla_chain::transaction::Transaction;
namespace block = norla_chain::block;
namespace transaction = norla_chain::transaction;

// Tells a database without the expected family apart from a family without the wanted key: the
// first ends in a panic, the second is an ordinary empty result in the callers.
ColumnFamily expect_column_family(const StateDatabase& db, std::string_view name) {
  auto cf = db.column_family(name);
  if (!cf) platform::panic(kMissingColumnFamily);
  return *cf;
}

std::optional<block::Hash> hash_at_height(const StateDatabase& db, Height height) {
  return db.get<Height, block::Hash>(expect_column_family(db, "hash_by_height"), height);
}

std::optional<Height> height_of_hash(const StateDatabase& db, const block::Hash& hash) {
  return db.get<block::Hash, Height>(expect_column_family(db, "height_by_hash"), hash);
}

// Folds the two kinds of "nothing" into one: no stored entry becomes a null pointer, which callers
// must check before use.
std::shared_ptr<const Header> header_at_height(const StateDatabase& db, Height height) {
  auto h = db.get<Height, std::shared_ptr<const Header>>(expect_column_family(db, "block_header_by_height"), height);
  return h ? *h : nullptr;
}

std::shared_ptr<const Transaction> transaction_at_location(const StateDatabase& db, const TransactionLocation& loc) {
  auto tx = db.get<TransactionLocation, std::shared_ptr<const Transaction>>(expect_column_family(db, "tx_by_loc"), loc);
  return tx ? *tx : nullptr;
}

std::optional<transaction::Hash> transaction_hash_at_location(const StateDatabase& db, const TransactionLocation& loc) {
  return db.get<TransactionLocation, transaction::Hash>(expect_column_family(db, "hash_by_tx_loc"), loc);
}

std::optional<TransactionLocation> location_of_transaction_hash(const StateDatabase& db, const transaction::Hash& hash) {
  return db.get<transaction::Hash, TransactionLocation>(expect_column_family(db, "tx_loc_by_hash"), hash);
}

std::optional<TransactionLocation> spending_transaction_location(const StateDatabase& db, const OutputLocation& spent) {
  return db.get<OutputLocation, TransactionLocation>(expect_column_family(db, "tx_loc_by_spent_out_loc"), spent);
}

// The tip is the last entry in key order, not a separately stored value. That works only while
// height keys sort in the same order as the heights themselves. An empty family gives nullopt.
std::optional<std::pair<Height, block::Hash>> finalized_tip(const StateDatabase& db) {
  return db.last_entry<Height, block::Hash>(expect_column_family(db, "hash_by_height"));
}

// Scans the keys from the lowest to the highest location of this height, both ends included, so
// the hashes come out in key order. A height with no stored transactions gives an empty vector,
// not an error.
std::vector<transaction::Hash> transaction_hashes_of_block(const StateDatabase& db, Height height) {
  std::vector<transaction::Hash> out;
  auto it = db.iterate_range<TransactionLocation, transaction::Hash>(
      expect_column_family(db, "hash_by_tx_loc"),
      KeyRange::inclusive(TransactionLocation::min_for_height(height), TransactionLocation::max_for_height(height)));
  while (auto kv = it.next()) out.push_back(kv->second);
  return out;
}

void add_block_entries(StateWriteBatch& batch, const StateDatabase& db, const block::Block& block, Height height,
                       const block::Hash& hash, std::span<const transaction::Hash> transaction_hashes) {
  // All six families are looked up, and the height and header checked, before the first put, so a
  // failure of these checks leaves the batch as it was.
  const ColumnFamily headers = expect_column_family(db, "block_header_by_height");
  const ColumnFamily hash_by_height = expect_column_family(db, "hash_by_height");
  const ColumnFamily height_by_hash = expect_column_family(db, "height_by_hash");
  const ColumnFamily tx_by_loc = expect_column_family(db, "tx_by_loc");
  const ColumnFamily hash_by_tx_loc = expect_column_family(db, "hash_by_tx_loc");
  const ColumnFamily tx_loc_by_hash = expect_column_family(db, "tx_loc_by_hash");
  // Every larger height would land on the key FF FF FF and overwrite the block stored there.
  if (height.value > kMaxDiskHeight)
    platform::panic("block heights above 16777215 cannot be stored: " + height.debug());
  BRELM_ASSERT(block.header != nullptr, "a finalized block has a header");

  // The same key bytes serve as key in two families and as value in height_by_hash, which keeps
  // both directions of the lookup consistent.
  const auto key = height_to_disk(height);
  batch.put_raw(headers, key, into_disk(*block.header));
  batch.put_raw(hash_by_height, key, hash.bytes);
  batch.put_raw(height_by_hash, hash.bytes, key);
  // Hash i must belong to transaction i, so the caller passes hashes in block order. Positions
  // beyond the shorter of the two lists get no entries.
  const std::size_t n = std::min(block.transactions.size(), transaction_hashes.size());
  for (std::size_t i = 0; i < n; ++i) {
    const TransactionLocation loc = TransactionLocation::from_usize(height, i);
    const auto loc_key = transaction_location_to_disk(loc);
    batch.put_raw(tx_by_loc, loc_key, into_disk(*block.transactions[i]));
    batch.put_raw(hash_by_tx_loc, loc_key, transaction_hashes[i].bytes);
    batch.put_raw(tx_loc_by_hash, transaction_hashes[i].bytes, loc_key);
  }
}

// The family is read with the one Unit key, so it yields a single current tree rather than one per
// height; null means none is stored.
std::shared_ptr<const MulvecTree> current_mulvec_tree(const StateDatabase& db) {
  auto t = db.get<platform::Unit, std::shared_ptr<const MulvecTree>>(
      expect_column_family(db, "mulvec_note_commitment_tree"), platform::Unit{});
  return t ? *t : nullptr;
}

}  // namespace norla_state::service::finalized_state
