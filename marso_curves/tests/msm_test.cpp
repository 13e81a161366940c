/*
 * Tests the multi-scalar multiplication code layer by layer: batch conversion to affine form, the
 * GLV split of scalars with its wNAF and Booth digits, the Straus and bucket sums, and the choice
 * of method with its cost estimate. Small sums are compared with plain double-and-add; larger ones
 * are compared with Straus, which the small sizes have already tied to the naive sum. Results are
 * converted to affine before comparison, because one point has many projective forms. Random input
 * comes from one shared generator, so adding or moving a draw changes the values that later tests
 * in the same process see.
 */
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "marso_curves/msm.hpp"
#include "support.hpp"

using namespace marso_curves;
using namespace marso_test;

namespace {

using K = MsmPlan::Kind;

// n public points P_i = P_{i-1} + G, normalised at once (cheap to make in bulk).
std::vector<SornaAffine> sorna_bases(std::size_t n) {
  std::vector<SornaPoint> proj(n);
  const SornaPoint g = random_point<SornaCurve>();
  SornaPoint acc = random_point<SornaCurve>();
  for (auto& p : proj) {
    // Stored before the addition, so entry i is the random start plus i times G.
    p = acc;
    acc = acc + g;
  }
  std::vector<SornaAffine> out(n);
  sorna_batch_normalize_vartime(proj, out);
  return out;
}
std::vector<Fp> scalars(std::size_t n) {
  std::vector<Fp> s(n);
  for (auto& x : s) x = random_field<Fp>();
  return s;
}
// The length comes from k alone, so b must hold at least as many points. At 256 doublings per term
// this suits small n only.
SornaPoint naive_msm(std::span<const Fp> k, std::span<const SornaAffine> b) {
  SornaPoint acc{};
  for (std::size_t i = 0; i < k.size(); ++i) acc = acc + naive_mul(b[i].to_projective(), k[i]);
  return acc;
}

// Sizes 31, 32 and 33 sit around the point where a second chain starts, and 0 and 1 cover the
// shortest inputs.
TEST(BatchNormalize, BothFormsMatchSingleConversions) {
  for (std::size_t n : {0u, 1u, 2u, 31u, 32u, 33u, 70u}) {
    std::vector<SornaPoint> in(n);
    for (std::size_t i = 0; i < n; ++i) in[i] = random_point<SornaCurve>();
    // Z is zero while x and y are not, so the identity has to be recognised by Z. A zero Z
    // multiplied into a shared running product would spoil the inverses of its neighbours.
    if (n > 0) in[0] = SornaPoint{Fq::from_u64(3), Fq::from_u64(4), {}};  // identity head
    if (n > 1) in[1] = SornaPoint{};                                      // second head (two chains from 32)
    if (n > 5) in[5] = SornaPoint{};
    std::vector<SornaAffine> a(n), b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = SornaAffine{Fq::from_u64(99), Fq::from_u64(98)};  // stale output
    sorna_batch_normalize(in, a);
    sorna_batch_normalize_vartime(in, b);
    for (std::size_t i = 0; i < n; ++i) {
      // The vartime output is tied to the other batch form by its bytes, and that form to the
      // single conversion, so both are covered. A slot left unwritten would still show 99 and 98.
      ASSERT_EQ(a[i].to_bytes(), b[i].to_bytes()) << n << " " << i;
      ASSERT_EQ(a[i], sorna_point_to_affine(in[i])) << n << " " << i;
    }
  }
  std::vector<SornaPoint> ids(40);
  std::vector<SornaAffine> out(40);
  sorna_batch_normalize(ids, out);
  for (const auto& p : out) EXPECT_TRUE(p.is_identity_vartime());
  std::vector<SornaAffine> short_out(3);
  // The message is pinned too: left is the input length, 4, and right the output length, 3.
  try {
    sorna_batch_normalize(std::span<const SornaPoint>(ids).first(4), short_out);
    FAIL();
  } catch (const platform::Panic& e) {
    EXPECT_STREQ(e.what(), "assertion `left == right` failed\n  left: 4\n right: 3");
  }
  EXPECT_THROW(sorna_batch_normalize_vartime(std::span<const SornaPoint>(ids).first(4), short_out), platform::Panic);
}

// Checks that k1 + k2 * lambda equals k modulo r, that both magnitudes stay below 2^127, and that
// a zero k1 carries no minus sign. The ASSERT macros return from this helper only, so the calling
// test carries on after a failure.
template <class S>
void check_decomposition(const S& k, const GlvScalar& g, const Z& r, const Limbs& lambda) {
  auto val = [](const GlvHalf& h) {
    Z m = Z(Limbs{static_cast<std::uint64_t>(h.magnitude), static_cast<std::uint64_t>(h.magnitude >> 64), 0, 0});
    return h.negative ? Z::from_u64(0) - m : m;
  };
  ASSERT_TRUE(g.k1.magnitude >> 127 == 0 && g.k2.magnitude >> 127 == 0);
  ASSERT_FALSE(g.k1.magnitude == 0 && g.k1.negative);
  ASSERT_EQ(((val(g.k1) + val(g.k2) * Z(lambda)) % r + r) % r, canon(k));
}

// Evaluates the digits from the top by doubling, so d[i] has weight 2^i: 3 at index 0 and 1 at
// index 4 give 19. Negative digits are negated and subtracted because from_u64 takes unsigned
// values.
Z wnaf_value(const std::array<std::int8_t, 128>& d) {
  Z acc = Z::from_u64(0);
  for (int i = 127; i >= 0; --i) {
    acc = acc + acc;
    if (d[i] > 0) acc = acc + Z::from_u64(d[i]);
    if (d[i] < 0) acc = acc - Z::from_u64(-d[i]);
  }
  return acc;
}

TEST(Glv, DecompositionAndRecodings) {
  const Z p = modulus<Fp>(), q = modulus<Fq>();
  for (int i = 0; i < 300; ++i) {
    // The first round uses -1, the largest canonical scalar; the others are random.
    const Fp k = i == 0 ? -Fp::one() : random_field<Fp>();
    const GlvScalar g = sorna_glv_decompose(k);
    check_decomposition(k, g, p, detail::sorna_lambda);
    const Fq km = random_field<Fq>();
    check_decomposition(km, moravi_glv_decompose(km), q, detail::moravi_lambda);
    const GlvWnaf w = sorna_glv_wnaf(k);
    ASSERT_LE(w.length, 128u);
    for (const auto* digits : {&w.digits1, &w.digits2}) {
      for (int j = 0; j < 128; ++j) {
        const int d = (*digits)[j];
        if (d == 0) continue;
        // A nonzero digit is odd, lies in -7 to 7 and is followed by at least three zeros, so at
        // most one of four neighbouring positions needs an addition.
        ASSERT_TRUE((d & 1) && d >= -7 && d <= 7);
        for (int z = 1; z <= 3 && j + z < 128; ++z) ASSERT_EQ((*digits)[j + z], 0);
      }
    }
    ASSERT_EQ(((wnaf_value(w.digits1) + wnaf_value(w.digits2) * Z(detail::sorna_lambda)) % p + p) % p, canon(k));
    // Booth digits rebuild each half; the top window never goes negative.
    for (std::uint64_t width : {5u, 8u, 13u}) {
      const GlvHalf& h = g.k1;
      Z acc = Z::from_u64(0);
      const std::uint64_t W = booth_window_count(width);
      for (std::uint64_t j = W; j-- > 0;) {
        // Shifting by one window before adding the next digit gives digit j the weight 2^(j *
        // width).
        for (std::uint64_t b = 0; b < width; ++b) acc = acc + acc;
        const std::int64_t d = booth_digit(h, j, width);
        ASSERT_LE(std::abs(d), std::int64_t{1} << (width - 1));
        acc = d >= 0 ? acc + Z::from_u64(d) : acc - Z::from_u64(-d);
        if (j == W - 1) {
          // The digit already includes the sign of the half, so a top digit below zero can only
          // come from a negative half.
          ASSERT_EQ(d < 0, h.negative && d != 0);
        }
      }
      Z m(Limbs{static_cast<std::uint64_t>(h.magnitude), static_cast<std::uint64_t>(h.magnitude >> 64), 0, 0});
      ASSERT_EQ(acc, h.negative ? Z::from_u64(0) - m : m);
    }
  }
  const GlvScalar zero = sorna_glv_decompose(Fp::zero());
  EXPECT_TRUE(zero.k1.magnitude == 0 && !zero.k1.negative && zero.k2.magnitude == 0 && !zero.k2.negative);
  EXPECT_EQ(sorna_glv_wnaf(Fp::zero()).length, 0u);
  EXPECT_EQ(booth_digit(zero.k1, 3, 5), 0);
  const GlvScalar one = sorna_glv_decompose(Fp::one());
  EXPECT_TRUE(one.k1.magnitude == 1 && !one.k1.negative && one.k2.magnitude == 0);
  EXPECT_EQ(sorna_glv_wnaf(Fp::from_u64(3)).digits1[0], 3);
  const GlvScalar m1 = sorna_glv_decompose(-Fp::one());
  EXPECT_TRUE(m1.k1.magnitude == 1 && m1.k1.negative && m1.k2.magnitude == 0);
  EXPECT_EQ(sorna_glv_wnaf(-Fp::one()).digits1[0], -1);
  const GlvScalar small = sorna_glv_decompose(Fp::from_u64(123456789));
  EXPECT_TRUE(small.k1.magnitude == 123456789 && small.k2.magnitude == 0);
  // The value has 27 bits, but the recoding rounds its upper part up to 2^27 and subtracts 3 *
  // 2^22 on the way down. That puts the top digit at index 27 and makes the length 28.
  EXPECT_EQ(sorna_glv_wnaf(Fp::from_u64(123456789)).length, 28u);
  // 31 is 11111 in binary. The top bit of window 0 counts as -16, so the digit is -16 + 15 = -1,
  // and window 1 takes the carry as 1: 1 * 32 - 1 = 31.
  const GlvHalf h31{31, false};
  EXPECT_EQ(booth_digit(h31, 0, 5), -1);
  EXPECT_EQ(booth_digit(h31, 1, 5), 1);
  // The expected counts are 128 / width rounded up, for example 128 / 5 = 25.6 gives 26. That
  // leaves one bit above the 127-bit magnitude for the carry.
  for (auto [w, n] : {std::pair<std::uint64_t, std::uint64_t>{1, 128}, {5, 26}, {13, 10}, {127, 2}, {128, 1}, {23, 6}})
    EXPECT_EQ(booth_window_count(w), n);
  EXPECT_THROW(booth_window_count(0), platform::Panic);
}

TEST(Straus, EqualsNaiveSums) {
  for (std::size_t n : {0u, 1u, 2u, 3u, 5u, 17u}) {
    auto b = sorna_bases(n);
    auto k = scalars(n);
    // A zero scalar and an identity base sit among ordinary terms, where they must add nothing.
    if (n >= 3) {
      k[1] = Fp::zero();
      b[2] = SornaAffine{};
    }
    EXPECT_EQ(sorna_point_to_affine(straus_msm(k, b)), sorna_point_to_affine(naive_msm(k, b))) << n;
  }
  auto b = sorna_bases(1);
  const Fp minus_one = -Fp::one();
  EXPECT_EQ(sorna_point_to_affine(straus_msm(std::span(&minus_one, 1), b)), -b[0]);
  EXPECT_TRUE(straus_msm(std::vector<Fp>(4), sorna_bases(4)).is_identity_vartime());
  EXPECT_TRUE(straus_msm(scalars(4), std::vector<SornaAffine>(4)).is_identity_vartime());
  // Unequal lengths are refused instead of truncated.
  EXPECT_THROW(straus_msm(scalars(3), sorna_bases(2)), platform::Panic);
  EXPECT_THROW(straus_msm_chunked(scalars(3), sorna_bases(2), 2), platform::Panic);
}

TEST(Straus, ChunkedAndPartsAgree) {
  const auto b = sorna_bases(48);
  const auto k = scalars(48);
  // The sizes lie on and around multiples of 16, and 3 terms with 4 parts asks for more parts than
  // there are terms.
  for (std::size_t n : {3u, 16u, 17u, 33u, 48u}) {
    const auto kk = std::span<const Fp>(k).first(n);
    const auto bb = std::span<const SornaAffine>(b).first(n);
    const auto whole = sorna_point_to_affine(straus_msm(kk, bb));
    for (std::uint64_t parts : {1u, 2u, 3u, 4u}) EXPECT_EQ(sorna_point_to_affine(straus_msm_chunked(kk, bb, parts)), whole);
  }
  EXPECT_TRUE(straus_part(std::span<const Fp>(k).first(2), std::span<const SornaAffine>(b).first(2), 4, 0).is_identity_vartime());
  EXPECT_THROW(straus_part(k, b, 0, 0), platform::Panic);
}

TEST(Straus, BaseTablesHoldOddMultiplesAndTheirImages) {
  EXPECT_TRUE(glv_tables_build<SornaCurve>(std::span<const SornaPoint>{}).empty());
  // Bases with a random Z, so that every table entry needs the normalisation.
  const std::vector<SornaPoint> bases = {random_point<SornaCurve>(), random_point<SornaCurve>(),
                                         random_point<SornaCurve>()};
  const auto tables = glv_tables_build<SornaCurve>(bases);
  ASSERT_EQ(tables.size(), bases.size());
  for (std::size_t i = 0; i < bases.size(); ++i) {
    SCOPED_TRACE(i);
    // Entry h is 2h + 1 times the base, so the four entries are 1, 3, 5 and 7 times it, the sizes
    // a nonzero wNAF digit can have. The image entry scales x by beta and keeps y.
    for (int h = 0; h < 4; ++h) {
      const SornaAffine want = aff(naive_mul(bases[i], Fp::from_u64(2 * static_cast<std::uint64_t>(h) + 1)));
      EXPECT_EQ(tables[i].odd[h], want) << h;
      EXPECT_EQ(tables[i].endo[h], (SornaAffine{want.x * SornaCurve::beta(), want.y})) << h;
    }
    // Table i depends on base i alone.
    const auto alone = glv_tables_build<SornaCurve>(std::span<const SornaPoint>(&bases[i], 1));
    EXPECT_EQ(alone[0].odd, tables[i].odd);
    EXPECT_EQ(alone[0].endo, tables[i].endo);
  }
}

TEST(GlvMul, SinglePointsOnBothCurves) {
  for (int i = 0; i < 10; ++i) {
    const MoraviPoint p = random_point<MoraviCurve>();
    const Fq k = i == 0 ? Fq::zero() : i == 1 ? -Fq::one() : random_field<Fq>();
    EXPECT_EQ(moravi_point_to_affine(moravi_point_mul_vartime(p, k)), moravi_point_to_affine(naive_mul(p, k)));
    const SornaPoint s = random_point<SornaCurve>();
    const Fp ks = random_field<Fp>();
    EXPECT_EQ(sorna_point_to_affine(sorna_point_mul_vartime(s, ks)), sorna_point_to_affine(naive_mul(s, ks)));
  }
  EXPECT_EQ(moravi_point_to_affine(moravi_point_mul_vartime(moravi_generator(), -Fq::one())),
            -moravi_point_to_affine(moravi_generator()));
}

TEST(Bucket, EqualsNaiveWithDuplicatesAndCancellations) {
  const std::size_t n = 150;
  auto b = sorna_bases(n);
  auto k = scalars(n);
  b[10] = b[11];   // the same point twice in every bucket it reaches (doubling)
  k[10] = k[11];
  b[20] = -b[21];  // a point and its negation with equal scalars cancel
  k[20] = k[21];
  b[30] = SornaAffine{};
  k[40] = Fp::zero();
  const auto expect = sorna_point_to_affine(naive_msm(k, b));
  // Neither the split scalars nor the prepared bases depend on the window width or thread count,
  // so one copy serves the whole loop.
  const auto decs = glv_decompose_all(k);
  ASSERT_TRUE(decs.has_value());
  const auto prepared = bucket_bases_prepare(b);
  for (std::uint64_t w : {5u, 7u, 9u}) {
    for (std::uint64_t threads : {1u, 4u}) {
      const auto r = sorna_bucket_msm(*decs, prepared, w, threads);
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(sorna_point_to_affine(*r), expect) << w << " " << threads;
    }
  }
  // No terms, zero scalars only and identity bases only must still give a value, the identity, and
  // not an empty optional.
  EXPECT_TRUE(sorna_bucket_msm({}, {}, 5, 1)->is_identity_vartime());
  const auto zdecs = glv_decompose_all(std::vector<Fp>(n));
  EXPECT_TRUE(sorna_bucket_msm(*zdecs, prepared, 5, 1)->is_identity_vartime());
  EXPECT_TRUE(sorna_bucket_msm(*decs, bucket_bases_prepare(std::vector<SornaAffine>(n)), 5, 1)->is_identity_vartime());
  EXPECT_THROW((void)sorna_bucket_msm(*decs, prepared, 0, 1), platform::Panic);
}

TEST(Bucket, SeveralBatchesMatchStrausAndScratchIsBounded) {
  // The 5 extra points keep the count off a multiple of the batch size, so the batches cannot all
  // be full.
  const std::size_t n = 32768 + 5;
  const auto b = sorna_bases(n);
  const auto k = scalars(n);
  const auto decs = glv_decompose_all(k);
  const auto prepared = bucket_bases_prepare(b);
  const auto straus = sorna_point_to_affine(straus_msm_chunked(k, b, 4));
  // Width 8: batches of 16384 terms, scratch stays below 8 MiB and is kept for the next call.
  const auto r8 = sorna_bucket_msm(*decs, prepared, 8, 1);
  EXPECT_EQ(sorna_point_to_affine(*r8), straus);
  // Read before the width 13 run, which leaves the cache empty.
  const std::uint64_t kept = bucket_scratch_cached_bytes();
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, 8u * 1024 * 1024);
  // Width 13: batches of 32768 terms grow the scratch past 8 MiB; it is freed at release.
  const auto r13 = sorna_bucket_msm(*decs, prepared, 13, 1);
  EXPECT_EQ(sorna_point_to_affine(*r13), straus);
  EXPECT_EQ(bucket_scratch_cached_bytes(), 0u);
  const auto rt = sorna_bucket_msm(*decs, prepared, 12, 8);
  EXPECT_EQ(sorna_point_to_affine(*rt), straus);
}

