// Full-width fixed-base multiplication: the gate "Full-width fixed-base scalar mul".
#include "../gate_util.hpp"

namespace vird2_gadgets::ecc::mul_fixed::full_width {

using namespace ecc::detail;
using vird2_proofs::GateQueryRecorder;
using vird2_proofs::SelectorGuarded;

Config configure(ConstraintSystem& cs, const mul_fixed::Config& super_config) {
  Config c{cs.new_selector(), super_config};
  vird2_proofs::declare_gate(cs, "Full-width fixed-base scalar mul", [&](GateQueryRecorder& rec) {
    Expression q = rec.query_gate_selector(c.q_mul_fixed_full);
    Expression window = rec.query_cell(super_config.window, 0);
    auto out = window_coordinate_constraints(super_config, rec, window);
    out.push_back(named("window range check", vird2_proofs::range_check_expression(window, 8)));
    return SelectorGuarded{std::move(q), std::move(out)};
  });
  return c;
}

}  // namespace vird2_gadgets::ecc::mul_fixed::full_width
