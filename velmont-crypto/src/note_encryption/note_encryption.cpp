/*
 * Encrypts a note for its recipient and for later recovery by the sender, and decrypts it by
 * either route. The sender agrees a key from esk and pk_d; the recipient reaches it from ivk and
 * the ephemeral key, and the ovk holder from the esk and pk_d sealed in the outgoing ciphertext.
 * Trial decryption and recovery return a note only once its commitment matches the output's cmu
 * and, for a DRP 212 note, its seed reproduces the ephemeral key. Prepared variants take a
 * ready-made table for the ephemeral key, so one table can serve many scalars.
 */
#include "velmont_crypto/note_encryption.hpp"

#include <cstring>

#include "note_encryption/aead.hpp"
#include "platform/secret.hpp"
#include "platform/secure.hpp"
#include "platform/wipe.hpp"

namespace velmont_crypto {

using ternak::ExtendedPoint;

namespace {

using platform::Wiped;

// Holds the fields as read, before the recipient is known; the ivk or ovk parser then builds the
// address from d.
struct ParsedPlaintext {
  Diversifier d;
  NoteValue value;
  Rseed rseed;
};

// Lead byte, diversifier, value and seed; none for a refused lead byte or a non-canonical older seed.
std::optional<ParsedPlaintext> parse_common(Drp212Enforcement e, std::span<const std::uint8_t, kCompactNoteSize> p) {
  const std::uint8_t lead = p[0];
  if (!velmont_lead_byte_accepted(e, lead)) return std::nullopt;
  ParsedPlaintext out;
  // The lead byte is at 0, the diversifier at 1 to 11, the value at 12 to 19 and the seed at 20 to
  // 51. velmont_note_plaintext_bytes writes the same layout.
  std::memcpy(out.d.bytes.data(), p.data() + 1, 11);
  out.value = NoteValue::from_le_bytes(p.subspan<12, 8>());
  const auto seed = p.subspan<20, 32>();
  // The lead byte decides what the 32 bytes mean. An older note stores rcm itself, which has to be
  // a canonical scalar, while a DRP 212 note stores a seed for which any bytes will do.
  if (lead == kLeadBeforeDrp212) {
    auto rcm = ternak::ternak_scalar_from_bytes(seed);
    const bool ok = rcm.has_value();
    if (ok) out.rseed = Rseed::before_drp212(rcm.value);
    platform::secure_wipe(&rcm.value, sizeof rcm.value);
    if (!ok) return std::nullopt;
  } else {
    out.rseed = Rseed::after_drp212(platform::SecretBytes<32>(seed).expose());
  }
  return out;
}

bool bytes_eq(std::span<const std::uint8_t, 32> a, std::span<const std::uint8_t, 32> b) {
  return platform::ct_equal(a.data(), b.data(), 32);
}

// The note validity check: its commitment is the output's cmu, and a DRP 212 note's ephemeral key is the
// one its seed derives.
bool note_matches_output(const Note& note, std::span<const std::uint8_t, 32> cmu,
                         std::span<const std::uint8_t, 32> ephemeral_key) {
  // The commitment covers value, g_d, pk_d and rcm, so a wrong value in one of them shows up here.
  if (!bytes_eq(velmont_note_cmu(note).to_bytes(), cmu)) return false;
  // An older note carries no seed from which esk could be derived, so the commitment alone
  // decides.
  if (note.rseed().kind != Rseed::Kind::AfterDrp212) return true;
  // Only DRP 212 notes get this far, which is what the dereferences of esk below depend on. The
  // public key is rebuilt as [esk] g_d and compared in its encoded form.
  auto esk = velmont_rseed_derive_esk(note.rseed());
  const auto epk = ternak::ternak_point_to_bytes(velmont_ka_derive_public(*esk, note.recipient().g_d().p));
  platform::secure_wipe(&*esk, sizeof *esk);
  return bytes_eq(epk, ephemeral_key);
}

std::array<std::uint8_t, 32> note_key(const ExtendedPoint& shared, std::span<const std::uint8_t, 32> epk) {
  // The encoded ephemeral key is hashed in beside the shared point, so both sides need the same 32
  // bytes as well as the same point.
  return velmont_kdf(shared, epk);
}

}  // namespace

bool velmont_lead_byte_accepted(Drp212Enforcement e, std::uint8_t lead) {
  switch (e) {
    case Drp212Enforcement::Off:
      return lead == kLeadBeforeDrp212;
    case Drp212Enforcement::GracePeriod:
      return lead == kLeadBeforeDrp212 || lead == kLeadDrp212;
    case Drp212Enforcement::On:
      return lead == kLeadDrp212;
  }
  // A value outside the three enumerators accepts no lead byte.
  return false;
}

// ---- plaintexts ----

NotePlaintextBytes velmont_note_plaintext_bytes(const Note& note, const Memo& memo) {
  NotePlaintextBytes p{};
  const bool drp212 = note.rseed().kind == Rseed::Kind::AfterDrp212;
  p[0] = drp212 ? kLeadDrp212 : kLeadBeforeDrp212;
  std::memcpy(p.data() + 1, note.recipient().diversifier().bytes.data(), 11);
  const auto v = note.value().to_le_bytes();
  std::memcpy(p.data() + 12, v.data(), 8);
  // Both forms take the same 32 bytes at offset 20; only the lead byte tells a reader which one
  // was written.
  if (drp212) {
    std::memcpy(p.data() + 20, note.rseed().seed.data(), 32);
  } else {
    const platform::SecretBytes<32> rcm(ternak::ternak_scalar_to_bytes(note.rseed().rcm));
    std::memcpy(p.data() + 20, rcm.data(), 32);
  }
  std::memcpy(p.data() + kCompactNoteSize, memo.data(), kMemoSize);
  return p;
}

std::pair<CompactPlaintextBytes, Memo> velmont_split_plaintext(std::span<const std::uint8_t, kNotePlaintextSize> p) {
  std::pair<CompactPlaintextBytes, Memo> out;
  std::memcpy(out.first.data(), p.data(), kCompactNoteSize);
  std::memcpy(out.second.data(), p.data() + kCompactNoteSize, kMemoSize);
  return out;
}

OutPlaintextBytes velmont_outgoing_plaintext_bytes(const Note& note, const TernakScalar& esk) {
  OutPlaintextBytes op;
  // pk_d fills bytes 0 to 31 and esk bytes 32 to 63, the halves that velmont_extract_pk_d and
  // velmont_extract_esk read back.
  std::memcpy(op.data(), note.recipient().pk_d_bytes().data(), 32);
  const platform::SecretBytes<32> e(ternak::ternak_scalar_to_bytes(esk));
  std::memcpy(op.data() + 32, e.data(), 32);
  return op;
}

std::optional<DecryptedCompactNote> velmont_parse_plaintext_ivk(Drp212Enforcement e, const PreparedScalar& ivk,
                                                                std::span<const std::uint8_t, kCompactNoteSize> p) {
  auto parsed = parse_common(e, p);
  if (!parsed) return std::nullopt;
  // Derives pk_d = [ivk] g_d and refuses a diversifier without g_d and an identity pk_d.
  auto addr = velmont_address_from_prepared(ivk, parsed->d);
  if (!addr) return std::nullopt;
  return DecryptedCompactNote{Note(*addr, parsed->value, parsed->rseed), *addr};
}

std::optional<DecryptedCompactNote> velmont_parse_plaintext_ovk(Drp212Enforcement e, const SubgroupPoint& pk_d,
                                                                std::span<const std::uint8_t, kCompactNoteSize> p) {
  auto parsed = parse_common(e, p);
  if (!parsed) return std::nullopt;
  // The ovk holder has no ivk to derive pk_d with, so the one from the outgoing plaintext is used,
  // and from_parts may still refuse the pair.
  auto addr = PaymentAddress::from_parts(parsed->d, pk_d);
  if (!addr) return std::nullopt;
  return DecryptedCompactNote{Note(*addr, parsed->value, parsed->rseed), *addr};
}

std::optional<SubgroupPoint> velmont_extract_pk_d(std::span<const std::uint8_t, kOutPlaintextSize> op) {
  auto p = ternak::ternak_subgroup_point_from_bytes(op.subspan<0, 32>());
  if (!p.has_value()) return std::nullopt;
  return p.value;
}

std::optional<TernakScalar> velmont_extract_esk(std::span<const std::uint8_t, kOutPlaintextSize> op) {
  auto s = ternak::ternak_scalar_from_bytes(op.subspan<32, 32>());
  std::optional<TernakScalar> r;
  if (s.has_value()) r = s.value;
  // The wipe follows the copy into r and runs whether or not the scalar was accepted.
  platform::secure_wipe(&s.value, sizeof s.value);
  return r;
}

// ---- ephemeral keys ----

std::optional<ExtendedPoint> velmont_parse_epk(std::span<const std::uint8_t, 32> b) {
  // A curve point outside the prime-order subgroup is accepted here. The prepare functions
  // multiply by the cofactor before any key agreement, which removes its small-order part.
  auto p = ternak::ternak_point_from_bytes(b);
  if (!p.has_value()) return std::nullopt;
  return p.value;
}

std::vector<std::optional<PreparedEpk>> velmont_batch_prepare_epks(std::span<const EphemeralKeyBytes> keys,
                                                                   std::size_t scalars) {
  std::vector<std::optional<PreparedEpk>> out;
  out.reserve(keys.size());
  if (keys.empty()) return out;
  const auto decoded = ternak::ternak_affine_batch_from_bytes(keys);
  std::vector<ExtendedPoint> cleared;
  cleared.reserve(keys.size());
  // Keys that fail to decode are left out, so cleared can be shorter than keys.
  for (const auto& d : decoded)  // branches on whether public bytes decode
    if (d.has_value()) cleared.push_back(ternak::ternak_point_mul_by_cofactor(ExtendedPoint::from_affine(d.value)));
  auto place = [&](auto tables) {
    // next counts tables while i counts keys. If the second of three keys is bad there are two
    // tables: i = 0 takes table 0, i = 1 gets an empty slot and i = 2 takes table 1, so out[i]
    // still belongs to keys[i].
    std::size_t next = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!decoded[i].has_value()) {
        out.emplace_back(std::nullopt);
        continue;
      }
      out.emplace_back(PreparedEpk{ExtendedPoint::from_affine(decoded[i].value), std::move(tables[next++]), keys[i]});
    }
  };
  // The split form is chosen once two or more scalars are expected per key; with 0 or 1 the plain
  // form is used. PreparedEpk can hold either.
  if (scalars >= 2) {
    place(velmont_prepare_split_affine_bases(cleared));
  } else {
    place(velmont_prepare_affine_bases(cleared));
  }
  return out;
}

