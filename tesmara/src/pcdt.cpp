/*
 * Takes a partially created bundle through its stages: building from a laid-out plan, parsing from
 * raw fields, IO finalisation, proving and extraction. Details needed by only some stages are
 * optional fields, and each stage tests for those it uses and returns a typed error when one is
 * absent. finalize_io and pcdt_prove write their results into the section they are given, while
 * the extraction functions only read it. Proving needs the final anchor, and extracting a signed
 * action needs its spend signature. The error types are turned into names and sentences by tables
 * and switches that follow their enumerators.
 */
#include "tesmara/pcdt.hpp"

#include <algorithm>

#include "action_parts.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"

namespace tesmara {

namespace {

using PKind = ActionProverError::Kind;
using FKind = ActionIoFinalizerError::Kind;

ActionProverError prover_error(PKind k, std::string detail = {}) { return ActionProverError{k, std::move(detail)}; }

// The verify field carries meaning for this kind only; the text functions read it after checking
// kind.
ActionIoFinalizerError cross_address_error(ActionVerifyError v) {
  ActionIoFinalizerError e;
  e.kind = FKind::CrossAddressRestriction;
  e.verify = v;
  return e;
}
ActionIoFinalizerError dummy_signature_error(ActionSignerError s) {
  ActionIoFinalizerError e;
  e.kind = FKind::DummySignature;
  e.signer = s;
  return e;
}
ActionIoFinalizerError finalizer_error(FKind k) {
  ActionIoFinalizerError e;
  e.kind = k;
  return e;
}

// The section's cross-address rule, through the shared PCDT check.
platform::Status<CrossAddressError> cross_address_check(const PcdtActionBundle& s) {
  // Holds pointers into the section's actions, null where a recipient is absent, so the list must
  // not outlive the section.
  std::vector<PcdtActionRecipients> r;
  r.reserve(s.actions.size());
  for (const auto& a : s.actions)
    r.push_back({a.spend.recipient ? &*a.spend.recipient : nullptr, a.output.recipient ? &*a.output.recipient : nullptr});
  return pcdt_tesmara_cross_address_check(s.flags.cross_address_enabled, r);
}

// Both limits are included. extract_effects relies on this test before it narrows the sum to 64
// bits.
bool in_amount_range(const ValueSum& v) { return v.inner() <= kMaxActionMoney && v.inner() >= -kMaxActionMoney; }

}  // namespace

PcdtSpend::~PcdtSpend() {
  // Destroying an optional does not clear its storage, so the randomizer is overwritten explicitly
  // while it is still engaged.
  if (alpha) platform::secure_wipe(&*alpha, sizeof(*alpha));
}

// ---- Building ----

PcdtAction build_pcdt_action(ActionPlan plan, reddsa::RandomSource& rng) {
  // Nullifier, rk, cmx, ciphertext and value commitment all come from this one computation, so the
  // stored details below have to be taken from the same plan and parts to stay consistent with
  // them.
  detail::ActionParts parts = detail::compute_action_parts(plan, rng);
  const PendingSpend& s = plan.spend;
  PcdtSpend spend(parts.nf, parts.rk);
  spend.recipient = s.note.recipient;
  spend.value = s.note.value;
  spend.rho = s.note.rho;
  spend.rseed = s.note.rseed;
  spend.fvk = s.fvk;
  spend.witness = s.witness;
  spend.alpha = parts.alpha;
  spend.dummy_sk = s.dummy_sk;  // removed when finalize_io signs the dummy spend
  // The output's recipient, value and seed come from the note made in compute_action_parts, so
  // they describe the note behind cmx. The empty optionals are filled in by later roles.
  PcdtOutput output{parts.cmx, parts.encrypted_note, parts.note.recipient, parts.note.value, parts.note.rseed,
                    plan.output.note_version, std::nullopt, std::nullopt, std::nullopt, {}};
  // The spend now holds its own copy of the dummy key for finalize_io; the plan's copy is dropped
  // at once.
  plan.spend.dummy_sk.reset();
  return PcdtAction{std::move(spend), std::move(output), parts.cv_net, plan.rcv};
}

platform::Result<std::pair<PcdtActionBundle, ActionIndexMap>, ActionBuildError> build_for_pcdt(
    ActionBundleBuilder&& builder, reddsa::RandomSource& rng) {
  // Flags and version are read before lay_out consumes the builder; after the move they could no
  // longer be relied on.
  const Flags flags = builder.flags();
  const BundleVersion version = builder.bundle_version();
  auto laid = std::move(builder).lay_out(rng, true);
  if (!laid.ok()) return platform::err(laid.error());
  auto& layout = laid.value();
  PcdtActionBundle out;
  out.actions.reserve(layout.plans.size());
  // Plans are turned into actions in layout order, which keeps the positions recorded in index_map
  // valid for out.actions.
  for (auto& p : layout.plans) out.actions.push_back(build_pcdt_action(std::move(p), rng));
  // A moved-from plan can still contain values, so the plans are destroyed here and do not linger
  // until the function returns.
  layout.plans.clear();
  out.flags = flags;
  out.value_sum = layout.value_sum;
  out.anchor = layout.anchor;
  out.anchor_deferred = layout.anchor_deferred;
  out.bundle_version = version;
  return std::pair<PcdtActionBundle, ActionIndexMap>{std::move(out), std::move(layout.index_map)};
}

// ---- Errors ----

std::string to_string(ActionVerifyError e) {
  // Indexed by the enumerator's numeric value, so the entries must keep the order of
  // ActionVerifyError. A new enumerator needs an entry at the same position here and in the
  // sentence table of message(); otherwise names shift or the index runs past the end.
  static constexpr const char* kNames[] = {
      "DisallowedCrossAddressTransfer", "InvalidExtractedNoteCommitment", "InvalidNullifier", "InvalidOutputNote",
      "InvalidRandomizedVerificationKey", "InvalidSpendNote", "InvalidValueCommitment", "MismatchedFullViewingKey",
      "MissingFullViewingKey", "MissingRandomSeed", "MissingRecipient", "MissingRho", "MissingSpendAuthRandomizer",
      "MissingValue", "MissingValueCommitTrapdoor", "WrongFvkForNote"};
  return kNames[static_cast<std::size_t>(e)];
}
std::string message(ActionVerifyError e) {
  // The first entry is two adjacent literals joined by the language. A comma between them would
  // shift every later message by one.
  static constexpr const char* kTexts[] = {
      "an action outputs to a different expanded receiver than it spends from, but the bundle disables "
      "cross-address transfers",
      "output note doesn't match `cmx`",
      "spent note doesn't match `nullifier`",
      "invalid output note",
      "spend's `fvk` and `alpha` do not match `rk`",
      "invalid spent note",
      "`cv_net` doesn't match the note values and `rcv`",
      "Provided full viewing key doesn't match the `fvk` field",
      "`fvk` missing for dummy note",
      "`rseed` missing for `nullifier` verification",
      "`recipient` missing for verification",
      "`rho` missing for `nullifier` verification",
      "`alpha` missing for `rk` verification",
      "`value` missing",
      "`rcv` missing for `cv_net` verification",
      "`fvk` does not own the action's spent note"};
  return kTexts[static_cast<std::size_t>(e)];
}
std::string to_string(ActionSignerError e) {
  // Has to keep the enum's order, as does the sentence table in text(ActionSignerError).
  static constexpr const char* kNames[] = {"InvalidExternalSignature", "MissingSpendAuthRandomizer",
                                           "WrongSpendAuthorizingKey"};
  return kNames[static_cast<std::size_t>(e)];
}
std::string to_string(ActionExtractorError e) {
  static constexpr const char* kNames[] = {"MissingBindingSignatureSigningKey", "MissingProof", "MissingSpendAuthSig",
                                           "ValueSumOutOfRange", "IdentityRk", "InvalidEpk", "NonCanonicalProofSize",
                                           "UnrepresentableFlags"};
  return kNames[static_cast<std::size_t>(e)];
}
std::string to_string(ParseError e) {
  // Looked up by numeric value, so a new parse error must be added at the matching position, not
  // merely at the end of the list.
  static constexpr const char* kNames[] = {
      "InvalidAnchor", "InvalidBindingSignatureSigningKey", "InvalidDummySpendingKey", "InvalidEncCiphertext",
      "InvalidExtractedNoteCommitment", "InvalidFullViewingKey", "InvalidNullifier", "InvalidOutCiphertext",
      "InvalidRandomizedKey", "InvalidRandomSeed", "InvalidRecipient", "InvalidRho", "InvalidSpendAuthRandomizer",
      "InvalidValueCommitment", "InvalidValueCommitTrapdoor", "InvalidWitness", "InvalidDrp32Derivation",
      "MissingRho", "UnexpectedFlagBitsSet", "InvalidNoteVersion"};
  return kNames[static_cast<std::size_t>(e)];
}

std::string text(ActionVerifyError e) { return message(e); }

namespace {
// The messages of the proving errors that carry no detail, by the name the prover reports.
std::string proving_error_message(const std::string& name) {
  static constexpr std::pair<const char*, const char*> kMessages[] = {
      {"Synthesis", "General synthesis error"},
      {"InvalidInstances", "Provided instances do not match the circuit"},
      {"ConstraintSystemFailure", "The constraint system is not satisfied"},
      {"BoundsFailure", "An out-of-bounds index was passed to the backend"},
      {"Opening", "Multi-opening proof was invalid"},
      {"InstanceTooLarge", "Instance vectors are larger than the circuit"},
      {"NotEnoughColumnsForConstants", "Too few fixed columns are enabled for global constants usage"},
      {"IllegalHashFromPrivatePoint", "Hashing from private point is disabled"}};
  // A name without an entry is returned unchanged, so an unfamiliar prover error still shows up in
  // the final text.
  for (const auto& [n, m] : kMessages)
    if (name == n) return m;
  return name;
}

// The choice runs in three steps: InvalidInstances has its own sentence and wins even over a
// prover message; next comes proof_message; last the table. With detail "Synthesis" and no
// proof_message the result is "Failed to create proof: General synthesis error".
std::string proof_failed_text(const ActionProverError& e) {
  if (e.detail == "InvalidInstances")
    return "Failed to create proof: provided instances do not match the circuit, or the cross-address "
           "restriction is not supported by the proving key's circuit version";
  return "Failed to create proof: " + (e.proof_message.empty() ? proving_error_message(e.detail) : e.proof_message);
}
}  // namespace

// Takes the cross-address cause from the verify field, whereas ActionProverError::message()
// recovers it from the detail string. pcdt_prove sets both, and any other place that raises this
// kind must do so too for the two texts to agree.
std::string text(const ActionProverError& e) {
  switch (e.kind) {
    case PKind::AnchorDeferred:
      return "the bundle's anchor is still deferred; install it via the Updater role before proving";
    case PKind::DisallowedCrossAddressTransfer:
      // A real breach of the restriction is already a full sentence. Other causes get a prefix
      // that says which check was running.
      if (e.verify == ActionVerifyError::DisallowedCrossAddressTransfer) return text(e.verify);
      return "cross-address restriction verification failed: " + text(e.verify);
    case PKind::InvalidOutputNote: return "output note is invalid";
    case PKind::InvalidSpendNote: return "spent note is invalid";
    case PKind::MissingFullViewingKey: return "`fvk` must be set for the Prover role";
    case PKind::MissingRandomSeed: return "`rseed` fields must be set for the Prover role";
    case PKind::MissingRecipient: return "`recipient` fields must be set for the Prover role";
    case PKind::MissingRho: return "`rho` must be set for the Prover role";
    case PKind::MissingSpendAuthRandomizer: return "`alpha` must be set for the Prover role";
    case PKind::MissingValue: return "`value` fields must be set for the Prover role";
    case PKind::MissingValueCommitTrapdoor: return "`rcv` must be set for the Prover role";
    case PKind::MissingWitness: return "`witness` must be set for the Prover role";
    case PKind::ProofFailed: return proof_failed_text(e);
    case PKind::RhoMismatch: return "output's `rho` does not match spent note's nullifier";
    case PKind::IdentityRk: return "an Tesmara action with identity `rk` is not valid";
    case PKind::WrongFvkForNote: return "`fvk` does not own the action's spent note";
  }
  // Reached only if kind holds a value outside the enumerators listed above.
  return {};
}

std::string text(ActionSignerError e) {
  static constexpr const char* kTexts[] = {"the provided external signature is not valid for `rk`",
                                           "`alpha` must be set to sign a spend",
                                           "the spend authorizing key does not match `fvk` and `alpha`"};
  return kTexts[static_cast<std::size_t>(e)];
}

// Gives a sentence for each kind, while ActionIoFinalizerError::message() does so for the
// cross-address kind and falls back to the debug form for the rest.
std::string text(const ActionIoFinalizerError& e) {
  switch (e.kind) {
    case FKind::CrossAddressRestriction:
      return "The bundle does not satisfy the cross-address restriction: " + text(e.verify);
    case FKind::DummySignature: return "An error occurred while signing a dummy spend: " + text(e.signer);
    case FKind::MissingValueCommitTrapdoor: return "The IO Finalizer role requires all `rcv` fields to be set";
    case FKind::ValueCommitMismatch:
      return "`cv_net`, `rcv`, and `value_sum` within the Tesmara bundle are inconsistent.";
  }
  return {};
}

// An absent recipient is kept apart from a real breach, because without it the addresses cannot be
// compared; pcdt_prove reports the two under different kinds.
platform::Status<ActionVerifyError> check_cross_address_restriction(const PcdtActionBundle& section) {
  auto c = cross_address_check(section);
  if (c.ok()) return {};
  return platform::err(c.error() == CrossAddressError::MissingRecipient ? ActionVerifyError::MissingRecipient
                                                                        : ActionVerifyError::DisallowedCrossAddressTransfer);
}
std::string ActionIoFinalizerError::debug() const {
  switch (kind) {
    case FKind::CrossAddressRestriction: return "CrossAddressRestriction(" + to_string(verify) + ")";
    case FKind::DummySignature: return "DummySignature(" + to_string(signer) + ")";
    case FKind::MissingValueCommitTrapdoor: return "MissingValueCommitTrapdoor";
    case FKind::ValueCommitMismatch: return "ValueCommitMismatch";
  }
  return {};
}
std::string ActionProverError::debug() const {
  // Ordered like ActionProverError::Kind, whose value is the index.
  static constexpr const char* kNames[] = {
      "AnchorDeferred", "DisallowedCrossAddressTransfer", "InvalidOutputNote", "InvalidSpendNote",
      "MissingFullViewingKey", "MissingRandomSeed", "MissingRecipient", "MissingRho", "MissingSpendAuthRandomizer",
      "MissingValue", "MissingValueCommitTrapdoor", "MissingWitness", "ProofFailed", "RhoMismatch", "IdentityRk",
      "WrongFvkForNote"};
  std::string s = kNames[static_cast<std::size_t>(kind)];
  // These two kinds wrap another error, so its name is added in brackets, as in
  // ProofFailed(Synthesis).
  if (kind == PKind::DisallowedCrossAddressTransfer || kind == PKind::ProofFailed) s += "(" + detail + ")";
  return s;
}

std::string ActionIoFinalizerError::message() const {
  if (kind == FKind::CrossAddressRestriction)
    return "The bundle does not satisfy the cross-address restriction: " + tesmara::message(verify);
  return debug();
}

std::string ActionProverError::message() const {
  switch (kind) {
    case PKind::AnchorDeferred:
      return "the bundle's anchor is still deferred; install it via the Updater role before proving";
    case PKind::DisallowedCrossAddressTransfer: {
      // `detail` names the verification error that the cross-address check raised.
      for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(ActionVerifyError::WrongFvkForNote); ++i) {
        // Turns the detail string back into an enumerator by comparing it with each name in turn.
        // The loop ends at WrongFvkForNote, so an enumerator added after that one would not be
        // found unless the bound moves with it. A detail of "MissingRho" yields the prefix
        // followed by that error's sentence.
        const auto v = static_cast<ActionVerifyError>(i);
        if (to_string(v) != detail) continue;
        if (v == ActionVerifyError::DisallowedCrossAddressTransfer) return tesmara::message(v);
        return "cross-address restriction verification failed: " + tesmara::message(v);
      }
      // A detail that matches no name is reported as a plain breach of the restriction.
      return tesmara::message(ActionVerifyError::DisallowedCrossAddressTransfer);
    }
    case PKind::InvalidOutputNote: return "output note is invalid";
    case PKind::InvalidSpendNote: return "spent note is invalid";
    case PKind::MissingFullViewingKey: return "`fvk` must be set for the Prover role";
    case PKind::MissingRandomSeed: return "`rseed` fields must be set for the Prover role";
    case PKind::MissingRecipient: return "`recipient` fields must be set for the Prover role";
    case PKind::MissingRho: return "`rho` must be set for the Prover role";
    case PKind::MissingSpendAuthRandomizer: return "`alpha` must be set for the Prover role";
    case PKind::MissingValue: return "`value` fields must be set for the Prover role";
    case PKind::MissingValueCommitTrapdoor: return "`rcv` must be set for the Prover role";
    case PKind::MissingWitness: return "`witness` must be set for the Prover role";
    case PKind::ProofFailed: return proof_failed_text(*this);
    case PKind::RhoMismatch: return "output's `rho` does not match spent note's nullifier";
    case PKind::IdentityRk: return "an Tesmara action with identity `rk` is not valid";
    case PKind::WrongFvkForNote: return "`fvk` does not own the action's spent note";
  }
  return debug();
}

