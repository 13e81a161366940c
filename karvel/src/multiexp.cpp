#include "karvel/multiexp.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <type_traits>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/panic.hpp"

namespace karvel {

using namespace bls12_381;

Exponent Exponent::from_scalar(const Scalar& s) {
  Exponent e;
  if ((s.l[0] | s.l[1] | s.l[2] | s.l[3]) == 0) {
    e.kind = Kind::Zero;
  } else if (s == Scalar::one()) {
    e.kind = Kind::One;
  } else {
    e.kind = Kind::Value;
    e.bytes = scalar_to_bytes(s);
  }
  return e;
}

ExponentVec scalar_to_exponent(std::vector<Scalar>&& v) {
  auto out = std::make_shared<std::vector<Exponent>>();
  out->reserve(v.size());
  for (const auto& s : v) out->push_back(Exponent::from_scalar(s));
  std::vector<Scalar>().swap(v);
  return out;
}

ExponentVec scalar_to_exponent(const Worker& w, std::vector<Scalar>&& v) {
  auto out = std::make_shared<std::vector<Exponent>>(v.size());
  w.scope(v.size(), [&](Scope& s, std::size_t chunk) {
    for (std::size_t start = 0; start < v.size(); start += chunk) {
      std::size_t end = std::min(v.size(), start + chunk);
      s.spawn([&v, &out, start, end] {
        for (std::size_t i = start; i < end; ++i) (*out)[i] = Exponent::from_scalar(v[i]);
      });
    }
  });
  std::vector<Scalar>().swap(v);
  return out;
}

void DensityBits::set(std::size_t i) {
  BRELM_ASSERT(i < len_, "density index in range");
  words_[i / 64] |= std::uint64_t{1} << (i % 64);
}
std::size_t DensityBits::count() const {
  std::size_t n = 0;
  for (auto w : words_) n += static_cast<std::size_t>(std::popcount(w));
  return n;
}
std::size_t DensityBits::count_before(std::size_t i) const {
  BRELM_ASSERT(i <= len_, "density index in range");
  std::size_t n = 0;
  for (std::size_t k = 0; k < i / 64; ++k) n += static_cast<std::size_t>(std::popcount(words_[k]));
  if (i % 64) n += static_cast<std::size_t>(std::popcount(words_[i / 64] & ((std::uint64_t{1} << (i % 64)) - 1)));
  return n;
}

std::uint32_t multiexp_window_width(std::size_t n) {
  if (n < 32) return 3;
  double l = std::ceil(std::log(static_cast<double>(static_cast<std::uint32_t>(n))));
  if (!(l > 0)) return 0;
  if (l > 4294967295.0) return 0xffffffffU;
  return static_cast<std::uint32_t>(l);
}

namespace {

struct FieldFp {
  using E = Fp381;
  [[gnu::always_inline]] static E mul(const E& a, const E& b) { return fp_mul(a, b); }
  [[gnu::always_inline]] static E sqr(const E& a) { return fp_square(a); }
  [[gnu::always_inline]] static E add(const E& a, const E& b) { return fp_add(a, b); }
  [[gnu::always_inline]] static E sub(const E& a, const E& b) { return fp_sub(a, b); }
  [[gnu::always_inline]] static E neg(const E& a) { return fp_neg(a); }
  [[gnu::always_inline]] static bool is_zero(const E& a) { return (a.l[0] | a.l[1] | a.l[2] | a.l[3] | a.l[4] | a.l[5]) == 0; }
  [[gnu::always_inline]] static E one() { return Fp381::one(); }
  [[gnu::always_inline]] static bool eq(const E& a, const E& b) { return std::memcmp(a.l, b.l, sizeof a.l) == 0; }
  static std::optional<E> invert(const E& a) { return fp_invert_vartime(a); }
};
struct FieldFp2 {
  using E = Fp2;
  [[gnu::always_inline]] static E mul(const E& a, const E& b) { return fp2_mul(a, b); }
  [[gnu::always_inline]] static E sqr(const E& a) { return fp2_square(a); }
  [[gnu::always_inline]] static E add(const E& a, const E& b) { return fp2_add(a, b); }
  [[gnu::always_inline]] static E sub(const E& a, const E& b) { return fp2_sub(a, b); }
  [[gnu::always_inline]] static E neg(const E& a) { return fp2_neg(a); }
  [[gnu::always_inline]] static bool is_zero(const E& a) { return FieldFp::is_zero(a.c0) && FieldFp::is_zero(a.c1); }
  [[gnu::always_inline]] static E one() { return Fp2::one(); }
  [[gnu::always_inline]] static bool eq(const E& a, const E& b) { return FieldFp::eq(a.c0, b.c0) && FieldFp::eq(a.c1, b.c1); }
  static std::optional<E> invert(const E& a) { return fp2_invert_vartime(a); }
};

struct G1Ops {
  using Affine = AffineG1;
  using Proj = ProjectiveG1;
  using Field = FieldFp;
  static Proj add(const Proj& a, const Proj& b) { return g1_add(a, b); }
  static Proj dbl(const Proj& a) { return g1_double(a); }
  static constexpr double kCost = 1.0;
};
struct G2Ops {
  using Affine = AffineG2;
  using Proj = ProjectiveG2;
  using Field = FieldFp2;
  static Proj add(const Proj& a, const Proj& b) { return g2_add(a, b); }
  static Proj dbl(const Proj& a) { return g2_double(a); }
  static constexpr double kCost = 3.0;  // an addition over the quadratic extension, against one over the base field
};

// Bucket coordinates: x = X / ZZ, y = Y / ZZZ with ZZ^3 = ZZZ^2; ZZ = 0 is the identity. Additions cost
// 8M + 2S mixed and 12M + 2S general, against 11-12 products for the complete projective formulas, and
// branch on their special cases: the buckets hold the prover's witness only as bucket positions, which
// are variable time anyway.
template <class F>
struct Xyzz {
  using E = typename F::E;
  E x, y, zz, zzz;  // uninitialised unless value-initialised ({} is the identity)
  bool is_identity() const { return F::is_zero(zz); }
  static Xyzz from_affine(const E& ax, const E& ay) { return {ax, ay, F::one(), F::one()}; }
};

template <class F>
Xyzz<F> xyzz_double_affine(const typename F::E& ax, const typename F::E& ay) {
  using E = typename F::E;
  E u = F::add(ay, ay), v = F::sqr(u), w = F::mul(u, v), s = F::mul(ax, v);
  E x2 = F::sqr(ax), m = F::add(F::add(x2, x2), x2);
  E x3 = F::sub(F::sub(F::sqr(m), s), s);
  E y3 = F::sub(F::mul(m, F::sub(s, x3)), F::mul(w, ay));
  return {x3, y3, v, w};
}

template <class F>
void xyzz_double(Xyzz<F>& p) {
  using E = typename F::E;
  if (p.is_identity()) return;
  E u = F::add(p.y, p.y), v = F::sqr(u), w = F::mul(u, v), s = F::mul(p.x, v);
  E x2 = F::sqr(p.x), m = F::add(F::add(x2, x2), x2);
  E x3 = F::sub(F::sub(F::sqr(m), s), s);
  E y3 = F::sub(F::mul(m, F::sub(s, x3)), F::mul(w, p.y));
  p = {x3, y3, F::mul(v, p.zz), F::mul(w, p.zzz)};
}

// p += (ax, ay), an affine point other than the identity.
template <class F>
void xyzz_add_affine(Xyzz<F>& p, const typename F::E& ax, const typename F::E& ay) {
  using E = typename F::E;
  if (p.is_identity()) {
    p = Xyzz<F>::from_affine(ax, ay);
    return;
  }
  E pd = F::sub(F::mul(ax, p.zz), p.x), r = F::sub(F::mul(ay, p.zzz), p.y);
  if (F::is_zero(pd)) {
    if (F::is_zero(r))
      p = xyzz_double_affine<F>(ax, ay);
    else
      p.zz = p.zzz = E{};
    return;
  }
  E pp = F::sqr(pd), ppp = F::mul(pd, pp), q = F::mul(p.x, pp);
  E x3 = F::sub(F::sub(F::sub(F::sqr(r), ppp), q), q);
  E y3 = F::sub(F::mul(r, F::sub(q, x3)), F::mul(p.y, ppp));
  p = {x3, y3, F::mul(p.zz, pp), F::mul(p.zzz, ppp)};
}

template <class F>
void xyzz_add(Xyzz<F>& p, const Xyzz<F>& b) {
  using E = typename F::E;
  if (b.is_identity()) return;
  if (p.is_identity()) {
    p = b;
    return;
  }
  E u1 = F::mul(p.x, b.zz), s1 = F::mul(p.y, b.zzz);
  E pd = F::sub(F::mul(b.x, p.zz), u1), r = F::sub(F::mul(b.y, p.zzz), s1);
  if (F::is_zero(pd)) {
    if (F::is_zero(r))
      xyzz_double(p);
    else
      p.zz = p.zzz = E{};
    return;
  }
  E pp = F::sqr(pd), ppp = F::mul(pd, pp), q = F::mul(u1, pp);
  E x3 = F::sub(F::sub(F::sub(F::sqr(r), ppp), q), q);
  E y3 = F::sub(F::mul(r, F::sub(q, x3)), F::mul(s1, ppp));
  p = {x3, y3, F::mul(F::mul(p.zz, b.zz), pp), F::mul(F::mul(p.zzz, b.zzz), ppp)};
}

template <class F>
struct AffinePoint {
  typename F::E x, y;
};

// dst(i) += src(i) for every i < m, both affine points other than the identity, with one inversion for all
// (Montgomery's trick): lambda = (y2 - y1) / (x2 - x1), or 3x^2 / 2y for equal points. done(i, emptied) follows
// each addition; emptied means opposite points, dst(i) then holds no value. ahead(i) prefetches pair i.
template <class F, std::size_t kAhead, class Dst, class Src, class Done, class Ahead>
[[gnu::always_inline]] inline void batch_affine_add(std::size_t m, typename F::E* prefix, Dst dst, Src src, Done done,
                                                    Ahead ahead) {
  using E = typename F::E;
  if (m == 0) return;
  E acc = F::one();
  for (std::size_t i = 0; i < m; ++i) {
    if (i + kAhead < m) ahead(i + kAhead);
    const AffinePoint<F>& b = dst(i);
    const AffinePoint<F>& p = src(i);
    E den = F::sub(p.x, b.x);
    if (F::is_zero(den)) den = F::eq(p.y, b.y) ? F::add(p.y, p.y) : F::one();
    prefix[i] = acc;
    acc = F::mul(acc, den);
  }
  // x2 - x1 is zero only for equal or opposite points, and 2y only at a point of order two, which
  // neither curve has (both group orders are odd).
  std::optional<E> all_inv = F::invert(acc);
  BRELM_ASSERT(all_inv.has_value(), "batched bucket additions have nonzero denominators");
  E inv = *all_inv;
  for (std::size_t i = m; i-- > 0;) {
    if (i >= kAhead) ahead(i - kAhead);
    AffinePoint<F>& b = dst(i);
    const AffinePoint<F>& p = src(i);
    E dx = F::sub(p.x, b.x), num;
    E den_inv = F::mul(inv, prefix[i]);
    if (F::is_zero(dx)) {
      if (!F::eq(p.y, b.y)) {
        done(i, true);
        continue;  // den was one: inv stays
      }
      inv = F::mul(inv, F::add(p.y, p.y));
      E x2 = F::sqr(p.x);
      num = F::add(F::add(x2, x2), x2);
    } else {
      inv = F::mul(inv, dx);
      num = F::sub(p.y, b.y);
    }
    E lambda = F::mul(num, den_inv);
    E x3 = F::sub(F::sub(F::sqr(lambda), b.x), p.x);
    b.y = F::sub(F::mul(lambda, F::sub(b.x, x3)), b.y);
    b.x = x3;
    done(i, false);
  }
}

// A window's buckets in affine form, filled by batches of additions that share one inversion: an
// affine addition is one product, one square and three products of the batch inversion (about 5M + 1S
// against 8M + 2S mixed into XYZZ). A bucket is in a batch at most once; a point for a bucket already in
// the open batch goes to that bucket's XYZZ part instead, so repeated digits never wait. Windows with too
// few buckets to fill a batch use the XYZZ parts alone.
template <class F>
class BucketSet {
 public:
  using E = typename F::E;
  explicit BucketSet(std::size_t count)
      : count_(count),
        batch_limit_(count / 8 >= kMinBatch ? std::min(count / 8, kMaxBatch) : 0),
        lanes_(count >= kLaneMin && count % std::min(kMaxLanes, count / kMinLane) == 0
                   ? std::min(kMaxLanes, count / kMinLane)
                   : 0),
        state_(count, 0),
        affine_(std::make_unique_for_overwrite<Point[]>(count)),
        xyzz_(std::make_unique_for_overwrite<Xyzz<F>[]>(count)) {
    batch_.reserve(batch_limit_);
    prefix_.resize(std::max(batch_limit_, lanes_));
  }

