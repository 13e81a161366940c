#pragma once
// The range checks that the elliptic-curve chip builds on: the 10-bit lookup range check and the
// 3-bit running-sum window decomposition, with the bit helpers they share.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vird2_proofs/circuit.hpp"
#include "vird2_proofs/circuit/circuit_layer.hpp"

namespace vird2_gadgets {

using vird2_proofs::Column;
using vird2_proofs::ConstraintSystem;
using vird2_proofs::Expression;
using vird2_proofs::Fp;
using vird2_proofs::Fq;
using vird2_proofs::Selector;
using vird2_proofs::TableColumn;

// A field that only marks a record with the types it serves: it holds no data and every two are equal.
struct TypeMarker {
  friend bool operator==(TypeMarker, TypeMarker) = default;
};

// Word width of the lookup range check; its table holds 0 .. 2^10 - 1.
inline constexpr std::size_t kLookupWordBits = 10;
inline constexpr std::size_t kFpNumBits = 255;
inline constexpr std::size_t kFpCapacity = 254;

struct LookupRangeCheckConfig {
  Selector q_lookup;    // complex
  Selector q_running;   // complex
  Selector q_bitshift;  // simple
  Column running_sum;
  TableColumn table_idx;
  friend bool operator==(const LookupRangeCheckConfig&, const LookupRangeCheckConfig&) = default;
};

// Enables equality on running_sum, allocates the three selectors, declares the range-check lookup
// and the gate "Short lookup bitshift".
LookupRangeCheckConfig setup_lookup_range_check(ConstraintSystem& cs, const Column& running_sum,
                                                const TableColumn& table_idx);

// Running sum over 3-bit windows held in one advice column.
struct RunningSumConfig {
  // The window width belongs to the type: every use in this system cuts 3-bit windows.
  static constexpr std::size_t WINDOW_NUM_BITS = 3;
  Selector q_range_check;  // simple
  Column z;
  [[no_unique_address]] TypeMarker _marker;  // the field type and the window width
  friend bool operator==(const RunningSumConfig&, const RunningSumConfig&) = default;
};

// Enables equality on z and declares the gate "range check".
RunningSumConfig setup_running_sum(ConstraintSystem& cs, const Selector& q_range_check, const Column& z);

// Bits [start, end) of the canonical integer of x, shifted down to bit 0.
Fp bit_range_value(const Fp& x, std::size_t start, std::size_t end);
// The first word_num_bits little-endian bits of the canonical integer, padded with zero bits to
// whole windows, cut into windows of window_num_bits bits, least significant first.
std::vector<std::uint8_t> split_windows(const marso_curves::Limbs& canonical, std::size_t word_num_bits,
                                        std::size_t window_num_bits);
inline std::vector<std::uint8_t> split_windows(const Fp& x, std::size_t word_num_bits, std::size_t window_num_bits) {
  return split_windows(x.to_canonical(), word_num_bits, window_num_bits);
}
inline std::vector<std::uint8_t> split_windows(const Fq& x, std::size_t word_num_bits, std::size_t window_num_bits) {
  return split_windows(x.to_canonical(), word_num_bits, window_num_bits);
}

std::string debug(const LookupRangeCheckConfig& c);
std::string debug(const RunningSumConfig& c);

}  // namespace vird2_gadgets

namespace vird2_gadgets {

// ---- Assignment ----

using RunningSumCells = std::vector<vird2_proofs::AssignedCell<Fp>>;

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

// Copies alpha into z at the offset and decomposes it into num_windows 3-bit windows of a word of
// word_num_bits bits: z_0 .. z_num_windows, the window rows range-checked; strict constrains the
// last to 0.
[[nodiscard]] vird2_proofs::PlonkResult<RunningSumCells> decompose_copied_alpha(
    const RunningSumConfig& c, vird2_proofs::RegionHandle& region, std::size_t offset,
    const vird2_proofs::AssignedCell<Fp>& alpha, bool strict, std::size_t word_num_bits, std::size_t num_windows);

}  // namespace vird2_gadgets
