/*
 * Exercises the arithmetic helpers: logarithm, FFT, signed window digits, multi-scalar
 * multiplication, interpolation and inner product. Fast routines are compared with slow direct
 * computations or with small results worked out by hand. Where the chosen path depends on the
 * number of threads, the same input runs inside pools of several sizes. Refused input is expected
 * to panic with a recognisable message.
 */
#include "marso_curves/ctmul.hpp"
#include "marso_curves/hashtocurve.hpp"
#include "marso_curves/msm.hpp"
#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/arithmetic.hpp"

using namespace vird2_proofs;
using vird2_test::sorna_points_equal;
using vird2_test::naive_multiexp_vartime;
using vird2_test::fp;
using vird2_test::rand_fps;

namespace {
// Each squaring halves the order, so 32 - log_n of them take the 2^32-th root down to order
// 2^log_n. For log_n = 0 the result is one.
Fp root_of_order(std::uint32_t log_n) {
  Fp w = marso_curves::fp_consts::kRootOfUnity;
  for (std::uint32_t i = log_n; i < 32; ++i) w = w.square();
  return w;
}
// Direct evaluation: out[i] = sum_j a[j] * omega^(i*j).
std::vector<Fp> naive_dft(const std::vector<Fp>& a, const Fp& omega) {
  std::vector<Fp> out;
  Fp wi = Fp::one();
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Output i is the polynomial with coefficients a evaluated at omega^i, which takes quadratic
    // time but shares no butterfly code with the FFT.
    out.push_back(evaluate_coeffs_at(a, wi));
    wi *= omega;
  }
  return out;
}
// Hashes the indexes 0, 1, 2 and so on under a fixed label, so the points are the same in every
// run.
std::vector<SornaAffine> rand_points(std::size_t n) {
  const auto h = marso_curves::sorna_hash_to_curve("vird2-test-points");
  std::vector<SornaPoint> p;
  for (std::size_t i = 0; i < n; ++i) p.push_back(h(std::to_string(i)));
  std::vector<SornaAffine> a(n);
  marso_curves::sorna_batch_normalize(p, a);
  return a;
}
}  // namespace

TEST(FloorLog2, ValuesAndZero) {
  // Covers exact powers, values between them (8 <= 12 < 16 gives 3) and 65535, the last value
  // before the result would become 16.
  const std::pair<std::size_t, std::uint32_t> cases[] = {{1, 0}, {2, 1}, {3, 1}, {8, 3}, {12, 3}, {65535, 15}};
  for (auto [n, e] : cases) EXPECT_EQ(floor_log2(n), e) << n;
  EXPECT_PANIC(floor_log2(0), "assertion failed: num > 0");
}

TEST(Fft, SmallSizesAndLengthCheck) {
  std::vector<Fp> one{fp(9)};
  radix2_fft(one, root_of_order(0), 0);
  EXPECT_EQ(one, std::vector<Fp>{fp(9)});
  EXPECT_TRUE(fft_twiddle_table(Fp::one(), 1).empty());
  for (int threads : {1, 4}) {
    ThreadPool pool(threads);
    pool.install([&] {
      // The root of order two is -1, so the outputs are 5 + 3 = 8 and 5 - 3 = 2.
      std::vector<Fp> two{fp(5), fp(3)};
      radix2_fft(two, root_of_order(1), 1);
      EXPECT_EQ(two, (std::vector<Fp>{fp(8), fp(2)}));
    });
  }
  std::vector<Fp> eight(8, fp(1));
  // Eight values do not match log_n = 2. Comparing with the copy afterwards shows that the length
  // is checked before anything is written.
  const std::vector<Fp> before = eight;
  EXPECT_PANIC(radix2_fft(eight, root_of_order(2), 2), "left: 8");
  EXPECT_EQ(eight, before);
}

TEST(Fft, MatchesDirectEvaluationOnEveryPath) {
  // 1 thread: recursive path from n = 2; 8 threads: serial up to n = 8, recursive above.
  for (std::uint32_t log_n : {1u, 2u, 3u, 4u, 6u}) {
    const std::vector<Fp> a = rand_fps(std::size_t{1} << log_n);
    // Computed once per size, so every thread count is held to the same answer.
    const std::vector<Fp> expect = naive_dft(a, root_of_order(log_n));
    for (int threads : {1, 2, 8}) {
      ThreadPool pool(threads);
      pool.install([&] {
        std::vector<Fp> b = a;
        radix2_fft(b, root_of_order(log_n), log_n);
        EXPECT_EQ(b, expect) << "log_n " << log_n << " threads " << threads;
      });
    }
  }
}