  void add(std::size_t j, const E& x, const E& y) {
    std::uint8_t& st = state_[j];
    if (batch_limit_ == 0 || (st & kPending)) {
      if (!(st & kXyzz)) {
        xyzz_[j] = Xyzz<F>::from_affine(x, y);
        st |= kXyzz;
      } else {
        xyzz_add_affine<F>(xyzz_[j], x, y);
      }
      return;
    }
    if (!(st & kAffine)) {
      affine_[j] = {x, y};
      st |= kAffine;
      return;
    }
    st |= kPending;
    prefetch_bucket(j);
    batch_.push_back({j, {x, y}});
    if (batch_.size() == batch_limit_) flush();
  }

  // The sum of (j + 1) times bucket j, added to acc.
  void sum_into(Xyzz<F>& acc) {
    flush();
    if (lanes_ != 0) {
      sum_by_lanes(acc);
      return;
    }
    // Summation by parts from the top.
    Xyzz<F> running{};
    for (std::size_t j = count_; j-- > 0;) {
      std::uint8_t st = state_[j];
      if (st & kAffine) xyzz_add_affine<F>(running, affine_[j].x, affine_[j].y);
      if (st & kXyzz) xyzz_add<F>(running, xyzz_[j]);
      xyzz_add<F>(acc, running);
    }
  }

