// The lookup range check: configuration, the running-sum and short forms, and the table load.
#include "vird2_gadgets/utilities/lookup_range_check.hpp"

#include <array>
#include <string>

#include "platform/panic.hpp"

namespace vird2_gadgets {

using vird2_proofs::AssignedCell;
using vird2_proofs::Constraint;
using vird2_proofs::GateCells;
using vird2_proofs::Layouter;
using vird2_proofs::PlonkResult;
using vird2_proofs::PlonkStatus;
using vird2_proofs::RegionHandle;
using vird2_proofs::SelectedConstraints;
using vird2_proofs::Value;

// Shows that values fit a number of bits by looking 10-bit words up in a table of 0 to 1023. One
// column serves two forms: with q_running on, the looked-up word is z_cur - 1024 * z_next, and
// with it off, the cell itself. The word checks open a region, put z_0 in row 0 and pass it to the
// running-sum assignment; the short check puts its element there and adds a shifted copy below.
// The lookups depend on load_range_table having filled the same table column.
LookupRangeCheckConfig setup_lookup_range_check(ConstraintSystem& cs, const Column& running_sum,
                                                const TableColumn& table_idx) {
  cs.enable_copy_constraints(running_sum);
  LookupRangeCheckConfig c;
  // Selectors that appear inside a lookup argument have to be complex. q_bitshift just multiplies
  // a gate, so a simple one is enough.
  c.q_lookup = cs.new_complex_selector();
  c.q_running = cs.new_complex_selector();
  c.q_bitshift = cs.new_selector();
  c.running_sum = running_sum;
  c.table_idx = table_idx;
  vird2_proofs::declare_lookup(cs, [&](GateCells& rec) {
    Expression q_lookup = rec.use_selector(c.q_lookup);
    Expression q_running = rec.use_selector(c.q_running);
    Expression z_cur = rec.query_cell(running_sum, 0);
    Expression z_next = rec.query_cell(running_sum, 1);
    Expression running_word =
        q_running * (z_cur - vird2_proofs::expression_scale(z_next, Fp::from_u64(1u << kLookupWordBits)));
    Expression short_word = (Expression::constant(Fp::one()) - q_running) * z_cur;
    std::vector<std::pair<Expression, TableColumn>> pairs;
    // With q_lookup off the input becomes 0, which is itself a table entry, so rows that take no
    // part still satisfy the lookup.
    pairs.emplace_back(q_lookup * (std::move(running_word) + std::move(short_word)), table_idx);
    return pairs;
  });
  vird2_proofs::add_gate(cs, "Short lookup bitshift", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.q_bitshift);
    // The gate sits on the middle of three rows: the word above, the shifted word here and 2^-s
    // below. It forces shifted = word * 1024 * 2^-s.
    Expression word = rec.query_cell(running_sum, -1);
    Expression shifted_word = rec.query_cell(running_sum, 0);
    Expression inv_two_pow_s = rec.query_cell(running_sum, 1);
    std::vector<Constraint> cons;
    cons.emplace_back(
        vird2_proofs::expression_scale(std::move(word), Fp::from_u64(1u << kLookupWordBits)) * inv_two_pow_s -
        shifted_word);
    return SelectedConstraints{std::move(q), std::move(cons)};
  });
  return c;
}

std::string debug(const LookupRangeCheckConfig& c) {
  return "LookupRangeCheckConfig { q_lookup: " + vird2_proofs::debug(c.q_lookup) +
         ", q_running: " + vird2_proofs::debug(c.q_running) + ", q_bitshift: " + vird2_proofs::debug(c.q_bitshift) +
         ", running_sum: " + vird2_proofs::debug(c.running_sum) + ", table_idx: TableColumn { inner: " +
         vird2_proofs::debug(c.table_idx.inner) + " }, _marker: PhantomData<marso_curves::fields::fp::Fp> }";
}

// Expects z_0 in row 0 of running_sum in this region, because selectors and new cells are placed
// from that row. Returns num_words + 1 cells, z_0 first. When not strict, the last cell holds the
// bits above the words and is left for the caller to constrain.
PlonkResult<RunningSumCells> assign_word_running_sum(const LookupRangeCheckConfig& c, RegionHandle& region,
                                                     const AssignedCell<Fp>& z_0, std::size_t num_words,
                                                     bool strict) {
  // Keeps the sum of the words below the field modulus. With more words, two different sets of
  // words could stand for the same element modulo the field.
  if (num_words * kLookupWordBits > kFpCapacity)
    platform::panic("assertion failed: num_words * K <= F::CAPACITY as usize");
  std::vector<Value<Fp>> words(num_words);
  if (z_0.value.is_known()) {
    // Windows of 10 bits do not fit a byte: cut the bits directly.
    const marso_curves::Limbs v = z_0.value.get().to_canonical();
    for (std::size_t i = 0; i < num_words; ++i) {
      std::uint64_t word = 0;
      for (std::size_t b = 0; b < kLookupWordBits; ++b) {
        // A word may straddle two limbs: word 6 covers bits 60 to 69, four from limb 0 and six
        // from limb 1.
        const std::size_t bit = i * kLookupWordBits + b;
        word |= ((v[bit / 64] >> (bit % 64)) & 1u) << b;
      }
      words[i] = Value<Fp>::known(Fp::from_u64(word));
    }
  }
  RunningSumCells zs{z_0};
  const Fp inv = Fp::from_u64(1u << kLookupWordBits).invert().unwrap();
  for (std::size_t idx = 0; idx < num_words; ++idx) {
    BRELM_TRY_VOID(region.enable_selector(c.q_lookup, idx));
    BRELM_TRY_VOID(region.enable_selector(c.q_running, idx));
    // For 1029 the words are 5 and 1: z_1 = (1029 - 5) / 1024 = 1 and z_2 = (1 - 1) / 1024 = 0.
    const Value<Fp> next = (zs.back().value - words[idx]) * Value<Fp>::known(inv);
    BRELM_TRY(cell, region.put_advice([idx] { return "z_" + std::to_string(idx + 1); }, c.running_sum, idx + 1,
                                      [&] { return next; }));
    zs.push_back(std::move(cell));
  }
  if (strict) BRELM_TRY_VOID(region.bind_constant(zs.back().cell, Fp::zero()));
  return zs;
}

