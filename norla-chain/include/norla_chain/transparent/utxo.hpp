#pragma once
// The transparent outputs a block creates, keyed by outpoint, with the block height and whether the
// coinbase transaction created them.
#include <span>
#include <unordered_map>

#include "norla_chain/block/block.hpp"
#include "norla_chain/transparent/transparent.hpp"

namespace norla_chain::transparent {

using BlockOutputMap = std::unordered_map<OutPoint, OrderedUtxo, OutPointHasher>;

// Outputs of `transactions` (block order) with the given hashes at `height`; stops at the shorter list.
BlockOutputMap ordered_utxos_at(Height height, std::span<const block::TransactionPtr> transactions,
                                std::span<const transaction::Hash> hashes);
// The block must have a coinbase height ("block has coinbase height").
BlockOutputMap block_ordered_utxos(const block::Block& block, std::span<const transaction::Hash> hashes);

}  // namespace norla_chain::transparent
