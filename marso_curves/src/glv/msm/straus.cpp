// Straus interleaving over GLV halves (variable time: public scalars and points only).
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include "marso_curves/msm.hpp"
#include "platform/panic.hpp"

namespace marso_curves {

namespace {
constexpr std::size_t kChunk = 16;

void require_equal_lengths(std::size_t a, std::size_t b) {
  // Refused rather than truncated, so that no multi-scalar multiplication drops terms silently.
  if (a != b)
    ::platform::panic("assertion `left == right` failed: multi-scalar multiplication with " + std::to_string(a) +
                      " scalars and " + std::to_string(b) + " bases");
}
}  // namespace

template <class C>
std::vector<GlvTable<C>> glv_tables_split(std::span<const AffinePoint<C>> affine) {
  std::vector<GlvTable<C>> out;
  out.reserve(affine.size() / 8);
  for (std::size_t i = 0; i + 8 <= affine.size(); i += 8) {
    GlvTable<C> t;
    for (int h = 0; h < 4; ++h) {
      t.odd[h] = affine[i + h];
      t.endo[h] = affine[i + 4 + h];
    }
    out.push_back(t);
  }
  return out;
}

// The endomorphism image of an affine point is (beta x, y): only the odd multiples are normalised
// (one multiplication per image instead of a Jacobian image carried through the batch inversion).
template <class C>
AffinePoint<C> affine_endomorphism(const AffinePoint<C>& a) noexcept {
  return {a.x * C::beta(), a.y};  // the identity (0, 0) maps to itself
}

// Per base P, 3P, 5P, 7P and their endomorphism images, eight points a base, all normalised together.
template <class C>
std::vector<GlvTable<C>> glv_tables_build(std::span<const JacobianPoint<C>> points) {
  if (points.empty()) return {};
  std::vector<JacobianPoint<C>> proj;
  proj.reserve(points.size() * 8);
  for (const auto& p : points) {
    const auto d = p.dbl();
    JacobianPoint<C> m[4];
    m[0] = p;
    for (int h = 1; h < 4; ++h) m[h] = point_add(m[h - 1], d);
    for (int h = 0; h < 4; ++h) proj.push_back(m[h]);
    for (int h = 0; h < 4; ++h) proj.push_back(endomorphism(m[h]));
  }
  std::vector<AffinePoint<C>> aff(proj.size());
  batch_normalize<C>(proj, aff);
  return glv_tables_split<C>(aff);
}

template <class C>
JacobianPoint<C> straus_accumulate(std::span<const GlvTable<C>> tables, std::span<const GlvWnaf> records) {
  const std::size_t m = std::min(tables.size(), records.size());
  if (records.empty()) return {};
  std::uint64_t len = 0;
  for (const auto& r : records) len = std::max(len, r.length);
  if (len == 0) return {};
  BRELM_ASSERT(len <= 128, "digit position below 128");
  JacobianPoint<C> acc{};
  auto apply = [&acc](const std::array<AffinePoint<C>, 4>& entries, int d) {
    if (d == 0) return;
    const int mag = d < 0 ? -d : d;
    BRELM_ASSERT(mag <= 7, "digit magnitude at most 7");
    const AffinePoint<C>& e = entries[(mag - 1) / 2];
    acc = d < 0 ? point_add_mixed(acc, -e) : point_add_mixed(acc, e);
  };
  for (std::uint64_t i = len; i-- > 0;) {
    if (i < len - 1) acc = acc.dbl();
    for (std::size_t j = 0; j < m; ++j) {
      apply(tables[j].odd, records[j].digits1[i]);
      apply(tables[j].endo, records[j].digits2[i]);
    }
  }
  return acc;
}

SornaPoint straus_msm(std::span<const Fp> scalars, std::span<const SornaAffine> bases) {
  require_equal_lengths(scalars.size(), bases.size());
  std::vector<GlvWnaf> records;
  std::vector<SornaPoint> kept;
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    GlvWnaf r = sorna_glv_wnaf(scalars[i]);
    if (r.length == 0) continue;                     // zero scalar
    if (bases[i].is_identity_vartime()) continue;  // identity base
    records.push_back(r);
    kept.push_back(bases[i].to_projective());
  }
  if (records.empty()) return {};
  const auto tables = glv_tables_build<SornaCurve>(kept);
  return straus_accumulate<SornaCurve>(tables, records);
}

SornaPoint straus_part(std::span<const Fp> scalars, std::span<const SornaAffine> bases, std::uint64_t parts,
                       std::uint64_t index) {
  if (parts == 0) ::platform::panic("attempt to divide by zero");
  const std::uint64_t n = scalars.size();
  const std::uint64_t start = index * n / parts, end = (index + 1) * n / parts;
  BRELM_ASSERT(end <= scalars.size() && end <= bases.size(), "part range within the inputs");
  SornaPoint acc{};
  for (std::uint64_t s = start; s < end; s += kChunk) {
    const std::uint64_t e = std::min<std::uint64_t>(s + kChunk, end);
    acc = point_add(acc, straus_msm(scalars.subspan(s, e - s), bases.subspan(s, e - s)));
  }
  return acc;
}