TEST(MsmEntry, MethodChoiceTable) {
  struct Case {
    std::uint64_t n, t;
    MsmPlan plan;
  };
  // For Bucket the second field is the window width. One thread switches from Straus to buckets
  // between 25 and 26 pairs; four threads go from chunked Straus to Decline between 48 and 49.
  const Case cases[] = {
      {0, 1, {K::Straus}},          {0, 8, {K::Straus}},          {25, 1, {K::Straus}},
      {26, 1, {K::Bucket, 5}},      {64, 1, {K::Bucket, 5}},      {2, 4, {K::Straus}},
      {3, 4, {K::StrausChunked, 2}}, {48, 4, {K::StrausChunked, 2}}, {49, 4, {K::Decline}},
      {63, 4, {K::Decline}},        {10, 8, {K::StrausChunked, 4}}, {5, 100, {K::StrausChunked, 5}},
      {1ull << 32, 1, {K::Decline}}, {65, 1, {K::Bucket, 5}},      {1000, 1, {K::Bucket, 8}},
      {65536, 1, {K::Bucket, 13}},  {65536, 8, {K::Bucket, 12}},  {1000, 32, {K::Bucket, 7}},
      {2981, 32, {K::Decline}},     {65536, 32, {K::Decline}},    {1ull << 31, 32, {K::Decline}},
  };
  for (const auto& c : cases) {
    const MsmPlan got = msm_choose_method(c.n, c.t);
    EXPECT_TRUE(got == c.plan) << c.n << " " << c.t << " got " << static_cast<int>(got.kind) << "/" << got.param;
  }
  // The inputs straddle powers of e: e^5 is about 148.4, so 148 gives 5 and 149 gives 6. On these
  // six inputs the result is ln n rounded up.
  for (auto [n, d] : {std::pair<std::uint64_t, std::uint64_t>{148, 5}, {149, 6}, {2980, 8}, {2981, 9},
                      {3584912846ull, 22}, {3584912847ull, 23}})
    EXPECT_EQ(msm_start_width(n), d) << n;
}