PreparedEpk velmont_prepare_epk(const ExtendedPoint& epk, const EphemeralKeyBytes& bytes) {
  // The table is built from the cofactor multiple, while the point and its bytes are kept as
  // received, because the key derivation needs the original encoding.
  return PreparedEpk{epk, velmont_prepare_base(ternak::ternak_point_mul_by_cofactor(epk)), bytes};
}

ExtendedPoint velmont_ka_agree_epk(const PreparedScalar& ivk, const PreparedEpk& epk) {
  // The cofactor is already in the table, so multiplying by ivk is all that remains. The visit
  // picks the multiplication for whichever table form was prepared.
  return std::visit([&](const auto& table) { return velmont_mul_prepared(ivk, table); }, epk.cleared);
}

// ---- encryption ----

VelmontNoteEncryption::VelmontNoteEncryption(std::optional<std::array<std::uint8_t, 32>> ovk, const Note& note,
                                             const Memo& memo)
    : VelmontNoteEncryption(std::move(ovk), note, memo, velmont_note_esk(note.rseed())) {}

// Takes esk from the caller, where the other constructor derives it from the note's seed.
// epk_bytes_ is computed from epk_, so epk_ must be declared before it: members are initialised in
// declaration order.
VelmontNoteEncryption::VelmontNoteEncryption(std::optional<std::array<std::uint8_t, 32>> ovk, const Note& note,
                                             const Memo& memo, const TernakScalar& esk)
    : ovk_(std::move(ovk)),
      note_(note),
      memo_(memo),
      esk_(esk),
      epk_(velmont_ka_derive_public(esk, note.recipient().g_d().p)),
      epk_bytes_(ternak::ternak_point_to_bytes(epk_)) {}

