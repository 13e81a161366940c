/*
 * Collects spends and outputs, arranges them into padded and shuffled actions, computes each
 * action's cryptographic parts and has the result proved. The adders check and queue requests;
 * build then consumes the builder through lay_out, which settles anchor, count, pairing and a
 * fresh rcv per action, and runs build_action on each plan. The sum of those rcv values becomes
 * the binding key, checked against the action commitments before the bundle is assembled.
 * prove_actions swaps the witnesses for a proof and carries that key on for signing.
 */
#include "tesmara/builder.hpp"

#include <algorithm>
#include <limits>

#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "tesmara/note_encryption.hpp"
#include "action_parts.hpp"
#include "tesmara/padding.hpp"

namespace tesmara {

namespace {

// Uniform in 0..=bound by rejection on 64-bit words.
std::size_t uniform_index(reddsa::RandomSource& rng, std::size_t bound) {
  // The bound is inclusive, hence the added one; it must stay below the 64-bit maximum, or range
  // would wrap to zero.
  const std::uint64_t range = static_cast<std::uint64_t>(bound) + 1;
  // The limit is a multiple of range, so each remainder is equally likely among accepted words.
  // Scaled down to 4-bit words and range 6, it is 15 - 3 = 12: 0 to 11 are accepted, two for each
  // remainder, and 12 to 15 are drawn again.
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % range;
  for (;;) {
    std::uint8_t b[8];
    rng.fill(b);
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w |= static_cast<std::uint64_t>(b[i]) << (8 * i);
    if (w < limit) return static_cast<std::size_t>(w % range);
  }
}

// Fisher-Yates; a list of fewer than two entries is left alone.
template <class T>
void shuffle(std::vector<T>& v, reddsa::RandomSource& rng) {
  if (v.size() < 2) return;
  // The draw includes i itself, so an entry may stay where it is; leaving it out would make some
  // orders impossible.
  for (std::size_t i = v.size() - 1; i > 0; --i) std::swap(v[i], v[uniform_index(rng, i)]);
}

Memo zero_memo() { return Memo{}; }

// The final false leaves randomized_ciphertext off, so this padding output still gets an
// encryption of its zero-value note.
PendingOutput dummy_output(reddsa::RandomSource& rng, NoteVersion version) {
  return PendingOutput{zero_memo(), tesmara_dummy_output_recipient(rng), NoteValue{0}, std::nullopt, version, false};
}

// Representable flags for the version: Harvenel needs V3; Tesmara V3 forbids cross-address
// transfers and older versions require them.
bool flags_representable(Flags flags, BundleVersion v) { return tesmara_bundle_flags_check(flags, v); }

}  // namespace

// The enum carries no payload, so the detail inside Proof has to come from the caller; it is
// ignored for other errors.
std::string action_build_error_debug(ActionBuildError e, std::string_view proof_detail) {
  if (e == ActionBuildError::Proof) return "Proof(" + std::string(proof_detail) + ")";
  if (e == ActionBuildError::ValueSum) return "ValueSum(OverflowError)";
  return to_string(e);
}

platform::Result<std::size_t, const char*> required_action_count(BundleKind kind, Flags flags, std::size_t s,
                                                                 std::size_t o) {
  // Coinbase returns before the flags and the minimum are looked at, so it gets no padding: one
  // output gives one action.
  if (kind.is_coinbase()) {
    if (s > 0) return platform::err("Coinbase bundles have spends disabled, so num_spends must be zero");
    return o;
  }
  std::size_t d;
  // With cross-address transfers a spend and an unrelated output can share an action, so 3 spends
  // and 1 output need 3 actions. Without them each request takes an action of its own, which makes
  // 4.
  if (flags.cross_address_enabled) {
    d = std::max(s, o);
  } else {
    if (s > std::numeric_limits<std::size_t>::max() - o) return platform::err("num_spends + num_outputs overflowed");
    d = s + o;
  }
  if (s > 0 && !flags.spends_enabled) return platform::err("Spends are disabled, so num_spends must be zero");
  if (o > 0 && !flags.outputs_enabled) return platform::err("Outputs are disabled, so num_outputs must be zero");
  const std::size_t m = kind.min_actions ? *kind.min_actions : 2;
  // A forced bundle has at least one action even if the minimum is 0. Otherwise no requests give
  // no actions, while a single spend is padded to 2 under the default minimum.
  if (kind.force_bundle) return std::max(d, std::max<std::size_t>(m, 1));
  return d == 0 ? 0 : std::max(d, m);
}

// Reducing 64 random bytes, far more than the scalar's size, keeps the bias of the reduction
// negligible. The bytes determine the secret scalar, so they are wiped as soon as it exists.
Fq tesmara_scalar_random(reddsa::RandomSource& rng) {
  Bytes64 wide;
  // The source is asked eight times for 8 bytes. A source whose output depends on request sizes
  // could yield another scalar if these were merged.
  for (int i = 0; i < 8; ++i) rng.fill(std::span<std::uint8_t>(wide.data() + 8 * i, 8));
  const Fq s = tesmara_to_scalar(wide);
  platform::secure_wipe(wide.data(), wide.size());
  return s;
}

ActionWitness::~ActionWitness() { platform::secure_wipe(&alpha, sizeof(alpha)); }

std::string to_string(OutputError e) {
  switch (e) {
    case OutputError::OutputsDisabled: return "Outputs are not enabled for this builder";
    case OutputError::FvkMismatch: return "FullViewingKey does not correspond to the given change address";
    case OutputError::CrossAddressDisabled:
      return "Cross-address transfers are disabled for this builder; use add_change_output for wallet-controlled change";
  }
  return {};
}

// ---- Action construction ----

namespace detail {

ActionParts::~ActionParts() { platform::secure_wipe(&alpha, sizeof(alpha)); }

ActionParts compute_action_parts(const ActionPlan& plan, reddsa::RandomSource& rng) {
  const PendingSpend& spend = plan.spend;
  const PendingOutput& output = plan.output;
  // 1-2. Net value and its commitment.
  const ValueSum net = tesmara_action_info_value_sum(plan);
  // The trapdoor comes from the plan instead of being drawn here, because build sums those same
  // values into the binding key.
  const ValueCommitment cv_net = value_commitment_derive(net, plan.rcv);
  // 3-6. Nullifier, ak, alpha and rk.
  const Nullifier nf = spend.fvk.nullifier(spend.note);
  const SpendValidatingKey& ak = spend.fvk.ak();
  const Fq alpha = tesmara_scalar_random(rng);
  // Alpha is returned along with rk: signing must randomize the spend key by the same amount, and
  // the circuit witness needs it too.
  const SpendAuthVerificationKey rk = randomize_spend_validating_key(ak, alpha);
  // 7-8. The new note, rho = nf.
  CommittedNote created =
      tesmara_note_new_committed(output.recipient, output.value, Rho::from_nullifier(nf), output.note_version, rng);
  Note& note = created.note;
  const ExtractedNoteCommitment cmx = ExtractedNoteCommitment::from_fp(tesmara_extract_commitment(created.commitment));
  // 9. Ephemeral key.
  Fq esk = tesmara_note_esk(note);
  TransmittedNoteCiphertext enc;
  // The ephemeral key is built on the recipient's own g_d, not on a fixed base, which lets the
  // recipient's viewing key arrive at the same shared secret.
  enc.epk_bytes = tesmara_point_to_bytes(tesmara_ka_derive_public(esk, output.recipient.g_d()));
  // 10. Note ciphertext (random bytes stand in only for zero-value notes).
  if (output.randomized_ciphertext) {
    // Random bytes cannot be decrypted, so the recipient of a note with value could not recover it
    // from the chain. This stops the process before such an action exists.
    if (output.value.inner() != 0)
      platform::panic("a randomized note ciphertext must never stand in for a nonzero-valued note");
    rng.fill(enc.enc_ciphertext);
  } else {
    enc.enc_ciphertext = encrypt_note_plaintext(note, esk, enc.epk_bytes, output.memo);
  }
  // 11. Out ciphertext.
  enc.out_ciphertext =
      encrypt_outgoing_plaintext(output.ovk, cv_net, cmx.to_bytes(), enc.epk_bytes, output.recipient.pk_d(), esk, rng);
  // Whoever holds esk and the recipient's pk_d can derive the note's encryption key, so esk is
  // erased once both ciphertexts are made.
  platform::secure_wipe(&esk, sizeof(esk));
  return ActionParts{nf, rk, cmx, enc, cv_net, alpha, std::move(note)};
}

}  // namespace detail

// Takes the plan by value because its spend ends up inside the witness. The action and the witness
// receive the same alpha, so the later signature and the proof speak of the same rk.
BuiltAction build_action(ActionPlan plan, reddsa::RandomSource& rng, ProtocolVersion protocol_version) {
  PendingSpend& spend = plan.spend;
  detail::ActionParts parts = detail::compute_action_parts(plan, rng);
  // 12. The dummy spend's own signing key.
  std::optional<SpendAuthorizingKey> dummy_key;
  // Present for dummy spends alone; sign_bundle uses it to sign the action without a key from the
  // caller.
  if (spend.dummy_sk) dummy_key.emplace(SpendAuthorizingKey::from_spending_key(*spend.dummy_sk));
  // 13. Checked construction.
  auto action = action_from_parts<SpendSigningInfo>(
      parts.nf, parts.rk, parts.cmx, parts.encrypted_note, parts.cv_net,
      SpendSigningInfo{std::move(dummy_key), SpendSigningParts(spend.fvk.ak(), parts.alpha)});
  if (!action.ok())
    platform::panic("rk is non-identity (α was generated randomly) and epk is a valid non-identity point by construction");
  // 14-15. The witness; the dummy spending key has served its purpose.
  if (!spend.witness) platform::panic("a spend used as a circuit witness carries a Merkle path");
  // Must come after the signing key is derived above and before the spend is moved, so that the
  // witness does not carry the spending key.
  spend.dummy_sk.reset();
  ActionWitness witness(std::move(spend), std::move(parts.note), parts.alpha, plan.rcv,
                        static_cast<std::uint8_t>(protocol_version));
  return BuiltAction{std::move(action).value(), std::move(witness)};
}

// ---- Proving ----

platform::Result<Bundle<ProvenAuthorization>, ActionProofError> prove_actions(
    const Bundle<UnprovenAuthorization>& bundle, const ActionProver& prover, reddsa::RandomSource& rng) {
  std::vector<ActionInstance> instances;
  instances.reserve(bundle.actions().size());
  // Instances follow action order and must line up with the circuits, which holds because build
  // appends each action and its witness in the same pass.
  for (const auto& a : bundle.actions()) instances.push_back(action_instance(a, bundle.flags(), bundle.anchor()));
  const auto& circuits = bundle.authorization().circuits;
  for (const auto& c : circuits)
    if (c.circuit_version != prover.circuit_version()) return platform::err(ActionProofError{"Synthesis"});
  const std::uint8_t v3 = static_cast<std::uint8_t>(ProtocolVersion::V3);
  // An instance that disables cross-address transfers is accepted here with a V3 prover alone, and
  // is refused before any proving work starts.
  for (const auto& i : instances)
    if (i.disable_cross_address && prover.circuit_version() != v3)
      return platform::err(ActionProofError{"InvalidInstances"});
  auto proof = prover.create_proof(circuits, instances, rng);
  if (!proof.ok()) return platform::err(ActionProofError{proof.error().message()});
  std::vector<Action<SpendSigningInfo>> actions;
  actions.reserve(bundle.actions().size());
  // The input bundle is const, so its actions are copied, and a failed proof leaves the caller's
  // bundle intact.
  for (const auto& a : bundle.actions()) actions.push_back(a);
  return bundle.with_authorization<ProvenAuthorization>(
      std::move(actions), ProvenAuthorization{std::move(proof).value(), bundle.authorization().binding_signing_key});
}

// ---- Builder ----

platform::Result<ActionBundleBuilder, ActionBuildError> ActionBundleBuilder::create(BundleKind kind,
                                                                                  BundleVersion version, Flags flags,
                                                                                  const std::optional<Anchor>& anchor) {
  if (!flags_representable(flags, version)) return platform::err(ActionBuildError::UnrepresentableFlags);
  if (kind.is_coinbase() && flags.spends_enabled) return platform::err(ActionBuildError::CoinbaseSpendsEnabled);
  return ActionBundleBuilder(kind, version, flags, anchor);
}

platform::Status<SpendError> ActionBundleBuilder::add_spend(const FullViewingKey& fvk, const Note& note,
                                                            const MerklePath& path) {
  // A throwaway builder with an empty spend list runs the shared check, and its one accepted spend
  // is then moved into spends_. A refusal returns early and leaves this builder unchanged. Without
  // an anchor the first field is true and a default Anchor fills the third.
  TesmaraBuilder b{!anchor_.has_value(), flags_, anchor_.value_or(Anchor{}), {}};
  BRELM_TRY_VOID(tesmara_builder_add_spend(b, fvk, note, path));
  spends_.push_back(std::move(b.spends.front()));
  return {};
}

platform::Status<SpendError> ActionBundleBuilder::add_spend_unwitnessed(const FullViewingKey& fvk, const Note& note) {
  TesmaraBuilder b{!anchor_.has_value(), flags_, anchor_.value_or(Anchor{}), {}};
  BRELM_TRY_VOID(tesmara_builder_add_spend_unwitnessed(b, fvk, note));
  spends_.push_back(std::move(b.spends.front()));
  return {};
}

platform::Status<OutputError> ActionBundleBuilder::add_output(const std::optional<OutgoingViewingKey>& ovk,
                                                              const TesmaraAddress& recipient, NoteValue value,
                                                              const Memo& memo, std::optional<NoteVersion> note_version) {
  if (!flags_.outputs_enabled) return platform::err(OutputError::OutputsDisabled);
  // With these transfers disabled an output must share its action with a spend to the same
  // receiver. An arbitrary recipient offers no such spend, whereas add_change_output has the
  // viewing key to make one.
  if (!flags_.cross_address_enabled) return platform::err(OutputError::CrossAddressDisabled);
  // A caller's own note version is stored unchecked; lay_out compares it with the pool's version
  // and reports InvalidNoteVersion there.
  outputs_.push_back(
      PendingOutput{memo, recipient, value, ovk, note_version.value_or(note_version_of(version_.value_pool)), false});
  return {};
}

platform::Status<OutputError> ActionBundleBuilder::add_change_output(const FullViewingKey& fvk,
                                                                     const std::optional<OutgoingViewingKey>& ovk,
                                                                     const TesmaraAddress& recipient, NoteValue value,
                                                                     const Memo& memo) {
  if (!flags_.outputs_enabled) return platform::err(OutputError::OutputsDisabled);
  // Proves that the address belongs to this viewing key, and keeps the scope because lay_out needs
  // it to create a zero-value spend at the same address.
  const auto scope = fvk.scope_for_address(recipient);
  if (!scope) return platform::err(OutputError::FvkMismatch);
  change_outputs_.push_back(ChangeOutput{
      fvk, PendingOutput{memo, recipient, value, ovk, note_version_of(version_.value_pool), false}, *scope});
  return {};
}

// Adds the spends and subtracts both kinds of output: spends of 70 with outputs of 50 and change
// of 15 give 5. An overflow empties sum, and the tests in the loops keep it empty until the final
// check.
platform::Result<std::int64_t, ActionBuildError> ActionBundleBuilder::value_balance() const {
  std::optional<ValueSum> sum = ValueSum::zero();
  for (const auto& s : spends_)
    if (sum) sum = *sum + ValueSum::difference(s.note.value, NoteValue{0});
  for (const auto& o : outputs_)
    if (sum) sum = *sum - ValueSum::difference(o.value, NoteValue{0});
  for (const auto& c : change_outputs_)
    if (sum) sum = *sum - ValueSum::difference(c.output.value, NoteValue{0});
  // The empty case is tested first because inner() needs a value, and the range test must precede
  // the narrowing to 64 bits.
  if (!sum || sum->inner() > kMaxActionMoney || sum->inner() < -kMaxActionMoney)
    return platform::err(ActionBuildError::ValueSum);
  return static_cast<std::int64_t>(sum->inner());
}

platform::Result<ActionBundleBuilder::Layout, ActionBuildError> ActionBundleBuilder::lay_out(reddsa::RandomSource& rng,
                                                                                           bool for_pcdt) && {
  Layout out;
  // 1. Anchor.
  if (anchor_) {
    out.anchor = *anchor_;
  } else {
    if (!for_pcdt) return platform::err(ActionBuildError::AnchorRequired);
    // The empty tree's root fills the field, and anchor_deferred records that no real anchor was
    // chosen.
    out.anchor = tesmara_empty_root_32();
    out.anchor_deferred = true;
  }
  // 2-3. Flags.
  if (!flags_representable(flags_, version_)) return platform::err(ActionBuildError::UnrepresentableFlags);
  if (kind_.is_coinbase() && flags_.spends_enabled) return platform::err(ActionBuildError::CoinbaseSpendsEnabled);
  // 4-5. Spends.
  if (!spends_.empty() && !flags_.spends_enabled) return platform::err(ActionBuildError::SpendsDisabled);
  // Every spend came through an adder, which checked it against this (immutable) anchor: computing the
  // 32-level path root again would cost a sixth of the build and could not fail.
  // 6-9. Outputs.
  const bool any_outputs = !outputs_.empty() || !change_outputs_.empty();
  if (any_outputs && !flags_.outputs_enabled) return platform::err(ActionBuildError::OutputsDisabled);
  const NoteVersion version = note_version_of(version_.value_pool);
  for (const auto& o : outputs_)
    if (o.note_version != version) return platform::err(ActionBuildError::InvalidNoteVersion);
  for (const auto& c : change_outputs_)
    if (c.output.note_version != version) return platform::err(ActionBuildError::InvalidNoteVersion);
  // Without cross-address transfers a change output needs a zero-value spend beside it, which a
  // bundle with spends disabled cannot hold. Testing this first makes this error win over
  // CrossAddressDisabled.
  if (any_outputs && !flags_.spends_enabled && !flags_.cross_address_enabled)
    return platform::err(ActionBuildError::BundleTypeNotSatisfiable);
  if (!flags_.cross_address_enabled && !outputs_.empty()) return platform::err(ActionBuildError::CrossAddressDisabled);
  // 10. Count.
  const std::size_t n_spends = spends_.size();
  const std::size_t n_outputs = outputs_.size() + change_outputs_.size();
  auto count = required_action_count(kind_, flags_, n_spends, n_outputs);
  if (!count.ok()) return platform::err(ActionBuildError::BundleTypeNotSatisfiable);
  const std::size_t n = count.value();
  // 11. Layout.
  out.index_map.spend_actions.assign(n_spends, 0);
  // Ordinary and change outputs share one numbering, ordinary ones first: after 2 outputs, the
  // first change output has index 2.
  out.index_map.output_actions.assign(n_outputs, 0);
  out.plans.reserve(n);
  if (flags_.cross_address_enabled) {
    // The count is at least the larger of the two request numbers, so this subtraction cannot
    // wrap.
    auto spends = pad_with_dummy_spends(std::move(spends_), n - n_spends, version, rng);
    std::vector<std::pair<std::size_t, PendingOutput>> outputs;
    outputs.reserve(n);
    for (auto& o : outputs_) outputs.emplace_back(outputs.size(), std::move(o));
    for (auto& c : change_outputs_) outputs.emplace_back(outputs.size(), std::move(c.output));
    while (outputs.size() < n) outputs.emplace_back(outputs.size(), dummy_output(rng, version));
    // Both lists are shuffled independently, so a request's position says nothing about when it
    // was added. The original index travels with each entry to keep it traceable.
    shuffle(spends, rng);
    shuffle(outputs, rng);
    for (std::size_t k = 0; k < n; ++k) {
      if (spends[k].first < n_spends) out.index_map.spend_actions[spends[k].first] = k;
      // Indices at or above n_outputs are padding and stay out of the map. With one output and n =
      // 2, a shuffled order of 1, 0 sets output_actions[0] to 1.
      if (outputs[k].first < n_outputs) out.index_map.output_actions[outputs[k].first] = k;
      out.plans.push_back(ActionPlan{std::move(spends[k].second), std::move(outputs[k].second),
                                     ValueCommitTrapdoor(tesmara_scalar_random(rng))});
    }
  } else {
    struct PlannedPair {
      std::optional<std::size_t> spend_index, output_index;
      PendingSpend spend;
      PendingOutput output;
    };
    std::vector<PlannedPair> pairs;
    pairs.reserve(n);
    for (std::size_t i = 0; i < n_spends; ++i) {
      PendingSpend& s = spends_[i];
      // A real spend is matched with a zero-value output back to its own address. For an
      // external-scope address the last field asks for random bytes instead of a ciphertext, which
      // compute_action_parts allows because the value is zero.
      PendingOutput self{zero_memo(), s.note.recipient, NoteValue{0}, std::nullopt, version,
                         s.scope == TesmaraKeyScope::External};
      pairs.push_back(PlannedPair{i, std::nullopt, std::move(s), std::move(self)});
    }
    // Plain outputs were refused above, so j alone is the index that the output map expects.
    for (std::size_t j = 0; j < change_outputs_.size(); ++j) {
      ChangeOutput& c = change_outputs_[j];
      PendingSpend zero = tesmara_zero_value_spend(c.output.recipient, c.fvk, c.scope, version, rng);
      pairs.push_back(PlannedPair{std::nullopt, j, std::move(zero), std::move(c.output)});
    }
    while (pairs.size() < n) {
      PendingSpend d = tesmara_dummy_spend(rng, std::nullopt, version);
      PendingOutput self{zero_memo(), d.note.recipient, NoteValue{0}, std::nullopt, version, false};
      pairs.push_back(PlannedPair{std::nullopt, std::nullopt, std::move(d), std::move(self)});
    }
    // Whole pairs move together; shuffling the sides separately would break the shared receiver
    // that is tested below.
    shuffle(pairs, rng);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      PlannedPair& p = pairs[k];
      if (p.spend_index) out.index_map.spend_actions[*p.spend_index] = k;
      if (p.output_index) out.index_map.output_actions[*p.output_index] = k;
      if (!tesmara_address_eq(p.spend.note.recipient, p.output.recipient))
        platform::panic(
            "cross-address-disabled actions pair a spend with an output to the same expanded receiver by construction");
      out.plans.push_back(
          ActionPlan{std::move(p.spend), std::move(p.output), ValueCommitTrapdoor(tesmara_scalar_random(rng))});
    }
  }
  // 12. Value sum.
  std::optional<ValueSum> sum = ValueSum::zero();
  for (const auto& p : out.plans) {
    // Dereferencing sum is valid on each pass because an overflow returns at once.
    sum = *sum + tesmara_action_info_value_sum(p);
    if (!sum) return platform::err(ActionBuildError::ValueSum);
  }
  out.value_sum = *sum;
  return out;
}

