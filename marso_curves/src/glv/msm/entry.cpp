/*
 * Chooses how to compute a sum of scalar multiples from the term count and the available threads,
 * then runs the choice. Small inputs go by fixed cutoffs; larger ones compare estimated costs at
 * three window widths. An empty result means mismatched lengths, a declined size or a failed
 * bucket computation.
 */
#include <tbb/task_arena.h>

#include "marso_curves/msm.hpp"

namespace marso_curves {

namespace {
bool mul_ok(std::uint64_t a, std::uint64_t b, std::uint64_t& r) { return !__builtin_mul_overflow(a, b, &r); }
bool add_ok(std::uint64_t a, std::uint64_t b, std::uint64_t& r) { return !__builtin_add_overflow(a, b, &r); }

// t_k = floor(e^k) + 1 for k = 5..21.
constexpr std::uint64_t kThresholds[] = {149,      404,      1097,      2981,      8104,      22027,
                                         59875,    162755,   442414,    1202605,   3269018,   8886111,
                                         24154953, 65659970, 178482301, 485165196, 1318815735};
}  // namespace

std::uint64_t msm_pool_threads() {
  const int n = tbb::this_task_arena::max_concurrency();
  return n < 1 ? 1 : static_cast<std::uint64_t>(n);
}

// Estimates point, bucket and doubling work, giving no value on overflow or a width outside 1..63.
// With threads, windows run in waves of p: 127 bits at c = 5 and t = 4 give 26 windows in 7 waves,
// and doubling terms 25 + 21 + ... + 1 = 91, times c.
std::optional<std::uint64_t> msm_cost(std::uint64_t m, std::uint64_t bits, std::uint64_t c, std::uint64_t t,
                                      const MsmCostWeights& w) {
  if (c == 0 || c >= 64) return std::nullopt;
  const std::uint64_t q = bits / c, W = q + 1;
  const std::uint64_t buckets = std::uint64_t{1} << c;
  std::uint64_t a, b, d, r;
  if (t <= 1) {
    if (!mul_ok(m, W, a) || !mul_ok(w.per_point, a, a) || !mul_ok(w.per_bucket, W, b) || !mul_ok(b, buckets, b) ||
        !mul_ok(w.per_doubling, c, d) || !mul_ok(d, q, d) || !add_ok(a, b, r) || !add_ok(r, d, r))
      return std::nullopt;
    return r;
  }
  const std::uint64_t p = std::min(t, W);
  const std::uint64_t waves = (W + p - 1) / p;
  std::uint64_t per_wave;
  if (!mul_ok(w.per_point, m, a) || !mul_ok(w.per_bucket, buckets, b) || !add_ok(a, b, per_wave)) return std::nullopt;
  std::uint64_t sum = 0;
  for (std::uint64_t i = 0; i < waves; ++i) {
    // q - i*p, as the wave terms of the doubling count (never below zero for i < waves).
    const std::uint64_t sub = i * p;
    const std::uint64_t term = q >= sub ? q - sub : 0;
    if (!add_ok(sum, term, sum)) return std::nullopt;
  }
  std::uint64_t D, cost;
  if (!mul_ok(c, sum, D) || !mul_ok(per_wave, waves, a) || !mul_ok(w.per_doubling, D, b) || !add_ok(a, b, cost))
    return std::nullopt;
  return cost;
}

// Smallest width from 5 up whose threshold exceeds n, roughly ln n: 1000 is below 1097 and gives
// 7.
std::uint64_t msm_start_width(std::uint64_t n) {
  for (std::uint64_t k = 5; k <= 21; ++k)
    if (n < kThresholds[k - 5]) return k;
  return n <= 3584912846ULL ? 22 : 23;
}

MsmPlan msm_choose_method(std::uint64_t n, std::uint64_t t) {
  using K = MsmPlan::Kind;
  // Uses half the threads, rounded up, as parts, but never more parts than terms: 8 threads and 20
  // terms give 4.
  if (t >= 2 && n >= 3 && n <= 48) return {K::StrausChunked, std::min(t - t / 2, n)};
  if ((t <= 1 && n <= 25) || (t >= 2 && n <= 16)) return {K::Straus};
  // With several threads only 49 to 63 terms get here, and they are declined; a single thread has
  // 26 to 63.
  if (n < 64) return t <= 1 ? MsmPlan{K::Bucket, 5} : MsmPlan{K::Decline};
  if (n == 64 && t <= 1) return {K::Bucket, 5};
  if (n >= (std::uint64_t{1} << 32)) return {K::Decline};
  const std::uint64_t d = msm_start_width(n);
  const auto e = msm_cost(n, 256, d, t, kFullWidthWeights);
  if (!e) return {K::Decline};
  // The split doubles the terms but halves the scalar length, hence 2n terms of 127 bits against n
  // of 256.
  const auto f = msm_cost(2 * n, 127, d, t, kGlvWeights);
  const auto g = msm_cost(2 * n, 127, d + 1, t, kGlvWeights);
  const auto h = msm_cost(2 * n, 127, d + 2, t, kGlvWeights);
  if (!f && !g && !h) return {K::Decline};
  std::optional<std::uint64_t> best;
  std::uint64_t width = 0;
  if (f) best = f, width = d;
  // Strict comparisons keep the narrower width on a tie. An estimate that overflowed is passed
  // over.
  if (g && (!f || *g < *f)) best = g, width = d + 1;
  if (h && ((!f && !g) || *h < *best)) best = h, width = d + 2;
  // Declines only when the full-width estimate is strictly cheaper; a tie stays with the buckets.
  if (*e < *best) return {K::Decline};
  return {K::Bucket, width};
}

// The plan's parameter is the part count for chunked Straus and the window width for buckets.
// Empty inputs take the plain Straus path and give the identity, not an empty result.
std::optional<SornaPoint> sorna_msm(std::span<const Fp> scalars, std::span<const SornaAffine> bases) {
  if (scalars.size() != bases.size()) return std::nullopt;
  const std::uint64_t t = msm_pool_threads();
  const MsmPlan plan = msm_choose_method(scalars.size(), t);
  switch (plan.kind) {
    case MsmPlan::Kind::Straus:
      return straus_msm(scalars, bases);
    case MsmPlan::Kind::StrausChunked:
      return straus_msm_chunked(scalars, bases, plan.param);
    case MsmPlan::Kind::Bucket: {
      auto decs = glv_decompose_all(scalars);
      if (!decs) return std::nullopt;
      const auto prepared = bucket_bases_prepare(bases);
      return sorna_bucket_msm(*decs, prepared, plan.param, t);
    }
    case MsmPlan::Kind::Decline:
      break;
  }
  return std::nullopt;
}

}  // namespace marso_curves
