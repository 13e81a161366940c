// Configuration of the lookup range check and the running-sum decomposition, and bit helpers.
#include "vird2_gadgets/ecc/utilities.hpp"

#include "platform/panic.hpp"
#include "vird2_proofs/arithmetic.hpp"

namespace vird2_gadgets {

using vird2_proofs::Constraint;
using vird2_proofs::GateQueryRecorder;
using vird2_proofs::SelectorGuarded;

LookupRangeCheckConfig setup_lookup_range_check(ConstraintSystem& cs, const Column& running_sum,
                                                const TableColumn& table_idx) {
  cs.enable_copy_constraints(running_sum);
  LookupRangeCheckConfig c;
  c.q_lookup = cs.new_complex_selector();
  c.q_running = cs.new_complex_selector();
  c.q_bitshift = cs.new_selector();
  c.running_sum = running_sum;
  c.table_idx = table_idx;
  vird2_proofs::declare_lookup(cs, [&](GateQueryRecorder& rec) {
    Expression q_lookup = rec.query_gate_selector(c.q_lookup);
    Expression q_running = rec.query_gate_selector(c.q_running);
    Expression z_cur = rec.query_cell(running_sum, 0);
    Expression z_next = rec.query_cell(running_sum, 1);
    Expression running_word =
        q_running * (z_cur - vird2_proofs::expression_scale(z_next, Fp::from_u64(1u << kLookupWordBits)));
    Expression short_word = (Expression::constant(Fp::one()) - q_running) * z_cur;
    std::vector<std::pair<Expression, TableColumn>> pairs;
    pairs.emplace_back(q_lookup * (std::move(running_word) + std::move(short_word)), table_idx);
    return pairs;
  });
  vird2_proofs::declare_gate(cs, "Short lookup bitshift", [&](GateQueryRecorder& rec) {
    Expression q = rec.query_gate_selector(c.q_bitshift);
    Expression word = rec.query_cell(running_sum, -1);
    Expression shifted_word = rec.query_cell(running_sum, 0);
    Expression inv_two_pow_s = rec.query_cell(running_sum, 1);
    std::vector<Constraint> cons;
    cons.emplace_back(
        vird2_proofs::expression_scale(std::move(word), Fp::from_u64(1u << kLookupWordBits)) * inv_two_pow_s -
        shifted_word);
    return SelectorGuarded{std::move(q), std::move(cons)};
  });
  return c;
}

RunningSumConfig setup_running_sum(ConstraintSystem& cs, const Selector& q_range_check, const Column& z) {
  cs.enable_copy_constraints(z);
  vird2_proofs::declare_gate(cs, "range check", [&](GateQueryRecorder& rec) {
    Expression q = rec.query_gate_selector(q_range_check);
    Expression z_cur = rec.query_cell(z, 0);
    Expression z_next = rec.query_cell(z, 1);
    std::vector<Constraint> cons;
    cons.emplace_back(vird2_proofs::range_check_expression(
        z_cur - vird2_proofs::expression_scale(z_next, Fp::from_u64(8)), 8));
    return SelectorGuarded{std::move(q), std::move(cons)};
  });
  return {q_range_check, z};
}

Fp bit_range_value(const Fp& x, std::size_t start, std::size_t end) {
  if (end > kFpNumBits) platform::panic("assertion failed: bitrange.end <= F::NUM_BITS as usize");
  const marso_curves::Limbs v = x.to_canonical();
  Fp acc = Fp::zero();
  for (std::size_t i = end; i-- > start;) {
    acc = acc.dbl();
    if ((v[i / 64] >> (i % 64)) & 1u) acc = acc + Fp::one();
  }
  return acc;
}

std::vector<std::uint8_t> split_windows(const marso_curves::Limbs& canonical, std::size_t word_num_bits,
                                        std::size_t window_num_bits) {
  if (window_num_bits > 8) platform::panic("assertion failed: window_num_bits <= 8");
  BRELM_ASSERT(window_num_bits > 0, "window width must be positive");
  const std::size_t padding = (window_num_bits - (word_num_bits % window_num_bits)) % window_num_bits;
  std::vector<bool> bits;
  for (std::size_t i = 0; i < word_num_bits && i < 256; ++i) bits.push_back((canonical[i / 64] >> (i % 64)) & 1u);
  for (std::size_t i = 0; i < padding; ++i) bits.push_back(false);
  vird2_proofs::assert_eq(bits.size(), word_num_bits + padding, "vird2_gadgets/utilities");
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < bits.size(); i += window_num_bits) {
    std::uint8_t w = 0;
    for (std::size_t b = 0; b < window_num_bits; ++b) w = static_cast<std::uint8_t>(w | (bits[i + b] << b));
    out.push_back(w);
  }
  return out;
}

std::string debug(const LookupRangeCheckConfig& c) {
  return "LookupRangeCheckConfig { q_lookup: " + vird2_proofs::debug(c.q_lookup) +
         ", q_running: " + vird2_proofs::debug(c.q_running) + ", q_bitshift: " + vird2_proofs::debug(c.q_bitshift) +
         ", running_sum: " + vird2_proofs::debug(c.running_sum) + ", table_idx: TableColumn { inner: " +
         vird2_proofs::debug(c.table_idx.inner) + " } }";
}
std::string debug(const RunningSumConfig& c) {
  return "RunningSumConfig { q_range_check: " + vird2_proofs::debug(c.q_range_check) +
         ", z: " + vird2_proofs::debug(c.z) + " }";
}

}  // namespace vird2_gadgets
