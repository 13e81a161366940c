/*
 * Finishes a fully signed and proven transaction: it parses the sections, extracts their bundles,
 * adds the binding signatures and verifies the result before handing it out. The bundles first
 * enter the transaction with their binding signatures still open, because the signature hash is
 * computed over that transaction and the binding signatures sign that hash. Spend signatures are
 * checked against the same hash before the bundle they belong to is bound. Proofs are verified
 * last, on the finished transaction, so a caller receives either a checked transaction or an
 * ExtractorError naming the part that failed.
 */
#include "pcdt/extractor.hpp"

#include <cstdio>

#include "dravo_primitives/sighash.hpp"
#include "dravo_primitives/txid.hpp"
#include "platform/panic.hpp"
#include "tesmara_prover/action_prover.hpp"
#include "velmont_crypto/verifier.hpp"
#include "platform/money.hpp"

#include "fail.hpp"
#include "money_range.hpp"

namespace pcdt {
namespace {

using K = ExtractorError::Kind;

using detail::fail;

// Like the builders after it, sets the kind together with the one detail field that debug() reads
// for that kind; the other fields keep their defaults.
ExtractorError effects_failure(EffectsError e) {
  ExtractorError x;
  x.kind = K::Extract;
  x.effects = std::move(e);
  return x;
}
// Both action pools share one detail type, so the flag alone decides which pool the error names.
ExtractorError action_failure(bool harvenel, ActionBundleError e) {
  ExtractorError x;
  x.kind = harvenel ? K::Harvenel : K::Tesmara;
  x.action = e;
  return x;
}
ExtractorError velmont_failure(VelmontBundleError e) {
  ExtractorError x;
  x.kind = K::Velmont;
  x.velmont = e;
  return x;
}
ExtractorError transparent_failure(TransparentBundleError e) {
  ExtractorError x;
  x.kind = K::Transparent;
  x.transparent = e;
  return x;
}
ExtractorError plain(K kind) {
  ExtractorError x;
  x.kind = kind;
  return x;
}

// A Velmont bundle awaiting its binding signature.
struct PendingVelmont {
  velmont_crypto::AuthorizedBundle bundle;
  // Borrowed from the parsed section, which must stay alive until the bundle has been signed;
  // extract_with_rng keeps it in a local variable for that long.
  const reddsa::redternak::BindingSigningKey* bsk = nullptr;
};

// Each spend needs a proof and a signature and each output a proof; the first gap ends the
// extraction. Nothing is verified yet, as the signature hash does not exist at this point.
platform::Result<std::optional<PendingVelmont>, VelmontExtractError> extract_velmont_bundle(
    const velmont_crypto::PcdtBundle& b) {
  using E = VelmontExtractError;
  PendingVelmont p;
  for (const auto& s : b.spends) {
    if (!s.zkproof) return fail(E::MissingProof);
    if (!s.spend_auth_sig) return fail(E::MissingSpendAuthSig);
    p.bundle.spends.push_back({s.cv, b.anchor, s.nullifier, s.rk, *s.zkproof, *s.spend_auth_sig});
  }
  for (const auto& o : b.outputs) {
    if (!o.zkproof) return fail(E::MissingProof);
    p.bundle.outputs.push_back({o.cv, o.cmu.inner, o.ephemeral_key, o.enc_ciphertext, o.out_ciphertext, *o.zkproof});
  }
  // The range check must come before the sum is narrowed to 64 bits further down. It also applies
  // to an empty section.
  const auto sum = b.value_sum.inner();
  if (!detail::value_sum_in_range(sum)) return fail(E::ValueSumOutOfRange);
  // Required even for an empty section.
  if (!b.bsk) return fail(E::MissingBindingSignatureSigningKey);
  // Placed after the checks on the sum and the key, so an empty section yields no bundle only once
  // it has passed them.
  if (b.spends.empty() && b.outputs.empty()) return std::optional<PendingVelmont>{};
  p.bundle.value_balance = static_cast<std::int64_t>(sum);
  p.bsk = &*b.bsk;
  return std::optional<PendingVelmont>(std::move(p));
}

struct PendingActions {
  dravo_primitives::ActionBundle bundle;  // binding signature still zero
  // Borrowed from the parsed section in the same way as the Velmont key.
  const reddsa::redmoravi::BindingSigningKey* bsk = nullptr;
};

platform::Result<std::optional<PendingActions>, ActionBundleError> extract_action_bundle(const tesmara::PcdtActionBundle& b) {
  using E = ActionExtractError;
  auto bad = [](E e) { return fail(ActionBundleError{ActionBundleError::Kind::Extract, e, 0, 0}); };
  std::vector<tesmara::Action<tesmara::Signature>> actions;
  for (const auto& a : b.actions) {
    auto action = tesmara::extract_signed_action(a);
    if (!action.ok()) return bad(action.error());
    actions.push_back(std::move(action).value());
  }
  // Unlike the Velmont case, an empty section leaves here before its value sum, proof or key is
  // looked at, so none of them is needed.
  if (actions.empty()) return std::optional<PendingActions>{};
  const auto sum = b.value_sum.inner();
  if (!detail::value_sum_in_range(sum)) return bad(E::ValueSumOutOfRange);
  if (!b.proof) return bad(E::MissingProof);
  if (!b.binding_signing_key) return bad(E::MissingBindingSignatureSigningKey);
  // Taken before the actions are moved into the bundle, because the vector's size can no longer be
  // relied on afterwards.
  const std::size_t n = actions.size();
  auto bundle = dravo_primitives::ActionBundle::from_parts(std::move(actions), b.flags, static_cast<std::int64_t>(sum),
                                                           b.anchor, tesmara::Authorized{*b.proof, {}}, b.bundle_version);
  // Flags the transaction format cannot write are refused before anything digests them.
  if (!bundle) return bad(E::UnrepresentableFlags);
  // The proof must have exactly the size that belongs to this number of actions; a longer one is
  // refused just as a shorter one is. Both sizes go into the error for debug() to print.
  if (b.proof->size() != action_proof_size(n)) {
    return fail(ActionBundleError{ActionBundleError::Kind::Extract, E::NonCanonicalProofSize, action_proof_size(n),
                                  b.proof->size()});
  }
  return std::optional<PendingActions>(PendingActions{std::move(*bundle), &*b.binding_signing_key});
}

// Every spend signature must verify under the shielded signature hash before any binding signature is made.
bool action_signatures_match(const dravo_primitives::ActionBundle& b, const Bytes32& sighash) {
  for (const auto& a : b.actions()) {
    if (!a.rk.verify(sighash, a.authorization).ok()) return false;
  }
  return true;
}

dravo_primitives::ActionBundle bind_actions(const PendingActions& p, const Bytes32& sighash, reddsa::RandomSource& rng) {
  // The pending bundle is const, so its actions are copied. Their signatures and the proof are
  // carried over unchanged, and the binding signature is the one new part.
  std::vector<tesmara::Action<tesmara::Signature>> actions(p.bundle.actions().begin(), p.bundle.actions().end());
  return p.bundle.with_authorization<tesmara::Authorized>(
      std::move(actions), tesmara::Authorized{p.bundle.authorization().proof, p.bsk->sign(sighash, rng)});
}

}  // namespace

std::string ActionBundleError::debug() const {
  if (kind == Kind::InvalidProof) return "InvalidProof";
  // The single extract error with numbers attached, so it is written here; the others have just a
  // name.
  if (extract == ActionExtractError::NonCanonicalProofSize) {
    return "Extract(NonCanonicalProofSize { expected: " + std::to_string(expected) + ", actual: " + std::to_string(actual) +
           " })";
  }
  return "Extract(" + tesmara::to_string(extract) + ")";
}

std::string VelmontBundleError::debug() const {
  switch (kind) {
    case Kind::ConsensusRuleViolation: return "ConsensusRuleViolation";
    case Kind::InvalidProofsOrSignatures: return "InvalidProofsOrSignatures";
    case Kind::Extract: break;
  }
  return "Extract(" + std::string(velmont_crypto::debug_name(extract)) + ")";
}

std::string TransparentBundleError::debug() const {
  switch (extract) {
    case TransparentExtractError::MissingScriptSig: return "Extract(MissingScriptSig)";
  }
  return {};
}

std::string ExtractorError::debug() const {
  switch (kind) {
    case K::Extract: return "Extract(" + effects.debug() + ")";
    case K::Harvenel: return "Harvenel(" + action.debug() + ")";
    case K::Tesmara: return "Tesmara(" + action.debug() + ")";
    case K::Velmont: return "Velmont(" + velmont.debug() + ")";
    case K::VelmontRequired: return "VelmontRequired";
    case K::SighashMismatch: return "SighashMismatch";
    case K::Transparent: return "Transparent(" + transparent.debug() + ")";
  }
  return {};
}

platform::Result<dravo_primitives::Transaction, ExtractorError> PcdtExtractor::extract() && {
  // Callable only on an rvalue, because extraction uses the extractor up: the section data is
  // moved out of it.
  return std::move(*this).extract_with_rng(reddsa::os_random());
}

platform::Result<dravo_primitives::Transaction, ExtractorError> PcdtExtractor::extract_with_rng(
    reddsa::RandomSource& rng) && {
  using EK = EffectsError::Kind;
  const Pcdt pcdt = std::move(pcdt_);
  auto choice = check_global(pcdt);
  if (!choice.ok()) return fail(effects_failure(choice.error()));
  auto section_error = [](EK kind) {
    EffectsError e;
    e.kind = kind;
    return e;
  };
  // Parsing repeats the steps of into_effects in the same order, so the same problem is reported
  // under the same kind, here wrapped as an Extract error.
  if (auto t = parse_transparent_section(pcdt.transparent); !t.ok()) {
    EffectsError e = section_error(EK::TransparentParse);
    e.transparent = t.error();
    return fail(effects_failure(e));
  }
  // Anchors are required whatever the version.
  auto velmont = parse_velmont_section(pcdt.velmont, true);
  if (!velmont.ok()) {
    EffectsError e = section_error(EK::VelmontParse);
    e.velmont = velmont.error();
    return fail(effects_failure(e));
  }
  auto tesmara = parse_action_section(pcdt.tesmara, 0, choice->tesmara_bundle_version, true);
  if (!tesmara.ok()) {
    EffectsError e = section_error(EK::TesmaraParse);
    e.action = tesmara.error();
    return fail(effects_failure(e));
  }
  auto harvenel = parse_action_section(pcdt.harvenel, 1, 2, true);
  if (!harvenel.ok()) {
    EffectsError e = section_error(EK::HarvenelParse);
    e.action = harvenel.error();
    return fail(effects_failure(e));
  }
  const auto lock_time = determine_lock_time(pcdt.global, pcdt.transparent.inputs);
  if (!lock_time) return fail(effects_failure(section_error(EK::IncompatibleLockTimes)));

  // From here on signatures, proofs and final scripts must be present. The order transparent,
  // Velmont, Tesmara, Harvenel decides which gap is reported first.
  auto transparent = extract_transparent_bundle(pcdt.transparent);
  if (!transparent.ok()) return fail(transparent_failure({TransparentBundleError::Kind::Extract, transparent.error()}));
  auto v = extract_velmont_bundle(velmont.value());
  if (!v.ok()) return fail(velmont_failure({VelmontBundleError::Kind::Extract, v.error()}));
  auto t = extract_action_bundle(tesmara.value().bundle);
  if (!t.ok()) return fail(action_failure(false, t.error()));
  auto h = extract_action_bundle(harvenel.value().bundle);
  if (!h.ok()) return fail(action_failure(true, h.error()));

  const bool v6 = choice->version == dravo_primitives::TxVersion::v6();
  dravo_primitives::TransactionData tx;
  tx.version = choice->version;
  tx.consensus_branch_id = choice->branch;
  tx.lock_time = *lock_time;
  tx.expiry_height = pcdt.global.expiry_height;
  // The bundles are copied, not moved, because the pending values are used again for checking and
  // binding.
  if (transparent.value()) tx.transparent_bundle = transparent.value()->bundle;
  if (v.value()) tx.velmont_bundle = v.value()->bundle;
  if (t.value()) tx.tesmara_bundle = t.value()->bundle;
  if (v6 && h.value()) tx.harvenel_bundle = h.value()->bundle;

  // One shielded signature hash for every signature; it commits to no signature or proof, but to the
  // outputs the transparent inputs spend (their amounts and scripts), as the chain computes it.
  const Bytes32 sighash = dravo_primitives::tx_signature_hash(
      dravo_primitives::prepare_digest_cache(tx, spent_outputs(pcdt.transparent)), dravo_primitives::SighashInput::shielded());

  // A pending value implies that the matching bundle was set in tx above, so the dereferences
  // hold. All spend signatures are checked first and the binding signature is made afterwards, so
  // a mismatch ends the work without signing this bundle.
  if (v.value()) {
    for (const auto& s : tx.velmont_bundle->spends) {
      if (!s.rk.verify(sighash, s.spend_auth_sig).ok()) return fail(plain(K::SighashMismatch));
    }
    tx.velmont_bundle->binding_sig = v.value()->bsk->sign(sighash, rng);
  }
  if (t.value()) {
    if (!action_signatures_match(t.value()->bundle, sighash)) return fail(plain(K::SighashMismatch));
    // Replaces the copy placed earlier with one that carries the binding signature.
    tx.tesmara_bundle = bind_actions(*t.value(), sighash, rng);
  }
  if (v6 && h.value()) {
    if (!action_signatures_match(h.value()->bundle, sighash)) return fail(plain(K::SighashMismatch));
    tx.harvenel_bundle = bind_actions(*h.value(), sighash, rng);
  }

  // Must come after the last binding signature, as tx is moved into the finished transaction here
  // and the checks below read the bundles from it.
  dravo_primitives::Transaction done =
      v6 ? dravo_primitives::transaction_txid_digests_v6(std::move(tx)) : dravo_primitives::transaction_txid_digests_v5(std::move(tx));

  if (done->velmont_bundle) {
    // The Velmont keys are asked for only when there is a Velmont bundle, so a transaction without
    // one can be extracted with no keys set.
    if (!velmont_keys_) return fail(plain(K::VelmontRequired));
    velmont_crypto::VelmontBatchValidator validator;
    // The bundle has to be checked into the validator before validate() can judge what was
    // collected, and the two failures are reported apart.
    if (!validator.check_bundle(*done->velmont_bundle, sighash)) {
      return fail(velmont_failure({VelmontBundleError::Kind::ConsensusRuleViolation, {}}));
    }
    if (!validator.validate(*velmont_keys_->first, *velmont_keys_->second, rng)) {
      return fail(velmont_failure({VelmontBundleError::Kind::InvalidProofsOrSignatures, {}}));
    }
  }
  auto verify_actions = [&](const dravo_primitives::ActionBundle& b) {
    // The version matters only when no key was supplied: a verifying key is then built for the
    // bundle's own protocol version, anew for each bundle. A supplied key serves both pools.
    const auto version = static_cast<std::uint8_t>(b.bundle_version().protocol_version);
    if (action_key_) return tesmara::verify_authorized_bundle(b, sighash, *action_key_);
    // Verifying needs no proving key.
    return tesmara::verify_authorized_bundle(b, sighash, vird2_gadgets::action::tesmara_verifying_key_build(version));
  };
  if (done->tesmara_bundle && !verify_actions(*done->tesmara_bundle)) {
    return fail(action_failure(false, {ActionBundleError::Kind::InvalidProof, {}, 0, 0}));
  }
  if (done->harvenel_bundle && !verify_actions(*done->harvenel_bundle)) {
    return fail(action_failure(true, {ActionBundleError::Kind::InvalidProof, {}, 0, 0}));
  }
  return done;
}

}  // namespace pcdt
