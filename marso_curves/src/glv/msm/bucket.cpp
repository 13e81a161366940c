// GLV bucket (Pippenger) method over Sorna with signed Booth digits and batch-affine buckets.
// Variable time: public scalars and points only.
#include <tbb/parallel_for.h>

#include <utility>

#include "marso_curves/msm.hpp"
#include "platform/panic.hpp"

namespace marso_curves {

namespace {

// A bucket's sum between batches. The flag must be 0 or 1, because bucket_window adds it straight
// to the bucket's point count.
struct BucketSlot {
  std::uint64_t occupied;
  SornaAffine point;
};
// One pending addition with slope num / den. The index is the position of the pair's first point,
// which the result overwrites.
struct AffinePair {
  Fq x_sum, num, den;
  std::uint64_t index;
};
// Working buffers for one window. Points lie bucket by bucket, with bucket b in offsets[b] up to
// offsets[b + 1]; clearing keeps the capacity for the next window.
struct BucketScratch {
  std::vector<std::pair<std::uint64_t, std::int64_t>> entries;
  std::vector<std::uint64_t> counts, offsets, cursor;
  std::vector<SornaAffine> points;
  std::vector<std::uint64_t> next_offsets;
  std::vector<AffinePair> pairs;
  std::vector<BucketSlot> slots;

  // Counts capacity, not size, since that is the memory a cached scratch holds on to. The factors
  // are bytes per element.
  std::uint64_t retained_bytes() const {
    return entries.capacity() * 16 + (counts.capacity() + offsets.capacity() + cursor.capacity() + next_offsets.capacity()) * 8 +
           points.capacity() * 64 + pairs.capacity() * 104 + slots.capacity() * 72;
  }
};

constexpr std::uint64_t kMaxCachedBytes = 8ull * 1024 * 1024;

// One reusable scratch per thread. The destructor runs at thread exit; afterwards the trivially
// destructible flag tells late users to work on a fresh scratch instead.
thread_local bool tls_cache_destroyed = false;
struct ScratchCache {
  std::optional<BucketScratch> cell;
  ~ScratchCache() {
    tls_cache_destroyed = true;
    cell.reset();
  }
};
thread_local ScratchCache tls_cache;

class ScratchCheckout;
ScratchCheckout scratch_checkout();
void scratch_release(ScratchCheckout& co);

// A scratch taken out of the thread's cache; dropping the checkout releases it.
class ScratchCheckout {
 public:
  // A moved-from optional still counts as engaged, so without the reset the source's destructor
  // would put a hollow scratch into the cache.
  ScratchCheckout(ScratchCheckout&& o) noexcept : held_(std::move(o.held_)) { o.held_.reset(); }
  ScratchCheckout(const ScratchCheckout&) = delete;
  ScratchCheckout& operator=(const ScratchCheckout&) = delete;
  ScratchCheckout& operator=(ScratchCheckout&&) = delete;
  ~ScratchCheckout() { scratch_release(*this); }
  BucketScratch& get() {
    if (!held_) ::platform::panic("a checkout holds its scratch until dropped");
    return *held_;
  }

