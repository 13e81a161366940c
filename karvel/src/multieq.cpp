/*
 * Merges many small equalities into one constraint by giving each its own range of bits in a
 * shared pair of sums.
 */
#include "karvel/gadgets/multieq.hpp"

#include "karvel/domain.hpp"
#include "platform/panic.hpp"

namespace karvel {

// Both sides must fit in num_bits, or they spill into the next equality's range. After a 32-bit
// equality, the next is scaled by 2^32.
void MultiEqAccumulator::add_equality(std::size_t num_bits, const LinearCombination& lhs,
                                      const LinearCombination& rhs) {
  if (bits_used_ + num_bits >= Scalar::CAPACITY) flush();
  // Still true after a flush only if num_bits alone is too large.
  if (bits_used_ + num_bits >= Scalar::CAPACITY)
    platform::panic("assertion failed: (Scalar::CAPACITY as usize) > (self.bits_used + num_bits)");
  Scalar c = pow_u64(bls12_381::scalar_from_u64(2), bits_used_);
  pending_lhs_ = std::move(pending_lhs_).add_scaled_lc(c, lhs);
  pending_rhs_ = std::move(pending_rhs_).add_scaled_lc(c, rhs);
  bits_used_ += num_bits;
}

// Pending equalities constrain nothing until this runs.
void MultiEqAccumulator::flush() {
  Variable one = R1csConstraintSystem::one();
  inner_->enforce([] { return std::string("multieq"); }, [&](LinearCombination) { return pending_lhs_; },
                  [&](LinearCombination lc) { return std::move(lc).add(one); },
                  [&](LinearCombination) { return pending_rhs_; });
  pending_lhs_ = LinearCombination();
  pending_rhs_ = LinearCombination();
  bits_used_ = 0;
  ++emitted_;
}

}  // namespace karvel
