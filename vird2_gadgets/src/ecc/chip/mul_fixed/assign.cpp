// Fixed-base multiplication: the windowed core and the full-width, short signed and
// base-field-element flows. Window points depend on the secret scalar and are selected from the
// base's window table in constant time; the remaining witness code branches on witness values
// (prover only).
#include "vird2_gadgets/ecc/chip/mul_fixed.hpp"

#include <optional>
#include <string>
#include <variant>

#include "../gate_util.hpp"
#include "../try.hpp"
#include "platform/panic.hpp"

namespace vird2_gadgets::ecc::mul_fixed {

namespace {

[[noreturn]] void unimplemented() { platform::panic("not yet implemented: unimplemented for vird2_gadgets v0.1.0"); }

// Windows k_i = z_i - 8 z_(i+1) of a running sum, as base-field values.
std::vector<Value<Fp>> running_sum_windows(const std::vector<CellF>& zs) {
  std::vector<Value<Fp>> out;
  const Fp eight = Fp::from_u64(8);
  // A list of n + 1 sums gives n windows, for example z_i = 29 and z_(i+1) = 3 give 29 - 24 = 5.
  // Writing the bound as i + 1 < size keeps an empty list from wrapping around; it yields no
  // windows.
  for (std::size_t i = 0; i + 1 < zs.size(); ++i)
    out.push_back(zs[i].value - zs[i + 1].value * Value<Fp>::known(eight));
  return out;
}

// The windows of a scalar of any kind as base-field values.
std::vector<Value<Fp>> scalar_windows(const FixedBaseScalar& scalar) {
  // A full-width scalar stores its windows directly, one per cell, while the other two kinds store
  // a running sum whose neighbouring cells must be subtracted. The cells have to exist before this
  // call: a full-width scalar without windows or a short one without sums panics here.
  if (const auto* full = std::get_if<EccScalarFixed>(&scalar)) {
    if (!full->window_cells) platform::panic("EccScalarFixed has been witnessed");
    std::vector<Value<Fp>> out;
    out.reserve(full->window_cells->size());
    for (const CellF& w : *full->window_cells) out.push_back(w.value);
    return out;
  }
  if (const auto* short_scalar = std::get_if<EccScalarFixedShort>(&scalar)) {
    if (!short_scalar->running_sum_cells) platform::panic("EccScalarFixedShort has been constrained");
    return running_sum_windows(*short_scalar->running_sum_cells);
  }
  return running_sum_windows(std::get<EccScalarFixedBaseField>(scalar).running_sum_cells);
}

[[noreturn]] void index_out_of_bounds(std::size_t len, std::size_t index) {
  platform::panic("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
                  std::to_string(index));
}

// The standard panic of a window list that lacks window w.
template <class T>
const T& window_at(const std::vector<T>& list, std::size_t w) {
  if (w >= list.size()) index_out_of_bounds(list.size(), w);
  return list[w];
}

}  // namespace

// Gives the windows as scalar-field values, in window order from the lowest. Unknown windows stay
// unknown, so the list has its full length even when no witness is present.
std::vector<Value<Fq>> window_values(const FixedBaseScalar& scalar) {
  std::vector<Value<Fq>> out;
  // p < q, so the canonical encoding of a base-field value is a scalar-field value as it stands.
  for (const Value<Fp>& k : scalar_windows(scalar))
    out.push_back(k.map([](const Fp& v) { return Fq::from_limbs(v.to_canonical()); }));
  return out;
}

// Gives the same windows as table indices. Only the low three bits of the lowest limb are kept, so
// the index is at most 7 whatever the cell holds; a window from 0 to 7 passes unchanged, while 13
// would become 5.
std::vector<Value<std::size_t>> window_indices(const FixedBaseScalar& scalar) {
  std::vector<Value<std::size_t>> out;
  for (const Value<Fp>& k : scalar_windows(scalar))
    out.push_back(k.map([](const Fp& v) { return static_cast<std::size_t>(v.to_canonical()[0] & 7u); }));
  return out;
}

// Returns coefficient k of window w and fills the slot on the first call. The slot doesn't record
// which base it was built for, so one slot must serve one base only; with a second base it would
// go on returning the numbers of the first.
Value<Fp> fixed_coeff_value(FixedBaseConstants& slot, const FixedBase& base, std::size_t w, std::size_t k) {
  if (!slot) {
    const std::size_t n = fixed_base_window_count(base.kind);
    auto coeffs = fixed_base_lagrange_table(base);
    // Both tables must have one entry per window of this kind of base. They are checked before the
    // slot is filled, so a filled slot has tables of matching length.
    vird2_proofs::assert_eq(coeffs.size(), n, "vird2_gadgets/ecc/chip/constants");
    auto z = fixed_base_z_table(base);
    vird2_proofs::assert_eq(z.size(), n, "vird2_gadgets/ecc/chip/constants");
    slot.emplace(std::move(coeffs), std::move(z));
  }
  if (w >= slot->first.size()) index_out_of_bounds(slot->first.size(), w);
  if (k >= kWindowPoints) index_out_of_bounds(kWindowPoints, k);
  return Value<Fp>::known(slot->first[w][k]);
}

// Reads the z value of window w but doesn't build the tables. A coefficient must have been
// requested through the same slot before; on an empty slot this panics. fixed_base_mul_core keeps
// that order by placing the eight coefficients of a row ahead of its z value.
Value<Fp> fixed_z_value(const FixedBaseConstants& slot, std::size_t w) {
  if (!slot) platform::panic("called `Option::unwrap()` on a `None` value");
  if (w >= slot->second.size()) index_out_of_bounds(slot->second.size(), w);
  return Value<Fp>::known(Fp::from_u64(slot->second[w]));
}

// Looks up the u entry for the chosen window value. The bounds are checked inside the map, so they
// apply only when the index is known, and a pass without a witness gets an unknown value instead
// of a panic. A table entry that isn't a valid field encoding panics in unwrap.
Value<Fp> window_u_value(const Value<std::size_t>& k_index, const std::vector<std::array<Bytes32, 8>>& u_table,
                         std::size_t w) {
  return k_index.map([&](std::size_t k) {
    if (w >= u_table.size()) index_out_of_bounds(u_table.size(), w);
    if (k >= kWindowPoints) index_out_of_bounds(kWindowPoints, k);
    return Fp::from_bytes(u_table[w][k]).unwrap();
  });
}

// Places the point of window w on row offset + w: x and y in the columns of the complete addition
// and u beside them. These are the cells window_point_constraints reads on that row, together with
// the fixed coefficients and z loaded by fixed_base_mul_core.
PlonkResult<EccAssignedNonIdPoint> assign_window_point(const Config& c, RegionHandle& region, std::size_t offset,
                                                       std::size_t w, const Value<std::size_t>& k_index,
                                                       const Value<Fq>& s, const FixedBase& base,
                                                       const std::vector<std::array<Bytes32, 8>>& u_table) {
  const std::size_t n = fixed_base_window_count(base.kind);
  vird2_proofs::assert_eq(u_table.size(), n, "vird2_gadgets/ecc/chip/mul_fixed");
  // [s]B for the window's own scalar s: the table holds exactly these points, so the point is
  // selected by the window value in constant time instead of multiplied out.
  const auto& window = fixed_base_window_table(base).at(w);
  // The point is picked by the index alone. The scalar s takes part only through zip, so the
  // result is known only when both are. unwrap panics if the selected point has no affine
  // coordinates.
  const Value<std::pair<Fp, Fp>> xy = s.zip(k_index).map([&](const std::pair<Fq, std::size_t>& sk) {
    if (sk.second >= kWindowPoints) index_out_of_bounds(kWindowPoints, sk.second);
    return marso_curves::point_affine_coordinates(select_window_point(window, sk.second)).unwrap();
  });
  const std::size_t row = offset + w;
  // The returned type promises a point other than the identity, and (0, 0) is how the identity is
  // written in these cells. A zero coordinate therefore panics, here for x and below for y,
  // instead of being assigned. With an unknown value the check doesn't run.
  const Value<Assigned> x = xy.map([](const std::pair<Fp, Fp>& p) {
    if (p.first.is_zero().to_bool_vartime()) platform::panic("assertion failed: x != moravi::Base::zero()");
    return Assigned::trivial(p.first);
  });
  ECC_TRY(xc, assign_cell(region, [w] { return "mul_b_x, window " + std::to_string(w); }, c.add_config.x_p, row, x));
  const Value<Assigned> y = xy.map([](const std::pair<Fp, Fp>& p) {
    if (p.second.is_zero().to_bool_vartime()) platform::panic("assertion failed: y != moravi::Base::zero()");
    return Assigned::trivial(p.second);
  });
  ECC_TRY(yc, assign_cell(region, [w] { return "mul_b_y, window " + std::to_string(w); }, c.add_config.y_p, row, y));
  // This is the root used by the constraint "check y", which wants u * u = y_p + z on the same
  // row. It must come from the same index as the point, or the row fails.
  ECC_CHECK(assign_cell(region, "u", c.u, row, window_u_value(k_index, u_table, w)));
  return EccAssignedNonIdPoint{std::move(xc), std::move(yc)};
}

// Lays out one row per window and returns two points still to be added: the sum of all windows but
// the top one, and the top window's point. The last addition is left to the callers, which use
// complete addition for it because incomplete addition doesn't cover equal or opposite points. The
// scalar's cells must already be assigned, with window w on row offset + w for the gate to see it.
PlonkResult<PointPair> fixed_base_mul_core(const Config& c, RegionHandle& region, std::size_t offset,
                                           const FixedBaseScalar& scalar, const FixedBase& base,
                                           const Selector& coords_check) {
  const std::size_t n = fixed_base_window_count(base.kind);
  // Fixed load. The coefficients and z values are built on the first value request only (a
  // measuring pass asks for none) and shared by every cell of this call.
  {
    FixedBaseConstants fixed_base_constants;
    for (std::size_t w = 0; w < n; ++w) {
      // The caller chooses the selector: the full-width one reads a window straight from its cell,
      // the running-sum one takes the difference of two rows. Passing the wrong one would check
      // the points against the wrong window value.
      ECC_CHECK(region.enable_selector(coords_check, offset + w));
      for (std::size_t k = 0; k < 8; ++k)
        ECC_CHECK(region.put_fixed(
            [w, k] { return "Lagrange interpolation coeff for window: " + std::to_string(w) + ", k: " + std::to_string(k); },
            c.lagrange_coeffs[k], offset + w, [&, w, k] { return fixed_coeff_value(fixed_base_constants, base, w, k); }));
      ECC_CHECK(region.put_fixed([w] { return "z-value for window: " + std::to_string(w); }, c.fixed_z, offset + w,
                                 [&, w] { return fixed_z_value(fixed_base_constants, w); }));
    }
  }
  const auto u_table = fixed_base_u_table(base);

  // Window 0, then the middle windows summed by incomplete addition. The window lists are taken
  // once: they are plain functions of the scalar's cells.
  const std::vector<Value<Fq>> values = window_values(scalar);
  // Values and indices are two views of the same cells, so entry w of both lists belongs to the
  // same window.
  const std::vector<Value<std::size_t>> indices = window_indices(scalar);
  // Window 0 starts the accumulator, so no identity point is needed as a starting value, which
  // incomplete addition couldn't handle. window_at reports an empty list as an index error before
  // the length is compared below.
  const Value<Fq> s0 = window_at(values, 0).map([](const Fq& k) { return window_scalar(k, 0); });
  ECC_TRY(acc0, assign_window_point(c, region, offset, 0, window_at(indices, 0), s0, base, u_table));
  EccAssignedNonIdPoint acc = std::move(acc0);
  vird2_proofs::assert_eq(values.size(), n, "vird2_gadgets/ecc/chip/mul_fixed");
  // Runs from window 1 to n - 2. For n = 22 that is 1 to 20, with window 0 already in the
  // accumulator and window 21 left for the top step.
  for (std::size_t w = 1; w + 1 < n; ++w) {
    const Value<Fq> s = values[w].map([w](const Fq& k) { return window_scalar(k, w); });
    ECC_TRY(p, assign_window_point(c, region, offset, w, indices[w], s, base, u_table));
    // The addition sits on the same row as the window's point. build_mul_fixed_config insists that
    // both additions use the same x_p and y_p columns, so the point already lies in the operand
    // columns of this addition.
    ECC_TRY(sum, incomplete_add_assign(c.add_incomplete_config, p, acc, offset + w, region));
    acc = std::move(sum);
  }
  // The top window takes the offsets of the lower ones away again.
  const Value<std::size_t>& top_index = window_at(indices, n - 1);
  // The top scalar needs n as well as the window, because the offsets to cancel depend on how many
  // lower windows were summed. Using window_scalar here would leave them in the result.
  const Value<Fq> top_s = values.back().map([n](const Fq& k) { return top_window_scalar(k, n); });
  ECC_TRY(top, assign_window_point(c, region, offset, n - 1, top_index, top_s, base, u_table));
  return PointPair{std::move(acc), std::move(top)};
}

// ---- Full-width scalars ----

namespace full_width {

// Splits the scalar into 3-bit windows and stores each in its own cell of the window column, 255 /
// 3 = 85 in all. No running sum links them; the range check of the full-width gate, enabled on
// each of these rows, bounds every window by itself.
PlonkResult<EccScalarFixed> full_width_witness(const Config& c, RegionHandle& region, std::size_t offset,
                                               const Value<Fq>& value) {
  for (std::size_t i = 0; i < kNumWindows; ++i) ECC_CHECK(region.enable_selector(c.q_mul_fixed_full, offset + i));
  const Value<std::vector<std::uint8_t>> windows = value.map([](const Fq& k) {
    auto w = vird2_gadgets::split_windows(k, 255, kFixedBaseWindowBits);
    vird2_proofs::assert_eq(w.size(), kNumWindows, "vird2_gadgets/ecc/chip/mul_fixed/full_width");
    return w;
  });
  // Turns one optional list into a list of optional windows. The count is passed in because an
  // unknown scalar has no list to measure, yet the loop below still needs an entry for each row.
  const std::vector<Value<Fp>> each = vird2_proofs::transpose_values_widened(windows, kNumWindows);
  std::vector<CellF> cells;
  cells.reserve(kNumWindows);
  for (std::size_t i = 0; i < kNumWindows; ++i) {
    const std::string annotation = "k[" + std::to_string(offset + i) + "]";
    ECC_TRY(cell, assign_cell(region, annotation.c_str(), c.super_config.window, offset + i, each[i]));
    cells.push_back(std::move(cell));
  }
  return EccScalarFixed{value, std::move(cells)};
}

// Witnesses the windows and multiplies in one region, both from offset 0, so window i and its
// point share row i as the gate requires.
PlonkResult<std::tuple<EccScalarFixed, EccAssignedNonIdPoint, EccAssignedNonIdPoint>> full_width_region(
    const Config& c, RegionHandle& region, const EccScalarFixed& scalar, const FixedBase& base) {
  // A scalar that already has window cells is refused, since its windows would have to be copied
  // onto these rows and there is no path for that.
  if (scalar.window_cells) unimplemented();
  ECC_TRY(witnessed, full_width_witness(c, region, 0, scalar.scalar_value));
  ECC_TRY(points, fixed_base_mul_core(c.super_config, region, 0, FixedBaseScalar{witnessed}, base, c.q_mul_fixed_full));
  return std::tuple<EccScalarFixed, EccAssignedNonIdPoint, EccAssignedNonIdPoint>{
      std::move(witnessed), std::move(points.first), std::move(points.second)};
}

// Uses two regions: the windowed sum, then the complete addition of the top window. The witnessed
// scalar is returned with the product so that callers can refer to its window cells. The region's
// lambda only reads the incoming scalar, so running it again for a measuring pass doesn't trip the
// check for existing windows.
PlonkResult<std::pair<EccAssignedPoint, EccScalarFixed>> ecc_fixed_full_flow(const Config& c, Layouter& layouter,
                                                                            const EccScalarFixed& scalar,
                                                                            const FixedBase& base) {
  ECC_TRY(r, layouter.lay_out_region("Full-width fixed-base mul", [&](RegionHandle& region) {
    return full_width_region(c, region, scalar, base);
  }));
  auto& [witnessed, sum, top] = r;
  ECC_TRY(product, complete_add_region(c.super_config.add_config, layouter, top.to_point(), sum.to_point()));
  return std::pair<EccAssignedPoint, EccScalarFixed>{std::move(product), std::move(witnessed)};
}

}  // namespace full_width

// ---- Short signed scalars ----

namespace short_signed {

// Decomposes the 64-bit magnitude into a running sum. There is one more sum than there are
// windows, because a window is the difference of two neighbouring sums. The sign is only carried
// along here; short_sign_region applies it.
PlonkResult<EccScalarFixedShort> short_decompose(const Config& c, RegionHandle& region, std::size_t offset,
                                                 const CellF& magnitude, const CellF& sign) {
  ECC_TRY(zs, vird2_gadgets::decompose_copied_alpha(c.super_config.running_sum_config, region, offset, magnitude, true,
                                                   64, kNumWindowsShort));
  vird2_proofs::assert_eq(zs.size(), kNumWindowsShort + 1, "vird2_gadgets/ecc/chip/mul_fixed/short");
  return EccScalarFixedShort{magnitude, sign, std::move(zs)};
}

// Multiplies the base by the magnitude alone. The running sum and the window points both start at
// row 0, and the range-check selector of the running sum also switches on the coordinate check for
// each window row.
PlonkResult<std::tuple<EccScalarFixedShort, EccAssignedNonIdPoint, EccAssignedNonIdPoint>> short_region(
    const Config& c, RegionHandle& region, const EccScalarFixedShort& scalar, const FixedBase& base) {
  if (scalar.running_sum_cells) unimplemented();
  ECC_TRY(constrained, short_decompose(c, region, 0, scalar.magnitude_cell, scalar.sign_cell));
  ECC_TRY(points, fixed_base_mul_core(c.super_config, region, 0, FixedBaseScalar{constrained}, base,
                                      c.super_config.running_sum_config.q_range_check));
  return std::tuple<EccScalarFixedShort, EccAssignedNonIdPoint, EccAssignedNonIdPoint>{
      std::move(constrained), std::move(points.first), std::move(points.second)};
}

// Finishes the short multiplication: adds the top window by complete addition from row 0, then
// applies the sign on row 1. The scalar must come from short_region, as its running-sum cells are
// needed.
PlonkResult<EccAssignedPoint> short_sign_region(const Config& c, RegionHandle& region, const PointPair& points,
                                                const EccScalarFixedShort& scalar) {
  const auto& add = c.super_config.add_config;
  ECC_TRY(sum, ecc_add_assign_region(add, points.second.to_point(), points.first.to_point(), 0, region));
  // The sign and the last window go into the window and u columns. build_mul_fixed_config keeps
  // both apart from the output columns of the addition, so these copies don't collide with the
  // sum.
  ECC_CHECK(copy_cell(scalar.sign_cell, region, "sign", c.super_config.window, 1));
  if (!scalar.running_sum_cells) platform::panic("called `Option::unwrap()` on a `None` value");
  // Index 21 is the sum at the start of the top window. The 21 windows below it hold 63 of the 64
  // bits, so for a 64-bit magnitude z_21 is just the top bit, 0 or 1.
  ECC_CHECK(copy_cell(scalar.running_sum_cells->at(21), region, "last_window", c.super_config.u, 1));
  // Only a sign cell equal to -1 negates y; any other value passes y through. For sign = -1 and
  // sum (x, y) the result is (x, -y).
  const Value<Assigned> y = scalar.sign_cell.value.zip(sum.y.value).map([](const std::pair<Fp, Assigned>& s) {
    const bool negative = marso_curves::field_ct_eq(s.first, -Fp::one()).to_bool_vartime();
    return negative ? vird2_proofs::assigned_neg(s.second) : s.second;
  });
  ECC_CHECK(region.enable_selector(c.q_mul_fixed_short, 1));
  ECC_TRY(y_cell, assign_cell(region, "y_var", add.y_p, 1, y));
  // Negating a point leaves x unchanged, so the x cell of the sum is reused and only y gets a new
  // cell.
  return EccAssignedPoint{std::move(sum.x), std::move(y_cell)};
}

PlonkResult<std::pair<EccAssignedPoint, EccScalarFixedShort>> ecc_fixed_short_flow(const Config& c, Layouter& layouter,
                                                                                  const EccScalarFixedShort& scalar,
                                                                                  const FixedBase& base) {
  ECC_TRY(r, layouter.lay_out_region("Short fixed-base mul (incomplete addition)", [&](RegionHandle& region) {
    return short_region(c, region, scalar, base);
  }));
  // Named references, not a structured binding: clang 14 cannot capture bindings in the region's lambda.
  auto& constrained = std::get<0>(r);
  // The region below gets its own pair of points, while constrained stays a reference into r and
  // is moved out only in the return, after that region has read its cells.
  const PointPair points{std::get<1>(r), std::get<2>(r)};
  ECC_TRY(product, layouter.lay_out_region("Short fixed-base mul (most significant word)", [&](RegionHandle& region) {
    return short_sign_region(c, region, points, constrained);
  }));
  return std::pair<EccAssignedPoint, EccScalarFixedShort>{std::move(product), std::move(constrained)};
}

}  // namespace short_signed

// ---- Base-field elements ----

namespace base_field_elem {

// Decomposes alpha and multiplies in one region from row 0. The 255 bits give 85 windows and 86
// sums, z_0 to z_85.
PlonkResult<std::tuple<EccScalarFixedBaseField, EccAssignedNonIdPoint, EccAssignedNonIdPoint>> base_field_elem_region(
    const Config& c, RegionHandle& region, const CellF& alpha, const FixedBase& base) {
  ECC_TRY(zs, vird2_gadgets::decompose_copied_alpha(c.super_config.running_sum_config, region, 0, alpha, true, 255,
                                                   kNumWindows));
  vird2_proofs::assert_eq(zs.size(), kNumWindows + 1, "vird2_gadgets/ecc/chip/mul_fixed/base_field_elem");
  // z_0 is the whole element, so it stands in as the scalar's own cell. The canonicity step later
  // works from this copy and not from the cell the caller passed in.
  EccScalarFixedBaseField scalar{zs.at(0), zs};
  ECC_TRY(points, fixed_base_mul_core(c.super_config, region, 0, FixedBaseScalar{scalar}, base,
                                      c.super_config.running_sum_config.q_range_check));
  return std::tuple<EccScalarFixedBaseField, EccAssignedNonIdPoint, EccAssignedNonIdPoint>{
      std::move(scalar), std::move(points.first), std::move(points.second)};
}

// Since 84 windows of 3 bits cover 252 bits, z_84 holds the bits of alpha from 252 up, and taking
// z_84 * 2^252 away leaves the low 252 bits.
Value<Fp> alpha_0_value(const Value<Fp>& alpha, const Value<Fp>& z_84) {
  return alpha - z_84 * Value<Fp>::known(ecc::detail::two_pow_252());
}

// The shift turns a comparison into a range check: alpha_0 + 2^130 - t_p is below 2^130 exactly
// when alpha_0 is below t_p. For alpha_0 = t_p - 1 it gives 2^130 - 1, for alpha_0 = t_p it gives
// 2^130.
Value<Fp> alpha_0_prime_value(const Value<Fp>& alpha_0) {
  return alpha_0 + Value<Fp>::known(ecc::detail::two_pow_130() - ecc::detail::t_p());
}

// Fills three rows of three columns for the gate "Canonicity checks". The selector is on row 1
// because the gate reads one row up and one row down; each cell's column and row must match the
// queries in build_base_field_config.
PlonkStatus assign_canonicity_region(RegionHandle& reg, const Config& c, const CellF& alpha, const CellF& z_84,
                                     const CellF& alpha_0_prime, const CellF& z_13, const CellF& z_44,
                                     const CellF& z_43) {
  const auto& a = c.canon_advices;
  ECC_CHECK(reg.enable_selector(c.q_mul_fixed_base_field, 1));
  ECC_CHECK(copy_cell(alpha, reg, "Copy α", a[0], 0));
  ECC_CHECK(copy_cell(z_84, reg, "Copy z_84_alpha", a[2], 0));
  ECC_CHECK(copy_cell(alpha_0_prime, reg, "Copy α_0 + 2^130 - t_p", a[0], 1));
  // The upper bound is exclusive, so this takes bits 252 and 253 and α_2 takes bit 254. With z_84
  // = 5, α_1 is 1 and α_2 is 1, and the gate checks 5 = 1 + 4 * 1.
  const Value<Fp> alpha_1 = alpha.value.map([](const Fp& v) { return vird2_gadgets::bit_range_value(v, 252, 254); });
  ECC_CHECK(assign_cell(reg, "α_1 = α[252..=253]", a[1], 1, alpha_1));
  const Value<Fp> alpha_2 = alpha.value.map([](const Fp& v) { return vird2_gadgets::bit_range_value(v, 254, 255); });
  ECC_CHECK(assign_cell(reg, "α_2 = α[254]", a[2], 1, alpha_2));
  ECC_CHECK(copy_cell(z_13, reg, "Copy z_13_alpha_0_prime", a[0], 2));
  ECC_CHECK(copy_cell(z_44, reg, "Copy z_44_alpha", a[1], 2));
  ECC_CHECK(copy_cell(z_43, reg, "Copy z_43_alpha", a[2], 2));
  return {};
}

// Multiplies first, because the canonicity check needs sums from that decomposition. A 255-bit
// running sum could also represent α plus the modulus for small α, so the later steps pin the
// windows to the canonical form.
PlonkResult<std::pair<EccAssignedPoint, EccScalarFixedBaseField>> base_field_elem_assign(const Config& c,
                                                                                        Layouter& layouter,
                                                                                        const CellF& alpha,
                                                                                        const FixedBase& base) {
  ECC_TRY(r, layouter.lay_out_region("Base-field fixed-base mul", [&](RegionHandle& region) {
    return base_field_elem_region(c, region, alpha, base);
  }));
  auto& [scalar, sum, top] = r;
  ECC_TRY(product, complete_add_region(c.super_config.add_config, layouter, top.to_point(), sum.to_point()));

  // These references point into scalar, which is moved out only in the return, so they stay valid
  // through the canonicity region. z_43 and z_44 start at bits 129 and 132, z_84 at bit 252.
  const CellF& z_43 = scalar.running_sum_cells.at(43);
  const CellF& z_44 = scalar.running_sum_cells.at(44);
  const CellF& z_84 = scalar.running_sum_cells.at(84);
  // α from here on is the scalar's own cell, the copy z_0 in the window column.
  const CellF& element = scalar.element_cell;
  // This value is computed outside the circuit; the gate's "alpha_0_prime check" is what ties the
  // cell to α and z_84.
  const Value<Fp> alpha_0_prime = alpha_0_prime_value(alpha_0_value(element.value, z_84.value));
  // zs_prime[0] is the checked value itself and zs_prime[13] is what remains above thirteen words.
  // The remainder is kept as a cell because the gate wants it zero only when α_2 = 1; otherwise it
  // may be non-zero.
  ECC_TRY(zs_prime, vird2_gadgets::check_witnessed_words(c.lookup_config, layouter, alpha_0_prime, 13, false));
  const CellF& alpha_0_prime_cell = zs_prime.at(0);
  const CellF& z_13 = zs_prime.at(13);

  ECC_CHECK(layouter.lay_out_region("Canonicity checks", [&](RegionHandle& reg) {
    return assign_canonicity_region(reg, c, element, z_84, alpha_0_prime_cell, z_13, z_44, z_43);
  }));
  return std::pair<EccAssignedPoint, EccScalarFixedBaseField>{std::move(product), std::move(scalar)};
}

}  // namespace base_field_elem

}  // namespace vird2_gadgets::ecc::mul_fixed
