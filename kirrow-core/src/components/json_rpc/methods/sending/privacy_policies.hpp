#pragma once
// The privacy policies of the spending methods: the parameter's names, the rule that tells what one
// proposal step reveals, and the refusals that name the weaker policy which would let a request through.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dravo_client_backend/privacy_policy.hpp"
#include "dravo_client_backend/proposal.hpp"
#include "kirrow_core/application/errors.hpp"
#include "platform/jsonrpc/envelope.hpp"
#include "platform/result.hpp"

namespace kirrow_core::json_rpc::send {

using dravo_client_backend::PrivacyPolicy;
using platform::jsonrpc::ErrorObject;
using platform::jsonrpc::RpcStatus;

// Exact, case-sensitive: "FullPrivacy" ... "NoPrivacy"; none for anything else.
std::optional<PrivacyPolicy> privacy_policy_from_name(std::string_view name);
std::string_view privacy_policy_name(PrivacyPolicy policy);
// Whether `policy` permits what `required` reveals: join(policy, required) == policy.
inline bool policy_allows(PrivacyPolicy policy, PrivacyPolicy required) {
  return dravo_client_backend::privacy_policy_join(policy, required) == policy;
}

// Absent: FullPrivacy. "LegacyCompat" and unknown names are -8.
[[nodiscard]] platform::Result<PrivacyPolicy, ErrorObject> parse_privacy_policy(const std::optional<std::string>& text);

// What a step reveals, in the numbering the step rule reports (0..2: value moved into that shielded pool
// from notes of another pool; 255: nothing).
enum class PrivacyViolation : std::uint8_t {
  RevealingAmountIntoVelmont = 0,
  RevealingAmountIntoTesmara = 1,
  RevealingAmountIntoHarvenel = 2,
  NoPrivacy = 3,
  LinkingAddresses = 4,
  FullyTransparent = 5,
  TransparentSender = 6,
  TransparentRecipient = 7,
  TransparentChange = 8,
  None = 255,
};
// The required policy as its byte (255: none) and the violation to report.
using StepRequirement = std::pair<std::uint8_t, PrivacyViolation>;
inline constexpr std::uint8_t kNoRequiredPolicy = 255;
// The shielded pools a step spends notes from, in the order Velmont, Tesmara, Harvenel, each once.
std::vector<dravo_client_backend::ShieldedProtocol> spent_shielded_pools(const dravo_client_backend::ProposalStep& step);
// The weakest policy one step needs and what to report when it is not allowed; (255, None) when the
// step is fully private.
StepRequirement step_privacy_requirement(const dravo_client_backend::ProposalStep& step);
// The join of every step's requirement (FullPrivacy for a step that needs none).
PrivacyPolicy required_privacy_policy(const dravo_client_backend::Proposal& proposal);

// -8 with the violation's message and the hint naming the policy that allows it.
ErrorObject privacy_policy_violation_error(application::PrivacyPolicyViolation violation, std::string_view pool = {});
ErrorObject privacy_policy_violation_error(PrivacyViolation violation);
// The first step, in order, that `policy` does not allow, as its refusal.
RpcStatus find_privacy_violation(const dravo_client_backend::Proposal& proposal, PrivacyPolicy policy);

// -1 err-excess-shielded-actions for the first step and pool (Velmont, Tesmara, Harvenel) whose inputs or
// outputs exceed `limit` actions.
ErrorObject excess_shielded_actions_error(std::size_t count, std::string_view pool, std::string_view kind,
                                          std::uint16_t limit);
RpcStatus find_excess_actions(const dravo_client_backend::Proposal& proposal, std::uint16_t limit);

}  // namespace kirrow_core::json_rpc::send