TEST(Fft, InverseRoundTrip) {
  const std::uint32_t log_n = 10;
  const std::vector<Fp> a = rand_fps(1024);
  std::vector<Fp> b = a;
  const Fp w = root_of_order(log_n);
  radix2_fft(b, w, log_n);
  radix2_fft(b, *w.invert_vartime(), log_n);
  // A forward and an inverse transform together multiply by the length, 1024 here, so the test
  // divides it out.
  const Fp inv_n = *fp(1024).invert_vartime();
  for (Fp& x : b) x *= inv_n;
  EXPECT_EQ(a, b);
}

TEST(Fft, OverPointsAgreesWithFieldTransform) {
  // FFT is linear: transforming c_i * G gives (FFT c)_i * G.
  const std::uint32_t log_n = 4;
  const std::vector<Fp> c = rand_fps(16);
  const SornaPoint g = marso_curves::sorna_hash_to_curve("vird2-test-points")("g");
  std::vector<SornaPoint> pts;
  for (const Fp& s : c) pts.push_back(marso_curves::sorna_point_mul(g, s));
  std::vector<Fp> cf = c;
  radix2_fft(cf, root_of_order(log_n), log_n);
  for (int threads : {1, 16}) {
    ThreadPool pool(threads);
    pool.install([&] {
      std::vector<SornaPoint> p = pts;
      radix2_fft(p, root_of_order(log_n), log_n);
      for (std::size_t i = 0; i < 16; ++i)
        EXPECT_TRUE(sorna_points_equal(p[i], marso_curves::sorna_point_mul(g, cf[i]))) << i;
    });
  }
}

TEST(SignedWindowDigit, Cases) {
  // The digits of every window, weighted by 2^(c*i), recombine to the scalar.
  for (std::size_t c : {1u, 3u, 4u, 7u, 8u, 12u}) {
    for (int trial = 0; trial < 20; ++trial) {
      const Fp s = vird2_test::rand_fp();
      const auto enc = s.to_bytes();
      Fp acc = Fp::zero();
      // One window more than the whole windows in 256 bits, because recoding can carry out of the
      // top. For c = 8, 32 windows cover the bits and the 33rd takes the carry.
      const std::size_t windows = 256 / c + 1;
      for (std::size_t i = windows; i-- > 0;) {
        // Works down from the top window: c doublings shift the sum by 2^c before the next digit
        // is added.
        for (std::size_t d = 0; d < c; ++d) acc = acc.dbl();
        const SignedDigit dg = signed_window_digit(enc, i, c);
        // Signed digits need only half the range: for c = 3 they run from -4 to 4, so four buckets
        // suffice.
        ASSERT_LE(dg.magnitude, std::size_t{1} << (c - 1));
        const Fp m = fp(dg.magnitude);
        acc = dg.negative ? acc - m : acc + m;
      }
      ASSERT_EQ(acc, s) << "c " << c;
    }
  }
  // Window bits 100 without carry: -4 in the last bucket; bits 011 with a carry: +4.
  marso_curves::Bytes32 a{};
  a[0] = 0b0000'0100;
  EXPECT_EQ(signed_window_digit(a, 0, 3), (SignedDigit{4, true}));
  marso_curves::Bytes32 b{};
  // The byte is 28. Window 0 reads 100, which is -4 and carries one, so window 1 becomes 3 + 1 =
  // 4, and 4·8 - 4 = 28.
  b[0] = 0b0001'1100;  // window 1 (bits 3..5) = 011, carry bit 2 = 1
  EXPECT_EQ(signed_window_digit(b, 1, 3), (SignedDigit{4, false}));
  // All window bits and the carry set: digit zero, never "negative zero".
  marso_curves::Bytes32 z{};
  // The byte is 60: window 0 gives -4, window 1 gives 0 and passes its carry to window 2, so the
  // digits recombine as 64 - 4.
  z[0] = 0b0011'1100;  // window 1 = 111, carry 1 -> 8 - 8 = 0
  EXPECT_EQ(signed_window_digit(z, 1, 3), (SignedDigit{0, false}));
  EXPECT_EQ(signed_window_digit(z, 100, 3), (SignedDigit{0, false}));  // beyond the 32 bytes
}

