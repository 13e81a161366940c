#pragma once
// Points and commitment parameters the transcript and verifier suites share.
#include <string>

#include "marso_curves/hashtocurve.hpp"
#include "vird2_proofs/commitment.hpp"

namespace vird2_verifier_test {

// A point nobody knows the discrete log of, one per tag.
inline marso_curves::SornaAffine pt(const std::string& tag) {
  return marso_curves::sorna_point_to_affine(marso_curves::sorna_hash_to_curve("vird2-test-points")(tag));
}

// Parameters for polynomials of up to 2^3 coefficients, made once.
inline const vird2_proofs::CommitmentParams& params() {
  static const vird2_proofs::CommitmentParams p = vird2_proofs::new_commitment_params(3);
  return p;
}

}  // namespace vird2_verifier_test