 private:
  ScratchCheckout() = default;
  friend ScratchCheckout scratch_checkout();
  friend void scratch_release(ScratchCheckout& co);
  std::optional<BucketScratch> held_;
};

// The thread's cached scratch, or a fresh one when the cache is empty or already destroyed.
ScratchCheckout scratch_checkout() {
  ScratchCheckout co;
  if (!tls_cache_destroyed && tls_cache.cell) {
    // The cache stays empty while the scratch is out, so a second checkout on the same thread gets
    // its own buffers instead of sharing these.
    co.held_ = std::move(tls_cache.cell);
    tls_cache.cell.reset();
  } else {
    co.held_.emplace();
  }
  return co;
}

// Back into the cache, unless it grew beyond the cap or the cache is gone.
void scratch_release(ScratchCheckout& co) {
  if (!co.held_) return;
  if (co.held_->retained_bytes() > kMaxCachedBytes || tls_cache_destroyed) {
    co.held_.reset();
    return;
  }
  tls_cache.cell = std::move(co.held_);
  co.held_.reset();
}

// Writes the sum of points[j] and points[j+1] (or the double of points[j]) over points[j] for every
// pair, with one inversion shared by all (two interleaved chains). Fails on a zero denominator.
bool batch_affine_add(std::vector<AffinePair>& pairs, std::vector<SornaAffine>& points) {
  const std::size_t n = pairs.size();
  if (n == 0) return true;
  auto store = [&points](const AffinePair& pr, const Fq& lambda) {
    SornaAffine& p = points[pr.index];
    const Fq x3 = lambda.square() - pr.x_sum;
    const Fq y3 = lambda * (p.x - x3) - p.y;
    p = {x3, y3};
  };
  if (n == 1) {
    const auto inv = pairs[0].den.invert_vartime();
    if (!inv) return false;
    store(pairs[0], pairs[0].num * *inv);
    return true;
  }
  Fq prod[2] = {pairs[0].den, pairs[1].den};
  for (std::size_t i = 2; i < n; ++i) {
    Fq& chain = prod[i & 1];
    pairs[i].num *= chain;
    chain *= pairs[i].den;
  }
  const auto inv = (prod[0] * prod[1]).invert_vartime();
  if (!inv) return false;
  // Multiplying the joint inverse by the other chain's product cancels that chain, leaving each
  // chain its own inverse.
  Fq cinv[2] = {*inv * prod[1], *inv * prod[0]};
  for (std::size_t i = n; i-- > 0;) {
    Fq& ci = cinv[i & 1];
    const Fq lambda = pairs[i].num * ci;
    ci *= pairs[i].den;
    store(pairs[i], lambda);
  }
  return true;
}

// One slot per run: occupied by the run's one remaining point, or empty.
void bucket_slots_from_runs(const std::vector<std::uint64_t>& offsets, const std::vector<SornaAffine>& points,
                            std::vector<BucketSlot>& slots, std::size_t buckets) {
  slots.clear();
  for (std::size_t b = 0; b < buckets; ++b) {
    if (offsets[b + 1] > offsets[b]) slots.push_back({1, points[offsets[b]]});
    else slots.push_back({0, {}});
  }
}

// Halves every run per step until none holds two points: 5 become 3, then 2, then 1. Steps first
// assume distinct x within a pair; an equal x makes a denominator zero, the shared inversion
// fails, and the step is rebuilt in careful mode, which stays on for the remaining steps.
bool batch_affine_reduce(BucketScratch& s, std::size_t buckets) {
  bool careful = false;
  for (;;) {
    bool any = false;
    for (std::size_t b = 0; b < buckets; ++b)
      if (s.offsets[b + 1] - s.offsets[b] >= 2) {
        any = true;
        break;
      }
    if (!any) break;
    // Pairs of this step; in careful mode equal x is handled (doubling or cancellation).
    for (;;) {
      s.pairs.clear();
      for (std::size_t b = 0; b < buckets; ++b) {
        for (std::uint64_t j = s.offsets[b]; j + 1 < s.offsets[b + 1]; j += 2) {
          const SornaAffine& p1 = s.points[j];
          const SornaAffine& p2 = s.points[j + 1];
          if (!careful || !(p1.x == p2.x)) {
            s.pairs.push_back({p1.x + p2.x, p2.y - p1.y, p2.x - p1.x, j});
          } else if (p1.y == p2.y && !p1.y.is_zero().to_bool_vartime()) {
            s.pairs.push_back({p1.x + p2.x, p1.x.square() * Fq::from_u64(3), p1.y.dbl(), j});
          }
        }
      }
      if (batch_affine_add(s.pairs, s.points)) break;
      if (careful) return false;
      careful = true;  // rebuild this step's pairs from the unchanged points
    }
    // Compact: each run keeps its pair sums and an odd last point.
    std::size_t rec = 0;
    std::uint64_t wpos = 0;
    s.next_offsets.assign(1, 0);
    for (std::size_t b = 0; b < buckets; ++b) {
      const std::uint64_t st = s.offsets[b], en = s.offsets[b + 1];
      for (std::uint64_t j = st; j + 1 < en; j += 2) {
        // Pairs were recorded in this same order, so one index suffices; a mismatch means the pair
        // cancelled. Writing in place is sound because wpos never passes the point being read.
        if (rec < s.pairs.size() && s.pairs[rec].index == j) {
          s.points[wpos++] = s.points[j];
          ++rec;
        }
      }
      if ((en - st) & 1) s.points[wpos++] = s.points[en - 1];
      s.next_offsets.push_back(wpos);
    }
    s.points.resize(wpos);
    std::swap(s.offsets, s.next_offsets);
  }
  bucket_slots_from_runs(s.offsets, s.points, s.slots, buckets);
  return true;
}

// Leaves in s.slots the sum of each bucket for window j, where bucket b collects digits of
// magnitude b + 1. Terms are taken in batches of T, so 20000 terms at w = 5 run as 16384 and 3616.
// Needs w of at least 1.
bool bucket_window(BucketScratch& s, std::span<const GlvScalar> decs, std::span<const BucketBase> bases,
                   std::uint64_t w, std::uint64_t j) {
  const std::size_t B = std::size_t{1} << (w - 1);
  const std::uint64_t T = std::max<std::uint64_t>(16384, w >= 62 ? ~0ULL : 8 * static_cast<std::uint64_t>(B));
  s.slots.assign(B, BucketSlot{0, {}});
  const std::uint64_t nd = decs.size(), nb = bases.size();
  const std::uint64_t batches = (nd == 0 || nb == 0) ? 0 : std::min((nd + T - 1) / T, (nb + T - 1) / T);
  for (std::uint64_t g = 0; g < batches; ++g) {
    const std::uint64_t start = g * T;
    const std::uint64_t len = std::min({T, nb - start, nd - start});
    s.entries.clear();
    s.counts.assign(B, 0);
    for (std::uint64_t u = 0; u < len; ++u) {
      if (bases[start + u].is_identity) continue;
      const GlvHalf* halves[2] = {&decs[start + u].k1, &decs[start + u].k2};
      for (std::uint64_t h = 0; h < 2; ++h) {
        const std::int64_t d = booth_digit(*halves[h], j, w);
        if (d == 0) continue;
        // The low bit of the entry selects the half, and so later the plain or the endomorphism x;
        // the rest is the term's position within the batch.
        s.entries.push_back({2 * u + h, d});
        ++s.counts[static_cast<std::size_t>((d < 0 ? -d : d) - 1)];
      }
    }
    // The previous batch's sum joins its bucket as one more point, which carries the total
    // forward.
    for (std::size_t b = 0; b < B; ++b) s.counts[b] += s.slots[b].occupied;
    s.offsets.assign(B + 1, 0);
    // Counting sort: prefix sums fix where each run starts, and the cursors then advance as points
    // are dropped into place.
    for (std::size_t b = 0; b < B; ++b) s.offsets[b + 1] = s.offsets[b] + s.counts[b];
    s.cursor.assign(s.offsets.begin(), s.offsets.begin() + static_cast<std::ptrdiff_t>(B));
    s.points.assign(s.offsets[B], SornaAffine{});
    for (std::size_t b = 0; b < B; ++b)
      if (s.slots[b].occupied) s.points[s.cursor[b]++] = s.slots[b].point;
    for (const auto& [e, d] : s.entries) {
      const BucketBase& base = bases[start + e / 2];
      const Fq x = (e & 1) ? base.endo_x : base.x;
      // A negative digit adds the negated point, so one bucket serves both signs.
      const Fq y = d < 0 ? -base.y : base.y;
      s.points[s.cursor[static_cast<std::size_t>((d < 0 ? -d : d) - 1)]++] = {x, y};
    }
    if (!batch_affine_reduce(s, B)) return false;
  }
  return true;
}

// Weights slot b by b + 1 without multiplications, since running is added to total once for each
// step from b down to 0. Three slots give P2 + (P2 + P1) + (P2 + P1 + P0) = 3*P2 + 2*P1 + P0.
SornaPoint bucket_running_sum(const std::vector<BucketSlot>& slots) {
  SornaPoint running{}, total{};
  for (std::size_t b = slots.size(); b-- > 0;) {
    if (slots[b].occupied) running = point_add_mixed(running, slots[b].point);
    total = point_add(total, running);
  }
  return total;
}

std::optional<SornaPoint> bucket_window_task(std::span<const GlvScalar> decs, std::span<const BucketBase> bases,
                                             std::uint64_t w, std::uint64_t j) {
  ScratchCheckout co = scratch_checkout();
  BucketScratch& s = co.get();
  if (!bucket_window(s, decs, bases, w, j)) return std::nullopt;
  return bucket_running_sum(s.slots);
}

}  // namespace

std::optional<std::vector<GlvScalar>> glv_decompose_all(std::span<const Fp> scalars) {
  std::vector<GlvScalar> out;
  out.reserve(scalars.size());
  for (const Fp& k : scalars) {
    const GlvScalar g = sorna_glv_decompose(k);
    // The Booth windows cover magnitudes below 2^127 only; a larger half could lose its top carry.
    if ((g.k1.magnitude >> 127) || (g.k2.magnitude >> 127)) return std::nullopt;
    out.push_back(g);
  }
  return out;
}

// The endomorphism x is computed once here because each window may need it. Identities are flagged
// so that bucket_window can skip them, as the affine slope formulas do not hold for them.
std::vector<BucketBase> bucket_bases_prepare(std::span<const SornaAffine> bases) {
  std::vector<BucketBase> out;
  out.reserve(bases.size());
  for (const auto& b : bases)
    out.push_back({b.x, SornaCurve::beta() * b.x, b.y, b.is_identity().unwrap_u8()});
  return out;
}

// Combines window sums from the top down, doubling w times before adding each lower window; at w =
// 5 that is 125 doublings for 26 windows. A failed window makes the whole result empty.
std::optional<SornaPoint> sorna_bucket_msm(std::span<const GlvScalar> decs, std::span<const BucketBase> bases,
                                           std::uint64_t w, std::uint64_t threads) {
  const std::uint64_t W = booth_window_count(w);
  SornaPoint acc{};
  if (threads >= 2) {
    std::vector<std::optional<SornaPoint>> sums(W);
    // Windows are independent and each task writes only its own element, so no locking is needed;
    // the order-dependent doublings wait until all have finished.
    tbb::parallel_for(std::uint64_t{0}, W, [&](std::uint64_t j) { sums[j] = bucket_window_task(decs, bases, w, j); });
    for (std::uint64_t j = W; j-- > 0;) {
      if (!sums[j]) return std::nullopt;
      if (j < W - 1)
        for (std::uint64_t i = 0; i < w; ++i) acc = acc.dbl();
      acc = point_add(acc, *sums[j]);
    }
    return acc;
  }
  ScratchCheckout co = scratch_checkout();
  for (std::uint64_t j = W; j-- > 0;) {
    BucketScratch& s = co.get();
    if (!bucket_window(s, decs, bases, w, j)) return std::nullopt;
    const SornaPoint sum = bucket_running_sum(s.slots);
    if (j < W - 1)
      for (std::uint64_t i = 0; i < w; ++i) acc = acc.dbl();
    acc = point_add(acc, sum);
  }
  return acc;
}

// Covers the calling thread only, and reads 0 while its scratch is checked out.
std::uint64_t bucket_scratch_cached_bytes() {
  if (tls_cache_destroyed || !tls_cache.cell) return 0;
  return tls_cache.cell->retained_bytes();
}

}  // namespace marso_curves
