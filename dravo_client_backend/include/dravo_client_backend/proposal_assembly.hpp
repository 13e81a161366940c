#pragma once
// The last stage of a transfer proposal: the chosen inputs and the computed balance become a proposal of
// one step, or of two steps when TEX recipients are paid through an ephemeral transparent output.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "dravo_client_backend/proposal.hpp"

namespace dravo_client_backend {

// The second transaction of a request with TEX payments.
struct TexSecondStep {
  TransferBalance balance;
  // One per TEX payment, in ascending order of their indices in the full request.
  std::vector<drp321::Payment> payments;
  // What the first step sends to the ephemeral output: the TEX payments plus the second step's fee.
  Dribs ephemeral_amount;
  // Keyed by the TEX payments' indices in the full request; every entry is Transparent.
  std::map<std::uint32_t, ValuePool> pool_by_payment;
};

[[nodiscard]] platform::Result<Proposal, ProposalValidationError> assemble_proposal(
    TransferBalance balance, std::uint32_t target_height, std::uint32_t anchor_height,
    ConfirmationsPolicy confirmations, std::optional<std::vector<SpendableNote>> notes,
    std::vector<SpendableTransparentOutput> transparent_inputs, drp321::TransactionRequest request,
    std::map<std::uint32_t, ValuePool> pool_by_payment, bool harvenel_active, std::optional<TexSecondStep> tex);

}  // namespace dravo_client_backend
