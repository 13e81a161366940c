/*
 * Adds up shielded actions per pool over a block and checks the totals against the chain library's
 * limits from Nu7 on. The counts and the caps both come from that library; the code here converts
 * between its types and the ones used by the consensus checks.
 */
#include "norla_consensus/checks/shielded_limits.hpp"

#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/transaction/template_fit.hpp"

namespace norla_consensus::checks {

namespace {
// Clamps at the maximum instead of wrapping: UINT64_MAX - 1 plus 5 gives UINT64_MAX. A wrapped
// total would look small and slip under a cap.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
}  // namespace

ShieldedActionCounts& ShieldedActionCounts::operator+=(const ShieldedActionCounts& o) {
  tesmara_actions = sat_add(tesmara_actions, o.tesmara_actions);
  harvenel_actions = sat_add(harvenel_actions, o.harvenel_actions);
  velmont_spends_and_outputs = sat_add(velmont_spends_and_outputs, o.velmont_spends_and_outputs);
  mulvec_joinsplits = sat_add(mulvec_joinsplits, o.mulvec_joinsplits);
  return *this;
}

ShieldedActionCounts shielded_action_counts(const norla_chain::transaction::Transaction& tx) {
  // One count for the template builder and the verifiers: the chain's.
  const auto c = norla_chain::transaction::transaction_shielded_action_counts(tx);
  return ShieldedActionCounts{c.tesmara_actions, c.harvenel_actions, c.velmont_spends_and_outputs, c.mulvec_joinsplits};
}

// Returns nullopt when the counts are within the limits, otherwise the pool label, the offending
// count and its cap.
std::optional<ShieldedActionLimitViolation> check_shielded_action_limits(const ShieldedActionCounts& c) {
  // One table of limits for the template builder and the verifiers: the chain's.
  const norla_chain::transaction::BlockShieldedActionCounts chain{c.tesmara_actions, c.harvenel_actions,
                                                                  c.velmont_spends_and_outputs, c.mulvec_joinsplits};
  auto r = norla_chain::transaction::check_block_shielded_action_limits(chain);
  if (r.ok()) return std::nullopt;
  static constexpr const char* kLabels[] = {"Tesmara actions", "Harvenel actions", "Velmont inputs and outputs",
                                            "Mulvec JoinSplits", "shielded actions across all pools"};
  // Starts from the cross-pool label, which therefore also stands for a label that matches no
  // entry. The result points into the static table and does not depend on the lifetime of r.
  const char* label = kLabels[4];
  for (const char* l : kLabels)
    if (r.error().label == l) label = l;
  return ShieldedActionLimitViolation{label, r.error().count, r.error().cap};
}

platform::Status<BlockError> check_block_shielded_action_limits(const norla_chain::block::Block& block,
                                                                 const norla_chain::parameters::Network& network,
                                                                 norla_chain::block::Height height,
                                                                 const norla_chain::block::Hash& hash) {
  const auto upgrade = norla_chain::parameters::current_network_upgrade(network, height.value);
  // Blocks before Nu7 pass without being counted.
  if (upgrade < norla_chain::parameters::NetworkUpgrade::Nu7) return {};
  ShieldedActionCounts sum;
  // The limits apply to the block's total, so transactions that would each pass alone can fail
  // together.
  for (const auto& t : block.transactions) sum += shielded_action_counts(*t);
  if (auto v = check_shielded_action_limits(sum))
    return platform::err(BlockError::too_many_shielded_actions(height, hash, v->pool, v->count, v->limit));
  return {};
}

}  // namespace norla_consensus::checks