TEST(MsmEntry, CostEstimates) {
  // An empty cost stands for overflow: 2^59 points over 256 / 8 = 32 windows already make 2^64
  // with unit weights.
  struct Case {
    std::uint64_t points, bits, c, t;
    MsmCostWeights w;
    std::optional<std::uint64_t> cost;
  };
  // The GLV rows have twice the points and about half the bits of the full-width row they follow.
  // With one thread width 8 is the cheapest of the three GLV widths, with eight threads width 6.
  const Case cases[] = {
      // One thread, 2048 pairs: base window 8.
      {2048, 256, 8, 1, kFullWidthWeights, 516608},
      {4096, 127, 8, 1, kGlvWeights, 369240},
      {4096, 127, 9, 1, kGlvWeights, 384630},
      {4096, 127, 10, 1, kGlvWeights, 399960},
      // Eight threads, 64 pairs: 52 windows in 7 passes of 8.
      {64, 256, 5, 8, kFullWidthWeights, 8981},
      {128, 127, 5, 8, kGlvWeights, 5140},
      {128, 127, 6, 8, kGlvWeights, 5010},
      {128, 127, 7, 8, kGlvWeights, 6810},
      // A product past 64 bits makes the estimate fail, also the count of points times windows.
      {std::uint64_t{1} << 62, 256, 8, 1, kFullWidthWeights, std::nullopt},
      {std::uint64_t{1} << 59, 256, 8, 1, MsmCostWeights{1, 1, 1}, std::nullopt},
      {std::uint64_t{1} << 62, 256, 8, 8, kFullWidthWeights, std::nullopt},
      {1, 256, 63, 1, kFullWidthWeights, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(msm_cost(c.points, c.bits, c.c, c.t, c.w), c.cost) << c.points << " " << c.bits << " " << c.c << " "
                                                                 << c.t;
}

TEST(MsmEntry, OneThreadAndAllThreadsAgree) {
  // Unlike straus_msm, the entry point answers unequal lengths with an empty optional and does not
  // panic.
  EXPECT_FALSE(sorna_msm(scalars(3), sorna_bases(2)).has_value());
  EXPECT_TRUE(sorna_msm({}, {})->is_identity_vartime());
  for (std::size_t n : {10u, 40u, 100u, 3000u}) {
    const auto b = sorna_bases(n);
    const auto k = scalars(n);
    std::optional<SornaPoint> one, all = sorna_msm(k, b);
    // An arena of one slot confines the call to a single thread. execute blocks until the lambda
    // returns, so one is set before it is read.
    tbb::task_arena arena(1);
    arena.execute([&] { one = sorna_msm(k, b); });
    ASSERT_TRUE(one.has_value()) << n;
    const auto ref = sorna_point_to_affine(straus_msm_chunked(k, b, 1));
    EXPECT_EQ(sorna_point_to_affine(*one), ref) << n;
    // The method table declines some sizes at higher thread counts, so an empty result is accepted
    // here, while the one-thread run must give a value.
    if (all) {
      EXPECT_EQ(sorna_point_to_affine(*all), ref) << n;
    }
  }
}

}  // namespace
