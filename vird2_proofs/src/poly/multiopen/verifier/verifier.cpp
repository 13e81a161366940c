/*
 * Replays the prover's multi-point folding on commitments and claimed evaluations, then passes one
 * commitment and one value to verify_commitment_opening. Queries are grouped by point set and
 * folded with x1, the quotient's value at x3 is derived from the claims and folded with x2, and x4
 * joins everything. Challenges and reads must follow the prover's order. The returned Guard
 * carries an unevaluated equation, so success here does not yet settle the proof.
 */
#include "marso_curves/arithmetic/fields.hpp"
#include "vird2_proofs/multiopen_verifier.hpp"

namespace vird2_proofs {

namespace {
// The pointer carries no type, so kind must be tested before either cast: 1 selects an Msm and
// other values a point. The referenced object must outlive the query.
const Msm& msm_of(const CommitmentRef& c) { return *static_cast<const Msm*>(c.object); }
const SornaAffine& point_of(const CommitmentRef& c) { return *static_cast<const SornaAffine*>(c.object); }
}  // namespace

platform::Result<Guard, OpeningFailure> multiopen_verify(const CommitmentParams& params, TranscriptReader& transcript,
                                                         std::span<const VerifierQuery> queries, Msm msm) {
  const Fp x1 = transcript.challenge_scalar();
  const Fp x2 = transcript.challenge_scalar();
  auto grouped = group_opening_queries(queries);
  if (!grouped.ok()) return platform::err(OpeningFailure::Rejected);
  const OpeningGroups& groups = grouped.value();
  const std::size_t sets = groups.point_sets.size();

  std::vector<Msm> q_sets(sets, Msm(params));
  std::vector<Fp> powers(sets, Fp::one());
  std::vector<std::vector<Fp>> set_evals(sets);
  for (std::size_t s = 0; s < sets; ++s) set_evals[s].assign(groups.point_sets[s].size(), Fp::zero());

  // The last record of a set carries power one, matching the prover's forward fold.
  for (auto it = groups.commitments.rbegin(); it != groups.commitments.rend(); ++it) {
    const std::size_t s = it->set_index;
    if (s >= sets) platform::panic("point set index out of range");
    // For commitments A, B, C in one set, the backward walk gives C power 1, B power x1 and A
    // power x1², equal to the prover's (A·x1 + B)·x1 + C.
    const Fp p = powers[s];
    if (it->commitment.kind == 1) {
      // Scaling changes the accumulator, so it is done on a copy of the caller's commitment.
      Msm scaled = msm_of(it->commitment);
      scaled.scale(p);
      q_sets[s].add_msm(scaled);
    } else {
      q_sets[s].add_term(p, point_of(it->commitment));
    }
    const std::size_t len = std::min(it->evaluations.size(), set_evals[s].size());
    for (std::size_t k = 0; k < len; ++k) set_evals[s][k] += p * it->evaluations[k];
    powers[s] = p * x1;
  }

  auto q_prime = transcript.read_point();
  if (!q_prime.ok()) return platform::err(OpeningFailure::Unreadable);
  const Fp x3 = transcript.challenge_scalar();
  std::vector<Fp> u;
  u.reserve(sets);
  for (std::size_t s = 0; s < sets; ++s) {
    auto r = transcript.read_scalar();
    if (!r.ok()) return platform::err(OpeningFailure::Unreadable);
    u.push_back(r.value());
  }

  assert_eq(set_evals.size(), u.size(), "vird2_proofs/src/poly/multiopen/verifier");
  assert_eq(groups.point_sets.size(), u.size(), "vird2_proofs/src/poly/multiopen/verifier");
  // Gathers the divisors for one shared inversion. Each set contributes one entry per point, then
  // one for its vanishing value, and the later loop consumes them through next in exactly this
  // order.
  std::vector<Fp> denominators;
  for (const std::vector<Fp>& points : groups.point_sets) {
    for (std::size_t j = 0; j < points.size(); ++j) {
      Fp d = Fp::one();
      for (std::size_t k = 0; k < points.size(); ++k)
        if (k != j) d *= points[j] - points[k];
      // A repeated point would give a zero divisor, which has no inverse.
      if (d.is_zero().to_bool_vartime()) platform::panic("point sets must contain distinct points");
      denominators.push_back(d);
    }
    Fp vanishing = Fp::one();
    for (const Fp& z : points) vanishing *= x3 - z;
    if (vanishing.is_zero().to_bool_vartime()) platform::panic("verifier challenge must differ from query points");
    denominators.push_back(vanishing);
  }
  (void)marso_curves::batch_invert_fields<Fp>(denominators);

  Fp w = Fp::zero();
  std::size_t next = 0;
  for (std::size_t s = 0; s < sets; ++s) {
    const std::vector<Fp>& points = groups.point_sets[s];
    assert_eq(points.size(), set_evals[s].size(), "vird2_proofs/src/poly/multiopen/verifier");
    Fp r = Fp::zero();
    for (std::size_t j = 0; j < points.size(); ++j) {
      if (next >= denominators.size()) platform::panic("one denominator per interpolation point");
      Fp numerator = Fp::one();
      for (std::size_t k = 0; k < points.size(); ++k)
        if (k != j) numerator *= x3 - points[k];
      r += set_evals[s][j] * numerator * denominators[next++];
    }
    if (next >= denominators.size()) platform::panic("one vanishing denominator per point set");
    // The prover's quotient drops the remainder that r represents, so subtracting r and dividing
    // by the vanishing value gives the quotient at x3.
    const Fp e = (u[s] - r) * denominators[next++];
    w = w * x2 + e;
  }

  const Fp x4 = transcript.challenge_scalar();
  // The quotient commitment enters first with weight one and gains a factor x4 per set, as in the
  // prover's fold. Terms already held in msm are scaled along with it.
  msm.add_term(Fp::one(), q_prime.value());
  Fp v = w;
  for (std::size_t s = 0; s < sets; ++s) {
    msm.scale(x4);
    msm.add_msm(q_sets[s]);
    v = v * x4 + u[s];
  }
  return verify_commitment_opening(params, std::move(msm), transcript, x3, v);
}

}  // namespace vird2_proofs
