#pragma once
// Point helpers shared by the Corvantile paths, and the width-4 windowed-NAF recoding.
#include <cstdint>
#include <span>
#include <vector>

#include "marso_curves/ct.hpp"
#include "marso_curves/curves.hpp"
#include "marso_curves/hashtocurve.hpp"

namespace corvantile {

using marso_curves::Choice;
using marso_curves::Fp;
using marso_curves::Fq;
using marso_curves::MoraviAffine;
using marso_curves::MoraviPoint;

// b when choice is 1, a when 0; masks only.
inline MoraviPoint point_conditional_select(const MoraviPoint& a, const MoraviPoint& b, Choice choice) noexcept {
  return MoraviPoint::conditional_select(a, b, choice);
}

// (0, 0) -> (0, 0, 0); anything else (x, y, 1). Branch-free.
inline MoraviPoint moravi_point_from_affine(const MoraviAffine& p) noexcept { return p.to_projective(); }

using marso_curves::moravi_hash_to_curve;

// Current and next 64-bit little-endian limb of a byte string, zero-padded; only the current
// index or the one after it may be asked for.
class LimbReader {
 public:
  explicit LimbReader(std::span<const std::uint8_t> bytes) noexcept;
  struct Pair {
    std::uint64_t cur, next;
  };
  Pair get(std::size_t idx);

 private:
  std::uint64_t take() noexcept;
  std::span<const std::uint8_t> rest_;
  std::size_t cur_idx_ = 0;
  std::uint64_t cur_ = 0, next_ = 0;
};

// Width-4 NAF digits of a 32-byte little-endian scalar, least significant first.
void wnaf_recode(std::vector<std::int64_t>& digits, std::span<const std::uint8_t, 32> scalar);

// Odd multiples P, 3P, ..., (2^w - 1)P. Variable time: public points and scalars only.
void wnaf_odd_multiples_vartime(std::vector<MoraviPoint>& table, MoraviPoint p, unsigned w);
MoraviPoint wnaf_evaluate_vartime(std::span<const MoraviPoint> table, std::span<const std::int64_t> digits);

}  // namespace corvantile

namespace corvantile {
// 1 when both are the identity, 0 when exactly one is, else the cross-multiplied comparison.
inline Choice moravi_point_ct_eq(const MoraviPoint& p, const MoraviPoint& r) noexcept {
  const Choice pi = p.z.is_zero(), ri = r.z.is_zero();
  const Fp z1z1 = p.z.square(), z2z2 = r.z.square();
  const Choice xe = (p.x * z2z2).ct_eq(r.x * z1z1);
  const Choice ye = (p.y * z2z2 * r.z).ct_eq(r.y * z1z1 * p.z);
  return (pi & ri) | ((!pi) & (!ri) & xe & ye);
}
}  // namespace corvantile
