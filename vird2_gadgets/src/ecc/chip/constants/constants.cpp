// Window scalars, window tables, Lagrange coefficients and the fixed-base catalogue.
// Not constant-time (public bases and tables) except sorna_fq_pow.
#include "vird2_gadgets/ecc/chip/constants.hpp"

#include <mutex>
#include <string>

#include <corvantile/corvantile.hpp>

#include "reddsa/curve.hpp"
#include "tesmara/note.hpp"
#include "tesmara/value.hpp"

#include "marso_curves/msm.hpp"
#include "platform/panic.hpp"
#include "vird2_proofs/arithmetic.hpp"

namespace vird2_gadgets::ecc {

namespace {

#include "fixed_base_z_tables.inc"

// Generators G1 .. G6 (0-based below) are the pool library's own bases, so that the circuit
// proves relations over the very points the node and wallet compute with:
//   G1 CommitIvk blinding base, G2 NoteCommit blinding base (Corvantile),
//   G3 value-commitment randomness base R, G4 spend-authorisation base G,
//   G5 nullifier base K, G6 value-commitment value base V.
MoraviAffine generator_point(std::size_t index) {
  switch (index) {
    case 0: return ::corvantile::stored_r(1);
    case 1: return ::corvantile::stored_r(0);
    case 2: return marso_curves::moravi_point_to_affine(tesmara::value_commit_r());
    case 3: return marso_curves::moravi_point_to_affine(reddsa::redmoravi_spend_auth_base_point());
    case 4: return marso_curves::moravi_point_to_affine(tesmara::tesmara_nullifier_base());
    case 5: return marso_curves::moravi_point_to_affine(tesmara::value_commit_v());
    default: break;
  }
  platform::panic("fixed base generator " + std::to_string(index) + " does not exist");
}

// Which generator (0-based) and which stored z table each catalogue entry uses.
struct Entry {
  // Zero-based index into kPoints in fixed_base_point, in the same numbering as the cases of
  // generator_point.
  std::size_t generator;
  // A view into the stored tables, one z per window. It owns nothing, so an Entry is cheap to
  // copy.
  std::span<const std::uint64_t> z;
};

// Also acts as the bounds check for the caches below: a base that is not listed panics here,
// before its kind and index are used as array subscripts. Generator 3 serves three entries. The
// two with the full window count share kZFull3, while the short one has its own table because the
// last window's points depend on the number of windows.
Entry entry_of(const FixedBase& base) {
  switch (base.kind) {
    case FixedBaseKind::FullWidth:
      switch (base.index) {
        case 0: return {0, kZFull0};
        case 1: return {1, kZFull1};
        case 2: return {2, kZFull2};
        case 3: return {3, kZFull3};
        default: break;
      }
      break;
    case FixedBaseKind::BaseField:
      switch (base.index) {
        case 0: return {4, kZBaseField0};
        case 1: return {3, kZFull3};
        default: break;
      }
      break;
    case FixedBaseKind::Short:
      switch (base.index) {
        case 0: return {5, kZShort0};
        case 1: return {3, kZShort1};
        default: break;
      }
      break;
  }
  platform::panic("fixed base index " + std::to_string(base.index) + " is not in the catalogue");
}

}  // namespace

// Square-and-multiply from the highest bit down, with e as little-endian limbs. It runs all 256
// rounds whatever e is. Leading zero bits leave r at one, so e = 5 (binary 101) goes through x,
// x^2, x^5, and e = 0 gives one.
Fq sorna_fq_pow(const Fq& x, const std::array<std::uint64_t, 4>& e) noexcept {
  Fq r = Fq::one();
  for (int word = 3; word >= 0; --word) {
    for (int bit = 63; bit >= 0; --bit) {
      r = r.square();
      // The product is computed for a zero bit too and then dropped by the select, so the work
      // done does not depend on e.
      const Fq t = r * x;
      const auto b = static_cast<std::uint8_t>((e[static_cast<std::size_t>(word)] >> bit) & 1u);
      r = Fq::conditional_select(r, t, marso_curves::Choice::from_bit(b));
    }
  }
  return r;
}

const Fq& scalar_two() noexcept {
  static const Fq v = Fq::from_u64(2);
  return v;
}
const Fq& scalar_eight() noexcept {
  static const Fq v = Fq::from_u64(8);
  return v;
}

namespace {
// 8^w for every window of a full-width scalar, and the offset sums of both window counts, built
// once per process (the values are public constants).
struct ScalarConstants {
  std::array<Fq, kNumWindows> eight_pow{};
  Fq offset_short, offset_full;
  // Sum of 2 * 8^j over all windows but the last, which is what the + 2 in window_scalar adds in
  // total. For three windows it is 2 + 16 = 18; for zero or one window it is zero. The constructor
  // calls this while the static in scalar_constants() is still being built, so it must not go
  // through scalar_constants() itself.
  static Fq offset(std::size_t num_windows) {
    Fq acc = Fq::zero();
    for (std::size_t j = 0; j + 1 < num_windows; ++j) acc = acc + sorna_fq_pow(scalar_two(), {3 * j + 1, 0, 0, 0});
    return acc;
  }
  ScalarConstants() : offset_short(offset(kNumWindowsShort)), offset_full(offset(kNumWindows)) {
    for (std::size_t w = 0; w < kNumWindows; ++w) eight_pow[w] = sorna_fq_pow(scalar_eight(), {w, 0, 0, 0});
  }
};
const ScalarConstants& scalar_constants() {
  static const ScalarConstants c;
  return c;
}
// Window numbers beyond the stored powers are still valid and are computed on the spot.
Fq eight_pow(std::uint64_t w) noexcept {
  return w < kNumWindows ? scalar_constants().eight_pow[w] : sorna_fq_pow(scalar_eight(), {w, 0, 0, 0});
}
}  // namespace

// The two window counts in regular use come from the stored constants; other counts are summed
// afresh.
Fq window_offset_sum(std::size_t num_windows) noexcept {
  if (num_windows == kNumWindows) return scalar_constants().offset_full;
  if (num_windows == kNumWindowsShort) return scalar_constants().offset_short;
  return ScalarConstants::offset(num_windows);
}

// The shift by 2 keeps digit 0 away from the identity, which has no affine x-coordinate to
// interpolate: in window 0 the digit 0 stands for 2B.
Fq window_scalar(const Fq& k, std::uint64_t w) noexcept { return (k + scalar_two()) * eight_pow(w); }

// The last window takes no shift and subtracts the shifts of the lower ones, so the window scalars
// add up to the plain scalar. With two windows and digits 3 and 1: (3 + 2) + (1 * 8 - 2) = 11 = 3
// + 1 * 8. num_windows must be at least 1, since num_windows - 1 is unsigned.
Fq top_window_scalar(const Fq& k, std::size_t num_windows) noexcept {
  return k * eight_pow(num_windows - 1) - window_offset_sum(num_windows);
}

std::vector<std::array<MoraviAffine, kWindowPoints>> compute_window_table(const MoraviAffine& base,
                                                                          std::size_t num_windows) {
  BRELM_ASSERT(num_windows >= 2, "a fixed-base table needs at least two windows");
  // Base and scalars are public: the points are built by additions along each window,
  // P[w][k] = (k + 2) 8^w B, and the last window from [-S]B, then normalised together.
  std::vector<MoraviPoint> points;
  points.reserve(num_windows * kWindowPoints);
  MoraviPoint step = base.to_projective();  // 8^w B
  for (std::size_t w = 0; w + 1 < num_windows; ++w) {
    // Digit 0 stands for 2 * 8^w, so each row starts at the double of step.
    MoraviPoint p = step.dbl();
    for (std::size_t k = 0; k < kWindowPoints; ++k) {
      points.push_back(p);
      p = marso_curves::moravi_point_add(p, step);
    }
    // Three doublings multiply by 8. After the loop step is 8^(num_windows - 1) B, which the last
    // window below relies on.
    step = step.dbl().dbl().dbl();
  }
  // Point form of top_window_scalar. With two windows the offset sum is 2 and step is 8B, so the
  // row runs -2B, 6B, 14B and so on.
  MoraviPoint p = marso_curves::moravi_point_mul_vartime(base.to_projective(), -window_offset_sum(num_windows));
  for (std::size_t k = 0; k < kWindowPoints; ++k) {
    points.push_back(p);
    p = marso_curves::moravi_point_add(p, step);
  }
  std::vector<MoraviAffine> affine(points.size());
  marso_curves::batch_normalize_vartime<marso_curves::MoraviCurve>(points, affine);
  std::vector<std::array<MoraviAffine, kWindowPoints>> table(num_windows);
  // The points were pushed window by window, so entry k of window w sits at w * kWindowPoints + k.
  for (std::size_t w = 0; w < num_windows; ++w)
    for (std::size_t k = 0; k < kWindowPoints; ++k) table[w][k] = affine[w * kWindowPoints + k];
  return table;
}

// Builds the point table anew on each call and works for an arbitrary base;
// fixed_base_lagrange_table is the variant that reuses the cached points of a catalogue base.
std::vector<std::array<Fp, kWindowPoints>> fixed_base_lagrange_coeffs(const MoraviAffine& base,
                                                                      std::size_t num_windows) {
  return lagrange_coeffs_of_table(compute_window_table(base, num_windows));
}

// The nodes are the digits themselves, in table order, so a window's polynomial evaluated at digit
// k gives the x-coordinate of its point k.
std::array<Fp, kWindowPoints> interpolation_points() {
  std::array<Fp, kWindowPoints> points{};
  for (std::size_t k = 0; k < kWindowPoints; ++k) points[k] = Fp::from_u64(k);
  return points;
}

// Keeps the order of the points, which is what pairs each x with its interpolation node. An
// identity point stops the process with a failed assertion.
std::vector<Fp> window_x_coords(std::span<const MoraviAffine> points) {
  std::vector<Fp> xs;
  xs.reserve(points.size());
  for (const MoraviAffine& p : points) {
    // The identity has no x-coordinate.
    vird2_proofs::assert_eq(static_cast<int>(p.is_identity().unwrap_u8()) ^ 1, 1, "vird2_gadgets/ecc/chip/constants");
    xs.push_back(p.x);
  }
  return xs;
}

// Turns a run-time length into a fixed-size row and panics on a mismatch, so a row is never padded
// or cut short.
std::array<Fp, kWindowPoints> array8_from_vec(const std::vector<Fp>& v) {
  if (v.size() != kWindowPoints)
    platform::panic("called `Result::unwrap()` on an `Err` value: " + std::to_string(v.size()) + " coefficients");
  std::array<Fp, kWindowPoints> out{};
  for (std::size_t i = 0; i < kWindowPoints; ++i) out[i] = v[i];
  return out;
}

// Appends one row per window and does not clear out first, so row w matches window w only if out
// was empty on entry.
void window_rows_to_coeff_rows(const std::vector<std::array<MoraviAffine, kWindowPoints>>& table,
                               const std::array<Fp, kWindowPoints>& points,
                               std::vector<std::array<Fp, kWindowPoints>>& out) {
  for (const auto& window : table)
    out.push_back(array8_from_vec(vird2_proofs::interpolate_lagrange(points, window_x_coords(window))));
}

std::vector<std::array<Fp, kWindowPoints>> lagrange_coeffs_of_table(
    const std::vector<std::array<MoraviAffine, kWindowPoints>>& table) {
  std::vector<std::array<Fp, kWindowPoints>> out;
  out.reserve(table.size());
  window_rows_to_coeff_rows(table, interpolation_points(), out);
  return out;
}

// Euler's criterion: a nonzero a raised to (p - 1) / 2 is 1 for a square and -1 otherwise. Zero is
// handled first and counts as a square, which window_z_fits_vartime depends on.
bool fp_is_square_vartime(const Fp& a) noexcept {
  if (a.is_zero().to_bool_vartime()) return true;
  // (p - 1) / 2
  static const marso_curves::Limbs kHalf = [] {
    marso_curves::Limbs m = Fp::kModulus;
    // The modulus is odd, so this subtraction cannot borrow from the next limb.
    m[0] -= 1;
    // Shifts the 256-bit number right by one: the low bit of each limb moves into bit 63 of the
    // limb below. The top limb has no neighbour and is shifted on its own.
    for (int i = 0; i < 3; ++i) m[i] = (m[i] >> 1) | (m[i + 1] << 63);
    m[3] >>= 1;
    return m;
  }();
  return a.pow_vartime(kHalf) == Fp::one();
}

// A fitting z makes y + z a square and z - y a non-square for each point of the window. A root u
// with u^2 = y + z then pins down the sign of y, because the negated point would need a root of z
// - y, which does not exist.
bool window_z_fits_vartime(const std::array<MoraviAffine, kWindowPoints>& points, std::uint64_t z) noexcept {
  const Fp zf = Fp::from_u64(z);
  for (const MoraviAffine& p : points) {
    if (!fp_is_square_vartime(p.y + zf)) return false;
    // Because zero counts as a square, z equal to y is rejected here as well.
    if (fp_is_square_vartime(zf - p.y)) return false;
  }
  return true;
}

// Searches upward from 0, so the result is the smallest fitting z and is the same on every run.
std::uint64_t find_window_z_vartime(const std::array<MoraviAffine, kWindowPoints>& points) {
  for (std::uint64_t z = 0;; ++z)
    if (window_z_fits_vartime(points, z)) return z;
}

std::array<Fp, kWindowPoints> window_u_values(const std::array<MoraviAffine, kWindowPoints>& points,
                                              std::uint64_t z) {
  std::array<Fp, kWindowPoints> us{};
  const Fp zf = Fp::from_u64(z);
  // unwrap needs y + z to be a square, so z must be one that window_z_fits_vartime accepts for
  // these points.
  for (std::size_t k = 0; k < kWindowPoints; ++k) us[k] = (points[k].y + zf).sqrt().unwrap();
  return us;
}

std::size_t fixed_base_window_count(FixedBaseKind kind) noexcept {
  return kind == FixedBaseKind::Short ? kNumWindowsShort : kNumWindows;
}

MoraviAffine fixed_base_point(const FixedBase& base) {
  // Computed once per process: the native bases come from hash-to-curve.
  static const std::array<MoraviAffine, 6> kPoints = [] {
    std::array<MoraviAffine, 6> pts{};
    for (std::size_t i = 0; i < pts.size(); ++i) pts[i] = generator_point(i);
    return pts;
  }();
  return kPoints[entry_of(base).generator];
}

std::vector<std::uint64_t> fixed_base_z_table(const FixedBase& base) {
  const Entry e = entry_of(base);
  return {e.z.begin(), e.z.end()};
}

std::vector<std::array<Bytes32, kWindowPoints>> fixed_base_u_table(const FixedBase& base) {
  // The u values follow from the stored z values by one square root each; they are derived once
  // per base and kept for the life of the process.
  struct Cache {
    std::once_flag once;
    std::vector<std::array<Bytes32, kWindowPoints>> rows;
  };
  // Indexed by kind, then by index. The sizes must cover the catalogue: three kinds, and up to
  // four indices for the full-width one.
  static Cache caches[3][4];
  // Must stay ahead of the cache lookup, since it refuses bases that would index outside the
  // array.
  const Entry e = entry_of(base);
  Cache& c = caches[static_cast<std::size_t>(base.kind)][base.index];
  // Concurrent first callers wait until the rows are complete. If the lambda throws, the flag
  // stays unset and the next call tries again.
  std::call_once(c.once, [&] {
    const std::size_t n = fixed_base_window_count(base.kind);
    // Checked before the loop because e.z[w] is read for each of the n windows.
    vird2_proofs::assert_eq(e.z.size(), n, "vird2_gadgets/ecc/chip/constants");
    const auto table = compute_window_table(fixed_base_point(base), n);
    c.rows.resize(n);
    for (std::size_t w = 0; w < n; ++w) {
      const auto us = window_u_values(table[w], e.z[w]);
      for (std::size_t k = 0; k < kWindowPoints; ++k) c.rows[w][k] = us[k].to_bytes();
    }
  });
  return c.rows;
}

// Only the points are cached; the interpolation runs again on each call.
std::vector<std::array<Fp, kWindowPoints>> fixed_base_lagrange_table(const FixedBase& base) {
  return lagrange_coeffs_of_table(fixed_base_window_table(base));
}

// The reference stays valid for the rest of the process, and the table is not changed after
// call_once has filled it, so callers may keep it.
const std::vector<std::array<MoraviAffine, kWindowPoints>>& fixed_base_window_table(const FixedBase& base) {
  struct Cache {
    std::once_flag once;
    std::vector<std::array<MoraviAffine, kWindowPoints>> table;
  };
  static Cache caches[3][4];
  (void)entry_of(base);  // refuses bases outside the catalogue
  Cache& c = caches[static_cast<std::size_t>(base.kind)][base.index];
  std::call_once(c.once, [&] {
    c.table = compute_window_table(fixed_base_point(base), fixed_base_window_count(base.kind));
  });
  return c.table;
}

// Reads the whole window and keeps the entry whose index equals k, so the entries touched do not
// depend on k. If k is out of range nothing matches and the value-initialised point comes back.
MoraviAffine select_window_point(const std::array<MoraviAffine, kWindowPoints>& window, std::size_t k) noexcept {
  MoraviAffine out{};
  for (std::size_t i = 0; i < kWindowPoints; ++i) {
    const auto hit = marso_curves::Choice::from_zero_u64(static_cast<std::uint64_t>(i ^ k));
    out = MoraviAffine::conditional_select(out, window[i], hit);
  }
  return out;
}

}  // namespace vird2_gadgets::ecc
