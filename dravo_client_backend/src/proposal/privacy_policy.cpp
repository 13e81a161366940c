#include "dravo_client_backend/privacy_policy.hpp"

#include <array>

namespace dravo_client_backend {

PrivacyPolicy privacy_policy_join(PrivacyPolicy a, PrivacyPolicy b) {
  // Revealing recipients and senders together is full transparency; linking account addresses includes
  // revealing senders, and with revealed recipients leaves no privacy.
  static constexpr std::array<std::array<std::uint8_t, 7>, 7> kJoin{{
      {0, 1, 2, 3, 4, 5, 6},
      {1, 1, 2, 3, 4, 5, 6},
      {2, 2, 2, 4, 4, 6, 6},
      {3, 3, 4, 3, 4, 5, 6},
      {4, 4, 4, 4, 4, 6, 6},
      {5, 5, 6, 5, 6, 5, 6},
      {6, 6, 6, 6, 6, 6, 6},
  }};
  return static_cast<PrivacyPolicy>(kJoin[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)]);
}

PrivacyPolicy proposal_privacy_policy(const Proposal& proposal, const StepPrivacyRequirement& step_requirement) {
  PrivacyPolicy policy = PrivacyPolicy::FullPrivacy;
  for (const auto& step : proposal.steps())
    policy = privacy_policy_join(policy, step_requirement(step).value_or(PrivacyPolicy::FullPrivacy));
  return policy;
}

}  // namespace dravo_client_backend
