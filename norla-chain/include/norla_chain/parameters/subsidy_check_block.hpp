#pragma once
// The subsidy check over the chain model's block.
#include "norla_chain/block/block.hpp"
#include "norla_chain/parameters/subsidy_check.hpp"

namespace norla_chain::parameters {

// The coinbase height, whether the block has transactions, and its first transaction's transparent
// outputs.
CoinbaseSummary coinbase_summary(const block::Block& block);

[[nodiscard]] platform::Result<Amount, CoinbaseRuleError> check_block_subsidy(const block::Block& block,
                                                                             const Network& network,
                                                                             Amount expected_subsidy);

}  // namespace norla_chain::parameters
