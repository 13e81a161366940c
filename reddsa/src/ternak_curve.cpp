// RedTernak's view of the Ternak curve: bases, encodings and the constant-time fixed-base comb.
#include <array>
#include <memory>
#include <vector>

#include "comb.hpp"
#include "msm.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "reddsa/curve.hpp"

namespace reddsa {

using ternak::AffineNielsPoint;
using ternak::ExtendedPoint;
using ternak::TernakAffinePoint;
using ternak::TernakBase;

namespace {

// The Velmont generators GEN_SPENDING_KEY and GEN_VALUE_COMMIT_RANDOMNESS.
constexpr Bytes32 kSpendAuthBase = {0x56, 0x2a, 0xef, 0x9b, 0x43, 0xcd, 0x1e, 0xb3, 0xe8, 0x0d, 0x08,
                                    0x66, 0x36, 0x0d, 0xd2, 0x2b, 0xb4, 0x62, 0x63, 0x20, 0x16, 0x86,
                                    0xa0, 0xa7, 0xdd, 0x8c, 0x1a, 0xa1, 0xb8, 0x9e, 0x64, 0x04};
constexpr Bytes32 kBindingBase = {0xb7, 0x8e, 0x62, 0xa0, 0xe4, 0x01, 0x11, 0x2f, 0xcd, 0x47, 0x7b,
                                  0x74, 0xda, 0x33, 0xae, 0xbe, 0xac, 0x5c, 0x4c, 0x0c, 0x95, 0x69,
                                  0x71, 0x64, 0x48, 0xef, 0x32, 0x66, 0xf4, 0x32, 0x11, 0x62};

// Goes through the subgroup decoder, whereas point_from_bytes below uses the general one. A stored
// base that fails here stops the program, as no signature could be made or checked without it.
ExtendedPoint decode_base(const Bytes32& b) {
  auto p = ternak::ternak_subgroup_point_from_bytes(b);
  if (!p.has_value()) platform::panic("stored RedTernak base point does not decode");
  return p.value.p;
}

// Window i holds j * 16^i * B for j = 1..8, in affine Niels form.
using CombTable = std::array<std::array<AffineNielsPoint, detail::kCombEntries>, detail::kCombWindows>;

// Lays the multiples out in one flat array so that a single batch normalization can serve them
// all. With 8 entries per window, window 1, entry 2 sits at pts[10] and holds 3 * 16 * B = 48 * B.
std::unique_ptr<CombTable> build_comb(const ExtendedPoint& base) {
  constexpr int n = detail::kCombWindows * detail::kCombEntries;
  std::vector<ExtendedPoint> pts(n);
  ExtendedPoint w = base;
  for (int i = 0; i < detail::kCombWindows; ++i) {
    // w stays fixed within a window, so it is converted to Niels form once and reused for every
    // addition there.
    const ternak::NielsPoint wn = ternak::ternak_point_to_niels(w);
    ExtendedPoint m = w;
    for (int j = 0; j < detail::kCombEntries; ++j) {
      pts[i * detail::kCombEntries + j] = m;
      // The first addition is w + w, which the Edwards addition law handles like any other sum.
      // The last result, 9 * w, is not stored.
      m = ternak::ternak_point_add_niels(m, wn);
    }
    // Moves w from 16^i * B to 16^(i+1) * B.
    for (int k = 0; k < 4; ++k) w = ternak::ternak_point_double(w);
  }
  std::vector<TernakAffinePoint> aff(n);
  ternak::ternak_point_batch_normalize(pts, aff);
  auto t = std::make_unique<CombTable>();
  for (int i = 0; i < n; ++i)
    (*t)[i / detail::kCombEntries][i % detail::kCombEntries] = ternak::ternak_affine_to_niels(aff[i]);
  return t;
}

const CombTable& comb(KeyKind k) {
  // Both tables are built on the first call for either kind, under the thread-safe initialization
  // of local statics, and are only read afterwards.
  static const std::unique_ptr<CombTable> spend = build_comb(TernakCurve::base(KeyKind::SpendAuth));
  static const std::unique_ptr<CombTable> binding = build_comb(TernakCurve::base(KeyKind::Binding));
  return k == KeyKind::SpendAuth ? *spend : *binding;
}

// Yields b when c is set, otherwise a, with no branch. It serves both the table scan and the sign
// step in mul_base, where c depends on the secret scalar.
AffineNielsPoint niels_select(const AffineNielsPoint& a, const AffineNielsPoint& b, ternak::Choice c) {
  using bls12_381::scalar_conditional_select;
  return {scalar_conditional_select(a.v_plus_u, b.v_plus_u, c), scalar_conditional_select(a.v_minus_u, b.v_minus_u, c),
          scalar_conditional_select(a.t2d, b.t2d, c)};
}

}  // namespace

const Bytes32& redternak_spend_auth_base_bytes() { return kSpendAuthBase; }
const Bytes32& redternak_binding_base_bytes() { return kBindingBase; }
const ExtendedPoint& redternak_spend_auth_base() {
  static const ExtendedPoint p = decode_base(kSpendAuthBase);
  return p;
}
const ExtendedPoint& redternak_binding_base() {
  static const ExtendedPoint p = decode_base(kBindingBase);
  return p;
}

const Bytes32& TernakCurve::base_bytes(KeyKind k) {
  return k == KeyKind::SpendAuth ? kSpendAuthBase : kBindingBase;
}
const ExtendedPoint& TernakCurve::base(KeyKind k) {
  return k == KeyKind::SpendAuth ? redternak_spend_auth_base() : redternak_binding_base();
}

std::optional<TernakCurve::Scalar> TernakCurve::scalar_from_bytes(const Bytes32& b) {
  auto s = ternak::ternak_scalar_from_bytes(b);
  if (!s.has_value()) return std::nullopt;
  return s.value;
}
Bytes32 TernakCurve::scalar_to_bytes(const Scalar& s) { return ternak::ternak_scalar_to_bytes(s); }
// The limbs are the plain integer value, least significant first: naf_of takes bit pos of the
// scalar from limb pos / 64.
std::array<std::uint64_t, 4> TernakCurve::scalar_to_limbs(const Scalar& s) {
  return ternak::ternak_scalar_to_canonical(s);
}
TernakCurve::Scalar TernakCurve::scalar_from_wide(const Bytes64& b) { return ternak::ternak_scalar_from_wide(b); }
TernakCurve::Scalar TernakCurve::scalar_from_u128(std::uint64_t lo, std::uint64_t hi) {
  // The value is lo + 2^64 * hi, so (0, 31) means 31 * 2^64. With the two upper limbs zero it
  // stays below 2^128, well under the group order, and needs no reduction.
  return ternak::ternak_scalar_from_limbs({lo, hi, 0, 0});
}

// Points outside the prime-order subgroup are accepted, including those with a small-order
// component, so callers must allow for the cofactor.
std::optional<ExtendedPoint> TernakCurve::point_from_bytes(const Bytes32& b) {
  auto p = ternak::ternak_point_from_bytes(b);
  if (!p.has_value()) return std::nullopt;
  return p.value;
}
void TernakCurve::points_from_bytes(std::span<const Bytes32> in, std::span<std::optional<Point>> out) {
  if (in.size() != out.size()) platform::panic("points_from_bytes: length mismatch");
  // Decodes the whole input in one batch, yet each element keeps its own flag: a bad encoding
  // clears only its own slot. That slot is reset explicitly because out may still hold a point
  // from earlier use.
  const auto decoded = ternak::ternak_affine_batch_from_bytes(in);
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (decoded[i].has_value())
      out[i] = ExtendedPoint::from_affine(decoded[i].value);
    else
      out[i].reset();
  }
}
// Z is never zero on this curve; the inversion's flag is not branched on, since Z comes from secrets
// when signing.
Bytes32 TernakCurve::point_to_bytes(const Point& p) {
  // One inversion serves both coordinates, since u = U/Z and v = V/Z.
  const TernakBase zinv = bls12_381::scalar_invert(p.z).value;
  return ternak::ternak_affine_to_bytes(TernakAffinePoint{p.u * zinv, p.v * zinv});
}

