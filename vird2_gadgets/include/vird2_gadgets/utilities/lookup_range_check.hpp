#pragma once
// The 10-bit lookup range check: long elements through a running sum of words (configuration and
// running-sum assignment in ecc/utilities.hpp, shared with the elliptic-curve chip), and values of
// 1 to 9 bits through the short check: the value and the value shifted so that its top bit lands on
// bit 9 are both looked up, and the gate "Short lookup bitshift" ties the two.
#include <cstddef>

#include "vird2_gadgets/ecc/utilities.hpp"

namespace vird2_gadgets {

// The running-sum cells z_0 .. z_n of a range check or decomposition; z_0 is the element.
using RunningSum = RunningSumCells;

// Rows 0 .. 2 of an open region whose running_sum row 0 holds the element: the shifted element on
// row 1 and the constant 2^-num_bits on row 2. Panics when num_bits exceeds 10.
[[nodiscard]] vird2_proofs::PlonkStatus assign_short_bitshift(const LookupRangeCheckConfig& c,
                                                          vird2_proofs::RegionHandle& region,
                                                          const vird2_proofs::AssignedCell<Fp>& element,
                                                          std::size_t num_bits);

// One region: the value witnessed as "Witness element" and checked to be below 2^num_bits.
// Returns the witnessed cell.
[[nodiscard]] vird2_proofs::PlonkResult<vird2_proofs::AssignedCell<Fp>> check_witnessed_short(
    const LookupRangeCheckConfig& c, vird2_proofs::Layouter& layouter, const vird2_proofs::Value<Fp>& value,
    std::size_t num_bits);

// Fills the 10-bit table (row i holds i) for a circuit without the Corvantile generator table, whose
// index column serves otherwise.
[[nodiscard]] vird2_proofs::PlonkStatus load_range_table(vird2_proofs::Layouter& layouter, const TableColumn& table_idx);

// One region of one cell "load private" holding the value.
[[nodiscard]] vird2_proofs::PlonkResult<vird2_proofs::AssignedCell<Fp>> load_private_value(
    vird2_proofs::Layouter& layouter, const Column& column, const vird2_proofs::Value<Fp>& value);

// A value whose bit width has been promised by a range check (or is a constant of that width).
struct RangeConstrained {
  vird2_proofs::Value<Fp> value;
  std::size_t num_bits = 0;
  // Bits [start, end) of a value, as a value of width end - start.
  static RangeConstrained bitrange_of(const vird2_proofs::Value<Fp>& v, std::size_t start, std::size_t end);
};

}  // namespace vird2_gadgets
