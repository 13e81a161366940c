/*
 * Turns a partially built transaction into the data its id is computed from, and holds the section
 * parsers that the extractor shares. into_effects checks the global fields first, because they
 * choose the transaction and bundle versions later steps need, then parses the transparent,
 * Velmont, Tesmara and Harvenel sections, settles the lock time and fills a TransactionData with
 * zeroed proofs and signatures. Action sections pass through complete_derived_values before
 * parsing, since parse_action refuses fields still waiting to be derived. The first failure ends
 * the work and comes back as an EffectsError, whose kind tells which detail field to read.
 */
#include "pcdt/effects.hpp"

#include <algorithm>

#include "dravo_transparent/script.hpp"
#include "tesmara/action_encryption.hpp"
#include "tesmara/note_encryption.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "ternak/scalar.hpp"
#include "platform/money.hpp"

#include "fail.hpp"
#include "money_range.hpp"

namespace pcdt {
namespace {

// Tells only whether the bytes split into script items; the script is neither run nor matched
// against a known form.
bool parses_as_script(const Bytes& b) { return dravo_transparent::script_items_with_reserved(b).ok(); }

// The detail fields keep their defaults here. A caller reporting a parse or extract failure must
// also set the field that belongs to the kind, because debug() prints that field.
EffectsError effects_error(EffectsError::Kind kind) {
  EffectsError e;
  e.kind = kind;
  return e;
}

using detail::fail;

}  // namespace

// ---- lock time ---------------------------------------------------------------------------------------

std::optional<std::uint32_t> determine_lock_time(const PcdtGlobal& global, const std::vector<PcdtTransparentInput>& inputs) {
  // The largest requirement of each kind wins, since the one lock time of a transaction has to
  // satisfy all its inputs: required times 1,600,000,000 and 1,700,000,000 give 1,700,000,000.
  std::optional<std::uint32_t> time, height;
  for (const auto& in : inputs) {
    if (in.required_time_lock_time) time = std::max(time.value_or(0), *in.required_time_lock_time);
    if (in.required_height_lock_time) height = std::max(height.value_or(0), *in.required_height_lock_time);
  }
  // A time and a height cannot both be written in the single lock time field, so finding both
  // kinds gives no value, which callers report as IncompatibleLockTimes.
  if (time && height) return std::nullopt;
  if (time) return time;
  if (height) return height;
  // The fallback counts only when no input has a requirement, and 0 takes its place when it is
  // absent too.
  return global.fallback_lock_time.value_or(0);
}

// ---- transparent ---------------------------------------------------------------------------------------

std::string to_string(TransparentParseError e) {
  // Indexed by the enumerator's numeric value, so the names must stay in the order of the enum,
  // and a new enumerator needs its name at the same position.
  static constexpr const char* kNames[] = {"InvalidRequiredTimeLocktime", "InvalidRequiredHeightLocktime",
                                           "InvalidScriptSig",            "InvalidValue",
                                           "InvalidScriptPubkey",         "InvalidRedeemScript",
                                           "InvalidSighashType",          "InvalidPartialSignature"};
  return kNames[static_cast<std::size_t>(e)];
}

// Inputs are checked before outputs and the first failure is returned, so the order of the checks
// decides which error a section with several problems reports. Nothing is converted or stored;
// later steps read the section again.
platform::Status<TransparentParseError> parse_transparent_section(const PcdtTransparentBundle& section) {
  using E = TransparentParseError;
  for (const auto& in : section.inputs) {
    // A lock time below 500,000,000 is read as a block height and anything from there up as a
    // time, so a required time of 499,999,999 would change its meaning and is refused.
    if (in.required_time_lock_time && *in.required_time_lock_time < 500'000'000) return fail(E::InvalidRequiredTimeLocktime);
    // The mirror image for heights: 1 to 499,999,999 pass, while 0 is refused even though the
    // field is present.
    if (in.required_height_lock_time &&
        (*in.required_height_lock_time < 1 || *in.required_height_lock_time >= 500'000'000)) {
      return fail(E::InvalidRequiredHeightLocktime);
    }
    if (in.script_sig && !parses_as_script(*in.script_sig)) return fail(E::InvalidScriptSig);
    if (in.value > detail::kMaxMoneyZatoshis) return fail(E::InvalidValue);
    if (!parses_as_script(in.script_pubkey)) return fail(E::InvalidScriptPubkey);
    if (in.redeem_script && !parses_as_script(*in.redeem_script)) return fail(E::InvalidRedeemScript);
    // Dropping the top bit leaves the base type, which must be 1, 2 or 3: 0x81 becomes 1 and
    // passes, 0x80 becomes 0 and fails, and 0x41 is unchanged and fails.
    const std::uint8_t type = in.sighash_type & 0x7F;
    if (type < 1 || type > 3) return fail(E::InvalidSighashType);
    // This bounds the length alone, with 520 bytes still allowed; no signature is verified at this
    // stage.
    for (const auto& [key, sig] : in.partial_signatures) {
      if (sig.size() > 520) return fail(E::InvalidPartialSignature);
    }
  }
  for (const auto& out : section.outputs) {
    if (!parses_as_script(out.script_pubkey)) return fail(E::InvalidScriptPubkey);
    if (out.redeem_script && !parses_as_script(*out.redeem_script)) return fail(E::InvalidRedeemScript);
  }
  return {};
}

platform::Result<std::optional<ExtractedTransparent>, TransparentExtractError> extract_transparent_bundle(
    const PcdtTransparentBundle& section) {
  // An empty section is a success without a bundle, so callers can tell a transaction with no
  // transparent part from a failure.
  if (section.empty()) return std::optional<ExtractedTransparent>{};
  ExtractedTransparent t;
  for (const auto& in : section.inputs) {
    // The final script must be present here, whereas into_effects accepts an input that is still
    // to be signed.
    if (!in.script_sig) return fail(TransparentExtractError::MissingScriptSig);
    dravo_primitives::TxIn txin;
    txin.prevout = dravo_primitives::OutPoint{in.prevout_txid, in.prevout_index};
    txin.script_sig.bytes = *in.script_sig;
    // An absent sequence becomes 0xFFFFFFFF, the final sequence number. into_effects uses the same
    // default, and the two must agree or they would describe different inputs.
    txin.sequence = in.sequence.value_or(0xFFFFFFFF);
    t.bundle.vin.push_back(std::move(txin));
    // Grows in step with vin, so spent_coins[i] is the output that vin[i] spends.
    t.spent_coins.push_back(dravo_primitives::TxOut{in.value, {in.script_pubkey}});
  }
  for (const auto& out : section.outputs) t.bundle.vout.push_back(dravo_primitives::TxOut{out.value, {out.script_pubkey}});
  return std::optional<ExtractedTransparent>(std::move(t));
}

// ---- Velmont -------------------------------------------------------------------------------------------

std::string VelmontSectionError::debug() const {
  // With missing_anchor set, the bundle field holds no more than a default value, so it is left
  // out of the text.
  return missing_anchor ? "MissingAnchor" : "Bundle(" + std::string(velmont_crypto::debug_name(bundle)) + ")";
}

// Copies field by field into the library's raw form and judges nothing; velmont_pcdt_parse_spend
// does that. A field absent in the section stays absent in the raw record, and the wrapped secrets
// (nsk, alpha, dummy_ask) are exposed only to be placed in it.
velmont_crypto::RawPcdtSpend velmont_raw_spend(const PcdtVelmontSpend& s) {
  velmont_crypto::RawPcdtSpend r;
  r.cv = s.cv;
  r.nullifier = s.nullifier;
  r.rk = s.rk;
  r.zkproof = s.zkproof;
  r.spend_auth_sig = s.spend_auth_sig;
  r.recipient = s.recipient;
  r.value = s.value;
  r.rcm = s.rcm;
  r.rseed = s.rseed;
  r.rcv = s.rcv;
  if (s.proof_generation_key) r.proof_generation_key = {s.proof_generation_key->ak, s.proof_generation_key->nsk.expose()};
  if (s.witness) r.witness = velmont_crypto::RawWitness{s.witness->position, {s.witness->path.begin(), s.witness->path.end()}};
  if (s.alpha) r.alpha = s.alpha->expose();
  if (s.derivation) r.drp32_derivation = velmont_crypto::Drp32Derivation{s.derivation->seed_fingerprint, s.derivation->derivation_path};
  if (s.dummy_ask) r.dummy_ask = s.dummy_ask->expose();
  r.proprietary = s.proprietary;
  return r;  // the raw record wipes its secrets when released
}

// The output counterpart of velmont_raw_spend, again without checks. None of the fields copied
// here sits in a secret wrapper, so no expose() call appears.
velmont_crypto::RawPcdtOutput velmont_raw_output(const PcdtVelmontOutput& o) {
  velmont_crypto::RawPcdtOutput r;
  r.cv = o.cv;
  r.cmu = o.cmu;
  r.ephemeral_key = o.ephemeral_key;
  r.enc_ciphertext = o.enc_ciphertext;
  r.out_ciphertext = o.out_ciphertext;
  r.zkproof = o.zkproof;
  r.recipient = o.recipient;
  r.value = o.value;
  r.rseed = o.rseed;
  r.rcv = o.rcv;
  r.ock = o.ock;
  if (o.derivation) r.drp32_derivation = velmont_crypto::Drp32Derivation{o.derivation->seed_fingerprint, o.derivation->derivation_path};
  r.user_address = o.user_address;
  r.proprietary = o.proprietary;
  return r;
}

platform::Result<velmont_crypto::PcdtBundle, VelmontSectionError> parse_velmont_section(const PcdtVelmontBundle& section,
                                                                                        bool require_anchor) {
  Bytes32 anchor{};
  // A missing anchor is an error only if the caller demands one and the section has a spend or an
  // output. Otherwise the zeroed array goes on to the bundle parser.
  if (section.anchor) {
    anchor = *section.anchor;
  } else if (require_anchor && (!section.spends.empty() || !section.outputs.empty())) {
    return fail(VelmontSectionError{true, {}});
  }
  std::vector<velmont_crypto::PcdtSpend> spends;
  for (const auto& s : section.spends) {
    auto p = velmont_crypto::velmont_pcdt_parse_spend(velmont_raw_spend(s));
    if (!p.ok()) return fail(VelmontSectionError{false, p.error()});
    spends.push_back(std::move(p).value());
  }
  std::vector<velmont_crypto::PcdtOutput> outputs;
  for (const auto& o : section.outputs) {
    auto p = velmont_crypto::velmont_pcdt_parse_output(velmont_raw_output(o));
    if (!p.ok()) return fail(VelmontSectionError{false, p.error()});
    outputs.push_back(std::move(p).value());
  }
  std::optional<Bytes32> bsk;
  // The key is taken out of its wrapper only after all spends and outputs have parsed, so the
  // early returns above leave no plain copy behind.
  if (section.bsk) bsk = section.bsk->expose();
  auto b = velmont_crypto::velmont_pcdt_parse_bundle(std::move(spends), std::move(outputs),
                                                     velmont_crypto::ValueSum::from_i128(section.value_sum), anchor, bsk);
  // Wiped before the result is looked at, so that the failure return below is covered as well as
  // the success path. Moving this after the check would leave the key in memory on an error.
  if (bsk) platform::secure_wipe(bsk->data(), bsk->size());
  if (!b.ok()) return fail(VelmontSectionError{false, b.error()});
  return std::move(b).value();
}

// ---- action sections -------------------------------------------------------------------------------------

std::string ActionSectionError::debug() const {
  return missing_anchor ? "MissingAnchor" : "Bundle(" + tesmara::to_string(bundle) + ")";
}

namespace {

using APE = tesmara::ParseError;

// A field copy in the manner of velmont_raw_spend: an absent witness, alpha, derivation or
// dummy_sk stays absent, and the two secrets leave their wrappers here.
tesmara::RawPcdtSpend raw_action_spend(const PcdtActionSpend& s) {
  tesmara::RawPcdtSpend r;
  r.nullifier = *s.nullifier;
  r.rk = *s.rk;
  r.spend_auth_sig = s.spend_auth_sig;
  r.recipient = s.recipient;
  r.value = s.value;
  r.rho = s.rho;
  r.rseed = s.rseed;
  r.fvk = s.fvk;
  if (s.witness) r.witness = tesmara::RawPcdtWitness{s.witness->position, s.witness->path};
  if (s.alpha) r.alpha = s.alpha->expose();
  if (s.derivation) r.derivation = tesmara::Drp32Derivation{s.derivation->seed_fingerprint, s.derivation->derivation_path};
  if (s.dummy_sk) r.dummy_sk = s.dummy_sk->expose();
  r.proprietary = s.proprietary;
  return r;
}

// The spend half with the section's note version, then the output half; the pool library checks the fields.
platform::Result<tesmara::PcdtAction, APE> parse_action(const PcdtAction& a, tesmara::NoteVersion version) {
  // The spend has to be parsed first, because the output parser below takes its nullifier as an
  // argument.
  auto spend = tesmara::pcdt_spend_parse(raw_action_spend(a.spend));
  if (!spend.ok()) return fail(spend.error());
  const auto& o = a.output;
  // complete_derived_values must already have run: it turns a memo-only ciphertext into a complete
  // one and derives a missing cv_net or cmx. These three checks refuse an action that still lacks
  // them and guard the dereferences that follow.
  if (o.enc_ciphertext.kind != PcdtNoteCiphertext::Kind::Complete) return fail(APE::InvalidEncCiphertext);
  if (!a.cv_net) return fail(APE::InvalidValueCommitment);
  if (!o.cmx) return fail(APE::InvalidExtractedNoteCommitment);
  tesmara::RawPcdtOutput raw;
  raw.cmx = *o.cmx;
  raw.ephemeral_key = o.ephemeral_key;
  raw.enc_ciphertext = o.enc_ciphertext.bytes;
  raw.out_ciphertext = o.out_ciphertext;
  raw.recipient = o.recipient;
  raw.value = o.value;
  raw.rseed = o.rseed;
  raw.ock = o.ock;
  if (o.derivation) raw.derivation = tesmara::Drp32Derivation{o.derivation->seed_fingerprint, o.derivation->derivation_path};
  raw.user_address = o.user_address;
  raw.proprietary = o.proprietary;
  auto out = tesmara::pcdt_output_parse(raw, spend.value().nullifier, version);
  if (!out.ok()) return fail(out.error());
  return tesmara::pcdt_action_parse(*a.cv_net, std::move(spend).value(), std::move(out).value(), a.rcv);
}

}  // namespace

// Fills in, in place, what a section may leave out: cv_net, cmx and the full note ciphertext.
// Values already present are kept and not recomputed, so a second run over a completed section
// changes nothing. If an action fails, the ones before it stay completed; parse_action_section
// passes a copy, so its own input is not altered.
platform::Status<tesmara::ParseError> complete_derived_values(PcdtActionBundle& section) {
  const auto version = section.note_version == 1 ? tesmara::NoteVersion::V2 : tesmara::NoteVersion::V1;
  // The note an output creates: its rho is the nullifier spent in the same action.
  auto output_note = [&](const PcdtAction& a, APE no_recipient, APE no_rho, APE no_seed,
                         APE no_note) -> platform::Result<tesmara::Note, APE> {
    // The error arguments let the caller choose which field is blamed. The commitment step passes
    // one error for all causes, while the ciphertext step tells recipient, nullifier and seed
    // apart.
    const auto& o = a.output;
    const auto recipient = o.recipient ? tesmara::TesmaraAddress::from_raw_bytes(*o.recipient) : std::nullopt;
    if (!recipient) return fail(no_recipient);
    // An absent nullifier turns into an empty option, so absent and malformed bytes both end at
    // the check below.
    const auto nf = a.spend.nullifier ? tesmara::Nullifier::from_bytes(*a.spend.nullifier)
                                      : tesmara::CtOption<tesmara::Nullifier>{};
    if (!nf.has_value_vartime()) return fail(no_rho);
    // Needed before the seed can be read, because the seed is parsed together with rho.
    const auto rho = tesmara::Rho::from_nullifier(nf.value);
    const auto rseed = o.rseed ? tesmara::tesmara_rseed_from_bytes(*o.rseed, rho) : std::nullopt;
    if (!rseed) return fail(no_seed);
    if (!o.value) return fail(no_note);
    auto note = tesmara::tesmara_note_from_parts(*recipient, tesmara::NoteValue::from_raw(*o.value), rho, *rseed, version);
    if (!note) return fail(no_note);
    return *note;
  };
  for (auto& a : section.actions) {
    if (!a.cv_net) {
      // The commitment covers spend value minus output value, blinded by rcv, so it cannot be
      // derived if one of the three is absent.
      if (!a.spend.value || !a.output.value || !a.rcv) return fail(APE::InvalidValueCommitment);
      const auto rcv = tesmara::ValueCommitTrapdoor::from_bytes(*a.rcv);
      if (!rcv.has_value_vartime()) return fail(APE::InvalidValueCommitment);
      // Both values are widened to a signed 128-bit type before the subtraction, so an output
      // larger than its spend gives a negative number instead of wrapping: spending 5 and creating
      // 8 commits to -3.
      const auto diff = tesmara::ValueSum::from_i128(static_cast<tesmara::i128>(*a.spend.value) -
                                                     static_cast<tesmara::i128>(*a.output.value));
      a.cv_net = tesmara::value_commitment_derive(*diff, rcv.value).to_bytes();
    }
    if (!a.output.cmx) {
      constexpr APE e = APE::InvalidExtractedNoteCommitment;
      auto note = output_note(a, e, e, e, e);
      if (!note.ok()) return fail(note.error());
      a.output.cmx = tesmara::tesmara_note_cmx(note.value()).to_bytes();
    }
    auto& enc = a.output.enc_ciphertext;
    if (enc.kind == PcdtNoteCiphertext::Kind::MemoOnly) {
      // The bound comes before the copy into the fixed-size memo. A shorter memo is padded with
      // zeros, because the array starts zeroed: 3 given bytes leave the rest at zero, and an empty
      // one gives an all-zero memo.
      if (enc.bytes.size() > 512) return fail(APE::InvalidEncCiphertext);
      tesmara::Memo memo{};
      std::copy(enc.bytes.begin(), enc.bytes.end(), memo.begin());
      // The note is built again here, because the step above runs only when cmx was absent.
      auto note = output_note(a, APE::InvalidRecipient, APE::InvalidNullifier, APE::InvalidRandomSeed,
                              APE::InvalidEncCiphertext);
      if (!note.ok()) return fail(note.error());
      // The ephemeral secret follows from the note itself, so its public key can be recomputed and
      // compared with the one in the section. A mismatch means the section's key belongs to some
      // other note data, and a ciphertext made under it would not fit the output.
      const auto esk = tesmara::tesmara_note_esk(note.value());
      const Bytes32 epk = tesmara::tesmara_point_to_bytes(tesmara::tesmara_ka_derive_public(esk, note.value().recipient.g_d()));
      if (epk != a.output.ephemeral_key) return fail(APE::InvalidEncCiphertext);
      const auto ciphertext = tesmara::encrypt_note_plaintext(note.value(), esk, epk, memo);
      // Changing the kind to Complete is what lets parse_action accept the output, and it makes a
      // later run skip this step.
      enc = PcdtNoteCiphertext{PcdtNoteCiphertext::Kind::Complete, Bytes(ciphertext.begin(), ciphertext.end())};
    }
  }
  return {};
}

tesmara::Anchor merkle_root_from_witness(const tesmara::ExtractedNoteCommitment& cmx, std::uint32_t position,
                                         const std::array<tesmara::MerkleHashTesmara, 32>& siblings) {
  auto node = tesmara::MerkleHashTesmara::from_fp(cmx.inner);
  // Bit number level of the position tells on which side the node lies: a set bit makes it the
  // right child, with its sibling on the left. Position 5 is binary 101, so the node is right at
  // level 0, left at level 1, right at level 2 and left from there up. The level is also an input
  // to the hash, so siblings must be ordered from the leaf upwards.
  for (std::uint8_t level = 0; level < 32; ++level) {
    const bool right = (position >> level) & 1;
    node = right ? tesmara::tesmara_merkle_combine(level, siblings[level], node)
                 : tesmara::tesmara_merkle_combine(level, node, siblings[level]);
  }
  return node;
}

// Rebuilds the spent note, computes its commitment, climbs the witness path and compares the root
// with the bundle's anchor. The first mismatch ends the check, and a bundle whose spends are all
// skipped passes.
platform::Status<SpendAnchorError> check_spend_anchors(const tesmara::PcdtActionBundle& bundle) {
  for (const auto& a : bundle.actions) {
    const auto& s = a.spend;
    // Dummy spends (value 0) and spends without a witness prove nothing about the tree.
    if (!s.witness || !s.value || s.value->inner() == 0) continue;
    // Once a spend has a witness and a nonzero value, the remaining parts of its note are
    // mandatory, so their absence is an error here and not a reason to skip.
    if (!s.recipient || !s.rho || !s.rseed) return fail(SpendAnchorError::IncompleteSpendData);
    const auto note = tesmara::tesmara_note_from_parts(*s.recipient, *s.value, *s.rho, *s.rseed, a.output.note_version);
    if (!note) return fail(SpendAnchorError::IncompleteSpendData);
    const auto root = merkle_root_from_witness(tesmara::tesmara_note_cmx(*note), s.witness->position, s.witness->auth_path);
    if (!(root.inner == bundle.anchor.inner)) return fail(SpendAnchorError::WitnessDoesNotRootToAnchor);
  }
  return {};
}

platform::Result<ParsedActionSection, ActionSectionError> parse_action_section(const PcdtActionBundle& input,
                                                                               std::uint8_t expected_note_version,
                                                                               std::uint8_t bundle_version,
                                                                               bool require_anchor) {
  auto bad = [](APE e) { return fail(ActionSectionError{false, e}); };
  // Works on a copy, since the derivation step writes into the section. It also has to come before
  // the loop over parse_action, which refuses incomplete actions.
  PcdtActionBundle section = input;
  if (auto c = complete_derived_values(section); !c.ok()) return bad(c.error());
  // An empty section passes without an anchor even when one is required. When it is not required,
  // zero bytes fill the gap so that the bundle can still be built.
  if (!section.anchor && require_anchor && !section.actions.empty()) return fail(ActionSectionError{true, {}});
  const Bytes32 anchor_bytes = section.anchor.value_or(Bytes32{});
  // The expected version selects the pool as well: 1 stands for Harvenel with V2 notes, other
  // values for Tesmara with V1 notes.
  const auto version = expected_note_version == 1 ? tesmara::NoteVersion::V2 : tesmara::NoteVersion::V1;
  // The notes are read with the section's own version; the bundle checks then compare it with the pool's.
  const auto section_version = section.note_version == 1 ? tesmara::NoteVersion::V2 : tesmara::NoteVersion::V1;
  tesmara::PcdtActionBundle b;
  for (const auto& a : section.actions) {
    auto p = parse_action(a, section_version);
    if (!p.ok()) return bad(p.error());
    b.actions.push_back(std::move(p).value());
  }
  // Only the low three bits may be set: 7 passes this check and 8 fails. The cross-address bit has
  // a further condition, as it is accepted only in the pool whose expected note version is 1.
  if (section.flags > 7) return bad(APE::UnexpectedFlagBitsSet);
  if ((section.flags & kCrossAddressEnabled) && expected_note_version != 1) return bad(APE::UnexpectedFlagBitsSet);
  // Works on the parsed actions, so it must follow the loop. Actions of a section declaring
  // version 0 in the pool that expects 1 were read as V1 and are held against V2 here.
  if (auto v = tesmara::pcdt_check_note_versions(b.actions, version); !v.ok()) return bad(v.error());
  const auto anchor = tesmara::Anchor::from_bytes(anchor_bytes);
  if (!anchor.has_value_vartime()) return bad(APE::InvalidAnchor);
  if (section.bsk) {
    auto k = reddsa::redmoravi::BindingSigningKey::from_bytes(section.bsk->expose());
    if (!k.ok()) return bad(APE::InvalidBindingSignatureSigningKey);
    b.binding_signing_key = std::move(k).value();
  }
  // Below bundle version 2 the cross-address flag is on regardless of the section's bits; from
  // version 2 it follows the bit. So a Tesmara section gets true at versions 0 and 1 but false at
  // 2, where the check above has already refused the bit.
  b.flags = tesmara::Flags{(section.flags & kSpendsEnabled) != 0, (section.flags & kOutputsEnabled) != 0,
                           (section.flags & kCrossAddressEnabled) != 0 || bundle_version != 2};
  // The section stores sign and magnitude apart. Widening to a signed type first makes the
  // negation meaningful: magnitude 5 with the negative mark gives -5.
  const auto magnitude = static_cast<tesmara::i128>(section.value_sum.magnitude);
  b.value_sum = *tesmara::ValueSum::from_i128(section.value_sum.negative ? -magnitude : magnitude);
  b.anchor = anchor.value;
  // Records that the anchor was left out, which the zero bytes alone could not show. The section's
  // optional anchor is returned beside the bundle for the same distinction.
  b.anchor_deferred = !section.anchor.has_value();
  const auto pool = expected_note_version == 1 ? tesmara::ValuePool::Harvenel : tesmara::ValuePool::Tesmara;
  // Capped at 2 before the cast, so the protocol version comes from 0, 1 or 2.
  b.bundle_version = tesmara::BundleVersion{pool, static_cast<tesmara::ProtocolVersion>(std::min<std::uint8_t>(bundle_version, 2))};
  b.proof = section.zkproof;
  return ParsedActionSection{std::move(b), section.anchor};
}

// ---- effects -------------------------------------------------------------------------------------------

std::string EffectsError::debug() const {
  // Same rule as the table in to_string: the position is the enumerator's value, so the order must
  // follow Kind.
  static constexpr const char* kNames[] = {
      "IncompatibleLockTimes", "HarvenelExtract",    "HarvenelNotSupported", "HarvenelParse",
      "TesmaraExtract",        "TesmaraParse",       "VelmontExtract",       "VelmontParse",
      "TransparentExtract",    "TransparentParse",   "UnknownConsensusBranchId", "UnsupportedConsensusBranchId",
      "UnsupportedTxVersion"};
  const std::string name = kNames[static_cast<std::size_t>(kind)];
  switch (kind) {
    case Kind::UnsupportedTxVersion: {
      char buf[96];
      // With 32-bit values the text is at most 54 characters long, well inside the buffer.
      std::snprintf(buf, sizeof buf, " { version: %u, version_group_id: 0x%08x }", version, version_group_id);
      return name + buf;
    }
    case Kind::TransparentParse: return name + "(" + to_string(transparent) + ")";
    case Kind::VelmontParse: return name + "(" + velmont.debug() + ")";
    case Kind::TesmaraParse:
    case Kind::HarvenelParse: return name + "(" + action.debug() + ")";
    case Kind::VelmontExtract: return name + "(" + std::string(velmont_crypto::debug_name(velmont_extract)) + ")";
    case Kind::TesmaraExtract:
    case Kind::HarvenelExtract: return name + "(" + tesmara::to_string(action_extract) + ")";
    // The reason is written out as fixed text, because this kind has no detail field of its own to
    // print.
    case Kind::TransparentExtract: return name + "(MissingScriptSig)";
    default: return name;
  }
}

platform::Result<GlobalChoice, EffectsError> check_global(const Pcdt& pcdt) {
  using dravo_primitives::BranchId;
  using K = EffectsError::Kind;
  const auto& g = pcdt.global;
  const auto branch = dravo_primitives::branch_id_from_u32(g.consensus_branch_id);
  if (!branch) return fail(effects_error(K::UnknownConsensusBranchId));
  // Branches are compared by order, so the enumerators must stay sorted from oldest to newest.
  if (*branch < BranchId::Nu5) return fail(effects_error(K::UnsupportedConsensusBranchId));
  GlobalChoice c;
  c.branch = *branch;
  // The branch, not the transaction version, picks the Tesmara bundle version: Nu6_3 and later
  // give 2, Nu6_2 gives 1, earlier accepted branches give 0.
  c.tesmara_bundle_version = *branch >= BranchId::Nu6_3 ? 2 : *branch == BranchId::Nu6_2 ? 1 : 0;
  auto unsupported_version = [&] {
    EffectsError e = effects_error(K::UnsupportedTxVersion);
    e.version = g.tx_version;
    e.version_group_id = g.version_group_id;
    return fail(e);
  };
  if (g.tx_version == 6) {
    // The group id is tested before the branch, so a version 6 transaction with a foreign id
    // reports UnsupportedTxVersion even on a branch that is too old for it.
    if (g.version_group_id != kV6VersionGroupId) return unsupported_version();
    if (*branch < BranchId::Nu6_3) return fail(effects_error(K::UnsupportedConsensusBranchId));
    c.version = dravo_primitives::TxVersion::v6();
  } else if (g.tx_version == 5) {
    if (g.version_group_id != kV5VersionGroupId) return unsupported_version();
    // Version 5 has no place for Harvenel data. The section is compared with the empty one as a
    // whole, so a section without actions can still be refused if it differs elsewhere.
    if (!(pcdt.harvenel == PcdtActionBundle::harvenel_empty())) return fail(effects_error(K::HarvenelNotSupported));
    c.version = dravo_primitives::TxVersion::v5();
  } else {
    return unsupported_version();
  }
  return c;
}

namespace {

// Zero proofs and signatures in place of the authorisation (the txid digests do not read them).
std::optional<velmont_crypto::AuthorizedBundle> velmont_effects_data(const velmont_crypto::EffectsBundle& e) {
  velmont_crypto::AuthorizedBundle b;
  for (const auto& s : e.spends) b.spends.push_back({s.cv, s.anchor, s.nullifier, s.rk, {}, {}});
  for (const auto& o : e.outputs) b.outputs.push_back({o.cv, o.cmu.inner, o.ephemeral_key, o.enc_ciphertext, o.out_ciphertext, {}});
  b.value_balance = e.value_balance;
  return b;
}

// The bundle's type names its authorisation, so each action is rebuilt with a default signature
// before the bundle can be turned into an authorised one.
dravo_primitives::ActionBundle action_effects_data(const tesmara::Bundle<tesmara::EffectsOnly>& e) {
  std::vector<tesmara::Action<tesmara::Signature>> actions;
  for (const auto& a : e.actions()) actions.push_back(a.with_authorization(tesmara::Signature{}));
  return e.with_authorization<tesmara::Authorized>(std::move(actions), tesmara::Authorized{});
}

}  // namespace

platform::Result<dravo_primitives::TransactionData, EffectsError> into_effects(Pcdt pcdt) {
  using K = EffectsError::Kind;
  auto choice = check_global(pcdt);
  if (!choice.ok()) return fail(choice.error());
  const bool v6 = choice->version == dravo_primitives::TxVersion::v6();
  // Version 5 needs its anchors now, while a version 6 section may leave them out at this stage.
  const bool require_anchor = !v6;
  if (auto t = parse_transparent_section(pcdt.transparent); !t.ok()) {
    EffectsError e = effects_error(K::TransparentParse);
    e.transparent = t.error();
    return fail(e);
  }
  auto velmont = parse_velmont_section(pcdt.velmont, require_anchor);
  if (!velmont.ok()) {
    EffectsError e = effects_error(K::VelmontParse);
    e.velmont = velmont.error();
    return fail(e);
  }
  auto tesmara = parse_action_section(pcdt.tesmara, 0, choice->tesmara_bundle_version, require_anchor);
  if (!tesmara.ok()) {
    EffectsError e = effects_error(K::TesmaraParse);
    e.action = tesmara.error();
    return fail(e);
  }
  // The pool is fixed to note version 1 and bundle version 2. For version 5 this parses the empty
  // section that check_global has insisted on.
  auto harvenel = parse_action_section(pcdt.harvenel, 1, 2, require_anchor);
  if (!harvenel.ok()) {
    EffectsError e = effects_error(K::HarvenelParse);
    e.action = harvenel.error();
    return fail(e);
  }
  const auto lock_time = determine_lock_time(pcdt.global, pcdt.transparent.inputs);
  if (!lock_time) return fail(effects_error(K::IncompatibleLockTimes));

  dravo_primitives::TransactionData tx;
  tx.version = choice->version;
  tx.consensus_branch_id = choice->branch;
  tx.lock_time = *lock_time;
  tx.expiry_height = pcdt.global.expiry_height;
  // The effects of the transparent part cannot fail: an input without its final script is still to be
  // signed, and the transaction id does not commit to scripts of inputs.
  if (!pcdt.transparent.empty()) {
    dravo_primitives::TransparentBundle t;
    for (const auto& in : pcdt.transparent.inputs) {
      // An absent final script is written as an empty one, so unsigned inputs still take their
      // place in vin.
      t.vin.push_back({dravo_primitives::OutPoint{in.prevout_txid, in.prevout_index}, {in.script_sig.value_or(Bytes{})},
                       in.sequence.value_or(0xFFFFFFFF)});
    }
    for (const auto& out : pcdt.transparent.outputs) t.vout.push_back({out.value, {out.script_pubkey}});
    tx.transparent_bundle = std::move(t);
  }

  const auto& vb = velmont.value();
  const auto sum = vb.value_sum.inner();
  // Checked ahead of the effects call, and for an empty section too.
  if (!detail::value_sum_in_range(sum)) {
    EffectsError e = effects_error(K::VelmontExtract);
    e.velmont_extract = velmont_crypto::VelmontTxExtractorError::ValueSumOutOfRange;
    return fail(e);
  }
  auto ve = velmont_crypto::pcdt_velmont_effects(vb);
  if (!ve.ok()) {
    EffectsError e = effects_error(K::VelmontExtract);
    e.velmont_extract = ve.error();
    return fail(e);
  }
  // A section that yields no effects leaves its bundle unset in the transaction; the action pools
  // below do the same.
  if (ve.value()) tx.velmont_bundle = velmont_effects_data(*ve.value());
  auto te = tesmara::extract_effects(tesmara.value().bundle);
  if (!te.ok()) {
    EffectsError e = effects_error(K::TesmaraExtract);
    e.action_extract = te.error();
    return fail(e);
  }
  if (te.value()) tx.tesmara_bundle = action_effects_data(*te.value());
  auto he = tesmara::extract_effects(harvenel.value().bundle);
  if (!he.ok()) {
    EffectsError e = effects_error(K::HarvenelExtract);
    e.action_extract = he.error();
    return fail(e);
  }
  if (v6 && he.value()) tx.harvenel_bundle = action_effects_data(*he.value());
  return tx;
}

// One entry for each input, in input order, which the signature hash relies on to match amounts
// and scripts to the inputs that spend them.
std::vector<dravo_primitives::TxOut> spent_outputs(const PcdtTransparentBundle& section) {
  std::vector<dravo_primitives::TxOut> out;
  out.reserve(section.inputs.size());
  for (const auto& in : section.inputs) out.push_back({in.value, {in.script_pubkey}});
  return out;
}

}  // namespace pcdt
