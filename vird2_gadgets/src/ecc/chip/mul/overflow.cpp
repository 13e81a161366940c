// Overflow check of variable-base multiplication: the gate "overflow checks".
#include "../gate_util.hpp"

namespace vird2_gadgets::ecc::mul::overflow {

using namespace ecc::detail;
using vird2_proofs::Constraint;
using vird2_proofs::GateCells;
using vird2_proofs::SelectedConstraints;

// The gate spans three rows and its selector sits on the middle one, so it can't be enabled on the
// first row of a region.
Config Config::configure(ConstraintSystem& cs, const LookupRangeCheckConfig& lookup_config,
                         const std::array<Column, 3>& advices) {
  for (const Column& a : advices) cs.enable_copy_constraints(a);
  Config c{cs.new_selector(), lookup_config, advices};
  vird2_proofs::add_gate(cs, "overflow checks", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.q_mul_overflow);
    auto one = [] { return cst(1); };
    Expression p124 = cst(two_pow_124());
    // 2^130 stays the product of two constants.
    Expression p130 = cst(two_pow_124()) * cst(64);
    Expression tq = cst(t_q());

    Expression z_0 = rec.query_cell(advices[0], -1);
    Expression z_130 = rec.query_cell(advices[0], 0);
    Expression eta = rec.query_cell(advices[0], 1);
    Expression k_254 = rec.query_cell(advices[1], -1);
    Expression alpha = rec.query_cell(advices[1], 0);
    Expression s_minus_lo_130 = rec.query_cell(advices[1], 1);
    Expression s = rec.query_cell(advices[2], 0);

    std::vector<Constraint> out;
    // Here p130 is 2^124 * 64 = 2^130, so s equals alpha when k_254 = 0 and alpha + 2^130 when
    // k_254 = 1.
    out.push_back(named("s_check", s - (alpha + k_254 * p130)));
    out.push_back(named("recovery", (z_0 - alpha) - tq));
    // Applies only for k_254 = 1: z_130 must then be exactly 2^124, and the next constraint forces
    // s_minus_lo_130 to zero.
    out.push_back(named("lo_zero", k_254 * (z_130 - p124)));
    out.push_back(named("s_minus_lo_130_check", k_254 * s_minus_lo_130));
    // Applies only for k_254 = 0. A non-zero z_130 satisfies it with eta as its inverse; for z_130
    // = 0 the middle factor is 1 whatever eta is, so s_minus_lo_130 must be zero.
    out.push_back(named("canonicity", ((one() - k_254) * (one() - z_130 * eta)) * s_minus_lo_130));
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  return c;
}

}  // namespace vird2_gadgets::ecc::mul::overflow