// ---- Effects and IO finalisation ----

platform::Result<std::optional<Bundle<EffectsOnly>>, ActionExtractorError> extract_effects(
    const PcdtActionBundle& section) {
  // The actions carry an empty unit in place of a signature, so effects can be extracted before
  // anything is signed or proved.
  std::vector<Action<platform::Unit>> actions;
  actions.reserve(section.actions.size());
  for (const auto& a : section.actions) {
    auto action = action_from_parts<platform::Unit>(a.spend.nullifier, a.spend.rk, a.output.cmx,
                                                    a.output.encrypted_note, a.cv_net, platform::Unit{});
    if (!action.ok())
      return platform::err(action.error() == ActionPartsError::IdentityRk ? ActionExtractorError::IdentityRk
                                                                          : ActionExtractorError::InvalidEpk);
    actions.push_back(std::move(action).value());
  }
  // An empty section is a success without a bundle, which callers must tell apart from an error.
  // It returns before the range test, so its value sum is not examined.
  if (actions.empty()) return std::optional<Bundle<EffectsOnly>>{};
  // Must come before the cast below, which would silently change a sum that does not fit in 64
  // bits.
  if (!in_amount_range(section.value_sum)) return platform::err(ActionExtractorError::ValueSumOutOfRange);
  auto b = Bundle<EffectsOnly>::from_parts(std::move(actions), section.flags,
                                           static_cast<std::int64_t>(section.value_sum.inner()), section.anchor,
                                           EffectsOnly{}, section.bundle_version);
  // No bundle from from_parts is reported as flags that the bundle version cannot express.
  if (!b) return platform::err(ActionExtractorError::UnrepresentableFlags);
  return std::optional<Bundle<EffectsOnly>>(std::move(*b));
}

