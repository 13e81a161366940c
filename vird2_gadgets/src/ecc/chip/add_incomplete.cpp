// Incomplete addition: the gate "incomplete addition".
#include "gate_util.hpp"

namespace vird2_gadgets::ecc {

using namespace detail;
using vird2_proofs::Constraint;
using vird2_proofs::GateCells;
using vird2_proofs::SelectedConstraints;

// Builds a cheaper addition gate without slope or inverse columns, which fixes R = P + Q only for
// operands with different x coordinates, reading P and Q from one row and R from the next row of
// Q's columns.
IncompleteAddConfig incomplete_add_configure(ConstraintSystem& cs, const Column& x_p, const Column& y_p,
                                             const Column& x_qr, const Column& y_qr) {
  for (const Column& c : {x_p, y_p, x_qr, y_qr}) cs.enable_copy_constraints(c);
  IncompleteAddConfig c{cs.new_selector(), x_p, y_p, x_qr, y_qr};
  vird2_proofs::add_gate(cs, "incomplete addition", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.q_add_incomplete);
    Expression xp = rec.query_cell(c.x_p, 0);
    Expression yp = rec.query_cell(c.y_p, 0);
    Expression xq = rec.query_cell(c.x_qr, 0);
    Expression yq = rec.query_cell(c.y_qr, 0);
    Expression xr = rec.query_cell(c.x_qr, 1);
    Expression yr = rec.query_cell(c.y_qr, 1);
    std::vector<Constraint> out;
    // This is x_r = slope^2 - x_p - x_q multiplied by (x_p - x_q)^2 to clear the division. With P
    // = Q every term here and in y_r is zero, so R would be unconstrained; callers must rule out
    // equal x.
    out.push_back(named("x_r", (((xr + xq) + xp) * (xp - xq)) * (xp - xq) - (yp - yq) * (yp - yq)));
    out.push_back(named("y_r", (yr + yq) * (xp - xq) - (yp - yq) * (xq - xr)));
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  return c;
}

std::array<Column, 4> incomplete_add_columns(const IncompleteAddConfig& c) { return {c.x_p, c.y_p, c.x_qr, c.y_qr}; }

}  // namespace vird2_gadgets::ecc
