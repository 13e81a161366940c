/*
 * Reads the vanishing argument's share of the proof and reduces it to two opening queries at x.
 * Each read returns a record that the next one consumes, so the random commitment is carried along
 * until its value arrives. vanishing_claim then folds the constraint values with y, and the piece
 * commitments with x^n, into one expected equality that vanishing_queries hands to the opening
 * stage.
 */
#include "vird2_proofs/verifier.hpp"

namespace vird2_proofs {

platform::Result<VanishingRandomCommitment, PlonkError> vanishing_read_random_commitment(TranscriptReader& reader) {
  auto p = reader.read_point();
  if (!p.ok()) return platform::err(transcript_error(p.error()));
  return VanishingRandomCommitment{p.value()};
}

platform::Result<VanishingPieces, PlonkError> vanishing_read_pieces(VanishingRandomCommitment c,
                                                                    const VerifyingKey& vk, TranscriptReader& reader) {
  auto pieces = read_points(reader, static_cast<std::size_t>(vk.domain.quotient_degree()));
  if (!pieces.ok()) return platform::err(transcript_error(pieces.error()));
  return VanishingPieces{std::move(pieces).value(), c.random_commitment};
}

platform::Result<VanishingOpened, PlonkError> vanishing_read_random_value(VanishingPieces pieces,
                                                                          TranscriptReader& reader) {
  auto v = reader.read_scalar();
  if (!v.ok()) return platform::err(transcript_error(v.error()));
  return VanishingOpened{std::move(pieces.piece_commitments), pieces.random_commitment, v.value()};
}

VanishingClaim vanishing_claim(VanishingOpened opened, const CommitmentParams& params, const ConstraintInputs& values,
                               const Fp& y, const Fp& xn) {
  Fp h = Fp::zero();
  // Horner's rule in y: values v1, v2, v3 end as v1*y^2 + v2*y + v3, so the order of emission
  // decides each value's power.
  constraint_values(values, [&h, &y](const Fp& v) { h = h * y + v; });
  const auto inv = (xn - Fp::one()).invert();
  // The inverse is missing exactly when x^n = 1.
  if (!inv.present.to_bool_vartime()) platform::panic("the challenge x lies in the evaluation domain");
  const Fp expected = h * inv.value;
  Msm quotient(params);
  // Going from the last piece to the first gives p0 + xn*p1 + xn^2*p2 for three pieces.
  for (auto it = opened.piece_commitments.rbegin(); it != opened.piece_commitments.rend(); ++it) {
    quotient.scale(xn);
    quotient.add_term(Fp::one(), *it);
  }
  return VanishingClaim{std::move(quotient), opened.random_commitment, expected, opened.random_value};
}

void vanishing_queries(const VanishingClaim& claim, const Fp& x, std::vector<VerifierQuery>& out) {
  out.push_back(query_at_msm(claim.quotient_msm, x, claim.expected_quotient_value));
  out.push_back(query_at_point(claim.random_commitment, x, claim.random_value));
}

}  // namespace vird2_proofs
