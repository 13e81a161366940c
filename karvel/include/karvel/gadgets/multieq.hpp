#pragma once
// Packs many small equalities (both sides below 2^num_bits) into one constraint, side by side in
// disjoint bit ranges, below the field's 254-bit capacity.
#include "karvel/r1cs.hpp"

namespace karvel {

class MultiEqAccumulator final : public R1csConstraintSystem {
 public:
  explicit MultiEqAccumulator(R1csConstraintSystem& inner) : inner_(&inner) {}
  MultiEqAccumulator(const MultiEqAccumulator&) = delete;
  MultiEqAccumulator& operator=(const MultiEqAccumulator&) = delete;
  ~MultiEqAccumulator() override {
    if (bits_used_ > 0) flush();
  }

  // States lhs = rhs for two quantities below 2^num_bits: flushes first when the pending equality has
  // no room; a single equality of 254 bits or more panics.
  void add_equality(std::size_t num_bits, const LinearCombination& lhs, const LinearCombination& rhs);
  void flush();
  std::size_t bits_used() const { return bits_used_; }
  std::size_t emitted() const { return emitted_; }

  R1csResult<Variable> alloc(NameFn a, ValueFn v) override { return inner_->alloc(a, v); }
  R1csResult<Variable> alloc_input(NameFn a, ValueFn v) override { return inner_->alloc_input(a, v); }
  void enforce(NameFn n, LcFn a, LcFn b, LcFn c) override { inner_->enforce(n, a, b, c); }
  void push_namespace(NameFn n) override { inner_->push_namespace(n); }
  void pop_namespace() override { inner_->pop_namespace(); }
  R1csConstraintSystem& root() override { return *this; }

 private:
  R1csConstraintSystem* inner_;
  LinearCombination pending_lhs_, pending_rhs_;
  std::size_t emitted_ = 0;
  std::size_t bits_used_ = 0;
};

}  // namespace karvel
