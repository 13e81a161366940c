/*
 * Pairs what a circuit writes, a single variable or a linear combination, with the field value it
 * stands for. The value is optional, so the same objects can be passed around when no value is
 * known. from_witness carries an allocated number over as a one-term combination, and gadgets then
 * read combination() to put it into a constraint.
 */
#pragma once
// Field elements in circuits: allocated numbers and free linear combinations of bits.
#include <optional>
#include <utility>
#include <vector>

#include "karvel/gadgets/boolean.hpp"

namespace karvel {

class WitnessNum {
 public:
  std::optional<Scalar> value() const { return value_; }
  Variable variable() const { return var_; }

  [[nodiscard]] static R1csResult<WitnessNum> allocate(R1csConstraintSystem& cs, ValueFn f);
  [[nodiscard]] R1csStatus expose_as_input(R1csConstraintSystem& cs) const;
  [[nodiscard]] R1csResult<std::vector<CircuitBool>> decompose_le(R1csConstraintSystem& cs) const;
  [[nodiscard]] R1csResult<std::vector<CircuitBool>> decompose_le_canonical(R1csConstraintSystem& cs) const;
  [[nodiscard]] R1csResult<WitnessNum> mul(R1csConstraintSystem& cs, const WitnessNum& other) const;
  [[nodiscard]] R1csResult<WitnessNum> square(R1csConstraintSystem& cs) const;
  [[nodiscard]] R1csStatus require_nonzero(R1csConstraintSystem& cs) const;
  [[nodiscard]] static R1csResult<std::pair<WitnessNum, WitnessNum>> swap_if(R1csConstraintSystem& cs, const WitnessNum& a,
                                                                           const WitnessNum& b, const CircuitBool& s);

  // Stores the pair as given: nothing checks that v is the value assigned to var, so the caller
  // must pass matching ones.
  WitnessNum(std::optional<Scalar> v, Variable var) : value_(v), var_(var) {}

 private:
  std::optional<Scalar> value_;
  Variable var_;
};

class NumCombination {
 public:
  static NumCombination zero() { return NumCombination(Scalar::zero(), {}); }
  static NumCombination from_witness(const WitnessNum& n) {
    LinearCombination lc;
    lc.push(n.variable(), Scalar::one());
    return NumCombination(n.value(), std::move(lc));
  }
  // Callable on an rvalue only, so accumulate with n = std::move(n).add_scaled_bool(...) and keep
  // the result.
  NumCombination add_scaled_bool(Variable one, const CircuitBool& bit, const Scalar& k) &&;
  // Leaves this object unchanged and keeps every term, even for k = 0; 3x + 2y with k = 5 gives
  // 15x + 10y.
  LinearCombination scaled_combination(const Scalar& k) const {
    return LinearCombination::zero().add_scaled_lc(k, lc_);
  }
  std::optional<Scalar> value() const { return value_; }
  const LinearCombination& combination() const { return lc_; }

  NumCombination(std::optional<Scalar> v, LinearCombination lc) : value_(v), lc_(std::move(lc)) {}

 private:
  std::optional<Scalar> value_;
  LinearCombination lc_;
};

}  // namespace karvel
