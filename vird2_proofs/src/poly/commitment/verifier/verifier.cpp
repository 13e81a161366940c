/*
 * Replays an inner-product opening and turns it into scalars on an Msm, leaving the group equation
 * unevaluated. verify_commitment_opening reads the proof in the prover's order and returns a Guard
 * with the round points and challenges; into_msm then adds the round terms and the generator
 * scalars. Success from the first step thus means the proof was readable, and the opening holds
 * only if the finished accumulator evaluates to the identity.
 */
#include "marso_curves/arithmetic/fields.hpp"
#include "vird2_proofs/commitment_verifier.hpp"

namespace vird2_proofs {

// Computes what the prover's folded power vector ends as, in one multiplication chain per round.
// The last challenge pairs with x and earlier ones with repeated squares: for [u0, u1] the result
// is (1 + u1·x)(1 + u0·x²).
Fp challenge_poly_eval(const Fp& x, std::span<const Fp> challenges) {
  Fp acc = Fp::one();
  Fp cur = x;
  for (std::size_t j = challenges.size(); j-- > 0;) {
    acc *= Fp::one() + challenges[j] * cur;
    cur = cur.square();
  }
  return acc;
}

// Expands the same product into coefficients, multiplied by init. For [u0, u1] and init c the list
// grows from [c] to [c, c·u1] and then [c, c·u1, c·u0, c·u0·u1], so the lowest index bit belongs
// to the last challenge.
std::vector<Fp> challenge_poly_coeffs(std::span<const Fp> challenges, const Fp& init) {
  if (challenges.empty()) platform::panic("assertion failed: !u.is_empty()");
  // Keeps the shift in the reserve below within the range of a 64-bit size.
  if (challenges.size() >= 63) platform::panic("too many inner-product rounds");
  std::vector<Fp> s;
  s.reserve(std::size_t{1} << challenges.size());
  s.push_back(init);
  for (std::size_t j = challenges.size(); j-- > 0;) {
    const std::size_t len = s.size();
    for (std::size_t i = 0; i < len; ++i) s.push_back(s[i] * challenges[j]);
  }
  return s;
}

platform::Result<Guard, OpeningFailure> verify_commitment_opening(const CommitmentParams& params, Msm msm,
                                                                  TranscriptReader& transcript, const Fp& x,
                                                                  const Fp& v) {
  const Fp neg_value = -v;
  auto S = transcript.read_point();
  if (!S.ok()) return platform::err(OpeningFailure::Rejected);
  const Fp xi = transcript.challenge_scalar();
  msm.add_term(xi, S.value());
  const Fp z = transcript.challenge_scalar();

  std::vector<std::pair<SornaAffine, SornaAffine>> rounds;
  std::vector<Fp> challenges;
  rounds.reserve(params.k);
  challenges.reserve(params.k);
  for (std::uint32_t j = 0; j < params.k; ++j) {
    auto L = transcript.read_point();
    if (!L.ok()) return platform::err(OpeningFailure::Rejected);
    auto R = transcript.read_point();
    if (!R.ok()) return platform::err(OpeningFailure::Rejected);
    const Fp u = transcript.challenge_scalar();
    rounds.emplace_back(L.value(), R.value());
    challenges.push_back(u);
  }
  auto c = transcript.read_scalar();
  if (!c.ok()) return platform::err(OpeningFailure::Unreadable);
  // The final scalars enter negated because the whole equation is moved to one side, where it must
  // sum to the identity.
  const Fp neg_c = -c.value();
  auto f = transcript.read_scalar();
  if (!f.ok()) return platform::err(OpeningFailure::Unreadable);

  const Fp b = challenge_poly_eval(x, challenges);
  // W's and U's scalars may already be held: set when absent, added to when present.
  const Fp t = (neg_c * b) * z;
  std::optional<Fp>& u_scalar = msm.inner_product_scalar();
  u_scalar = u_scalar ? *u_scalar + t : t;
  std::optional<Fp>& w_scalar = msm.blinding_scalar();
  w_scalar = w_scalar ? *w_scalar - f.value() : -f.value();
  return Guard{std::move(msm), std::move(rounds), std::move(challenges), neg_value, neg_c};
}

Msm into_msm(Guard guard) {
  // Inverts a copy, as the challenges themselves are still needed for the right-hand points and
  // the generator scalars.
  std::vector<Fp> inverted = guard.challenges;
  (void)marso_curves::batch_invert_fields<Fp>(inverted);
  const std::size_t m = std::min(guard.rounds.size(), guard.challenges.size());
  for (std::size_t j = 0; j < m; ++j) {
    guard.msm.add_term(inverted[j], guard.rounds[j].first);
    guard.msm.add_term(guard.challenges[j], guard.rounds[j].second);
  }
  std::vector<Fp> s = challenge_poly_coeffs(guard.challenges, guard.neg_final_coefficient);
  // Subtracts the claimed value from the constant term's generator, mirroring the prover's change
  // to a[0].
  s[0] += guard.neg_value;
  guard.msm.add_generator_scalars(std::move(s));
  return std::move(guard.msm);
}

}  // namespace vird2_proofs