PlonkResult<RunningSumCells> check_copied_words(const LookupRangeCheckConfig& c, Layouter& layouter,
                                                const AssignedCell<Fp>& element, std::size_t num_words, bool strict) {
  return layouter.lay_out_region("range check", [&](RegionHandle& r) -> PlonkResult<RunningSumCells> {
    // The copy ties z_0 to the caller's cell, so the range proved here holds for that cell too.
    BRELM_TRY(z_0, element.copy_into_advice("z_0", r, c.running_sum, 0));
    return assign_word_running_sum(c, r, z_0, num_words, strict);
  });
}

PlonkResult<RunningSumCells> check_witnessed_words(const LookupRangeCheckConfig& c, Layouter& layouter,
                                                   const Value<Fp>& value, std::size_t num_words, bool strict) {
  return layouter.lay_out_region("range check", [&](RegionHandle& r) -> PlonkResult<RunningSumCells> {
    // This is a fresh cell with no link to other cells; the caller ties it in through the first
    // cell of the result.
    BRELM_TRY(z_0, r.put_advice("Witness element", c.running_sum, 0, [&] { return value; }));
    return assign_word_running_sum(c, r, z_0, num_words, strict);
  });
}

// Expects element in row 0 of running_sum in this region and uses rows 1 and 2 as well. q_running
// stays off, so both lookups read the cells directly.
PlonkStatus assign_short_bitshift(const LookupRangeCheckConfig& c, RegionHandle& region, const AssignedCell<Fp>& element,
                                  std::size_t num_bits) {
  if (num_bits > kLookupWordBits)
    platform::panic("short range check of " + std::to_string(num_bits) + " bits (at most 10 allowed)");
  // Both lookups are needed. The shifted one alone would let through a fraction such as 1 / 2^(10
  // - num_bits), whose shifted value is 1; this one limits the element to 0 to 1023.
  BRELM_TRY_VOID(region.enable_selector(c.q_lookup, 0));
  BRELM_TRY_VOID(region.enable_selector(c.q_lookup, 1));
  BRELM_TRY_VOID(region.enable_selector(c.q_bitshift, 1));
  // For 4 bits the factor is 64: 15 becomes 960 and passes, 16 becomes 1024 and is not in the
  // table. With 0 bits the factor is 1024 and 0 is the one value that fits.
  const Fp shift = Fp::from_u64(std::uint64_t{1} << (kLookupWordBits - num_bits));
  const Value<Fp> shifted = element.value.map([&](const Fp& v) { return v * shift; });
  auto shift_name = [num_bits] { return "element * 2^(10-" + std::to_string(num_bits) + ")"; };
  BRELM_TRY(s, region.put_advice(shift_name, c.running_sum, 1, [&] { return shifted; }));
  (void)s;
  // 2^-s for s = 0 .. 10, built once.
  static const std::array<Fp, kLookupWordBits + 1> inverses = [] {
    std::array<Fp, kLookupWordBits + 1> out{};
    for (std::size_t i = 0; i <= kLookupWordBits; ++i) {
      const auto inv = Fp::from_u64(std::uint64_t{1} << i).invert();
      if (!inv.is_some().to_bool_vartime()) platform::panic("2^num_bits has no inverse");
      out[i] = inv.unwrap();
    }
    return out;
  }();
  auto inv_name = [num_bits] { return "2^(-" + std::to_string(num_bits) + ")"; };
  // Assigned as a constant, so the prover cannot pick another factor and with it another width.
  BRELM_TRY(k, region.put_advice_constant(inv_name, c.running_sum, 2, inverses[num_bits]));
  (void)k;
  return {};
}

PlonkResult<AssignedCell<Fp>> check_witnessed_short(const LookupRangeCheckConfig& c, Layouter& layouter,
                                                    const Value<Fp>& value, std::size_t num_bits) {
  return layouter.lay_out_region("short range check", [&](RegionHandle& r) -> PlonkResult<AssignedCell<Fp>> {
    BRELM_TRY(element, r.put_advice("Witness element", c.running_sum, 0, [&] { return value; }));
    BRELM_TRY_VOID(assign_short_bitshift(c, r, element, num_bits));
    return element;
  });
}

PlonkStatus load_range_table(Layouter& layouter, const TableColumn& table_idx) {
  return layouter.lay_out_table("range", [&](vird2_proofs::TableAssigner& t) -> PlonkStatus {
    // Row i holds the value i, from 0 to 1023. The entry 0 also serves the rows where the lookup
    // is off.
    for (std::uint64_t i = 0; i < (std::uint64_t{1} << kLookupWordBits); ++i)
      BRELM_TRY_VOID(t.assign_cell("range", table_idx, i, [&] { return Value<Fp>::known(Fp::from_u64(i)); }));
    return {};
  });
}

}  // namespace vird2_gadgets
