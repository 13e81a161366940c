#pragma once
// Helpers shared by the chips and circuits: bit ranges and little-endian windows of a field element's
// canonical integer, the range polynomial of small-value constraints, and a one-cell witness region.
#include <cstddef>
#include <cstdint>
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

inline constexpr std::size_t kFpNumBits = 255;
inline constexpr std::size_t kFpCapacity = 254;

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

// word * (1 - word) * ... * (range - 1 - word): zero exactly when word is one of 0 .. range - 1.
inline Expression range_polynomial(const Expression& word, std::size_t range) {
  return vird2_proofs::range_check_expression(word, range);
}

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