// The sum of straus_part over a range of part indices, in increasing order.
SornaPoint straus_fold_parts(std::span<const Fp> scalars, std::span<const SornaAffine> bases, std::uint64_t parts,
                             std::uint64_t begin, std::uint64_t end) {
  SornaPoint acc{};
  for (std::uint64_t i = begin; i != end; ++i) acc = point_add(acc, straus_part(scalars, bases, parts, i));
  return acc;
}

SornaPoint straus_msm_chunked(std::span<const Fp> scalars, std::span<const SornaAffine> bases, std::uint64_t parts) {
  require_equal_lengths(scalars.size(), bases.size());
  if (parts <= 1) {
    SornaPoint acc{};
    for (std::size_t s = 0; s < scalars.size(); s += kChunk) {
      const std::size_t e = std::min(s + kChunk, scalars.size());
      acc = point_add(acc, straus_msm(scalars.subspan(s, e - s), bases.subspan(s, e - s)));
    }
    return acc;
  }
  return tbb::parallel_reduce(
      tbb::blocked_range<std::uint64_t>(0, parts), SornaPoint{},
      [&](const tbb::blocked_range<std::uint64_t>& r, const SornaPoint& acc) {
        return point_add(acc, straus_fold_parts(scalars, bases, parts, r.begin(), r.end()));
      },
      [](const SornaPoint& a, const SornaPoint& b) { return point_add(a, b); });
}

MoraviPoint moravi_glv_mul(const MoraviGlvTable& table, const Fq& k) {
  const GlvWnaf r = moravi_glv_wnaf(k);
  return straus_accumulate<MoraviCurve>(std::span<const MoraviGlvTable>(&table, 1), std::span<const GlvWnaf>(&r, 1));
}