 private:
  using Point = AffinePoint<F>;
  struct Op {
    std::size_t bucket;
    Point p;
  };
  static constexpr std::size_t kMinBatch = 32, kMaxBatch = 512, kAhead = 8;
  // Buckets summed in affine lanes from this count on (when the lanes divide it), at most kMaxLanes lanes
  // of at least kMinLane buckets.
  static constexpr std::size_t kLaneMin = 256, kMaxLanes = 256, kMinLane = 16;
  static constexpr std::uint8_t kAffine = 1, kPending = 2, kXyzz = 4;

  // Both cache lines of a bucket's point: past a few thousand buckets they are no longer in the nearest
  // caches when the batch reaches them.
  void prefetch_bucket(std::size_t j) const {
    const char* p = reinterpret_cast<const char*>(&affine_[j]);
    __builtin_prefetch(p);
    __builtin_prefetch(p + sizeof(Point) - 1);
  }

  // bucket + p for every open addition; opposite points empty the bucket.
  void flush() {
    batch_affine_add<F, kAhead>(
        batch_.size(), prefix_.data(), [&](std::size_t i) -> Point& { return affine_[batch_[i].bucket]; },
        [&](std::size_t i) -> const Point& { return batch_[i].p; },
        [&](std::size_t i, bool emptied) {
          std::uint8_t& st = state_[batch_[i].bucket];
          st = static_cast<std::uint8_t>(st & ~(emptied ? kAffine | kPending : kPending));
        },
        [&](std::size_t i) { prefetch_bucket(batch_[i].bucket); });
    batch_.clear();
  }

