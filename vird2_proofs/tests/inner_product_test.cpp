/*
 * Exercises the inner-product opening prover by committing to coefficient vectors, proving their
 * evaluation at a point and replaying the proof bytes through a transcript reader. A proof is
 * accepted only if the replay succeeds and uses up all its bytes. Further cases compare proof
 * bytes across thread pools, require a length mismatch to panic with nothing written, and check
 * the commitment blinding and the generator fold against direct curve arithmetic.
 */
#include <random>

#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/inner_product.hpp"
#include "opening_check.hpp"

using namespace vird2_proofs;
using vird2_test::sorna_points_equal;
using vird2_test::fp;

using vird2_test::ipa_replay_verifies;
bool opening_verifies(const CommitmentParams& params, std::span<const std::uint8_t> proof, const SornaPoint& P,
                      const Fp& x, const Fp& v) {
  // The reader is kept as a local so that its leftover can be checked after the replay; a proof
  // with extra bytes at the end is rejected even if its opening holds.
  TranscriptReader r(proof);
  return ipa_replay_verifies(params, r, P, x, v) && r.remaining() == 0;
}

TEST(InnerProductOpening, OpeningsCheckOutAndHaveTheFixedSize) {
  for (std::uint32_t k : {0u, 1u, 3u, 5u}) {
    SCOPED_TRACE("k = " + std::to_string(k));
    const CommitmentParams params = new_commitment_params(k);
    const std::vector<Fp> poly = vird2_test::rand_fps(std::size_t{1} << k);
    const Fp blind = vird2_test::rand_fp(), x = vird2_test::rand_fp();
    const SornaPoint P = params_commit(params, poly, blind);
    std::mt19937_64 rng(k);
    TranscriptWriter w;
    // The returned optional is empty on success, hence ASSERT_FALSE.
    ASSERT_FALSE(prove_inner_product(params, rng, w, poly, blind, x).has_value());
    // One point, two points per round and two closing scalars take 32 bytes each: k = 3 gives 9
    // items, 288 bytes, and k = 0 has no rounds and gives 96.
    EXPECT_EQ(w.proof().size(), 32u * (2 * k + 3));
    // k + 2 challenges were squeezed: a reader that reads every item and squeezes k + 2 times
    // reaches the writer's state.
    TranscriptReader r(w.proof());
    ASSERT_TRUE(r.read_point().ok());
    r.challenge_scalar();
    r.challenge_scalar();
    for (std::uint32_t j = 0; j < k; ++j) {
      ASSERT_TRUE(r.read_point().ok());
      ASSERT_TRUE(r.read_point().ok());
      r.challenge_scalar();
    }
    ASSERT_TRUE(r.read_scalar().ok());
    ASSERT_TRUE(r.read_scalar().ok());
    // Equal digests need the same items absorbed and the same challenges squeezed in the same
    // order, so this catches a reordering that the size check would miss.
    EXPECT_EQ(r.state_digest(), w.state_digest());
    EXPECT_TRUE(opening_verifies(params, w.proof(), P, x, evaluate_coeffs_at(poly, x)));
  }
}

TEST(InnerProductOpening, ReplayedAgainstTheCommitment) {
  for (std::uint32_t k : {0u, 2u, 4u}) {
    SCOPED_TRACE("k = " + std::to_string(k));
    const CommitmentParams params = new_commitment_params(k);
    const std::vector<Fp> poly = vird2_test::rand_fps(std::size_t{1} << k);
    const Fp blind = vird2_test::rand_fp(), x = vird2_test::rand_fp();
    const SornaPoint P = params_commit(params, poly, blind);
    const Fp v = evaluate_coeffs_at(poly, x);
    std::mt19937_64 rng(100 + k);
    TranscriptWriter w;
    ASSERT_FALSE(prove_inner_product(params, rng, w, poly, blind, x).has_value());
    EXPECT_TRUE(opening_verifies(params, w.proof(), P, x, v));
    EXPECT_FALSE(opening_verifies(params, w.proof(), P, x, v + fp(1)));  // a wrong value
    std::vector<std::uint8_t> flipped = w.proof();
    // The last 64 bytes are the two closing scalars, so size - 40 is byte 24 of the first one; for
    // k = 0 that is index 56 of 96.
    flipped[flipped.size() - 40] ^= 1;  // inside c
    EXPECT_FALSE(opening_verifies(params, flipped, P, x, v));
  }
}

