/*
 * Reads, measures and hashes action bundles in their byte form. The reader takes fields in wire
 * order from a ByteReader, decodes each one, and attaches the spend signatures in a later pass
 * because they are stored after the proof. Failures travel as IoResult values, and the first one
 * ends the read. The two digest classes spread a hash over several calls: create, then the add
 * calls in bundle order, then a single finish on an rvalue. Which flags are legal depends on the
 * pool and protocol version together.
 */
#include "tesmara/bundle.hpp"

#include <algorithm>
#include <cstring>

#include "platform/panic.hpp"

namespace tesmara {

std::string to_string(ValuePool p) { return p == ValuePool::Tesmara ? "Tesmara" : "Harvenel"; }

std::string to_string(ProtocolVersion p) {
  switch (p) {
    case ProtocolVersion::InsecureV1: return "InsecureV1";
    case ProtocolVersion::V2: return "V2";
    case ProtocolVersion::V3: return "V3";
  }
  // Reached only when p holds a value that matches none of the cases above.
  return "Unknown";
}

std::string to_string(ActionPartsError e) { return e == ActionPartsError::IdentityRk ? "IdentityRk" : "InvalidEpk"; }

std::string display_text(ActionPartsError e) {
  return e == ActionPartsError::IdentityRk ? "an Tesmara action with identity `rk` is not valid"
                                           : "an Tesmara action's `epk` is not a valid non-identity Moravi point";
}

// Works backwards from the message: action_of stores to_string(k) as the text of an InvalidData
// error, and this compares against the same names to swap in the longer wording. Other texts pass
// through unchanged, for example "non-canonical CompactSize", which is also InvalidData but
// matches neither name.
std::string action_read_error_text(const IoError& e) {
  if (e.kind == IoError::Kind::InvalidData) {
    for (const auto k : {ActionPartsError::IdentityRk, ActionPartsError::InvalidEpk})
      if (e.message == to_string(k)) return display_text(k);
  }
  return e.message;
}

// ---- Flags ----
bool tesmara_bundle_flags_check(Flags flags, BundleVersion version) noexcept {
  const bool v3 = version.protocol_version == ProtocolVersion::V3;
  // Harvenel is accepted only with V3, and there the cross-address flag may be on or off. For
  // Tesmara the version fixes that flag: it must be on before V3 and off at V3.
  if (version.value_pool == ValuePool::Harvenel) return v3;
  switch (version.protocol_version) {
    case ProtocolVersion::InsecureV1:
    case ProtocolVersion::V2: return flags.cross_address_enabled;
    case ProtocolVersion::V3: return !flags.cross_address_enabled;
  }
  return false;
}

// Bit 0 is spends, bit 1 is outputs, and bit 2 is cross-address, written for Harvenel alone.
// Tesmara leaves bit 2 clear because the version already implies the setting. With all three flags
// on, Harvenel V3 gives 1 | 2 | 4 = 7, while Tesmara V2 gives 3.
std::optional<std::uint8_t> flags_to_byte(Flags flags, BundleVersion version) noexcept {
  if (!tesmara_bundle_flags_check(flags, version)) return std::nullopt;
  std::uint8_t b = static_cast<std::uint8_t>((flags.spends_enabled ? 1 : 0) | (flags.outputs_enabled ? 2 : 0));
  if (version.value_pool == ValuePool::Harvenel && flags.cross_address_enabled) b |= 4;
  return b;
}

// For callers whose flags were already checked against the version: a mismatch is a programming
// error here, so it panics instead of returning an empty optional.
std::uint8_t flags_to_byte_checked(Flags flags, BundleVersion version) {
  const auto b = flags_to_byte(flags, version);
  if (!b) platform::panic("flags are validated against the bundle version at construction");
  return *b;
}

std::optional<Flags> flags_from_byte(std::uint8_t b, BundleVersion version) noexcept {
  // Bits 3 to 7 have no meaning, so a byte with any of them set is refused rather than silently
  // masked.
  if (b > 7) return std::nullopt;
  if (version.value_pool == ValuePool::Tesmara && (b & 4) != 0) return std::nullopt;
  // Tesmara bytes with bit 2 set are gone by now, so its cross-address flag comes from the version
  // alone. Byte 3 gives true under V2 and false under V3, the values tesmara_bundle_flags_check
  // demands.
  return Flags{(b & 1) != 0, (b & 2) != 0, (b & 4) != 0 || version.protocol_version != ProtocolVersion::V3};
}

// ---- I/O ----
IoStatus ByteReader::read_exact(std::span<std::uint8_t> out) {
  // The length is tested before anything is copied, so a short read leaves both the position and
  // the output untouched.
  if (remaining() < out.size()) return platform::err(IoError::unexpected_eof());
  // An empty span may carry a null pointer, which memcpy must not receive even for zero bytes.
  if (!out.empty()) std::memcpy(out.data(), data_.data() + pos_, out.size());
  pos_ += out.size();
  return {};
}

IoResult<std::uint8_t> ByteReader::read_u8() {
  std::uint8_t b = 0;
  BRELM_TRY_VOID(read_exact({&b, 1}));
  return b;
}

IoResult<std::uint64_t> ByteReader::read_u64_le() {
  std::uint8_t b[8];
  BRELM_TRY_VOID(read_exact(b));
  std::uint64_t v = 0;
  // Starts at the highest byte so that b[0] ends up lowest: bytes 01 02 followed by six zeros give
  // 0x0201 = 513.
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

IoResult<std::size_t> compact_size_encoded_size(std::uint64_t n) {
  if (n > kMaxCompactSize) return platform::err(IoError::invalid_input("CompactSize too large"));
  // Widths include the prefix byte: 252 takes 1 byte, 253 takes 3 and 65536 takes 5. The nine-byte
  // form is never returned, which is right only while kMaxCompactSize fits in 32 bits.
  if (n < 253) return std::size_t{1};
  if (n <= 0xFFFF) return std::size_t{3};
  return std::size_t{5};
}

// Size of a length prefix plus its payload: 300 bytes need 3 + 300 = 303.
IoResult<std::size_t> compact_bytes_encoded_size(std::size_t length) {
  auto n = compact_size_encoded_size(length);
  if (!n) return platform::err(std::move(n).error());
  return *n + length;
}

// A first byte below 253 is the value itself; 253, 254 and 255 announce 2, 4 or 8 little-endian
// bytes. The variable min holds the smallest number that needs the chosen width.
IoResult<std::uint64_t> read_compact_size(ByteReader& r) {
  auto first = r.read_u8();
  if (!first) return platform::err(std::move(first).error());
  std::uint64_t v = *first;
  std::uint64_t min = 0;
  std::size_t extra = 0;
  if (*first == 253) {
    extra = 2;
    min = 253;
  } else if (*first == 254) {
    extra = 4;
    min = 0x10000;
  } else if (*first == 255) {
    extra = 8;
    min = 0x100000000ULL;
  }
  if (extra != 0) {
    std::uint8_t b[8] = {};
    BRELM_TRY_VOID(r.read_exact(std::span<std::uint8_t>(b, extra)));
    v = 0;
    for (std::size_t i = extra; i-- > 0;) v = (v << 8) | b[i];
    // Keeps one encoding per value. Bytes 253, 44, 1 decode to 300 and pass, but 253, 100, 0
    // decode to 100, which fits in one byte, and are refused.
    if (v < min) return platform::err(IoError::invalid_data("non-canonical CompactSize"));
  }
  if (v > kMaxCompactSize) return platform::err(IoError::invalid_input("CompactSize too large"));
  return v;
}

// ---- Actions ----
bool epk_bytes_valid(const Bytes32& epk) noexcept {
  const CtOption<MoraviPoint> p = marso_curves::moravi_point_from_bytes(epk);
  // Both conditions are Choice values joined with &, so neither is skipped, and only the combined
  // answer becomes a bool.
  return (p.present & !p.value.is_identity()).to_bool_vartime();
}

namespace {
// The read length follows from the destination's type, so one helper serves the 32-byte fields,
// the ciphertexts and the 64-byte signatures.
template <std::size_t N>
IoStatus read_array(ByteReader& r, std::array<std::uint8_t, N>& out) {
  return r.read_exact(out);
}
}  // namespace

namespace {

// Each field's check and refusal, shared by the reader and the build from fields.
IoResult<ValueCommitment> action_cv(const Bytes32& b) {
  // The decoder returns a value with a presence flag, so the value may be used only after that
  // flag has been tested. The nullifier and cmx helpers follow the same pattern.
  const auto cv = ValueCommitment::from_bytes(b);
  if (!cv.has_value_vartime()) return platform::err(IoError::invalid_input("invalid Moravi point for value commitment"));
  return cv.value;
}
IoResult<Nullifier> action_nf(const Bytes32& b) {
  const auto nf = Nullifier::from_bytes(b);
  if (!nf.has_value_vartime()) return platform::err(IoError::invalid_input("invalid Moravi point for nullifier"));
  return nf.value;
}
IoResult<SpendAuthVerificationKey> action_rk(const Bytes32& b) {
  auto rk = SpendAuthVerificationKey::from_bytes(b);
  if (!rk.ok()) return platform::err(IoError::invalid_input("invalid verification key"));
  return std::move(rk).value();
}
IoResult<ExtractedNoteCommitment> action_cmx(const Bytes32& b) {
  const auto cmx = ExtractedNoteCommitment::from_bytes(b);
  if (!cmx.has_value_vartime()) return platform::err(IoError::invalid_input("invalid Moravi base for field cmx"));
  return cmx.value;
}
// Applies the rules that action_from_parts puts on the assembled action. The error's short name
// becomes the message, which action_read_error_text later recognises, so the two must keep using
// the same to_string.
IoResult<Action<platform::Unit>> action_of(const Nullifier& nf, const SpendAuthVerificationKey& rk,
                                           const ExtractedNoteCommitment& cmx, const TransmittedNoteCiphertext& note,
                                           const ValueCommitment& cv) {
  auto a = action_from_parts(nf, rk, cmx, note, cv, platform::Unit{});
  if (!a) return platform::err(IoError::invalid_data(to_string(a.error())));
  return std::move(a).value();
}

}  // namespace

// The buffer b is reused, so each field is decoded before the next read overwrites it. This also
// means the earliest bad field in wire order decides the error. After a failure the reader stays
// where it stopped, partway through the action.
IoResult<Action<platform::Unit>> tesmara_action_read(ByteReader& r) {
  Bytes32 b;
  BRELM_TRY_VOID(read_array(r, b));
  auto cv = action_cv(b);
  if (!cv) return platform::err(std::move(cv).error());
  BRELM_TRY_VOID(read_array(r, b));
  auto nf = action_nf(b);
  if (!nf) return platform::err(std::move(nf).error());
  BRELM_TRY_VOID(read_array(r, b));
  auto rk = action_rk(b);
  if (!rk) return platform::err(std::move(rk).error());
  BRELM_TRY_VOID(read_array(r, b));
  auto cmx = action_cmx(b);
  if (!cmx) return platform::err(std::move(cmx).error());
  TransmittedNoteCiphertext note;
  // These three parts are copied without a check of their own; a bad epk is reported by action_of
  // once the action is assembled.
  BRELM_TRY_VOID(read_array(r, note.epk_bytes));
  BRELM_TRY_VOID(read_array(r, note.enc_ciphertext));
  BRELM_TRY_VOID(read_array(r, note.out_ciphertext));
  return action_of(*nf, *rk, *cmx, note, *cv);
}

// Runs the same helpers in the same order as tesmara_action_read, so equal field bytes give the
// same first error whichever way the action arrives.
IoResult<Action<platform::Unit>> tesmara_action_from_fields(const Bytes32& cv_net, const Bytes32& nf_bytes,
                                                            const Bytes32& rk_bytes, const Bytes32& cmx_bytes,
                                                            const TransmittedNoteCiphertext& note) {
  auto cv = action_cv(cv_net);
  if (!cv) return platform::err(std::move(cv).error());
  auto nf = action_nf(nf_bytes);
  if (!nf) return platform::err(std::move(nf).error());
  auto rk = action_rk(rk_bytes);
  if (!rk) return platform::err(std::move(rk).error());
  auto cmx = action_cmx(cmx_bytes);
  if (!cmx) return platform::err(std::move(cmx).error());
  return action_of(*nf, *rk, *cmx, note, *cv);
}

// ---- Bundles ----
IoStatus tesmara_bundle_require_v3(BundleVersion version) {
  if (version.protocol_version != ProtocolVersion::V3)
    return platform::err(IoError::invalid_input("v6 Tesmara bundles require tesmara_v3 or harvenel_v3"));
  return {};
}

IoStatus tesmara_bundle_write_to_vec(const Bundle<Authorized>* bundle, std::vector<std::uint8_t>& out) {
  VecSink s{out};
  return tesmara_bundle_write(bundle, s);
}

IoStatus tesmara_bundle_write_v6_to_vec(const Bundle<Authorized>* bundle, std::vector<std::uint8_t>& out) {
  VecSink s{out};
  return tesmara_bundle_write_v6(bundle, s);
}

IoResult<std::size_t> tesmara_bundle_encoded_size(const Bundle<Authorized>* bundle) {
  // An absent bundle is encoded as a single zero count byte, which tesmara_bundle_read turns back
  // into an empty optional.
  if (!bundle) return std::size_t{1};
  (void)bundle->flags_byte();  // the same invariant check as the writer
  const std::size_t n = bundle->actions().size();
  auto count = compact_size_encoded_size(n);
  if (!count) return platform::err(std::move(count).error());
  auto proof = compact_bytes_encoded_size(bundle->authorization().proof.size());
  if (!proof) return platform::err(std::move(proof).error());
  // In wire order: count, actions, flags byte, value balance, anchor, length-prefixed proof, one
  // 64-byte signature per action and the binding signature. Two actions with a 300-byte proof give
  // 1 + 2 * kActionSize + 41 + 303 + 128 + 64.
  return *count + kActionSize * n + 1 + 8 + 32 + *proof + 64 * n + 64;
}

IoResult<std::size_t> tesmara_bundle_encoded_size_v6(const Bundle<Authorized>* bundle) {
  // A null bundle has no version to check and still measures one byte.
  if (bundle) BRELM_TRY_VOID(tesmara_bundle_require_v3(bundle->bundle_version()));
  return tesmara_bundle_encoded_size(bundle);
}

IoResult<std::optional<Bundle<Authorized>>> tesmara_bundle_read(ByteReader& r, BundleVersion version) {
  auto count = read_compact_size(r);
  if (!count) return platform::err(std::move(count).error());
  // A zero count is the entire encoding, so no flags or anchor follow. The empty optional is a
  // success and must not be confused with an error.
  if (*count == 0) return std::optional<Bundle<Authorized>>{};
  std::vector<Action<Signature>> actions;
  // Never trust the count for the allocation: at most what the remaining bytes can hold.
  actions.reserve(std::min<std::size_t>(*count, r.remaining() / kActionSize + 1));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto a = tesmara_action_read(r);
    if (!a) return platform::err(std::move(a).error());
    // The signature is a placeholder; the real one is filled in after the proof has been read.
    actions.push_back(a->with_authorization(Signature{}));
  }
  auto fb = r.read_u8();
  if (!fb) return platform::err(std::move(fb).error());
  // The version comes from the caller, not from the bytes, and the same flags byte can decode
  // differently under another version.
  const auto flags = flags_from_byte(*fb, version);
  if (!flags) return platform::err(IoError::invalid_input("invalid Tesmara flags"));
  auto vb = r.read_u64_le();
  if (!vb) return platform::err(std::move(vb).error());
  Bytes32 anchor_bytes;
  BRELM_TRY_VOID(read_array(r, anchor_bytes));
  const auto anchor = MerkleHashTesmara::from_bytes(anchor_bytes);
  if (!anchor.has_value_vartime()) return platform::err(IoError::invalid_input("invalid Tesmara anchor"));
  auto proof_len = read_compact_size(r);
  if (!proof_len) return platform::err(std::move(proof_len).error());
  // Must come before the resize: otherwise a large declared length in a short input would cause a
  // large allocation before the read failed.
  if (r.remaining() < *proof_len) return platform::err(IoError::unexpected_eof());
  Authorized auth;
  auth.proof.resize(*proof_len);
  BRELM_TRY_VOID(r.read_exact(auth.proof));
  std::array<std::uint8_t, 64> sig;
  // Signatures are matched to actions by position alone, so the vector must still be in wire
  // order.
  for (auto& a : actions) {
    BRELM_TRY_VOID(read_array(r, sig));
    a.authorization = Signature::from_bytes(sig);
  }
  BRELM_TRY_VOID(read_array(r, sig));
  auth.binding_signature = Signature::from_bytes(sig);
  // The balance was read as unsigned and is reinterpreted as two's complement, so eight 0xff bytes
  // become -1. Bytes after the binding signature stay in the reader for the caller.
  auto b = Bundle<Authorized>::from_parts(std::move(actions), *flags, static_cast<std::int64_t>(*vb), anchor.value,
                                          std::move(auth), version);
  if (!b) return platform::err(IoError::invalid_data("bundle flags are not valid for the bundle version"));
  return std::optional<Bundle<Authorized>>(std::move(*b));
}

// ---- Digests ----
const char* bundle_txid_personalization(ValuePool pool, bool v6_form) {
  if (pool == ValuePool::Tesmara) return v6_form ? "ZTxIdTesmaraH_v6" : "ZTxIdTesmaraHash";
  return "ZTxIdHarven_H_v6";
}

const char* bundle_auth_personalization(ValuePool pool, bool v6_form) {
  if (pool == ValuePool::Tesmara) return v6_form ? "ZTxAuthTesmaH_v6" : "ZTxAuthTesmaHash";
  return "ZTxAuthHarveH_v6";
}

namespace {
Bytes32 finish32(platform::Blake2b& h) {
  Bytes32 out;
  h.finalize(out.data());
  return out;
}
}  // namespace

// The three inner hashes are personalized by pool only. The v6 choice affects just the outer hash,
// made in finish.
BundleTxidHasher::BundleTxidHasher(ValuePool pool, bool v6_form)
    : pool_(pool),
      v6_(v6_form),
      compact_(blake2b256_with_personal(pool == ValuePool::Harvenel ? "ZTxIdHarActCH_v6" : "ZTxIdTesActCHash")),
      memo_(blake2b256_with_personal(pool == ValuePool::Harvenel ? "ZTxIdHarActMH_v6" : "ZTxIdTesActMHash")),
      noncompact_(blake2b256_with_personal(pool == ValuePool::Harvenel ? "ZTxIdHarActNH_v6" : "ZTxIdTesActNHash")) {}

std::optional<BundleTxidHasher> BundleTxidHasher::create(ValuePool pool, bool v6_form) {
  if (pool == ValuePool::Harvenel && !v6_form) return std::nullopt;
  return BundleTxidHasher(pool, v6_form);
}

// Feeds one action into all three running hashes, so actions must be added in bundle order. The
// enc ciphertext is cut into adjoining pieces of 52, 512 and 16 bytes, covering bytes 0 to 579
// once each.
void BundleTxidHasher::add_action(const Bytes32& nf, const Bytes32& cmx, const Bytes32& epk,
                                  std::span<const std::uint8_t, kEncCiphertextSize> enc, const Bytes32& cv_net,
                                  const Bytes32& rk, std::span<const std::uint8_t, kOutCiphertextSize> out) {
  compact_.update(nf).update(cmx).update(epk).update(enc.first<52>());
  memo_.update(enc.subspan<52, 512>());
  noncompact_.update(cv_net).update(rk).update(enc.subspan<564, 16>()).update(out);
}

// Callable only on an rvalue, since it finalizes the inner hashes and the object is spent
// afterwards.
Bytes32 BundleTxidHasher::finish(std::uint8_t flags_byte, std::int64_t value_balance, const Bytes32* anchor) && {
  platform::Blake2b h = blake2b256_with_personal(bundle_txid_personalization(pool_, v6_));
  h.update(finish32(compact_)).update(finish32(memo_)).update(finish32(noncompact_));
  h.update(&flags_byte, 1);
  std::uint8_t vb[8];
  // The cast to unsigned makes the shifts plain two's complement: -1 writes eight 0xff bytes, and
  // 256 writes 00 01 and then zeros.
  for (int i = 0; i < 8; ++i) vb[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value_balance) >> (8 * i));
  h.update(vb, 8);
  // The anchor belongs to this digest only in the older Tesmara form, where callers must pass it
  // for it to be covered. In the v6 form BundleAuthHasher::finish hashes it instead.
  if (pool_ == ValuePool::Tesmara && !v6_ && anchor) h.update(*anchor);
  return finish32(h);
}

