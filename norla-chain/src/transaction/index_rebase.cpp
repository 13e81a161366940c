#include "norla_chain/transaction/index_rebase.hpp"

namespace norla_chain::transaction {

namespace {

std::vector<std::shared_ptr<const ChainBlock>> blocks_above(const IndexedChain& c, std::uint32_t f) {
  std::vector<std::shared_ptr<const ChainBlock>> out;
  for (auto it = c.blocks.upper_bound(f); it != c.blocks.end(); ++it) out.push_back(it->second);
  return out;
}

std::uint64_t weight_above(const IndexedChain& c, std::uint32_t f) {
  std::uint64_t w = 0;
  for (auto it = c.index_weight_by_height.upper_bound(f); it != c.index_weight_by_height.end(); ++it) w += it->second;
  return w;
}

// Calls f(key, value) for every entry the blocks contribute to an index, in enumeration order.
template <class F>
void tx_location_keys(const std::vector<std::shared_ptr<const ChainBlock>>& blocks, F&& f) {
  for (const auto& b : blocks)
    for (std::size_t i = 0; i < b->transaction_hashes.size(); ++i)
      f(b->transaction_hashes[i], TransactionLocation{b->height, static_cast<std::uint16_t>(i)});
}

template <class F>
void per_transaction(const std::vector<std::shared_ptr<const ChainBlock>>& blocks, F&& f) {
  for (const auto& b : blocks)
    for (std::size_t i = 0; i < b->transactions.size() && i < b->transaction_hashes.size(); ++i)
      f(*b->transactions[i], b->transaction_hashes[i]);
}

template <class Map, class Keys>
Map rebuilt(const Map& best_index, const Map& side_index, const Keys& best_keys, const Keys& side_keys) {
  Map out = best_index;  // shares every node, and the hasher, with the best chain's index
  for (const auto& k : best_keys) (void)out.erase(k);
  for (const auto& k : side_keys) {
    const auto* v = side_index.find(k);
    if (v == nullptr) platform::panic("a chain indexes the entries of its own blocks");
    out.insert(k, *v);
  }
  return out;
}

template <class Pick>
std::vector<Bytes32> nullifier_keys(const std::vector<std::shared_ptr<const ChainBlock>>& blocks, Pick pick) {
  std::vector<Bytes32> keys;
  per_transaction(blocks, [&](const Transaction& tx, const Hash&) { pick(tx, [&](const Bytes32& n) { keys.push_back(n); }); });
  return keys;
}

struct Keys {
  std::vector<Hash> tx;
  std::vector<transparent::OutPoint> spent;
  std::vector<Bytes32> mulvec, velmont, tesmara, harvenel;
};

Keys keys_of(const std::vector<std::shared_ptr<const ChainBlock>>& blocks) {
  Keys k;
  tx_location_keys(blocks, [&](const Hash& h, const TransactionLocation&) { k.tx.push_back(h); });
  per_transaction(blocks, [&](const Transaction& tx, const Hash&) {
    if (const auto& t = tx.data().transparent_bundle)
      for (const auto& in : t->vin)
        if (!in.prevout.is_null()) k.spent.push_back(transparent::OutPoint{Hash{in.prevout.hash}, in.prevout.index});
  });
  k.mulvec = nullifier_keys(blocks, [](const Transaction& t, auto f) { t.for_each_mulvec_nullifier(f); });
  k.velmont = nullifier_keys(blocks, [](const Transaction& t, auto f) { t.for_each_velmont_nullifier(f); });
  k.tesmara = nullifier_keys(blocks, [](const Transaction& t, auto f) { t.for_each_tesmara_nullifier(f); });
  k.harvenel = nullifier_keys(blocks, [](const Transaction& t, auto f) { t.for_each_harvenel_nullifier(f); });
  return k;
}

}  // namespace

void index_block(IndexedChain& chain, std::shared_ptr<const ChainBlock> block) {
  auto& x = chain.indexes;
  const std::uint64_t before = x.total_entries();
  const std::vector<std::shared_ptr<const ChainBlock>> one = {block};
  tx_location_keys(one, [&](const Hash& h, const TransactionLocation& l) { x.tx_loc_by_hash.insert(h, l); });
  per_transaction(one, [&](const Transaction& tx, const Hash& id) {
    if (const auto& t = tx.data().transparent_bundle)
      for (const auto& in : t->vin)
        if (!in.prevout.is_null()) x.spent_utxos.insert(transparent::OutPoint{Hash{in.prevout.hash}, in.prevout.index}, id);
    tx.for_each_mulvec_nullifier([&](const Bytes32& n) { x.mulvec_nullifiers.insert(n, id); });
    tx.for_each_velmont_nullifier([&](const Bytes32& n) { x.velmont_nullifiers.insert(n, id); });
    tx.for_each_tesmara_nullifier([&](const Bytes32& n) { x.tesmara_nullifiers.insert(n, id); });
    tx.for_each_harvenel_nullifier([&](const Bytes32& n) { x.harvenel_nullifiers.insert(n, id); });
  });
  chain.index_weight_by_height.insert(block->height, x.total_entries() - before);
  chain.blocks[block->height] = std::move(block);
}

std::optional<std::uint32_t> common_prefix_height(const IndexedChain& a, const IndexedChain& b) {
  std::optional<std::uint32_t> last;
  auto ia = a.blocks.begin();
  auto ib = b.blocks.begin();
  for (; ia != a.blocks.end() && ib != b.blocks.end(); ++ia, ++ib) {
    if (ia->first != ib->first || ia->second->hash != ib->second->hash) break;
    last = ia->first;
  }
  return last;
}

std::optional<std::uint64_t> rebase_cost(const IndexedChain& side, const IndexedChain& best) {
  auto f = common_prefix_height(side, best);
  if (!f) return std::nullopt;
  return weight_above(side, *f) + weight_above(best, *f);
}

std::vector<SharedTransaction> collect_block_transactions(const std::vector<std::shared_ptr<const ChainBlock>>& blocks) {
  std::vector<SharedTransaction> out;
  for (const auto& b : blocks) out.insert(out.end(), b->transactions.begin(), b->transactions.end());
  return out;
}

ChainIndexes rebased_indexes(const ChainIndexes& s, const ChainIndexes& b,
                             const std::vector<std::shared_ptr<const ChainBlock>>& side_above,
                             const std::vector<std::shared_ptr<const ChainBlock>>& best_above) {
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

void rebase_side_chain_indexes(IndexedChain& side, const IndexedChain& best) {
  const auto f = common_prefix_height(side, best);
  if (!f) return;
  side.indexes = rebased_indexes(side.indexes, best.indexes, blocks_above(side, *f), blocks_above(best, *f));
  if (side.blocks.empty() || best.blocks.empty()) platform::panic("only called while blocks is populated");
  const std::uint32_t tip = std::max(side.blocks.rbegin()->first, best.blocks.rbegin()->first);
  const std::uint64_t w = weight_above(best, *f) + weight_above(side, *f);
  side.unshared_weight_by_tip_height = best.unshared_weight_by_tip_height;
  const std::uint64_t* current = side.unshared_weight_by_tip_height.find(tip);
  side.unshared_weight_by_tip_height.insert(tip, (current ? *current : 0) + w);
  side.unshared_weight_since_rebase = 0;
}

}  // namespace norla_chain::transaction
