/*
 * Validates a proposal around transaction creation and answers questions about its steps, without
 * modifying it. One check covers the proposal as a whole, another the references a step makes to
 * outputs of earlier steps, and a last one the outputs that remained unspent. The other functions
 * derive a step's anchor height and the pools it touches or spends from. Failed checks come back
 * as error values that carry the offending reference or heights where there are any.
 */
#include "dravo_client_backend/data_api/wallet.hpp"

#include <algorithm>

#include "data_api/backend_errors.hpp"

namespace dravo_client_backend::data_api {

namespace {

using PK = ProposalValidationError::Kind;

// An index out of range gives false, so a caller that must tell a bad index from ordinary change
// has to check the bound itself.
bool is_ephemeral_change(const ProposalStep& step, const StepOutput& o) {
  return o.slot == StepOutput::Slot::Change && o.index < step.balance.change().size() &&
         step.balance.change()[o.index].target == ChangeEntry::Target::EphemeralTransparent;
}

}  // namespace

platform::Status<WalletBackendError> check_creation_request(const Proposal& proposal,
                                                            std::optional<std::uint32_t> requested_expiry) {
  if (auto s = proposal.check_block_size_limit(); !s.ok()) return platform::err(invalid_proposal(s.error()));
  // Zero is exempt from the lower bound, and an expiry equal to the minimum target height is
  // accepted.
  if (requested_expiry && *requested_expiry != 0 && *requested_expiry < proposal.minimum_target_height()) {
    auto e = WalletBackendError::of(WalletBackendError::Kind::ExpiryBeforeTarget);
    e.height_a = *requested_expiry;
    e.height_b = proposal.minimum_target_height();
    return platform::err(std::move(e));
  }
  return {};
}

platform::Status<WalletBackendError> check_prior_step_inputs(const Proposal& proposal, std::size_t step_index) {
  const auto& steps = proposal.steps();
  for (const auto& ref : steps.at(step_index).inputs_from_prior_steps) {
    // References must point strictly backwards, so each step depends only on steps before it. As
    // at() has already checked step_index, this also keeps the subscript below in bounds.
    if (ref.step_index >= step_index) return platform::err(invalid_proposal(PK::DanglingStepReference, ref));
    const auto& prior = steps[ref.step_index];
    if (ref.slot == StepOutput::Slot::Change) {
      // Tested before the ephemeral check, which would otherwise report a nonexistent output as a
      // spend of ordinary change.
      if (ref.index >= prior.balance.change().size())
        return platform::err(invalid_proposal(PK::DanglingStepReference, ref));
      if (!is_ephemeral_change(prior, ref)) return platform::err(invalid_proposal(PK::SpendsChangeOutput, ref));
      continue;
    }
    // Payment keys are 32-bit. Without the range test, an index of 4294967296 would be cut to 0
    // and match an unrelated payment.
    auto it = ref.index <= UINT32_MAX ? prior.pool_by_payment.find(static_cast<std::uint32_t>(ref.index))
                                      : prior.pool_by_payment.end();
    if (it == prior.pool_by_payment.end()) return platform::err(invalid_proposal(PK::DanglingStepReference, ref));
    // A later step cannot spend a shielded payment of an earlier one; the reference is valid, so
    // the error is unsupported rather than dangling.
    if (it->second.kind == ValuePool::Kind::Shielded)
      return platform::err(WalletBackendError::of(WalletBackendError::Kind::UnsupportedProposal));
  }
  return {};
}

std::uint32_t step_anchor_height(const Proposal& proposal, const ProposalStep& step) {
  if (step.anchor_height) return *step.anchor_height;
  const auto target = proposal.minimum_target_height();
  const auto trusted = proposal.confirmations_policy().trusted;
  // Stops at 0 instead of wrapping below it: target 100 with 3 trusted confirmations gives 97, and
  // target 2 gives 0.
  return target > trusted ? target - trusted : 0;
}

bool step_involves_pool(const ProposalStep& step, ValuePool pool) {
  // The transparent pool is judged by the shielding flag and the step's own transparent inputs;
  // payments and change are not consulted.
  if (pool.kind == ValuePool::Kind::Transparent) return step.shielding || !step.transparent_inputs.empty();
  const auto spends = step.shielded_inputs && std::any_of(step.shielded_inputs->begin(), step.shielded_inputs->end(),
                                                          [&](const SpendableNote& n) { return n.pool == pool.protocol; });
  const auto pays = std::any_of(step.pool_by_payment.begin(), step.pool_by_payment.end(),
                                [&](const auto& kv) { return kv.second == pool; });
  const auto returns = std::any_of(step.balance.change().begin(), step.balance.change().end(),
                                   [&](const ChangeEntry& c) { return c.pool() == pool; });
  return spends || pays || returns;
}

// Lists each input pool once, in the fixed order Velmont, Tesmara, transparent. A step with no
// inputs at all is an error.
platform::Result<std::vector<InputPool>, WalletBackendError> step_input_pools(const ProposalStep& step) {
  std::vector<InputPool> pools;
  auto has_note = [&](auto pred) {
    return step.shielded_inputs && std::any_of(step.shielded_inputs->begin(), step.shielded_inputs->end(), pred);
  };
  if (has_note([](const SpendableNote& n) { return n.pool == ShieldedProtocol::Velmont; }))
    pools.push_back(InputPool::Velmont);
  // Every note outside Velmont maps to this one entry, so Tesmara and Harvenel notes together add
  // it once.
  if (has_note([](const SpendableNote& n) { return n.pool != ShieldedProtocol::Velmont; }))
    pools.push_back(InputPool::TesmaraProtocol);
  // Outputs of earlier steps count as transparent inputs, since check_prior_step_inputs refuses
  // references to shielded payments and to change that is not ephemeral.
  if (!step.transparent_inputs.empty() || !step.inputs_from_prior_steps.empty()) pools.push_back(InputPool::Transparent);
  if (pools.empty()) return platform::err(WalletBackendError::of(WalletBackendError::Kind::UnsupportedProposal));
  return pools;
}

// Expects the outputs still unspent once the steps are accounted for. Ephemeral change exists to
// be spent by a later step, so the first one left over fails the proposal; other leftovers are
// ignored.
platform::Status<WalletBackendError> check_ephemeral_outputs_spent(const Proposal& proposal,
                                                                   const std::vector<StepOutput>& unspent) {
  for (const auto& o : unspent) {
    if (o.step_index < proposal.steps().size() && is_ephemeral_change(proposal.steps()[o.step_index], o))
      return platform::err(invalid_proposal(PK::EphemeralOutputUnspent, o));
  }
  return {};
}

}  // namespace dravo_client_backend::data_api
