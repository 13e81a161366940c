/*
 * Produces the prover's half of an inner-product opening, which shows the value of a committed
 * polynomial at x. After a masking commitment, each of params.k rounds writes two cross-term
 * points, draws a challenge and halves the coefficients, the powers of x and the generators. One
 * coefficient and one blinding scalar remain and are written last. The verifier replays the same
 * sequence of writes and challenges, so their order is part of the protocol.
 */
#include "vird2_proofs/inner_product.hpp"

namespace vird2_proofs {

void generator_fold_chunk(std::span<SornaAffine> chunk, std::uint64_t start, std::span<const SornaAffine> upper,
                          const Fp& e) {
  // A start equal to the size is accepted and leaves nothing to do; a larger one would make the
  // subtraction below wrap.
  if (start > upper.size()) platform::panic("range start index out of range (vird2_proofs/src/poly/commitment)");
  const std::size_t m = std::min<std::size_t>(chunk.size(), upper.size() - start);
  std::vector<SornaPoint> sums;
  sums.reserve(m);
  // Generators are public: variable-time multiplication.
  for (std::size_t i = 0; i < m; ++i)
    sums.push_back(chunk[i].to_projective() + marso_curves::sorna_point_mul_vartime(upper[start + i].to_projective(), e));
  marso_curves::sorna_batch_normalize_vartime(sums, chunk.subspan(0, m));
}

// Replaces lower[i] with lower[i] + e·upper[i] in place. Chunks run in parallel, so upper must not
// overlap lower; the caller passes the two halves of G.
void fold_generators(std::span<SornaAffine> lower, std::span<const SornaAffine> upper, const Fp& e) {
  parallel_chunk_apply(lower, [upper, e](std::span<SornaAffine> chunk, std::uint64_t start) {
    generator_fold_chunk(chunk, start, upper, e);
  });
}

namespace detail {

std::optional<IoError> inner_product_after_draws(const CommitmentParams& params, TranscriptWriter& transcript,
                                                 std::vector<Fp> s, const Fp& sigma, std::span<const Fp> poly,
                                                 const Fp& blind, const Fp& x, const std::function<Fp()>& draw) {
  const SornaAffine S = marso_curves::sorna_point_to_affine(params_commit(params, s, sigma));
  if (auto e = transcript.write_point(S)) return e;
  const Fp y1 = transcript.challenge_scalar();
  const Fp y2 = transcript.challenge_scalar();

  std::vector<Fp> a = std::move(s);
  parallel_chunk_apply(a, [&y1, poly](std::span<Fp> chunk, std::uint64_t start) {
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = chunk[i] * y1 + poly[start + i];
  });
  // Lowering the constant term makes the polynomial vanish at x: 3 + 2X at x = 5 gives 13, so it
  // becomes -10 + 2X. The verifier subtracts just the claimed value, so s itself must vanish at x
  // for both sides to agree.
  a[0] -= evaluate_coeffs_at(a, x);
  Fp f = sigma * y1 + blind;
  assert_eq(a.size(), static_cast<std::size_t>(params.n), "vird2_proofs/src/poly/commitment/prover");

  // With b holding 1, x, x² and so on, the inner product of a and b is the polynomial's value at
  // x.
  std::vector<Fp> b(a.size());
  Fp acc = Fp::one();
  for (Fp& v : b) {
    v = acc;
    acc *= x;
  }
  // Folding overwrites the generators, so it works on a copy.
  std::vector<SornaAffine> G = params.generators;
  const SornaAffine extra_bases[2] = {params.value_generator, params.blinding_generator};

  for (std::uint32_t j = 0; j < params.k; ++j) {
    // Half the current length: for k = 3 the rounds use 4, 2 and 1.
    const std::size_t h = std::size_t{1} << (params.k - j - 1);
    const std::span<const Fp> lo(a.data(), h), hi(a.data() + h, h);
    const std::span<const SornaAffine> glo(G.data(), h), ghi(G.data() + h, h);
    // L and R are the cross terms that folding creates. Expanding (lo + hi/e)·(glo + e·ghi) gives
    // the old sum plus L/e plus e·R, which is why the verifier weights L by the inverse challenge
    // and R by the challenge.
    SornaPoint L = parallel_multiexp(hi, glo);
    SornaPoint R = parallel_multiexp(lo, ghi);
    const Fp vL = inner_product(hi, std::span<const Fp>(b.data(), h));
    const Fp vR = inner_product(lo, std::span<const Fp>(b.data() + h, h));
    const Fp rhoL = draw();
    const Fp rhoR = draw();
    const Fp sl[2] = {vL * y2, rhoL}, sr[2] = {vR * y2, rhoR};
    L = L + parallel_multiexp(sl, extra_bases);
    R = R + parallel_multiexp(sr, extra_bases);
    SornaAffine lr[2];
    const SornaPoint proj[2] = {L, R};
    marso_curves::sorna_batch_normalize(proj, lr);
    if (auto e = transcript.write_point(lr[0])) return e;
    if (auto e = transcript.write_point(lr[1])) return e;

    const Fp e = transcript.challenge_scalar();
    const auto inv = e.invert();
    if (!inv.present.to_bool_vartime()) platform::panic("fold challenge has no inverse");
    const Fp e_inv = inv.value;
    // The coefficients fold with the inverse while b and G fold with e itself, so the products of
    // matching halves keep weight one.
    for (std::size_t i = 0; i < h; ++i) {
      a[i] += a[h + i] * e_inv;
      b[i] += b[h + i] * e;
    }
    a.resize(h);
    b.resize(h);
    fold_generators(std::span<SornaAffine>(G.data(), h), std::span<const SornaAffine>(G.data() + h, h), e);
    G.resize(h);
    // The blinding follows its points, with the same weights as L and R.
    f += rhoL * e_inv;
    f += rhoR * e;
  }
  assert_eq(a.size(), std::size_t{1}, "vird2_proofs/src/poly/commitment/prover");
  transcript.write_scalar(a[0]);
  transcript.write_scalar(f);
  return std::nullopt;
}

}  // namespace detail

}  // namespace vird2_proofs
