// Configuration of the lookup range check and the running-sum decomposition, and bit helpers.
#include "vird2_gadgets/ecc/utilities.hpp"

#include <algorithm>
#include <string>

#include "platform/panic.hpp"
#include "vird2_proofs/arithmetic.hpp"

namespace vird2_gadgets {

using vird2_proofs::Constraint;
using vird2_proofs::GateCells;
using vird2_proofs::SelectedConstraints;

// Proves that a field element fits a given number of small words by means of a running sum. The
// setup functions enable copying on the column and declare the constraints, one through a lookup
// table and one through a polynomial range check. The assignment functions then place z_0 and
// compute each following cell as (z - word) / 2^width, one per row, so a word is recovered from
// two neighbouring cells. In strict mode the last cell is bound to zero, which bounds z_0;
// otherwise it carries the part left over.
LookupRangeCheckConfig setup_lookup_range_check(ConstraintSystem& cs, const Column& running_sum,
                                                const TableColumn& table_idx) {
  cs.enable_copy_constraints(running_sum);
  LookupRangeCheckConfig c;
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
    // A word is what remains of z_cur after 2^10 * z_next is taken away: z_cur = 2053 and z_next =
    // 2 give 2053 - 2048 = 5.
    Expression running_word =
        q_running * (z_cur - vird2_proofs::expression_scale(z_next, Fp::from_u64(1u << kLookupWordBits)));
    // With q_running off, the cell itself is looked up, so one table argument serves both running
    // sums and single short words.
    Expression short_word = (Expression::constant(Fp::one()) - q_running) * z_cur;
    std::vector<std::pair<Expression, TableColumn>> pairs;
    // On rows with q_lookup off the input is 0, so the table has to contain 0 or those rows would
    // fail.
    pairs.emplace_back(q_lookup * (std::move(running_word) + std::move(short_word)), table_idx);
    return pairs;
  });
  vird2_proofs::add_gate(cs, "Short lookup bitshift", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.q_bitshift);
    Expression word = rec.query_cell(running_sum, -1);
    Expression shifted_word = rec.query_cell(running_sum, 0);
    Expression inv_two_pow_s = rec.query_cell(running_sum, 1);
    std::vector<Constraint> cons;
    // When the next cell holds 2^-s, the shifted word is word * 2^(10 - s). For s = 4, word 5
    // becomes 320, while word 16 becomes 1024 and no longer fits ten bits.
    cons.emplace_back(
        vird2_proofs::expression_scale(std::move(word), Fp::from_u64(1u << kLookupWordBits)) * inv_two_pow_s -
        shifted_word);
    return SelectedConstraints{std::move(q), std::move(cons)};
  });
  return c;
}

// The caller supplies the selector, which is stored in the config and enabled later during
// assignment.
RunningSumConfig setup_running_sum(ConstraintSystem& cs, const Selector& q_range_check, const Column& z) {
  cs.enable_copy_constraints(z);
  vird2_proofs::add_gate(cs, "range check", [&](GateCells& rec) {
    Expression q = rec.use_selector(q_range_check);
    Expression z_cur = rec.query_cell(z, 0);
    Expression z_next = rec.query_cell(z, 1);
    std::vector<Constraint> cons;
    constexpr std::uint64_t kRange = std::uint64_t{1} << RunningSumConfig::WINDOW_NUM_BITS;
    // The difference must be one of 0 to kRange - 1. The degree of this check grows with kRange,
    // so it suits narrow windows only.
    cons.emplace_back(vird2_proofs::range_check_expression(
        z_cur - vird2_proofs::expression_scale(z_next, Fp::from_u64(kRange)), kRange));
    return SelectedConstraints{std::move(q), std::move(cons)};
  });
  return {q_range_check, z, {}};
}

// Reads bits start to end - 1 of the canonical form as a number; an empty range gives zero. For x
// = 22 (binary 10110), start 1 and end 4, the bits from the top are 0, 1, 1 and the result is 3.
Fp bit_range_value(const Fp& x, std::size_t start, std::size_t end) {
  if (end > kFpNumBits) platform::panic("assertion failed: bitrange.end <= F::NUM_BITS as usize");
  const marso_curves::Limbs v = x.to_canonical();
  Fp acc = Fp::zero();
  // The comparison happens before the decrement takes effect, so the body sees end - 1 down to
  // start and no wrapped index, even for start = 0.
  for (std::size_t i = end; i-- > start;) {
    acc = acc.dbl();
    if ((v[i / 64] >> (i % 64)) & 1u) acc = acc + Fp::one();
  }
  return acc;
}