// Nothing in the section changes until the binding key has been checked. From then on it is
// updated in place, so an error on a dummy spend leaves the new key and the earlier dummy
// signatures behind. The sighash must already be final, since the dummy signatures are made over
// it.
platform::Status<ActionIoFinalizerError> finalize_io(PcdtActionBundle& section, const Bytes32& sighash,
                                                     reddsa::RandomSource& rng) {
  // 1. Cross-address rule.
  if (auto c = check_cross_address_restriction(section); !c.ok()) return platform::err(cross_address_error(c.error()));
  // 2-3. The trapdoor sum as binding signing key.
  ValueCommitTrapdoor rcv_sum;
  // One absent trapdoor makes the sum useless as a key, so the loop stops at the first gap.
  for (const auto& a : section.actions) {
    if (!a.rcv) return platform::err(finalizer_error(FKind::MissingValueCommitTrapdoor));
    rcv_sum = rcv_sum + *a.rcv;
  }
  reddsa::redmoravi::BindingSigningKey bsk = into_bsk(rcv_sum);
  // The sum is the same secret as the signing key, so it is overwritten as soon as the key exists.
  rcv_sum = ValueCommitTrapdoor::zero();
  // 4. It must open the section's value sum.
  ValueCommitment cv_sum;
  // Subtracting a commitment to value_sum with a zero trapdoor cancels the value part and leaves
  // only the trapdoor part. For net values 5 and -2 with trapdoors r1 and r2, the commitments add
  // up to value 3 with r1 + r2; with value_sum 3 the remainder is the public key of r1 + r2. With
  // value_sum 4 a value part remains and the comparison below fails.
  for (const auto& a : section.actions) cv_sum = cv_sum + a.cv_net;
  const auto bvk = into_bvk(cv_sum - value_commitment_derive(section.value_sum, ValueCommitTrapdoor::zero()));
  if (!(bvk.bytes() == bsk.verification_key().bytes())) return platform::err(finalizer_error(FKind::ValueCommitMismatch));
  // 5. Stored; a previous key is released (and wiped) by the assignment.
  section.binding_signing_key.reset();
  section.binding_signing_key.emplace(bsk);
  // 6. Dummy spends sign with their own keys, which leave the section either way.
  for (auto& a : section.actions) {
    // Moving from an optional leaves it engaged, so the reset that follows is what really removes
    // the key from the section.
    std::optional<SpendingKey> sk = std::move(a.spend.dummy_sk);
    a.spend.dummy_sk.reset();
    // A spend without a dummy key is passed over, and its signature field stays as it was.
    if (!sk) continue;
    const SpendAuthorizingKey ask = SpendAuthorizingKey::from_spending_key(*sk);
    // Only the derived authorizing key is needed from here on, so the spending key is released
    // before the checks that may return.
    sk.reset();
    if (!a.spend.alpha) return platform::err(dummy_signature_error(ActionSignerError::MissingSpendAuthRandomizer));
    const auto rsk = ask.randomize(*a.spend.alpha);
    // Comparing the randomized key with rk before signing catches a key or alpha that belongs to
    // another spend, which would otherwise yield a signature that fails under rk.
    if (!(rsk.verification_key().bytes() == a.spend.rk.bytes()))
      return platform::err(dummy_signature_error(ActionSignerError::WrongSpendAuthorizingKey));
    a.spend.spend_auth_sig = rsk.sign(sighash, rng);
  }
  return {};
}

