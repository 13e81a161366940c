#pragma once
// The Velmont Pedersen hash inside a circuit: per 3-bit chunk one signed window lookup of a Montgomery
// point, Montgomery additions within a segment, one conversion to Edwards form per segment and complete
// Edwards additions between segments. For the same personalisation and bit values it gives the point
// of the native hash.
#include <span>

#include "karvel/gadgets/num.hpp"
#include "velmont_crypto/circuit/point.hpp"
#include "velmont_crypto/pedersen.hpp"

namespace velmont_crypto {

// A point of the Montgomery form carried as two combinations with optional values.
class MontgomeryPointVar {
 public:
  MontgomeryPointVar(karvel::NumCombination x, karvel::NumCombination y) : x_(std::move(x)), y_(std::move(y)) {}
  const karvel::NumCombination& x() const { return x_; }
  const karvel::NumCombination& y() const { return y_; }

  // This point plus `other`, which must be neither equal to it nor its negation: 3 variables, 3
  // constraints; DivisionByZero when the x-coordinates agree.
  [[nodiscard]] R1csResult<MontgomeryPointVar> add(R1csConstraintSystem& cs, const MontgomeryPointVar& other) const;
  // The same point in Edwards form: 2 variables, 2 constraints; DivisionByZero for y = 0 or x = -1.
  [[nodiscard]] R1csResult<TernakPointVar> to_edwards(R1csConstraintSystem& cs) const;

 private:
  karvel::NumCombination x_, y_;
};

// Panics with "enough segments" beyond six segments (more than 1134 input bits with the personalisation).
[[nodiscard]] R1csResult<TernakPointVar> pedersen_hash_gadget(R1csConstraintSystem& cs,
                                                              const PedersenPersonalisation& personalisation,
                                                              std::span<const CircuitBool> bits);

}  // namespace velmont_crypto