BundleAuthHasher::BundleAuthHasher(ValuePool pool, bool v6_form)
    : v6_(v6_form), h_(blake2b256_with_personal(bundle_auth_personalization(pool, v6_form))) {}

std::optional<BundleAuthHasher> BundleAuthHasher::create(ValuePool pool, bool v6_form) {
  if (pool == ValuePool::Harvenel && !v6_form) return std::nullopt;
  return BundleAuthHasher(pool, v6_form);
}

Bytes32 BundleAuthHasher::finish(std::span<const std::uint8_t, 64> binding_sig, const Bytes32& anchor) && {
  h_.update(binding_sig);
  if (v6_) h_.update(anchor);
  return finish32(h_);
}

// The order fixes the digest: proof, spend signatures in action order, binding signature, then the
// anchor, which finish drops outside the v6 form. Empty when the pool does not have the requested
// form.
std::optional<Bytes32> tesmara_bundle_auth_digest(const Bundle<Authorized>& b, bool v6_form) {
  auto h = BundleAuthHasher::create(b.bundle_version().value_pool, v6_form);
  if (!h) return std::nullopt;
  h->add_proof(b.authorization().proof);
  for (const auto& a : b.actions()) h->add_spend_auth_sig(a.authorization.to_bytes());
  return std::move(*h).finish(b.authorization().binding_signature.to_bytes(), b.anchor().to_bytes());
}