  // Every bucket's XYZZ part joined to its affine part and brought to affine form (one inversion for all:
  // with ZZ = Z^2 and ZZZ = Z^3, 1/Z = ZZ/ZZZ, x = X/Z^2 and y = Y/ZZZ).
  void merge_parts() {
    std::vector<std::size_t> todo;
    for (std::size_t j = 0; j < count_; ++j) {
      std::uint8_t st = state_[j];
      if (!(st & kXyzz)) continue;
      if (st & kAffine) xyzz_add_affine<F>(xyzz_[j], affine_[j].x, affine_[j].y);
      state_[j] = 0;
      if (!xyzz_[j].is_identity()) todo.push_back(j);
    }
    if (todo.empty()) return;
    std::vector<E> prefix(todo.size());
    E acc = F::one();
    for (std::size_t i = 0; i < todo.size(); ++i) {
      prefix[i] = acc;
      acc = F::mul(acc, xyzz_[todo[i]].zzz);
    }
    std::optional<E> all_inv = F::invert(acc);
    BRELM_ASSERT(all_inv.has_value(), "bucket parts other than the identity have nonzero ZZZ");
    E inv = *all_inv;
    for (std::size_t i = todo.size(); i-- > 0;) {
      std::size_t j = todo[i];
      const Xyzz<F>& p = xyzz_[j];
      E zzz_inv = F::mul(inv, prefix[i]);
      inv = F::mul(inv, p.zzz);
      E z_inv = F::mul(zzz_inv, p.zz);
      affine_[j] = {F::mul(p.x, F::sqr(z_inv)), F::mul(p.y, zzz_inv)};
      state_[j] = kAffine;
    }
  }

