/*
 * Seals and opens the two ciphertexts of an action output: the note plaintext for the recipient,
 * and the pair of pk_d and esk that lets the sender read the output again. Sealing derives a key,
 * lays out a fixed-size plaintext, encrypts it and wipes both. The two ways of opening differ in
 * how they reach the note key and the recipient, then share one routine that decrypts, parses and
 * checks the note against the output's commitment and ephemeral key. A failed check on an output
 * gives an empty result, while wrong buffer sizes and cipher setup failures panic.
 */
#include "tesmara/action_encryption.hpp"

#include <openssl/evp.h>

#include <functional>
#include <memory>

#include "marso_curves/ctmul.hpp"
#include "platform/panic.hpp"
#include "platform/secret.hpp"
#include "platform/secure.hpp"
#include "tesmara/note_encryption.hpp"

namespace tesmara {

namespace {

using Secret32 = platform::SecretBytes<32>;

constexpr int kTagSize = 16;

// The fetched cipher is kept for the life of the process, so the provider lookup happens once;
// concurrent first callers wait on the static's initialisation.
const EVP_CIPHER* chacha20_poly1305() {
  static const EVP_CIPHER* c = [] {
    EVP_CIPHER* x = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    if (x == nullptr) platform::panic("OpenSSL has no ChaCha20-Poly1305");
    return x;
  }();
  return c;
}

// EVP_CIPHER_CTX_free also clears the key material in the context, so each way out of a scope
// drops it.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The nonce is constant, so a key must never seal two different plaintexts. The key derivations
// below keep to this by taking in the output's own epk.
Ctx new_ctx(const Bytes32& key, bool encrypt) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  static constexpr std::uint8_t kNonce[12] = {};
  if (!ctx || EVP_CipherInit_ex(ctx.get(), chacha20_poly1305(), nullptr, key.data(), kNonce, encrypt ? 1 : 0) != 1)
    platform::panic("ChaCha20-Poly1305 initialisation cannot fail");
  return ctx;
}

// RFC 8439 under an all-zero nonce and no associated data; out = ciphertext || tag.
void aead_seal(const Bytes32& key, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  if (out.size() != in.size() + kTagSize) platform::panic("sealed buffer carries the tag");
  Ctx ctx = new_ctx(key, true);
  int len = 0, fin = 0;
  // The tag can be read only after the final call, and it goes right behind the ciphertext: 64
  // bytes of plaintext fill an 80-byte buffer.
  if (EVP_CipherUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, out.data() + in.size()) != 1)
    platform::panic("ChaCha20-Poly1305 encryption of a fixed-size buffer cannot fail");
}

// False on a tag mismatch (out is then wiped).
[[nodiscard]] bool aead_open(const Bytes32& key, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  if (in.size() != out.size() + kTagSize) platform::panic("sealed buffer carries the tag");
  Ctx ctx = new_ctx(key, false);
  std::uint8_t tag[kTagSize];
  std::copy(in.end() - kTagSize, in.end(), tag);
  int len = 0, fin = 0;
  // The expected tag has to be set before the final call, which does the comparison. The update
  // has by then already written unauthenticated plaintext to out, which is why a failure wipes it.
  bool ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) == 1 &&
            EVP_CipherUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(out.size())) == 1 &&
            EVP_CipherFinal_ex(ctx.get(), out.data() + len, &fin) == 1;
  if (!ok) platform::secure_wipe(out.data(), out.size());
  return ok;
}

// The note's commitment (the one its opening formed) and its ephemeral key must be the output's.
bool note_matches_output(const ParsedNotePlaintext& p, const ActionOutputView& o) {
  // The commitment is public, so an ordinary comparison will do, and it spares the curve
  // multiplication for a note that does not fit.
  if (p.cmx.to_bytes() != o.cmx) return false;
  // The ephemeral secret follows from the note itself, so epk must equal [esk] g_d. A plaintext
  // with the right commitment but sealed under some other ephemeral secret is refused here.
  Fq esk = tesmara_note_esk(p.note);
  const Bytes32 epk = tesmara_point_to_bytes(tesmara_ka_derive_public(esk, p.g_d));
  platform::secure_wipe(&esk, sizeof(esk));
  return platform::ct_equal(epk.data(), o.epk_bytes.data(), epk.size());
}

// The identity is refused because each multiple of it is the identity again, so the shared secret
// would not depend on the viewing key. Variable time is fine for a public field.
std::optional<MoraviPoint> epk_of(const Bytes32& b) {
  const CtOption<MoraviPoint> p = tesmara_point_from_bytes(b);
  if (!p.has_value_vartime() || p.value.is_identity_vartime()) return std::nullopt;
  return p.value;
}