// The digest of an absent bundle is the hash of no input under the personalization a present
// bundle would use, so it is constant for a given pool and form.
std::optional<Bytes32> bundle_txid_empty_digest(ValuePool pool, bool v6_form) {
  if (pool == ValuePool::Harvenel && !v6_form) return std::nullopt;
  platform::Blake2b h = blake2b256_with_personal(bundle_txid_personalization(pool, v6_form));
  return finish32(h);
}

std::optional<Bytes32> bundle_auth_empty_digest(ValuePool pool, bool v6_form) {
  if (pool == ValuePool::Harvenel && !v6_form) return std::nullopt;
  platform::Blake2b h = blake2b256_with_personal(bundle_auth_personalization(pool, v6_form));
  return finish32(h);
}

// ---- PCDT-side rules ----
std::uint8_t pcdt_tesmara_flags_byte(Flags flags, BundleVersion version) { return flags_to_byte_checked(flags, version); }

// With cross-address transfers enabled nothing is inspected, so missing recipients pass. Otherwise
// each action must carry both recipients, and they must be equal; the first action that fails
// decides the error. An empty list passes.
platform::Status<CrossAddressError> pcdt_tesmara_cross_address_check(bool cross_address_enabled,
                                                                     std::span<const PcdtActionRecipients> actions) {
  if (cross_address_enabled) return {};
  for (const auto& a : actions) {
    if (!a.spend_recipient || !a.output_recipient) return platform::err(CrossAddressError::MissingRecipient);
    if (!tesmara_address_eq(*a.spend_recipient, *a.output_recipient))
      return platform::err(CrossAddressError::DisallowedCrossAddressTransfer);
  }
  return {};
}

}  // namespace tesmara
