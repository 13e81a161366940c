/*
 * Gathers the spends and outputs of one bundle, pads them with zero-value dummies, shuffles them
 * and turns them into either an unproven bundle or a PCDT. add_spend and add_output queue items
 * and keep a running balance; build and build_for_pcdt then hand both queues to run_core, which
 * empties them, so a builder is good for one build. build looks up spending keys and fills
 * circuits, while build_for_pcdt works from viewing keys and leaves proving and signing to the
 * PCDT steps. Spends count as plus and outputs as minus in the value, trapdoor and commitment
 * totals alike, and the binding key depends on that. After the spends are signed,
 * velmont_apply_binding_signature checks the totals again and completes the bundle.
 */
#include "velmont_crypto/builder.hpp"

#include <algorithm>
#include <utility>

#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "platform/wipe.hpp"
#include "velmont_crypto/builder/pcdt.hpp"

#include "../wiped.hpp"

namespace velmont_crypto {

namespace {

using wiped_detail::WipedBytes;
using wiped_detail::WipedScalar;

// Panics instead of returning an error, so it suits roots and anchors only. Sibling nodes handed
// in by a caller are decoded in prepare_spend_circuit, which reports failure through its return
// value.
ternak::TernakBase node_base(const Node& n) {
  auto b = ternak::ternak_base_from_bytes(n.repr);
  if (!b) platform::panic("computed tree nodes are canonical");
  return *b;
}

}  // namespace

// ---- randomness --------------------------------------------------------------------------------------------

std::uint64_t velmont_random_below_vartime(RandomSource& rng, std::uint64_t bound) {
  // A zero bound would divide by zero when the limit is computed. shuffle_in_place passes i + 1,
  // so it never gets here with zero.
  BRELM_ASSERT(bound > 0, "a random index needs a non-empty range");
  // Reject the top partial block so that every residue is equally likely.
  const std::uint64_t limit = bound * (UINT64_MAX / bound);
  // With bound 10 the limit is 18446744073709551610, so the six highest 64-bit values are drawn
  // again. The loop count depends on the random values, hence the vartime in the name; do not use
  // it where that timing must stay hidden.
  for (;;) {
    std::array<std::uint8_t, 8> b{};
    rng.fill(b);
    std::uint64_t v = 0;
    // Byte 0 ends up lowest, whatever the byte order of the host, so the same random stream gives
    // the same index on each platform.
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[static_cast<std::size_t>(i)];
    if (v < limit) return v % bound;
  }
}

// ---- errors and bundle types ------------------------------------------------------------------------------

std::string_view to_message(VelmontBuilderError e) {
  switch (e) {
    case VelmontBuilderError::AnchorMismatch: return "Anchor mismatch (anchors for all spends must be equal)";
    case VelmontBuilderError::BindingSig: return "Failed to create bindingSig";
    case VelmontBuilderError::DuplicateSignature: return "Signature valid for more than one input";
    case VelmontBuilderError::InvalidAddress: return "Invalid address";
    case VelmontBuilderError::InvalidAmount: return "Invalid amount";
    case VelmontBuilderError::InvalidExternalSignature: return "External signature was invalid";
    case VelmontBuilderError::MissingSignatures: return "Required signatures were missing during build";
    case VelmontBuilderError::MissingSpendingKey: return "A required spending key was not provided";
    case VelmontBuilderError::PcdtRequiresDrp212: return "PCDTs require that DRP 212 is enforced for outputs";
    case VelmontBuilderError::SpendProof: return "Failed to create Velmont spend proof";
    case VelmontBuilderError::BundleTypeNotSatisfiable:
      return "Bundle structure did not conform to requested bundle type.";
    case VelmontBuilderError::WrongSpendingKey: return "The wrong spending key was provided";
  }
  // There is no default case, so a compiler can warn when a new enumerator lacks a message. A
  // value without a case gives an empty view.
  return "";
}

std::string_view debug_name(VelmontBuilderError e) {
  switch (e) {
    case VelmontBuilderError::AnchorMismatch: return "AnchorMismatch";
    case VelmontBuilderError::BindingSig: return "BindingSig";
    case VelmontBuilderError::DuplicateSignature: return "DuplicateSignature";
    case VelmontBuilderError::InvalidAddress: return "InvalidAddress";
    case VelmontBuilderError::InvalidAmount: return "InvalidAmount";
    case VelmontBuilderError::InvalidExternalSignature: return "InvalidExternalSignature";
    case VelmontBuilderError::MissingSignatures: return "MissingSignatures";
    case VelmontBuilderError::MissingSpendingKey: return "MissingSpendingKey";
    case VelmontBuilderError::PcdtRequiresDrp212: return "PcdtRequiresDrp212";
    case VelmontBuilderError::SpendProof: return "SpendProof";
    case VelmontBuilderError::BundleTypeNotSatisfiable: return "BundleTypeNotSatisfiable";
    case VelmontBuilderError::WrongSpendingKey: return "WrongSpendingKey";
  }
  return "";
}

// Coinbase is tested first, so require_bundle has no effect on its byte. The three results 0, 1
// and 2 are what decode reads back; change both together.
std::uint8_t BundleType::encode() const {
  if (kind == Kind::Coinbase) return 2;
  return require_bundle ? 1 : 0;
}

// Inverse of encode. A byte above 2 gives nullopt rather than falling back to some default type.
std::optional<BundleType> BundleType::decode(std::uint8_t b) {
  switch (b) {
    case 0: return ordinary(false);
    case 1: return ordinary(true);
    case 2: return coinbase();
    default: return std::nullopt;
  }
}

// ---- pending and prepared items ------------------------------------------------------------------------------

PendingOutput::~PendingOutput() {
  if (ovk) platform::secure_wipe(ovk->data(), ovk->size());
}

// alpha ties the published rk to the spender's own key, so it is cleared from memory when the
// signing state goes away.
SpendSigningState::~SpendSigningState() { platform::secure_wipe(&alpha, sizeof alpha); }

// Builds a spend of a note worth zero under a fresh random key. The expanded key is stored as
// dummy_key, and its presence is what later marks the spend as a dummy: build skips the key lookup
// and signing can be done without the caller. The path is random too, so its root is not the
// builder's anchor.
PendingSpend make_dummy_spend(RandomSource& rng) {
  ExtendedSpendingKey key = velmont_random_extsk(rng);
  auto [index, address] = velmont_extsk_default_address(key);
  (void)index;
  WipedBytes<32> seed;
  rng.fill(seed.v);
  Note note(address, NoteValue::zero(), Rseed::after_drp212(seed.v));
  AuthPath path = random_auth_path(rng);
  return PendingSpend{velmont_fvk_from_expanded(key.expsk()), note, std::move(path), key.expsk()};
}

// Builds a zero-value output to a random address that nobody holds the key for. The outer loop
// exists because some diversifiers give no address; a failed try starts over with a new
// diversifier and a new key.
PendingOutput make_dummy_output(RandomSource& rng) {
  for (;;) {
    Diversifier d;
    rng.fill(d.bytes);
    std::optional<IncomingViewingKey> ivk;
    while (!ivk) {
      WipedBytes<32> b;
      rng.fill(b.v);
      // Clears the top five bits of the last byte, which leaves a 251-bit number. The decoder may
      // still refuse it, so the loop draws again until a key comes out.
      b.v[31] &= 0x07;
      ivk = velmont_ivk_from_bytes32(b.v);
    }
    auto address = velmont_ivk_address(*ivk, d);
    // The key has done its work once the address is derived, so it is wiped on each round,
    // including those where no address came out.
    platform::secure_wipe(&*ivk, sizeof *ivk);
    if (address) return PendingOutput{std::nullopt, *address, NoteValue::zero(), Memo{}};
  }
}

// rcv is the blinding factor of this spend's value commitment. It is drawn once and kept with the
// spend, because the commitment, the circuit and the binding key must all use the same one.
PreparedSpend draw_spend_randomness(PendingSpend spend, RandomSource& rng) {
  WipedScalar rcv{velmont_random_scalar(rng)};
  return PreparedSpend{std::move(spend), ValueCommitTrapdoor(rcv.v)};
}

// Picks the form of note randomness: with DRP 212 off a random scalar is used directly, otherwise
// a 32-byte seed from which the scalar is later derived through velmont_rseed_rcm. rcv is drawn
// afterwards in both cases.
PreparedOutput draw_output_randomness(PendingOutput output, Drp212Enforcement drp212, RandomSource& rng) {
  Rseed rseed;
  if (drp212 == Drp212Enforcement::Off) {
    WipedScalar rcm{velmont_random_scalar(rng)};
    rseed = Rseed::before_drp212(rcm.v);
  } else {
    WipedBytes<32> seed;
    rng.fill(seed.v);
    rseed = Rseed::after_drp212(seed.v);
  }
  WipedScalar rcv{velmont_random_scalar(rng)};
  return PreparedOutput{std::move(output), rseed, ValueCommitTrapdoor(rcv.v)};
}

// Compares the 96-byte encoding of the full viewing key, so all of its parts must agree, not just
// the spend part. The first match wins, which makes duplicate keys harmless. No match gives
// nullopt, which build_spend_description reports as MissingSpendingKey.
std::optional<ProofGenerationKey> find_spend_key(const PendingSpend& spend, std::span<const ExtendedSpendingKey> keys) {
  WipedBytes<96> want;
  want.v = velmont_fvk_to_bytes(spend.fvk);
  for (const auto& key : keys) {
    WipedBytes<96> have;
    have.v = velmont_fvk_to_bytes(key.expsk().fvk());
    if (platform::ct_equal(want.v.data(), have.v.data(), want.v.size())) return velmont_expanded_proof_key(key.expsk());
  }
  return std::nullopt;
}

// Collects the private inputs for one spend proof. Returns nullopt if the diversifier has no
// address under this key, the path has the wrong length or a sibling does not decode; it never
// returns a partly filled circuit.
std::optional<SpendCircuit> prepare_spend_circuit(const ProofGenerationKey& pgk, const Diversifier& d,
                                                  const Rseed& rseed, NoteValue value, const TernakScalar& alpha,
                                                  const ValueCommitTrapdoor& rcv, const ternak::TernakBase& anchor,
                                                  const AuthPath& path) {
  const ViewingKey vk = velmont_proof_key_viewing_key(pgk);
  auto address = velmont_ivk_address(vk.ivk(), d);
  if (!address) return std::nullopt;
  // The loop below reads exactly kSpendTreeDepth siblings, so a shorter path would be read past
  // its end.
  if (path.siblings().size() != kSpendTreeDepth) return std::nullopt;
  SpendCircuit c;
  c.value_commitment_opening = ValueCommitmentOpening{value, rcv};
  c.proof_generation_key = pgk;
  c.payment_address = *address;
  c.commitment_randomness = velmont_rseed_rcm(rseed);
  c.ar = alpha;
  c.anchor = anchor;
  for (std::size_t i = 0; i < kSpendTreeDepth; ++i) {
    auto sibling = ternak::ternak_base_from_bytes(path.siblings()[i].repr);
    if (!sibling) return std::nullopt;  // a path from outside with a non-canonical node proves nothing
    // Bit i of the position tells on which side the node lies at level i, counted from the leaf.
    // Position 5 is binary 101, so levels 0 and 2 get true and level 1 and everything above get
    // false.
    c.auth_path[i] = AuthPathStep{*sibling, ((path.position() >> i) & 1) != 0};
  }
  return c;
}

// ---- descriptions ----------------------------------------------------------------------------------------------

platform::Result<UnprovenSpend, VelmontBuilderError> build_spend_description(const PreparedSpend& prepared,
                                                                             const std::optional<ProofGenerationKey>& key,
                                                                             RandomSource& rng) {
  const PendingSpend& spend = prepared.spend;
  const bool dummy = spend.dummy_key.has_value();
  // Exactly one source of the key is allowed. A dummy brings its own, so a key passed with it is
  // an error, and a real spend must be given one.
  if (dummy && key) return platform::err(VelmontBuilderError::WrongSpendingKey);
  if (!dummy && !key) return platform::err(VelmontBuilderError::MissingSpendingKey);
  const ProofGenerationKey pgk = key ? *key : velmont_expanded_proof_key(*spend.dummy_key);

  const ViewingKey vk = velmont_proof_key_viewing_key(pgk);
  const bool ak_eq = platform::ct_equal(vk.ak().bytes().bytes.data(), spend.fvk.vk.ak().bytes().bytes.data(), 32);
  const bool nk_eq = ternak::ternak_point_ct_eq(vk.nk().p, spend.fvk.vk.nk().p).to_bool_vartime();
  // Both comparisons have run by now, and the single & joins them without a branch on which half
  // differed. Without this check a foreign key would give an rk and nullifier that do not belong
  // to the note.
  if (!(ak_eq & nk_eq)) return platform::err(VelmontBuilderError::WrongSpendingKey);

  // A fresh alpha for each description makes rk look unrelated to the key behind it. The same
  // value goes into rk, the circuit and the signing state; if they differed, the proof or the
  // signature would not fit rk.
  WipedScalar alpha{velmont_random_scalar(rng)};
  const Note& note = spend.note;
  ValueCommitment cv = value_commitment(note.value(), prepared.rcv);
  RedTernakVerificationKey rk = velmont_randomize_spend_validating_key(pgk.ak, alpha.v);
  Nullifier nf = velmont_note_nullifier(note, vk.nk(), spend.path.position());
  // The anchor is computed from the note and its path, not copied from the builder. For a real
  // spend run_core has already matched the two; a dummy gets the root of its own random path.
  const ternak::TernakBase anchor = node_base(auth_path_root(spend.path, velmont_note_cmu(note).to_node()));

  auto circuit = prepare_spend_circuit(pgk, note.recipient().diversifier(), note.rseed(), note.value(), alpha.v,
                                       prepared.rcv, anchor, spend.path);
  if (!circuit) return platform::err(VelmontBuilderError::SpendProof);

  std::optional<SpendAuthorizingKey> dummy_ask;
  // Only a dummy carries its signing key along. For a real spend this stays empty, so its
  // signature has to come from outside.
  if (dummy) dummy_ask = spend.dummy_key->ask();
  return UnprovenSpend{cv, anchor, nf, rk, std::move(*circuit),
                       SpendSigningState{std::move(dummy_ask), pgk.ak, alpha.v, std::nullopt}};
}

namespace {

// The public half of an output, shared by the unproven and the PCDT form so that both are
// encrypted in the same way.
struct EncryptedOutput {
  ValueCommitment cv;
  ExtractedNoteCommitment cmu;
  EphemeralKeyBytes epk{};
  EncCiphertext enc{};
  OutCiphertext out{};
};

EncryptedOutput encrypt_output(const PendingOutput& o, const Note& note, const ValueCommitTrapdoor& rcv,
                               const TernakScalar& esk, RandomSource& rng) {
  EncryptedOutput r;
  VelmontNoteEncryption ne(o.ovk, note, o.memo, esk);
  r.epk = ne.epk_bytes();
  r.cv = value_commitment(note.value(), rcv);
  r.cmu = velmont_note_cmu(note);
  r.enc = ne.encrypt_note_plaintext();
  // Must come after cv and cmu are set, since the outgoing ciphertext is computed from both.
  // Calling it earlier would use default values.
  r.out = ne.encrypt_outgoing_plaintext(r.cv, r.cmu, rng);
  return r;
}

}  // namespace

// The esk used for the ciphertexts is also given to the circuit, because the proof has to speak
// about the same ephemeral key that is published. The note randomness likewise comes from the one
// prepared rseed on both sides.
UnprovenOutput build_output_description(const PreparedOutput& prepared, RandomSource& rng) {
  const PendingOutput& o = prepared.output;
  Note note(o.to, o.value, prepared.rseed);
  WipedScalar esk{velmont_note_esk(prepared.rseed, rng)};
  EncryptedOutput e = encrypt_output(o, note, prepared.rcv, esk.v, rng);

  OutputCircuit c;
  c.value_commitment_opening = ValueCommitmentOpening{o.value, prepared.rcv};
  c.payment_address = o.to;
  c.commitment_randomness = velmont_rseed_rcm(prepared.rseed);
  c.esk = esk.v;
  return UnprovenOutput{e.cv, e.cmu, e.epk, e.enc, e.out, std::move(c)};
}

// PCDT counterpart of build_spend_description. It needs no spending key: cv, nullifier and rk
// follow from the viewing key, the note and a fresh alpha, and alpha is stored so that a signer
// can later rebuild the matching key.
PcdtSpend spend_to_pcdt(const PreparedSpend& prepared, RandomSource& rng) {
  const PendingSpend& spend = prepared.spend;
  WipedScalar alpha{velmont_random_scalar(rng)};
  PcdtSpend s{
      .cv = value_commitment(spend.note.value(), prepared.rcv),
      .nullifier = velmont_note_nullifier(spend.note, spend.fvk.vk.nk(), spend.path.position()),
      .rk = velmont_randomize_spend_validating_key(spend.fvk.vk.ak(), alpha.v),
  };
  s.recipient = spend.note.recipient();
  s.value = spend.note.value();
  s.rseed = spend.note.rseed();
  s.rcv = prepared.rcv;
  s.witness = spend.path;
  s.alpha = alpha.v;
  // A dummy has no outside owner to supply keys, so its proof key and signing key travel with it.
  // Real spends leave both fields empty here.
  if (spend.dummy_key) {
    s.proof_generation_key = velmont_expanded_proof_key(*spend.dummy_key);
    s.dummy_auth_key = spend.dummy_key->ask();
  }
  return s;
}

PcdtOutput output_to_pcdt(const PreparedOutput& prepared, RandomSource& rng) {
  // Raw PCDT outputs have no field for the older kind of randomness, so such an output could not
  // be written out again. build_for_pcdt refuses that mode beforehand, which makes this a broken
  // invariant, not a user error.
  if (prepared.rseed.kind != Rseed::Kind::AfterDrp212)
    platform::panic("Builder::build_for_pcdt should prevent pre-DRP 212 outputs");
  const PendingOutput& o = prepared.output;
  Note note(o.to, o.value, prepared.rseed);
  WipedScalar esk{velmont_note_esk(prepared.rseed, rng)};
  EncryptedOutput e = encrypt_output(o, note, prepared.rcv, esk.v, rng);
  PcdtOutput p{.cv = e.cv, .cmu = e.cmu, .ephemeral_key = e.epk, .enc_ciphertext = e.enc, .out_ciphertext = e.out};
  p.recipient = o.to;
  p.value = o.value;
  p.rseed = prepared.rseed;
  p.rcv = prepared.rcv;
  return p;
}

// Adds spend commitments, subtracts output commitments and takes away the public balance. If the
// hidden values really add up to that balance, only the blinding part is left, and that is the
// public key of bsk. With a spend of 10 and outputs of 7 and 0, this holds for a balance of 3 and
// fails for any other.
bool velmont_binding_key_opens(const ProvenBundle& bundle) {
  CommitmentTotal total;
  for (const auto& s : bundle.spends) commitment_total_add_assign(total, s.cv);
  for (const auto& o : bundle.outputs) commitment_total_sub_assign(total, o.cv);
  return commitment_total_to_bvk(total, bundle.value_balance) == bundle.bsk.verification_key();
}

// Copies the public fields into the final form and stops at the first spend without a signature.
// The binding signature is stored as given and not checked here.
platform::Result<AuthorizedBundle, VelmontBuilderError> velmont_assemble_authorized(const ProvenBundle& bundle,
                                                                                   const reddsa::Signature& binding_sig) {
  AuthorizedBundle out;
  out.value_balance = bundle.value_balance;
  for (const auto& s : bundle.spends) {
    if (!s.signing.spend_auth_sig) return platform::err(VelmontBuilderError::MissingSignatures);
    out.spends.push_back(SpendDescription{s.cv, s.anchor, s.nullifier, s.rk, s.proof, *s.signing.spend_auth_sig});
  }
  for (const auto& o : bundle.outputs)
    out.outputs.push_back(
        OutputDescription{o.cv, o.cmu.inner, o.ephemeral_key, o.enc_ciphertext, o.out_ciphertext, o.proof});
  out.binding_sig = binding_sig;
  return out;
}

platform::Result<AuthorizedBundle, VelmontBuilderError> velmont_apply_binding_signature(
    const ProvenBundle& bundle, std::span<const std::uint8_t, 32> sighash, RandomSource& rng) {
  // Tests that the signatures are present before the binding key is used, so an incomplete bundle
  // is never signed as a whole.
  for (const auto& s : bundle.spends)
    if (!s.signing.spend_auth_sig) return platform::err(VelmontBuilderError::MissingSignatures);
  // A bundle whose commitments no longer match its key would carry a binding signature that never verifies.
  if (!velmont_binding_key_opens(bundle)) return platform::err(VelmontBuilderError::BindingSig);
  return velmont_assemble_authorized(bundle, bundle.bsk.sign(sighash, rng));
}

// ---- the builder -------------------------------------------------------------------------------------------

struct VelmontBuilder::Core {
  std::vector<PreparedSpend> spends;
  std::vector<PreparedOutput> outputs;
  VelmontBuildMetadata metadata;
  ValueSum value_sum;
};

VelmontBuilder::VelmontBuilder(Drp212Enforcement drp212, BundleType bundle_type, const Node& anchor)
    : drp212_(drp212), bundle_type_(bundle_type), anchor_(anchor) {}

// Checks the note against the anchor at once, so a stale path is reported on the call that added
// it. A rejected spend is not queued.
platform::Status<VelmontBuilderError> VelmontBuilder::add_spend(const FullViewingKey& fvk, const Note& note,
                                                               const AuthPath& path) {
  if (bundle_type_.kind == BundleType::Kind::Coinbase) return platform::err(VelmontBuilderError::BundleTypeNotSatisfiable);
  if (!velmont_spend_matches_anchor(note.value().inner(), velmont_note_cmu(note).to_node(), path, anchor_))
    return platform::err(VelmontBuilderError::AnchorMismatch);
  auto sum = value_sum_add(value_balance_, note.value());
  if (!sum) return platform::err(VelmontBuilderError::InvalidAmount);
  value_balance_ = *sum;
  // The running sum has a wider range than the signed 64-bit balance a bundle can use, so adding
  // without overflow is not enough and the range is tested separately.
  if (!value_sum_to_i64(value_balance_)) return platform::err(VelmontBuilderError::InvalidAmount);
  spends_.push_back(PendingSpend{fvk, note, path, std::nullopt});
  return {};
}

// Subtracts from the same balance, which may go below zero: an output of 5 gives -5, and a later
// spend of 8 brings it to 3. Spends and outputs can therefore be added in any order.
platform::Status<VelmontBuilderError> VelmontBuilder::add_output(const std::optional<std::array<std::uint8_t, 32>>& ovk,
                                                                const PaymentAddress& to, NoteValue value,
                                                                const Memo& memo) {
  auto sum = value_sum_sub(value_balance_, value);
  if (!sum) return platform::err(VelmontBuilderError::InvalidAmount);
  value_balance_ = *sum;
  if (!value_sum_to_i64(value_balance_)) return platform::err(VelmontBuilderError::InvalidAmount);
  outputs_.push_back(PendingOutput{ovk, to, value, memo});
  return {};
}

namespace {

// Fisher-Yates: position i swaps with a uniform position in 0..i, so every order is equally likely.
template <class T>
void shuffle_in_place(std::vector<T>& items, RandomSource& rng) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The bound i + 1 includes i itself, so an item may stay where it is. For three items the
    // choices are 1, 2 and 3, giving 6 equally likely results for 6 orders.
    const std::size_t j = static_cast<std::size_t>(velmont_random_below_vartime(rng, i + 1));
    if (i != j) std::swap(items[i], items[j]);
  }
}

}  // namespace