// The note of the output under `key`, checked against the output (the commitment and the ephemeral key).
std::optional<DecryptedOutput> open_note(NoteVersion version, const Bytes32& key, const ActionOutputView& o,
                                         const Rho& rho, const RecipientOf& recipient_of) {
  platform::SecretBytes<kNotePlaintextSize> pt;
  if (!aead_open(key, o.enc_ciphertext, pt.span_mut())) return std::nullopt;
  // Only the compact front part is parsed; the memo behind it plays no part in the checks and is
  // copied once they have passed.
  auto parsed = parse_note_plaintext(version, pt.span().subspan<0, kCompactNotePlaintextSize>(), rho, recipient_of);
  if (!parsed || !note_matches_output(*parsed, o)) return std::nullopt;
  DecryptedOutput out{std::move(parsed->note), std::move(parsed->recipient), {}, parsed->cm};
  std::copy(pt.data() + kCompactNotePlaintextSize, pt.data() + kNotePlaintextSize, out.memo.begin());
  return out;
}

}  // namespace

// Sealing and parsing both take the byte from here, so a V1 note read as another version fails at
// its first byte, 0x02 against 0x03.
std::uint8_t note_plaintext_lead_byte(NoteVersion v) noexcept { return v == NoteVersion::V1 ? 0x02 : 0x03; }

std::optional<ParsedNotePlaintext> parse_note_plaintext(
    NoteVersion version, std::span<const std::uint8_t, kCompactNotePlaintextSize> pt, const Rho& rho,
    const RecipientOf& recipient_of) {
  // The layout is the lead byte at 0, the diversifier at 1 to 11, the value at 12 to 19 in
  // little-endian order and the seed at 20 to 51. Value bytes 10 27 followed by six zeros read as
  // 0x2710, or 10,000.
  if (pt[0] != note_plaintext_lead_byte(version)) return std::nullopt;
  Diversifier d;
  std::copy(pt.begin() + 1, pt.begin() + 12, d.bytes.begin());
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(pt[12 + i]) << (8 * i);
  const Secret32 seed_bytes(pt.subspan<20, 32>());
  const std::optional<RandomSeed> seed = tesmara_rseed_from_bytes(seed_bytes.expose(), rho);
  if (!seed) return std::nullopt;
  // g_d is hashed once for the recipient, the commitment and the ephemeral key check.
  const MoraviPoint g_d = tesmara_diversify_hash(d.bytes);
  // The plaintext carries no pk_d, so the caller supplies it: the recipient computes it from g_d,
  // the sender takes it from the outgoing plaintext. A wrong one shows up later as a commitment
  // that differs from the output's.
  const std::optional<TesmaraAddress> recipient = recipient_of(d, g_d);
  if (!recipient) return std::nullopt;
  // The commitment is formed here once: its absence refuses the note, its value serves the output check. rho is
  // the action's nullifier, read with the transaction.
  Note note{*recipient, NoteValue{v}, rho, *seed, version};
  const CtOption<MoraviPoint> cm = tesmara_note_commitment_checked(note, g_d, RhoIs::Public);
  if (!cm.has_value_vartime()) return std::nullopt;
  return ParsedNotePlaintext{std::move(note), *recipient, ExtractedNoteCommitment::from_fp(extract_p(cm.value)),
                             cm.value, g_d};
}

// Takes the affine form so that callers with batch-normalised secrets skip the inversion. The
// order, secret first and then epk, is part of the key's definition; changing it would make
// existing ciphertexts unreadable.
Bytes32 tesmara_kdf_affine(const MoraviAffine& shared_secret, const Bytes32& epk_bytes) {
  const Secret32 ss(tesmara_affine_to_bytes(shared_secret));
  platform::Blake2b h = blake2b256_with_personal("Dravo_TesmaraKDF");
  h.update(ss.expose()).update(epk_bytes);
  Bytes32 key;
  h.finalize(key.data());
  return key;
}

Bytes32 tesmara_kdf(const MoraviPoint& shared_secret, const Bytes32& epk_bytes) {
  MoraviAffine a = tesmara_point_to_affine(shared_secret);
  const Bytes32 key = tesmara_kdf_affine(a, epk_bytes);
  // The affine copy is the shared secret in another form, so it is wiped like the key material.
  platform::secure_wipe(&a, sizeof(a));
  return key;
}

// The offsets 0, 1, 12, 20 and 52 must match the parser's. esk has to be the one derived from the
// note, and epk_bytes its public key, or the opening side will refuse the note.
EncCiphertext encrypt_note_plaintext(const Note& note, const Fq& esk, const Bytes32& epk_bytes, const Memo& memo) {
  Bytes32 key = tesmara_kdf(tesmara_ka_agree_sender(esk, note.recipient.pk_d()), epk_bytes);
  std::array<std::uint8_t, kNotePlaintextSize> pt;
  pt[0] = note_plaintext_lead_byte(note.version);
  std::copy(note.recipient.diversifier().bytes.begin(), note.recipient.diversifier().bytes.end(), pt.begin() + 1);
  for (int i = 0; i < 8; ++i) pt[12 + i] = static_cast<std::uint8_t>(note.value.inner() >> (8 * i));
  std::copy(note.rseed.as_bytes().begin(), note.rseed.as_bytes().end(), pt.begin() + 20);
  std::copy(memo.begin(), memo.end(), pt.begin() + 52);
  EncCiphertext out;
  aead_seal(key, pt, out);
  platform::secure_wipe(pt.data(), pt.size());
  platform::secure_wipe(key.data(), key.size());
  return out;
}

