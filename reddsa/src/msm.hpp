#pragma once
// Variable-time multiscalar multiplication (public data only): width-5 NAF digits of every scalar,
// affine tables of the odd multiples P, 3P, ..., 15P of every point (one inversion for all of them),
// and one shared doubling chain of NAF length positions.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "marso_curves/msm.hpp"
#include "platform/panic.hpp"
#include "reddsa/curve.hpp"

namespace reddsa::detail {

inline constexpr unsigned kNafWidth = 5;
inline constexpr int kTableSize = 8;

// Per-thread working buffers, reused from batch to batch so that a batch does not fault in fresh
// pages for its tables; one grown beyond kScratchKeepBytes is released after use. Entries beyond
// what a user writes are stale: every user writes all n entries before reading them.
inline constexpr std::size_t kScratchKeepBytes = std::size_t{1} << 20;
template <class T, int Tag>
class Scratch {
 public:
  explicit Scratch(std::size_t n) : v_(buffer()), n_(n) {
    if (v_.size() < n) v_.resize(n);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (v_.capacity() * sizeof(T) > kScratchKeepBytes) std::vector<T>().swap(v_);
  }
  std::span<T> span() { return {v_.data(), n_}; }
  T& operator[](std::size_t i) { return v_[i]; }

 private:
  static std::vector<T>& buffer() {
    thread_local std::vector<T> b;
    return b;
  }
  std::vector<T>& v_;
  std::size_t n_;
};

template <class C>
struct MsmOps;

template <>
struct MsmOps<TernakCurve> {
  using Point = ternak::ExtendedPoint;
  using Entry = ternak::AffineNielsPoint;
  static Point identity() { return Point::identity(); }
  static Point dbl(const Point& p) { return ternak::ternak_point_double(p); }
  static Point add(const Point& p, const Entry& e) { return ternak::ternak_point_add_affine_niels(p, e); }
  static Point sub(const Point& p, const Entry& e) {
    return ternak::ternak_point_add_affine_niels(p, Entry{e.v_minus_u, e.v_plus_u, -e.t2d});
  }
  static Point add(const Point& p, const ternak::NielsPoint& e) { return ternak::ternak_point_add_niels(p, e); }
  static Point sub(const Point& p, const ternak::NielsPoint& e) { return ternak::ternak_point_sub_niels(p, e); }
  static Point to_curve(const Point& p) { return p; }

  [[gnu::flatten]] static void build(std::span<const ternak::ExtendedPoint> points, std::span<std::array<Entry, kTableSize>> out) {
    const std::size_t n = points.size();
    Scratch<ternak::ExtendedPoint, 0> mult(n * kTableSize);
    for (std::size_t i = 0; i < n; ++i) {
      const ternak::NielsPoint two = ternak::ternak_point_to_niels(ternak::ternak_point_double(points[i]));
      ternak::ExtendedPoint m = points[i];
      for (int j = 0; j < kTableSize; ++j) {
        mult[i * kTableSize + j] = m;
        if (j + 1 < kTableSize) m = ternak::ternak_point_add_niels(m, two);
      }
    }
    Scratch<ternak::TernakAffinePoint, 0> aff(n * kTableSize);
    ternak::ternak_point_batch_normalize(mult.span(), aff.span());
    for (std::size_t k = 0; k < n * kTableSize; ++k) out[k / kTableSize][k % kTableSize] = ternak::ternak_affine_to_niels(aff[k]);
  }
  // Projective entries: no inversion, for a single point whose table serves one multiplication.
  static std::array<ternak::NielsPoint, kTableSize> build_projective(const ternak::ExtendedPoint& p) {
    std::array<ternak::NielsPoint, kTableSize> t;
    const ternak::NielsPoint two = ternak::ternak_point_to_niels(ternak::ternak_point_double(p));
    ternak::ExtendedPoint m = p;
    for (int j = 0; j < kTableSize; ++j) {
      t[j] = ternak::ternak_point_to_niels(m);
      if (j + 1 < kTableSize) m = ternak::ternak_point_add_niels(m, two);
    }
    return t;
  }
};

template <>
struct MsmOps<MoraviCurve> {
  using Point = marso_curves::MoraviPoint;
  using Entry = marso_curves::MoraviAffine;
  static Point identity() { return Point::identity(); }
  static Point dbl(const Point& p) { return p.dbl(); }
  static Point add(const Point& p, const Entry& e) { return marso_curves::point_add_mixed(p, e); }
  static Point sub(const Point& p, const Entry& e) { return marso_curves::point_add_mixed(p, -e); }
  static Point to_curve(const Point& p) { return p; }
  [[gnu::flatten]] static void build(std::span<const Point> points, std::span<std::array<Entry, kTableSize>> out) {
    const std::size_t n = points.size();
    Scratch<Point, 0> mult(n * kTableSize);
    for (std::size_t i = 0; i < n; ++i) {
      const Point& p = points[i];
      if (p.z == marso_curves::Fp::one()) {
        odd_multiples_co_z(p.x, p.y, &mult[i * kTableSize]);
        continue;
      }
      // Projective inputs and the identity: the general group law.
      const Point two = p.dbl();
      Point m = p;
      for (int j = 0; j < kTableSize; ++j) {
        mult[i * kTableSize + j] = m;
        if (j + 1 < kTableSize) m = marso_curves::point_add(m, two);
      }
    }
    Scratch<Entry, 0> aff(n * kTableSize);
    marso_curves::batch_normalize_vartime<marso_curves::MoraviCurve>(mult.span(), aff.span());
    for (std::size_t k = 0; k < n * kTableSize; ++k) out[k / kTableSize][k % kTableSize] = aff[k];
  }