  // The buckets cut into L lanes of s consecutive ones, summed by parts side by side from the top of each
  // lane, so that each step's L additions share one inversion: lane l ends with R_l, the sum of its buckets
  // (run), and T_l, the sum of (t + 1) times its bucket t (sum). The whole is the sum of the T_l plus s times
  // the sum of l R_l.
  void sum_by_lanes(Xyzz<F>& acc) {
    merge_parts();
    std::size_t lanes = lanes_, s = count_ / lanes;
    std::vector<Point> run(lanes), sum(lanes);
    std::vector<std::uint8_t> run_on(lanes, 0), sum_on(lanes, 0);
    std::vector<std::size_t> open;
    open.reserve(lanes);
    // dst[l] += src(l) for every lane whose source is present: a copy into an empty lane, else one batch.
    auto step = [&](std::vector<Point>& dst, std::vector<std::uint8_t>& on, auto present, auto src) {
      open.clear();
      for (std::size_t l = 0; l < lanes; ++l) {
        if (!present(l)) continue;
        if (!on[l]) {
          dst[l] = src(l);
          on[l] = 1;
        } else {
          open.push_back(l);
        }
      }
      batch_affine_add<F, 0>(
          open.size(), prefix_.data(), [&](std::size_t i) -> Point& { return dst[open[i]]; },
          [&](std::size_t i) -> const Point& { return src(open[i]); },
          [&](std::size_t i, bool emptied) {
            if (emptied) on[open[i]] = 0;
          },
          [](std::size_t) {});
    };
    for (std::size_t t = s; t-- > 0;) {
      step(
          run, run_on,
          [&](std::size_t l) {
            std::size_t j = l * s + t;
            if (t >= 2) prefetch_bucket(j - 2);
            return (state_[j] & kAffine) != 0;
          },
          [&](std::size_t l) -> const Point& { return affine_[l * s + t]; });
      step(
          sum, sum_on, [&](std::size_t l) { return run_on[l] != 0; },
          [&](std::size_t l) -> const Point& { return run[l]; });
    }
    Xyzz<F> weighted{}, running{};
    for (std::size_t l = lanes; l-- > 1;) {
      if (run_on[l]) xyzz_add_affine<F>(running, run[l].x, run[l].y);
      xyzz_add<F>(weighted, running);
    }
    for (std::size_t k = s; k > 1; k /= 2) xyzz_double<F>(weighted);
    for (std::size_t l = 0; l < lanes; ++l)
      if (sum_on[l]) xyzz_add_affine<F>(weighted, sum[l].x, sum[l].y);
    xyzz_add<F>(acc, weighted);
  }

