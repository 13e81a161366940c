#pragma once
// Constant-time building blocks for the curve and field code: a choice (0 or 1) that passes an
// optimisation barrier whenever it is built or becomes a mask, so that the compiler cannot turn masks
// back into branches, and branch-free word comparisons and selection.
//
// There is deliberately no conversion to bool: `to_bool_vartime()` is the one way out, so a branch on a
// secret choice is always spelled out (only on values that are public, or to reject input).
#include <cstdint>

namespace platform {

// Hides a value from the optimiser. Not volatile: the compiler may still schedule or merge the barrier
// (which keeps the scalar multiplications' selects as fast as plain masks), but never see through it.
inline std::uint8_t ct_barrier(std::uint8_t v) noexcept {
  asm("" : "+r"(v));
  return v;
}
inline std::uint64_t ct_barrier_u64(std::uint64_t v) noexcept {
  asm("" : "+r"(v));
  return v;
}

class Choice {
 public:
  constexpr Choice() = default;
  // b must be 0 or 1.
  static Choice from_bit(std::uint8_t b) noexcept { return Choice(ct_barrier(b)); }
  // 1 when v is nonzero, computed without a branch.
  static Choice from_nonzero_u64(std::uint64_t v) noexcept {
    return from_bit(static_cast<std::uint8_t>((v | (0 - v)) >> 63));
  }
  static Choice from_zero_u64(std::uint64_t v) noexcept { return !from_nonzero_u64(v); }

  std::uint8_t unwrap_u8() const noexcept { return v_; }
  bool to_bool_vartime() const noexcept { return v_ != 0; }
  // All ones when set, all zeros otherwise.
  std::uint64_t mask() const noexcept { return 0 - static_cast<std::uint64_t>(ct_barrier(v_)); }

  friend Choice operator&(Choice a, Choice b) noexcept { return from_bit(a.v_ & b.v_); }
  friend Choice operator|(Choice a, Choice b) noexcept { return from_bit(a.v_ | b.v_); }
  friend Choice operator^(Choice a, Choice b) noexcept { return from_bit(a.v_ ^ b.v_); }
  friend Choice operator!(Choice a) noexcept { return from_bit(a.v_ ^ 1); }

 private:
  constexpr explicit Choice(std::uint8_t v) : v_(v) {}
  std::uint8_t v_ = 0;
};

// 1 when x is zero; the word passes the barrier first, so no comparison of it can become a branch.
inline Choice ct_is_zero_u64(std::uint64_t x) noexcept { return Choice::from_zero_u64(ct_barrier_u64(x)); }
inline Choice ct_eq_u64(std::uint64_t a, std::uint64_t b) noexcept { return ct_is_zero_u64(a ^ b); }
// b when c is set, else a.
inline std::uint64_t ct_select_u64(std::uint64_t a, std::uint64_t b, Choice c) noexcept {
  return a ^ (c.mask() & (a ^ b));
}

}  // namespace platform
