/*
 * Checks the Msm accumulator, which collects scalar and point terms plus optional scalars for W, U
 * and the generators, then tests whether the whole sum is the identity. Terms sit in a map keyed
 * by x, so a point and its negation share one entry and the sign goes into the scalar. Evaluation
 * is called on an rvalue, which is why the tests move an Msm they are done with and copy one they
 * still need.
 */
#include <algorithm>

#include "marso_curves/hashtocurve.hpp"
#include "marso_curves/msm.hpp"
#include "verifier_support.hpp"
#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/msm.hpp"

using namespace vird2_proofs;
using vird2_test::fp;
using vird2_test::rand_fp;

namespace {
using vird2_verifier_test::pt;
using vird2_verifier_test::params;
SornaPoint mul(const SornaAffine& p, const Fp& s) { return marso_curves::sorna_point_mul_vartime(p.to_projective(), s); }
}  // namespace

TEST(VerifierMsm, TermsMergeByXCoordinate) {
  const SornaAffine P = pt("P");
  const Fp a = fp(5), b = fp(7);
  struct Case {
    const char* name;
    std::vector<std::pair<Fp, SornaAffine>> terms;
    std::size_t entries;
    Fp scalar;
  };
  // With a = 5 and b = 7 the opposite point stores 5 - 7 = -2 against P's y. Terms that cancel
  // leave an entry with scalar zero; the entry is not removed.
  const std::vector<Case> cases = {
      {"identity adds nothing", {{a, SornaAffine{}}}, 0, Fp::zero()},
      {"same point adds", {{a, P}, {b, P}}, 1, a + b},
      {"opposite point subtracts", {{a, P}, {b, -P}}, 1, a - b},
      {"cancelling terms keep a zero entry", {{a, P}, {a, -P}}, 1, Fp::zero()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Msm m(params());
    for (const auto& [s, p] : c.terms) m.add_term(s, p);
    ASSERT_EQ(m.point_terms().size(), c.entries);
    if (c.entries == 1) {
      EXPECT_EQ(m.point_terms().begin()->second.scalar, c.scalar);
      EXPECT_EQ(m.point_terms().begin()->second.y, P.y);  // the first point's y is kept
    }
    EXPECT_EQ(std::move(m).evaluate(), c.scalar.is_zero().to_bool_vartime());
  }
  // A stored y that is neither equal nor opposite is a broken invariant.
  Msm m(params());
  m.add_term(a, P);
  EXPECT_PANIC(m.add_term(b, SornaAffine{P.x, P.y + Fq::one()}), "assertion failed: *our_y == -y");
}

TEST(VerifierMsm, TermsAreOrderedByTheNumericValueOfX) {
  TermKey lo{}, hi{};
  // Byte 0 is the least significant, so lo must sort first, although a plain bytewise comparison
  // would put 0xff after 0x00.
  lo.encoding[0] = 0xff;   // 255
  hi.encoding[31] = 0x01;  // 2^248
  EXPECT_TRUE(TermKeyLess{}(lo, hi));
  EXPECT_FALSE(TermKeyLess{}(hi, lo));
  EXPECT_FALSE(TermKeyLess{}(lo, lo));

  Msm m(params());
  std::vector<std::array<std::uint8_t, 32>> xs;
  for (int i = 0; i < 20; ++i) {
    const SornaAffine p = pt("order" + std::to_string(i));
    m.add_term(fp(1), p);
    auto e = p.x.to_bytes();
    // Reversed to big-endian, so that the array's own bytewise ordering agrees with the numeric
    // order of x.
    std::reverse(e.begin(), e.end());
    xs.push_back(e);
  }
  std::sort(xs.begin(), xs.end());
  std::size_t i = 0;
  for (const auto& [key, term] : m.point_terms()) {
    auto e = key.encoding;
    std::reverse(e.begin(), e.end());
    EXPECT_EQ(e, xs[i++]);
  }
}

TEST(VerifierMsm, OptionalPartsAndScaling) {
  Msm empty(params());
  EXPECT_TRUE(std::move(empty).evaluate());  // the empty sum
  Msm zero_w(params());
  zero_w.blinding_scalar() = Fp::zero();
  EXPECT_TRUE(std::move(zero_w).evaluate());
  Msm w(params());
  w.blinding_scalar() = fp(2);
  EXPECT_FALSE(std::move(w).evaluate());

  Msm s(params());
  s.add_term(fp(3), pt("x"));
  s.inner_product_scalar() = fp(5);
  // Scaling gives 3 * 10 = 30 and 5 * 10 = 50, while parts that were absent stay absent and do not
  // turn into zeros.
  s.scale(fp(10));
  EXPECT_FALSE(s.blinding_scalar().has_value());
  EXPECT_FALSE(s.generator_scalars().has_value());
  EXPECT_EQ(*s.inner_product_scalar(), fp(50));
  EXPECT_EQ(s.point_terms().begin()->second.scalar, fp(30));

  // add_msm: the other side's P subtracts from our -P; parts are set or added; other unchanged.
  Msm a(params()), b(params());
  a.add_term(fp(9), -pt("x"));
  b.add_term(fp(4), pt("x"));
  b.blinding_scalar() = fp(6);
  b.add_generator_scalars(std::vector<Fp>(8, fp(1)));
  a.add_msm(b);
  // Adding 4P twice to 9(-P) leaves 9 - 4 - 4 = 1 on -P, and W goes from unset to 6 and then 12.
  a.add_msm(b);
  EXPECT_EQ(a.point_terms().begin()->second.scalar, fp(1));
  EXPECT_EQ(a.point_terms().begin()->second.y, (-pt("x")).y);
  EXPECT_EQ(*a.blinding_scalar(), fp(12));
  EXPECT_EQ(*a.generator_scalars(), std::vector<Fp>(8, fp(2)));
  EXPECT_EQ(b.point_terms().begin()->second.scalar, fp(4));
  EXPECT_EQ(*b.blinding_scalar(), fp(6));

  EXPECT_PANIC(a.add_generator_scalars(std::vector<Fp>(7, fp(1))), "assertion `left == right` failed");
  // The length is checked even when no generator scalars are held yet, so an empty list is refused
  // here too.
  Msm c(params());
  EXPECT_PANIC(c.add_generator_scalars({}), "assertion `left == right` failed");
}

TEST(VerifierMsm, EvaluateIsTheIdentityTestOfTheWholeSum) {
  // A random combination of points, generators, W and U, closed by minus its sum.
  for (int round = 0; round < 3; ++round) {
    Msm m(params());
    SornaPoint sum{};
    for (int i = 0; i < 5; ++i) {
      const SornaAffine p = pt("sum" + std::to_string(round) + "/" + std::to_string(i));
      const Fp s = rand_fp();
      m.add_term(s, p);
      sum = sum + mul(p, s);
    }
    std::vector<Fp> g = vird2_test::rand_fps(8);
    for (std::size_t i = 0; i < 8; ++i) sum = sum + mul(params().generators[i], g[i]);
    m.add_generator_scalars(g);
    const Fp wb = rand_fp(), ub = rand_fp();
    m.blinding_scalar() = wb;
    m.inner_product_scalar() = ub;
    sum = sum + mul(params().blinding_generator, wb) + mul(params().value_generator, ub);
    const SornaAffine total = marso_curves::sorna_point_to_affine(sum);
    // m keeps the open sum for the last check; the copy gets -1 times the total, which brings it
    // to the identity.
    Msm closed = m;
    closed.add_term(-Fp::one(), total);
    EXPECT_TRUE(Msm(closed).evaluate());
    // One extra W leaves the closed sum equal to W, which is not the identity.
    Msm off = closed;
    *off.blinding_scalar() += Fp::one();
    EXPECT_FALSE(std::move(off).evaluate());
    EXPECT_FALSE(std::move(m).evaluate());
  }
}
