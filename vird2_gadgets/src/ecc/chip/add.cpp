// Complete addition: the gate "complete addition".
#include "gate_util.hpp"

namespace vird2_gadgets::ecc {

using namespace detail;
using vird2_proofs::Constraint;
using vird2_proofs::GateCells;
using vird2_proofs::SelectedConstraints;

// Builds the gate that constrains R = P + Q for every pair of inputs, including doubling, inverses
// and the identity written as (0, 0). One row holds P, Q, the slope and four helper values, and
// the next row holds R. The helpers act as inverses that switch constraints off: a product such as
// h * al is 1 when h is nonzero and the prover supplies its inverse, and is 0 whenever h is 0.
CompleteAddConfig complete_add_configure(ConstraintSystem& cs, const Column& x_p, const Column& y_p,
                                         const Column& x_qr, const Column& y_qr, const Column& lambda,
                                         const Column& alpha, const Column& beta, const Column& gamma,
                                         const Column& delta) {
  for (const Column& c : {x_p, y_p, x_qr, y_qr}) cs.enable_copy_constraints(c);
  CompleteAddConfig c{cs.new_selector(), lambda, x_p, y_p, x_qr, y_qr, alpha, beta, gamma, delta};
  vird2_proofs::add_gate(cs, "complete addition", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.q_add);
    Expression xp = rec.query_cell(c.x_p, 0);
    Expression yp = rec.query_cell(c.y_p, 0);
    Expression xq = rec.query_cell(c.x_qr, 0);
    Expression yq = rec.query_cell(c.y_qr, 0);
    // R reuses Q's columns one row down, so the assignment code must write the result at offset +
    // 1.
    Expression xr = rec.query_cell(c.x_qr, 1);
    Expression yr = rec.query_cell(c.y_qr, 1);
    Expression lam = rec.query_cell(c.lambda, 0);
    Expression al = rec.query_cell(c.alpha, 0);
    Expression be = rec.query_cell(c.beta, 0);
    Expression ga = rec.query_cell(c.gamma, 0);
    Expression de = rec.query_cell(c.delta, 0);

    Expression h = xq - xp;
    Expression n = xp - xr;
    Expression l = yq + yp;
    Expression m = h * al;
    Expression o = xp * be;
    Expression t = xq * ga;
    Expression d = l * de;
    auto one = [] { return cst(1); };

    std::vector<Constraint> out;
    // With different x coordinates h is nonzero, so lam must be the chord slope; with equal ones
    // this vanishes and constraint 2 demands the tangent.
    out.push_back(named("1", h * (h * lam - (yq - yp))));
    // 2 and 3 are constant factors on the left, not scalings: the tree enters the verifying key.
    out.push_back(named("2", (one() - m) * ((cst(2) * yp) * lam - cst(3) * (xp * xp))));
    // The addition formula applies when both x are nonzero and either the x coordinates differ
    // (3a, 3b) or y_q is not -y_p (3c, 3d), which covers doubling.
    out.push_back(named("3a", ((xp * xq) * h) * (((lam * lam - xp) - xq) - xr)));
    out.push_back(named("3b", ((xp * xq) * h) * ((lam * n - yp) - yr)));
    out.push_back(named("3c", ((xp * xq) * l) * (((lam * lam - xp) - xq) - xr)));
    out.push_back(named("3d", ((xp * xq) * l) * ((lam * n - yp) - yr)));
    // If x_p is 0, then o is 0 whatever beta holds, and R must equal Q. The 5a and 5b pair does
    // the same for x_q and P.
    out.push_back(named("4a", (one() - o) * (xr - xq)));
    out.push_back(named("4b", (one() - o) * (yr - yq)));
    out.push_back(named("5a", (one() - t) * (xr - xp)));
    out.push_back(named("5b", (one() - t) * (yr - yp)));
    // For Q = -P both h and l are 0, so the factor is 1 and R must be (0, 0).
    out.push_back(named("6a", ((one() - m) - d) * xr));
    out.push_back(named("6b", ((one() - m) - d) * yr));
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  return c;
}

std::array<Column, 2> complete_add_output_columns(const CompleteAddConfig& c) { return {c.x_qr, c.y_qr}; }

}  // namespace vird2_gadgets::ecc