namespace {
template <class C>
GlvTable<C> single_table_vartime(const JacobianPoint<C>& p) {
  JacobianPoint<C> proj[4];
  const auto d = p.dbl();
  proj[0] = p;
  for (int h = 1; h < 4; ++h) proj[h] = point_add(proj[h - 1], d);
  GlvTable<C> t;
  batch_normalize_vartime<C>(proj, t.odd);
  for (int h = 0; h < 4; ++h) t.endo[h] = affine_endomorphism(t.odd[h]);
  return t;
}

// The single-point loop's own group law. Its output is only ever a point, so it drops the factors
// of two that the group law's fixed projective outputs carry: the doubling is dbl-2009-l scaled by
// 1/2 ((X3/4, Y3/8, Z3/2): with E = 3X^2/2, X3 = E^2 - 2XY^2, Y3 = E(XY^2 - X3) - Y^4, Z3 = YZ) and
// the mixed addition is madd-2004-hmv (Z3 = Z1 H). The same 3M + 4S and 8M + 3S, with seven field
// additions each instead of ten and twelve. Neither input is ever an identity here.
template <class C>
JacobianPoint<C> dbl_unscaled(const JacobianPoint<C>& p) noexcept {
  using F = typename C::Base;
  const F a = p.x.square();
  const F b = p.y.square();
  const F xb = p.x * b;
  const F c = b.square();
  const F e = a.half() + a;
  const F x3 = e.square() - xb.dbl();
  const F y3 = e * (xb - x3) - c;
  return {x3, y3, p.y * p.z};
}

template <class C>
JacobianPoint<C> madd_unscaled(const JacobianPoint<C>& p, const AffinePoint<C>& q) noexcept {
  using F = typename C::Base;
  if (p.z.is_zero().to_bool_vartime()) return q.to_projective();
  const F z1z1 = p.z.square();
  const F s2 = (q.y * z1z1) * p.z;
  const F u2 = q.x * z1z1;
  if (u2.ct_eq(p.x).to_bool_vartime()) {
    if (s2.ct_eq(p.y).to_bool_vartime()) return dbl_unscaled(p);
    return {};
  }
  const F h = u2 - p.x;
  const F r = s2 - p.y;
  const F hh = h.square();
  const F hhh = h * hh;
  const F v = p.x * hh;
  const F x3 = r.square() - hhh - v.dbl();
  const F y3 = r * (v - x3) - p.y * hhh;
  return {x3, y3, p.z * h};
}

// One point: width-5 NAF (digits +-1..+-15, about 2 * 128 / 6 additions) against eight odd multiples.
constexpr int kSingleEntries = 8;
using SingleDigits = std::array<std::int8_t, 130>;

std::uint64_t wnaf5_recode(const GlvHalf& h, SingleDigits& digits) noexcept {
  u128 m = h.magnitude;
  std::uint64_t i = 0;
  while (m != 0) {
    int d = 0;
    if (m & 1) {
      const int t = static_cast<int>(m & 31);
      d = t < 16 ? t : t - 32;
      if (d >= 0) m -= static_cast<u128>(d);
      else m += static_cast<u128>(-d);
    }
    BRELM_ASSERT(i < digits.size(), "width-5 NAF of a GLV half within 130 digits");
    digits[i++] = static_cast<std::int8_t>(h.negative ? -d : d);
    m >>= 1;
  }
  return i;
}

// Odd multiples P, 3P, ..., 15P as affine points of the isomorphic curve y^2 = x^3 + b Z^6, on which
// the Jacobian P = (X, Y, Z) is the affine (X, Y): the a = 0 formulas never read b, so the chain
// runs there from Z = 1, and a result (X', Y', Z') there is (X', Y', Z' Z) here. The chain is one
// doubling that leaves P and 2P with a common Z, then co-Z additions T + R that also rescale R to
// the sum's Z (4M + 2S each); the Z of each multiple is the previous one times the x difference, so
// one inversion and a walk back down the chain give every Z^-1. False only for inputs whose chain
// meets equal x (never for points of the prime-order group).
template <class C>
bool coz_odd_multiples(const JacobianPoint<C>& p, std::array<AffinePoint<C>, kSingleEntries>& out) noexcept {
  using F = typename C::Base;
  const F xx = p.x.square();
  const F yy = p.y.square();
  const F y4_8 = yy.square().dbl().dbl().dbl();
  const F s = (p.x * yy).dbl().dbl();  // 4XY^2: x of P at Z = 2Y
  const F m = xx.dbl() + xx;
  F rx = m.square() - s.dbl();  // 2P at Z = 2Y
  F ry = m * (s - rx) - y4_8;
  F tx[kSingleEntries], ty[kSingleEntries], lam[kSingleEntries];
  tx[0] = s;
  ty[0] = y4_8;
  F z = p.y.dbl();
  for (int i = 1; i < kSingleEntries; ++i) {
    lam[i] = tx[i - 1] - rx;
    const F a = lam[i].square();
    const F b = rx * a;
    const F c = tx[i - 1] * a;
    const F dy = ty[i - 1] - ry;
    tx[i] = dy.square() - b - c;
    ty[i] = dy * (b - tx[i]);
    ry = ry * (c - b);
    ty[i] -= ry;
    rx = b;
    z *= lam[i];
  }
  const auto zinv = z.invert_vartime();
  if (!zinv) return false;
  F inv = *zinv;
  for (int i = kSingleEntries - 1; i >= 1; --i) {
    const F inv2 = inv.square();
    out[i] = {tx[i] * inv2, ty[i] * (inv2 * inv)};
    inv *= lam[i];
  }
  out[0] = {p.x, p.y};
  return true;
}

template <class C>
JacobianPoint<C> point_mul_single_vartime(const JacobianPoint<C>& p, const GlvScalar& k) {
  std::array<AffinePoint<C>, kSingleEntries> odd, endo;
  if (!coz_odd_multiples(p, odd)) {
    const GlvWnaf r = glv_wnaf_from(k);
    const GlvTable<C> t = single_table_vartime(p);
    return straus_accumulate<C>(std::span<const GlvTable<C>>(&t, 1), std::span<const GlvWnaf>(&r, 1));
  }
  for (int i = 0; i < kSingleEntries; ++i) endo[i] = affine_endomorphism(odd[i]);
  SingleDigits d1{}, d2{};
  const std::uint64_t len = std::max(wnaf5_recode(k.k1, d1), wnaf5_recode(k.k2, d2));
  JacobianPoint<C> acc{};
  auto apply = [&acc](const std::array<AffinePoint<C>, kSingleEntries>& entries, int d) {
    if (d > 0) acc = madd_unscaled(acc, entries[(d - 1) / 2]);
    else if (d < 0) acc = madd_unscaled(acc, -entries[(-d - 1) / 2]);
  };
  for (std::uint64_t i = len; i-- > 0;) {
    if (!acc.is_identity_vartime()) acc = dbl_unscaled(acc);
    apply(odd, d1[i]);
    apply(endo, d2[i]);
  }
  acc.z *= p.z;  // back from the isomorphic curve (an identity keeps Z = 0)
  return acc;
}
}  // namespace

MoraviPoint moravi_point_mul_vartime(const MoraviPoint& p, const Fq& k) {
  if (p.is_identity_vartime()) return {};
  return point_mul_single_vartime(p, moravi_glv_decompose(k));
}

SornaPoint sorna_point_mul_vartime(const SornaPoint& p, const Fp& k) {
  if (p.is_identity_vartime()) return {};
  return point_mul_single_vartime(p, sorna_glv_decompose(k));
}

template std::vector<GlvTable<SornaCurve>> glv_tables_build<SornaCurve>(std::span<const SornaPoint>);
template std::vector<GlvTable<MoraviCurve>> glv_tables_build<MoraviCurve>(std::span<const MoraviPoint>);
template std::vector<GlvTable<SornaCurve>> glv_tables_split<SornaCurve>(std::span<const SornaAffine>);
template std::vector<GlvTable<MoraviCurve>> glv_tables_split<MoraviCurve>(std::span<const MoraviAffine>);
template SornaPoint straus_accumulate<SornaCurve>(std::span<const SornaGlvTable>, std::span<const GlvWnaf>);
template MoraviPoint straus_accumulate<MoraviCurve>(std::span<const MoraviGlvTable>, std::span<const GlvWnaf>);

}  // namespace marso_curves
