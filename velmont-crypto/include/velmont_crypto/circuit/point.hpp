#pragma once
// Ternak points inside the Groth16 circuits: two allocated numbers (affine u, v). Every operation
// allocates variables and adds constraints in one fixed order with fixed constraint shapes, which the
// proving keys depend on; the counts are noted at each operation.
#include <optional>
#include <span>
#include <vector>

#include "karvel/gadgets/num.hpp"
#include "ternak/point.hpp"
#include "velmont_crypto/circuit/constants.hpp"

namespace velmont_crypto {

using karvel::CircuitBool;
using karvel::R1csConstraintSystem;
using karvel::R1csResult;
using karvel::R1csStatus;
using karvel::WitnessNum;

class TernakPointVar {
 public:
  TernakPointVar(WitnessNum u, WitnessNum v) : u_(u), v_(v) {}
  const WitnessNum& u() const { return u_; }
  const WitnessNum& v() const { return v_; }
  // Both values, when known.
  std::optional<ternak::TernakAffinePoint> value() const;

  // Witnesses a point and constrains it to the curve: 5 variables, 4 constraints. An absent point is
  // AssignmentMissing when values are asked for.
  [[nodiscard]] static R1csResult<TernakPointVar> allocate(R1csConstraintSystem& cs,
                                                           const std::optional<ternak::ExtendedPoint>& p);
  // 5 variables, 5 constraints.
  [[nodiscard]] R1csResult<TernakPointVar> doubled(R1csConstraintSystem& cs) const;
  // Complete addition of this point and `other`: 6 variables, 6 constraints.
  [[nodiscard]] R1csResult<TernakPointVar> add(R1csConstraintSystem& cs, const TernakPointVar& other) const;
  // This point when b is true, the identity otherwise: 2 variables, 2 constraints.
  [[nodiscard]] R1csResult<TernakPointVar> select_or_identity(R1csConstraintSystem& cs, const CircuitBool& b) const;
  // [sum b_i 2^i] P, bits least significant first, by double, select and add per bit. No bits at all
  // is AssignmentMissing.
  [[nodiscard]] R1csResult<TernakPointVar> mul_bits(R1csConstraintSystem& cs, std::span<const CircuitBool> bits) const;
  // Three doublings, then u != 0: 16 variables, 16 constraints; DivisionByZero for a small-order point.
  [[nodiscard]] R1csStatus check_not_small_order(R1csConstraintSystem& cs) const;
  // The 256 bits of the point's 32-byte encoding (v little-endian, then the parity of u), both
  // coordinates unpacked canonically.
  [[nodiscard]] R1csResult<std::vector<CircuitBool>> encode_bits(R1csConstraintSystem& cs) const;
  // Two public inputs, u then v.
  [[nodiscard]] R1csStatus expose(R1csConstraintSystem& cs) const;

 private:
  WitnessNum u_, v_;
};

// [sum b_i 2^i] G of a fixed generator through its 3-bit window table: one lookup per window of three
// bits (missing high bits are constant false, at most 84 windows), windows added left to right. No
// bits at all is AssignmentMissing.
[[nodiscard]] R1csResult<TernakPointVar> fixed_base_mul(R1csConstraintSystem& cs, const FixedBaseTable& table,
                                                        std::span<const CircuitBool> bits);

// 252 allocated bits of a Ternak scalar, least significant first (absent values without a scalar);
// the bits are not constrained to a canonical scalar.
[[nodiscard]] R1csResult<std::vector<CircuitBool>> ternak_scalar_bits_le(R1csConstraintSystem& cs,
                                                                         const std::optional<ternak::TernakScalar>& s);

}  // namespace velmont_crypto