// Shared first half of both builds: check, pad, shuffle, draw randomness and sum. The order
// matters, since anchors are checked before dummies with random paths join the list, and positions
// are recorded only after the shuffle.
platform::Result<VelmontBuilder::Core, VelmontBuilderError> VelmontBuilder::run_core(Drp212Enforcement drp212,
                                                                                     RandomSource& rng) {
  const bool coinbase = bundle_type_.kind == BundleType::Kind::Coinbase;
  if (coinbase) {
    if (!spends_.empty()) return platform::err(VelmontBuilderError::BundleTypeNotSatisfiable);
  } else {
    for (const auto& s : spends_)
      if (!velmont_spend_matches_anchor(s.note.value().inner(), velmont_note_cmu(s.note).to_node(), s.path, anchor_))
        return platform::err(VelmontBuilderError::AnchorMismatch);
  }

  const std::size_t s = spends_.size(), o = outputs_.size();
  std::size_t num_spends = 0, num_outputs = o;
  if (!coinbase) {
    const bool req = bundle_type_.require_bundle;
    // Padding hides how few real items there are. One output alone becomes 0 spends and 2 outputs;
    // one spend alone becomes 1 and 2; nothing at all stays 0 and 0 unless a bundle is required,
    // which gives 1 and 2. Coinbase bundles skip this and keep exactly their own outputs.
    num_spends = (req || s > 0) ? std::max<std::size_t>(s, 1) : 0;
    num_outputs = (req || s > 0 || o > 0) ? std::max<std::size_t>(o, 2) : 0;
  }
  BRELM_ASSERT(o <= num_outputs, "the output count covers every output added");

  Core core;
  core.metadata.spend_positions.assign(s, 0);
  core.metadata.output_positions.assign(o, 0);

  std::vector<std::pair<std::size_t, PendingSpend>> spends;
  spends.reserve(num_spends);
  // Each item is tagged with its index in the order added. Dummies appended later get tags from s
  // upwards, so after shuffling a tag below s still identifies a real spend. Outputs work the same
  // way with o.
  for (std::size_t i = 0; i < s; ++i) spends.emplace_back(i, std::move(spends_[i]));
  spends_.clear();
  std::vector<std::pair<std::size_t, PendingOutput>> outputs;
  outputs.reserve(num_outputs);
  for (std::size_t i = 0; i < o; ++i) outputs.emplace_back(i, std::move(outputs_[i]));
  outputs_.clear();
  while (spends.size() < num_spends) spends.emplace_back(spends.size(), make_dummy_spend(rng));
  while (outputs.size() < num_outputs) outputs.emplace_back(outputs.size(), make_dummy_output(rng));

  shuffle_in_place(spends, rng);
  shuffle_in_place(outputs, rng);

  core.spends.reserve(spends.size());
  for (std::size_t i = 0; i < spends.size(); ++i) {
    if (spends[i].first < s) core.metadata.spend_positions[spends[i].first] = i;
    core.spends.push_back(draw_spend_randomness(std::move(spends[i].second), rng));
  }
  core.outputs.reserve(outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // With one real output and one dummy that trade places, the real one is found at i = 1 with
    // tag 0, so output_positions becomes {1}. Dummies are left out, as the caller never added
    // them.
    if (outputs[i].first < o) core.metadata.output_positions[outputs[i].first] = i;
    core.outputs.push_back(draw_output_randomness(std::move(outputs[i].second), drp212, rng));
  }

  // Summed afresh from the items that go into the bundle rather than taken from the running
  // balance. Dummies are worth zero and do not change the result.
  ValueSum sum;
  for (const auto& p : core.spends) {
    auto next = value_sum_add(sum, p.spend.note.value());
    if (!next) return platform::err(VelmontBuilderError::InvalidAmount);
    sum = *next;
  }
  for (const auto& p : core.outputs) {
    auto next = value_sum_sub(sum, p.output.value);
    if (!next) return platform::err(VelmontBuilderError::InvalidAmount);
    sum = *next;
  }
  core.value_sum = sum;
  return core;
}