  std::size_t count_, batch_limit_, lanes_;
  std::vector<std::uint8_t> state_;
  std::unique_ptr<Point[]> affine_;
  std::unique_ptr<Xyzz<F>[]> xyzz_;
  std::vector<Op> batch_;
  std::vector<E> prefix_;
};

// (X Z^3, Y Z^2, Z^3 Z^2) in the homogeneous coordinates of the group code: x = X / Z, y = Y / Z.
template <class Ops>
typename Ops::Proj xyzz_to_projective(const Xyzz<typename Ops::Field>& p) {
  using F = typename Ops::Field;
  if (p.is_identity()) return {};
  return {F::mul(p.x, p.zzz), F::mul(p.y, p.zz), F::mul(p.zz, p.zzz)};
}

R1csError more_bases() {
  return R1csError::io_error({IoErrorInfo::Kind::UnexpectedEof, "expected more bases from source"});
}

// Bits [bit, bit + c) of a little-endian 256-bit value, zero past the top.
std::uint64_t window_digit(const std::array<std::uint8_t, 32>& bytes, std::size_t bit, std::uint32_t c) {
  if (bit >= 256) return 0;
  std::uint64_t d = 0;
  if (c <= 56) {
    std::size_t first = bit / 8;
    for (std::size_t i = 0; i < 8 && first + i < 32; ++i) d |= static_cast<std::uint64_t>(bytes[first + i]) << (8 * i);
    return (d >> (bit % 8)) & ((std::uint64_t{1} << c) - 1);
  }
  for (std::uint32_t s = 0; s < c && bit + s < 256; ++s)
    d |= static_cast<std::uint64_t>((bytes[(bit + s) / 8] >> ((bit + s) % 8)) & 1) << s;
  return d;
}

// Signed digit of window i of width c (c <= 24): bits [ic, ic + c - 1) plus bit ic - 1, minus 2^(c-1) times
// bit ic + c - 1, in [-2^(c-1), 2^(c-1)]; the digits of windows 0..W-1 sum (times 2^(ic)) to the value
// when bit cW - 1 is zero. The top window takes all remaining bits unsigned, so every 256-bit value is
// exact with W = ceil(256 / c).
std::int64_t signed_digit(const std::array<std::uint8_t, 32>& bytes, std::size_t i, std::uint32_t c, bool top) {
  // Bits [ic - 1, ic + c) from one unaligned load; bits past 255 are zero.
  std::uint64_t w;
  if (i == 0) {
    std::memcpy(&w, bytes.data(), 8);
    w <<= 1;
  } else {
    std::size_t at = i * c - 1, byte = std::min<std::size_t>(at / 8, 24);
    std::memcpy(&w, bytes.data() + byte, 8);
    w >>= at - 8 * byte;
  }
  w &= (std::uint64_t{2} << c) - 1;
  std::int64_t d = static_cast<std::int64_t>((w >> 1) + (w & 1));
  if (!top && (w >> c)) d -= std::int64_t{1} << c;
  return d;
}

// Bucket width: the fewest field operations for the number of present terms, counting a term as one
// mixed addition in each window and a bucket as two general ones (about 2.8 mixed ones) in its window.
std::uint32_t bucket_width(std::size_t terms) {
  std::uint32_t best = 1;
  double best_cost = 0;
  for (std::uint32_t c = 1; c <= 20; ++c) {
    double windows = static_cast<double>((256 + c - 1) / c);
    double cost = windows * (static_cast<double>(terms) + 2.8 * static_cast<double>(std::size_t{1} << (c - 1)));
    if (c == 1 || cost < best_cost) best = c, best_cost = cost;
  }
  return best;
}

// Which error the bucket method reports when some window met a problem, as a window-by-window pass over
// the unsigned digits of width c = multiexp_window_width(n) finds it: windows are combined from the top,
// so the top window's first failing term decides. Every window meets the missing base at the same term,
// and the identity at every term whose digit in that window is nonzero.
template <class Affine>
R1csError base_error(const BaseSource<Affine>& src, const DensityQuery& q, const std::vector<Exponent>& exps,
                     std::size_t n) {
  std::uint32_t c = multiexp_window_width(exps.size());
  std::size_t top = (255 + c - 1) / c - 1;
  const auto& bases = *src.bases;
  std::size_t pos = src.start;
  bool identity_in_top = false;
  for (std::size_t k = 0; k < n; ++k) {
    if (q.bits && !q.bits->get(k)) continue;
    if (pos >= bases.size()) return identity_in_top ? R1csError::of(R1csError::Kind::UnexpectedIdentity) : more_bases();
    if (bases[pos].infinity.to_bool_vartime() && exps[k].kind == Exponent::Kind::Value &&
        window_digit(exps[k].bytes, top * c, c) != 0)
      identity_in_top = true;
    ++pos;
  }
  // No base missing: a failing window met the identity under a nonzero digit.
  return R1csError::of(R1csError::Kind::UnexpectedIdentity);
}

// One window over the terms [from, to), whose first present term takes the base at `pos`; empty when the
// bases run out or the identity would be added (the plan then finds out which error to report).
template <class Ops>
std::optional<typename Ops::Proj> window_task(const BaseSource<typename Ops::Affine>& src, const DensityQuery& q,
                                              const std::vector<Exponent>& exps, std::size_t window,
                                              std::size_t windows, std::uint32_t c, std::size_t from, std::size_t to,
                                              std::size_t pos) {
  using F = typename Ops::Field;
  Xyzz<F> acc{};
  bool top = window + 1 == windows;
  // The top window's unsigned digit is below 2^(bits left) + 1; canonical scalars leave its upper half empty.
  std::size_t left = 256 - window * c;
  std::size_t nbuckets = top ? (std::size_t{1} << std::min<std::size_t>(left, c)) : (std::size_t{1} << (c - 1));
  BucketSet<F> buckets(nbuckets);
  const auto& bases = *src.bases;
  for (std::size_t k = from; k < to; ++k) {
    if (q.bits && !q.bits->get(k)) continue;
    if (pos >= bases.size()) return std::nullopt;
    const Exponent& e = exps[k];
    if (e.kind == Exponent::Kind::One) {
      if (window == 0) {
        if (bases[pos].infinity.to_bool_vartime()) return std::nullopt;
        xyzz_add_affine<F>(acc, bases[pos].x, bases[pos].y);
      }
    } else if (e.kind == Exponent::Kind::Value) {
      std::int64_t d = signed_digit(e.bytes, window, c, top);
      if (d != 0) {
        const auto& b = bases[pos];
        if (b.infinity.to_bool_vartime()) return std::nullopt;
        if (d > 0)
          buckets.add(static_cast<std::size_t>(d - 1), b.x, b.y);
        else
          buckets.add(static_cast<std::size_t>(-d - 1), b.x, F::neg(b.y));
      }
    }
    ++pos;
  }
  buckets.sum_into(acc);
  return xyzz_to_projective<Ops>(acc);
}

// One multi-exponentiation cut into tasks: every window, and a window holding much of the batch's work
// also cut into slices of terms. A window's slices are summed in term order.
template <class Ops>
struct MultiexpPlan {
  using Proj = typename Ops::Proj;
  const BaseSource<typename Ops::Affine>* src;
  const DensityQuery* q;
  const std::vector<Exponent>* exps;
  std::uint32_t c = 0;
  std::size_t n = 0, terms = 0, windows = 0, slices = 1;
  std::vector<std::size_t> slice_start, slice_pos;
  std::vector<std::optional<Proj>> parts;

