/*
 * Builds a proposal of one step, or of two when a TexSecondStep is given. In the two-step case the
 * first step creates an ephemeral change output and the second spends exactly that output, so the
 * first step must be built and stored before the second can refer to it.
 */
#include "dravo_client_backend/proposal_assembly.hpp"

#include "platform/panic.hpp"

namespace dravo_client_backend {

using K = ProposalValidationError::Kind;

platform::Result<Proposal, ProposalValidationError> assemble_proposal(
    TransferBalance balance, std::uint32_t target_height, std::uint32_t anchor_height,
    ConfirmationsPolicy confirmations, std::optional<std::vector<SpendableNote>> notes,
    std::vector<SpendableTransparentOutput> transparent_inputs, drp321::TransactionRequest request,
    std::map<std::uint32_t, ValuePool> pool_by_payment, bool harvenel_active, std::optional<TexSecondStep> tex) {
  if (!tex)
    return Proposal::with_single_step(std::move(request), std::move(pool_by_payment), std::move(transparent_inputs),
                                      std::move(notes), std::move(balance), anchor_height, target_height,
                                      confirmations, false, harvenel_active);

  // Exactly one ephemeral change entry, of exactly the amount the second step needs.
  std::optional<std::size_t> ephemeral_at;
  std::size_t ephemeral_entries = 0;
  for (std::size_t i = 0; i < balance.change().size(); ++i) {
    if (balance.change()[i].target != ChangeEntry::Target::EphemeralTransparent) continue;
    ++ephemeral_entries;
    ephemeral_at = i;
  }
  // The count is tested first because ephemeral_at is empty when no entry was found. The index is
  // taken before balance is moved into the first step and serves again as the second step's input
  // reference.
  if (ephemeral_entries != 1 || balance.change()[*ephemeral_at].value != tex->ephemeral_amount)
    return platform::err(ProposalValidationError::of(K::EphemeralOutputMissing));

  // The first step keeps every other payment under its index in the full request.
  for (const auto& [index, pool] : tex->pool_by_payment) request.erase(index);

  std::vector<ProposalStep> steps;
  auto first = ProposalStep::build({}, std::move(request), std::move(pool_by_payment), std::move(transparent_inputs),
                                   std::move(notes), anchor_height, {}, std::move(balance), false, harvenel_active);
  if (!first.ok()) return platform::err(std::move(first).error());
  steps.push_back(std::move(first).value());

  auto second_request = drp321::transaction_request_new(std::move(tex->payments));
  if (!second_request.ok()) platform::panic("valid by construction");
  std::map<std::uint32_t, ValuePool> second_pools;
  std::uint32_t i = 0;
  // The second request numbers its payments anew, so pools under indexes 3 and 7 move to 0 and 1.
  // This relies on tex->payments being in the same ascending index order as the map.
  for (const auto& [index, pool] : tex->pool_by_payment) second_pools.emplace(i++, pool);
  // The second step has no notes or wallet transparent inputs of its own; its input is the change
  // entry at ephemeral_at in step 0.
  auto second = ProposalStep::build(steps, std::move(second_request).value(), std::move(second_pools), {}, std::nullopt,
                                    anchor_height, {StepOutput::change(0, *ephemeral_at)}, std::move(tex->balance),
                                    false, harvenel_active);
  if (!second.ok()) return platform::err(std::move(second).error());
  steps.push_back(std::move(second).value());
  return Proposal::with_steps(confirmations, target_height, std::move(steps));
}

}  // namespace dravo_client_backend
