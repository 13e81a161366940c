#pragma once
// A block that passed the contextual checks against the chain it extends: the element a non-finalized chain
// stores. The non-finalized state builds it from a semantically verified block and the outputs it spends.
#include <chrono>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "norla_chain/transparent/utxo.hpp"
#include "norla_chain/value_balance/value_balance.hpp"

namespace norla_state {

// Created outputs, each shared so chains that hold the same block share them too.
using SharedOutputMap = std::unordered_map<norla_chain::transparent::OutPoint,
                                           std::shared_ptr<const norla_chain::transparent::OrderedUtxo>,
                                           norla_chain::transparent::OutPointHasher>;

struct ContextuallyVerifiedBlock {
  std::shared_ptr<const norla_chain::block::Block> block;
  norla_chain::block::Hash hash;
  norla_chain::block::Height height;
  // Every transparent output the block creates.
  std::shared_ptr<const SharedOutputMap> new_outputs;
  // Every transparent output the block spends, with the height and position of the block that created it.
  std::shared_ptr<const norla_chain::transparent::BlockOutputMap> spent_outputs;
  // The block's transaction ids in block order.
  std::shared_ptr<const std::vector<norla_chain::transaction::Hash>> transaction_hashes;
  // What the block adds to each value pool.
  norla_chain::ValueBalance<norla_chain::NegativeAllowed> chain_value_pool_change;
  // When the block verifier started on the block; none for blocks that did not pass through it.
  std::optional<std::chrono::steady_clock::time_point> received_time;
};

}  // namespace norla_state
