// Configuration shared by the three fixed-base multiplications and its window-coordinate checks.
#include <algorithm>

#include "../gate_util.hpp"
#include "platform/panic.hpp"

namespace vird2_gadgets::ecc::mul_fixed {

using namespace ecc::detail;
using vird2_proofs::Constraint;
using vird2_proofs::GateCells;
using vird2_proofs::SelectedConstraints;

// Builds the checks that tie a row's point to its window value w. Callers pass w as an expression,
// so the same checks serve a plain cell and a running-sum difference.
std::vector<Constraint> window_point_constraints(const Config& c, GateCells& rec, const Expression& w) {
  Expression y_p = rec.query_cell(c.add_config.y_p, 0);
  Expression x_p = rec.query_cell(c.add_config.x_p, 0);
  Expression z = rec.query_cell(c.fixed_z, 0);
  Expression u = rec.query_cell(c.u, 0);
  Expression x_interpolation = cst(0);
  // Evaluates the fixed polynomial c_0 + c_1 w + ... at the window: w = 2 gives c_0 + 2 c_1 + 4
  // c_2 and so on.
  for (std::size_t k = 0; k < c.lagrange_coeffs.size(); ++k) {
    Expression power = cst(1);
    for (std::size_t i = 0; i < k; ++i) power = power * w;
    x_interpolation = x_interpolation + power * rec.query_cell(c.lagrange_coeffs[k], 0);
  }
  std::vector<Constraint> out;
  out.push_back(named("check x", x_interpolation - x_p));
  // The x coordinate and the curve equation still allow both y and -y. This check drops a
  // candidate for which y_p + z has no square root.
  out.push_back(named("check y", (u * u - y_p) - z));
  out.push_back(named("on-curve", (y_p * y_p - (x_p * x_p) * x_p) - cst(curve_b())));
  return out;
}

Config build_mul_fixed_config(ConstraintSystem& cs, const std::array<Column, 8>& lagrange_coeffs,
                              const Column& window, const Column& u, const CompleteAddConfig& add_config,
                              const IncompleteAddConfig& add_incomplete_config) {
  cs.enable_copy_constraints(window);
  cs.enable_copy_constraints(u);
  const Selector q_running_sum = cs.new_selector();
  Config c;
  c.running_sum_config = setup_running_sum(cs, q_running_sum, window);
  c.lagrange_coeffs = lagrange_coeffs;
  c.fixed_z = cs.new_fixed_column();
  c.window = window;
  c.u = u;
  c.add_config = add_config;
  c.add_incomplete_config = add_incomplete_config;
  // Window points are written and checked in the columns of add but consumed by add_incomplete, so
  // both must name the same x_p and y_p.
  if (!(add_config.x_p == add_incomplete_config.x_p) || !(add_config.y_p == add_incomplete_config.y_p))
    platform::panic("assertion `left == right` failed: add and add_incomplete are used internally in mul_fixed.");
  for (const Column& col : {window, u})
    if (col == add_config.x_qr || col == add_config.y_qr)
      platform::panic("assertion `left != right` failed: Do not overlap with output columns of add.");

  vird2_proofs::add_gate(cs, "Running sum coordinates check", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.running_sum_config.q_range_check);
    Expression w_cur = rec.query_cell(window, 0);
    Expression w_next = rec.query_cell(window, 1);
    // Reads the row below as well, so n windows need n + 1 sums in the window column. With 29
    // above 3 the word is 5.
    Expression word = w_cur - scale(w_next, 8);
    return SelectedConstraints{std::move(q), window_point_constraints(c, rec, word)};
  });
  return c;
}

}  // namespace vird2_gadgets::ecc::mul_fixed
