// The running-sum decomposition into 3-bit windows: its gate and the decomposition of a copied cell.
#include "vird2_gadgets/utilities/decompose_running_sum.hpp"

#include <string>

#include "platform/panic.hpp"
#include "vird2_proofs/arithmetic.hpp"

namespace vird2_gadgets {

using vird2_proofs::AssignedCell;
using vird2_proofs::Constraint;
using vird2_proofs::GateCells;
using vird2_proofs::PlonkResult;
using vird2_proofs::RegionHandle;
using vird2_proofs::SelectedConstraints;
using vird2_proofs::Value;

// Range-checks a field element by peeling 3-bit windows off its low end: z_0 is the element and
// z_(i+1) = (z_i - k_i) / 8. The setup puts column z under copy constraints, for the copy of z_0
// and the binding to zero, and adds a gate that ties two neighbouring rows. The decomposition
// fills z from offset to offset + num_windows and turns the selector on for all of those rows but
// the last.
RunningSumConfig setup_running_sum(ConstraintSystem& cs, const Selector& q_range_check, const Column& z) {
  cs.enable_copy_constraints(z);
  vird2_proofs::add_gate(cs, "range check", [&](GateCells& rec) {
    Expression q = rec.use_selector(q_range_check);
    Expression z_cur = rec.query_cell(z, 0);
    Expression z_next = rec.query_cell(z, 1);
    std::vector<Constraint> cons;
    constexpr std::uint64_t kRange = std::uint64_t{1} << RunningSumConfig::WINDOW_NUM_BITS;
    // The window gets no column of its own; it is recovered from two sums, so z_cur = 29 and
    // z_next = 3 give 29 - 24 = 5.
    cons.emplace_back(range_polynomial(z_cur - vird2_proofs::expression_scale(z_next, Fp::from_u64(kRange)), kRange));
    return SelectedConstraints{std::move(q), std::move(cons)};
  });
  return {q_range_check, z, {}};
}

std::string debug(const RunningSumConfig& c) {
  return "RunningSumConfig { q_range_check: " + vird2_proofs::debug(c.q_range_check) +
         ", z: " + vird2_proofs::debug(c.z) + ", _marker: PhantomData<marso_curves::fields::fp::Fp> }";
}

PlonkResult<RunningSumCells> decompose_copied_alpha(const RunningSumConfig& c, RegionHandle& region, std::size_t offset,
                                                   const AssignedCell<Fp>& alpha, bool strict,
                                                   std::size_t word_num_bits, std::size_t num_windows) {
  constexpr std::size_t kBits = RunningSumConfig::WINDOW_NUM_BITS;
  BRELM_TRY(z_0, alpha.copy_into_advice("copy z_0 = alpha", region, c.z, offset));
  // Caps num_windows at word_num_bits / 3 rounded up: 4 bits allow 2 windows (6 < 7) but not 3 (9
  // >= 7).
  if (kBits * num_windows >= word_num_bits + kBits)
    platform::panic("assertion failed: WINDOW_NUM_BITS * num_windows < word_num_bits + WINDOW_NUM_BITS");
  for (std::size_t i = 0; i < num_windows; ++i) BRELM_TRY_VOID(region.enable_selector(c.q_range_check, offset + i));
  std::vector<Value<Fp>> windows(num_windows);
  if (z_0.value.is_known()) {
    const auto w = split_windows(z_0.value.get(), word_num_bits, kBits);
    vird2_proofs::assert_eq(w.size(), num_windows, "vird2_gadgets/utilities/decompose_running_sum");
    for (std::size_t i = 0; i < num_windows; ++i) windows[i] = Value<Fp>::known(Fp::from_u64(w[i]));
  }
  RunningSumCells zs{z_0};
  const Fp inv = Fp::from_u64(std::uint64_t{1} << kBits).invert().unwrap();
  for (std::size_t i = 0; i < num_windows; ++i) {
    // Taking the window off first makes the division by 8 exact: 29 has window 5 and z_1 = 3, then
    // window 3 and z_2 = 0.
    const Value<Fp> next = (zs.back().value - windows[i]) * Value<Fp>::known(inv);
    BRELM_TRY(cell, region.put_advice([i] { return "z_" + std::to_string(i + 1); }, c.z, offset + i + 1,
                                      [&] { return next; }));
    zs.push_back(std::move(cell));
  }
  vird2_proofs::assert_eq(zs.size(), num_windows + 1, "vird2_gadgets/utilities/decompose_running_sum");
  // A zero here means nothing is left above the windows. When not strict, the caller has to
  // constrain the last z itself.
  if (strict) BRELM_TRY_VOID(region.bind_constant(zs.back().cell, Fp::zero()));
  return zs;
}

}  // namespace vird2_gadgets
