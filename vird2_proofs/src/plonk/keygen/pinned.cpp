/*
 * Renders a verifying key as one text and hashes that text into a field element. The text joins
 * the moduli, domain, constraint system, fixed commitments and permutation in a set order, and
 * verifying_key_digest feeds it to a personalized Blake2b. Since the text is hash input, a changed
 * space, separator or field order gives the same key another digest.
 */
#include <cstring>

#include "platform/blake2.hpp"
#include "vird2_proofs/keygen.hpp"

namespace vird2_proofs {

PinnedVerificationKey pinned_view(const VerifyingKey& vk) {
  return {kBaseModulus, kScalarModulus, vk.domain, vk.cs, vk.fixed_commitments, vk.permutation};
}

std::string pinned_text(const PinnedVerificationKey& v) {
  std::string s;
  s.reserve(4096);
  s.append("PinnedVerificationKey { base_modulus: \"").append(v.base_modulus);
  s.append("\", scalar_modulus: \"").append(v.scalar_modulus);
  s.append("\", domain: ").append(v.domain.pinned_view().debug());
  s.append(", cs: ").append(pinned_constraint_system(v.cs));
  s.append(", fixed_commitments: [");
  for (std::size_t i = 0; i < v.fixed_commitments.size(); ++i) {
    if (i) s.append(", ");
    s.append(debug_point(v.fixed_commitments[i]));
  }
  s.append("], permutation: ").append(debug(v.permutation)).append(" }");
  return s;
}

Fp verifying_key_digest(const EvaluationDomain& domain, std::span<const SornaAffine> fixed_commitments,
                        const PermutationVerifyingKey& permutation, const ConstraintSystem& cs) {
  const std::string text = pinned_text(
      PinnedVerificationKey{kBaseModulus, kScalarModulus, domain, cs, fixed_commitments, permutation});
  platform::Blake2b h = platform::Blake2b::with_personal(64, kVerifyKeyPersonal);
  // The text length is hashed first, as eight little-endian bytes whatever the platform's byte
  // order: 300 is 0x012c, so len begins 2c 01 and the other six bytes are zero.
  std::uint8_t len[8];
  const std::uint64_t n = text.size();
  for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(n >> (8 * i));
  h.update(len, sizeof len);
  h.update(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  marso_curves::Bytes64 d{};
  h.finalize(d.data());
  return Fp::from_uniform_bytes(d);
}

}  // namespace vird2_proofs