TEST(WindowSize, Thresholds) {
  // The pairs 3 and 4, and 31 and 32, sit on either side of a step. From 32 upwards the listed
  // sizes equal the natural logarithm rounded up, such as 6.93 to 7 for 1024.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 1},    {3, 1},    {4, 3},     {31, 3},
                                                       {32, 4},   {1024, 7}, {2048, 8}, {65536, 12}};
  for (auto [n, c] : cases) EXPECT_EQ(multiexp_window_size(n), c) << n;
}

TEST(Multiexp, EqualsNaiveSumOnEveryPath) {
  // The sizes include the empty sum and cross both 4 and 32, where the window size changes.
  for (std::size_t n : {0u, 1u, 2u, 3u, 5u, 31u, 32u, 100u}) {
    std::vector<Fp> s = rand_fps(n);
    if (n >= 3) s[1] = Fp::zero();                     // a zero scalar contributes nothing
    if (n >= 5) s[2] = marso_curves::fp_consts::kMinusOne;  // every window's top bit set
    const std::vector<SornaAffine> b = rand_points(n);
    const SornaPoint expect = naive_multiexp_vartime(s, b);
    // With 64 threads there are more workers than terms for every size here except 100.
    for (int threads : {1, 4, 64}) {
      ThreadPool pool(threads);
      pool.install([&] {
        EXPECT_TRUE(sorna_points_equal(parallel_multiexp(s, b), expect)) << "n " << n << " threads " << threads;
      });
    }
  }
  EXPECT_TRUE(parallel_multiexp({}, {}).is_identity_vartime());
}

// Two scalars against three points must stop the call instead of silently leaving out a point.
TEST(Multiexp, UnequalLengthsPanic) {
  const std::vector<Fp> s = rand_fps(2);
  const std::vector<SornaAffine> b = rand_points(3);
  EXPECT_PANIC((void)parallel_multiexp(s, b), "assertion `left == right` failed");
}

TEST(Interpolate, Cases) {
  EXPECT_TRUE(interpolate_lagrange({}, {}).empty());
  // One point fixes a constant, so the result is 5 whatever the position 77.
  const std::vector<Fp> p1{fp(77)}, e1{fp(5)};
  EXPECT_EQ(interpolate_lagrange(p1, e1), std::vector<Fp>{fp(5)});
  // The line through (0, 3) and (1, 10) is 3 + 7X, with the constant term first.
  const std::vector<Fp> p2{fp(0), fp(1)}, e2{fp(3), fp(10)};
  EXPECT_EQ(interpolate_lagrange(p2, e2), (std::vector<Fp>{fp(3), fp(7)}));
  // 2 + 3x + 5x^2 at 0, 1, 2.
  const std::vector<Fp> p3{fp(0), fp(1), fp(2)}, e3{fp(2), fp(10), fp(28)};
  EXPECT_EQ(interpolate_lagrange(p3, e3), (std::vector<Fp>{fp(2), fp(3), fp(5)}));
  // Random degree-7 polynomial through random points.
  const std::vector<Fp> coeffs = rand_fps(8), pts = rand_fps(8);
  std::vector<Fp> evs;
  for (const Fp& x : pts) evs.push_back(evaluate_coeffs_at(coeffs, x));
  EXPECT_EQ(interpolate_lagrange(pts, evs), coeffs);
}

TEST(Interpolate, RefusesRepeatedPointsAndLengthMismatch) {
  // Points 0 and 2 are equal, which makes their difference zero and leaves the interpolation
  // without an inverse.
  const std::vector<Fp> pts{fp(1), fp(2), fp(1)}, evs{fp(4), fp(5), fp(6)};
  EXPECT_PANIC((void)interpolate_lagrange(pts, evs), "interpolation points must be distinct");
  const std::vector<Fp> two{fp(1), fp(2)};
  EXPECT_PANIC((void)interpolate_lagrange(two, evs), "left: 2");
}

TEST(InnerProduct, Values) {
  EXPECT_EQ(inner_product({}, {}), Fp::zero());
  const std::vector<Fp> a{fp(2), fp(3)}, b{fp(5), fp(7)};
  // 2·5 + 3·7 = 31.
  EXPECT_EQ(inner_product(a, b), fp(31));
  const std::vector<Fp> c{fp(1)};
  EXPECT_PANIC((void)inner_product(a, c), "right: 1");
  // A polynomial without coefficients counts as zero at every point.
  EXPECT_EQ(evaluate_coeffs_at({}, fp(3)), Fp::zero());
}
