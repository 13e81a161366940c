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

template <class C>
std::vector<GlvTable<C>> glv_tables_build(std::span<const JacobianPoint<C>> points) {
  std::vector<JacobianPoint<C>> proj;
  proj.reserve(points.size() * 4);
  for (const auto& p : points) {
    const auto d = p.dbl();
    JacobianPoint<C> m[4];
    m[0] = p;
    for (int h = 1; h < 4; ++h) m[h] = point_add(m[h - 1], d);
    for (int h = 0; h < 4; ++h) proj.push_back(m[h]);
  }
  std::vector<AffinePoint<C>> aff(proj.size());
  batch_normalize<C>(proj, aff);
  std::vector<GlvTable<C>> out(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    for (int h = 0; h < 4; ++h) {
      out[i].odd[h] = aff[4 * i + h];
      out[i].endo[h] = affine_endomorphism(aff[4 * i + h]);
    }
  return out;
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
      [&](const tbb::blocked_range<std::uint64_t>& r, SornaPoint acc) {
        for (std::uint64_t i = r.begin(); i != r.end(); ++i) acc = point_add(acc, straus_part(scalars, bases, parts, i));
        return acc;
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
}  // namespace

MoraviPoint moravi_point_mul_vartime(const MoraviPoint& p, const Fq& k) {
  if (p.is_identity_vartime()) return {};
  return moravi_glv_mul(single_table_vartime(p), k);
}

SornaPoint sorna_point_mul_vartime(const SornaPoint& p, const Fp& k) {
  if (p.is_identity_vartime()) return {};
  const SornaGlvTable t = single_table_vartime(p);
  const GlvWnaf r = sorna_glv_wnaf(k);
  return straus_accumulate<SornaCurve>(std::span<const SornaGlvTable>(&t, 1), std::span<const GlvWnaf>(&r, 1));
}

template std::vector<GlvTable<SornaCurve>> glv_tables_build<SornaCurve>(std::span<const SornaPoint>);
template std::vector<GlvTable<MoraviCurve>> glv_tables_build<MoraviCurve>(std::span<const MoraviPoint>);
template std::vector<GlvTable<SornaCurve>> glv_tables_split<SornaCurve>(std::span<const SornaAffine>);
template std::vector<GlvTable<MoraviCurve>> glv_tables_split<MoraviCurve>(std::span<const MoraviAffine>);
template SornaPoint straus_accumulate<SornaCurve>(std::span<const SornaGlvTable>, std::span<const GlvWnaf>);
template MoraviPoint straus_accumulate<MoraviCurve>(std::span<const MoraviGlvTable>, std::span<const GlvWnaf>);

}  // namespace marso_curves
