// Full-width fixed-base multiplication: the gate "Full-width fixed-base scalar mul".
#include "../gate_util.hpp"

namespace vird2_gadgets::ecc::mul_fixed::full_width {

using namespace ecc::detail;
using vird2_proofs::GateCells;
using vird2_proofs::SelectedConstraints;

// Adds a gate that takes the window straight from its cell on the current row, where the shared
// gate takes a difference of two rows.
Config build_full_width_config(ConstraintSystem& cs, const mul_fixed::Config& super_config) {
  Config c{cs.new_selector(), super_config};
  vird2_proofs::add_gate(cs, "Full-width fixed-base scalar mul", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.q_mul_fixed_full);
    Expression window = rec.query_cell(super_config.window, 0);
    auto out = window_point_constraints(super_config, rec, window);
    // The window must be 0 to 7, the values for which the interpolated x has a table point; no
    // running sum bounds it here.
    out.push_back(named("window range check", vird2_proofs::range_check_expression(window, 8)));
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  return c;
}

}  // namespace vird2_gadgets::ecc::mul_fixed::full_width
