#include <thread>

#include "marso_curves/hashtocurve.hpp"
#include "marso_curves/msm.hpp"
#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/commitment.hpp"
#include "vird2_proofs/domain.hpp"

using namespace vird2_proofs;
using vird2_test::sorna_points_equal;

namespace {
SornaAffine h(std::initializer_list<std::uint8_t> msg) {
  const std::vector<std::uint8_t> m(msg);
  return marso_curves::sorna_point_to_affine(marso_curves::sorna_hash_to_curve(kParamsDomain)(m));
}
}  // namespace

TEST(CommitmentParams, SmallSizes) {
  const CommitmentParams p0 = new_commitment_params(0);
  ASSERT_EQ(p0.generators.size(), 1u);
  EXPECT_EQ(p0.generators[0], h({0, 0, 0, 0, 0}));
  EXPECT_EQ(p0.lagrange_generators, p0.generators);
  EXPECT_EQ(p0.blinding_generator, h({1}));
  EXPECT_EQ(p0.value_generator, h({2}));

  const CommitmentParams p1 = new_commitment_params(1);
  const SornaPoint g0 = p1.generators[0].to_projective(), g1 = p1.generators[1].to_projective();
  const Fp half = marso_curves::fp_consts::kTwoInv;
  EXPECT_EQ(p1.lagrange_generators[0], marso_curves::sorna_point_to_affine(
                                            marso_curves::sorna_point_mul_vartime(g0 + g1, half)));
  EXPECT_EQ(p1.lagrange_generators[1], marso_curves::sorna_point_to_affine(
                                            marso_curves::sorna_point_mul_vartime(g0 - g1, half)));
  EXPECT_PANIC((void)new_commitment_params(32), "assertion failed: k < 32");
}

// Every Lagrange-basis generator against its definition L_j = (1/n) sum_i w^(-ij) G_i, each term its own
// multiplication, for the sizes whose transform has one, two and three levels (the last level scales too).
TEST(CommitmentParams, LagrangeGeneratorsMatchTheirDefinition) {
  for (std::uint32_t k : {1u, 2u, 3u}) {
    const CommitmentParams p = new_commitment_params(k);
    const std::size_t n = std::size_t{1} << k;
    const Fp inv_omega = EvaluationDomain(1, k).omega().invert_vartime().value();
    const Fp inv_n = Fp::from_u64(n).invert_vartime().value();
    for (std::size_t j = 0; j < n; ++j) {
      SornaPoint sum{};
      for (std::size_t i = 0; i < n; ++i)
        sum = sum + marso_curves::sorna_point_mul_vartime(p.generators[i].to_projective(),
                                                          inv_omega.pow_u64_vartime(i * j) * inv_n);
      EXPECT_EQ(p.lagrange_generators[j], marso_curves::sorna_point_to_affine(sum)) << "k " << k << " j " << j;
    }
  }
}

// The action circuit's size takes its Lagrange-basis generators from the stored table: they must be the
// transform's, every one of them, and the rest of the set is derived as at any size.
TEST(CommitmentParams, StoredLagrangeGeneratorsAreTheTransforms) {
  const CommitmentParams stored = new_commitment_params(11);
  const CommitmentParams derived = derive_commitment_params(11);
  ASSERT_EQ(stored.lagrange_generators.size(), 2048u);
  for (std::size_t j = 0; j < derived.lagrange_generators.size(); ++j)
    ASSERT_EQ(stored.lagrange_generators[j], derived.lagrange_generators[j]) << j;
  EXPECT_EQ(stored, derived);
  for (std::uint32_t k : {10u, 12u}) EXPECT_EQ(new_commitment_params(k), derive_commitment_params(k)) << k;
}

TEST(CommitmentParams, IndependentOfThreadsAndLagrangeCommitmentsAgree) {
  CommitmentParams ref;
  for (int threads : {1, 2, 8, 64}) {  // 64 threads: serial transform and single-chunk passes
    ThreadPool pool(threads);
    pool.install([&] {
      CommitmentParams p = new_commitment_params(6);
      if (threads == 1) ref = std::move(p);
      else EXPECT_EQ(p, ref) << threads;
    });
  }
  // Generator messages carry the index little-endian.
  const CommitmentParams big = new_commitment_params(9);
  EXPECT_EQ(big.generators[1], h({0, 1, 0, 0, 0}));
  EXPECT_EQ(big.generators[256], h({0, 0, 1, 0, 0}));
  for (std::size_t i = 0; i < ref.generators.size(); ++i) EXPECT_EQ(big.generators[i], ref.generators[i]);

  // Committing values against the Lagrange basis equals committing their coefficients.
  const EvaluationDomain d(1, 6);
  const std::vector<Fp> values = vird2_test::rand_fps(64);
  const Fp blind = vird2_test::rand_fp();
  const auto coeffs = d.lagrange_to_coeff_form(d.lagrange_form_from_values(values));
  EXPECT_TRUE(sorna_points_equal(params_commit_lagrange(ref, values, blind), params_commit(ref, coeffs.values, blind)));

  // Anything but n entries is refused, never committed against a prefix of the generators.
  for (const std::size_t len : {std::size_t{0}, std::size_t{63}, std::size_t{65}}) {
    const std::vector<Fp> wrong(len, Fp::one());
    EXPECT_PANIC((void)params_commit(ref, wrong, blind), "assertion `left == right` failed");
    EXPECT_PANIC((void)params_commit_lagrange(ref, wrong, blind), "assertion `left == right` failed");
  }
}

TEST(CommitmentParams, DepositRightCellIsBuiltOnce) {
  const CommitmentParams* seen[4] = {};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) ts.emplace_back([&, i] { seen[i] = &deposit_right_params(); });
  for (auto& t : ts) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(seen[0]->k, 12u);
  EXPECT_EQ(seen[0]->generators.size(), 4096u);
  EXPECT_EQ(seen[0]->generators[4095], h({0, 0xff, 0x0f, 0, 0}));
}