platform::Result<std::optional<BuiltActionBundle>, ActionBuildError> ActionBundleBuilder::build(
    reddsa::RandomSource& rng) && {
  // Version and flags are copied out because the builder is given up to lay_out on the next step.
  const BundleVersion version = version_;
  const Flags flags = flags_;
  auto laid = std::move(*this).lay_out(rng, false);
  if (!laid.ok()) return platform::err(laid.error());
  Layout& layout = laid.value();
  // 1. The amount range.
  const i128 v = layout.value_sum.inner();
  // lay_out guards against overflow of the sum itself; the money limit is applied here, before the
  // cast.
  if (v > kMaxActionMoney || v < -kMaxActionMoney) return platform::err(ActionBuildError::ValueSum);
  const auto value_balance = static_cast<std::int64_t>(v);
  // 2. Binding signing key.
  ValueCommitTrapdoor rcv_sum;
  // Padding actions count too, since their commitments enter the bundle. The sum must be taken
  // before the loop below moves the plans away.
  for (const auto& p : layout.plans) rcv_sum = rcv_sum + p.rcv;
  reddsa::redmoravi::BindingSigningKey bsk = into_bsk(rcv_sum);
  // The sum is as secret as the key made from it, so it is overwritten once the key exists.
  rcv_sum = ValueCommitTrapdoor::zero();
  // 3. Actions and circuits.
  std::vector<Action<SpendSigningInfo>> actions;
  std::vector<ActionWitness> circuits;
  actions.reserve(layout.plans.size());
  circuits.reserve(layout.plans.size());
  for (auto& p : layout.plans) {
    BuiltAction b = build_action(std::move(p), rng, version.protocol_version);
    actions.push_back(std::move(b.action));
    circuits.push_back(std::move(b.witness));
  }
  layout.plans.clear();
  // 5. Nothing to build.
  if (actions.empty()) return std::optional<BuiltActionBundle>{};
  // 4. The trapdoor sum must open the value balance.
  ValueCommitment cv_sum;
  for (const auto& a : actions) cv_sum = cv_sum + a.cv_net;
  // Subtracting the balance under a zero trapdoor leaves a commitment to zero under the summed
  // trapdoors. Nets of 5 and -2 with trapdoors 3 and 4 commit to 3 under 7; taking away 3 leaves 0
  // under 7, the public key of a binding key of 7.
  const auto bvk = into_bvk(cv_sum - value_commitment_derive(layout.value_sum, ValueCommitTrapdoor::zero()));
  if (!(bvk.bytes() == bsk.verification_key().bytes()))
    platform::panic("assertion `left == right` failed: the binding verification key matches the trapdoor sum");
  auto bundle = Bundle<UnprovenAuthorization>::from_parts(
      std::move(actions), flags, value_balance, layout.anchor,
      UnprovenAuthorization{std::move(circuits), version.protocol_version, bsk}, version);
  if (!bundle) platform::panic("flags are validated against the bundle version at construction");
  return std::optional<BuiltActionBundle>(BuiltActionBundle{std::move(*bundle), std::move(layout.index_map)});
}

}  // namespace tesmara