// Sixty-four complete additions (7 products each) of table entries chosen by full scans; no
// doublings.
[[gnu::flatten]] ExtendedPoint TernakCurve::mul_base(KeyKind k, const Scalar& s) {
  const CombTable& t = comb(k);
  // Not const, because this copy of the scalar is wiped at the end.
  Bytes32 bytes = ternak::ternak_scalar_to_bytes(s);
  std::array<std::int8_t, detail::kCombWindows> digits = detail::comb_recode(bytes);
  ExtendedPoint acc = ExtendedPoint::identity();
  // The factor 16^i is already inside window i's entries, so the digits can be summed in plain
  // order with no doubling between them.
  for (int i = 0; i < detail::kCombWindows; ++i) {
    const detail::DigitParts d = detail::digit_parts(digits[i]);
    // A zero digit matches no entry and leaves the identity here. It is still added, so the amount
    // of work does not show which digits are zero.
    AffineNielsPoint sel = AffineNielsPoint::identity();
    for (int j = 0; j < detail::kCombEntries; ++j)
      sel = niels_select(sel, t[i][j], ternak::Choice::from_bit(detail::ct_eq_u8(d.magnitude, static_cast<std::uint8_t>(j + 1))));
    const ternak::Choice neg = ternak::Choice::from_bit(d.negative);
    // Negating an Edwards point maps (u, v) to (-u, v), which swaps v + u with v - u and flips the
    // sign of the product term. The negated form is computed for every digit and then selected by
    // mask: digit -5 scans to entry 4, which is 5 * 16^i * B, and takes this version, while digit
    // 5 keeps the original.
    const AffineNielsPoint negated{sel.v_minus_u, sel.v_plus_u, -sel.t2d};
    sel = niels_select(sel, negated, neg);
    acc = ternak::ternak_point_add_affine_niels(acc, sel);
  }
  // Either buffer alone would give away the scalar, so both are cleared once the last digit has
  // been used.
  platform::secure_wipe(bytes.data(), bytes.size());
  platform::secure_wipe(digits.data(), digits.size());
  return acc;
}

}  // namespace reddsa