VelmontNoteEncryption::~VelmontNoteEncryption() {
  platform::secure_wipe(&esk_, sizeof esk_);
  if (ovk_) platform::secure_wipe(ovk_->data(), ovk_->size());
}

EncCiphertext VelmontNoteEncryption::encrypt_note_plaintext() const {
  Wiped<std::array<std::uint8_t, 32>> key;
  // With pk_d = [ivk] g_d and epk = [esk] g_d, both sides reach the same shared point: the sender
  // from esk and pk_d, the recipient from ivk and epk.
  key.v = note_key(velmont_ka_agree(esk_, note_.recipient().pk_d().p), epk_bytes_);
  Wiped<NotePlaintextBytes> pt;
  pt.v = velmont_note_plaintext_bytes(note_, memo_);
  EncCiphertext c;
  detail::aead_seal(key.v, pt.v, c);
  return c;
}

OutCiphertext VelmontNoteEncryption::encrypt_outgoing_plaintext(const ValueCommitment& cv,
                                                                const ExtractedNoteCommitment& cmu) const {
  return encrypt_outgoing_plaintext(cv, cmu, reddsa::os_random());
}

OutCiphertext VelmontNoteEncryption::encrypt_outgoing_plaintext(const ValueCommitment& cv,
                                                                const ExtractedNoteCommitment& cmu,
                                                                reddsa::RandomSource& rng) const {
  Wiped<std::array<std::uint8_t, 32>> ock;
  Wiped<OutPlaintextBytes> op;
  // With an ovk, the key depends on cv, cmu and the ephemeral key, so it fits this output alone.
  // Without one, random bytes are sealed under a random key that is then dropped: the ciphertext
  // has the usual size, but nothing can be recovered from it. The random source is used only in
  // that case.
  if (ovk_) {
    ock.v = velmont_prf_ock(*ovk_, cv.p, cmu.to_bytes(), epk_bytes_);
    op.v = velmont_outgoing_plaintext_bytes(note_, esk_);
  } else {
    rng.fill(ock.v);
    rng.fill(op.v);
  }
  OutCiphertext c;
  detail::aead_seal(ock.v, op.v, c);
  return c;
}

