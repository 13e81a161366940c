// Base-field-element fixed-base multiplication: the gate "Canonicity checks".
#include <algorithm>

#include "../gate_util.hpp"
#include "platform/panic.hpp"

namespace vird2_gadgets::ecc::mul_fixed::base_field_elem {

using namespace ecc::detail;
using vird2_proofs::Constraint;
using vird2_proofs::GateCells;
using vird2_proofs::SelectedConstraints;

// Builds the gate that ties the running sum of α to its canonical form. Its selector belongs on
// the middle of three rows, the layout assign_canonicity_region writes.
Config build_base_field_config(ConstraintSystem& cs, const std::array<Column, 3>& canon_advices,
                               const LookupRangeCheckConfig& lookup_config, const mul_fixed::Config& super_config) {
  for (const Column& a : canon_advices) cs.enable_copy_constraints(a);
  Config c{cs.new_selector(), canon_advices, lookup_config, super_config};
  const auto incomplete = incomplete_add_columns(super_config.add_incomplete_config);
  for (const Column& a : canon_advices)
    if (std::find(incomplete.begin(), incomplete.end(), a) != incomplete.end())
      platform::panic("Deconflict canon_advice columns with incomplete addition columns.");
  vird2_proofs::add_gate(cs, "Canonicity checks", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.q_mul_fixed_base_field);
    Expression alpha = rec.query_cell(canon_advices[0], -1);
    Expression z_84 = rec.query_cell(canon_advices[2], -1);
    Expression alpha_0 = alpha - scale(z_84, two_pow_252());
    Expression alpha_1 = rec.query_cell(canon_advices[1], 0);
    Expression alpha_2 = rec.query_cell(canon_advices[2], 0);
    Expression alpha_0_prime = rec.query_cell(canon_advices[0], 0);
    Expression z_13 = rec.query_cell(canon_advices[0], 1);
    Expression z_44 = rec.query_cell(canon_advices[1], 1);
    Expression z_43 = rec.query_cell(canon_advices[2], 1);
    // z_44 holds the bits of alpha from 132 up and z_84 those from 252 up, so the difference is
    // bits 132 to 251, 120 bits in all.
    Expression alpha_0_hi_120 = z_44 - z_84 * cst(two_pow_120());
    // This is window 43, bits 129 to 131. A value of 0 or 1 means that bits 130 and 131 are clear.
    Expression a_43 = z_43 - scale(z_44, 8);
    std::vector<Constraint> out;
    // The first four constraints carry the factor alpha_2 and vanish when bit 254 is clear. When
    // it is set, alpha_1 = 0 and the next two leave alpha_0 below 2^130, and z_13 = 0 then bounds
    // the shifted value.
    out.push_back(named("MSB = 1 => alpha_1 = 0", alpha_2 * alpha_1));
    out.push_back(named("MSB = 1 => alpha_0_hi_120 = 0", alpha_2 * alpha_0_hi_120));
    out.push_back(named("MSB = 1 => a_43 = 0 or 1", alpha_2 * vird2_proofs::bool_check_expression(a_43)));
    out.push_back(named("MSB = 1 => z_13_alpha_0_prime = 0", alpha_2 * z_13));
    out.push_back(named("alpha_1_range_check", vird2_proofs::range_check_expression(alpha_1, 4)));
    out.push_back(named("alpha_2_range_check", vird2_proofs::bool_check_expression(alpha_2)));
    // Both pieces are range checked above, so z_84 splits in one way only: 6 can be just alpha_1 =
    // 2 and alpha_2 = 1.
    out.push_back(named("z_84_alpha_check", z_84 - (alpha_1 + scale(alpha_2, 4))));
    out.push_back(named("alpha_0_prime check", alpha_0_prime - ((alpha_0 + cst(two_pow_130())) - cst(t_p()))));
    return SelectedConstraints{std::move(q), std::move(out)};
  });
  return c;
}

}  // namespace vird2_gadgets::ecc::mul_fixed::base_field_elem
