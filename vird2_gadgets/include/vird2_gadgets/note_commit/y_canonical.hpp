#pragma once
// Proves that a witnessed bit is bit 0 of the canonical encoding of a y-coordinate cell. The
// coordinate is cut as y = lsb + 2 k_0 + 2^10 k_1 + 2^250 k_2 + 2^254 k_3 (k_0 9 bits, k_1 240 bits
// through the running sum of j, k_2 4 bits, k_3 one bit); when k_3 is set, k_2 = 0 and j < t_P
// (t_P = p - 2^254), which excludes the encodings p .. 2^255 - 1.
#include <array>
#include <utility>

#include "vird2_gadgets/utilities/lookup_range_check.hpp"

namespace vird2_gadgets::note_commit {

using vird2_proofs::AssignedCell;
using vird2_proofs::Column;
using vird2_proofs::ConstraintSystem;
using vird2_proofs::Fp;
using vird2_proofs::Layouter;
using vird2_proofs::PlonkResult;
using vird2_proofs::Selector;
using vird2_proofs::Value;

// t_P = p - 2^254, the low part of the base-field modulus.
Fp base_field_t_p() noexcept;

// x + 2^130 - t_P, decomposed into 13 ten-bit words (not strict): (x', z_13 of x'). z_13 is zero
// exactly when x' < 2^130, i.e. x < t_P for an x below 2^130.
[[nodiscard]] PlonkResult<std::pair<AssignedCell<Fp>, AssignedCell<Fp>>> witness_bound_130(
    const LookupRangeCheckConfig& lookup, Layouter& layouter, const AssignedCell<Fp>& x);

// Gate "y coordinate checks" over advice columns 5 .. 9 of the ten.
struct YLsbGate {
  Selector q_y{};
  std::array<Column, 10> advices{};
  friend bool operator==(const YLsbGate&, const YLsbGate&) = default;
};
YLsbGate configure_y_lsb_gate(ConstraintSystem& cs, const std::array<Column, 10>& advices);

// The assigned lsb cell (advice 6, row 0 of the y region), which the piece regions copy.
[[nodiscard]] PlonkResult<AssignedCell<Fp>> check_y_canonical(const LookupRangeCheckConfig& lookup,
                                                              const YLsbGate& gate, Layouter& layouter,
                                                              const AssignedCell<Fp>& y, const Value<Fp>& lsb);

}  // namespace vird2_gadgets::note_commit