// ---- decryption ----

std::optional<DecryptedNote> velmont_trial_decrypt_prepared(Drp212Enforcement e, const PreparedScalar& ivk,
                                                            const PreparedEpk& epk, const OutputView& output) {
  Wiped<std::array<std::uint8_t, 32>> key;
  key.v = note_key(velmont_ka_agree_epk(ivk, epk), epk.bytes);
  Wiped<NotePlaintextBytes> pt;
  // A wrong ivk gives a wrong key and the tag fails, which is the ordinary result for an output
  // meant for someone else.
  if (!detail::aead_open(key.v, output.enc_ciphertext, pt.v)) return std::nullopt;
  auto dn = velmont_parse_plaintext_ivk(e, ivk, std::span<const std::uint8_t, kCompactNoteSize>(pt.v.data(), kCompactNoteSize));
  // A matching tag proves only that the sealer knew the key. The contents must still parse and
  // agree with the output's public fields.
  if (!dn || !note_matches_output(dn->note, output.cmu, output.ephemeral_key)) return std::nullopt;
  DecryptedNote out{std::move(dn->note), std::move(dn->recipient), {}};
  // The memo starts right after the compact part and is copied only once the note has been
  // accepted.
  std::memcpy(out.memo.data(), pt.v.data() + kCompactNoteSize, kMemoSize);
  return out;
}

std::optional<DecryptedNote> velmont_trial_decrypt(Drp212Enforcement e, const PreparedScalar& ivk,
                                                   const OutputView& output) {
  auto epk = velmont_parse_epk(output.ephemeral_key);
  if (!epk) return std::nullopt;
  EphemeralKeyBytes bytes;
  std::memcpy(bytes.data(), output.ephemeral_key.data(), 32);
  // This table serves a single ivk. To try several, prepare the key once and call
  // velmont_trial_decrypt_prepared for each.
  const PreparedEpk pe = velmont_prepare_epk(*epk, bytes);
  return velmont_trial_decrypt_prepared(e, ivk, pe, output);
}

