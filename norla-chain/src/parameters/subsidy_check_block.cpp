/*
 * Reduces a full block to the height, presence of transactions and transparent outputs that the
 * subsidy check needs, then forwards to the check on that summary.
 */
#include "norla_chain/parameters/subsidy_check_block.hpp"

#include "norla_chain/transaction/transaction.hpp"

namespace norla_chain::parameters {

CoinbaseSummary coinbase_summary(const block::Block& block) {
  CoinbaseSummary s;
  if (auto h = block.coinbase_height()) s.height = h->value;
  s.has_transactions = !block.transactions.empty();
  // An empty first pointer or absent bundle leaves the outputs empty while has_transactions stays
  // true, so required payments are then reported as not found.
  if (s.has_transactions && block.transactions.front()) {
    const auto& bundle = block.transactions.front()->data().transparent_bundle;
    if (bundle)
      for (const auto& out : bundle->vout)
        s.outputs.push_back(CoinbaseOutput{out.script_pubkey, static_cast<Amount>(out.value)});
  }
  return s;
}

platform::Result<Amount, CoinbaseRuleError> check_block_subsidy(const block::Block& block, const Network& network,
                                                               Amount expected_subsidy) {
  return check_block_subsidy(coinbase_summary(block), network, expected_subsidy);
}

}  // namespace norla_chain::parameters
