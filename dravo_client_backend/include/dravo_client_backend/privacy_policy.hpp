#pragma once
// The privacy policies a spend may require, from full privacy to none, and the least policy that lets
// every step of a proposal be carried out.
#include <cstdint>
#include <functional>
#include <optional>

#include "dravo_client_backend/proposal.hpp"

namespace dravo_client_backend {

enum class PrivacyPolicy : std::uint8_t {
  FullPrivacy = 0,
  AllowRevealedAmounts = 1,
  AllowRevealedRecipients = 2,
  AllowRevealedSenders = 3,
  AllowFullyTransparent = 4,
  AllowLinkingAccountAddresses = 5,
  NoPrivacy = 6,
};

// The least policy that allows both.
PrivacyPolicy privacy_policy_join(PrivacyPolicy a, PrivacyPolicy b);

// The policy one step requires, or none when it requires nothing; the wallet's RPC layer decides it.
using StepPrivacyRequirement = std::function<std::optional<PrivacyPolicy>(const ProposalStep&)>;

// The join of every step's requirement in step order (a step without one counts as FullPrivacy).
PrivacyPolicy proposal_privacy_policy(const Proposal& proposal, const StepPrivacyRequirement& step_requirement);

}  // namespace dravo_client_backend