// Returns an empty optional, not an error, when there is nothing to put in a bundle. Spends are
// described in core order, so the positions in the metadata hold for the finished bundle too.
platform::Result<std::optional<BuiltBundle>, VelmontBuilderError> VelmontBuilder::build(
    std::span<const ExtendedSpendingKey> keys, RandomSource& rng) && {
  auto core_r = run_core(drp212_, rng);
  if (!core_r) return platform::err(core_r.error());
  Core core = std::move(core_r).value();

  auto balance = value_sum_to_i64(core.value_sum);
  if (!balance) return platform::err(VelmontBuilderError::InvalidAmount);

  // The signs must match those of the commitment total below. The sum becomes the binding signing
  // key, and its public key equals the commitment total only if each rcv is counted like its cv.
  TrapdoorTotal trapdoors;
  for (const auto& p : core.spends) trapdoors = trapdoor_total_add(trapdoors, p.rcv);
  for (const auto& p : core.outputs) trapdoors = trapdoor_total_sub(trapdoors, p.rcv);

  BuiltBundle built{UnprovenBundle{{}, {}, 0, trapdoor_total_to_bsk(trapdoors)}, std::move(core.metadata)};
  UnprovenBundle& bundle = built.bundle;

  for (const auto& p : core.spends) {
    std::optional<ProofGenerationKey> key;
    // Dummies are not looked up, because build_spend_description refuses an outside key for them.
    if (!p.spend.dummy_key) key = find_spend_key(p.spend, keys);
    auto d = build_spend_description(p, key, rng);
    if (!d) return platform::err(d.error());
    bundle.spends.push_back(std::move(d).value());
  }
  for (const auto& p : core.outputs) bundle.outputs.push_back(build_output_description(p, rng));

  CommitmentTotal total;
  for (const auto& d : bundle.spends) commitment_total_add_assign(total, d.cv);
  for (const auto& d : bundle.outputs) commitment_total_sub_assign(total, d.cv);
  const auto bvk = commitment_total_to_bvk(total, *balance);
  const auto& expected = bundle.bsk.verification_key();
  // Checks before anything is proved that values, commitments and trapdoors agree. A mismatch
  // means a mistake in this code and not bad input, so it is asserted instead of returned.
  BRELM_ASSERT(bvk == expected && ternak::ternak_point_ct_eq(bvk.point(), expected.point()).to_bool_vartime(),
               "the binding verification key matches the binding signing key");

  auto value_balance = value_sum_to_value_balance(core.value_sum);
  if (!value_balance) return platform::err(VelmontBuilderError::InvalidAmount);
  bundle.value_balance = *value_balance;

  if (bundle.spends.empty() && bundle.outputs.empty()) return std::optional<BuiltBundle>{};
  return std::optional<BuiltBundle>(std::move(built));
}

