#pragma once
// Unsigned 32-bit words in circuits (32 booleans, least significant first).
#include <optional>
#include <vector>

#include "karvel/gadgets/boolean.hpp"

namespace karvel {

class Word32 {
 public:
  static Word32 constant(std::uint32_t v);
  // Exactly 32 booleans, least significant first (aborts otherwise).
  static Word32 from_le_bits(const std::vector<CircuitBool>& bits);
  const std::vector<CircuitBool>& to_le_bits() const { return bits_; }
  Word32 rotate_right(std::size_t by) const;
  std::optional<std::uint32_t> value() const { return value_; }

  [[nodiscard]] R1csResult<Word32> xor_(R1csConstraintSystem& cs, const Word32& other) const;
  // cs.root() must be a MultiEqAccumulator.
  [[nodiscard]] static R1csResult<Word32> sum_mod_2_32(R1csConstraintSystem& cs, const std::vector<const Word32*>& operands);

 private:
  std::vector<CircuitBool> bits_;
  std::optional<std::uint32_t> value_;
};

inline Word32 word32_constant(std::uint32_t v) { return Word32::constant(v); }
inline Word32 word32_from_bits(const std::vector<CircuitBool>& bits) { return Word32::from_le_bits(bits); }
inline Word32 word32_rotate_right(const Word32& w, std::size_t k) { return w.rotate_right(k); }

}  // namespace karvel
