/*
 * Decides whether a transaction still fits into a block template and, if so, charges it to the
 * remaining budgets. A candidate is reduced to plain figures, which are compared with the bytes,
 * sigops and unpaid actions left and, when a running total is supplied, with the block's shielded
 * action limits. The caller keeps the budgets and the running total between calls, and a refused
 * candidate leaves them unchanged.
 */
#include "norla_chain/transaction/template_fit.hpp"

namespace norla_chain::transaction {

namespace {
// Stops at UINT64_MAX instead of wrapping, so a huge count cannot turn into a small one that
// passes a limit. Comparing with UINT64_MAX - b avoids the overflow in the test itself.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
}  // namespace

BlockShieldedActionCounts transaction_shielded_action_counts(const Transaction& tx) {
  const auto& d = tx.data();
  BlockShieldedActionCounts c;
  // An action bundle counts one more than its actions: its shared proof and signature part.
  if (d.tesmara_bundle) c.tesmara_actions = sat_add(d.tesmara_bundle->actions().size(), 1);
  if (d.harvenel_bundle) c.harvenel_actions = sat_add(d.harvenel_bundle->actions().size(), 1);
  if (d.velmont_bundle)
    c.velmont_spends_and_outputs = sat_add(d.velmont_bundle->shielded_spends.size(), d.velmont_bundle->shielded_outputs.size());
  if (d.mulvec_bundle) c.mulvec_joinsplits = d.mulvec_bundle->joinsplits.size();
  return c;
}

std::string ShieldedActionLimitError::message() const {
  return "block exceeds the limit of " + std::to_string(cap) + " " + label + ": " + std::to_string(count);
}

// Checks the limit of each pool first, in table order, and then the weighted total, and reports
// the first one exceeded. A count equal to its cap passes, so the cap of 0 refuses any JoinSplit.
platform::Status<ShieldedActionLimitError> check_block_shielded_action_limits(const BlockShieldedActionCounts& c) {
  const struct {
    const char* label;
    std::uint64_t count, cap;
  } checks[] = {{"Tesmara actions", c.tesmara_actions, 330},
                {"Harvenel actions", c.harvenel_actions, 330},
                {"Velmont inputs and outputs", c.velmont_spends_and_outputs, 300},
                {"Mulvec JoinSplits", c.mulvec_joinsplits, 0}};
  for (const auto& k : checks)
    if (k.count > k.cap) return platform::err(ShieldedActionLimitError{k.label, k.count, k.cap});
  // A JoinSplit weighs two in the total. The total can fail where the pools pass: 200 Tesmara and
  // 131 Harvenel actions are each within 330 but add up to 331.
  const std::uint64_t total = sat_add(sat_add(sat_add(c.tesmara_actions, c.harvenel_actions), c.velmont_spends_and_outputs),
                                      sat_add(c.mulvec_joinsplits, c.mulvec_joinsplits));
  if (total > 330) return platform::err(ShieldedActionLimitError{"shielded actions across all pools", total, 330});
  return {};
}

// Takes all or nothing: the budgets and running change only once every test has passed. A null
// running skips the shielded limits.
bool fit_figures_into_template(const TemplateCandidateFigures& candidate, std::uint64_t& remaining_bytes,
                               std::uint32_t& remaining_sigops, std::uint32_t& remaining_unpaid_actions,
                               BlockShieldedActionCounts* running) {
  // Widened before adding, since a 32-bit sum could wrap to a small number. 4294967295 + 1 is
  // clamped to 4294967295 and not counted as 0.
  const std::uint64_t wide_sigops =
      static_cast<std::uint64_t>(candidate.script_sigop_count) + candidate.spent_sigop_count;
  const std::uint32_t sigops = wide_sigops > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(wide_sigops);
  const std::uint64_t size = candidate.encoded_size;
  // All three budgets are unsigned, so this test is what keeps the subtractions below from
  // wrapping.
  if (remaining_bytes < size || remaining_sigops < sigops || remaining_unpaid_actions < candidate.unpaid_action_count)
    return false;
  if (running != nullptr) {
    const BlockShieldedActionCounts& tx = candidate.shielded;
    // The sum is built in a separate value, so a candidate that breaks a limit leaves running as
    // it was.
    const BlockShieldedActionCounts next{sat_add(running->tesmara_actions, tx.tesmara_actions),
                                         sat_add(running->harvenel_actions, tx.harvenel_actions),
                                         sat_add(running->velmont_spends_and_outputs, tx.velmont_spends_and_outputs),
                                         sat_add(running->mulvec_joinsplits, tx.mulvec_joinsplits)};
    if (!check_block_shielded_action_limits(next).ok()) return false;
    *running = next;
  }
  remaining_bytes -= size;
  remaining_sigops -= sigops;
  remaining_unpaid_actions -= candidate.unpaid_action_count;
  return true;
}

bool fit_candidate_into_template(const AcceptedMempoolTx& candidate, std::uint64_t& remaining_bytes,
                                 std::uint32_t& remaining_sigops, std::uint32_t& remaining_unpaid_actions,
                                 BlockShieldedActionCounts* running) {
  TemplateCandidateFigures figures{candidate.unmined.encoded_size, candidate.script_sigop_count,
                                   candidate.spent_sigop_count, candidate.unpaid_action_count, {}};
  // The shielded counts are read only when running is given, so the bundles are not examined
  // otherwise.
  if (running != nullptr) figures.shielded = transaction_shielded_action_counts(*candidate.unmined.transaction);
  return fit_figures_into_template(figures, remaining_bytes, remaining_sigops, remaining_unpaid_actions, running);
}

}  // namespace norla_chain::transaction
