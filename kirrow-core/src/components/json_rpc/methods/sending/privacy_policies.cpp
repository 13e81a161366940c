/*
 * Classifies what each step of a proposal reveals and turns the finding into a required policy or
 * a refusal. step_privacy_requirement does the classifying; find_privacy_violation holds its
 * answer against the caller's policy step by step, while required_privacy_policy joins the answers
 * of the whole proposal. The violation paired with a requirement is what later selects the error
 * message. find_excess_actions is a separate check that counts inputs and outputs per shielded
 * pool. The pool table's order is shared state in effect: its indexes double as violation numbers.
 */
#include "privacy_policies.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "dravo_transparent/address.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"

namespace kirrow_core::json_rpc::send {

namespace be = dravo_client_backend;
using PV = application::PrivacyPolicyViolation;

namespace {

// Serves lookups in both directions, so parsing and printing cannot drift apart. The size must
// match the rows: a spare slot would have an empty name that an empty text matches.
constexpr std::array<std::pair<std::string_view, PrivacyPolicy>, 7> kNames{{
    {"FullPrivacy", PrivacyPolicy::FullPrivacy},
    {"AllowRevealedAmounts", PrivacyPolicy::AllowRevealedAmounts},
    {"AllowRevealedRecipients", PrivacyPolicy::AllowRevealedRecipients},
    {"AllowRevealedSenders", PrivacyPolicy::AllowRevealedSenders},
    {"AllowFullyTransparent", PrivacyPolicy::AllowFullyTransparent},
    {"AllowLinkingAccountAddresses", PrivacyPolicy::AllowLinkingAccountAddresses},
    {"NoPrivacy", PrivacyPolicy::NoPrivacy},
}};

// The order is part of the logic: index k is cast to PrivacyViolation and later back to a pool, so
// it must follow the enum values 0 to 2. It also decides which pool is reported first.
constexpr std::array<be::ShieldedProtocol, 3> kPools{be::ShieldedProtocol::Velmont, be::ShieldedProtocol::Tesmara,
                                                     be::ShieldedProtocol::Harvenel};

std::string_view pool_name(be::ShieldedProtocol p) {
  switch (p) {
    case be::ShieldedProtocol::Velmont: return "Velmont";
    case be::ShieldedProtocol::Tesmara: return "Tesmara";
    case be::ShieldedProtocol::Harvenel: break;
  }
  return "Harvenel";
}

// Holds the policy as a raw byte so that 255 can stand for "nothing required" in the same field.
StepRequirement step_requirement(PrivacyPolicy policy, PrivacyViolation violation) {
  return {static_cast<std::uint8_t>(policy), violation};
}

}  // namespace

ErrorObject excess_shielded_actions_error(std::size_t count, std::string_view pool, std::string_view kind,
                                          std::uint16_t limit) {
  // Used twice, as the count and as the smallest limit that would let this pool pass: with a count
  // of 60 and a limit of 50 the hint reads "N >= 60", since a count equal to the limit is
  // accepted.
  const std::string n = std::to_string(count);
  return legacy_rpc_error(LegacyCode::General,
                          i18n::localize("err-excess-shielded-actions", {{"count", n},
                                                                         {"pool", std::string(pool)},
                                                                         {"kind", std::string(kind)},
                                                                         {"limit", std::to_string(limit)},
                                                                         {"config", "-tesmaraactionlimit=N"},
                                                                         {"bound", "N >= " + n}}));
}

std::optional<PrivacyPolicy> privacy_policy_from_name(std::string_view name) {
  for (const auto& [n, p] : kNames)
    if (n == name) return p;
  return std::nullopt;
}

std::string_view privacy_policy_name(PrivacyPolicy policy) {
  for (const auto& [n, p] : kNames)
    if (p == policy) return n;
  return "NoPrivacy";
}

// Only an absent parameter gets the default; an empty text is looked up like any other name and
// refused.
platform::Result<PrivacyPolicy, ErrorObject> parse_privacy_policy(const std::optional<std::string>& text) {
  if (!text) return PrivacyPolicy::FullPrivacy;
  // Tested before the table, which has no such row, so that this name gets its own message and not
  // the one for unknown policies.
  if (*text == "LegacyCompat")
    return platform::err(legacy_rpc_error(LegacyCode::BadParameter, i18n::localize("err-privacy-policy-legacy-compat")));
  if (auto p = privacy_policy_from_name(*text)) return *p;
  return platform::err(legacy_rpc_error(LegacyCode::BadParameter, i18n::localize("err-privacy-policy-unknown", {{"policy", *text}})));
}

std::vector<be::ShieldedProtocol> spent_shielded_pools(const be::ProposalStep& step) {
  std::vector<be::ShieldedProtocol> pools;
  if (!step.shielded_inputs) return pools;
  // Looping over the pools on the outside gives the fixed order and removes duplicates: notes from
  // Harvenel, Velmont and Harvenel yield Velmont, Harvenel.
  for (const auto pool : kPools)
    if (std::any_of(step.shielded_inputs->begin(), step.shielded_inputs->end(),
                    [&](const auto& note) { return note.pool == pool; }))
      pools.push_back(pool);
  return pools;
}

// Transparent parts are judged first, and each combination of them returns early. The pool
// comparison at the end is therefore reached only by steps with no transparent input, recipient or
// change.
StepRequirement step_privacy_requirement(const be::ProposalStep& step) {
  bool transparent_recipient = false;
  for (const auto& [index, pool] : step.pool_by_payment)
    if (pool == be::ValuePool::transparent()) transparent_recipient = true;
  bool transparent_change = false;
  for (const auto& c : step.balance.change())
    if (c.pool() == be::ValuePool::transparent()) transparent_change = true;
  // A shielding step counts as having transparent inputs even if its list is empty; it then has
  // zero distinct senders and falls in the group below two.
  const bool transparent_inputs = !step.transparent_inputs.empty() || step.shielding;

  if (transparent_change) {
    // Transparent change funded without transparent inputs. If a payment is transparent as well,
    // the recipient is reported ahead of the change; the required policy is the same.
    if (!transparent_inputs)
      return step_requirement(PrivacyPolicy::AllowRevealedRecipients,
                             transparent_recipient ? PrivacyViolation::TransparentRecipient : PrivacyViolation::TransparentChange);
    // Change beside transparent inputs counts as a transparent recipient.
    transparent_recipient = true;
  } else if (!transparent_inputs && transparent_recipient) {
    return step_requirement(PrivacyPolicy::AllowRevealedRecipients, PrivacyViolation::TransparentRecipient);
  }

  if (transparent_inputs) {
    // A set, because repeated inputs from one address reveal no link: inputs from A, A and B give
    // two senders, while A, A and A give one.
    std::set<std::string> senders;
    for (const auto& input : step.transparent_inputs) {
      // An input whose script names no standard address still reveals a sender; its script tells it apart.
      auto a = dravo_transparent::address_from_script(input.script.bytes);
      const auto& bytes = a ? dravo_transparent::transparent_address_script_bytes(*a).bytes : input.script.bytes;
      senders.emplace(bytes.begin(), bytes.end());
    }
    // One sender paying a transparent recipient needs AllowFullyTransparent, and without such a
    // recipient AllowRevealedSenders. From two senders on, the same two cases become NoPrivacy and
    // AllowLinkingAccountAddresses.
    if (senders.size() < 2)
      return transparent_recipient ? step_requirement(PrivacyPolicy::AllowFullyTransparent, PrivacyViolation::FullyTransparent)
                                   : step_requirement(PrivacyPolicy::AllowRevealedSenders, PrivacyViolation::TransparentSender);
    return transparent_recipient ? step_requirement(PrivacyPolicy::NoPrivacy, PrivacyViolation::NoPrivacy)
                                 : step_requirement(PrivacyPolicy::AllowLinkingAccountAddresses, PrivacyViolation::LinkingAddresses);
  }

  const std::vector<be::ShieldedProtocol> input_pools = spent_shielded_pools(step);
  // One note from another pool is enough, even if the receiving pool also funds the step. With
  // Velmont and Tesmara notes and change into Tesmara, k = 1 receives, the Velmont note differs,
  // and the result is RevealingAmountIntoTesmara.
  for (std::size_t k = 0; k < kPools.size(); ++k) {
    const auto pool = be::ValuePool::shielded(kPools[k]);
    bool receives = false;
    for (const auto& [index, p] : step.pool_by_payment) receives = receives || p == pool;
    for (const auto& c : step.balance.change()) receives = receives || c.pool() == pool;
    if (!receives) continue;
    for (auto from : input_pools)
      if (from != kPools[k])
        return step_requirement(PrivacyPolicy::AllowRevealedAmounts, static_cast<PrivacyViolation>(k));
  }
  return {kNoRequiredPolicy, PrivacyViolation::None};
}

PrivacyPolicy required_privacy_policy(const be::Proposal& proposal) {
  return be::proposal_privacy_policy(proposal, [](const be::ProposalStep& step) -> std::optional<PrivacyPolicy> {
    const auto [required, violation] = step_privacy_requirement(step);
    // The marker 255 has to become an empty optional before the cast below, as it is not a policy.
    if (required == kNoRequiredPolicy) return std::nullopt;
    return static_cast<PrivacyPolicy>(required);
  });
}

ErrorObject privacy_policy_violation_error(PV violation, std::string_view pool) {
  return legacy_rpc_error(LegacyCode::BadParameter, application::privacy_policy_message(violation, pool));
}

ErrorObject privacy_policy_violation_error(PrivacyViolation finding) {
  switch (finding) {
    case PrivacyViolation::RevealingAmountIntoVelmont:
    case PrivacyViolation::RevealingAmountIntoTesmara:
    case PrivacyViolation::RevealingAmountIntoHarvenel:
      // Reverses the cast made in step_privacy_requirement: finding 1 indexes Tesmara in kPools.
      return privacy_policy_violation_error(PV::RevealingAmountNotAllowed,
                                     pool_name(kPools[static_cast<std::size_t>(finding)]));
    case PrivacyViolation::NoPrivacy: return privacy_policy_violation_error(PV::NoPrivacyNotAllowed);
    case PrivacyViolation::LinkingAddresses: return privacy_policy_violation_error(PV::LinkingAddressesNotAllowed);
    case PrivacyViolation::FullyTransparent: return privacy_policy_violation_error(PV::FullyTransparentNotAllowed);
    case PrivacyViolation::TransparentSender: return privacy_policy_violation_error(PV::TransparentSenderNotAllowed);
    case PrivacyViolation::TransparentRecipient: return privacy_policy_violation_error(PV::TransparentRecipientNotAllowed);
    case PrivacyViolation::TransparentChange:
    // None shares the final return only to complete the switch; find_privacy_violation does not
    // pass it, because it comes paired with 255.
    case PrivacyViolation::None: break;
  }
  return privacy_policy_violation_error(PV::TransparentChangeNotAllowed);
}

// Steps are checked one at a time instead of through the joined policy, so the refusal can name
// the exact violation. A proposal without steps passes.
RpcStatus find_privacy_violation(const be::Proposal& proposal, PrivacyPolicy policy) {
  for (const auto& step : proposal.steps()) {
    const auto [required, violation] = step_privacy_requirement(step);
    // The test for 255 must stay on the left, so that the marker is not cast and joined as if it
    // were a policy.
    if (required != kNoRequiredPolicy && !policy_allows(policy, static_cast<PrivacyPolicy>(required)))
      return platform::err(privacy_policy_violation_error(violation));
  }
  return {};
}

RpcStatus find_excess_actions(const be::Proposal& proposal, std::uint16_t limit) {
  for (const auto& step : proposal.steps()) {
    for (auto protocol : kPools) {
      const auto pool = be::ValuePool::shielded(protocol);
      // Spent notes are inputs; payments and change into the pool both count as outputs.
      std::size_t inputs = 0, outputs = 0;
      if (step.shielded_inputs)
        for (const auto& n : *step.shielded_inputs) inputs += n.pool == protocol ? 1 : 0;
      for (const auto& [index, p] : step.pool_by_payment) outputs += p == pool ? 1 : 0;
      for (const auto& c : step.balance.change()) outputs += c.pool() == pool ? 1 : 0;
      // The larger side is compared with the limit, not the sum: with a limit of 50, 40 inputs and
      // 40 outputs pass. With 60 inputs and 55 outputs the count is 60 and the kind "actions";
      // with 60 and 3 it is "inputs".
      const std::size_t count = std::max(inputs, outputs);
      if (count <= limit) continue;
      // Both sides over the limit is an excess of actions, whichever side is larger.
      const std::string kind = inputs > limit && outputs > limit ? "actions" : inputs > limit ? "inputs" : "outputs";
      return platform::err(excess_shielded_actions_error(count, pool_name(protocol), kind, limit));
    }
  }
  return {};
}

}  // namespace kirrow_core::json_rpc::send