  // P, 3P, ..., 15P of an affine point (x, y) other than the identity (decoded points are affine):
  // one doubling that leaves P and 2P with a common Z (1M + 5S), then seven co-Z additions of 2P
  // (4M + 2S each), each also returning 2P rescaled to the sum's Z. In a group of prime order no
  // step meets equal x-coordinates.
  static void odd_multiples_co_z(const marso_curves::Fp& x, const marso_curves::Fp& y, Point* out) {
    using F = marso_curves::Fp;
    const F b = x.square(), e = y.square(), l = e.square();
    const F sv = ((x + e).square() - b - l).dbl();  // 4 x y^2
    const F m = b.dbl() + b;
    const F x2 = m.square() - sv.dbl();
    const F l8 = l.dbl().dbl().dbl();
    Point two{x2, m * (sv - x2) - l8, y.dbl()};
    Point cur{sv, l8, two.z};  // P with Z = 2y
    out[0] = cur;
    for (int j = 1; j < kTableSize; ++j) {
      // (two + cur, two') with a common Z.
      const F dx = two.x - cur.x, dy = two.y - cur.y;
      const F c = dx.square();
      const F w1 = two.x * c, w2 = cur.x * c;
      const F a1 = two.y * (w1 - w2);
      const F x3 = dy.square() - w1 - w2;
      const F y3 = dy * (w1 - x3) - a1;
      const F z3 = two.z * dx;
      two = Point{w1, a1, z3};
      cur = Point{x3, y3, z3};
      out[j] = cur;
    }
  }
};

template <class C>
using MsmTable = std::array<typename MsmOps<C>::Entry, kTableSize>;
template <class C>
using Naf = std::array<std::int8_t, C::kNafLength>;

template <class C>
Naf<C> naf_of(const typename C::Scalar& s, unsigned w) {
  if (w < 2 || w > 8) platform::panic("NAF width must be between 2 and 8");
  const std::array<std::uint64_t, 4> c = C::scalar_to_limbs(s);
  const std::uint64_t limbs[5] = {c[0], c[1], c[2], c[3], 0};
  Naf<C> digits{};
  const std::uint64_t width = 1ULL << w, mask = width - 1, half = width / 2;
  std::uint64_t carry = 0;
  std::size_t pos = 0;
  while (pos < C::kNafLength) {
    const std::size_t idx = pos / 64, bit = pos % 64;
    std::uint64_t bits = limbs[idx] >> bit;
    if (bit >= 64 - w) bits |= limbs[idx + 1] << (64 - bit);
    const std::uint64_t window = carry + (bits & mask);
    if ((window & 1) == 0) {
      ++pos;
      continue;
    }
    if (window < half) {
      carry = 0;
      digits[pos] = static_cast<std::int8_t>(window);
    } else {
      carry = 1;
      digits[pos] = static_cast<std::int8_t>(static_cast<std::int64_t>(window) - static_cast<std::int64_t>(width));
    }
    pos += w;
  }
  return digits;
}

// Tables of the two base points, built once.
template <class C>
const std::array<MsmTable<C>, 2>& base_tables() {
  static const std::array<MsmTable<C>, 2> t = [] {
    std::array<MsmTable<C>, 2> out;
    const typename C::Point b[2] = {C::base(KeyKind::SpendAuth), C::base(KeyKind::Binding)};
    MsmOps<C>::build(b, out);
    return out;
  }();
  return t;
}

// sum over k of scalars[k] * (the point of tables[k]); Table is an array of kTableSize entries of a
// form MsmOps<C> adds and subtracts.
// Flattened: the group law's field operations are small inline functions that the compiler would
// otherwise leave as calls in this loop.
template <class C, class Table>
[[gnu::flatten]] typename C::Point straus_vartime(std::span<const typename C::Scalar> scalars, std::span<const Table> tables) {
  using Ops = MsmOps<C>;
  if (scalars.size() != tables.size()) platform::panic("multiscalar multiplication: length mismatch");
  const std::size_t n = scalars.size();
  Scratch<Naf<C>, 0> nafs(n);
  for (std::size_t k = 0; k < n; ++k) nafs[k] = naf_of<C>(scalars[k], kNafWidth);
  typename Ops::Point r = Ops::identity();
  for (std::size_t i = C::kNafLength; i-- > 0;) {
    r = Ops::dbl(r);
    for (std::size_t k = 0; k < n; ++k) {
      const std::int8_t d = nafs[k][i];
      // Digits are odd and below 16 in magnitude; the mask keeps any index inside the table.
      if (d > 0) {
        r = Ops::add(r, tables[k][static_cast<std::size_t>(d - 1) / 2 & (kTableSize - 1)]);
      } else if (d < 0) {
        r = Ops::sub(r, tables[k][static_cast<std::size_t>(-d - 1) / 2 & (kTableSize - 1)]);
      }
    }
  }
  return Ops::to_curve(r);
}

template <class C>
typename C::Point msm_vartime(std::span<const typename C::Scalar> scalars, std::span<const typename C::Point> points) {
  if (scalars.size() != points.size()) platform::panic("multiscalar multiplication: length mismatch");
  std::vector<MsmTable<C>> tables(points.size());
  MsmOps<C>::build(points, tables);
  return straus_vartime<C, MsmTable<C>>(scalars, tables);
}

}  // namespace reddsa::detail

