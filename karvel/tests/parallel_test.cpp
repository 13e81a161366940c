/*
 * Checks the thread pool, the multi-exponentiation and the radix-2 domain against slower or
 * simpler ways of getting the same answer: term-by-term sums, one product per distinct point, a
 * serial transform, or single calls set against a batch. Random inputs come from generators with
 * fixed seeds, so a failure repeats with the same values. The pool size is process-wide state:
 * tests that vary it call configure_pool before submitting work and set it back with
 * configure_pool(0) after their loops. Multi-exponentiations report missing or identity bases in
 * their result, while mismatched lengths raise platform::Panic, and both paths are covered.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "karvel/domain.hpp"
#include "karvel/multicore.hpp"
#include "karvel/multiexp.hpp"
#include "platform/panic.hpp"

using namespace karvel;
using namespace bls12_381;

namespace {

// Reduces 64 random bytes to a scalar. Each byte is the low byte of its own 64-bit draw, so one
// scalar advances the generator 64 times; adding or removing a call changes every later value
// drawn from the same generator.
Scalar rand_scalar(std::mt19937_64& rng) {
  std::array<std::uint8_t, 64> w;
  for (auto& b : w) b = static_cast<std::uint8_t>(rng());
  return scalar_from_bytes_wide(w);
}

// The chunk size is elements divided by threads, rounded down but at least 1: 8 over 4 gives 2, 7
// over 4 gives 1. The minimum also holds for zero elements, so a loop stepping by the chunk
// advances. Rounding down means there can be more chunks than threads, as with 7 chunks for 4
// threads.
TEST(Worker, ChunkSizesAndThreadCount) {
  struct Case {
    std::size_t elements, threads, chunk;
  };
  for (const Case& c : {Case{3, 4, 1}, Case{4, 4, 1}, Case{7, 4, 1}, Case{8, 4, 2}, Case{0, 4, 1}, Case{9, 1, 9},
                        Case{0, 1, 1}})
    EXPECT_EQ(Worker::chunk_size(c.elements, c.threads), c.chunk) << c.elements << "/" << c.threads;
  std::size_t n = Worker::threads();
  std::uint32_t t = Worker::log_thread_count();
  // Together the two bounds pin t to the base-2 logarithm of n rounded down. With 6 threads t must
  // be 2, since 4 <= 6 and 8 > 6.
  EXPECT_LE(std::size_t{1} << t, n);
  EXPECT_GT(std::size_t{2} << t, n);
  // A scope over zero elements runs no job; over n elements every job finishes before it returns.
  Worker w;
  // Atomic because jobs on several pool threads increment it; the elements of data need no lock,
  // as each job writes a range of its own.
  std::atomic<int> ran{0};
  w.scope(0, [&](Scope&, std::size_t chunk) { EXPECT_EQ(chunk, 1u); });
  std::vector<int> data(1000, 0);
  w.scope(data.size(), [&](Scope& s, std::size_t chunk) {
    // start and chunk are captured by value because start moves on while earlier jobs may still be
    // waiting to run. The end is clipped for the last job: with 16 threads the chunk is 62, and
    // the 17th job covers 992 to 999 only.
    for (std::size_t start = 0; start < data.size(); start += chunk)
      s.spawn([&, start, chunk] {
        for (std::size_t i = start; i < std::min(data.size(), start + chunk); ++i) data[i] = 1;
        ran++;
      });
  });
  for (int v : data) EXPECT_EQ(v, 1);
  EXPECT_GT(ran.load(), 0);
}

// With 4 threads the limit is 16, and 17 jobs are held open by the release flag. None of those may
// run inside compute, since the flag is still false and the submitting loop would never end.
TEST(Worker, ComputeBeyondTheSpawnLimitRunsInline) {
  Worker w;
  std::size_t limit = 4 * Worker::threads();
  std::vector<Waiter<int>> waiters;
  std::atomic<bool> release{false};
  // Hold limit + 1 jobs open; the next ones must run inside compute and be ready on return.
  for (std::size_t i = 0; i <= limit; ++i)
    waiters.push_back(w.compute([&release, i] {
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return static_cast<int>(i);
    }));
  auto inline_job = w.compute([] { return 7; });
  // Readiness is checked while the held jobs are still blocked, so the result can't have depended
  // on one of them finishing first.
  EXPECT_TRUE(inline_job.ready());
  // Must come before the waits below: each held job loops until it sees this flag, so waiting on
  // one earlier would hang the test.
  release = true;
  EXPECT_EQ(std::move(inline_job).wait(), 7);
  for (std::size_t i = 0; i < waiters.size(); ++i) EXPECT_EQ(std::move(waiters[i]).wait(), static_cast<int>(i));
}

// A pool configured to n threads runs n background jobs at once, the caller only waiting: each job waits
// (boundedly) for all n to have started.
TEST(Worker, AConfiguredPoolRunsAsManyJobsAtOnceAsItHasThreads) {
  for (std::size_t threads : {std::size_t{2}, std::size_t{4}}) {
    configure_pool(threads);
    ASSERT_EQ(Worker::threads(), threads);
    std::mutex m;
    std::condition_variable cv;
    std::size_t started = 0;
    Worker w;
    std::vector<Waiter<std::size_t>> jobs;
    for (std::size_t i = 0; i < threads; ++i)
      jobs.push_back(w.compute([&] {
        std::unique_lock lk(m);
        ++started;
        cv.notify_all();
        // wait_for gives up the lock while it sleeps, which lets the other jobs get in and count
        // themselves. If the pool ran fewer jobs at once, the time limit would expire and a job
        // would return a count below threads, so the test fails instead of hanging.
        cv.wait_for(lk, std::chrono::seconds(20), [&] { return started == threads; });
        return started;
      }));
    for (auto& j : jobs) EXPECT_EQ(std::move(j).wait(), threads) << threads << " threads";
  }
  // The setting outlives this test; without the call, later tests would run on the 4 threads of
  // the last round.
  configure_pool(0);
}

// The outer job runs on a pool thread and waits there for a job that needs a pool thread too. On a
// pool with one thread that could never finish, so wait() aborts whenever it is called from the
// pool, not just when the pool is full. The outer wait is made on the test's thread, where it is
// allowed.
TEST(WorkerDeathTest, WaitOnAPoolThreadAborts) {
  // The threadsafe style starts the test program afresh for the child process. A plain fork would
  // carry over only the calling thread, leaving the child without the pool threads that earlier
  // tests started.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Worker w;
        auto outer = w.compute([w] {
          auto inner = w.compute([] { return 1; });
          return std::move(inner).wait();
        });
        (void)std::move(outer).wait();
      },
      "karvel::multicore::implementation.*wait\\(\\) cannot be called from within a thread pool since that would "
      "lead to deadlocks");
}

// The reference sum: one full multiplication per term, added in order. The loop runs over the
// scalars, so bases must be at least as long and extra bases are ignored; with no scalars the
// result is the identity that acc starts from.
template <class Affine, class Proj, class Mul, class Add>
Proj naive(const std::vector<Affine>& bases, const std::vector<Scalar>& s, Mul mul, Add add) {
  Proj acc{};
  for (std::size_t i = 0; i < s.size(); ++i) acc = add(acc, mul(bases[i], s[i]));
  return acc;
}

TEST(Multiexp, MatchesNaiveSumsInBothGroups) {
  std::mt19937_64 rng(21);
  Worker w;
  for (std::size_t n : {0u, 5u, 40u, 100u}) {
    std::vector<Scalar> sc;
    auto bases = std::make_shared<std::vector<AffineG1>>();
    auto bases2 = std::make_shared<std::vector<AffineG2>>();
    for (std::size_t i = 0; i < n; ++i) {
      // Mixes the special scalars with random ones. Zero is tested first, so term 35, divisible by
      // both 7 and 5, is zero; terms 5, 10 and 15 are one.
      Scalar s = i % 7 == 0 ? Scalar::zero() : (i % 5 == 0 ? Scalar::one() : rand_scalar(rng));
      sc.push_back(s);
      bases->push_back(g1_to_affine(g1_affine_mul(g1_generator(), rand_scalar(rng))));
      // The condition is on n, not i: at 100 terms no second-group bases are made at all, and the
      // comparison further down is skipped by the same test.
      if (n <= 40) bases2->push_back(g2_to_affine(g2_affine_mul(g2_generator(), rand_scalar(rng))));
    }
    auto expect = naive<AffineG1, ProjectiveG1>(*bases, sc, g1_affine_mul, g1_add);
    auto got = multiexp(w, {bases, 0}, DensityQuery::all_terms(), scalar_to_exponent(std::vector<Scalar>(sc))).wait();
    ASSERT_TRUE(got.ok());
    // One point has many projective representations, so the two sums are compared as group
    // elements and not coordinate by coordinate.
    EXPECT_TRUE(g1_ct_eq(got.value(), expect).to_bool_vartime()) << n;
    if (n <= 40) {
      auto e2 = naive<AffineG2, ProjectiveG2>(*bases2, sc, g2_affine_mul, g2_add);
      auto g2r = multiexp(w, {bases2, 0}, DensityQuery::all_terms(), scalar_to_exponent(std::vector<Scalar>(sc))).wait();
      ASSERT_TRUE(g2r.ok());
      EXPECT_TRUE(g2_ct_eq(g2r.value(), e2).to_bool_vartime()) << n;
    }
  }
}

// Inputs large enough for the buckets' batched additions, drawn from a pool of distinct points so that
// the expected sum is one product per pool point: term i takes pool point pick[i], and a clear density
// bit takes no base. Few pool points put equal and opposite points into one bucket (doublings and
// cancellations inside a batch).
template <class Affine, class Proj>
struct LargeCase {
  // Used only in failure messages, to tell which case failed.
  const char* what;
  std::size_t n, pool;
  int scalars;  // 0 random, 1 all r - 1, 2 a mix of zero, one, r - 1, small and random
  bool density;
};

// Builds each case's terms and, alongside them, the total scalar that falls on each pool point.
// The expected sum then takes c.pool multiplications instead of c.n, so 9000 terms on one point
// cost a single product. Ops supplies the group's functions, which lets one template serve both
// groups.
template <class Affine, class Proj, class Ops>
void check_large_cases(const std::vector<LargeCase<Affine, Proj>>& cases, Ops ops) {
  for (std::size_t threads : {std::size_t{1}, std::size_t{64}}) {
    configure_pool(threads);
    // Seeded again for each pool size, so that 1 and 64 threads work on identical inputs and a
    // difference between them comes from the pool.
    std::mt19937_64 rng(90);
    for (const auto& c : cases) {
      std::vector<Proj> walk(c.pool);
      // The pool is an arithmetic progression of points: entry j is the random start plus j + 1
      // steps. Each entry costs one addition instead of a multiplication, which matters at 9000
      // points.
      Proj step = ops.mul(ops.gen(), rand_scalar(rng)), at = ops.mul(ops.gen(), rand_scalar(rng));
      for (auto& p : walk) p = at = ops.add(at, step);
      std::vector<Affine> pool(c.pool);
      ops.normalize(walk, pool);
      auto bits = std::make_shared<DensityBits>();
      auto bases = std::make_shared<std::vector<Affine>>();
      std::vector<Scalar> sc(c.n), per_point(c.pool, Scalar::zero());
      for (std::size_t i = 0; i < c.n; ++i) {
        // With a density about one term in three is dropped. Without one the test short-circuits
        // and draws nothing from the generator.
        bool present = !c.density || rng() % 3 != 0;
        // A bit is added for every term, present or not, because the density must be as long as
        // the exponent list.
        bits->push_clear();
        if (c.scalars == 0) sc[i] = rand_scalar(rng);
        // Minus one is r - 1, the largest scalar.
        if (c.scalars == 1) sc[i] = -Scalar::one();
        if (c.scalars == 2) {
          // The whole array is built for each term, so the generator advances equally whichever
          // entry is picked. The small value i % 17 can itself be 0 or 1.
          const Scalar mix[] = {Scalar::zero(), Scalar::one(), -Scalar::one(), scalar_from_u64(i % 17), rand_scalar(rng)};
          sc[i] = mix[rng() % 5];
        }
        // The dropped term keeps its scalar in sc but adds neither a base nor a share of
        // per_point. A sum that ignored the density would therefore pair later terms with the
        // wrong bases.
        if (!present) continue;
        bits->set(i);
        std::size_t k = rng() % c.pool;
        // The identity is a valid base under a zero scalar.
        if (c.scalars == 2 && sc[i] == Scalar::zero() && i % 2 == 0) {
          // The term still uses up one entry of the base list, so something must be pushed. Its
          // scalar is zero, which leaves per_point correct without an addition.
          bases->push_back(Affine{});
          continue;
        }
        bases->push_back(pool[k]);
        per_point[k] += sc[i];
      }
      Proj expect{};
      for (std::size_t k = 0; k < c.pool; ++k) expect = ops.add(expect, ops.mul(pool[k], per_point[k]));
      DensityQuery q = c.density ? DensityQuery{bits} : DensityQuery::all_terms();
      // sc is moved away here; the expected sum has to be finished before this call, and it rests
      // on per_point alone.
      auto got = ops.msm(Worker{}, {bases, 0}, q, scalar_to_exponent(std::move(sc)));
      ASSERT_TRUE(got.ok()) << c.what << ", " << threads << " threads";
      EXPECT_TRUE(ops.eq(got.value(), expect)) << c.what << ", " << threads << " threads";
    }
  }
  configure_pool(0);
}

TEST(Multiexp, LargeSumsMatchIndependentProductsInBothGroups) {
  using C1 = LargeCase<AffineG1, ProjectiveG1>;
  // Gathers the first group's free functions under the names that check_large_cases calls.
  struct G1 {
    static AffineG1 gen() { return g1_generator(); }
    static ProjectiveG1 mul(const AffineG1& a, const Scalar& s) { return g1_affine_mul(a, s); }
    static ProjectiveG1 add(const ProjectiveG1& a, const ProjectiveG1& b) { return g1_add(a, b); }
    static void normalize(const std::vector<ProjectiveG1>& p, std::vector<AffineG1>& a) { g1_batch_normalize(p, a); }
    static G1Result msm(const Worker& w, BaseSource<AffineG1> s, DensityQuery q, ExponentVec e) {
      return multiexp(w, std::move(s), std::move(q), std::move(e)).wait();
    }
    static bool eq(const ProjectiveG1& a, const ProjectiveG1& b) { return g1_ct_eq(a, b).to_bool_vartime(); }
  };
  // The small cases check the other end of the size range. In "three terms, one point" each scalar
  // is r - 1, so the point's total is -3 and the expected sum is minus three times that point.
  check_large_cases<AffineG1, ProjectiveG1>(
      {
          C1{"random scalars, distinct points", 9000, 9000, 0, false},
          C1{"scalar r - 1 everywhere", 9000, 9000, 1, false},
          C1{"one point for every term", 9000, 1, 0, false},
          C1{"three points, mixed scalars, density", 9001, 3, 2, true},
          C1{"mixed scalars and identities, density", 12345, 4000, 2, true},
          C1{"just past the batch threshold", 3500, 3500, 0, false},
          C1{"one term", 1, 1, 0, false},
          C1{"three terms, one point", 3, 1, 1, false},
          C1{"257 terms", 257, 100, 2, true},
      },
      G1{});
  using C2 = LargeCase<AffineG2, ProjectiveG2>;
  // The same set of names for the second group, which runs fewer and smaller cases.
  struct G2 {
    static AffineG2 gen() { return g2_generator(); }
    static ProjectiveG2 mul(const AffineG2& a, const Scalar& s) { return g2_affine_mul(a, s); }
    static ProjectiveG2 add(const ProjectiveG2& a, const ProjectiveG2& b) { return g2_add(a, b); }
    static void normalize(const std::vector<ProjectiveG2>& p, std::vector<AffineG2>& a) { g2_batch_normalize(p, a); }
    static G2Result msm(const Worker& w, BaseSource<AffineG2> s, DensityQuery q, ExponentVec e) {
      return multiexp(w, std::move(s), std::move(q), std::move(e)).wait();
    }
    static bool eq(const ProjectiveG2& a, const ProjectiveG2& b) { return g2_ct_eq(a, b).to_bool_vartime(); }
  };
  check_large_cases<AffineG2, ProjectiveG2>(
      {
          C2{"random scalars, few points", 9000, 50, 0, false},
          C2{"mixed scalars, two points, density", 9000, 2, 2, true},
          C2{"scalar r - 1, distinct points", 5000, 5000, 1, false},
      },
      G2{});
}

TEST(Multiexp, DensityBasesAndErrors) {
  Worker w;
  AffineG1 P = g1_generator();
  AffineG1 Q = g1_to_affine(g1_double(g1_from_affine(P)));
  auto bases = std::make_shared<std::vector<AffineG1>>(std::vector<AffineG1>{P, Q});
  auto bits = std::make_shared<DensityBits>();
  for (int i = 0; i < 3; ++i) bits->push_clear();
  bits->set(0);
  bits->set(2);
  // Setting a bit twice must count once, or the count of 2 below would be 3.
  bits->set(2);
  EXPECT_EQ(bits->count(), 2u);
  // The middle scalar has a clear bit, so it is skipped and takes no base: 5 pairs with Q, not
  // with a third base. As Q is 2P, the sum is 3P + 5Q = 13P.
  std::vector<Scalar> e = {scalar_from_u64(3), scalar_from_u64(100), scalar_from_u64(5)};
  auto r = multiexp(w, {bases, 0}, {bits}, scalar_to_exponent(std::vector<Scalar>(e))).wait();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(g1_ct_eq(r.value(), g1_add(g1_affine_mul(P, e[0]), g1_affine_mul(Q, e[2]))).to_bool_vartime());
  // One as Value and as One both give P.
  Exponent as_value;
  as_value.kind = Exponent::Kind::Value;
  as_value.bytes = scalar_to_bytes(Scalar::one());
  for (const auto& ex : {Exponent::from_scalar(Scalar::one()), as_value}) {
    auto v = std::make_shared<std::vector<Exponent>>(std::vector<Exponent>{ex});
    auto one = multiexp(w, {bases, 0}, DensityQuery::all_terms(), v).wait();
    EXPECT_TRUE(g1_ct_eq(one.value(), g1_from_affine(P)).to_bool_vartime());
  }
  // Identity base: fine under Zero, an error under a nonzero scalar.
  auto idb = std::make_shared<std::vector<AffineG1>>(std::vector<AffineG1>{g1_identity()});
  auto z = multiexp(w, {idb, 0}, DensityQuery::all_terms(), scalar_to_exponent({Scalar::zero()})).wait();
  EXPECT_TRUE(z.ok());
  auto nz = multiexp(w, {idb, 0}, DensityQuery::all_terms(), scalar_to_exponent({scalar_from_u64(9)})).wait();
  ASSERT_FALSE(nz.ok());
  EXPECT_EQ(nz.error().kind, R1csError::Kind::UnexpectedIdentity);
  // Two present terms, one base.
  auto oneb = std::make_shared<std::vector<AffineG1>>(std::vector<AffineG1>{P});
  auto io = multiexp(w, {oneb, 0}, DensityQuery::all_terms(), scalar_to_exponent({scalar_from_u64(2), scalar_from_u64(3)})).wait();
  ASSERT_FALSE(io.ok());
  EXPECT_EQ(io.error().io.message, "expected more bases from source");
  // The source starts at index 1 of a one-element list. A zero scalar adds nothing to the sum but
  // still has to step over a base, so running out is an error here too.
  auto past = multiexp(w, {oneb, 1}, DensityQuery::all_terms(), scalar_to_exponent({Scalar::zero()})).wait();
  EXPECT_FALSE(past.ok());
  auto none = std::make_shared<DensityBits>();
  none->push_clear();
  auto empty = std::make_shared<std::vector<AffineG1>>();
  // The only term is switched off by its density bit, so no base is asked for and an empty list is
  // enough. The sum of no terms is the identity.
  auto nothing = multiexp(w, {empty, 0}, {none}, scalar_to_exponent({scalar_from_u64(2)})).wait();
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(g1_is_identity(nothing.value()).to_bool_vartime());
  auto three = std::make_shared<DensityBits>();
  for (int i = 0; i < 3; ++i) three->push_clear();
  // Three density bits against four exponents. The panic comes from the call itself, with no
  // wait() on the result, unlike the base errors above, which arrive as values.
  EXPECT_THROW((void)multiexp(w, {bases, 0}, {three}, scalar_to_exponent(std::vector<Scalar>(4, Scalar::one()))),
               platform::Panic);
  EXPECT_THROW(three->set(3), platform::Panic);
  struct W {
    std::size_t n;
    std::uint32_t c;
  };
  // The expected widths are 3 below 32 terms and the natural logarithm rounded up from there on:
  // ln 54 is about 3.99 and gives 4, ln 55 is about 4.01 and gives 5.
  for (const W& x : {W{0, 3}, W{31, 3}, W{32, 4}, W{54, 4}, W{55, 5}, W{149, 6}, W{100000, 12}, W{1000000, 14}})
    EXPECT_EQ(multiexp_window_width(x.n), x.c) << x.n;
}

TEST(Multiexp, ExponentsConvertTheSameOnThePool) {
  std::mt19937_64 rng(8);
  for (std::size_t n : {0u, 1u, 7u, 1000u}) {
    std::vector<Scalar> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(i % 3 == 0 ? Scalar::zero() : (i % 3 == 1 ? Scalar::one() : rand_scalar(rng)));
    auto serial = scalar_to_exponent(std::vector<Scalar>(v));
    // The serial call gets a copy because this one takes v over and must leave it empty. The order
    // of the two calls can't be swapped.
    auto pooled = scalar_to_exponent(Worker{}, std::move(v));
    EXPECT_TRUE(v.empty());
    ASSERT_EQ(pooled->size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ((*pooled)[i].kind, (*serial)[i].kind) << n << "/" << i;
      EXPECT_EQ((*pooled)[i].bytes, (*serial)[i].bytes) << n << "/" << i;
    }
  }
}

// A batch gives each request what the single call gives, results and errors alike, under pools small
// enough to keep whole windows and large enough to cut windows into slices of terms.
TEST(Multiexp, ABatchMatchesTheSingleCallsUnderEveryPoolSize) {
  std::mt19937_64 rng(33);
  const std::size_t n = 60;
  auto bases = std::make_shared<std::vector<AffineG1>>();
  auto bases2 = std::make_shared<std::vector<AffineG2>>();
  std::vector<Scalar> sc;
  // Four bases more than terms, so a request may start a few bases in. The second group gets only
  // 24, enough for the 20 terms of every_third but not for all 60.
  for (std::size_t i = 0; i < n + 4; ++i) {
    bases->push_back(g1_to_affine(g1_affine_mul(g1_generator(), rand_scalar(rng))));
    if (i < 24) bases2->push_back(g2_to_affine(g2_affine_mul(g2_generator(), rand_scalar(rng))));
  }
  for (std::size_t i = 0; i < n; ++i)
    sc.push_back(i % 9 == 0 ? Scalar::zero() : (i % 4 == 0 ? Scalar::one() : rand_scalar(rng)));
  auto exps = scalar_to_exponent(std::vector<Scalar>(sc));
  auto every_third = std::make_shared<DensityBits>();
  for (std::size_t i = 0; i < n; ++i) every_third->push_clear();
  for (std::size_t i = 0; i < n; i += 3) every_third->set(i);
  // An identity base late in the list: used by term 50 (a value) unless a density skips it.
  auto with_identity = std::make_shared<std::vector<AffineG1>>(*bases);
  (*with_identity)[50] = g1_identity();
  auto short_bases = std::make_shared<std::vector<AffineG1>>(bases->begin(), bases->begin() + 41);

  // The checks below refer to these requests by position, so new ones belong at the end. Requests
  // 4 and 5 run out differently: 41 bases leave term 41 without one, and starting at base 30
  // leaves 11 bases for the density's 20 terms.
  std::vector<MultiexpG1> g1 = {
      {{bases, 0}, DensityQuery::all_terms(), exps},
      {{bases, 3}, {every_third}, exps},
      {{with_identity, 0}, DensityQuery::all_terms(), exps},
      {{with_identity, 0}, {every_third}, exps},
      {{short_bases, 0}, DensityQuery::all_terms(), exps},
      {{short_bases, 30}, {every_third}, exps},
      {{bases, 0}, DensityQuery::all_terms(), scalar_to_exponent({})},
  };
  std::vector<MultiexpG2> g2 = {
      {{bases2, 0}, {every_third}, exps},
      {{bases2, 0}, DensityQuery::all_terms(), exps},  // too few bases
  };
  auto expect_g1 = naive<AffineG1, ProjectiveG1>(*bases, sc, g1_affine_mul, g1_add);
  // Ties the single call to the naive sum once, so that the comparisons of batch and single calls
  // below can't pass merely because both are wrong in the same way.
  ASSERT_TRUE(g1_ct_eq(multiexp(Worker{}, g1[0].src, g1[0].query, exps).wait().value(), expect_g1).to_bool_vartime());
  for (std::size_t threads : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
    configure_pool(threads);
    Worker w;
    auto batch = multiexp_batch(w, g1, g2);
    ASSERT_EQ(batch.g1.size(), g1.size());
    ASSERT_EQ(batch.g2.size(), g2.size());
    for (std::size_t i = 0; i < g1.size(); ++i) {
      auto single = multiexp(w, g1[i].src, g1[i].query, g1[i].exponents).wait();
      const auto& got = batch.g1[i];
      // Success is compared first, because value() and error() below are each read only on the
      // matching outcome. A failing request must not disturb its neighbours' results.
      ASSERT_EQ(got.ok(), single.ok()) << threads << " threads, request " << i;
      if (got.ok())
        EXPECT_TRUE(g1_ct_eq(got.value(), single.value()).to_bool_vartime()) << threads << " threads, request " << i;
      else
        EXPECT_EQ(got.error(), single.error()) << threads << " threads, request " << i;
    }
    for (std::size_t i = 0; i < g2.size(); ++i) {
      auto single = multiexp(w, g2[i].src, g2[i].query, g2[i].exponents).wait();
      const auto& got = batch.g2[i];
      ASSERT_EQ(got.ok(), single.ok()) << threads << " threads, request " << i;
      if (got.ok())
        EXPECT_TRUE(g2_ct_eq(got.value(), single.value()).to_bool_vartime()) << threads << " threads, request " << i;
      else
        EXPECT_EQ(got.error(), single.error()) << threads << " threads, request " << i;
    }
    // What each request must give, whatever the pool.
    EXPECT_TRUE(g1_ct_eq(batch.g1[0].value(), expect_g1).to_bool_vartime()) << threads;
    // Zero for every term the density leaves out, so the naive sum can run over all n terms and
    // still count only every third.
    std::vector<Scalar> thirds(n, Scalar::zero());
    for (std::size_t i = 0; i < n; i += 3) thirds[i] = sc[i];
    // Under the density, term 3k takes base start + k.
    auto thirds_from = [&](std::size_t start) {
      std::vector<AffineG1> b;
      // k advances only on terms that take a base. With start 3, term 0 gets base 3, term 3 gets
      // base 4 and term 57 gets base 22; the identities in between sit under zero scalars and only
      // keep the indices aligned.
      for (std::size_t i = 0, k = start; i < n; ++i) b.push_back(i % 3 == 0 ? (*bases)[k++] : g1_identity());
      return naive<AffineG1, ProjectiveG1>(b, thirds, g1_affine_mul, g1_add);
    };
    EXPECT_TRUE(g1_ct_eq(batch.g1[1].value(), thirds_from(3)).to_bool_vartime()) << threads;
    EXPECT_EQ(batch.g1[2].error().kind, R1csError::Kind::UnexpectedIdentity) << threads;
    // Every third term uses bases 0..19; base 50 is never reached.
    EXPECT_TRUE(g1_ct_eq(batch.g1[3].value(), thirds_from(0)).to_bool_vartime()) << threads;
    EXPECT_EQ(batch.g1[4].error().io.message, "expected more bases from source") << threads;
    EXPECT_EQ(batch.g1[5].error().io.message, "expected more bases from source") << threads;
    EXPECT_TRUE(g1_is_identity(batch.g1[6].value()).to_bool_vartime()) << threads;
    ASSERT_TRUE(batch.g2[0].ok()) << threads;
    EXPECT_EQ(batch.g2[1].error().io.message, "expected more bases from source") << threads;
  }
  configure_pool(0);
  auto three = std::make_shared<DensityBits>();
  for (int i = 0; i < 3; ++i) three->push_clear();
  // A density of 3 bits for 60 exponents panics for the whole batch instead of filling one
  // request's error.
  EXPECT_THROW((void)multiexp_batch(Worker{}, {{{bases, 0}, {three}, exps}}, {}), platform::Panic);
}

// Which error a failing multiexp reports: the top window's, and within a window the first failing term's.
// 40 terms give windows of 4 bits, 0 to 63; the identity base sits under term 7, and with too few bases
// term 39 has none.
TEST(Multiexp, TheTopWindowDecidesWhichErrorIsReported) {
  auto P = g1_generator();
  // An empty want means the call must succeed.
  struct Case {
    Scalar at_identity;
    bool enough_bases;
    std::optional<R1csError::Kind> want;
    const char* what;
  };
  const Scalar two = scalar_from_u64(2);
  // Window 63 holds bits 252 to 255, so bit 253 gives it the digit 2 and leaves the lower windows
  // at zero. The value is still below r and isn't reduced.
  const Scalar top = pow_u64(two, 253);  // a digit in window 63 only
  // The second and fifth rows show the rule. With scalar 2, term 7 has digit 0 in window 63 and
  // passes over the identity, so that window fails at term 39 for lack of a base, and this
  // outranks the identity error in window 0. With the top digit set, window 63 already fails at
  // term 7, before it reaches term 39.
  const Case cases[] = {
      {two, true, R1csError::Kind::UnexpectedIdentity, "low digit on the identity"},
      {two, false, R1csError::Kind::IoError, "the top window runs out of bases first"},
      {Scalar::zero(), true, std::nullopt, "the identity never used"},
      {Scalar::zero(), false, R1csError::Kind::IoError, "only the bases run out"},
      {top, false, R1csError::Kind::UnexpectedIdentity, "the top window meets the identity before the end"},
      {top, true, R1csError::Kind::UnexpectedIdentity, "top digit on the identity"},
  };
  for (std::size_t threads : {std::size_t{1}, std::size_t{64}}) {
    configure_pool(threads);
    for (const Case& c : cases) {
      // The other scalars are 5, which has a nonzero digit in window 0 only, so in the top window
      // just term 7 can differ between cases.
      std::vector<Scalar> sc(40, scalar_from_u64(5));
      sc[7] = c.at_identity;
      auto bases = std::make_shared<std::vector<AffineG1>>(c.enough_bases ? 40 : 39, P);
      (*bases)[7] = g1_identity();
      auto r = multiexp(Worker{}, {bases, 0}, DensityQuery::all_terms(), scalar_to_exponent(std::move(sc))).wait();
      if (!c.want) {
        EXPECT_TRUE(r.ok()) << c.what << ", " << threads << " threads";
      } else {
        ASSERT_FALSE(r.ok()) << c.what << ", " << threads << " threads";
        EXPECT_EQ(r.error().kind, *c.want) << c.what << ", " << threads << " threads";
      }
    }
  }
  configure_pool(0);
}

TEST(Domain, SizesTransformsAndParallelFft) {
  Worker w;
  struct Sz {
    std::size_t n, m;
  };
  // The coefficient count is rounded up to a power of two, and an empty list still gives a domain
  // of one element.
  for (const Sz& s : {Sz{0, 1}, Sz{1, 1}, Sz{2, 2}, Sz{3, 4}, Sz{5, 8}}) {
    auto d = Radix2Domain::from_coefficients(std::vector<Scalar>(s.n, Scalar::one()));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.value().coefficients().size(), s.m);
  }
  auto d0 = Radix2Domain::from_coefficients({}).value();
  EXPECT_EQ(d0.omega(), Scalar::one());
  std::mt19937_64 rng(5);
  std::vector<Scalar> v(64);
  for (auto& x : v) x = rand_scalar(rng);
  auto d = Radix2Domain::from_coefficients(v).value();
  d.forward_fft(w);
  d.inverse_fft(w);
  for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(d.coefficients()[i], v[i]);
  // The coset round trip starts from the coefficients that the plain round trip has just restored,
  // so it is compared with the same v.
  d.coset_forward_fft(w);
  d.coset_inverse_fft(w);
  for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(d.coefficients()[i], v[i]);
  // (c, 0, ...) -> (c, c, ...); (0, 1, 0, ...) -> powers of omega.
  std::vector<Scalar> e(8, Scalar::zero());
  e[1] = Scalar::one();
  auto de = Radix2Domain::from_coefficients(e).value();
  de.forward_fft(w);
  Scalar pw = Scalar::one();
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(de.coefficients()[i], pw);
    // The coefficients of e are the polynomial X, so its transform lists the domain's points
    // themselves. The vanishing polynomial must be zero at each of them.
    EXPECT_EQ(de.vanishing_at(pw), Scalar::zero());
    pw = pw * de.omega();
  }
  // Partitioned FFT equals the serial one for every partition count.
  for (std::uint32_t log_n = 1; log_n <= 6; ++log_n) {
    std::vector<Scalar> a(std::size_t{1} << log_n);
    for (auto& x : a) x = rand_scalar(rng);
    Scalar root = Scalar::ROOT_OF_UNITY;
    // ROOT_OF_UNITY has order 2^32 and each squaring halves the order, so 32 - log_n squarings
    // leave a root of order 2^log_n. For log_n = 6 that is 26 squarings and order 64.
    for (std::uint32_t i = log_n; i < 32; ++i) root = scalar_square(root);
    auto serial = a;
    serial_radix2_fft(serial, root, log_n);
    // t is the base-2 logarithm of the partition count and stops at log_n, where there are as many
    // partitions as elements. Both transforms work in place, so each gets its own copy of a.
    for (std::uint32_t t = 0; t <= log_n; ++t) {
      auto par = a;
      parallel_radix2_fft(par, w, root, log_n, t);
      for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(par[i], serial[i]) << log_n << "/" << t;
    }
  }
  // coset_inverse_fft, its scalings joined in one pass, gives what inverse_fft then scale_by_powers by the
  // generator's inverse give, whether the transforms run whole or in slices.
  Scalar generator_inv = scalar_invert(Scalar::GENERATOR).value;
  for (std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
    // w was made before this change of size and is used again after it.
    configure_pool(threads);
    for (std::size_t n : {1u, 2u, 64u, 300u}) {
      std::vector<Scalar> v(n);
      for (auto& x : v) x = rand_scalar(rng);
      // steps is copied before either transform runs, so both start from equal coefficients. The
      // 300 values are padded to 512, which covers a length that isn't a power of two.
      auto joined = Radix2Domain::from_coefficients(v).value(), steps = joined;
      joined.coset_inverse_fft(w);
      steps.inverse_fft(w);
      // Coefficient i is multiplied by generator_inv to the power i. This has to follow
      // inverse_fft, since the powers belong to coefficients and not to evaluations.
      steps.scale_by_powers(w, generator_inv);
      EXPECT_EQ(joined.coefficients(), steps.coefficients()) << n << ", " << threads << " threads";
    }
  }
  configure_pool(0);
  auto d4 = Radix2Domain::from_coefficients(std::vector<Scalar>(4)).value();
  auto d8 = Radix2Domain::from_coefficients(std::vector<Scalar>(8)).value();
  // Domains of 4 and 8 elements have different evaluation points, so multiplying them entry by
  // entry has no meaning and must panic.
  EXPECT_THROW(d4.pointwise_mul(w, d8), platform::Panic);
}

}  // namespace
