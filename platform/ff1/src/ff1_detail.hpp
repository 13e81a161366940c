#pragma once
// Fixed-width big-endian integer helpers of the FF1 rounds (internal; tested directly).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ff1.hpp"

namespace platform {
// Reaches the whole-string rounds from the tests.
struct ff1_detail_access {
  static Result<std::vector<std::uint16_t>, Ff1Error> generic(Ff1& f, std::span<const std::uint16_t> x,
                                                              std::span<const std::uint8_t> tweak, bool enc) {
    return f.run_generic(x, tweak, enc);
  }
};
}  // namespace platform

namespace platform::ff1_detail {

// A big-endian unsigned integer of fixed width in bytes.
using Big = std::vector<std::uint8_t>;

inline void big_mul_add(Big& x, std::uint32_t mul, std::uint32_t add) {
  std::uint64_t carry = add;
  for (std::size_t i = x.size(); i-- > 0;) {
    std::uint64_t t = static_cast<std::uint64_t>(x[i]) * mul + carry;
    x[i] = static_cast<std::uint8_t>(t);
    carry = t >> 8;
  }
}

// x := x div radix, returns x mod radix. Power-of-two radices use shifts, so no division meets the data.
inline std::uint32_t big_divmod(Big& x, std::uint32_t radix, int log2_radix) {
  std::uint64_t rem = 0;
  if (log2_radix >= 0) {
    const std::uint64_t mask = (std::uint64_t{1} << log2_radix) - 1;
    for (auto& b : x) {
      std::uint64_t cur = (rem << 8) | b;
      b = static_cast<std::uint8_t>(cur >> log2_radix);
      rem = cur & mask;
    }
  } else {
    for (auto& b : x) {
      std::uint64_t cur = (rem << 8) | b;
      b = static_cast<std::uint8_t>(cur / radix);
      rem = cur % radix;
    }
  }
  return static_cast<std::uint32_t>(rem);
}

inline int log2_exact(std::uint32_t radix) {
  for (int k = 1; k <= 16; ++k)
    if (radix == (1u << k)) return k;
  return -1;
}

// Bytes needed for any v-numeral value: ceil(bitlen(radix^v - 1) / 8), which equals the standard's
// ceil(ceil(v * log2(radix)) / 8).
inline std::size_t num_bytes(std::uint32_t radix, std::size_t v, bool shortcut = true) {
  int lg = log2_exact(radix);
  if (shortcut && lg > 0) return (v * static_cast<std::size_t>(lg) + 7) / 8;
  Big x(v * 2 + 1, 0);  // radix < 2^16: at most two bytes per numeral
  x.back() = 1;
  for (std::size_t i = 0; i < v; ++i) big_mul_add(x, radix, 0);
  // Bit length of radix^v - 1.
  for (std::size_t i = x.size(); i-- > 0;) {
    if (x[i]-- != 0) break;
  }
  std::size_t bits = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] == 0) continue;
    bits = (x.size() - 1 - i) * 8;
    for (unsigned w = x[i]; w; w >>= 1) ++bits;
    break;
  }
  return (bits + 7) / 8;
}

}  // namespace platform::ff1_detail