  MultiexpPlan(const BaseSource<typename Ops::Affine>& s, const DensityQuery& d, const ExponentVec& e)
      : src(&s), q(&d), exps(e.get()) {
    if (q->bits && q->bits->size() != exps->size()) platform::panic("assertion failed: query_size == exponents.len()");
    n = exps->size();
    if (q->bits) n = std::min(n, q->bits->size());
    terms = q->bits ? q->bits->count() : n;
    c = bucket_width(terms);
    windows = (256 + c - 1) / c;
  }
  // A window's cost in mixed additions: one per present term, and about 2.8 per bucket.
  double window_cost() const {
    return (static_cast<double>(terms) + 2.8 * static_cast<double>(std::size_t{1} << (c - 1))) * Ops::kCost;
  }
  void cut(std::size_t slice_count) {
    slices = std::max<std::size_t>(1, std::min(slice_count, n));
    slice_start.resize(slices + 1);
    slice_pos.resize(slices);
    for (std::size_t j = 0; j <= slices; ++j) slice_start[j] = n * j / slices;
    for (std::size_t j = 0; j < slices; ++j)
      slice_pos[j] = src->start + (q->bits ? q->bits->count_before(slice_start[j]) : slice_start[j]);
    parts.assign(windows * slices, std::nullopt);
  }
  void run(std::size_t t) {
    std::size_t i = t / slices, j = t % slices;
    parts[t] = window_task<Ops>(*src, *q, *exps, i, windows, c, slice_start[j], slice_start[j + 1], slice_pos[j]);
  }
  R1csResult<Proj> combine() const {
    for (const auto& part : parts)
      if (!part) return platform::err(base_error(*src, *q, *exps, n));
    Proj acc{};
    for (std::size_t i = windows; i-- > 0;) {
      Proj sum{};
      for (std::size_t j = 0; j < slices; ++j) sum = Ops::add(sum, *parts[i * slices + j]);
      for (std::uint32_t k = 0; k < c; ++k) acc = Ops::dbl(acc);
      acc = Ops::add(acc, sum);
    }
    return acc;
  }
};

// Runs every task of the plans on the pool, longest first, each worker taking the next task as it frees:
// the short tasks come last and fill the workers while the long ones finish. A window is cut into slices
// when it holds more than half a worker's even share of the whole batch.
void run_multiexp_plans(const Worker& w, std::vector<MultiexpPlan<G1Ops>>& g1, std::vector<MultiexpPlan<G2Ops>>& g2) {
  std::size_t threads = Worker::threads();
  double total = 0;
  for (const auto& p : g1) total += p.window_cost() * static_cast<double>(p.windows);
  for (const auto& p : g2) total += p.window_cost() * static_cast<double>(p.windows);
  auto slices_for = [&](double cost) {
    if (threads == 1 || total <= 0) return std::size_t{1};
    return static_cast<std::size_t>(std::ceil(cost * 2.0 * static_cast<double>(threads) / total));
  };
  struct Task {
    double cost;
    bool g2;
    std::size_t plan, index;
  };
  std::vector<Task> tasks;
  auto add_tasks = [&](auto& plans, bool is_g2) {
    for (std::size_t k = 0; k < plans.size(); ++k) {
      double cost = plans[k].window_cost();
      plans[k].cut(slices_for(cost));
      for (std::size_t t = 0; t < plans[k].parts.size(); ++t)
        tasks.push_back({cost / static_cast<double>(plans[k].slices), is_g2, k, t});
    }
  };
  add_tasks(g1, false);
  add_tasks(g2, true);
  std::stable_sort(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) { return a.cost > b.cost; });
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < tasks.size();) {
      const Task& t = tasks[i];
      if (t.g2)
        g2[t.plan].run(t.index);
      else
        g1[t.plan].run(t.index);
    }
  };
  std::size_t runners = std::min(threads, tasks.size());
  if (runners <= 1) {
    drain();
    return;
  }
  w.scope(0, [&](Scope& s, std::size_t) {
    for (std::size_t r = 0; r < runners; ++r) s.spawn(drain);
  });
}

