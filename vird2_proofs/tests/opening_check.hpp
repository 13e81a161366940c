#pragma once
// A test-side replay of the inner-product opening: what a verifier checks, written plainly.
#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/inner_product.hpp"

namespace vird2_test {
using namespace vird2_proofs;

inline SornaPoint msm(std::span<const Fp> s, std::span<const SornaAffine> b) { return naive_multiexp_vartime(s, b); }

// Replays the opening against the commitment P of a polynomial with value v at x: the running
// commitment C = y1 S + P - v G_0 absorbs e^-1 L_j + e R_j per fold and must end as
// c G' + (y2 c b') U + f H, with G' and b' the generators and powers of x folded by the challenges.
inline bool ipa_replay_verifies(const CommitmentParams& params, TranscriptReader& r, const SornaPoint& P,
                                const Fp& x, const Fp& v) {
  auto S = r.read_point();
  if (!S.ok()) return false;
  const Fp y1 = r.challenge_scalar(), y2 = r.challenge_scalar();
  SornaPoint C = marso_curves::sorna_point_mul_vartime(S.value().to_projective(), y1) + P -
                 marso_curves::sorna_point_mul_vartime(params.generators[0].to_projective(), v);
  std::vector<Fp> es;
  for (std::uint32_t j = 0; j < params.k; ++j) {
    auto L = r.read_point();
    if (!L.ok()) return false;
    auto R = r.read_point();
    if (!R.ok()) return false;
    const Fp e = r.challenge_scalar();
    es.push_back(e);
    C = C + marso_curves::sorna_point_mul_vartime(L.value().to_projective(), e.invert().value) +
        marso_curves::sorna_point_mul_vartime(R.value().to_projective(), e);
  }
  auto c = r.read_scalar();
  auto f = r.read_scalar();
  if (!c.ok() || !f.ok()) return false;
  // Index i of the original vectors gets the product of e_j over the folds where i sat in the upper half.
  const std::size_t n = static_cast<std::size_t>(params.n);
  std::vector<Fp> weight(n, fp(1));
  for (std::size_t i = 0; i < n; ++i)
    for (std::uint32_t j = 0; j < params.k; ++j)
      if ((i >> (params.k - 1 - j)) & 1u) weight[i] *= es[j];
  Fp b_final = fp(0);
  for (std::size_t i = 0; i < n; ++i) b_final += weight[i] * x.pow_u64_vartime(i);
  const SornaPoint G_final = msm(weight, params.generators);
  const Fp extra_s[2] = {y2 * c.value() * b_final, f.value()};
  const SornaAffine extra_b[2] = {params.value_generator, params.blinding_generator};
  const SornaPoint expect = marso_curves::sorna_point_mul_vartime(G_final, c.value()) + msm(extra_s, extra_b);
  return sorna_points_equal(C, expect);
}

}  // namespace vird2_test
