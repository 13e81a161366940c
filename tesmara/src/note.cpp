#include "tesmara/note.hpp"

#include "corvantile/corvantile.hpp"
#include "marso_curves/ctmul.hpp"
#include "marso_curves/hashtocurve.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "velmont_crypto/spec.hpp"
#include "vird2_poseidon/poseidon.hpp"

namespace tesmara {

RandomSeed::~RandomSeed() { platform::secure_wipe(bytes_.data(), bytes_.size()); }

namespace {

// Wipes a 64-byte expansion when it leaves scope.
struct Expansion {
  std::array<std::uint8_t, 64> b;
  ~Expansion() { platform::secure_wipe(b.data(), b.size()); }
};

Expansion expand_with_rho(const RandomSeed& rseed, std::uint8_t domain, const Rho& rho) {
  const Bytes32 r = rho.to_bytes();
  return Expansion{velmont_crypto::prf_expand_ext(rseed.as_bytes(), domain, {r})};
}

}  // namespace

Fp tesmara_note_psi(const RandomSeed& rseed, const Rho& rho) {
  return tesmara_to_base(expand_with_rho(rseed, prf_domain::kPsi, rho).b);
}

CtOption<Fq> tesmara_rseed_esk(const RandomSeed& rseed, const Rho& rho) {
  const Fq esk = tesmara_to_scalar(expand_with_rho(rseed, prf_domain::kEsk, rho).b);
  return {esk, !esk.is_zero()};
}

Fq tesmara_note_rcm(const Note& note) {
  if (note.version == NoteVersion::V1) return tesmara_to_scalar(expand_with_rho(note.rseed, prf_domain::kRcmV1, note.rho).b);
  const Bytes32 g_d = tesmara_point_to_bytes_vartime(note.recipient.g_d());
  const Bytes32 pk_d = tesmara_point_to_bytes_vartime(note.recipient.pk_d());
  std::array<std::uint8_t, 8> v;
  for (int i = 0; i < 8; ++i) v[i] = static_cast<std::uint8_t>(note.value.inner() >> (8 * i));
  const Bytes32 rho = note.rho.to_bytes();
  Bytes32 psi = tesmara_note_psi(note.rseed, note.rho).to_bytes();
  const Expansion e{velmont_crypto::prf_expand_ext(note.rseed.as_bytes(), prf_domain::kRcmV2, {g_d, pk_d, v, rho, psi})};
  platform::secure_wipe(psi.data(), psi.size());
  return tesmara_to_scalar(e.b);
}

Fq tesmara_note_esk(const Note& note) {
  const CtOption<Fq> esk = tesmara_rseed_esk(note.rseed, note.rho);
  if (!esk.has_value_vartime()) platform::panic("esk of a note is non-zero by construction");
  return esk.value;
}

CtOption<MoraviPoint> tesmara_note_commitment_checked(const Note& note) {
  const Bytes32 g_d = tesmara_point_to_bytes_vartime(note.recipient.g_d());
  const Bytes32 pk_d = tesmara_point_to_bytes_vartime(note.recipient.pk_d());
  Fp psi = tesmara_note_psi(note.rseed, note.rho);
  Fq rcm = tesmara_note_rcm(note);
  const corvantile::FlaggedPoint cm =
      corvantile::tesmara_note_commit(g_d, pk_d, note.value.inner(), note.rho.inner, psi, rcm);
  platform::secure_wipe(&psi, sizeof(psi));
  platform::secure_wipe(&rcm, sizeof(rcm));
  return {cm.point, Choice::from_bit(cm.present)};
}

MoraviPoint tesmara_note_commitment(const Note& note) {
  const CtOption<MoraviPoint> cm = tesmara_note_commitment_checked(note);
  if (!cm.has_value_vartime()) platform::panic("a note's commitment exists by construction");
  return cm.value;
}

ExtractedNoteCommitment tesmara_note_cmx(const Note& note) {
  return ExtractedNoteCommitment::from_fp(extract_p(tesmara_note_commitment(note)));
}

const MoraviPoint& tesmara_nullifier_base() {
  static const MoraviPoint k = marso_curves::moravi_hash_to_curve(kNullifierBaseDomain)("K");
  return k;
}

Nullifier tesmara_derive_nullifier(const Fp& nk, const Rho& rho, const Fp& psi, const MoraviPoint& cm) {
  Fp t = vird2_poseidon::poseidon_hash(nk, rho.inner) + psi;
  Fq s = tesmara_base_as_scalar(t);
  const MoraviPoint p = marso_curves::moravi_point_mul(tesmara_nullifier_base(), s) + cm;
  platform::secure_wipe(&t, sizeof(t));
  platform::secure_wipe(&s, sizeof(s));
  return Nullifier::from_fp(extract_p(p));
}

Nullifier tesmara_note_nullifier_with_nk(const Note& note, const Fp& nk) {
  Fp psi = tesmara_note_psi(note.rseed, note.rho);
  const Nullifier nf = tesmara_derive_nullifier(nk, note.rho, psi, tesmara_note_commitment(note));
  platform::secure_wipe(&psi, sizeof(psi));
  return nf;
}

std::optional<RandomSeed> tesmara_rseed_from_bytes(const Bytes32& b, const Rho& rho) {
  RandomSeed s = RandomSeed::from_bytes_unchecked(b);
  if (!tesmara_rseed_esk(s, rho).has_value_vartime()) return std::nullopt;
  return s;
}

std::optional<Note> tesmara_note_from_parts(const TesmaraAddress& recipient, NoteValue value, const Rho& rho,
                                            const RandomSeed& rseed, NoteVersion version) {
  Note n{recipient, value, rho, rseed, version};
  if (!tesmara_note_commitment_checked(n).has_value_vartime()) return std::nullopt;
  return n;
}

}  // namespace tesmara