// ---- Proving inputs ----

platform::Result<ActionInstance, ActionProverError> pcdt_action_instance(const PcdtAction& a, Flags flags,
                                                                        const Anchor& anchor) {
  // All-zero bytes encode the identity. The parser refuses them too, but a section made by
  // build_for_pcdt does not pass through the parser.
  if (a.spend.rk.bytes().bytes == Bytes32{}) return platform::err(prover_error(PKind::IdentityRk));
  // The last field is the negated flag, because the instance records whether cross-address
  // transfers are disabled: cross_address_enabled = true gives false here.
  return ActionInstance{anchor, a.cv_net, a.spend.nullifier, a.spend.rk, a.output.cmx, flags.spends_enabled,
                        flags.outputs_enabled, !flags.cross_address_enabled};
}

// Rebuilds both notes from their stored details and ties them to the action. The order of the
// tests decides which error is reported when several fields are absent: the spend's fields come
// first, then the output's, then alpha and rcv.
platform::Result<ActionWitness, ActionProverError> pcdt_action_circuit(const PcdtAction& a,
                                                                      std::uint8_t circuit_version) {
  const PcdtSpend& s = a.spend;
  const PcdtOutput& o = a.output;
  if (!s.fvk) return platform::err(prover_error(PKind::MissingFullViewingKey));
  if (!s.recipient) return platform::err(prover_error(PKind::MissingRecipient));
  if (!s.value) return platform::err(prover_error(PKind::MissingValue));
  if (!s.rho) return platform::err(prover_error(PKind::MissingRho));
  if (!s.rseed) return platform::err(prover_error(PKind::MissingRandomSeed));
  // A bundle's notes all carry its pool's note version.
  const auto spent = tesmara_note_from_parts(*s.recipient, *s.value, *s.rho, *s.rseed, o.note_version);
  if (!spent) return platform::err(prover_error(PKind::InvalidSpendNote));
  if (!s.witness) return platform::err(prover_error(PKind::MissingWitness));
  // The scope is found by asking the viewing key which one the spent address belongs to; no match
  // means the key does not own the note.
  const auto scope = s.fvk->scope_for_address(spent->recipient);
  if (!scope) return platform::err(prover_error(PKind::WrongFvkForNote));
  if (!o.recipient) return platform::err(prover_error(PKind::MissingRecipient));
  if (!o.value) return platform::err(prover_error(PKind::MissingValue));
  if (!o.rseed) return platform::err(prover_error(PKind::MissingRandomSeed));
  // An output stores no rho. It is taken from the nullifier of the same action's spend, so a
  // changed nullifier also changes the note that is rebuilt.
  const auto created = tesmara_note_from_parts(*o.recipient, *o.value, Rho::from_nullifier(s.nullifier), *o.rseed,
                                               o.note_version);
  if (!created) return platform::err(prover_error(PKind::InvalidOutputNote));
  if (!s.alpha) return platform::err(prover_error(PKind::MissingSpendAuthRandomizer));
  if (!a.rcv) return platform::err(prover_error(PKind::MissingValueCommitTrapdoor));
  // The created note's rho must be the spent note's nullifier (compared in constant time).
  const Bytes32 nf = s.fvk->nullifier(*spent).to_bytes();
  // Since created->rho came from the stored nullifier, the comparison really tests that field
  // against the nullifier recomputed from the viewing key and the spent note.
  const Bytes32 rho = created->rho.to_bytes();
  if (!platform::ct_equal(nf.data(), rho.data(), nf.size())) return platform::err(prover_error(PKind::RhoMismatch));
  // The dummy key slot is left empty because the witness takes alpha and the viewing key, not a
  // signing key.
  return ActionWitness(PendingSpend{s.witness, *spent, *s.fvk, *scope, std::nullopt}, *created, *s.alpha, *a.rcv,
                       circuit_version);
}

