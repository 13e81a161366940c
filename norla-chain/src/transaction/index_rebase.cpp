/*
 * Derives the six lookup indexes of a side chain from those of the best chain instead of building
 * them anew. The keys that each chain's run of blocks contributes are collected first; then, for
 * each index, the best chain's keys are taken out of a copy and the side chain's are put in, with
 * the values its present index holds. The result is right only if the two runs cover everything
 * above the block the chains share, since the rest comes from the best chain.
 */
#include "norla_chain/transaction/index_rebase.hpp"

#include "platform/panic.hpp"

namespace norla_chain::transaction {

namespace {

template <class F>
void per_transaction(const IndexedBlockRun& run, F&& f) {
  for (const auto& tx : run.transactions) f(*tx);
}

template <class Map, class Keys>
Map rebuilt(const Map& best_index, const Map& side_index, const Keys& best_keys, const Keys& side_keys) {
  Map out = best_index;  // shares every node, and the hasher, with the best chain's index
  // Erasing comes before inserting: a transaction present in both runs loses its entry with the
  // best chain's value and gets it back with the side chain's.
  for (const auto& k : best_keys) (void)out.erase(k);
  for (const auto& k : side_keys) {
    const auto* v = side_index.find(k);
    if (v == nullptr) platform::panic("a chain indexes the entries of its own blocks");
    out.insert(k, *v);
  }
  return out;
}

struct Keys {
  std::vector<Hash> tx;
  std::vector<transparent::OutPoint> spent;
  std::vector<Bytes32> mulvec, velmont, tesmara, harvenel;
};

Keys keys_of(const IndexedBlockRun& run) {
  Keys k;
  for (const auto* hashes : run.transaction_hashes) k.tx.insert(k.tx.end(), hashes->begin(), hashes->end());
  // A null prevout names no earlier output, so a coinbase input adds no key to the spent list.
  per_transaction(run, [&](const Transaction& tx) {
    if (const auto& t = tx.data().transparent_bundle)
      for (const auto& in : t->vin)
        if (!in.prevout.is_null()) k.spent.push_back(transparent::OutPoint{Hash{in.prevout.hash}, in.prevout.index});
  });
  per_transaction(run, [&](const Transaction& tx) { for (const Bytes32& n : tx.mulvec_nullifiers()) k.mulvec.push_back(n); });
  per_transaction(run, [&](const Transaction& tx) { for (const Bytes32& n : tx.velmont_nullifiers()) k.velmont.push_back(n); });
  per_transaction(run, [&](const Transaction& tx) { for (const Bytes32& n : tx.tesmara_nullifiers()) k.tesmara.push_back(n); });
  per_transaction(run, [&](const Transaction& tx) { for (const Bytes32& n : tx.harvenel_nullifiers()) k.harvenel.push_back(n); });
  return k;
}

}  // namespace

ChainIndexes rebased_indexes(const ChainIndexes& s, const ChainIndexes& b, const IndexedBlockRun& side_above,
                             const IndexedBlockRun& best_above) {
  const Keys bk = keys_of(best_above);
  const Keys sk = keys_of(side_above);
  // All six are built before any replaces the side chain's own.
  return ChainIndexes{rebuilt(b.tx_loc_by_hash, s.tx_loc_by_hash, bk.tx, sk.tx),
                      rebuilt(b.spent_utxos, s.spent_utxos, bk.spent, sk.spent),
                      rebuilt(b.mulvec_nullifiers, s.mulvec_nullifiers, bk.mulvec, sk.mulvec),
                      rebuilt(b.velmont_nullifiers, s.velmont_nullifiers, bk.velmont, sk.velmont),
                      rebuilt(b.tesmara_nullifiers, s.tesmara_nullifiers, bk.tesmara, sk.tesmara),
                      rebuilt(b.harvenel_nullifiers, s.harvenel_nullifiers, bk.harvenel, sk.harvenel)};
}

}  // namespace norla_chain::transaction
