// Incomplete double-and-add ladder of variable-base multiplication: its three gates.
#include "../gate_util.hpp"

namespace vird2_gadgets::ecc::mul::incomplete {

using namespace ecc::detail;
using vird2_proofs::Constraint;
using vird2_proofs::GateCells;
using vird2_proofs::Rotation;
using vird2_proofs::SelectedConstraints;

namespace {

// Column set of one ladder with the expressions its gates share. There is no y_a column: y is
// rebuilt from the two slopes and the x-coordinates of a row.
struct Half {
  Column z, x_a, x_p, y_p, lambda_1, lambda_2;

  // lambda_1^2 - x_a - x_p
  Expression x_out(GateCells& rec, Rotation r) const {
    Expression xa = rec.query_cell(x_a, r);
    Expression xp = rec.query_cell(x_p, r);
    Expression l1 = rec.query_cell(lambda_1, r);
    return (l1 * l1 - xa) - xp;
  }
  // ((lambda_1 + lambda_2) * (x_a - x_out)) / 2
  Expression y_a(GateCells& rec, Rotation r) const {
    Expression xa = rec.query_cell(x_a, r);
    Expression l1 = rec.query_cell(lambda_1, r);
    Expression l2 = rec.query_cell(lambda_2, r);
    // lambda_1 + lambda_2 equals 2 y_a / (x_a - x_out) for a correct step, so this product is
    // twice y_a.
    Expression twice = (l1 + l2) * (xa - x_out(rec, r));
    return scale(std::move(twice), Fp::from_u64(2).invert().unwrap());
  }
  // Constraints of one double-and-add step. The caller supplies the next y because only the last
  // step reads it from a cell.
  void loop_constraints(GateCells& rec, const Expression& y_a_next, std::vector<Constraint>& out) const {
    Expression z_cur = rec.query_cell(z, 0);
    Expression z_prev = rec.query_cell(z, -1);
    Expression xa_cur = rec.query_cell(x_a, 0);
    Expression xa_next = rec.query_cell(x_a, 1);
    Expression xp_cur = rec.query_cell(x_p, 0);
    Expression yp_cur = rec.query_cell(y_p, 0);
    Expression l1 = rec.query_cell(lambda_1, 0);
    Expression l2 = rec.query_cell(lambda_2, 0);
    Expression ya_cur = y_a(rec, 0);
    Expression xo_cur = x_out(rec, 0);
    // On the first step, z_prev is the starting sum copied to the row above.
    Expression k = z_cur - scale(z_prev, 2);
    out.push_back(named("bool_check", vird2_proofs::bool_check_expression(k)));
    // Slope equation for adding the signed base: 2k - 1 is 1 for k = 1 and -1 for k = 0, which
    // replaces a separate cell for the signed y.
    out.push_back(named("gradient_1", (l1 * (xa_cur - xp_cur) - ya_cur) + (scale(k, 2) - cst(1)) * yp_cur));
    out.push_back(named("secant_line", ((l2 * l2 - xa_next) - xo_cur) - xa_cur));
    // Says that y_new = lambda_2 (x_a - x_new) - y_a, linking this row to the next.
    out.push_back(named("gradient_2", (l2 * (xa_cur - xa_next) - ya_cur) - y_a_next));
  }
};

}  // namespace

Columns create_columns(ConstraintSystem& cs, const Column& z, const Column& x_a, const Column& x_p,
                       const Column& y_p, const Column& lambda_1, const Column& lambda_2) {
  // z and lambda_1 receive copied cells, namely the starting sum and the starting y.
  cs.enable_copy_constraints(z);
  cs.enable_copy_constraints(lambda_1);
  Columns c;
  c.q_mul_1 = cs.new_selector();
  c.q_mul_2 = cs.new_selector();
  c.q_mul_3 = cs.new_selector();
  c.z = z;
  c.double_and_add = {x_a, x_p, lambda_1, lambda_2};
  c.y_p = y_p;
  const Half h{z, x_a, x_p, y_p, lambda_1, lambda_2};

  vird2_proofs::add_gate(cs, "q_mul_1 == 1 checks", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.q_mul_1);
    // Read one row ahead: this gate is on the row before the first step, where lambda_1 holds the
    // copied starting y.
    Expression ya_next = h.y_a(rec, 1);
    Expression l1 = rec.query_cell(lambda_1, 0);
    std::vector<Constraint> out;
    out.push_back(named("init y_a", l1 - ya_next));
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  vird2_proofs::add_gate(cs, "q_mul_2 == 1 checks", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.q_mul_2);
    Expression ya_next = h.y_a(rec, 1);
    Expression xp_cur = rec.query_cell(x_p, 0);
    Expression xp_next = rec.query_cell(x_p, 1);
    Expression yp_cur = rec.query_cell(y_p, 0);
    Expression yp_next = rec.query_cell(y_p, 1);
    std::vector<Constraint> out;
    // Ties the base point of each step to that of the following row, so the whole ladder uses a
    // single point.
    out.push_back(named("x_p_check", xp_cur - xp_next));
    out.push_back(named("y_p_check", yp_cur - yp_next));
    h.loop_constraints(rec, ya_next, out);
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  vird2_proofs::add_gate(cs, "q_mul_3 == 1 checks", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.q_mul_3);
    // No step follows the last row, so the next y comes from the lambda_1 cell where assign_ladder
    // stores the result.
    Expression ya_final = rec.query_cell(lambda_1, 1);
    std::vector<Constraint> out;
    h.loop_constraints(rec, ya_final, out);
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  return c;
}

}  // namespace vird2_gadgets::ecc::mul::incomplete