namespace reddsa::detail {

// [s] base(k) + [c] p, for single verification.
template <class C>
typename C::Point double_mul_vartime(KeyKind k, const typename C::Scalar& s, const typename C::Scalar& c,
                                     const typename C::Point& p);

// Ternak: the base's cached affine table and a projective table of p (no inversion).
template <>
[[gnu::flatten]] inline ternak::ExtendedPoint double_mul_vartime<TernakCurve>(KeyKind k, const ternak::TernakScalar& s,
                                                             const ternak::TernakScalar& c,
                                                             const ternak::ExtendedPoint& p) {
  using Ops = MsmOps<TernakCurve>;
  const MsmTable<TernakCurve>& bt = base_tables<TernakCurve>()[k == KeyKind::SpendAuth ? 0 : 1];
  const std::array<ternak::NielsPoint, kTableSize> pt = Ops::build_projective(p);
  const Naf<TernakCurve> ns = naf_of<TernakCurve>(s, kNafWidth), nc = naf_of<TernakCurve>(c, kNafWidth);
  auto apply = [](Ops::Point& r, const auto& table, std::int8_t d) {
    if (d > 0) {
      r = Ops::add(r, table[static_cast<std::size_t>(d - 1) / 2 & (kTableSize - 1)]);
    } else if (d < 0) {
      r = Ops::sub(r, table[static_cast<std::size_t>(-d - 1) / 2 & (kTableSize - 1)]);
    }
  };
  Ops::Point r = Ops::identity();
  for (std::size_t i = TernakCurve::kNafLength; i-- > 0;) {
    r = Ops::dbl(r);
    apply(r, bt, ns[i]);
    apply(r, pt, nc[i]);
  }
  return Ops::to_curve(r);
}

// Moravi: the endomorphism halves both scalars, so the shared doubling chain is 128 long.
template <>
inline marso_curves::MoraviPoint double_mul_vartime<MoraviCurve>(KeyKind k, const marso_curves::Fq& s,
                                                                 const marso_curves::Fq& c,
                                                                 const marso_curves::MoraviPoint& p) {
  static const std::vector<marso_curves::MoraviGlvTable> bases = [] {
    const marso_curves::MoraviPoint b[2] = {MoraviCurve::base(KeyKind::SpendAuth), MoraviCurve::base(KeyKind::Binding)};
    return marso_curves::glv_tables_build<marso_curves::MoraviCurve>(b);
  }();
  const std::vector<marso_curves::MoraviGlvTable> pt =
      marso_curves::glv_tables_build<marso_curves::MoraviCurve>(std::span<const marso_curves::MoraviPoint>(&p, 1));
  const marso_curves::MoraviGlvTable tables[2] = {bases[k == KeyKind::SpendAuth ? 0 : 1], pt[0]};
  const marso_curves::GlvWnaf records[2] = {marso_curves::moravi_glv_wnaf(s), marso_curves::moravi_glv_wnaf(c)};
  return marso_curves::moravi_straus_accumulate(tables, records);
}

}  // namespace reddsa::detail