// Takes no keys and sets no binding key; pcdt_velmont_finalise_io derives that later from the
// stored rcv values. An empty bundle is returned as such.
platform::Result<std::pair<PcdtBundle, VelmontBuildMetadata>, VelmontBuilderError> VelmontBuilder::build_for_pcdt(
    RandomSource& rng) && {
  if (drp212_ != Drp212Enforcement::On) return platform::err(VelmontBuilderError::PcdtRequiresDrp212);
  auto core_r = run_core(Drp212Enforcement::On, rng);
  if (!core_r) return platform::err(core_r.error());
  Core core = std::move(core_r).value();

  PcdtBundle bundle;
  bundle.spends.reserve(core.spends.size());
  for (const auto& p : core.spends) bundle.spends.push_back(spend_to_pcdt(p, rng));
  bundle.outputs.reserve(core.outputs.size());
  for (const auto& p : core.outputs) bundle.outputs.push_back(output_to_pcdt(p, rng));
  bundle.value_sum = core.value_sum;
  // One anchor serves the entire PCDT bundle, so the roots of the dummies' random paths are not
  // carried over.
  bundle.anchor = node_base(anchor_);
  return std::pair<PcdtBundle, VelmontBuildMetadata>(std::move(bundle), std::move(core.metadata));
}

}  // namespace velmont_crypto