TEST(InnerProductOpening, SameRandomStreamSameBytesOnAnyPool) {
  const CommitmentParams params = new_commitment_params(4);
  const std::vector<Fp> poly = vird2_test::rand_fps(16);
  const Fp blind = fp(3), x = fp(7);
  std::vector<std::uint8_t> ref;
  for (int threads : {1, 2, 5}) {
    ThreadPool pool(threads);
    pool.install([&] {
      // Seeded anew inside each run, so that the pool size is the only thing that differs between
      // runs.
      std::mt19937_64 rng(9);
      TranscriptWriter w;
      ASSERT_FALSE(prove_inner_product(params, rng, w, poly, blind, x).has_value());
      // The one-thread run sets the reference, and the runs with 2 and 5 threads are compared with
      // it.
      if (ref.empty()) ref = w.proof();
      EXPECT_EQ(w.proof(), ref) << threads << " threads";
    });
  }
}

TEST(InnerProductOpening, WrongLengthsAreRefusedBeforeWriting) {
  const CommitmentParams params = new_commitment_params(3);
  // The parameters hold 2^3 = 8 coefficients, so 7 and 9 test one too few and one too many.
  for (std::size_t len : {7u, 9u}) {
    std::mt19937_64 rng(1);
    TranscriptWriter w;
    const std::vector<Fp> poly = vird2_test::rand_fps(len);
    EXPECT_PANIC((void)prove_inner_product(params, rng, w, poly, fp(1), fp(2)), "assertion `left == right` failed");
    EXPECT_TRUE(w.proof().empty());
  }
  // Commitments: a zero polynomial with a zero blind is the identity; the blind adds blind * H.
  const std::vector<Fp> zero(8, fp(0));
  EXPECT_TRUE(params_commit(params, zero, fp(0)).is_identity_vartime());
  const std::vector<Fp> p = vird2_test::rand_fps(8);
  const SornaPoint h5 = marso_curves::sorna_point_mul_vartime(params.blinding_generator.to_projective(), fp(5));
  EXPECT_TRUE(sorna_points_equal(params_commit(params, p, fp(5)), params_commit(params, p, fp(0)) + h5));
  EXPECT_TRUE(sorna_points_equal(params_commit_lagrange(params, p, fp(5)), params_commit_lagrange(params, p, fp(0)) + h5));
}

TEST(InnerProductOpening, GeneratorFoldMatchesThePointwiseSum) {
  const CommitmentParams params = new_commitment_params(5);
  const Fp e = fp(12345);
  std::vector<SornaAffine> lower(params.generators.begin(), params.generators.begin() + 16);
  const std::span<const SornaAffine> upper(params.generators.data() + 16, 16);
  for (int threads : {1, 4}) {
    ThreadPool pool(threads);
    // The fold overwrites its first argument, so each pool size starts from a new copy and lower
    // stays intact for the expected sums.
    std::vector<SornaAffine> g = lower;
    pool.install([&] { fold_generators(g, upper, e); });
    // With 32 generators split at 16, entry 0 must equal generator 0 plus e times generator 16.
    for (std::size_t i = 0; i < 16; ++i)
      EXPECT_EQ(g[i], marso_curves::sorna_point_to_affine(
                          lower[i].to_projective() + marso_curves::sorna_point_mul_vartime(upper[i].to_projective(), e)));
  }
}
