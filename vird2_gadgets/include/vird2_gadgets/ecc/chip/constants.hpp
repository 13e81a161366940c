#pragma once
// Fixed bases of the elliptic-curve chip and their window tables. A fixed-base multiplication
// splits its scalar into 3-bit windows; window w of a base B selects one of eight points, whose
// x-coordinate the circuit interpolates from eight Lagrange coefficients and whose y-coordinate it
// checks through a per-window constant z and a witnessed square root u of y + z.
//
// Not constant-time: every routine here works on public bases and public table indices, except
// sorna_fq_pow, which is constant-time in its exponent.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "marso_curves/curves.hpp"
#include "marso_curves/fields.hpp"

namespace vird2_gadgets::ecc {

using marso_curves::Bytes32;
using marso_curves::Fp;
using marso_curves::Fq;
using marso_curves::MoraviAffine;
using marso_curves::MoraviPoint;

inline constexpr std::size_t kFixedBaseWindowBits = 3;
inline constexpr std::size_t kWindowPoints = 8;  // 2^kFixedBaseWindowBits
// Windows of a 255-bit scalar (full-width scalars and base-field elements).
inline constexpr std::size_t kNumWindows = 85;
// Windows of a 64-bit magnitude (short signed scalars).
inline constexpr std::size_t kNumWindowsShort = 22;

// x^e, e given as four words least significant first; 256 squarings and 256 multiplications
// whatever the exponent.
Fq sorna_fq_pow(const Fq& x, const std::array<std::uint64_t, 4>& e) noexcept;
// The scalar-field constants 2 and 8, built once per process.
const Fq& scalar_two() noexcept;
const Fq& scalar_eight() noexcept;

// Sum over w = 0 .. num_windows - 2 of 2 * 8^w: the offset that the lower windows add and the top
// window takes away again.
Fq window_offset_sum(std::size_t num_windows) noexcept;
// (k + 2) * 8^w, the scalar of a lower window w holding k.
Fq window_scalar(const Fq& k, std::uint64_t w) noexcept;
// k * 8^(num_windows - 1) - window_offset_sum(num_windows), the scalar of the top window.
Fq top_window_scalar(const Fq& k, std::size_t num_windows) noexcept;

// The eight points of every window, window 0 first: [s_w(k)]B for k = 0 .. 7.
std::vector<std::array<MoraviAffine, kWindowPoints>> compute_window_table(const MoraviAffine& base,
                                                                          std::size_t num_windows);
// Per window the coefficients, lowest power first, of the degree-7 polynomial through
// (k, x([s_w(k)]B)) for k = 0 .. 7. Panics if a window point is the identity.
std::vector<std::array<Fp, kWindowPoints>> fixed_base_lagrange_coeffs(const MoraviAffine& base,
                                                                      std::size_t num_windows);

// The interpolation points 0 .. 7.
std::array<Fp, kWindowPoints> interpolation_points();
// The x-coordinates of the points, in order; the identity (which has none) stops the process.
std::vector<Fp> window_x_coords(std::span<const MoraviAffine> points);
// Exactly eight coefficients; any other count stops the process.
std::array<Fp, kWindowPoints> array8_from_vec(const std::vector<Fp>& v);
// Appends to out the coefficient row of every window of the table, in window order.
void window_rows_to_coeff_rows(const std::vector<std::array<MoraviAffine, kWindowPoints>>& table,
                               const std::array<Fp, kWindowPoints>& points,
                               std::vector<std::array<Fp, kWindowPoints>>& out);
// The same from a window table already built.
std::vector<std::array<Fp, kWindowPoints>> lagrange_coeffs_of_table(
    const std::vector<std::array<MoraviAffine, kWindowPoints>>& table);

// Whether a is a square in Fp (zero counts as one). Variable time.
bool fp_is_square_vartime(const Fp& a) noexcept;
// Whether z passes the window rule for these eight points: every y + z is a square and every
// -y + z is not.
bool window_z_fits_vartime(const std::array<MoraviAffine, kWindowPoints>& points, std::uint64_t z) noexcept;
// The least z that passes the window rule. Variable time; slow (a search of up to ~2^19 candidates).
std::uint64_t find_window_z_vartime(const std::array<MoraviAffine, kWindowPoints>& points);
// One square root of y + z for each point; panics when one is missing (z does not fit).
std::array<Fp, kWindowPoints> window_u_values(const std::array<MoraviAffine, kWindowPoints>& points, std::uint64_t z);

// ---- The catalogue of fixed bases ----

enum class FixedBaseKind : std::uint8_t { FullWidth = 0, BaseField = 1, Short = 2 };

// One base of one kind; the index names the base within its kind.
struct FixedBase {
  FixedBaseKind kind = FixedBaseKind::FullWidth;
  std::uint8_t index = 0;
  friend bool operator==(const FixedBase&, const FixedBase&) = default;
};

// The entries of the catalogue: four full-width bases, two base-field-element bases and two short
// bases. Full-width entry 3, base-field entry 1 and short entry 1 share one generator.
struct EccFixedBases {
  static constexpr FixedBase full_width(std::uint8_t i) { return {FixedBaseKind::FullWidth, i}; }
  static constexpr FixedBase base_field(std::uint8_t i) { return {FixedBaseKind::BaseField, i}; }
  static constexpr FixedBase short_signed(std::uint8_t i) { return {FixedBaseKind::Short, i}; }
  static constexpr std::size_t count(FixedBaseKind k) { return k == FixedBaseKind::FullWidth ? 4 : 2; }
};

// 85 for the full-width and base-field kinds, 22 for the short kind.
std::size_t fixed_base_window_count(FixedBaseKind kind) noexcept;
// Panics on an index outside the catalogue (a programming error of the calling circuit).
MoraviAffine fixed_base_point(const FixedBase& base);
std::vector<std::uint64_t> fixed_base_z_table(const FixedBase& base);
std::vector<std::array<Bytes32, kWindowPoints>> fixed_base_u_table(const FixedBase& base);
// The Lagrange coefficients of every window of a base, from its window table.
std::vector<std::array<Fp, kWindowPoints>> fixed_base_lagrange_table(const FixedBase& base);
// The window points of a base, built once per process and shared (they are public).
const std::vector<std::array<MoraviAffine, kWindowPoints>>& fixed_base_window_table(const FixedBase& base);
// Point k of window w, chosen by a scan of all eight in constant time (k is a secret window value).
MoraviAffine select_window_point(const std::array<MoraviAffine, kWindowPoints>& window, std::size_t k) noexcept;

}  // namespace vird2_gadgets::ecc
