#pragma once
// The running-sum decomposition of a field element into 3-bit windows, least significant first:
// z_0 = alpha, z_(i+1) = (z_i - k_i) / 8 in one advice column, each window z_i - 8 * z_(i+1) proved
// to be 0 .. 7 by the gate "range check" (no lookup).
#include <cstddef>
#include <string>

#include "vird2_gadgets/utilities/lookup_range_check.hpp"

namespace vird2_gadgets {

struct RunningSumConfig {
  // The window width belongs to the type: every use in this system cuts 3-bit windows.
  static constexpr std::size_t WINDOW_NUM_BITS = 3;
  Selector q_range_check;  // simple
  Column z;
  [[no_unique_address]] TypeMarker _marker;  // the field type and the window width
  friend bool operator==(const RunningSumConfig&, const RunningSumConfig&) = default;
};
std::string debug(const RunningSumConfig& c);

// Enables equality on z and declares the gate "range check".
RunningSumConfig setup_running_sum(ConstraintSystem& cs, const Selector& q_range_check, const Column& z);

// Copies alpha into z at the offset and decomposes it into num_windows 3-bit windows of a word of
// word_num_bits bits: z_0 .. z_num_windows, the window rows range-checked; strict constrains the
// last to 0.
[[nodiscard]] vird2_proofs::PlonkResult<RunningSumCells> decompose_copied_alpha(
    const RunningSumConfig& c, vird2_proofs::RegionHandle& region, std::size_t offset,
    const vird2_proofs::AssignedCell<Fp>& alpha, bool strict, std::size_t word_num_bits, std::size_t num_windows);

}  // namespace vird2_gadgets
