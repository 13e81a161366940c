#pragma once
// The six per-chain indexes of a non-finalized chain (transaction locations, spent outputs and the
// nullifiers of every pool) as persistent maps, and the rebase that rebuilds a side chain's indexes
// from the best chain's so that the two share nodes again.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "platform/persistent_hash_map.hpp"
#include "platform/persistent_ordered_map.hpp"

namespace norla_chain::transaction {

struct TransactionLocation {
  std::uint32_t height = 0;
  std::uint16_t index = 0;
  friend bool operator==(const TransactionLocation&, const TransactionLocation&) = default;
};

// Keyed hashers that travel with each map into its copies.
struct HashKeyHasher {
  platform::SeededHasher<Bytes32> inner;
  std::uint64_t operator()(const Hash& h) const { return inner(h.bytes); }
};
struct OutPointKeyHasher {
  platform::SeededHasher<Bytes32> inner;
  std::uint64_t operator()(const transparent::OutPoint& o) const {
    std::uint8_t b[36];
    std::memcpy(b, o.hash.bytes.data(), 32);
    std::memcpy(b + 32, &o.index, 4);
    return inner.hash_bytes(b, 36);
  }
};

// A block as a chain holds it: its height, hash, transaction hashes and transactions.
struct ChainBlock {
  std::uint32_t height = 0;
  Bytes32 hash{};
  std::vector<Hash> transaction_hashes;
  std::vector<SharedTransaction> transactions;
};

struct ChainIndexes {
  platform::PersistentHashMap<Hash, TransactionLocation, HashKeyHasher> tx_loc_by_hash;
  platform::PersistentHashMap<transparent::OutPoint, Hash, OutPointKeyHasher> spent_utxos;
  platform::PersistentHashMap<Bytes32, Hash> mulvec_nullifiers;
  platform::PersistentHashMap<Bytes32, Hash> velmont_nullifiers;
  platform::PersistentHashMap<Bytes32, Hash> tesmara_nullifiers;
  platform::PersistentHashMap<Bytes32, Hash> harvenel_nullifiers;

  std::uint64_t total_entries() const {
    return tx_loc_by_hash.size() + spent_utxos.size() + mulvec_nullifiers.size() + velmont_nullifiers.size() +
           tesmara_nullifiers.size() + harvenel_nullifiers.size();
  }
};

// The fields of a non-finalized chain that the rebase reads and writes.
struct IndexedChain {
  std::map<std::uint32_t, std::shared_ptr<const ChainBlock>> blocks;
  ChainIndexes indexes;
  platform::PersistentOrderedMap<std::uint32_t, std::uint64_t> index_weight_by_height;
  platform::PersistentOrderedMap<std::uint32_t, std::uint64_t> unshared_weight_by_tip_height;
  std::uint64_t unshared_weight_since_rebase = 0;
};

// Adds a block's entries to a chain's indexes and records its index weight.
void index_block(IndexedChain& chain, std::shared_ptr<const ChainBlock> block);

// The height of the highest block the two chains hold in common, walking up from their roots.
std::optional<std::uint32_t> common_prefix_height(const IndexedChain& a, const IndexedChain& b);
// Weight above the common block in both chains; none without a common block.
std::optional<std::uint64_t> rebase_cost(const IndexedChain& side, const IndexedChain& best);
// The transactions of the blocks, block by block.
std::vector<SharedTransaction> collect_block_transactions(const std::vector<std::shared_ptr<const ChainBlock>>& blocks);

// Rebuilds `side`'s six indexes from copies of `best`'s: the entries stay those of `side`'s blocks.
void rebase_side_chain_indexes(IndexedChain& side, const IndexedChain& best);

// The rebuild itself, over the blocks each chain holds above the common block: `best`'s maps without the
// entries of `best_above`, with `side`'s entries of `side_above`. Every node below the common block is then
// shared with `best`. A key of `side_above` missing from `side` ends the process.
ChainIndexes rebased_indexes(const ChainIndexes& side, const ChainIndexes& best,
                             const std::vector<std::shared_ptr<const ChainBlock>>& side_above,
                             const std::vector<std::shared_ptr<const ChainBlock>>& best_above);

}  // namespace norla_chain::transaction
