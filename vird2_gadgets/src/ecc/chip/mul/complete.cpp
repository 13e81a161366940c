// Complete bits of variable-base multiplication: the gate that decomposes them.
#include "../gate_util.hpp"

namespace vird2_gadgets::ecc::mul::complete {

using namespace ecc::detail;
using vird2_proofs::Constraint;
using vird2_proofs::GateCells;
using vird2_proofs::SelectedConstraints;

// The gate sits on the middle one of three rows of z_complete: previous sum above, base.y on the
// row itself, next sum below. assign_complete_bits lays out its cells to match.
Config Config::configure(ConstraintSystem& cs, const Column& z_complete, const CompleteAddConfig& add_config) {
  cs.enable_copy_constraints(z_complete);
  Config c{cs.new_selector(), z_complete, add_config};
  vird2_proofs::add_gate(cs, "Decompose scalar for complete bits of variable-base mul", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.q_mul_decompose_var);
    Expression z_prev = rec.query_cell(z_complete, -1);
    Expression z_next = rec.query_cell(z_complete, 1);
    Expression base_y = rec.query_cell(z_complete, 0);
    Expression y_p = rec.query_cell(add_config.y_p, -1);
    // The 2 is a constant factor on the left, not a scaling.
    Expression k = z_next - cst(2) * z_prev;
    std::vector<Constraint> out;
    // From z_prev = 5, a z_next of 10 or 11 gives k = 0 or 1 and passes; 12 gives 2 and fails.
    out.push_back(named("bool_check", vird2_proofs::bool_check_expression(k)));
    // For k = 1 this forces y_p = base_y, for k = 0 it forces y_p = -base_y.
    out.push_back(named("y_switch", vird2_proofs::conditional_select_expression(k, base_y - y_p, base_y + y_p)));
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  return c;
}

}  // namespace vird2_gadgets::ecc::mul::complete
