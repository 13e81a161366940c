/*
 * Builds the map of outputs a block creates, keyed by outpoint, each with its height, transaction
 * position and a coinbase flag. block_ordered_utxos takes the height from the block and panics
 * without one, then ordered_utxos_at does the work. hashes must list the transaction ids in block
 * order, as they are matched to transactions by position.
 */
#include "norla_chain/transparent/utxo.hpp"

#include "norla_chain/transaction/transaction.hpp"

namespace norla_chain::transparent {

BlockOutputMap ordered_utxos_at(Height height, std::span<const block::TransactionPtr> transactions,
                                std::span<const transaction::Hash> hashes) {
  BlockOutputMap out;
  const std::size_t n = std::min(transactions.size(), hashes.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& t = transactions[i]->data().transparent_bundle;
    if (!t) continue;
    BlockOutputMap tx_map;
    tx_map.reserve(t->vout.size());
    for (std::size_t k = 0; k < t->vout.size(); ++k) {
      if (k > 0xFFFFFFFFull) platform::panic("unexpectedly large number of outputs");
      // The first transaction is the coinbase by position; its inputs are not examined.
      OrderedUtxo u{Utxo{output_from_library_txout(t->vout[k]), height, i == 0}, i};
      tx_map.insert_or_assign(OutPoint{hashes[i], static_cast<std::uint32_t>(k)}, std::move(u));
    }
    out.reserve(out.size() + tx_map.size());
    // Should an outpoint occur twice, the later transaction's entry replaces the earlier one.
    for (auto& [k, v] : tx_map) out.insert_or_assign(k, std::move(v));
  }
  return out;
}

BlockOutputMap block_ordered_utxos(const block::Block& block, std::span<const transaction::Hash> hashes) {
  auto height = block.coinbase_height();
  if (!height) platform::panic("block has coinbase height");
  return ordered_utxos_at(height->value, block.transactions, hashes);
}

}  // namespace norla_chain::transparent
