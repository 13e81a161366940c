/*
 * Builds a PCDT for one account's payment and annotates it for a later signer. The main routine
 * runs the supplied propose, required_policy and create steps in that order, gathers one optional
 * hint per transparent input, and passes everything to two recording helpers that write
 * proprietary fields. Hints and inputs are paired purely by position, so both must keep the same
 * order. Each failing stage ends the work with its own error.
 */
#include "components/database/pcdt_creation.hpp"

#include <vector>

#include "components/database/read_ops.hpp"
#include "dravo_transparent/address.hpp"
#include "kirrow_core/i18n/i18n.hpp"

namespace kirrow_core::database {

namespace {

// Least significant byte first: 258 becomes 02 01 00 00.
pcdt::Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

RpcError rpc_error(int code, std::string message) { return RpcError{code, std::move(message)}; }

}  // namespace

std::string_view privacy_policy_name(PrivacyPolicy p) {
  switch (p) {
    case PrivacyPolicy::FullPrivacy: return "FullPrivacy";
    case PrivacyPolicy::AllowRevealedAmounts: return "AllowRevealedAmounts";
    case PrivacyPolicy::AllowRevealedRecipients: return "AllowRevealedRecipients";
    case PrivacyPolicy::AllowRevealedSenders: return "AllowRevealedSenders";
    case PrivacyPolicy::AllowFullyTransparent: return "AllowFullyTransparent";
    case PrivacyPolicy::AllowLinkingAccountAddresses: return "AllowLinkingAccountAddresses";
    // Breaking out to the final return lets a value outside the enumerators also get the most
    // revealing name.
    case PrivacyPolicy::NoPrivacy: break;
  }
  return "NoPrivacy";
}

pcdt::Pcdt record_pcdt_creation_metadata(pcdt::Pcdt pcdt, PrivacyPolicy policy,
                                         const std::optional<dravo_client_sqlite::wallet::Drp32Derivation>& derivation) {
  const auto name = privacy_policy_name(policy);
  auto& fields = pcdt.global.proprietary;
  fields[std::string(kPrivacyPolicyKey)] = pcdt::Bytes(name.begin(), name.end());
  // Without a derivation both seed keys are left unwritten, so a reader must accept their absence.
  if (derivation) {
    const auto& fp = derivation->seed_fingerprint.bytes;
    fields[std::string(kSeedFingerprintKey)] = pcdt::Bytes(fp.begin(), fp.end());
    fields[std::string(kAccountIndexKey)] = le32(derivation->account_index);
  }
  return pcdt;
}

std::string signing_hint_error::NoInput::message() const {
  return i18n::localize("err-pcdt-signing-hint-no-input", {{"index", std::to_string(index)}});
}

platform::Result<pcdt::Pcdt, SigningHintError> record_transparent_signing_hints(
    pcdt::Pcdt pcdt, std::span<const std::optional<TransparentSigningHint>> hints) {
  auto& inputs = pcdt.transparent.inputs;
  for (std::size_t n = 0; n < hints.size(); ++n) {
    // Empty entries are skipped before the bounds check, so a surplus entry is refused only if it
    // holds a hint.
    if (!hints[n]) continue;
    if (n >= inputs.size())
      return platform::err(SigningHintError(signing_hint_error::NoInput{n}));
    auto& fields = inputs[n].proprietary;
    fields[std::string(kScopeKey)] = le32(hints[n]->scope);
    fields[std::string(kAddressIndexKey)] = le32(hints[n]->address_index);
  }
  return pcdt;
}

platform::Result<PcdtCreation, RpcError> pcdt_create_db_work(DbConnection& c, const SendingAccount& account,
                                                             const PcdtCreationSteps& steps) {
  auto proposal = steps.propose(c);
  if (!proposal) return platform::err(std::move(proposal).error());
  // Refused before create runs, since the code below looks at the first step alone.
  if (proposal->steps().size() != 1)
    return platform::err(rpc_error(-8, i18n::localize("err-pcdt-multi-step-proposal")));
  const PrivacyPolicy required = steps.required_policy(*proposal);

  auto created = steps.create(c, *proposal);
  if (!created) return platform::err(rpc_error(-4, i18n::localize("err-pcdt-create-failed", {{"error", created.error().message()}})));

  // One entry per transparent input the step spends, in the proposal's order.
  std::vector<std::optional<TransparentSigningHint>> hints;
  for (const auto& input : proposal->steps().front().transparent_inputs) {
    const auto address = dravo_transparent::address_from_script(input.script.bytes);
    if (!address) {
      // The empty entry holds this input's place; dropping it would shift every later hint onto
      // the wrong input.
      hints.emplace_back();
      continue;
    }
    // A failed lookup ends the work, whereas an address with no metadata for this account just
    // gets an empty hint.
    auto meta = get_transparent_address_metadata(c, account.uuid, *address);
    if (!meta)
      return platform::err(
          rpc_error(-20, i18n::localize("err-pcdt-transparent-metadata-lookup", {{"error", meta.error().text()}})));
    if (*meta)
      hints.push_back(TransparentSigningHint{(*meta)->scope.value(), (*meta)->child_index.value()});
    else
      hints.emplace_back();
  }
  // Three hints against two inputs would make the positional pairing meaningless, so unequal
  // counts stop here, before anything is recorded.
  if (hints.size() != created->transparent.inputs.size())
    return platform::err(rpc_error(-1, i18n::localize("err-pcdt-transparent-input-count-mismatch")));

  // The created PCDT is moved from here on; only the annotated one may be used afterwards.
  auto annotated = record_transparent_signing_hints(
      record_pcdt_creation_metadata(std::move(*created), required, account.derivation), hints);
  if (!annotated)
    return platform::err(rpc_error(-4, i18n::localize("err-pcdt-record-signing-hints", {{"error", annotated.error().message()}})));
  return PcdtCreation{std::move(*annotated), required, std::move(*proposal)};
}

}  // namespace kirrow_core::database
