/*
 * Derives a note's secrets from its seed and rho, commits to the note and computes its nullifier.
 * The seed is expanded under a domain byte and reduced to a field element; psi and rcm then feed
 * the commitment, and psi and the commitment feed the nullifier. A zero esk or an absent
 * commitment is possible, so the functions that take seeds and notes from parts test for it and
 * return nothing, while the accessors for existing notes panic. The two fixed-base tables are
 * built on first use and shared afterwards.
 */
#include "tesmara/note.hpp"

#include "corvantile/corvantile.hpp"
#include "dravo_protocol/prf_expand.hpp"
#include "fixed_base.hpp"
#include "marso_curves/ctmul.hpp"
#include "marso_curves/hashtocurve.hpp"
#include "platform/panic.hpp"
#include "platform/secret.hpp"
#include "platform/secure.hpp"
#include "vird2_poseidon/poseidon.hpp"

namespace tesmara {

RandomSeed::~RandomSeed() { platform::secure_wipe(bytes_.data(), bytes_.size()); }

namespace {

// A 64-byte expansion, wiped when it leaves scope.
using Expansion = platform::SecretBytes<64>;

// The returned temporary lives until the end of the caller's full expression, which is long enough
// for the reduction to a field element, and is wiped there.
Expansion expand_with_rho(const RandomSeed& rseed, std::uint8_t domain, const Rho& rho) {
  const Bytes32 r = rho.to_bytes();
  return Expansion(dravo_protocol::prf_expand_ext(rseed.as_bytes(), domain, {r}));
}

}  // namespace

Fp tesmara_note_psi(const RandomSeed& rseed, const Rho& rho) {
  return tesmara_to_base(expand_with_rho(rseed, prf_domain::kPsi, rho).expose());
}

// A zero scalar is reported through the flag without a branch. The value is filled in either way,
// so callers must test the flag before using it.
CtOption<Fq> tesmara_rseed_esk(const RandomSeed& rseed, const Rho& rho) {
  const Fq esk = tesmara_to_scalar(expand_with_rho(rseed, prf_domain::kEsk, rho).expose());
  return {esk, !esk.is_zero()};
}

namespace {

// What a note's commitment is made of: g_d (hashed once) and pk_d encodings, psi and rcm.
struct NoteParts {
  Bytes32 g_d, pk_d;
  Fp psi;
  Fq rcm;
  ~NoteParts() {
    platform::secure_wipe(&psi, sizeof(psi));
    platform::secure_wipe(&rcm, sizeof(rcm));
  }
};

// The order matters: the rcm of the later version hashes both encodings and psi, so these must be
// filled in first.
void note_parts(const Note& note, const MoraviPoint& g_d, NoteParts& p) {
  const std::array<Bytes32, 2> enc = tesmara_point_pair_to_bytes(g_d, note.recipient.pk_d());
  p.g_d = enc[0];
  p.pk_d = enc[1];
  p.psi = tesmara_note_psi(note.rseed, note.rho);
  // A V1 rcm depends on the seed and rho alone. Otherwise recipient, value and psi are hashed in
  // as well, so changing the value also changes rcm.
  if (note.version == NoteVersion::V1) {
    p.rcm = tesmara_to_scalar(expand_with_rho(note.rseed, prf_domain::kRcmV1, note.rho).expose());
    return;
  }
  // Little-endian: a value of 258 (0x0102) becomes 02 01 followed by six zero bytes.
  std::array<std::uint8_t, 8> v;
  for (int i = 0; i < 8; ++i) v[i] = static_cast<std::uint8_t>(note.value.inner() >> (8 * i));
  const Bytes32 rho = note.rho.to_bytes();
  const platform::SecretBytes<32> psi(p.psi.to_bytes());
  const Expansion e(
      dravo_protocol::prf_expand_ext(note.rseed.as_bytes(), prf_domain::kRcmV2, {p.g_d, p.pk_d, v, rho, psi.expose()}));
  p.rcm = tesmara_to_scalar(e.expose());
}

}  // namespace

Fq tesmara_note_rcm(const Note& note) {
  NoteParts p;
  note_parts(note, note.recipient.g_d(), p);
  return p.rcm;
}

// Relies on the seed having passed a check such as tesmara_rseed_from_bytes; an unchecked seed
// whose esk is zero panics here.
Fq tesmara_note_esk(const Note& note) {
  const CtOption<Fq> esk = tesmara_rseed_esk(note.rseed, note.rho);
  if (!esk.has_value_vartime()) platform::panic("esk of a note is non-zero by construction");
  return esk.value;
}

namespace {
// The NoteCommit domain with a comb of its blinding base, built once.
struct NoteCommitDomain {
  corvantile::CommitDomain d;
  detail::FixedBase r_mul;
  explicit NoteCommitDomain(const corvantile::CommitDomain& cd) : d(cd), r_mul(cd.r) {}
};
const NoteCommitDomain& note_commit_domain() {
  static const NoteCommitDomain d(corvantile::new_commit_domain(kNoteCommitDomain));
  return d;
}
}  // namespace

CtOption<MoraviPoint> tesmara_note_commitment_checked(const Note& note) {
  return tesmara_note_commitment_checked(note, note.recipient.g_d());
}

// Takes g_d so that a caller who already has it need not derive it again; it must belong to the
// note's recipient. RhoIs::Public allows the hash to treat rho's own words as public.
CtOption<MoraviPoint> tesmara_note_commitment_checked(const Note& note, const MoraviPoint& g_d, RhoIs rho) {
  NoteParts p;
  note_parts(note, g_d, p);
  // g_d (256 bits) || pk_d (256 bits) || value (64 bits) || rho (255 bits) || psi (255 bits).
  corvantile::Message m;
  m.push_bytes(p.g_d);
  m.push_bytes(p.pk_d);
  m.push_bits(note.value.inner(), 64);
  m.push_fp(note.rho.inner);
  m.push_fp(p.psi);
  // Every part of the message but a public rho is secret (a wallet commits to the notes it decrypts): the hash
  // reads the generators of the secret words by full scans and adds without branches, and the sum with [rcm] R
  // is complete. The words made only of rho's bits (576..830) are public with it.
  constexpr std::size_t kRhoBit = 256 + 256 + 64;
  // The start is rounded up and the end down, so words shared with the value or psi stay secret.
  // With 10-bit words, for example, 585 / 10 = 58 and 831 / 10 = 83 give words 58 to 82, which are
  // bits 580 to 829.
  constexpr corvantile::PublicWords kRhoWords{(kRhoBit + corvantile::kWordBits - 1) / corvantile::kWordBits,
                                              (kRhoBit + 255) / corvantile::kWordBits};
  const NoteCommitDomain& dom = note_commit_domain();
  const corvantile::FlaggedPoint h =
      corvantile::hash_to_point_ct(dom.d.m, m, rho == RhoIs::Public ? kRhoWords : corvantile::PublicWords{});
  platform::secure_wipe(&m, sizeof m);
  const Choice present = Choice::from_bit(h.present);
  // When the hash has no result, a default point takes its place so that the same addition still
  // runs; the second select then keeps that sum out of the returned value.
  const MoraviPoint hp = MoraviPoint::conditional_select(MoraviPoint{}, h.point, present);
  const MoraviPoint cm = marso_curves::moravi_point_add_ct(hp, dom.r_mul.mul(p.rcm));
  return {MoraviPoint::conditional_select(MoraviPoint{}, cm, present), present};
}

MoraviPoint tesmara_note_commitment(const Note& note) {
  const CtOption<MoraviPoint> cm = tesmara_note_commitment_checked(note);
  if (!cm.has_value_vartime()) platform::panic("a note's commitment exists by construction");
  return cm.value;
}

ExtractedNoteCommitment tesmara_note_cmx(const Note& note) {
  return ExtractedNoteCommitment::from_fp(extract_p(tesmara_note_commitment(note)));
}

namespace {
struct NullifierBase {
  MoraviPoint k;
  detail::FixedBase mul;
  explicit NullifierBase(const MoraviPoint& p) : k(p), mul(p) {}
};
const NullifierBase& nullifier_base() {
  static const NullifierBase b(marso_curves::moravi_hash_to_curve(kNullifierBaseDomain)("K"));
  return b;
}
}  // namespace

const MoraviPoint& tesmara_nullifier_base() { return nullifier_base().k; }

// Computes extract_p([poseidon(nk, rho) + psi] K + cm). The sum is taken in the base field and
// only then converted to a scalar; adding after the conversion would reduce by a different
// modulus.
Nullifier tesmara_derive_nullifier(const Fp& nk, const Rho& rho, const Fp& psi, const MoraviPoint& cm) {
  Fp t = vird2_poseidon::poseidon_hash(nk, rho.inner) + psi;
  Fq s = tesmara_base_as_scalar(t);
  const MoraviPoint p = nullifier_base().mul.mul(s) + cm;
  platform::secure_wipe(&t, sizeof(t));
  platform::secure_wipe(&s, sizeof(s));
  return Nullifier::from_fp(extract_p(p));
}

Nullifier tesmara_note_nullifier_with_nk(const Note& note, const Fp& nk) {
  return tesmara_note_nullifier_with_nk(note, nk, tesmara_note_commitment(note));
}

// The given cm must be this note's own commitment, because it goes into the nullifier unchecked.
Nullifier tesmara_note_nullifier_with_nk(const Note& note, const Fp& nk, const MoraviPoint& cm) {
  Fp psi = tesmara_note_psi(note.rseed, note.rho);
  const Nullifier nf = tesmara_derive_nullifier(nk, note.rho, psi, cm);
  platform::secure_wipe(&psi, sizeof(psi));
  return nf;
}

// The test covers the pair: the same bytes may pass with one rho and fail with another, so rho
// must be the one the note will use.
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
