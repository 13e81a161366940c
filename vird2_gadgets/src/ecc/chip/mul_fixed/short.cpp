// Short signed fixed-base multiplication: the gate "Short fixed-base mul gate".
#include "../gate_util.hpp"

namespace vird2_gadgets::ecc::mul_fixed::short_signed {

using namespace ecc::detail;
using vird2_proofs::Constraint;
using vird2_proofs::GateCells;
using vird2_proofs::SelectedConstraints;

// Ties the result of a signed short multiplication to its sign, on a single row. The last window
// must be a bit and the sign must square to 1. The sign then decides whether y_a is y_p or its
// negation.
Config build_short_config(ConstraintSystem& cs, const mul_fixed::Config& super_config) {
  Config c{cs.new_selector(), super_config};
  vird2_proofs::add_gate(cs, "Short fixed-base mul gate", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.q_mul_fixed_short);
    Expression y_p = rec.query_cell(super_config.add_config.y_p, 0);
    Expression y_a = rec.query_cell(super_config.add_config.y_qr, 0);
    Expression last_window = rec.query_cell(super_config.u, 0);
    Expression sign = rec.query_cell(super_config.window, 0);
    std::vector<Constraint> out;
    out.push_back(named("last_window_check", vird2_proofs::bool_check_expression(last_window)));
    out.push_back(named("sign_check", sign * sign - cst(1)));
    out.push_back(named("y_check", (y_p - y_a) * (y_p + y_a)));
    // With sign = 1 this forces y_a = y_p, with sign = -1 it forces y_a = -y_p; y_check alone
    // would accept either.
    out.push_back(named("negation_check", sign * y_p - y_a));
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  return c;
}

}  // namespace vird2_gadgets::ecc::mul_fixed::short_signed