// Returns the windows lowest first, filling the last one up with zero bits. The value 22 with 5
// bits and windows of 3 gets one bit of padding and becomes {6, 2}, since 6 + 8 * 2 = 22.
std::vector<std::uint8_t> split_windows(const marso_curves::Limbs& canonical, std::size_t word_num_bits,
                                        std::size_t window_num_bits) {
  // Each window is stored in one byte, which sets the upper limit.
  if (window_num_bits > 8) platform::panic("assertion failed: window_num_bits <= 8");
  BRELM_ASSERT(window_num_bits > 0, "window width must be positive");
  // The outer remainder turns a full window of padding into none when the width divides the bit
  // count: 6 bits in windows of 3 give (3 - 0) % 3 = 0.
  const std::size_t padding = (window_num_bits - (word_num_bits % window_num_bits)) % window_num_bits;
  // Sized from the exact count: one allocation for the bits, one for the windows.
  std::vector<bool> bits;
  bits.reserve(std::min<std::size_t>(word_num_bits, 256) + padding);
  for (std::size_t i = 0; i < word_num_bits && i < 256; ++i) bits.push_back((canonical[i / 64] >> (i % 64)) & 1u);
  for (std::size_t i = 0; i < padding; ++i) bits.push_back(false);
  // At most 256 bits are read above, so a larger word_num_bits leaves the vector short and is
  // caught here.
  vird2_proofs::assert_eq(bits.size(), word_num_bits + padding, "vird2_gadgets/utilities");
  std::vector<std::uint8_t> out;
  out.reserve(bits.size() / window_num_bits);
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
         vird2_proofs::debug(c.table_idx.inner) + " }, _marker: PhantomData<marso_curves::fields::fp::Fp> }";
}
std::string debug(const RunningSumConfig& c) {
  return "RunningSumConfig { q_range_check: " + vird2_proofs::debug(c.q_range_check) +
         ", z: " + vird2_proofs::debug(c.z) + ", _marker: PhantomData<marso_curves::fields::fp::Fp> }";
}

}  // namespace vird2_gadgets

// ---- Assignment ----

#include "chip/try.hpp"