// Cheap tests on the whole section run first, then the witnesses and instances are built, and the
// prover is called last. The proof is stored only on success, so an error leaves the section as it
// was. An empty section succeeds without a proof.
platform::Status<ActionProverError> pcdt_prove(PcdtActionBundle& section, const ActionProver& prover,
                                               reddsa::RandomSource& rng) {
  if (section.actions.empty()) return {};
  if (section.anchor_deferred) return platform::err(prover_error(PKind::AnchorDeferred));
  if (auto c = check_cross_address_restriction(section); !c.ok()) {
    // A missing recipient is the role's own error; any other verification error is carried.
    if (c.error() == ActionVerifyError::MissingRecipient) return platform::err(prover_error(PKind::MissingRecipient));
    // The cause is stored twice, as a name for debug() and message() and as an enumerator for
    // text().
    ActionProverError e = prover_error(PKind::DisallowedCrossAddressTransfer, to_string(c.error()));
    e.verify = c.error();
    return platform::err(std::move(e));
  }
  // The circuits are the bundle's own version; a key of another version cannot prove them (a proof made
  // with it would only fail at extraction).
  const auto bundle_circuit = static_cast<std::uint8_t>(section.bundle_version.protocol_version);
  // Filled in action order, like the instances below, so that entry i of both lists describes the
  // same action. Building all witnesses first means a witness error is reported before an identity
  // rk.
  std::vector<ActionWitness> circuits;
  circuits.reserve(section.actions.size());
  for (const auto& a : section.actions) {
    auto c = pcdt_action_circuit(a, bundle_circuit);
    if (!c.ok()) return platform::err(c.error());
    circuits.push_back(std::move(c).value());
  }
  std::vector<ActionInstance> instances;
  instances.reserve(section.actions.size());
  for (const auto& a : section.actions) {
    auto i = pcdt_action_instance(a, section.flags, section.anchor);
    if (!i.ok()) return platform::err(i.error());
    instances.push_back(std::move(i).value());
  }
  for (const auto& c : circuits)
    if (c.circuit_version != prover.circuit_version()) return platform::err(prover_error(PKind::ProofFailed, "Synthesis"));
  // Only a V3 prover is accepted when an instance disables cross-address transfers. With any other
  // version the InvalidInstances detail selects the sentence in proof_failed_text that mentions
  // the restriction.
  for (const auto& i : instances)
    if (i.disable_cross_address && prover.circuit_version() != static_cast<std::uint8_t>(ProtocolVersion::V3))
      return platform::err(prover_error(PKind::ProofFailed, "InvalidInstances"));
  auto proof = prover.create_proof(circuits, instances, rng);
  if (!proof.ok()) {
    // The detail keeps the general error name, while a proof-system failure also brings its own
    // message, which the text functions prefer unless the detail is InvalidInstances.
    ActionProverError e = prover_error(PKind::ProofFailed, proof.error().message());
    if (const auto* ps = proof.error().get_if<proof_creation_error::ProofSystem>()) e.proof_message = ps->plonk_message;
    return platform::err(std::move(e));
  }
  section.proof = std::move(proof).value();
  return {};
}