OutCiphertext encrypt_outgoing_plaintext(const std::optional<OutgoingViewingKey>& ovk, const ValueCommitment& cv_net,
                                         const Bytes32& cmx, const Bytes32& epk_bytes, const MoraviPoint& pk_d,
                                         const Fq& esk, reddsa::RandomSource& rng) {
  Bytes32 ock;
  std::array<std::uint8_t, kOutPlaintextSize> pt;
  if (ovk) {
    // The key covers cv_net, cmx and epk, so an outgoing ciphertext moved to an output with other
    // values does not open.
    ock = tesmara_prf_ock(*ovk, cv_net, cmx, epk_bytes);
    const Bytes32 pk = tesmara_point_to_bytes(pk_d);  // the recipient is private to the sender
    Bytes32 e = esk.to_bytes();
    std::copy(pk.begin(), pk.end(), pt.begin());
    std::copy(e.begin(), e.end(), pt.begin() + 32);
    platform::secure_wipe(e.data(), e.size());
  } else {
    // Without a viewing key, a random plaintext is sealed under a random key that is then wiped.
    // The field keeps its usual length, and no one can recover the output through it.
    rng.fill(ock);
    rng.fill(pt);
  }
  OutCiphertext out;
  aead_seal(ock, pt, out);
  platform::secure_wipe(pt.data(), pt.size());
  platform::secure_wipe(ock.data(), ock.size());
  return out;
}

std::optional<DecryptedOutput> try_note_decryption(NoteVersion version, const IncomingViewingKey& ivk,
                                                   const ActionOutputView& o) {
  // The nullifier of the same action serves as the new note's rho, so one that does not decode
  // rules out any note.
  const CtOption<Rho> rho = Rho::from_bytes(o.nf);
  if (!rho.has_value_vartime()) return std::nullopt;
  const auto epk = epk_of(o.epk_bytes);
  if (!epk) return std::nullopt;
  // [ivk] epk equals the sender's [esk] pk_d, because pk_d is [ivk] g_d and epk is [esk] g_d; both
  // sides thus derive the same key.
  const Secret32 key(tesmara_kdf(marso_curves::moravi_point_mul(*epk, ivk.ivk()), o.epk_bytes));
  return open_note(version, key.expose(), o, rho.value,
                   [&](const Diversifier& d, const MoraviPoint& g_d) -> std::optional<TesmaraAddress> {
                     TesmaraAddress a(d, marso_curves::moravi_point_mul(g_d, ivk.ivk()));  // ivk.address(d)
                     if (a.pk_d().is_identity_vartime()) return std::nullopt;
                     return a;
                   });
}

std::optional<DecryptedOutput> try_output_recovery_with_ovk(NoteVersion version, const OutgoingViewingKey& ovk,
                                                            const ActionOutputView& o) {
  const CtOption<Rho> rho = Rho::from_bytes(o.nf);
  if (!rho.has_value_vartime()) return std::nullopt;
  const CtOption<ValueCommitment> cv = ValueCommitment::from_bytes(o.cv_net);
  if (!cv.has_value_vartime()) return std::nullopt;
  // This key takes cv_net, cmx and epk straight from the output, so the tag check below fails for
  // an output sealed under another viewing key.
  const Secret32 ock(tesmara_prf_ock(ovk, cv.value, o.cmx, o.epk_bytes));
  platform::SecretBytes<kOutPlaintextSize> op;
  if (!aead_open(ock.expose(), o.out_ciphertext, op.span_mut())) return std::nullopt;
  Bytes32 pk_bytes;
  std::copy(op.data(), op.data() + 32, pk_bytes.begin());
  const Secret32 esk_bytes(op.span().subspan<32, 32>());
  op.wipe();
  const CtOption<MoraviPoint> pk_d = tesmara_point_from_bytes(pk_bytes);
  CtOption<Fq> esk = tesmara_scalar_from_bytes(esk_bytes.expose());
  std::optional<DecryptedOutput> out;
  // The shared secret here comes from esk and pk_d, yet epk is still decoded so that an invalid or
  // identity epk is refused just as on the recipient's path.
  if (pk_d.has_value_vartime() && esk.has_value_vartime() && epk_of(o.epk_bytes)) {
    const Secret32 key(tesmara_kdf(tesmara_ka_agree_sender(esk.value, pk_d.value), o.epk_bytes));
    out = open_note(version, key.expose(), o, rho.value,
                    [&](const Diversifier& d, const MoraviPoint&) -> std::optional<TesmaraAddress> {
                      return TesmaraAddress(d, pk_d.value);
                    });
    if (out) {
      // The sealed esk must also be the one the note's seed yields; otherwise the recovered note
      // is dropped although it opened.
      Fq note_esk = tesmara_note_esk(out->note);
      const Secret32 derived(note_esk.to_bytes());
      platform::secure_wipe(&note_esk, sizeof(note_esk));
      if (!derived.ct_equal(esk_bytes)) out.reset();
    }
  }
  // The checks above are nested instead of returning early, so this wipe runs on each path once
  // esk has been decoded.
  platform::secure_wipe(&esk, sizeof(esk));
  return out;
}

}  // namespace tesmara
