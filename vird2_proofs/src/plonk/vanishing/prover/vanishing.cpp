/*
 * Joins the quotient pieces into one polynomial with a matching blind, and sends the random
 * polynomial's evaluation to the transcript.
 */
#include "vird2_proofs/vanishing.hpp"

namespace vird2_proofs {

platform::Result<VanishingEvaluated, PlonkError> vanishing_evaluate(VanishingConstructed constructed, const Fp& x,
                                                                    const Fp& xn, const EvaluationDomain& domain,
                                                                    TranscriptWriter& transcript) {
  Polynomial<Fp, Coeff> h = domain.zero_coeff_form();
  // Going backwards applies Horner's rule: pieces h0, h1, h2 become h0 + h1*xn + h2*xn^2.
  for (auto it = constructed.h_pieces.rbegin(); it != constructed.h_pieces.rend(); ++it)
    h = add_assign_poly(scale_poly(std::move(h), xn), *it);
  Fp blind = Fp::zero();
  // Uses the same weights as the pieces, so the blind fits the combined commitment.
  for (auto it = constructed.h_blinds.rbegin(); it != constructed.h_blinds.rend(); ++it) blind = blind * xn + *it;
  const Fp random_eval = evaluate_coeffs_at(constructed.committed.random_poly.values, x);
  transcript.write_scalar(random_eval);
  return VanishingEvaluated{std::move(h), blind, std::move(constructed.committed)};
}

}  // namespace vird2_proofs