// Requires a signature to be present but does not verify it, as there is no sighash here to verify
// against.
platform::Result<Action<Signature>, ActionExtractorError> extract_signed_action(const PcdtAction& a) {
  if (!a.spend.spend_auth_sig) return platform::err(ActionExtractorError::MissingSpendAuthSig);
  auto action = action_from_parts<Signature>(a.spend.nullifier, a.spend.rk, a.output.cmx, a.output.encrypted_note,
                                             a.cv_net, *a.spend.spend_auth_sig);
  if (!action.ok())
    return platform::err(action.error() == ActionPartsError::IdentityRk ? ActionExtractorError::IdentityRk
                                                                        : ActionExtractorError::InvalidEpk);
  return std::move(action).value();
}

// ---- Parsing ----

RawPcdtSpend::~RawPcdtSpend() {
  // The raw form holds its own copies of these secrets, separate from those in the parsed spend,
  // so they have to be wiped as well.
  if (alpha) platform::secure_wipe(alpha->data(), alpha->size());
  if (dummy_sk) platform::secure_wipe(dummy_sk->data(), dummy_sk->size());
}

// A field that is absent stays absent, and one that is decoded must decode properly, with the
// first failure ending the parse. Whether the fields belong together, such as viewing key and
// note, is left to pcdt_action_circuit.
platform::Result<PcdtSpend, ParseError> pcdt_spend_parse(const RawPcdtSpend& raw) {
  using E = ParseError;
  if (raw.derivation) {
    // Run for its verdict only; the parsed value is dropped and the raw derivation is copied into
    // the spend further down.
    if (auto d = tesmara_drp32_derivation_parse(raw.derivation->seed_fingerprint, raw.derivation->derivation_path); !d.ok())
      return platform::err(d.error());
  }
  const auto nf = Nullifier::from_bytes(raw.nullifier);
  if (!nf.has_value_vartime()) return platform::err(E::InvalidNullifier);
  // The identity (all zeros) is refused with every other invalid key.
  if (raw.rk == Bytes32{}) return platform::err(E::InvalidRandomizedKey);
  auto rk = SpendAuthVerificationKey::from_bytes(raw.rk);
  if (!rk.ok()) return platform::err(E::InvalidRandomizedKey);
  PcdtSpend spend(nf.value, rk.value());
  if (raw.spend_auth_sig) spend.spend_auth_sig = Signature::from_bytes(*raw.spend_auth_sig);
  if (raw.recipient) {
    spend.recipient = TesmaraAddress::from_raw_bytes(*raw.recipient);
    if (!spend.recipient) return platform::err(E::InvalidRecipient);
  }
  if (raw.value) spend.value = NoteValue::from_raw(*raw.value);
  if (raw.rho) {
    const auto rho = Rho::from_bytes(*raw.rho);
    if (!rho.has_value_vartime()) return platform::err(E::InvalidRho);
    spend.rho = rho.value;
  }
  if (raw.rseed) {
    // A seed can be judged only together with its rho, so rho has to be parsed before this point
    // and a seed without one is an error.
    if (!spend.rho) return platform::err(E::MissingRho);
    spend.rseed = tesmara_rseed_from_bytes(*raw.rseed, *spend.rho);
    if (!spend.rseed) return platform::err(E::InvalidRandomSeed);
  }
  if (raw.fvk) {
    spend.fvk = FullViewingKey::from_bytes(*raw.fvk);
    if (!spend.fvk) return platform::err(E::InvalidFullViewingKey);
  }
  if (raw.witness) {
    MerklePath path;
    path.position = raw.witness->position;
    // The length of auth_path sets how many hashes are read. One invalid hash rejects the whole
    // witness, so no half-filled path is stored.
    for (std::size_t i = 0; i < path.auth_path.size(); ++i) {
      const auto h = MerkleHashTesmara::from_bytes(raw.witness->path[i]);
      if (!h.has_value_vartime()) return platform::err(E::InvalidWitness);
      path.auth_path[i] = h.value;
    }
    spend.witness = path;
  }
  if (raw.alpha) {
    // Bytes that do not decode to a scalar are refused here; alpha is later used to randomize the
    // signing key in finalize_io.
    const auto a = Fq::from_bytes(*raw.alpha);
    if (!a.has_value_vartime()) return platform::err(E::InvalidSpendAuthRandomizer);
    spend.alpha = a.value;
  }
  if (raw.derivation) spend.drp32_derivation = raw.derivation;
  if (raw.dummy_sk) {
    spend.dummy_sk = SpendingKey::from_bytes(*raw.dummy_sk);
    if (!spend.dummy_sk) return platform::err(E::InvalidDummySpendingKey);
  }
  spend.proprietary = raw.proprietary;
  return spend;
}

