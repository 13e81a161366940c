#pragma once
// Unsigned 256-bit integers for Bitcoin targets and chain work. Variable time: only public data
// (headers, targets, work) passes through here.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>

namespace brelm_zavi {

struct U256 {
  std::array<std::uint64_t, 4> w{};  // little-endian limbs

  static U256 from_u64(std::uint64_t v) { return U256{{v, 0, 0, 0}}; }
  static U256 from_be_bytes(const std::array<std::uint8_t, 32>& be);
  std::array<std::uint8_t, 32> to_be_bytes() const;

  bool is_zero() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
  unsigned bit_length() const;
  bool bit(unsigned i) const { return (w[i / 64] >> (i % 64)) & 1; }

  friend bool operator==(const U256&, const U256&) = default;
  friend std::strong_ordering operator<=>(const U256& a, const U256& b) {
    for (int i = 3; i >= 0; --i)
      if (a.w[i] != b.w[i]) return a.w[i] <=> b.w[i];
    return std::strong_ordering::equal;
  }

  U256 operator~() const { return U256{{~w[0], ~w[1], ~w[2], ~w[3]}}; }
  // None on overflow.
  std::optional<U256> checked_add(const U256& o) const;
  std::optional<U256> checked_mul_u64(std::uint64_t m) const;
  std::optional<U256> checked_shl(unsigned bits) const;
  U256 shr(unsigned bits) const;
  U256 sub(const U256& o) const;  // wrapping
  U256 div_u64(std::uint64_t d) const;
  // Quotient of a long division; `d` must not be zero.
  U256 div(const U256& d) const;
};

}  // namespace brelm_zavi
