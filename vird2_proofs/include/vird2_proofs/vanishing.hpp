#pragma once
// Prover steps of the vanishing argument: the random masking polynomial, the quotient pieces and
// their fold at the challenge point.
#include <vector>

#include "marso_curves/msm.hpp"
#include "vird2_proofs/commitment.hpp"
#include "vird2_proofs/domain.hpp"
#include "vird2_proofs/transcript.hpp"

namespace vird2_proofs {

struct VanishingCommitted {
  Polynomial<Fp, Coeff> random_poly;
  Fp random_blind;
};

struct VanishingConstructed {
  std::vector<Polynomial<Fp, Coeff>> h_pieces;
  std::vector<Fp> h_blinds;
  VanishingCommitted committed;
};

struct VanishingEvaluated {
  Polynomial<Fp, Coeff> h_poly;
  Fp h_blind;
  VanishingCommitted committed;
};

// n random coefficients, then the blind; the commitment is written to the transcript.
template <class Rng>
platform::Result<VanishingCommitted, PlonkError> vanishing_commit(const CommitmentParams& params,
                                                                  const EvaluationDomain& domain, Rng& rng,
                                                                  TranscriptWriter& transcript) {
  Polynomial<Fp, Coeff> poly = domain.zero_coeff_form();
  for (Fp& c : poly.values) c = marso_curves::random_field_element<Fp>(rng);
  const Fp blind = marso_curves::random_field_element<Fp>(rng);
  const SornaAffine c = marso_curves::sorna_point_to_affine(params_commit(params, poly.values, blind));
  if (auto e = transcript.write_point(c)) return platform::err(transcript_error(*e));
  return VanishingCommitted{std::move(poly), blind};
}

// The first step of the vanishing argument as proof creation calls it, once per proof.
template <class Rng>
platform::Result<VanishingCommitted, PlonkError> vanishing_commit_random(const CommitmentParams& params,
                                                                         const EvaluationDomain& domain, Rng& rng,
                                                                         TranscriptWriter& transcript) {
  return vanishing_commit(params, domain, rng, transcript);
}

// Steps after the combined constraint polynomial has been evaluated over the extended coset:
// divide by X^n - 1, cut into pieces of n coefficients, blind and commit each piece.
template <class Rng>
platform::Result<VanishingConstructed, PlonkError> vanishing_construct_from_evaluated(
    VanishingCommitted committed, const CommitmentParams& params, const EvaluationDomain& domain,
    Polynomial<Fp, ExtendedLagrangeCoeff> combined, Rng& rng, TranscriptWriter& transcript) {
  Polynomial<Fp, ExtendedLagrangeCoeff> h = domain.divide_by_vanishing(std::move(combined));
  std::vector<Fp> coeffs = domain.extended_to_coeff_form(std::move(h));
  std::vector<Polynomial<Fp, Coeff>> pieces = domain.chunks_to_coeff(coeffs, static_cast<std::size_t>(params.n));
  coeffs = {};
  std::vector<Fp> blinds;
  blinds.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) blinds.push_back(marso_curves::random_field_element<Fp>(rng));
  std::vector<SornaPoint> proj;
  proj.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) proj.push_back(params_commit(params, pieces[i].values, blinds[i]));
  std::vector<SornaAffine> affine(proj.size(), SornaAffine{});
  marso_curves::sorna_batch_normalize(proj, affine);
  for (const SornaAffine& c : affine)
    if (auto e = transcript.write_point(c)) return platform::err(transcript_error(*e));
  return VanishingConstructed{std::move(pieces), std::move(blinds), std::move(committed)};
}

// Folds the pieces with powers of x^n and writes the random polynomial's value at x.
[[nodiscard]] platform::Result<VanishingEvaluated, PlonkError> vanishing_evaluate(VanishingConstructed constructed,
                                                                                 const Fp& x, const Fp& xn,
                                                                                 const EvaluationDomain& domain,
                                                                                 TranscriptWriter& transcript);

}  // namespace vird2_proofs

#include "vird2_proofs/polyexpr.hpp"

namespace vird2_proofs {

// Combines every constraint expression with powers of y (the first carries the highest power),
// evaluates the combination over the extended coset and commits to the quotient pieces.
template <class Rng>
platform::Result<VanishingConstructed, PlonkError> vanishing_construct(
    VanishingCommitted committed, const CommitmentParams& params, const EvaluationDomain& domain,
    PolyEvaluator<ExtendedLagrangeCoeff> ctx, std::vector<PolyExpr> expressions, const Fp& y, Rng& rng,
    TranscriptWriter& transcript) {
  const PolyExpr combined = PolyExpr::power_sum(std::move(expressions), y);
  Polynomial<Fp, ExtendedLagrangeCoeff> values = evaluate_graph(ctx, combined, domain);
  ctx = {};
  return vanishing_construct_from_evaluated(std::move(committed), params, domain, std::move(values), rng, transcript);
}

}  // namespace vird2_proofs
