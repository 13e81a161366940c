/*
 * Computes a note's commitment, the cmu extracted from it and its nullifier. The commitment adds a
 * blinding point made from rcm to a Pedersen hash of value, g_d and pk_d. cmu keeps just the u
 * coordinate, while the nullifier needs the full point.
 */
#include "velmont_crypto/note.hpp"

#include "platform/secure.hpp"
#include "value/fixed_base.hpp"
#include "velmont_crypto/pedersen.hpp"

namespace velmont_crypto {

using ternak::ExtendedPoint;
using ternak::SubgroupPoint;

std::optional<ExtractedNoteCommitment> velmont_note_commitment_from_bytes(std::span<const std::uint8_t, 32> b) {
  auto v = ternak::ternak_base_from_bytes(b);
  if (!v) return std::nullopt;
  return ExtractedNoteCommitment{*v};
}

SubgroupPoint velmont_note_commitment(const Note& note) {
  const auto value = note.value().to_le_bytes();
  const auto g_d = ternak::ternak_point_to_bytes(note.recipient().g_d().p);
  const SubgroupPoint h = pedersen_hash_bytes(PedersenPersonalisation::note_commit(),
                                              {value, g_d, note.recipient().pk_d_bytes()});
  TernakScalar rcm = velmont_rseed_rcm(note.rseed());
  const ExtendedPoint blind = detail::mul_fixed(detail::note_commit_randomness_table(), rcm);
  // rcm is what hides the committed note, so it is wiped as soon as the blinding point exists.
  platform::secure_wipe(&rcm, sizeof rcm);
  // The unchecked wrap relies on both summands lying in the prime-order subgroup, which addition
  // does not leave.
  return SubgroupPoint::unchecked(ternak::ternak_point_add_niels(h.p, ternak::ternak_point_to_niels(blind)));
}

ExtractedNoteCommitment velmont_extract_cmu(const SubgroupPoint& cm) {
  return ExtractedNoteCommitment{ternak::ternak_point_to_affine(cm.p).u};
}

ExtractedNoteCommitment velmont_note_cmu(const Note& note) { return velmont_extract_cmu(velmont_note_commitment(note)); }

Nullifier velmont_note_nullifier(const Note& note, const SubgroupPoint& nk, std::uint64_t position) {
  const SubgroupPoint cm = velmont_note_commitment(note);
  // Adding a multiple of a fixed base gives the same note a different rho at each position;
  // position 0 adds the identity, so rho equals cm.
  const ExtendedPoint shift = detail::nullifier_position_table().mul(position);
  const SubgroupPoint rho =
      SubgroupPoint::unchecked(ternak::ternak_point_add_niels(cm.p, ternak::ternak_point_to_niels(shift)));
  return Nullifier{velmont_prf_nf(nk, rho)};
}

}  // namespace velmont_crypto
