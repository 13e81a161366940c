#pragma once
// Constant-time building blocks: a choice byte (0 or 1) that always passes through an optimisation
// barrier before it becomes a mask, and an option whose value is always computed.
#include <cstdint>
#include <optional>

#include "platform/panic.hpp"

namespace marso_curves {

// Hides a value from the optimiser so that masks built from it are not turned back into branches.
inline std::uint8_t ct_barrier(std::uint8_t v) noexcept {
  asm volatile("" : "+r"(v));
  return v;
}
inline std::uint64_t ct_barrier_u64(std::uint64_t v) noexcept {
  asm volatile("" : "+r"(v));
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
  // Ends constant-time handling: callers branch on the result. The only way out to a bool; there is
  // deliberately no conversion operator, so a branch on a secret choice is always spelled out.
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

inline std::uint64_t ct_select_u64(std::uint64_t a, std::uint64_t b, Choice c) noexcept {
  return a ^ (c.mask() & (a ^ b));
}

// A value with a presence choice; the value is always computed and unspecified when absent.
template <class T>
struct CtOption {
  T value{};
  Choice present{};

  Choice is_some() const noexcept { return present; }
  Choice is_none() const noexcept { return !present; }
  bool has_value_vartime() const noexcept { return present.to_bool_vartime(); }
  // Branches on the presence (use on public data).
  std::optional<T> to_optional() const {
    if (present.to_bool_vartime()) return value;
    return std::nullopt;
  }
  const T& unwrap() const {
    if (!present.to_bool_vartime()) ::platform::panic("assertion `left == right` failed\n  left: 0\n right: 1");
    return value;
  }
  T unwrap_or_zero() const { return T::conditional_select(T{}, value, present); }
};

}  // namespace marso_curves