platform::Result<PcdtOutput, ParseError> pcdt_output_parse(const RawPcdtOutput& raw, const Nullifier& spent_nullifier,
                                                           NoteVersion version) {
  using E = ParseError;
  if (raw.derivation) {
    if (auto d = tesmara_drp32_derivation_parse(raw.derivation->seed_fingerprint, raw.derivation->derivation_path); !d.ok())
      return platform::err(d.error());
  }
  const auto cmx = ExtractedNoteCommitment::from_bytes(raw.cmx);
  if (!cmx.has_value_vartime()) return platform::err(E::InvalidExtractedNoteCommitment);
  TransmittedNoteCiphertext note;
  // The raw ciphertexts are of variable length while the targets are fixed. Requiring exact sizes
  // keeps the copies below within bounds and leaves no part of a target unfilled.
  if (raw.enc_ciphertext.size() != note.enc_ciphertext.size()) return platform::err(E::InvalidEncCiphertext);
  if (raw.out_ciphertext.size() != note.out_ciphertext.size()) return platform::err(E::InvalidOutCiphertext);
  // The ephemeral key is copied without decoding; a bad one surfaces as InvalidEpk during
  // extraction.
  note.epk_bytes = raw.ephemeral_key;
  std::copy(raw.enc_ciphertext.begin(), raw.enc_ciphertext.end(), note.enc_ciphertext.begin());
  std::copy(raw.out_ciphertext.begin(), raw.out_ciphertext.end(), note.out_ciphertext.begin());
  PcdtOutput out{cmx.value, note, std::nullopt, std::nullopt, std::nullopt, version, raw.ock, raw.derivation,
                 raw.user_address, raw.proprietary};
  if (raw.recipient) {
    out.recipient = TesmaraAddress::from_raw_bytes(*raw.recipient);
    if (!out.recipient) return platform::err(E::InvalidRecipient);
  }
  if (raw.value) out.value = NoteValue::from_raw(*raw.value);
  if (raw.rseed) {
    // The new note's rho is the nullifier of the spend in the same action, so that spend must be
    // parsed before this output. The same seed bytes may be valid in one action and refused in
    // another.
    out.rseed = tesmara_rseed_from_bytes(*raw.rseed, Rho::from_nullifier(spent_nullifier));
    if (!out.rseed) return platform::err(E::InvalidRandomSeed);
  }
  return out;
}

