// The chip's configure step and the diagnostic forms of its configurations.
#include "vird2_gadgets/ecc/chip/config.hpp"

#include "gate_util.hpp"

namespace vird2_gadgets::ecc {

// Wires the ten advice columns into the gates of the elliptic curve chip and renders the resulting
// configurations as text. The configure step builds point witnessing and the two additions first,
// because variable-base and fixed-base multiplication take those addition configurations as
// inputs. Gates share columns, and their selectors decide which of them apply on a row. The debug
// functions nest the same way as the configurations, each calling the ones for its parts, and the
// chip's own debug text embeds the result.
EccConfig ecc_configure(ConstraintSystem& cs, const std::array<Column, 10>& a,
                        const std::array<Column, 8>& lagrange_coeffs, const LookupRangeCheckConfig& range_check) {
  EccConfig c;
  c.advices = a;
  c.witness_point = witness_point_configure(cs, a[0], a[1]);
  // The calls create selectors and gates as they run, so their order is part of the circuit
  // definition; moving one changes the constraint system even when the columns stay the same.
  c.add_incomplete = incomplete_add_configure(cs, a[0], a[1], a[2], a[3]);
  // Shares a[0] to a[3] with incomplete addition, so P, Q and R use the same columns in both
  // gates. The slope and its helpers take a[4] to a[8].
  c.add = complete_add_configure(cs, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
  c.mul = mul::Config::configure(cs, c.add, range_check, a);
  // Built once and passed to all three fixed-base variants below, so they share its columns and
  // the addition configurations it was given. It must therefore follow both additions.
  const mul_fixed::Config super_config = mul_fixed::build_mul_fixed_config(cs, lagrange_coeffs, a[4], a[5], c.add, c.add_incomplete);
  c.mul_fixed_full = mul_fixed::full_width::build_full_width_config(cs, super_config);
  c.mul_fixed_short = mul_fixed::short_signed::build_short_config(cs, super_config);
  // The three advice columns given here also hold beta, gamma and delta of complete addition, so
  // rows using both must not overlap in them.
  c.mul_fixed_base_field = mul_fixed::base_field_elem::build_base_field_config(cs, {a[6], a[7], a[8]}, range_check, super_config);
  c.lookup_config = range_check;
  return c;
}

namespace {
using vird2_proofs::debug;
// Every field but the first brings its own leading separator. For example, field("x", "1", true) +
// field("y", "2") gives "x: 1, y: 2", so exactly the first call in a struct must pass true.
std::string field(const char* name, const std::string& v, bool first = false) {
  return std::string(first ? "" : ", ") + name + ": " + v;
}
template <class T>
std::string list(const T& items) {
  std::string s = "[";
  // The separator goes before each item except the first, so an empty list prints as [].
  for (std::size_t i = 0; i < items.size(); ++i) s += (i ? ", " : "") + debug(items[i]);
  return s + "]";
}
// Serves both the hi and lo halves of variable-base multiplication, which may differ in N. N
// itself is not printed, so the text does not tell them apart; the caller's field name does.
template <std::size_t N>
std::string debug_incomplete(const mul::incomplete::Config<N>& c) {
  const auto& d = c.double_and_add;
  return "Config { " + field("q_mul_1", debug(c.q_mul_1), true) + field("q_mul_2", debug(c.q_mul_2)) +
         field("q_mul_3", debug(c.q_mul_3)) + field("z", debug(c.z)) +
         field("double_and_add", "DoubleAndAdd { " + field("x_a", debug(d.x_a), true) + field("x_p", debug(d.x_p)) +
                                     field("lambda_1", debug(d.lambda_1)) + field("lambda_2", debug(d.lambda_2)) +
                                     " }") +
         field("y_p", debug(c.y_p)) + " }";
}
}  // namespace

std::string debug(const WitnessPointConfig& c) {
  return "Config { " + field("q_point", debug(c.q_point), true) + field("q_point_non_id", debug(c.q_point_non_id)) +
         field("x", debug(c.x)) + field("y", debug(c.y)) + " }";
}
std::string debug(const IncompleteAddConfig& c) {
  return "Config { " + field("q_add_incomplete", debug(c.q_add_incomplete), true) + field("x_p", debug(c.x_p)) +
         field("y_p", debug(c.y_p)) + field("x_qr", debug(c.x_qr)) + field("y_qr", debug(c.y_qr)) + " }";
}
std::string debug(const CompleteAddConfig& c) {
  // The labels are literal strings, not derived from the members, so renaming or adding a field
  // means editing this text by hand.
  return "Config { " + field("q_add", debug(c.q_add), true) + field("lambda", debug(c.lambda)) +
         field("x_p", debug(c.x_p)) + field("y_p", debug(c.y_p)) + field("x_qr", debug(c.x_qr)) +
         field("y_qr", debug(c.y_qr)) + field("alpha", debug(c.alpha)) + field("beta", debug(c.beta)) +
         field("gamma", debug(c.gamma)) + field("delta", debug(c.delta)) + " }";
}
std::string debug(const mul::complete::Config& c) {
  // The complete addition configuration is printed in full here and again by the enclosing
  // multiplication configuration, since each holds its own.
  return "Config { " + field("q_mul_decompose_var", debug(c.q_mul_decompose_var), true) +
         field("z_complete", debug(c.z_complete)) + field("add_config", debug(c.add_config)) + " }";
}
// The overflow part is written inline instead of through an overload. The lookup configuration's
// debug is qualified because the overloads in this namespace hide the outer one from ordinary name
// lookup.
std::string debug(const mul::Config& c) {
  const auto& o = c.overflow_config;
  return "Config { " + field("q_mul_lsb", debug(c.q_mul_lsb), true) + field("add_config", debug(c.add_config)) +
         field("hi_config", debug_incomplete(c.hi_config)) + field("lo_config", debug_incomplete(c.lo_config)) +
         field("complete_config", debug(c.complete_config)) +
         field("overflow_config", "Config { " + field("q_mul_overflow", debug(o.q_mul_overflow), true) +
                                      field("lookup_config", vird2_gadgets::debug(o.lookup_config)) +
                                      field("advices", list(o.advices)) + " }") +
         " }";
}
std::string debug(const mul_fixed::Config& c) {
  // Both addition configurations are expanded in place, which makes this text long wherever a
  // super_config is printed.
  return "Config { " + field("running_sum_config", vird2_gadgets::debug(c.running_sum_config), true) +
         field("lagrange_coeffs", list(c.lagrange_coeffs)) + field("fixed_z", debug(c.fixed_z)) +
         field("window", debug(c.window)) + field("u", debug(c.u)) + field("add_config", debug(c.add_config)) +
         field("add_incomplete_config", debug(c.add_incomplete_config)) + " }";
}
// The shared super_config appears three times, once under each fixed-base variant, because each
// stores it. The order of the text is not the order of configuration: witness_point is set up
// first but printed near the end.
std::string debug(const EccConfig& c) {
  const auto& bf = c.mul_fixed_base_field;
  return "EccConfig { " + field("advices", list(c.advices), true) + field("add_incomplete", debug(c.add_incomplete)) +
         field("add", debug(c.add)) + field("mul", debug(c.mul)) +
         field("mul_fixed_full", "Config { " + field("q_mul_fixed_full", debug(c.mul_fixed_full.q_mul_fixed_full), true) +
                                     field("super_config", debug(c.mul_fixed_full.super_config)) + " }") +
         field("mul_fixed_short",
               "Config { " + field("q_mul_fixed_short", debug(c.mul_fixed_short.q_mul_fixed_short), true) +
                   field("super_config", debug(c.mul_fixed_short.super_config)) + " }") +
         field("mul_fixed_base_field",
               "Config { " + field("q_mul_fixed_base_field", debug(bf.q_mul_fixed_base_field), true) +
                   field("canon_advices", list(bf.canon_advices)) +
                   field("lookup_config", vird2_gadgets::debug(bf.lookup_config)) +
                   field("super_config", debug(bf.super_config)) + " }") +
         field("witness_point", debug(c.witness_point)) +
         field("lookup_config", vird2_gadgets::debug(c.lookup_config)) + " }";
}

}  // namespace vird2_gadgets::ecc
