#pragma once
// Bits in circuits: allocated bits with their 0/1 constraint, constants and negations that cost
// nothing, one-constraint logic, and decompositions of integers and field elements (LSB first).
#include <optional>
#include <vector>

#include "karvel/r1cs.hpp"

namespace karvel {

class WitnessBit {
 public:
  Variable variable() const { return var_; }
  std::optional<bool> value() const { return value_; }

  [[nodiscard]] static R1csResult<WitnessBit> allocate(R1csConstraintSystem& cs, std::optional<bool> v);
  // (1 - f - a) * a = 0: forced to zero when f is one.
  [[nodiscard]] static R1csResult<WitnessBit> allocate_zero_if(R1csConstraintSystem& cs, std::optional<bool> v,
                                                               const WitnessBit& f);
  [[nodiscard]] static R1csResult<WitnessBit> and_(R1csConstraintSystem& cs, const WitnessBit& a, const WitnessBit& b);
  [[nodiscard]] static R1csResult<WitnessBit> and_not(R1csConstraintSystem& cs, const WitnessBit& a, const WitnessBit& b);
  [[nodiscard]] static R1csResult<WitnessBit> nor(R1csConstraintSystem& cs, const WitnessBit& a, const WitnessBit& b);
  [[nodiscard]] static R1csResult<WitnessBit> xor_(R1csConstraintSystem& cs, const WitnessBit& a, const WitnessBit& b);

  WitnessBit(Variable v, std::optional<bool> val) : var_(v), value_(val) {}

 private:
  Variable var_;
  std::optional<bool> value_;
};

class CircuitBool {
 public:
  enum class Kind : std::uint8_t { Plain, Negated, Fixed };
  static CircuitBool plain(const WitnessBit& b) { return CircuitBool(Kind::Plain, b, false); }
  static CircuitBool negated(const WitnessBit& b) { return CircuitBool(Kind::Negated, b, false); }
  static CircuitBool fixed(bool t) { return CircuitBool(Kind::Fixed, WitnessBit(Variable::input(0), std::nullopt), t); }

  Kind kind() const { return kind_; }
  bool is_fixed() const { return kind_ == Kind::Fixed; }
  bool fixed_value() const { return fixed_; }
  const WitnessBit& bit() const { return bit_; }

  CircuitBool not_() const;
  std::optional<bool> value() const;
  LinearCombination scaled_combination(Variable one, const Scalar& k) const;
  [[nodiscard]] static R1csResult<CircuitBool> xor_(R1csConstraintSystem& cs, const CircuitBool& a, const CircuitBool& b);
  [[nodiscard]] static R1csResult<CircuitBool> and_(R1csConstraintSystem& cs, const CircuitBool& a, const CircuitBool& b);

 private:
  CircuitBool(Kind k, WitnessBit b, bool t) : kind_(k), bit_(b), fixed_(t) {}
  Kind kind_;
  WitnessBit bit_;
  bool fixed_;
};

[[nodiscard]] R1csResult<std::vector<CircuitBool>> u64_to_bools_le(R1csConstraintSystem& cs, std::optional<std::uint64_t> v);
// Bits of a canonical value below `modulus` (limbs LSB first), L = bit length of the modulus.
[[nodiscard]] R1csResult<std::vector<WitnessBit>> field_to_witness_bits_le(
    R1csConstraintSystem& cs, const std::optional<std::array<std::uint64_t, 4>>& canonical,
    const std::array<std::uint64_t, 4>& modulus, std::size_t bit_length);
// For the BLS12-381 scalar field (255 bits).
[[nodiscard]] R1csResult<std::vector<WitnessBit>> scalar_to_witness_bits_le(R1csConstraintSystem& cs,
                                                                            const std::optional<Scalar>& x);
[[nodiscard]] R1csResult<std::vector<CircuitBool>> field_to_bools_le(R1csConstraintSystem& cs, const std::optional<Scalar>& x);

// Byte string -> bits, least significant bit of each byte first.
std::vector<bool> bytes_to_bits_lsb_first(std::span<const std::uint8_t> bytes);

}  // namespace karvel
