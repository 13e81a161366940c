// Variable-base scalar multiplication: configuration and the gate "LSB check".
#include <algorithm>

#include "../gate_util.hpp"
#include "platform/panic.hpp"
#include "vird2_proofs/arithmetic.hpp"

namespace vird2_gadgets::ecc::mul {

using namespace ecc::detail;
using vird2_proofs::Constraint;
using vird2_proofs::GateCells;
using vird2_proofs::SelectedConstraints;

namespace {
// Configuration mistakes panic at once with both columns printed, so a wrong column layout stops
// the build of the circuit instead of reaching a proof.
void assert_columns_eq(const Column& a, const Column& b, const char* message) {
  if (!(a == b))
    platform::panic(std::string("assertion `left == right` failed: ") + message + "\n  left: " +
                    vird2_proofs::debug(a) + "\n right: " + vird2_proofs::debug(b));
}
}  // namespace

// Builds the parts of the multiplication over ten advice columns. The hi and lo halves both
// receive a[0] and a[1], and a[9] goes to the hi half as well as to the complete-addition part, so
// reordering the array changes which parts share a column. The checks at the end catch some wrong
// layouts.
Config Config::configure(ConstraintSystem& cs, const CompleteAddConfig& add_config,
                         const LookupRangeCheckConfig& lookup_config, const std::array<Column, 10>& a) {
  Config c;
  c.add_config = add_config;
  c.hi_config = incomplete::Config<kNumBitsHi>::create(cs, a[9], a[3], a[0], a[1], a[4], a[5]);
  c.lo_config = incomplete::Config<kNumBitsLo>::create(cs, a[6], a[7], a[0], a[1], a[8], a[2]);
  c.complete_config = complete::Config::configure(cs, a[9], add_config);
  c.overflow_config = overflow::Config::configure(cs, lookup_config, {a[6], a[7], a[8]});
  c.q_mul_lsb = cs.new_selector();

  vird2_proofs::add_gate(cs, "LSB check", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.q_mul_lsb);
    Expression z_1 = rec.query_cell(c.complete_config.z_complete, 0);
    Expression z_0 = rec.query_cell(c.complete_config.z_complete, 1);
    Expression x = rec.query_cell(add_config.x_p, 0);
    Expression y = rec.query_cell(add_config.y_p, 0);
    Expression base_x = rec.query_cell(add_config.x_p, 1);
    Expression base_y = rec.query_cell(add_config.y_p, 1);
    // Each step of the running sum doubles and adds a bit, so the last bit is z_0 - 2 z_1: with
    // z_1 = 5 and z_0 = 11 it is 1.
    Expression lsb = z_0 - scale(z_1, 2);
    std::vector<Constraint> out;
    out.push_back(named("bool_check", vird2_proofs::bool_check_expression(lsb)));
    // With lsb = 1 the point must be (0, 0), so nothing is corrected. With lsb = 0 it must be
    // (base_x, -base_y), the negated base, which takes one base away again.
    out.push_back(named("lsb_x", vird2_proofs::conditional_select_expression(lsb, x, x - base_x)));
    out.push_back(named("lsb_y", vird2_proofs::conditional_select_expression(lsb, y, y + base_y)));
    return SelectedConstraints{std::move(q), std::move(out)};
  });

  assert_columns_eq(c.hi_config.double_and_add.x_p, c.lo_config.double_and_add.x_p,
                    "x_p is shared across hi and lo halves.");
  assert_columns_eq(c.hi_config.y_p, c.lo_config.y_p, "y_p is shared across hi and lo halves.");
  const auto outputs = complete_add_output_columns(add_config);
  auto in_outputs = [&](const Column& col) { return std::find(outputs.begin(), outputs.end(), col) != outputs.end(); };
  // z and lambda_1 must stay out of the columns where complete addition puts its result, or two
  // different values could claim one cell.
  auto check = [&](const Column& z, const Column& lambda_1) {
    if (in_outputs(z)) platform::panic("incomplete config z cannot overlap with complete addition columns.");
    if (in_outputs(lambda_1)) platform::panic("incomplete config lambda1 cannot overlap with complete addition columns.");
  };
  check(c.hi_config.z, c.hi_config.double_and_add.lambda_1);
  check(c.lo_config.z, c.lo_config.double_and_add.lambda_1);
  return c;
}

}  // namespace vird2_gadgets::ecc::mul