template <class Ops>
R1csResult<typename Ops::Proj> multiexp_job(const Worker& w, const BaseSource<typename Ops::Affine>& src,
                                            const DensityQuery& q, const ExponentVec& exps) {
  std::vector<MultiexpPlan<G1Ops>> g1;
  std::vector<MultiexpPlan<G2Ops>> g2;
  auto& plans = [&]() -> std::vector<MultiexpPlan<Ops>>& {
    if constexpr (std::is_same_v<Ops, G1Ops>)
      return g1;
    else
      return g2;
  }();
  plans.emplace_back(src, q, exps);
  run_multiexp_plans(w, g1, g2);
  return plans[0].combine();
}

template <class Ops>
Waiter<R1csResult<typename Ops::Proj>> multiexp_impl(const Worker& worker, BaseSource<typename Ops::Affine> src,
                                                     DensityQuery q, ExponentVec e) {
  if (q.bits && q.bits->size() != e->size()) platform::panic("assertion failed: query_size == exponents.len()");
  return worker.compute([worker, src = std::move(src), q = std::move(q), e = std::move(e)] {
    return multiexp_job<Ops>(worker, src, q, e);
  });
}

}  // namespace

MultiexpBatchResults multiexp_batch(const Worker& w, const std::vector<MultiexpG1>& g1, const std::vector<MultiexpG2>& g2) {
  std::vector<MultiexpPlan<G1Ops>> p1;
  std::vector<MultiexpPlan<G2Ops>> p2;
  p1.reserve(g1.size());
  p2.reserve(g2.size());
  for (const auto& m : g1) p1.emplace_back(m.src, m.query, m.exponents);
  for (const auto& m : g2) p2.emplace_back(m.src, m.query, m.exponents);
  run_multiexp_plans(w, p1, p2);
  MultiexpBatchResults out;
  for (const auto& p : p1) out.g1.push_back(p.combine());
  for (const auto& p : p2) out.g2.push_back(p.combine());
  return out;
}

Waiter<G1Result> multiexp(const Worker& w, BaseSource<AffineG1> src, DensityQuery q, ExponentVec e) {
  return multiexp_impl<G1Ops>(w, std::move(src), std::move(q), std::move(e));
}
Waiter<G2Result> multiexp(const Worker& w, BaseSource<AffineG2> src, DensityQuery q, ExponentVec e) {
  return multiexp_impl<G2Ops>(w, std::move(src), std::move(q), std::move(e));
}

}  // namespace karvel
