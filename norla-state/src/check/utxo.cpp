// Transparent spend checks.
#include "norla_state/service/check/utxo.hpp"

#include "norla_chain/parameters/parameters.hpp"
#include "norla_chain/value_balance/chain_value.hpp"

namespace norla_state::service::check {

using norla_chain::transparent::OrderedUtxo;
using norla_chain::transparent::OutPoint;

// Resolves every transparent input of a block to the output it spends, then checks that no
// ordinary transaction spends more than it brings in. Each resolved output passes through the
// coinbase rules, which let outputs of other transactions through at once, and is collected in a
// map. That map catches a second spend within the block, feeds the value check and is returned on
// success. The first failure ends the whole check.
platform::Status<ValidateContextError> transparent_coinbase_spend_check(const OutPoint& outpoint,
                                                                       bool spend_restriction_allows_coinbase,
                                                                       Height spend_height,
                                                                       const norla_chain::transparent::Utxo& spent) {
  if (!spent.from_coinbase) return {};
  if (!spend_restriction_allows_coinbase)
    return platform::err(ValidateContextError::unshielded_transparent_coinbase_spend(outpoint));
  // Tested before the addition below, so the minimum spend height cannot exceed the height range.
  if (spent.height > Height::MAX_VALUE - MIN_TRANSPARENT_COINBASE_MATURITY)
    platform::panic("valid UTXOs have coinbase heights far below Height::MAX");
  const Height min_spend(spent.height + MIN_TRANSPARENT_COINBASE_MATURITY);
  // The minimum height itself is allowed: with a maturity of 100, an output created at 500 can be
  // spent at 600 but not at 599.
  if (spend_height < min_spend)
    return platform::err(ValidateContextError::immature_transparent_coinbase_spend(outpoint, spend_height, min_spend,
                                                                                   Height(spent.height)));
  return {};
}

platform::Result<norla_chain::transparent::BlockOutputMap, ValidateContextError> transparent_spend_check(
    const SemanticallyVerifiedBlock& prepared, const non_finalized_state::Chain* chain,
    const finalized_state::FinalizedDatabase& finalized) {
  norla_chain::transparent::BlockOutputMap spends;
  const auto& txs = prepared.block->transactions;
  const auto& hashes = *prepared.transaction_hashes;
  // Transactions and hashes are paired by index, and the smaller size keeps both lookups in range.
  const std::size_t n = std::min(txs.size(), hashes.size());
  const auto* params = finalized.network().parameters();
  // Without network parameters, the exception for unshielded coinbase spends stays off.
  const bool allow_unshielded = params != nullptr && params->should_allow_unshielded_coinbase_spends();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& tb = txs[i]->data().transparent_bundle;
    if (!tb) continue;
    // Having no transparent outputs is what qualifies a transaction to spend coinbase outputs,
    // unless the network lifts the rule.
    const bool may_spend_coinbase = tb->vout.empty() || allow_unshielded;
    for (const auto& in : tb->vin) {
      // A null prevout marks a coinbase input, which has no earlier output to look up.
      if (in.prevout.is_null()) continue;
      const OutPoint op{norla_chain::transaction::Hash{in.prevout.hash}, in.prevout.index};
      OrderedUtxo spent;
      if (auto it = prepared.new_outputs.find(op); it != prepared.new_outputs.end()) {
        // The creating transaction must come strictly earlier: transaction 2 may spend an output
        // of transaction 1, but not one of its own or of transaction 3.
        if (it->second.tx_index_in_block >= i) return platform::err(ValidateContextError::early_transparent_spend(op));
        spent = it->second;
      } else if (chain != nullptr && chain->indexes.spent_utxos.contains(op)) {
        // Asked before created_utxo, so an output the chain has both created and spent is reported
        // as a double spend.
        return platform::err(ValidateContextError::duplicate_transparent_spend(op, kNonFinalizedChain));
      } else if (const OrderedUtxo* c = chain != nullptr ? chain->created_utxo(op) : nullptr; c != nullptr) {
        spent = *c;
      } else if (auto f = finalized.finalized_utxo_by_outpoint(op)) {
        spent = *f;
      } else {
        return platform::err(ValidateContextError::missing_transparent_output(op, kNonFinalizedAndFinalizedChain));
      }
      auto coinbase = transparent_coinbase_spend_check(op, may_spend_coinbase, prepared.height, spent.utxo);
      if (!coinbase.ok()) return platform::err(std::move(coinbase).error());
      // emplace refuses an existing key, which means an earlier input of this block already spent
      // the same outpoint.
      if (!spends.emplace(op, std::move(spent)).second)
        return platform::err(ValidateContextError::duplicate_transparent_spend(op, kSameBlock));
    }
  }

  norla_chain::value_balance::UtxoMap utxos;
  utxos.reserve(spends.size());
  for (const auto& [op, u] : spends) utxos.emplace(op, u.utxo);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& t = *txs[i];
    // A coinbase transaction spends no earlier output, so the balance rule for ordinary
    // transactions does not fit it.
    if (t.is_coinbase()) continue;
    const auto& hash = hashes[i];
    auto vb = norla_chain::value_balance::transaction_value_balance(t, utxos);
    if (!vb.ok())
      return platform::err(
          ValidateContextError::calculate_transaction_value_balances(vb.error(), prepared.height, i, hash));
    auto remaining = vb->remaining_value();
    if (!remaining.ok()) {
      const auto& e = remaining.error();
      // A constraint failure with a value below zero means the transaction overspends; other
      // amount errors are reported as failed calculations.
      const bool negative = e.kind == norla_chain::AmountError::Kind::Constraint && e.value < 0;
      using K = ValidateContextError::Kind;
      return platform::err(ValidateContextError::remaining_transaction_value(
          negative ? K::NegativeRemainingTransactionValue : K::CalculateRemainingTransactionValue, e, prepared.height,
          i, hash));
    }
  }
  return spends;
}

}  // namespace norla_state::service::check
