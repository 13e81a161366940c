/*
 * Handles a PCDT bundle from raw fields to the finished, signed form. The parse functions turn raw
 * bytes into checked types, leaving absent optional fields empty; each later step then reports the
 * ones it misses. pcdt_velmont_finalise_io must run before extraction because it derives the
 * binding key and signs the dummy spends, while pcdt_velmont_sign_spend covers the other spends.
 * pcdt_velmont_extract wants a proof on each item, a signature on each spend and the binding key,
 * and adds the binding signature last. The viewing key and nullifier checks and the effects view
 * only read the bundle and can be used at any point where their fields are filled.
 */
#include "velmont_crypto/builder/pcdt.hpp"

#include <string>

#include "platform/panic.hpp"
#include "platform/secure.hpp"

namespace velmont_crypto {

namespace {

// Overwrites the contained value in place and leaves the optional engaged, so it belongs in
// destructors, where nobody reads the value again. It covers the object's own bytes only; memory
// held through a pointer would not be reached.
template <class T>
void wipe_opt(std::optional<T>& v) {
  if (v) platform::secure_wipe(&*v, sizeof *v);
}

// Turns the library's result into a plain optional, so that callers can treat undecodable bytes
// like any other failed field.
std::optional<TernakScalar> canonical_scalar(std::span<const std::uint8_t, 32> b) {
  auto s = ternak::ternak_scalar_from_bytes(b);
  if (!s.has_value()) return std::nullopt;
  return s.value;
}

}  // namespace

// Raw fields hold plain byte copies of secrets, so they are cleared here. A new secret field has
// to be added to this list by hand.
RawPcdtSpend::~RawPcdtSpend() {
  wipe_opt(rcm);
  wipe_opt(rseed);
  wipe_opt(rcv);
  wipe_opt(proof_generation_key);
  wipe_opt(alpha);
  wipe_opt(dummy_ask);
}

RawPcdtOutput::~RawPcdtOutput() {
  wipe_opt(rseed);
  wipe_opt(rcv);
  wipe_opt(ock);
}

// alpha connects rk with the spender's long-term key, so it is cleared along with the spend.
PcdtSpend::~PcdtSpend() { wipe_opt(alpha); }

PcdtOutput::~PcdtOutput() { wipe_opt(ock); }

// ---- names -------------------------------------------------------------------------------------------------

std::string_view debug_name(VelmontPcdtParseError e) {
  using E = VelmontPcdtParseError;
  switch (e) {
    case E::InvalidAnchor: return "InvalidAnchor";
    case E::InvalidBindingSignatureSigningKey: return "InvalidBindingSignatureSigningKey";
    case E::InvalidDummySpendAuthorizingKey: return "InvalidDummySpendAuthorizingKey";
    case E::InvalidEncCiphertext: return "InvalidEncCiphertext";
    case E::InvalidExtractedNoteCommitment: return "InvalidExtractedNoteCommitment";
    case E::InvalidNoteCommitRandomness: return "InvalidNoteCommitRandomness";
    case E::InvalidOutCiphertext: return "InvalidOutCiphertext";
    case E::InvalidProofGenerationKey: return "InvalidProofGenerationKey";
    case E::InvalidRandomizedKey: return "InvalidRandomizedKey";
    case E::InvalidRecipient: return "InvalidRecipient";
    case E::InvalidSpendAuthRandomizer: return "InvalidSpendAuthRandomizer";
    case E::InvalidValueCommitment: return "InvalidValueCommitment";
    case E::InvalidValueCommitTrapdoor: return "InvalidValueCommitTrapdoor";
    case E::InvalidWitness: return "InvalidWitness";
    case E::InvalidDrp32Derivation: return "InvalidDrp32Derivation";
    case E::MixedNoteCommitRandomnessAndRseed: return "MixedNoteCommitRandomnessAndRseed";
  }
  return "";
}

std::string_view debug_name(VelmontPcdtVerifyError e) {
  using E = VelmontPcdtVerifyError;
  switch (e) {
    case E::InvalidExtractedNoteCommitment: return "InvalidExtractedNoteCommitment";
    case E::InvalidNullifier: return "InvalidNullifier";
    case E::InvalidRandomizedVerificationKey: return "InvalidRandomizedVerificationKey";
    case E::InvalidValueCommitment: return "InvalidValueCommitment";
    case E::MismatchedFullViewingKey: return "MismatchedFullViewingKey";
    case E::MissingProofGenerationKey: return "MissingProofGenerationKey";
    case E::MissingRandomSeed: return "MissingRandomSeed";
    case E::MissingRecipient: return "MissingRecipient";
    case E::MissingSpendAuthRandomizer: return "MissingSpendAuthRandomizer";
    case E::MissingValue: return "MissingValue";
    case E::MissingValueCommitTrapdoor: return "MissingValueCommitTrapdoor";
    case E::MissingWitness: return "MissingWitness";
    case E::WrongFvkForNote: return "WrongFvkForNote";
  }
  return "";
}

std::string_view debug_name(VelmontSignerError e) {
  switch (e) {
    case VelmontSignerError::InvalidExternalSignature: return "InvalidExternalSignature";
    case VelmontSignerError::MissingSpendAuthRandomizer: return "MissingSpendAuthRandomizer";
    case VelmontSignerError::WrongSpendAuthorizingKey: return "WrongSpendAuthorizingKey";
  }
  return "";
}

// Only DummySignature has an inner cause, so signer is read in that case alone. A wrong dummy key
// prints as DummySignature(WrongSpendAuthorizingKey).
std::string VelmontIoFinalizerError::debug_string() const {
  switch (kind) {
    case Kind::DummySignature: return "DummySignature(" + std::string(debug_name(signer)) + ")";
    case Kind::InvalidValueSum: return "InvalidValueSum";
    case Kind::MissingValueCommitTrapdoor: return "MissingValueCommitTrapdoor";
    case Kind::ValueCommitMismatch: return "ValueCommitMismatch";
  }
  return "";
}

std::string_view debug_name(VelmontTxExtractorError e) {
  switch (e) {
    case VelmontTxExtractorError::MissingBindingSignatureSigningKey: return "MissingBindingSignatureSigningKey";
    case VelmontTxExtractorError::MissingProof: return "MissingProof";
    case VelmontTxExtractorError::MissingSpendAuthSig: return "MissingSpendAuthSig";
    case VelmontTxExtractorError::ValueSumOutOfRange: return "ValueSumOutOfRange";
  }
  return "";
}

// ---- parsing ---------------------------------------------------------------------------------------------

platform::Result<PcdtSpend, VelmontPcdtParseError> velmont_pcdt_parse_spend(const RawPcdtSpend& raw) {
  using E = VelmontPcdtParseError;
  // cv and rk are required, so they are decoded first and are needed to construct the spend at
  // all. The nullifier is taken as plain bytes.
  auto cv = velmont_value_commitment_from_bytes(raw.cv);
  if (!cv) return platform::err(E::InvalidValueCommitment);
  auto rk = reddsa::verification_key_from_bytes(raw.rk);
  if (!rk.ok()) return platform::err(E::InvalidRandomizedKey);
  PcdtSpend s{.cv = *cv, .nullifier = Nullifier{raw.nullifier}, .rk = rk.value()};
  s.zkproof = raw.zkproof;
  if (raw.spend_auth_sig) s.spend_auth_sig = reddsa::Signature::from_bytes(*raw.spend_auth_sig);
  if (raw.recipient) {
    s.recipient = velmont_payment_address_from_bytes(*raw.recipient);
    // An engaged raw field that decodes to nothing is an error, while an absent one is skipped.
    // Without this test bad bytes would look the same as a missing recipient.
    if (!s.recipient) return platform::err(E::InvalidRecipient);
  }
  if (raw.value) s.value = NoteValue::from_raw(*raw.value);
  // Both fields describe the randomness of the same note, one in the older form and one as a DRP
  // 212 seed. Accepting both would leave open which one counts, so the pair is refused even when
  // each is valid alone.
  if (raw.rcm && raw.rseed) return platform::err(E::MixedNoteCommitRandomnessAndRseed);
  if (raw.rcm) {
    auto rcm = canonical_scalar(*raw.rcm);
    if (!rcm) return platform::err(E::InvalidNoteCommitRandomness);
    s.rseed = Rseed::before_drp212(*rcm);
    // The scalar now lives inside s.rseed, so the local copy is cleared.
    platform::secure_wipe(&*rcm, sizeof *rcm);
  } else if (raw.rseed) {
    s.rseed = Rseed::after_drp212(*raw.rseed);
  }
  if (raw.rcv) {
    s.rcv = ValueCommitTrapdoor::from_bytes(*raw.rcv);
    if (!s.rcv) return platform::err(E::InvalidValueCommitTrapdoor);
  }
  if (raw.proof_generation_key) {
    auto ak = velmont_ak_from_bytes(raw.proof_generation_key->ak);
    auto nsk = canonical_scalar(raw.proof_generation_key->nsk);
    // Either half failing to decode gives the same error, and so does a failure to combine them
    // below.
    if (!ak || !nsk) return platform::err(E::InvalidProofGenerationKey);
    s.proof_generation_key = velmont_proof_key_from_parts(*ak, *nsk);
    platform::secure_wipe(&*nsk, sizeof *nsk);
    if (!s.proof_generation_key) return platform::err(E::InvalidProofGenerationKey);
  }
  if (raw.witness) {
    // The path must have exactly kTreeDepth siblings; both shorter and longer lists are refused
    // before any node is decoded.
    if (raw.witness->siblings.size() != kTreeDepth) return platform::err(E::InvalidWitness);
    std::vector<Node> siblings;
    siblings.reserve(kTreeDepth);
    for (const auto& b : raw.witness->siblings) {
      auto n = velmont_node_from_bytes(b);
      if (!n) return platform::err(E::InvalidWitness);
      siblings.push_back(*n);
    }
    // The position is checked together with the siblings here, and a refused combination counts as
    // an invalid witness.
    s.witness = AuthPath::from_parts(std::move(siblings), raw.witness->position);
    if (!s.witness) return platform::err(E::InvalidWitness);
  }
  if (raw.alpha) {
    s.alpha = canonical_scalar(*raw.alpha);
    if (!s.alpha) return platform::err(E::InvalidSpendAuthRandomizer);
  }
  s.drp32_derivation = raw.drp32_derivation;
  s.proprietary = raw.proprietary;
  if (raw.dummy_ask) {
    // Present only on spends whose signature the finaliser is to make itself.
    // pcdt_velmont_finalise_io takes this key out again when it signs.
    s.dummy_auth_key = velmont_ask_from_bytes(*raw.dummy_ask);
    if (!s.dummy_auth_key) return platform::err(E::InvalidDummySpendAuthorizingKey);
  }
  return s;
}

// Works like velmont_pcdt_parse_spend, with cv, cmu and both ciphertexts required. The ciphertexts
// are checked for length only, as their content cannot be judged without keys.
platform::Result<PcdtOutput, VelmontPcdtParseError> velmont_pcdt_parse_output(const RawPcdtOutput& raw) {
  using E = VelmontPcdtParseError;
  auto cv = velmont_value_commitment_from_bytes(raw.cv);
  if (!cv) return platform::err(E::InvalidValueCommitment);
  auto cmu = velmont_note_commitment_from_bytes(raw.cmu);
  if (!cmu) return platform::err(E::InvalidExtractedNoteCommitment);
  if (raw.enc_ciphertext.size() != kEncCiphertextSize) return platform::err(E::InvalidEncCiphertext);
  if (raw.out_ciphertext.size() != kOutCiphertextSize) return platform::err(E::InvalidOutCiphertext);
  PcdtOutput o{.cv = *cv, .cmu = *cmu, .ephemeral_key = raw.ephemeral_key};
  // The target has a fixed size and std::copy does not check it, so the two length tests above
  // must stay ahead of these copies.
  std::copy(raw.enc_ciphertext.begin(), raw.enc_ciphertext.end(), o.enc_ciphertext.begin());
  std::copy(raw.out_ciphertext.begin(), raw.out_ciphertext.end(), o.out_ciphertext.begin());
  if (raw.recipient) {
    o.recipient = velmont_payment_address_from_bytes(*raw.recipient);
    if (!o.recipient) return platform::err(E::InvalidRecipient);
  }
  if (raw.rcv) {
    o.rcv = ValueCommitTrapdoor::from_bytes(*raw.rcv);
    if (!o.rcv) return platform::err(E::InvalidValueCommitTrapdoor);
  }
  o.zkproof = raw.zkproof;
  if (raw.value) o.value = NoteValue::from_raw(*raw.value);
  // A raw output knows only the DRP 212 seed, so there is no conflict between two forms to look
  // for, unlike in a spend.
  if (raw.rseed) o.rseed = Rseed::after_drp212(*raw.rseed);
  o.ock = raw.ock;
  o.drp32_derivation = raw.drp32_derivation;
  o.user_address = raw.user_address;
  o.proprietary = raw.proprietary;
  return o;
}

// The bundle-wide anchor must decode, and so must the binding key if there is one; before
// finalising it is normally absent. value_sum is stored as given and is compared with the
// commitments only in pcdt_velmont_finalise_io.
platform::Result<PcdtBundle, VelmontPcdtParseError> velmont_pcdt_parse_bundle(
    std::vector<PcdtSpend> spends, std::vector<PcdtOutput> outputs, ValueSum value_sum,
    std::span<const std::uint8_t, 32> anchor, const std::optional<std::array<std::uint8_t, 32>>& bsk) {
  auto a = ternak::ternak_base_from_bytes(anchor);
  if (!a) return platform::err(VelmontPcdtParseError::InvalidAnchor);
  PcdtBundle b;
  if (bsk) {
    auto k = reddsa::binding_signing_key_from_bytes(*bsk);
    if (!k.ok()) return platform::err(VelmontPcdtParseError::InvalidBindingSignatureSigningKey);
    b.bsk = k.value();
  }
  b.spends = std::move(spends);
  b.outputs = std::move(outputs);
  b.value_sum = value_sum;
  b.anchor = *a;
  return b;
}

platform::Result<Drp32Derivation, VelmontPcdtParseError> parse_drp32_derivation(
    std::span<const std::uint8_t, 32> seed_fingerprint, std::span<const std::uint32_t> indices) {
  Drp32Derivation d;
  std::copy(seed_fingerprint.begin(), seed_fingerprint.end(), d.seed_fingerprint.begin());
  for (auto i : indices) {
    // A single index without the hardened bit rejects the whole path. An empty list passes and
    // gives an empty path.
    if ((i & kHardened) == 0) return platform::err(VelmontPcdtParseError::InvalidDrp32Derivation);
    d.derivation_path.push_back(i);
  }
  return d;
}

// ---- viewing key and nullifier checks --------------------------------------------------------------------

platform::Result<ViewingKey, VelmontPcdtVerifyError> velmont_pcdt_spend_viewing_key(
    const PcdtSpend& spend, const std::optional<FullViewingKey>& expected_fvk) {
  std::optional<ViewingKey> own;
  if (spend.proof_generation_key) own = velmont_proof_key_viewing_key(*spend.proof_generation_key);
  if (expected_fvk) {
    if (!own) return expected_fvk->vk;
    const auto& a = own->ak().bytes().bytes;
    const auto& b = expected_fvk->vk.ak().bytes().bytes;
    const bool same = platform::ct_equal(a.data(), b.data(), a.size()) &
                      ternak::ternak_point_ct_eq(own->nk().p, expected_fvk->vk.nk().p).to_bool_vartime();
    if (same) return *own;
    // A zero-value spend (a dummy) may carry its own key.
    if (spend.value && spend.value->inner() == 0) return *own;
    return platform::err(VelmontPcdtVerifyError::MismatchedFullViewingKey);
  }
  if (!own) return platform::err(VelmontPcdtVerifyError::MissingProofGenerationKey);
  return *own;
}

// Recomputes the nullifier from the note's own data and compares it with the stored one. The
// fields are tested one after another so that the error names the first one missing.
platform::Status<VelmontPcdtVerifyError> velmont_pcdt_verify_nullifier(const PcdtSpend& spend,
                                                                      const std::optional<FullViewingKey>& expected_fvk) {
  using E = VelmontPcdtVerifyError;
  auto vk = velmont_pcdt_spend_viewing_key(spend, expected_fvk);
  if (!vk.ok()) return platform::err(vk.error());
  if (!spend.recipient) return platform::err(E::MissingRecipient);
  if (!spend.value) return platform::err(E::MissingValue);
  if (!spend.rseed) return platform::err(E::MissingRandomSeed);
  auto addr = velmont_ivk_address(vk.value().ivk(), spend.recipient->diversifier());
  // Derives the address again from the chosen key and the recipient's diversifier. If it differs,
  // the key does not own the note and a nullifier made with it would mean nothing, so this is
  // reported before the witness is looked at.
  if (!addr || !(*addr == *spend.recipient)) return platform::err(E::WrongFvkForNote);
  if (!spend.witness) return platform::err(E::MissingWitness);
  const Note note(*spend.recipient, *spend.value, *spend.rseed);
  // The position of the note in the tree enters the nullifier, which is why a witness is needed
  // although its siblings are not used here.
  if (!(velmont_note_nullifier(note, vk.value().nk(), spend.witness->position()) == spend.nullifier))
    return platform::err(E::InvalidNullifier);
  return {};
}

// ---- output fields ---------------------------------------------------------------------------------------

RawPcdtOutput velmont_pcdt_output_to_fields(const PcdtOutput& o) {
  RawPcdtOutput r;
  r.cv = velmont_value_commitment_to_bytes(o.cv);
  r.cmu = o.cmu.to_bytes();
  r.ephemeral_key = o.ephemeral_key;
  r.enc_ciphertext.assign(o.enc_ciphertext.begin(), o.enc_ciphertext.end());
  r.out_ciphertext.assign(o.out_ciphertext.begin(), o.out_ciphertext.end());
  r.zkproof = o.zkproof;
  if (o.recipient) r.recipient = velmont_payment_address_to_bytes(*o.recipient);
  if (o.value) r.value = o.value->inner();
  // The raw field holds DRP 212 seeds only; an older seed has no field form.
  if (o.rseed && o.rseed->kind == Rseed::Kind::AfterDrp212) r.rseed = o.rseed->seed;
  if (o.rcv) r.rcv = o.rcv->to_bytes();
  r.ock = o.ock;
  r.drp32_derivation = o.drp32_derivation;
  r.user_address = o.user_address;
  r.proprietary = o.proprietary;
  return r;
}

// Appends to out without clearing it, so entries already there are kept and the new ones follow in
// the order of outputs.
void velmont_pcdt_outputs_to_fields(std::span<const PcdtOutput> outputs, std::vector<RawPcdtOutput>& out) {
  for (const auto& o : outputs) out.push_back(velmont_pcdt_output_to_fields(o));
}

// ---- effects, I/O finalisation, signing and extraction ----------------------------------------------------

platform::Result<std::optional<EffectsBundle>, VelmontTxExtractorError> pcdt_velmont_effects(const PcdtBundle& bundle) {
  EffectsBundle e;
  for (const auto& s : bundle.spends) e.spends.push_back(EffectsSpend{s.cv, bundle.anchor, s.nullifier, s.rk});
  for (const auto& o : bundle.outputs)
    e.outputs.push_back(EffectsOutput{o.cv, o.cmu, o.ephemeral_key, o.enc_ciphertext, o.out_ciphertext});
  auto balance = value_sum_to_value_balance(bundle.value_sum);
  if (!balance) return platform::err(VelmontTxExtractorError::ValueSumOutOfRange);
  e.value_balance = *balance;
  if (e.spends.empty() && e.outputs.empty()) return std::optional<EffectsBundle>();
  return std::optional<EffectsBundle>(std::move(e));
}

namespace {

// rsk = ask + alpha, which must be the key behind the spend's rk.
platform::Status<VelmontSignerError> sign_pcdt_spend(PcdtSpend& spend, const SpendAuthorizingKey& ask,
                                                     std::span<const std::uint8_t, 32> sighash, RandomSource& rng) {
  if (!spend.alpha) return platform::err(VelmontSignerError::MissingSpendAuthRandomizer);
  const RedTernakSigningKey rsk = velmont_randomize_spend_auth_key(ask, *spend.alpha);
  const auto& vk = rsk.verification_key();
  // Comparing with rk before signing catches a wrong key or a wrong alpha at once, rather than
  // leaving a signature that fails later. On either error the spend keeps whatever signature it
  // had.
  if (!(vk == spend.rk) || !ternak::ternak_point_ct_eq(vk.point(), spend.rk.point()).to_bool_vartime())
    return platform::err(VelmontSignerError::WrongSpendAuthorizingKey);
  spend.spend_auth_sig = rsk.sign(sighash, rng);
  return {};
}

}  // namespace

// Derives the binding key and signs the dummies, in that order. Nothing in the bundle changes
// until the commitments have been checked, so a missing rcv, a bad sum or a mismatch leaves it as
// it was.
platform::Status<VelmontIoFinalizerError> pcdt_velmont_finalise_io(PcdtBundle& bundle,
                                                                  std::span<const std::uint8_t, 32> sighash,
                                                                  RandomSource& rng) {
  using K = VelmontIoFinalizerError::Kind;
  TrapdoorTotal trapdoors;
  for (const auto& s : bundle.spends) {
    // The key is a sum over all items, so a single missing rcv makes it impossible to compute, and
    // zero cannot stand in for it.
    if (!s.rcv) return platform::err(VelmontIoFinalizerError{K::MissingValueCommitTrapdoor});
    trapdoors = trapdoor_total_add(trapdoors, *s.rcv);
  }
  for (const auto& o : bundle.outputs) {
    if (!o.rcv) return platform::err(VelmontIoFinalizerError{K::MissingValueCommitTrapdoor});
    trapdoors = trapdoor_total_sub(trapdoors, *o.rcv);
  }
  auto bsk = trapdoor_total_to_bsk(trapdoors);

  CommitmentTotal total;
  for (const auto& s : bundle.spends) commitment_total_add_assign(total, s.cv);
  for (const auto& o : bundle.outputs) commitment_total_sub_assign(total, o.cv);
  auto balance = value_sum_to_i64(bundle.value_sum);
  if (!balance) return platform::err(VelmontIoFinalizerError{K::InvalidValueSum});
  // Takes the claimed value off the commitment total, which leaves only the blinding part if the
  // claim is true. If a spend of 10 and an output of 7 came with a value_sum of 4 instead of 3,
  // one unit of value would remain and the keys would differ.
  const auto bvk = commitment_total_to_bvk(total, *balance);
  if (!(bvk == bsk.verification_key()) ||
      !ternak::ternak_point_ct_eq(bvk.point(), bsk.verification_key().point()).to_bool_vartime())
    return platform::err(VelmontIoFinalizerError{K::ValueCommitMismatch});

  bundle.bsk.reset();  // the old key wipes itself
  bundle.bsk = bsk;

  for (auto& s : bundle.spends) {
    std::optional<SpendAuthorizingKey> key = std::move(s.dummy_auth_key);
    // Moving from an optional leaves it engaged, so the reset is what really removes the key. It
    // happens before signing, which means the key is gone from the bundle even if signing fails.
    s.dummy_auth_key.reset();
    // Spends without a dummy key belong to someone else and are left for pcdt_velmont_sign_spend.
    if (!key) continue;
    auto r = sign_pcdt_spend(s, *key, sighash, rng);
    // Stops at the first failure. By then the binding key is already set and earlier dummies have
    // been signed.
    if (!r.ok()) return platform::err(VelmontIoFinalizerError{K::DummySignature, r.error()});
  }
  return {};
}

// Entry point for the owner of a real spend. It may be called before or after finalising, because
// it needs only alpha, rk and the right ask; a second call replaces the earlier signature.
platform::Status<VelmontSignerError> pcdt_velmont_sign_spend(PcdtSpend& spend, const SpendAuthorizingKey& ask,
                                                            std::span<const std::uint8_t, 32> sighash,
                                                            RandomSource& rng) {
  return sign_pcdt_spend(spend, ask, sighash, rng);
}

// Builds the final bundle and leaves the PCDT unchanged. Proofs and spend signatures are copied
// without being verified, so this step shows only that they are present. Nothing to send gives an
// empty optional.
platform::Result<std::optional<AuthorizedBundle>, VelmontTxExtractorError> pcdt_velmont_extract(
    const PcdtBundle& bundle, std::span<const std::uint8_t, 32> sighash, RandomSource& rng) {
  using E = VelmontTxExtractorError;
  auto balance = value_sum_to_value_balance(bundle.value_sum);
  if (!balance) return platform::err(E::ValueSumOutOfRange);
  if (bundle.spends.empty() && bundle.outputs.empty()) return std::optional<AuthorizedBundle>();
  AuthorizedBundle out;
  out.value_balance = *balance;
  for (const auto& s : bundle.spends) {
    if (!s.zkproof) return platform::err(E::MissingProof);
    if (!s.spend_auth_sig) return platform::err(E::MissingSpendAuthSig);
    // The anchor comes from the bundle, as a PCDT spend stores none of its own.
    out.spends.push_back(SpendDescription{s.cv, bundle.anchor, s.nullifier, s.rk, *s.zkproof, *s.spend_auth_sig});
  }
  for (const auto& o : bundle.outputs) {
    if (!o.zkproof) return platform::err(E::MissingProof);
    out.outputs.push_back(
        OutputDescription{o.cv, o.cmu.inner, o.ephemeral_key, o.enc_ciphertext, o.out_ciphertext, *o.zkproof});
  }
  // Tested after all items, so a missing proof or signature is reported ahead of a bundle that was
  // never finalised. The sighash should be the one the spends were signed with, since one
  // transaction has one such hash.
  if (!bundle.bsk) return platform::err(E::MissingBindingSignatureSigningKey);
  out.binding_sig = bundle.bsk->sign(sighash, rng);
  return std::optional<AuthorizedBundle>(std::move(out));
}

}  // namespace velmont_crypto
