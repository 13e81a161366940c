/*
 * Reduces openings of many polynomials at many points to one opening of a single polynomial at x3.
 * Polynomials queried at the same point set are folded with x1, divided by that set's points, and
 * the quotients are folded with x2 and committed. The folds' values at x3 are then written, and x4
 * merges the quotient with the folds; blinds go through matching steps so that the returned
 * polynomial and blind belong together.
 */
#include "vird2_proofs/multiopen.hpp"

namespace vird2_proofs {

// Synthetic division by (X - point), from the top coefficient down, with the remainder dropped.
// For 6 - 5X + X² and point 2, q[1] = 1, t = -2, then q[0] = -5 + 2 = -3, giving X - 3.
std::vector<Fp> divide_by_linear(std::span<const Fp> a, const Fp& point) {
  if (a.empty()) platform::panic("capacity overflow");
  std::vector<Fp> q(a.size() - 1, Fp::zero());
  const Fp neg = -point;
  Fp t = Fp::zero();
  for (std::size_t i = a.size() - 1; i >= 1; --i) {
    q[i - 1] = a[i] - t;
    t = q[i - 1] * neg;
  }
  return q;
}

namespace detail {

namespace {
// p = p * s + q, coefficient by coefficient, on the pool.
void scale_add(std::vector<Fp>& p, const Fp& s, std::span<const Fp> q) {
  assert_eq(p.size(), q.size(), "vird2_proofs/src/poly/commitment/prover");
  parallel_chunk_apply(p, [&s, q](std::span<Fp> chunk, std::uint64_t start) {
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = chunk[i] * s + q[start + i];
  });
}
}  // namespace

platform::Result<FoldedOpening, IoError> multi_opening_fold(const CommitmentParams& params,
                                                            TranscriptWriter& transcript,
                                                            std::span<const ProverOpeningQuery> queries,
                                                            const std::function<Fp()>& draw) {
  const Fp x1 = transcript.challenge_scalar();
  const Fp x2 = transcript.challenge_scalar();
  const auto sets = build_query_sets(queries);
  if (!sets) return platform::err(IoError{IoError::Kind::InvalidInput, std::string(kMismatchingEvaluations)});

  const std::size_t m = sets->point_sets.size();
  std::vector<std::optional<std::vector<Fp>>> q(m);
  std::vector<Fp> b(m, Fp::zero());
  for (const auto& c : sets->commitments) {
    const std::vector<Fp>& p = c.commitment.poly->values;
    auto& qs = q.at(c.set_index);
    if (!qs) {
      qs = p;
    } else {
      scale_add(*qs, x1, p);
    }
    // Starting from zero, the first pass stores the blind unchanged; later ones repeat the fold
    // applied to the polynomials.
    b[c.set_index] = b[c.set_index] * x1 + c.commitment.blind;
  }

  if (m == 0) platform::panic("no point sets to open");
  const std::size_t n = static_cast<std::size_t>(params.n);
  std::vector<Fp> combined;
  for (std::size_t s = 0; s < m; ++s) {
    if (!q[s]) platform::panic("called `Option::unwrap()` on a `None` value");
    // Divides a copy, since the undivided fold is still needed for its value at x3 and for the
    // final combination.
    std::vector<Fp> quotient = *q[s];
    for (const Fp& point : sets->point_sets[s]) quotient = divide_by_linear(quotient, point);
    // Each division shortened the vector by one; padding restores the common length that scale_add
    // demands.
    quotient.resize(n, Fp::zero());
    if (s == 0) {
      combined = std::move(quotient);
    } else {
      scale_add(combined, x2, quotient);
    }
  }
  const Fp combined_blind = draw();
  const SornaAffine c = marso_curves::sorna_point_to_affine(params_commit(params, combined, combined_blind));
  if (auto e = transcript.write_point(c)) return platform::err(std::move(*e));
  const Fp x3 = transcript.challenge_scalar();
  for (std::size_t s = 0; s < m; ++s) transcript.write_scalar(evaluate_coeffs_at(*q[s], x3));
  const Fp x4 = transcript.challenge_scalar();

  std::vector<Fp> P = std::move(combined);
  Fp B = combined_blind;
  // With two sets this yields combined·x4² + q[0]·x4 + q[1], the same weights the verifier gives
  // the commitments.
  for (std::size_t s = 0; s < m; ++s) {
    scale_add(P, x4, *q[s]);
    B = B * x4 + b[s];
  }
  return FoldedOpening{std::move(P), B, x3};
}

}  // namespace detail

}  // namespace vird2_proofs