// Decodes the commitment and the trapdoor separately and does not compare them; finalize_io later
// checks their sums against value_sum.
platform::Result<PcdtAction, ParseError> pcdt_action_parse(const Bytes32& cv_net, PcdtSpend spend, PcdtOutput output,
                                                           const std::optional<Bytes32>& rcv) {
  const CtOption<ValueCommitment> cv = ValueCommitment::from_bytes(cv_net);
  if (!cv.has_value_vartime()) return platform::err(ParseError::InvalidValueCommitment);
  std::optional<ValueCommitTrapdoor> trapdoor;
  if (rcv) {
    CtOption<ValueCommitTrapdoor> t = ValueCommitTrapdoor::from_bytes(*rcv);
    if (!t.has_value_vartime()) return platform::err(ParseError::InvalidValueCommitTrapdoor);
    trapdoor = t.value;
  }
  return PcdtAction{std::move(spend), std::move(output), cv.value, trapdoor};
}

platform::Result<Drp32Derivation, ParseError> tesmara_drp32_derivation_parse(const Bytes32& seed_fingerprint,
                                                                             std::vector<std::uint32_t> path) {
  // Each index must have its top bit set, which marks a hardened step: 0x80000020 passes, while
  // plain 0x20 is refused. An empty path passes.
  for (std::uint32_t i : path)
    if ((i & 0x80000000u) == 0) return platform::err(ParseError::InvalidDrp32Derivation);
  return Drp32Derivation{seed_fingerprint, std::move(path)};
}

// An empty list passes, since no action contradicts the expected version.
platform::Status<ParseError> pcdt_check_note_versions(std::span<const PcdtAction> actions, NoteVersion expected) {
  for (const auto& a : actions)
    if (a.output.note_version != expected) return platform::err(ParseError::InvalidNoteVersion);
  return {};
}

// Nothing is returned both for an empty list and for mixed versions, so a caller that must tell
// them apart has to test for emptiness itself. Two V1 outputs give V1.
std::optional<NoteVersion> pcdt_single_note_version(std::span<const PcdtAction> actions) {
  if (actions.empty()) return std::nullopt;
  const NoteVersion v = actions.front().output.note_version;
  for (const auto& a : actions)
    if (a.output.note_version != v) return std::nullopt;
  return v;
}

}  // namespace tesmara
