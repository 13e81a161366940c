// RedMoravi's view of the Moravi curve: bases, encodings and the constant-time fixed-base comb.
#include <array>
#include <memory>
#include <vector>

#include "comb.hpp"
#include "marso_curves/ctmul.hpp"
#include "marso_curves/moravi_affine.hpp"
#include "marso_curves/msm.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "reddsa/curve.hpp"

namespace reddsa {

using marso_curves::Fp;
using marso_curves::MoraviAffine;
using marso_curves::MoraviHomogeneous;
using marso_curves::MoraviPoint;

namespace {

// Written by tools/reddsa_bases_gen.cpp.
// kSpendAuthBase: hash to curve, domain "dravo:Tesmara", message "G".
constexpr Bytes32 kMoraviSpendAuthBase = {0x11, 0x51, 0x95, 0x5a, 0xff, 0xd2, 0xfb, 0x1d, 0x4e, 0x34, 0xfe,
    0x5c, 0x0f, 0xb7, 0x5b, 0x52, 0x36, 0x4e, 0x63, 0x15, 0x05, 0x42,
    0x5a, 0x8b, 0x86, 0xc4, 0x5e, 0xcd, 0xba, 0x2d, 0xae, 0x1a};
// kBindingBase: hash to curve, domain "dravo:Tesmara-cv", message "r".
constexpr Bytes32 kMoraviBindingBase = {0x60, 0x00, 0x44, 0xc9, 0xf5, 0x61, 0xe1, 0x3e, 0xf2, 0x8d, 0x0a,
    0x40, 0xfa, 0x83, 0x4f, 0x5c, 0x2a, 0xd8, 0x3f, 0xf4, 0xf6, 0xb8,
    0xbf, 0x10, 0xc5, 0x5c, 0x8e, 0xd1, 0x28, 0xb7, 0x1a, 0xac};

// Turns a compiled-in encoding into a curve point and stops the program on failure, since no
// caller could continue without its base. The identity is refused as well: with it as base, every
// multiple would be the identity too.
MoraviPoint decode_moravi_base(const Bytes32& b) {
  auto p = marso_curves::moravi_point_from_bytes(b);
  if (!p.has_value_vartime() || p.value.is_identity_vartime())
    platform::panic("stored RedMoravi base point does not decode");
  return p.value;
}

// Window i holds j * 16^i * B for j = 1..8, homogeneous with Z = 1.
using MoraviCombTable = std::array<std::array<MoraviHomogeneous, detail::kCombEntries>, detail::kCombWindows>;

// Walks the windows with w = 16^i * B and fills each one by repeated addition of w. With 8 entries
// per window, window 2, entry 4 lands at pts[20] and holds 5 * 16^2 * B = 1280 * B; the copy loop
// at the end recovers the two indices as 20 / 8 and 20 % 8.
std::unique_ptr<MoraviCombTable> build_moravi_comb(const MoraviPoint& base) {
  constexpr int n = detail::kCombWindows * detail::kCombEntries;
  std::vector<MoraviPoint> pts(n);
  MoraviPoint w = base;
  for (int i = 0; i < detail::kCombWindows; ++i) {
    MoraviPoint m = w;
    for (int j = 0; j < detail::kCombEntries; ++j) {
      pts[i * detail::kCombEntries + j] = m;
      // On the first pass m equals w, so point_add has to cope with equal inputs. The sum made on
      // the last pass, 9 * w, is dropped.
      m = marso_curves::point_add(m, w);
    }
    // Four doublings multiply w by 16, one hexadecimal digit up, ready for the next window.
    for (int k = 0; k < 4; ++k) w = w.dbl();
  }
  std::vector<MoraviAffine> aff(n);
  // Normalizing all entries together shares the inversion work. Variable time is acceptable here
  // because the bases and their multiples are public.
  marso_curves::batch_normalize_vartime<marso_curves::MoraviCurve>(pts, aff);
  auto t = std::make_unique<MoraviCombTable>();
  for (int i = 0; i < n; ++i) {
    // No multiple j * 16^i * B with j <= 8 is the identity: the group order is prime and large.
    (*t)[i / detail::kCombEntries][i % detail::kCombEntries] = MoraviHomogeneous{aff[i].x, aff[i].y, Fp::one()};
  }
  return t;
}

const MoraviCombTable& moravi_comb(KeyKind k) {
  // The first call builds both tables, whichever kind it asks for. Initialization of local statics
  // is thread-safe, and the tables then stay unchanged, so the returned reference remains valid
  // between calls.
  static const std::unique_ptr<MoraviCombTable> spend = build_moravi_comb(MoraviCurve::base(KeyKind::SpendAuth));
  static const std::unique_ptr<MoraviCombTable> binding = build_moravi_comb(MoraviCurve::base(KeyKind::Binding));
  return k == KeyKind::SpendAuth ? *spend : *binding;
}

// Returns b when c is set and a otherwise, computing over both inputs without a branch. One choice
// drives all three coordinates, so the result is never a mix of two points.
MoraviHomogeneous hom_select(const MoraviHomogeneous& a, const MoraviHomogeneous& b, marso_curves::Choice c) {
  return {Fp::conditional_select(a.x, b.x, c), Fp::conditional_select(a.y, b.y, c), Fp::conditional_select(a.z, b.z, c)};
}

}  // namespace

const Bytes32& redmoravi_spend_auth_base() { return kMoraviSpendAuthBase; }
const Bytes32& redmoravi_binding_base_bytes() { return kMoraviBindingBase; }
const MoraviPoint& redmoravi_spend_auth_base_point() {
  // Decoded on first use, so a caller running during static initialization still gets a finished
  // point.
  static const MoraviPoint p = decode_moravi_base(kMoraviSpendAuthBase);
  return p;
}
const MoraviPoint& redmoravi_binding_base() {
  static const MoraviPoint p = decode_moravi_base(kMoraviBindingBase);
  return p;
}

const Bytes32& MoraviCurve::base_bytes(KeyKind k) {
  return k == KeyKind::SpendAuth ? kMoraviSpendAuthBase : kMoraviBindingBase;
}
const MoraviPoint& MoraviCurve::base(KeyKind k) {
  return k == KeyKind::SpendAuth ? redmoravi_spend_auth_base_point() : redmoravi_binding_base();
}

std::optional<MoraviCurve::Scalar> MoraviCurve::scalar_from_bytes(const Bytes32& b) {
  auto s = Scalar::from_bytes(b);
  if (!s.has_value_vartime()) return std::nullopt;
  return s.value;
}

// Unlike decode_moravi_base, this does not turn the identity away: a successful decoding is passed
// on as it is.
std::optional<MoraviPoint> MoraviCurve::point_from_bytes(const Bytes32& b) {
  auto p = marso_curves::moravi_point_from_bytes(b);
  if (!p.has_value_vartime()) return std::nullopt;
  return p.value;
}

void MoraviCurve::points_from_bytes(std::span<const Bytes32> in, std::span<std::optional<Point>> out) {
  // Checked before the first write, so a mismatch leaves out untouched. After that, an entry that
  // fails to decode becomes nullopt and the loop carries on with the rest.
  if (in.size() != out.size()) platform::panic("points_from_bytes: length mismatch");
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = point_from_bytes(in[i]);
}

// The constant-time affine form (the identity, Z = 0, masked to (0, 0)), encoded without the affine
// type's identity branch: (0, 0) encodes as the 32 zero bytes anyway.
Bytes32 MoraviCurve::point_to_bytes(const Point& p) {
  const marso_curves::MoraviAffine a = marso_curves::moravi_affine_from_jacobian(p);
  Bytes32 out = a.x.to_bytes();
  // The parity of y goes into the top bit of the last byte: an odd y sets 0x80, an even y leaves
  // x's bytes as they are. For the identity y is masked to 0, which is even, so no bit is set.
  out[31] |= static_cast<std::uint8_t>(a.y.is_odd().unwrap_u8() << 7);
  return out;
}

MoraviPoint MoraviCurve::point_add_ct(const Point& a, const Point& b) {
  // The detour is needed because Jacobian coordinates mean (X/Z^2, Y/Z^3) and homogeneous ones
  // (X/Z, Y/Z). The complete homogeneous formula covers equal, opposite and identity inputs
  // without a special case, so nothing branches on the operands.
  return marso_curves::homogeneous_to_jacobian(marso_curves::hpoint_add<marso_curves::MoraviCurve>(
      marso_curves::jacobian_to_homogeneous(a), marso_curves::jacobian_to_homogeneous(b)));
}

// One point has many (X, Y, Z) forms, so comparing coordinates directly would miss equal points;
// the difference is the identity exactly when the points match.
bool MoraviCurve::point_eq_vartime(const Point& a, const Point& b) { return (a - b).is_identity_vartime(); }

// Sixty-four complete homogeneous additions of table entries chosen by full scans.
[[gnu::flatten]] MoraviPoint MoraviCurve::mul_base(KeyKind k, const Scalar& s) {
  const MoraviCombTable& t = moravi_comb(k);
  Bytes32 bytes = s.to_bytes();
  std::array<std::int8_t, detail::kCombWindows> digits = detail::comb_recode(bytes);
  MoraviHomogeneous acc{Fp::zero(), Fp::one(), Fp::zero()};
  for (int i = 0; i < detail::kCombWindows; ++i) {
    const detail::DigitParts d = detail::digit_parts(digits[i]);
    // Starting from the identity makes digit 0 work: no entry matches, sel stays the identity, and
    // the addition below still runs.
    MoraviHomogeneous sel{Fp::zero(), Fp::one(), Fp::zero()};
    for (int j = 0; j < detail::kCombEntries; ++j)
      sel = hom_select(sel, t[i][j],
                       marso_curves::Choice::from_bit(detail::ct_eq_u8(d.magnitude, static_cast<std::uint8_t>(j + 1))));
    // The table holds positive multiples only, so a negative digit negates y. For example, 13 is
    // above the largest entry 8 and is written as -3 + 1 * 16: window 0 selects 3 * B and flips
    // it, window 1 adds 16 * B. Flipping the identity (0, 1, 0) gives (0, -1, 0), still the
    // identity.
    sel.y = Fp::conditional_select(sel.y, -sel.y, marso_curves::Choice::from_bit(d.negative));
    acc = marso_curves::hpoint_add<marso_curves::MoraviCurve>(acc, sel);
  }
  // The bytes are the scalar itself and the digits are enough to rebuild it, so both are cleared
  // before the function returns.
  platform::secure_wipe(bytes.data(), bytes.size());
  platform::secure_wipe(digits.data(), digits.size());
  return marso_curves::homogeneous_to_jacobian(acc);
}

}  // namespace reddsa