std::optional<DecryptedCompactNote> velmont_trial_decrypt_compact_prepared(Drp212Enforcement e,
                                                                           const PreparedScalar& ivk,
                                                                           const PreparedEpk& epk,
                                                                           const CompactOutputView& output) {
  Wiped<std::array<std::uint8_t, 32>> key;
  key.v = note_key(velmont_ka_agree_epk(ivk, epk), epk.bytes);
  Wiped<CompactPlaintextBytes> pt;
  // There is no tag to check, so a wrong key also produces bytes. About 1 in 256 of those pass the
  // lead byte under Off or On and 2 in 256 in the grace period; the address and then the
  // commitment check have to stop the rest.
  detail::aead_decrypt_prefix_unauthenticated(key.v, output.enc_ciphertext, pt.v);
  auto dn = velmont_parse_plaintext_ivk(e, ivk, pt.v);
  if (!dn || !note_matches_output(dn->note, output.cmu, output.ephemeral_key)) return std::nullopt;
  return dn;
}

std::optional<DecryptedCompactNote> velmont_trial_decrypt_compact(Drp212Enforcement e, const PreparedScalar& ivk,
                                                                  const CompactOutputView& output) {
  auto epk = velmont_parse_epk(output.ephemeral_key);
  if (!epk) return std::nullopt;
  EphemeralKeyBytes bytes;
  std::memcpy(bytes.data(), output.ephemeral_key.data(), 32);
  const PreparedEpk pe = velmont_prepare_epk(*epk, bytes);
  return velmont_trial_decrypt_compact_prepared(e, ivk, pe, output);
}

std::optional<DecryptedNote> velmont_try_output_recovery(Drp212Enforcement e, std::span<const std::uint8_t, 32> ovk,
                                                         const OutputView& output) {
  Wiped<std::array<std::uint8_t, 32>> ock;
  // These are the inputs encrypt_outgoing_plaintext used, so a different ovk gives a different key
  // and the tag check fails.
  ock.v = velmont_prf_ock(ovk, output.cv, output.cmu, output.ephemeral_key);
  return velmont_try_output_recovery_with_ock(e, ock.v, output);
}

std::optional<DecryptedNote> velmont_try_output_recovery_with_ock(Drp212Enforcement e,
                                                                  std::span<const std::uint8_t, 32> ock,
                                                                  const OutputView& output) {
  Wiped<OutPlaintextBytes> op;
  if (!detail::aead_open(ock, output.out_ciphertext, op.v)) return std::nullopt;
  const auto pk_d = velmont_extract_pk_d(op.v);
  Wiped<std::optional<TernakScalar>> esk;
  esk.v = velmont_extract_esk(op.v);
  // Both halves are needed: esk and pk_d together replace the ivk in the key agreement, and pk_d
  // also completes the address.
  if (!pk_d || !esk.v) return std::nullopt;

  Wiped<std::array<std::uint8_t, 32>> key;
  // Repeats the sender's own agreement from encrypt_note_plaintext, so the ephemeral key is needed
  // only as bytes and is not decoded.
  key.v = note_key(velmont_ka_agree(*esk.v, pk_d->p), output.ephemeral_key);
  Wiped<NotePlaintextBytes> pt;
  if (!detail::aead_open(key.v, output.enc_ciphertext, pt.v)) return std::nullopt;
  auto dn = velmont_parse_plaintext_ovk(e, *pk_d, std::span<const std::uint8_t, kCompactNoteSize>(pt.v.data(), kCompactNoteSize));
  if (!dn) return std::nullopt;

  if (dn->note.rseed().kind == Rseed::Kind::AfterDrp212) {
    Wiped<std::optional<TernakScalar>> derived;
    derived.v = velmont_rseed_derive_esk(dn->note.rseed());
    // The esk from the outgoing ciphertext must be the one the note's seed derives; a mismatch is
    // refused even though that esk opened the note. The dereference of derived relies on the kind
    // test above.
    if (!ternak::ternak_scalar_ct_eq(*derived.v, *esk.v).to_bool_vartime()) return std::nullopt;
  }
  // The commitment, and for a DRP 212 note the ephemeral key its seed derives.
  if (!note_matches_output(dn->note, output.cmu, output.ephemeral_key)) return std::nullopt;

  DecryptedNote out{std::move(dn->note), std::move(dn->recipient), {}};
  std::memcpy(out.memo.data(), pt.v.data() + kCompactNoteSize, kMemoSize);
  return out;
}

}  // namespace velmont_crypto
