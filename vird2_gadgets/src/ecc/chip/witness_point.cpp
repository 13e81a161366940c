// Point witnessing: the gates "witness point" and "witness non-identity point".
#include "gate_util.hpp"

namespace vird2_gadgets::ecc {

using namespace detail;
using vird2_proofs::Constraint;
using vird2_proofs::GateCells;
using vird2_proofs::SelectedConstraints;

namespace {
// (y^2 - x^3) - b from fresh queries of x and y.
Expression curve_equation(GateCells& rec, const WitnessPointConfig& c) {
  Expression x = rec.query_cell(c.x, 0);
  Expression y = rec.query_cell(c.y, 0);
  return (y * y - (x * x) * x) - cst(curve_b());
}
}  // namespace

// Both gates read the same x and y columns on the current row, so the selector enabled there
// decides whether the identity is allowed.
WitnessPointConfig witness_point_configure(ConstraintSystem& cs, const Column& x, const Column& y) {
  WitnessPointConfig c;
  c.q_point = cs.new_selector();
  c.q_point_non_id = cs.new_selector();
  c.x = x;
  c.y = y;
  vird2_proofs::add_gate(cs, "witness point", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.q_point);
    Expression xq = rec.query_cell(c.x, 0);
    Expression yq = rec.query_cell(c.y, 0);
    std::vector<Constraint> out;
    // Off the curve this forces x = 0 and the next constraint forces y = 0, so (0, 0) is the one
    // pair accepted without satisfying the equation.
    out.push_back(named("x == 0 v on_curve", (q * xq) * curve_equation(rec, c)));
    out.push_back(named("y == 0 v on_curve", (q * yq) * curve_equation(rec, c)));
    return out;
  });
  vird2_proofs::add_gate(cs, "witness non-identity point", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.q_point_non_id);
    std::vector<Constraint> out;
    // There is no x or y factor here, so (0, 0) leaves -b and is rejected for a nonzero b.
    out.push_back(named("on_curve", curve_equation(rec, c)));
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  return c;
}

}  // namespace vird2_gadgets::ecc
