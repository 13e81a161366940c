// PCDT creation from a proposal: one step laid out from the viewing key, the builder's unproven parts as
// a PCDT, the IO finalisation over the shielded signature hash, and the metadata every later role reads.
#include "dravo_client_backend/data_api/wallet/pcdt/create.hpp"

#include <chrono>
#include <utility>

#include "data_api/backend_errors.hpp"
#include "data_api/wallet/pcdt/branch_ids.hpp"
#include "dravo_address/parse.hpp"
#include "dravo_client_backend/data_api/wallet.hpp"
#include "dravo_client_backend/data_api/wallet_create.hpp"
#include "dravo_primitives/builder.hpp"
#include "dravo_primitives/sighash.hpp"
#include "pcdt/effects.hpp"
#include "pcdt/from_pool.hpp"
#include "platform/panic.hpp"
#include "velmont_crypto/drp32.hpp"

namespace dravo_client_backend::data_api {

namespace {

using WK = WalletBackendError::Kind;
constexpr std::uint32_t kV4VersionGroupId = 0x892F2085;

WalletBackendError pcdt_failure(std::string text) { return WalletBackendError::of(WK::PcdtFailure, std::move(text)); }

// The account-key rule: the first pool of the step's spend list for which the account has a key.
platform::Result<OutgoingKeyPolicy, WalletBackendError> account_key_policy(const dravo_keys::UnifiedFullViewingKey& ufvk,
                                                                           const std::vector<InputPool>& list) {
  // The preference is fixed as Tesmara, Velmont, transparent; the order of the list doesn't matter
  // for success. For a list of transparent then Velmont, with both keys present, the Velmont key
  // is used. Each lookup takes the external key.
  auto has = [&](InputPool p) { return std::find(list.begin(), list.end(), p) != list.end(); };
  if (has(InputPool::TesmaraProtocol) && ufvk.tesmara)
    return OutgoingKeyPolicy::explicit_keys(ufvk.tesmara->ovk(tesmara::TesmaraKeyScope::External).to_bytes());
  if (has(InputPool::Velmont) && ufvk.velmont)
    return OutgoingKeyPolicy::explicit_keys(
        velmont_crypto::velmont_dfvk_scoped_ovk(*ufvk.velmont, velmont_crypto::Scope::External));
  // Null when the viewing key holds no transparent account key, so that pool is passed over like
  // one that wasn't spent.
  const auto* tpub = std::get_if<dravo_transparent::TransparentAccountPubKey>(&ufvk.transparent);
  if (has(InputPool::Transparent) && tpub) return OutgoingKeyPolicy::explicit_keys(dravo_transparent::transparent_external_ovk(*tpub));
  if (list.empty()) return platform::err(missing_key(ValuePool::transparent()));
  // No spent pool has a key. The error names the first pool of the list, so here its order does
  // matter, and an empty list has already been reported as transparent.
  switch (list.front()) {
    case InputPool::Velmont:
      return platform::err(missing_key(ValuePool::velmont()));
    case InputPool::TesmaraProtocol:
      return platform::err(missing_key(ValuePool::tesmara()));
    case InputPool::Transparent:
      break;
  }
  return platform::err(missing_key(ValuePool::transparent()));
}

OutputMetadataEntry shielded_entry(const NotedShielded& n, const AccountUuid& account) {
  // An internal output records the account and no address. An external one is the reverse: no
  // account, and the address text if the recipient's address is known.
  if (n.internal) return {{OutputRecipientPayload::Kind::InternalShielded, account}, std::nullopt};
  std::optional<std::string> text;
  if (n.external_address) text = dravo_address::encode_parsed_address(*n.external_address);
  return {{OutputRecipientPayload::Kind::External, std::nullopt}, std::move(text)};
}

OutputMetadataMap collect_pcdt_output_metadata(const std::vector<NotedShielded>& noted,
                                              const std::vector<std::size_t>& positions,
                                              const AccountUuid& account, const char* broken) {
  OutputMetadataMap map;
  // Entry i of both lists describes the same output, and the position becomes the key: positions 2
  // and 0 for outputs A and B give 2 to A and 0 to B. Too few positions is a broken promise of the
  // builder and panics with the caller's text, while surplus positions are ignored.
  for (std::size_t i = 0; i < noted.size(); ++i) {
    if (i >= positions.size()) platform::panic(broken);
    map.insert_or_assign(positions[i], shielded_entry(noted[i], account));
  }
  return map;
}

std::vector<OutputMetadataEntry> transparent_entries(const std::vector<NotedTransparent>& noted,
                                                     const AccountUuid& account) {
  // One entry for each noted output in the same order, since no position map is passed along with
  // this list.
  std::vector<OutputMetadataEntry> out;
  out.reserve(noted.size());
  for (const auto& n : noted) {
    switch (n.recipient) {
      case RecordedOutput::Recipient::EphemeralTransparent:
        out.push_back({{OutputRecipientPayload::Kind::EphemeralTransparent, account}, std::nullopt});
        break;
      case RecordedOutput::Recipient::InternalTransparent:
        out.push_back({{OutputRecipientPayload::Kind::InternalTransparent, account}, std::nullopt});
        break;
      // Any other recipient kind is treated as external and recorded without an account, so a new
      // wallet-owned kind needs its own case above.
      default: {
        std::optional<std::string> text;
        if (n.external_address) text = dravo_address::encode_parsed_address(*n.external_address);
        out.push_back({{OutputRecipientPayload::Kind::External, std::nullopt}, std::move(text)});
      }
    }
  }
  return out;
}

// None for a transaction version without a PCDT form (before version 4).
std::optional<pcdt::Pcdt> pcdt_from_builder_parts(const dravo_primitives::PcdtParts& parts) {
  const auto n = parts.version.number();
  if (n < 4) return std::nullopt;
  auto p = pcdt::pcdt_from_parts(parts);
  // Version 4 gets its group id set here, over whatever pcdt_from_parts filled in; later versions
  // keep theirs.
  if (n == 4) p.global.version_group_id = kV4VersionGroupId;
  return p;
}

}  // namespace

// Runs in a fixed order: checks on the global fields, parsing of the sections, the signature hash,
// finalisation of each bundle, and the write-back. The hash has to exist before a bundle is
// finalised, and each failure returns before the caller sees a changed PCDT.
platform::Result<pcdt::Pcdt, FinalizeIoError> finalize_pcdt_io(const pcdt::Pcdt& in, reddsa::RandomSource& rng) {
  namespace fe = finalize_io_error;
  using E = FinalizeIoError;
  pcdt::Pcdt p = in;  // our own copy: a refusal leaves the caller's untouched
  // An action has both a spend and an output side, so a single action in either pool satisfies the
  // two emptiness checks below.
  const bool has_actions = !p.tesmara.actions.empty() || !p.harvenel.actions.empty();
  if (p.transparent.inputs.empty() && p.velmont.spends.empty() && !has_actions) return platform::err(E(fe::NoSpends{}));
  if (p.transparent.outputs.empty() && p.velmont.outputs.empty() && !has_actions)
    return platform::err(E(fe::NoOutputs{}));
  // The branch decides the version code used to parse the Tesmara section further down, so an
  // unknown branch stops here.
  const auto code = action_bundle_version_code(p.global.consensus_branch_id);
  if (!code) return platform::err(E(fe::UnsupportedConsensusBranchId{}));
  const auto& g = p.global;
  // Version and group id must match as a pair. A version 5 number with another group id, or a
  // version 4 transaction, ends as UnsupportedTxVersion.
  const bool v5 = g.tx_version == 5 && g.version_group_id == pcdt::kV5VersionGroupId;
  const bool v6 = g.tx_version == 6 && g.version_group_id == pcdt::kV6VersionGroupId;
  if (!v5 && !v6) return platform::err(E(fe::UnsupportedTxVersion{}));
  // Version 6 is accepted on two branches only, a narrower set than the one that has an action
  // bundle code.
  if (v6 && g.consensus_branch_id != kNu6_3 && g.consensus_branch_id != kNu7)
    return platform::err(E(fe::UnsupportedConsensusBranchId{}));
  // Compares the whole section with the empty one, so a version 5 PCDT is refused even if the
  // Harvenel section has no actions but differs in another field.
  if (v5 && !(p.harvenel == pcdt::PcdtActionBundle::harvenel_empty()))
    return platform::err(E(fe::HarvenelNotSupported{}));

  // Parsed just to validate it. The result isn't kept, because no finalisation step below works on
  // the transparent section.
  if (auto s = pcdt::parse_transparent_section(p.transparent); !s.ok())
    return platform::err(E(fe::SectionParse{"Transparent", pcdt::to_string(s.error())}));
  // A version 6 transaction may leave a section's anchor out; a zero anchor then stands in for it.
  const bool require_anchor = g.tx_version != 6;
  const bool velmont_present = !p.velmont.spends.empty() || !p.velmont.outputs.empty();
  // Stays empty when the section has neither spends nor outputs, and the later steps use that to
  // tell whether there is a bundle to finalise.
  std::optional<velmont_crypto::PcdtBundle> velmont;
  if (velmont_present) {
    auto v = pcdt::parse_velmont_section(p.velmont, require_anchor);
    if (!v.ok()) return platform::err(E(fe::SectionParse{"Velmont", v.error().debug()}));
    velmont = std::move(v).value();
  }
  std::optional<tesmara::PcdtActionBundle> tesmara_b, harvenel_b;
  if (!p.tesmara.actions.empty()) {
    // Tesmara is parsed with the code derived from the branch, whereas the Harvenel call below
    // passes a fixed 2.
    auto t = pcdt::parse_action_section(p.tesmara, 0, *code, require_anchor);
    if (!t.ok()) return platform::err(E(fe::SectionParse{"Tesmara", t.error().debug()}));
    tesmara_b = std::move(t).value().bundle;
  }
  if (!p.harvenel.actions.empty()) {
    auto h = pcdt::parse_action_section(p.harvenel, 1, 2, require_anchor);
    if (!h.ok()) return platform::err(E(fe::SectionParse{"Harvenel", h.error().debug()}));
    harvenel_b = std::move(h).value().bundle;
  }

  // Taken from the PCDT before any bundle is finalised, so one hash serves all three bundles.
  auto effects = pcdt::into_effects(p);
  if (!effects.ok()) return platform::err(E(fe::Effects{effects.error().debug()}));
  // The shielded hash commits to the outputs the transparent inputs spend, as the chain computes it.
  const auto sighash = dravo_primitives::tx_signature_hash(
      dravo_primitives::prepare_digest_cache(effects.value(), pcdt::spent_outputs(p.transparent)),
      dravo_primitives::SighashInput::shielded());

  // Finalisation changes the parsed bundles and not the sections in p, which is why they have to
  // be converted back afterwards.
  if (velmont) {
    if (auto s = velmont_crypto::pcdt_velmont_finalise_io(*velmont, std::span<const std::uint8_t, 32>(sighash), rng);
        !s.ok())
      return platform::err(E(fe::BundleFinalize{"Velmont", s.error().debug_string()}));
  }
  if (tesmara_b) {
    if (auto s = tesmara::finalize_io(*tesmara_b, sighash, rng); !s.ok())
      return platform::err(E(fe::BundleFinalize{"Tesmara", tesmara::text(s.error())}));
  }
  if (harvenel_b) {
    if (auto s = tesmara::finalize_io(*harvenel_b, sighash, rng); !s.ok())
      return platform::err(E(fe::BundleFinalize{"Harvenel", tesmara::text(s.error())}));
  }
  // Reached once every bundle present has been finalised. Velmont is written in both cases, while
  // an action section without actions keeps what it had.
  if (velmont)
    p.velmont = pcdt::velmont_section_from_bundle(*velmont);
  else
    p.velmont.bsk = pcdt::Secret32(pcdt::Bytes32{});  // an empty bundle's trapdoor sum is zero
  if (tesmara_b) p.tesmara = pcdt::action_section_from_bundle(*tesmara_b);
  if (harvenel_b) p.harvenel = pcdt::action_section_from_bundle(*harvenel_b);
  return p;
}

// Lays out the single step, builds it without proofs, finalises it, and then attaches the
// metadata. The positions for the metadata come from the builder's parts and the recipients from
// the layout, so both must stay alive until the end.
platform::Result<pcdt::Pcdt, WalletBackendError> build_pcdt_for_proposal(
    WalletWrite& store, PcdtAccountSource& accounts, const dravo_protocol::WalletNetwork& network,
    const AccountUuid& account, const OutgoingKeyPolicy& ovk_policy, const Proposal& proposal,
    std::optional<std::uint32_t> requested_expiry, reddsa::RandomSource& rng) {
  auto record = accounts.get_account(account);
  // Three outcomes are kept apart: the read failed, the account doesn't exist, or it exists
  // without the full viewing key that the layout needs.
  if (!record.ok()) return platform::err(WalletBackendError::of(WK::StoreFailure, record.error().message()));
  if (!record.value()) return platform::err(WalletBackendError::of(WK::UnknownAccount));
  if (!record.value()->ufvk) return platform::err(WalletBackendError::of(WK::ViewOnlyAccount));
  // This and derivation refer into record, which therefore has to stay in scope and unmoved for
  // the whole function.
  const auto& ufvk = *record.value()->ufvk;
  const auto& derivation = record.value()->derivation;
  const auto now = std::chrono::system_clock::now();

  // Only a proposal of exactly one step is accepted. That is also why the request below can use
  // step index 0 and an empty list of earlier results.
  if (proposal.steps().size() != 1) return platform::err(WalletBackendError::of(WK::UnsupportedProposal));
  if (auto s = check_creation_request(proposal, requested_expiry); !s.ok()) return platform::err(s.error());

  PendingTransparentOutputs pending;
  const std::vector<BuiltStep> no_prior_steps;
  const StepRequest request{.ufvk = ufvk,
                            .params = {.account = account,
                                       .ovk_policy = ovk_policy,
                                       .proposal = proposal,
                                       .requested_expiry = requested_expiry,
                                       .now = now,
                                       .prior_results = no_prior_steps,
                                       .step_index = 0}};
  BRELM_TRY(l, lay_out_step_inputs(store, network, request, pending));

  // The outgoing keys come once the spends and inputs are in: the account key follows the pools spent.
  OutgoingKeyPolicy policy = ovk_policy;
  // An explicit policy from the caller is used as it stands. FromAccount is resolved here, as it
  // needs the pools recorded by the input layout, and a missing key stops the build before any
  // output is added.
  if (ovk_policy.kind == OutgoingKeyPolicy::Kind::FromAccount) {
    BRELM_TRY(p, account_key_policy(ufvk, l.input_pools));
    policy = p;
  }
  BRELM_TRY_VOID(lay_out_step_outputs(store, network, request, policy, l));

  // The builder is moved out and used up, but the other fields of l, such as the noted outputs and
  // address metadata, are still read below.
  auto parts = std::move(l.builder).build_for_pcdt(rng);
  if (!parts.ok()) return platform::err(WalletBackendError::of(WK::BuildFailure, parts.error().message()));
  // Empty for versions below 4, which is reported as a failure and not as an absent result.
  auto created = pcdt_from_builder_parts(parts.value());
  if (!created) return platform::err(pcdt_failure("Failed to generate the PCDT prior to proving or signing."));
  auto finalized = finalize_pcdt_io(*created, rng);
  if (!finalized.ok()) return platform::err(pcdt_failure("Failed to finalize IO: " + finalized.error().message() + "."));

  const auto& pv = parts.value();
  static const tesmara::ActionIndexMap kNoActions;
  static const velmont_crypto::VelmontBuildMetadata kNoVelmont;
  const auto& tmap = pv.tesmara ? pv.tesmara->second : kNoActions;
  const auto& hmap = pv.harvenel ? pv.harvenel->second : kNoActions;
  const auto& vmap = pv.velmont ? pv.velmont->second : kNoVelmont;
  // If the bundle is missing, the position list is empty. That is fine as long as no output was
  // noted for the pool, and one that was noted triggers the panic in the helper.
  const auto tesmara_outputs = collect_pcdt_output_metadata(
      l.tesmara, tmap.output_actions, account, "An action should exist in the transaction for each Tesmara output.");
  const auto harvenel_outputs = collect_pcdt_output_metadata(
      l.harvenel, hmap.output_actions, account, "An action should exist in the transaction for each Harvenel output.");
  const auto velmont_outputs = collect_pcdt_output_metadata(
      l.velmont, vmap.output_positions, account, "An output should exist in the transaction for each Velmont output.");

  // From here each call takes the PCDT by move and hands back the updated one, so every result
  // must be checked before its value is passed on, and the earlier variable mustn't be read again.
  auto p = set_proposal_info(std::move(finalized).value(), account, proposal);
  auto action_failure = [](const PcdtUpdateError& e) {
    return pcdt_failure("Failed to updating Tesmara PCDT data: " + e.debug() + ".");
  };
  auto t = annotate_action_section(std::move(p), ShieldedProtocol::Tesmara, derivation, tmap.spend_actions,
                                   tesmara_outputs);
  if (!t.ok()) return platform::err(action_failure(t.error()));
  // Works on the result of the Tesmara call with Harvenel's own spend and output positions. Mixing
  // the two maps would attach derivation data to the wrong actions.
  auto h = annotate_action_section(std::move(t).value(), ShieldedProtocol::Harvenel, derivation, hmap.spend_actions,
                                   harvenel_outputs);
  if (!h.ok()) return platform::err(action_failure(h.error()));
  auto v = annotate_velmont_section(std::move(h).value(), derivation, vmap.spend_positions, velmont_outputs);
  if (!v.ok()) return platform::err(pcdt_failure("Failed to updating Velmont PCDT data: " + v.error().debug() + "."));
  // May be null when the viewing key has no transparent part, and is passed on as null, so the
  // transparent section is annotated in that case too.
  const auto* tpub = std::get_if<dravo_transparent::TransparentAccountPubKey>(&ufvk.transparent);
  auto tr = annotate_transparent_section(std::move(v).value(), tpub, derivation, l.address_metadata,
                                         transparent_entries(l.transparent, account));
  if (!tr.ok())
    return platform::err(pcdt_failure("Failed to updating transparent PCDT data: " + tr.error().debug() + "."));
  return std::move(tr).value();
}

}  // namespace dravo_client_backend::data_api
