// The short (1 to 9 bit) form of the lookup range check.
#include "vird2_gadgets/utilities/lookup_range_check.hpp"

#include <array>
#include <string>

#include "platform/panic.hpp"

namespace vird2_gadgets {

using vird2_proofs::AssignedCell;
using vird2_proofs::PlonkResult;
using vird2_proofs::PlonkStatus;
using vird2_proofs::RegionHandle;
using vird2_proofs::Value;

PlonkStatus assign_short_bitshift(const LookupRangeCheckConfig& c, RegionHandle& region, const AssignedCell<Fp>& element,
                              std::size_t num_bits) {
  if (num_bits > kLookupWordBits)
    platform::panic("short range check of " + std::to_string(num_bits) + " bits (at most 10 allowed)");
  BRELM_TRY_VOID(region.enable_selector(c.q_lookup, 0));
  BRELM_TRY_VOID(region.enable_selector(c.q_lookup, 1));
  BRELM_TRY_VOID(region.enable_selector(c.q_bitshift, 1));
  const Fp shift = Fp::from_u64(std::uint64_t{1} << (kLookupWordBits - num_bits));
  const Value<Fp> shifted = element.value.map([&](const Fp& v) { return v * shift; });
  auto shift_name = [num_bits] { return "element * 2^(10-" + std::to_string(num_bits) + ")"; };
  auto s = region.put_advice(shift_name, c.running_sum, 1, [&] { return shifted; });
  if (!s.ok()) return platform::err(std::move(s).error());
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
  auto k = region.put_advice_constant(inv_name, c.running_sum, 2, inverses[num_bits]);
  if (!k.ok()) return platform::err(std::move(k).error());
  return {};
}

PlonkResult<AssignedCell<Fp>> check_witnessed_short(const LookupRangeCheckConfig& c, vird2_proofs::Layouter& layouter,
                                                  const Value<Fp>& value, std::size_t num_bits) {
  return layouter.lay_out_region("short range check", [&](RegionHandle& r) -> PlonkResult<AssignedCell<Fp>> {
    auto element = r.put_advice("Witness element", c.running_sum, 0, [&] { return value; });
    if (!element.ok()) return element;
    BRELM_TRY_VOID(assign_short_bitshift(c, r, element.value(), num_bits));
    return element;
  });
}

RangeConstrained RangeConstrained::bitrange_of(const Value<Fp>& v, std::size_t start, std::size_t end) {
  BRELM_ASSERT(start <= end, "bit range runs backwards");
  return {v.map([&](const Fp& x) { return bit_range_value(x, start, end); }), end - start};
}

}  // namespace vird2_gadgets

namespace vird2_gadgets {

vird2_proofs::PlonkStatus load_range_table(vird2_proofs::Layouter& layouter, const TableColumn& table_idx) {
  return layouter.lay_out_table("range", [&](vird2_proofs::TableAssigner& t) -> vird2_proofs::PlonkStatus {
    for (std::uint64_t i = 0; i < (std::uint64_t{1} << kLookupWordBits); ++i)
      BRELM_TRY_VOID(t.assign_cell("range", table_idx, i, [&] { return vird2_proofs::Value<Fp>::known(Fp::from_u64(i)); }));
    return {};
  });
}

vird2_proofs::PlonkResult<vird2_proofs::AssignedCell<Fp>> load_private_value(vird2_proofs::Layouter& layouter,
                                                                            const Column& column,
                                                                            const vird2_proofs::Value<Fp>& value) {
  return layouter.lay_out_region("load private", [&](vird2_proofs::RegionHandle& r) {
    return r.put_advice("load private", column, 0, [&] { return value; });
  });
}

}  // namespace vird2_gadgets
