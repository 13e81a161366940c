#pragma once
// Condition bytes and optional values for constant-time code.
// A Choice holds 0 or 1; every value entering or leaving one passes an optimisation barrier, so the
// compiler cannot turn masks back into branches.
#include <cstdint>

namespace bls12_381 {

inline std::uint8_t ct_barrier(std::uint8_t x) {
  __asm__("" : "+r"(x));
  return x;
}
inline std::uint64_t ct_barrier64(std::uint64_t x) {
  __asm__("" : "+r"(x));
  return x;
}

struct Choice {
  std::uint8_t v = 0;
  constexpr Choice() = default;
  explicit Choice(std::uint8_t bit) : v(ct_barrier(bit)) {}
  // Only where a caller must decide (e.g. rejecting input).
  [[nodiscard]] bool as_bool() const { return ct_barrier(v) != 0; }
  // All ones for 1, all zeros for 0.
  std::uint64_t mask() const { return 0 - static_cast<std::uint64_t>(ct_barrier(v)); }
  friend Choice operator&(Choice a, Choice b) { return Choice(static_cast<std::uint8_t>(a.v & b.v)); }
  friend Choice operator|(Choice a, Choice b) { return Choice(static_cast<std::uint8_t>(a.v | b.v)); }
  friend Choice operator^(Choice a, Choice b) { return Choice(static_cast<std::uint8_t>(a.v ^ b.v)); }
  Choice operator!() const { return Choice(static_cast<std::uint8_t>(v ^ 1)); }
};

inline Choice ct_true() { return Choice(1); }
inline Choice ct_false() { return Choice(0); }

// 1 when x == 0, without a branch.
inline Choice ct_is_zero_u64(std::uint64_t x) {
  x = ct_barrier64(x);
  return Choice(static_cast<std::uint8_t>(1 ^ ((x | (0 - x)) >> 63)));
}
inline Choice ct_eq_u64(std::uint64_t a, std::uint64_t b) { return ct_is_zero_u64(a ^ b); }

// A value that is always computed in full, with a condition that says whether it is present.
template <class T>
struct CtOption {
  T value{};
  Choice is_some{};
  [[nodiscard]] bool has_value() const { return is_some.as_bool(); }
};

}  // namespace bls12_381