namespace vird2_gadgets {

using vird2_proofs::AssignedCell;
using vird2_proofs::Layouter;
using vird2_proofs::PlonkResult;
using vird2_proofs::RegionHandle;
using vird2_proofs::Value;

// Expects z_0 at row 0 of the running-sum column in this region, because the selectors start at
// row 0 and the lookup reads the cell there. Returns num_words + 1 cells with z_0 first.
PlonkResult<RunningSumCells> assign_word_running_sum(const LookupRangeCheckConfig& c, RegionHandle& region,
                                                     const AssignedCell<Fp>& z_0, std::size_t num_words,
                                                     bool strict) {
  if (num_words * kLookupWordBits > kFpCapacity)
    platform::panic("assertion failed: num_words * K <= F::CAPACITY as usize");
  std::vector<Value<Fp>> words(num_words);
  // With an unknown z_0 the words keep their default, but the loop below still enables the same
  // selectors and assigns the same cells, so the layout does not depend on the witness.
  if (z_0.value.is_known()) {
    // Windows of 10 bits do not fit a byte: cut the bits directly.
    const marso_curves::Limbs v = z_0.value.get().to_canonical();
    for (std::size_t i = 0; i < num_words; ++i) {
      std::uint64_t word = 0;
      for (std::size_t b = 0; b < kLookupWordBits; ++b) {
        // A word may straddle two limbs, so the limb is chosen per bit: word 6 starts at bit 60,
        // and its bit 4 is bit 64, the lowest of the second limb.
        const std::size_t bit = i * kLookupWordBits + b;
        word |= ((v[bit / 64] >> (bit % 64)) & 1u) << b;
      }
      words[i] = Value<Fp>::known(Fp::from_u64(word));
    }
  }
  RunningSumCells zs{z_0};
  const Fp inv = Fp::from_u64(1u << kLookupWordBits).invert().unwrap();
  for (std::size_t idx = 0; idx < num_words; ++idx) {
    ECC_CHECK(region.enable_selector(c.q_lookup, idx));
    ECC_CHECK(region.enable_selector(c.q_running, idx));
    // Taking off the low word makes the division exact, so this is a right shift by ten bits:
    // (2053 - 5) / 1024 = 2.
    const Value<Fp> next = (zs.back().value - words[idx]) * Value<Fp>::known(inv);
    ECC_TRY(cell, region.put_advice([idx] { return "z_" + std::to_string(idx + 1); }, c.running_sum, idx + 1,
                                    [&] { return next; }));
    zs.push_back(std::move(cell));
  }
  // A zero last cell means z_0 is below 2^(10 * num_words). Without it the last cell holds the
  // remaining high part, and the caller has to constrain that.
  if (strict) ECC_CHECK(region.bind_constant(zs.back().cell, Fp::zero()));
  return zs;
}

// The copy ties z_0 to the caller's element, so what is proved about the sum holds for that
// element.
PlonkResult<RunningSumCells> check_copied_words(const LookupRangeCheckConfig& c, Layouter& layouter,
                                                       const AssignedCell<Fp>& element, std::size_t num_words,
                                                       bool strict) {
  return layouter.lay_out_region("range check", [&](RegionHandle& r) -> PlonkResult<RunningSumCells> {
    ECC_TRY(z_0, element.copy_into_advice("z_0", r, c.running_sum, 0));
    return assign_word_running_sum(c, r, z_0, num_words, strict);
  });
}

// Here z_0 is a fresh witness, so the caller must constrain the first returned cell to give it a
// meaning.
PlonkResult<RunningSumCells> check_witnessed_words(const LookupRangeCheckConfig& c, Layouter& layouter,
                                                          const Value<Fp>& value, std::size_t num_words, bool strict) {
  return layouter.lay_out_region("range check", [&](RegionHandle& r) -> PlonkResult<RunningSumCells> {
    ECC_TRY(z_0, r.put_advice("Witness element", c.running_sum, 0, [&] { return value; }));
    return assign_word_running_sum(c, r, z_0, num_words, strict);
  });
}

PlonkResult<RunningSumCells> decompose_copied_alpha(const RunningSumConfig& c, RegionHandle& region, std::size_t offset,
                                                   const AssignedCell<Fp>& alpha, bool strict,
                                                   std::size_t word_num_bits, std::size_t num_windows) {
  constexpr std::size_t kBits = RunningSumConfig::WINDOW_NUM_BITS;
  ECC_TRY(z_0, alpha.copy_into_advice("copy z_0 = alpha", region, c.z, offset));
  // Allows at most word_num_bits / kBits windows, rounded up; one more would consist of padding
  // alone. With a known value, the count check further down rejects too few windows as well.
  if (kBits * num_windows >= word_num_bits + kBits)
    platform::panic("assertion failed: WINDOW_NUM_BITS * num_windows < word_num_bits + WINDOW_NUM_BITS");
  // The selectors cover one row per window. The last running-sum cell lies one row further and is
  // read only as the next cell of the row above.
  for (std::size_t i = 0; i < num_windows; ++i) ECC_CHECK(region.enable_selector(c.q_range_check, offset + i));
  std::vector<Value<Fp>> windows(num_windows);
  if (z_0.value.is_known()) {
    const auto w = split_windows(z_0.value.get(), word_num_bits, kBits);
    vird2_proofs::assert_eq(w.size(), num_windows, "vird2_gadgets/utilities/decompose_running_sum");
    for (std::size_t i = 0; i < num_windows; ++i) windows[i] = Value<Fp>::known(Fp::from_u64(w[i]));
  }
  RunningSumCells zs{z_0};
  const Fp inv = Fp::from_u64(std::uint64_t{1} << kBits).invert().unwrap();
  for (std::size_t i = 0; i < num_windows; ++i) {
    const Value<Fp> next = (zs.back().value - windows[i]) * Value<Fp>::known(inv);
    ECC_TRY(cell, region.put_advice([i] { return "z_" + std::to_string(i + 1); }, c.z, offset + i + 1,
                                    [&] { return next; }));
    zs.push_back(std::move(cell));
  }
  vird2_proofs::assert_eq(zs.size(), num_windows + 1, "vird2_gadgets/utilities/decompose_running_sum");
  if (strict) ECC_CHECK(region.bind_constant(zs.back().cell, Fp::zero()));
  return zs;
}

}  // namespace vird2_gadgets
