#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "marso_curves/ctmul.hpp"
#include "marso_curves/ctmul_affine.hpp"
#include "marso_curves/msm.hpp"
#include "platform/panic.hpp"
#include "support.hpp"

using namespace marso_curves;
using namespace marso_test;

namespace {

template <class C>
class CtMulTest : public ::testing::Test {};
using Curves = ::testing::Types<MoraviCurve, SornaCurve>;
TYPED_TEST_SUITE(CtMulTest, Curves);

template <class C>
JacobianPoint<C> ct_mul(const JacobianPoint<C>& p, const typename C::Scalar& k) {
  if constexpr (std::is_same_v<C, SornaCurve>) return sorna_point_mul(p, k);
  else return moravi_point_mul(p, k);
}
template <class C>
JacobianPoint<C> vt_mul(const JacobianPoint<C>& p, const typename C::Scalar& k) {
  if constexpr (std::is_same_v<C, SornaCurve>) return sorna_point_mul_vartime(p, k);
  else return moravi_point_mul_vartime(p, k);
}
template <class C>
Recoding<C> recode(const typename C::Scalar& k) {
  if constexpr (std::is_same_v<C, SornaCurve>) return sorna_scalar_recode(k);
  else return moravi_recode_scalar(k);
}
template <class C>
typename C::Scalar lambda() {
  using S = typename C::Scalar;
  return S::from_limbs(std::is_same_v<C, SornaCurve> ? detail::sorna_lambda : detail::moravi_lambda);
}
template <class C>
AffinePoint<C> hom_affine(const HomPoint<C>& h) {
  return to_affine_vartime(homogeneous_to_jacobian(h));
}

TYPED_TEST(CtMulTest, MatchesVariableTimeAndDoubleAndAdd) {
  using C = TypeParam;
  using S = typename C::Scalar;
  const auto p = random_point<C>();
  const S small[] = {S::zero(), S::one(), S::from_u64(2), S::from_u64(3), -S::one(), -S::from_u64(3)};
  for (const S& k : small) EXPECT_EQ(aff(ct_mul(p, k)), aff(naive_mul(p, k)));
  EXPECT_TRUE(ct_mul(p, S::zero()).is_identity_vartime());
  EXPECT_EQ(ct_mul(p, S::zero()).x, typename C::Base{});
  EXPECT_TRUE(ct_mul(JacobianPoint<C>{C::Base::one(), C::Base::one(), {}}, random_scalar<C>()).is_identity_vartime());
  int corrections = 0;
  for (int i = 0; i < 40; ++i) {
    const auto q = random_point<C>();
    const S k = random_scalar<C>();
    corrections += recode<C>(k).*RecodingFields<Recoding<C>>::correction;
    const auto want = aff(vt_mul(q, k));
    ASSERT_EQ(aff(ct_mul(q, k)), want);
    if (i < 5) {
      ASSERT_EQ(want, aff(naive_mul(q, k)));
    }
    // Same point with Z = 1.
    ASSERT_EQ(aff(ct_mul(aff(q).to_projective(), k)), want);
  }
  EXPECT_GT(corrections, 0);
}

// The variable-time single-point path (width-5 NAF of the GLV halves, co-Z table on the curve
// isomorphic through Z) against the constant-time path and double-and-add: small and large edge
// scalars, long zero runs, scalars near the GLV split's boundaries (multiples of lambda and their
// neighbours), and bases given with Z = 1 and with a random Z.
TYPED_TEST(CtMulTest, VariableTimeSinglePointEdgeScalars) {
  using C = TypeParam;
  using S = typename C::Scalar;
  const S lam = lambda<C>();
  const S two64 = S::from_u64(1ULL << 32).square();
  const S two128 = two64.square();
  std::vector<S> ks = {S::zero(), S::one(), S::from_u64(2), S::from_u64(15), S::from_u64(16), S::from_u64(31),
                       -S::one(), -S::from_u64(2), -S::from_u64(15), two64, two128, two128 - S::one(),
                       two128 * two64, lam, -lam, lam + S::one(), lam - S::one(), lam.square(), two128 * lam,
                       (two128 - S::one()) * lam + two128 - S::one(), -(two128 - S::one()) * lam};
  // Long zero runs in both halves.
  ks.push_back(S::from_u64(1) + two128 * S::from_u64(1ULL << 60));
  ks.push_back(S::one() + lam * (two64 * S::from_u64(1ULL << 62)));
  for (int i = 0; i < 6; ++i) ks.push_back(random_scalar<C>());
  const JacobianPoint<C> bases[] = {random_point<C>(), aff(random_point<C>()).to_projective()};
  for (const auto& p : bases)
    for (const S& k : ks) {
      const auto want = aff(naive_mul(p, k));
      ASSERT_EQ(aff(vt_mul(p, k)), want) << k.to_hex();
      ASSERT_EQ(aff(ct_mul(p, k)), want) << k.to_hex();
      ASSERT_EQ(aff(vt_mul(-p, k)), -want) << k.to_hex();
    }
  EXPECT_TRUE(vt_mul(bases[0], S::zero()).is_identity_vartime());
  EXPECT_TRUE(vt_mul(JacobianPoint<C>{}, random_scalar<C>()).is_identity_vartime());
}

TYPED_TEST(CtMulTest, RecodingIdentityHolds) {
  using C = TypeParam;
  using S = typename C::Scalar;
  const S lam = lambda<C>();
  const S theta = S::one() - lam;
  const S theta3 = theta.square() * theta;
  for (int i = 0; i < 100; ++i) {
    const S k = i == 0 ? S::zero() : i == 1 ? -S::one() : i == 2 ? -S::from_u64(3) : random_scalar<C>();
    using F = RecodingFields<Recoding<C>>;
    const Recoding<C> r = recode<C>(k);
    S acc = S::zero(), w = S::one();
    for (const auto& d : r.digits) {
      const std::uint8_t index = d.*F::index, rotation = d.*F::rotation;
      const std::int8_t du = d.*F::du, dv = d.*F::dv;
      ASSERT_LE(index, 5);
      ASSERT_LE(rotation, 2);
      const S m[6] = {S::one(), S::from_u64(2), S::one() + theta, S::one() - theta.dbl(), S::from_u64(2) + theta,
                      S::one() + theta.dbl()};
      S v = m[index] * lam.pow_u64_vartime(rotation);
      if (d.*F::negative) v = -v;
      const S du_dv = S::from_u64(static_cast<std::uint64_t>(du < 0 ? -du : du)) * (du < 0 ? -S::one() : S::one()) +
                      S::from_u64(static_cast<std::uint64_t>(dv < 0 ? -dv : dv)) * (dv < 0 ? -S::one() : S::one()) * theta;
      ASSERT_EQ(v, du_dv);
      acc += v * w;
      w *= theta3;
    }
    S lead = lam.pow_u64_vartime(r.*F::lead_rotation) * w;
    if (r.*F::lead_negative) lead = -lead;
    ASSERT_EQ(acc + lead - S::from_u64(r.*F::correction), k) << i;
  }
}

TYPED_TEST(CtMulTest, HomogeneousFormulas) {
  using C = TypeParam;
  using F = typename C::Base;
  const auto p = random_point<C>();
  const HomPoint<C> h = jacobian_to_homogeneous(p);
  const HomPoint<C> id{F::zero(), F::one(), F::zero()};
  EXPECT_TRUE(hpoint_add<C>(h, HomPoint<C>{h.x, -h.y, h.z}).z.is_zero().to_bool_vartime());
  EXPECT_EQ(hom_affine(hpoint_add<C>(h, id)), aff(p));
  const HomPoint<C> s = hpoint_add<C>(h, h), d = hpoint_double<C>(h);
  EXPECT_TRUE(s.x == d.x && s.y == d.y && s.z == d.z);
  EXPECT_EQ(hom_affine(hpoint_triple<C>(h)), aff(p + p + p));
  EXPECT_TRUE(hpoint_triple<C>(id).z.is_zero().to_bool_vartime());
  // psi(psi(P)) = -3 * rotation(P), and psi acts as 1 - lambda.
  const HomPoint<C> pp = hpoint_psi<C>(hpoint_psi<C>(h));
  const auto rot = endomorphism(p);
  EXPECT_EQ(hom_affine(pp), -aff(rot + rot + rot));
  EXPECT_EQ(hom_affine(hpoint_psi<C>(h)), aff(naive_mul(p, C::Scalar::one() - lambda<C>())));
  EXPECT_TRUE(hpoint_psi<C>(id).z.is_zero().to_bool_vartime());
  EXPECT_TRUE(homogeneous_to_jacobian(HomPoint<C>{F::one(), F::one(), {}}).is_identity_vartime());
}

TEST(CtMul, TableSelect) {
  const auto h = jacobian_to_homogeneous(random_point<SornaCurve>());
  const auto b = sorna_hpoint_psi(h);
  const auto t = mul_table_build<SornaCurve>(h, b);
  std::array<MulTableEntry<SornaCurve>, 6> e;
  for (int i = 0; i < 6; ++i) e[i] = {t[i].x, SornaCurve::beta() * t[i].x, t[i].y, t[i].z};
  e[2].y = Fq::zero();
  for (std::uint8_t idx : {6, 7})
    for (std::uint8_t r = 0; r < 3; ++r) {
      const auto s = mul_table_select<SornaCurve>(e, idx, r, Choice::from_bit(0));
      EXPECT_TRUE(s.x.is_zero().to_bool_vartime() && s.z.is_zero().to_bool_vartime());
      EXPECT_EQ(s.y, Fq::one());
      EXPECT_EQ(mul_table_select<SornaCurve>(e, idx, r, Choice::from_bit(1)).y, -Fq::one());
    }
  EXPECT_TRUE(mul_table_select<SornaCurve>(e, 2, 0, Choice::from_bit(1)).y.is_zero().to_bool_vartime());
  const auto r2 = mul_table_select<SornaCurve>(e, 1, 2, Choice::from_bit(0));
  EXPECT_EQ(r2.x, SornaCurve::beta().square() * t[1].x);
  // Table entries are a, 2a, a + b, a - 2b, 2a + b, a + 2b.
  auto A = [](const SornaHomPoint& p) { return hom_affine<SornaCurve>(p); };
  const auto a = homogeneous_to_jacobian(h), bj = homogeneous_to_jacobian(b);
  EXPECT_EQ(A(t[3]), aff(a - bj.dbl()));
  EXPECT_EQ(A(t[5]), aff(a + bj.dbl()));
  EXPECT_EQ(A(t[4]), aff(a.dbl() + bj));
}

// Tables of one base reused across scalars and one recoding reused across bases give the one-shot product,
// including the identity base and the scalars that take the final correction.
TEST(CtMul, PreparedTablesAndRecodingReuse) {
  using S = MoraviCurve::Scalar;
  std::vector<MoraviPoint> bases{MoraviPoint{}, random_point<MoraviCurve>(), random_point<MoraviCurve>(),
                                 random_point<MoraviCurve>()};
  std::vector<S> scalars{S::zero(), S::one(), -S::one(), S::from_u64(2)};
  for (int i = 0; i < 6; ++i) scalars.push_back(random_scalar<MoraviCurve>());
  std::vector<MoraviMulTables> tables;
  for (const auto& p : bases) tables.push_back(moravi_mul_tables(p));
  // The affine tables of every base but the identity, made together (one inversion for all of them).
  const std::vector<MoraviAffineMulTables> affine =
      moravi_mul_tables_affine(std::span<const MoraviPoint>(bases).subspan(1));
  ASSERT_EQ(affine.size(), bases.size() - 1);
  for (const S& k : scalars) {
    const MoraviScalarDigits r = moravi_recode_scalar(k);
    for (std::size_t i = 0; i < bases.size(); ++i) {
      const MoraviPoint got = moravi_point_mul_prepared(tables[i], r);
      ASSERT_EQ(aff(got), aff(moravi_point_mul(bases[i], k)));
      ASSERT_EQ(aff(got), aff(naive_mul(bases[i], k)));
      if (i > 0) {
        ASSERT_EQ(aff(moravi_point_mul_prepared(affine[i - 1], r)), aff(got));
      }
    }
  }
}

// The comb tables (the base and its theta^54 and theta^108 multiples, the digits in three blocks) against the
// one-shot multiplication and the single-base affine tables, bit for bit in affine form, in both forms (affine
// for public bases, projective for secret ones): small scalars, the ends of the scalar range, high bits alone,
// scalars along the endomorphism split, and random ones with and without the final correction; bases given with
// a random Z and with Z = 1. The projective form also takes the identity base.
TEST(CtMul, CombTablesMatchTheOneShotProduct) {
  using S = MoraviCurve::Scalar;
  const S lam = lambda<MoraviCurve>();
  const S two64 = S::from_u64(1ULL << 32).square(), two128 = two64.square(), two192 = two128 * two64;
  std::vector<S> scalars{S::zero(), S::one(), S::from_u64(2), S::from_u64(3), -S::one(), -S::from_u64(2),
                         -S::from_u64(3), two128, two128 - S::one(), two192 * S::from_u64(1ULL << 61),
                         two192 * S::from_u64(1ULL << 62), two192 * S::from_u64((1ULL << 62) - 1) + two192 - S::one(),
                         lam, -lam, lam + S::one(), lam - S::one(), (two128 - S::one()) * (lam + S::one())};
  for (int i = 0; i < 24; ++i) scalars.push_back(random_scalar<MoraviCurve>());
  const std::vector<MoraviPoint> bases{random_point<MoraviCurve>(), aff(random_point<MoraviCurve>()).to_projective(),
                                       random_point<MoraviCurve>()};
  const std::vector<MoraviAffineCombTables> comb = moravi_comb_tables_affine(bases);
  const std::vector<MoraviAffineMulTables> single = moravi_mul_tables_affine(bases);
  ASSERT_EQ(comb.size(), bases.size());
  std::vector<MoraviCombTables> projective;
  for (const auto& p : bases) projective.push_back(moravi_comb_tables(p));
  const MoraviCombTables identity = moravi_comb_tables(MoraviPoint{});
  int corrections = 0;
  for (const S& k : scalars) {
    const MoraviScalarDigits r = moravi_recode_scalar(k);
    corrections += r.t2;
    for (std::size_t i = 0; i < bases.size(); ++i) {
      const MoraviAffine want = aff(moravi_point_mul(bases[i], k));
      ASSERT_EQ(aff(moravi_point_mul_prepared(comb[i], r)), want) << k.to_hex();
      ASSERT_EQ(aff(moravi_point_mul_prepared(single[i], r)), want) << k.to_hex();
      ASSERT_EQ(aff(moravi_point_mul_prepared(projective[i], r)), want) << k.to_hex();
    }
    ASSERT_TRUE(moravi_point_mul_prepared(identity, r).is_identity_vartime()) << k.to_hex();
  }
  EXPECT_GT(corrections, 0);
  EXPECT_LT(corrections, static_cast<int>(scalars.size()));
  EXPECT_TRUE(moravi_point_mul_prepared(comb[0], moravi_recode_scalar(S::zero())).is_identity_vartime());
  ASSERT_EQ(aff(moravi_point_mul_prepared(comb[1], moravi_recode_scalar(S::one()))), aff(bases[1]));
  EXPECT_THROW(moravi_comb_tables_affine(std::vector<MoraviPoint>{bases[0], MoraviPoint{}}), platform::Panic);
  EXPECT_TRUE(moravi_comb_tables_affine({}).empty());
}

// Affine tables have no form for the identity: a batch holding it is refused, and an empty batch has none.
TEST(CtMul, AffineTablesRefuseTheIdentity) {
  const std::vector<MoraviPoint> bases{random_point<MoraviCurve>(), MoraviPoint{}};
  EXPECT_THROW(moravi_mul_tables_affine(bases), platform::Panic);
  EXPECT_TRUE(moravi_mul_tables_affine({}).empty());
}

// The Moravi operations under their own names (the recoding of 0 and 1 is pinned with the fixed-base
// points): the digit lookup's unit and sign, the selection, the Jacobian conversion of the identity and the
// homogeneous product.
TEST(CtMul, MoraviNamedOperations) {
  using S = MoraviCurve::Scalar;
  const MoraviPoint p = random_point<MoraviCurve>();
  const MoraviHomogeneous h = moravi_jacobian_to_homogeneous(p);
  const MoraviHomogeneous id{Fp::zero(), Fp::one(), Fp::zero()};
  auto A = [](const MoraviHomogeneous& q) { return to_affine_vartime(moravi_homogeneous_to_jacobian(q)); };
  for (const S& k : {S::zero(), S::one(), -S::one(), random_scalar<MoraviCurve>()})
    EXPECT_EQ(A(moravi_homogeneous_mul(h, k)), aff(naive_mul(p, k)));
  EXPECT_TRUE(moravi_homogeneous_mul(id, random_scalar<MoraviCurve>()).z.is_zero().to_bool_vartime());
  const MoraviPoint j = moravi_homogeneous_to_jacobian(id);
  EXPECT_TRUE(j.x.is_zero().to_bool_vartime() && j.y.is_zero().to_bool_vartime() && j.z.is_zero().to_bool_vartime());
  EXPECT_EQ(A(moravi_homogeneous_triple(h)), aff(p + p + p));
  EXPECT_EQ(A(moravi_tau_map(h)), aff(naive_mul(p, S::one() - lambda<MoraviCurve>())));

  const auto t = moravi_tau_table(h, moravi_tau_map(h));
  std::array<MulTableEntry<MoraviCurve>, 6> e;
  for (int i = 0; i < 6; ++i) e[i] = {t[i].x, MoraviCurve::beta() * t[i].x, t[i].y, t[i].z};
  const MoraviHomogeneous r2 = moravi_digit_lookup(e, 1, 2, 0);
  EXPECT_EQ(r2.x, MoraviCurve::beta().square() * t[1].x);
  EXPECT_EQ(r2.y, t[1].y);
  EXPECT_EQ(moravi_digit_lookup(e, 1, 0, 1).y, -t[1].y);
  EXPECT_EQ(A(moravi_digit_lookup(e, 4, 0, 0)), A(moravi_homogeneous_add(moravi_homogeneous_double(h), moravi_tau_map(h))));

  const MoraviHomogeneous other = moravi_homogeneous_double(h);
  for (const std::uint8_t c : {0, 1}) {
    const MoraviHomogeneous s = moravi_homogeneous_select(h, other, c);
    const MoraviHomogeneous& want = c ? other : h;
    EXPECT_TRUE(s.x == want.x && s.y == want.y && s.z == want.z);
  }
}

}  // namespace
