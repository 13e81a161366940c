#pragma once
// The 10-bit lookup range check, one table of 0 .. 1023 and one lookup for two modes: a long element
// cut into words by a running sum (each word z_i - 2^10 * z_(i+1) looked up), and a value of at most
// 10 bits looked up itself and shifted so that its top bit lands on bit 9, the gate "Short lookup
// bitshift" tying the two.
#include <cstddef>
#include <string>
#include <vector>

#include "vird2_gadgets/utilities.hpp"

namespace vird2_gadgets {

// Word width of the lookup range check; its table holds 0 .. 2^10 - 1.
inline constexpr std::size_t kLookupWordBits = 10;

struct LookupRangeCheckConfig {
  Selector q_lookup;    // complex
  Selector q_running;   // complex
  Selector q_bitshift;  // simple
  Column running_sum;
  TableColumn table_idx;
  [[no_unique_address]] TypeMarker _marker;  // the field type
  friend bool operator==(const LookupRangeCheckConfig&, const LookupRangeCheckConfig&) = default;
};
std::string debug(const LookupRangeCheckConfig& c);

// Enables equality on running_sum, allocates the three selectors, declares the range-check lookup
// and the gate "Short lookup bitshift".
LookupRangeCheckConfig setup_lookup_range_check(ConstraintSystem& cs, const Column& running_sum,
                                                const TableColumn& table_idx);

// The running-sum cells z_0 .. z_n of a range check or decomposition; z_0 is the element.
using RunningSumCells = std::vector<vird2_proofs::AssignedCell<Fp>>;
using RunningSum = RunningSumCells;

// In an open region whose running_sum row 0 holds z_0: decomposes z_0 into num_words 10-bit words
// looked up in the table, returning z_0 .. z_num_words; strict constrains the last to 0.
[[nodiscard]] vird2_proofs::PlonkResult<RunningSumCells> assign_word_running_sum(
    const LookupRangeCheckConfig& c, vird2_proofs::RegionHandle& region, const vird2_proofs::AssignedCell<Fp>& z_0,
    std::size_t num_words, bool strict);
// One region: the element copied in as "z_0", then the running sum.
[[nodiscard]] vird2_proofs::PlonkResult<RunningSumCells> check_copied_words(
    const LookupRangeCheckConfig& c, vird2_proofs::Layouter& layouter, const vird2_proofs::AssignedCell<Fp>& element,
    std::size_t num_words, bool strict);
// One region: the value witnessed as "Witness element", then the running sum.
[[nodiscard]] vird2_proofs::PlonkResult<RunningSumCells> check_witnessed_words(
    const LookupRangeCheckConfig& c, vird2_proofs::Layouter& layouter, const vird2_proofs::Value<Fp>& value,
    std::size_t num_words, bool strict);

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

}  // namespace vird2_gadgets
