#pragma once
// The six per-chain indexes of a non-finalized chain (transaction locations, spent outputs and the
// nullifiers of every pool) as persistent maps, and the key-level rebuild that lets a side chain's indexes
// share the best chain's nodes again (the chains themselves are the state's).
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "platform/persistent_hash_map.hpp"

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

// The keys a run of blocks contributes to the indexes: each block's transaction hashes in block order
// (borrowed from the blocks, which must outlive the run), and all the run's transactions, block by block.
struct IndexedBlockRun {
  std::vector<const std::vector<Hash>*> transaction_hashes;
  std::vector<SharedTransaction> transactions;
};

// The rebuild of a side chain's six indexes over the blocks each chain holds above their common block:
// `best`'s maps (copied in constant time, with their hasher state) without the keys of `best_above`, with
// `side`'s entries for the keys of `side_above`. The result holds exactly `side`'s entries and shares every
// node below the common block with `best`. A key of `side_above` missing from `side` ends the process.
ChainIndexes rebased_indexes(const ChainIndexes& side, const ChainIndexes& best, const IndexedBlockRun& side_above,
                             const IndexedBlockRun& best_above);

}  // namespace norla_chain::transaction
