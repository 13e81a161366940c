#pragma once
// Signed radix-16 recoding of a secret scalar for the fixed-base combs: 64 digits in [-8, 8],
// digit i weighing 16^i. Arithmetic only, no branch or index on the scalar.
#include <array>
#include <cstdint>

#include "reddsa/signature.hpp"

namespace reddsa::detail {

inline constexpr int kCombWindows = 64;
inline constexpr int kCombEntries = 8;

// The scalar must be below 2^255 (both orders are), so the top digit stays within 0..8.
inline std::array<std::int8_t, kCombWindows> comb_recode(const Bytes32& s) {
  std::array<std::int8_t, kCombWindows> e;
  for (int i = 0; i < 32; ++i) {
    e[2 * i] = static_cast<std::int8_t>(s[i] & 15);
    e[2 * i + 1] = static_cast<std::int8_t>(s[i] >> 4);
  }
  std::int8_t carry = 0;
  for (int i = 0; i < kCombWindows - 1; ++i) {
    e[i] = static_cast<std::int8_t>(e[i] + carry);
    carry = static_cast<std::int8_t>((e[i] + 8) >> 4);
    e[i] = static_cast<std::int8_t>(e[i] - (carry << 4));
  }
  e[kCombWindows - 1] = static_cast<std::int8_t>(e[kCombWindows - 1] + carry);
  return e;
}

// (|d|, sign bit) of a digit, without branches.
struct DigitParts {
  std::uint8_t magnitude, negative;
};
inline DigitParts digit_parts(std::int8_t d) {
  const auto u = static_cast<std::uint8_t>(d);
  const auto neg = static_cast<std::uint8_t>(u >> 7);
  const auto mag = static_cast<std::uint8_t>((u ^ (0 - neg)) + neg);
  return {mag, neg};
}
// 1 when a == b, without branches.
inline std::uint8_t ct_eq_u8(std::uint8_t a, std::uint8_t b) {
  const std::uint32_t x = static_cast<std::uint32_t>(a ^ b);
  return static_cast<std::uint8_t>(((x - 1) >> 8) & 1);
}

}  // namespace reddsa::detail
