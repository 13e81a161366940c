/*
 * Models a 32-bit word in a circuit as 32 bits, lowest first, next to the plain number they spell,
 * which is absent as soon as one bit's value is unknown. Rotation just reorders bits, xor goes bit
 * by bit through CircuitBool, and addition allocates fresh sum bits and queues one equality on the
 * MultiEqAccumulator at the root of the constraint system. Each method has to keep bits and number
 * in step.
 */
#include "karvel/gadgets/uint32.hpp"

#include "karvel/gadgets/multieq.hpp"
#include <string>

#include "platform/panic.hpp"

namespace karvel {

Word32 Word32::constant(std::uint32_t v) {
  Word32 w;
  w.bits_.reserve(32);
  for (int i = 0; i < 32; ++i) w.bits_.push_back(CircuitBool::fixed((v >> i) & 1));
  w.value_ = v;
  return w;
}

Word32 Word32::from_le_bits(const std::vector<CircuitBool>& bits) {
  if (bits.size() != 32)
    platform::panic("assertion `left == right` failed\n  left: " + std::to_string(bits.size()) + "\n right: 32");
  Word32 w;
  w.bits_ = bits;
  std::optional<std::uint32_t> v = 0u;
  for (int i = 31; i >= 0; --i) {
    auto b = bits[i].value();
    if (!b) {
      v.reset();
      break;
    }
    *v = (*v << 1) | (*b ? 1u : 0u);
  }
  w.value_ = v;
  return w;
}

Word32 Word32::rotate_right(std::size_t by) const {
  std::size_t r = by % 32;
  Word32 w;
  w.bits_.reserve(32);
  for (std::size_t i = 0; i < 32; ++i) w.bits_.push_back(bits_[(i + r) % 32]);
  // Zero is split off because shifting a 32-bit value by 32 is undefined in C++.
  if (value_) w.value_ = r == 0 ? *value_ : ((*value_ >> r) | (*value_ << (32 - r)));
  return w;
}

R1csResult<Word32> Word32::xor_(R1csConstraintSystem& cs, const Word32& other) const {
  Word32 w;
  w.bits_.reserve(32);
  for (int i = 0; i < 32; ++i) {
    auto r = CircuitBool::xor_(cs, bits_[i], other.bits_[i]);
    if (!r) return platform::err(r.error());
    w.bits_.push_back(r.value());
  }
  if (value_ && other.value_) w.value_ = *value_ ^ *other.value_;
  return w;
}

R1csResult<Word32> Word32::sum_mod_2_32(R1csConstraintSystem& cs, const std::vector<const Word32*>& ops) {
  bool have_sum = true;
  std::uint64_t sum_v = 0;
  for (const Word32* w : ops) {
    if (have_sum && w->value_)
      sum_v += *w->value_;
    else
      have_sum = false;
  }
  Variable one = R1csConstraintSystem::one();
  LinearCombination lhs;
  bool all_fixed = true;
  for (const Word32* w : ops) {
    Scalar k = Scalar::one();
    for (const auto& b : w->bits_) {
      lhs.append(b.scaled_combination(one, k));
      k = bls12_381::scalar_double(k);
      all_fixed = all_fixed && b.is_fixed();
    }
  }
  // Constant words need no variables and return before the accumulator is looked up, so such a sum
  // works on any constraint system.
  if (all_fixed && have_sum) return constant(static_cast<std::uint32_t>(sum_v));
  LinearCombination rhs;
  std::vector<CircuitBool> result;
  // Largest possible total, so the loop allocates enough bits to hold the carries: three words
  // give 0x2FFFFFFFD, which is 34 bits.
  std::uint64_t m = static_cast<std::uint64_t>(ops.size()) * 0xffffffffULL;
  Scalar k = Scalar::one();
  for (std::size_t i = 0; m != 0; ++i, m >>= 1) {
    std::optional<bool> bv;
    if (have_sum) bv = ((sum_v >> i) & 1) != 0;
    auto b = WitnessBit::allocate(cs, bv);
    if (!b) return platform::err(b.error());
    rhs.push(b.value().variable(), k);
    k = bls12_381::scalar_double(k);
    // Bits from 32 up are the carry: they stay in rhs so the equality holds over the full sum, but
    // are dropped from the word.
    if (result.size() < 32) result.push_back(CircuitBool::plain(b.value()));
  }
  auto* acc = dynamic_cast<MultiEqAccumulator*>(&cs.root());
  BRELM_ASSERT(acc != nullptr, "word sums run inside a multi-equality accumulator");
  std::size_t bits = 0;
  for (std::uint64_t mm = static_cast<std::uint64_t>(ops.size()) * 0xffffffffULL; mm; mm >>= 1) ++bits;
  acc->add_equality(bits, lhs, rhs);
  Word32 w;
  w.bits_ = std::move(result);
  if (have_sum) w.value_ = static_cast<std::uint32_t>(sum_v);
  return w;
}

}  // namespace karvel
