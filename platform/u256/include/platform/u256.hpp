#pragma once
// Unsigned 256-bit integers for proof-of-work targets, hashes and chain work: four 64-bit limbs, least
// significant first. Overflowing operators and division by zero are broken invariants (panics); the checked_
// forms return none instead. Variable time: only public values (targets, hashes, work) pass through here.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using u128 = unsigned __int128;

class U256 {
 public:
  constexpr U256() = default;
  constexpr U256(std::uint64_t v) : limbs_{v, 0, 0, 0} {}  // NOLINT: integers widen implicitly
  static constexpr U256 from_limbs(std::uint64_t l0, std::uint64_t l1, std::uint64_t l2, std::uint64_t l3) {
    U256 r;
    r.limbs_ = {l0, l1, l2, l3};
    return r;
  }
  static U256 from_u128(u128 v) { return from_limbs(static_cast<std::uint64_t>(v), static_cast<std::uint64_t>(v >> 64), 0, 0); }
  static U256 from_be_bytes(const std::array<std::uint8_t, 32>& be);
  static U256 from_le_bytes(const std::array<std::uint8_t, 32>& le);
  // Up to 64 hexadecimal digits, most significant first, optional "0x"; none on bad input.
  static std::optional<U256> from_hex(std::string_view text);
  static constexpr U256 max() { return from_limbs(~0ULL, ~0ULL, ~0ULL, ~0ULL); }

  std::array<std::uint8_t, 32> to_be_bytes() const;
  std::array<std::uint8_t, 32> to_le_bytes() const;
  // Decimal digits, no leading zeros ("0" for zero).
  std::string to_decimal() const;
  // 64 lower-case hexadecimal digits, most significant first.
  std::string to_hex64() const;

  constexpr std::uint64_t limb(int i) const { return limbs_[i]; }
  constexpr std::uint64_t low_u64() const { return limbs_[0]; }
  // Value as u128 when it fits.
  std::optional<u128> to_u128() const;
  bool is_zero() const { return (limbs_[0] | limbs_[1] | limbs_[2] | limbs_[3]) == 0; }
  // Index of the highest set bit plus one (0 for zero).
  unsigned bits() const;

  U256 operator~() const { return from_limbs(~limbs_[0], ~limbs_[1], ~limbs_[2], ~limbs_[3]); }
  U256 operator&(const U256& o) const;
  U256 operator|(const U256& o) const;
  // Shifts drop bits that leave the 256-bit range; shifting by 256 or more gives zero.
  U256 operator<<(unsigned s) const;
  U256 operator>>(unsigned s) const;

  // Checked: overflow, underflow and division by zero panic.
  U256 operator+(const U256& o) const;
  U256 operator-(const U256& o) const;
  U256 operator*(const U256& o) const;
  U256 operator/(const U256& o) const;
  U256 operator%(const U256& o) const;
  std::optional<U256> checked_add(const U256& o) const;
  std::optional<U256> checked_mul(const U256& o) const;
  // None when a set bit would leave the 256-bit range.
  std::optional<U256> checked_shl(unsigned s) const;
  // Quotient and remainder; the divisor must not be zero.
  static void divmod(const U256& a, const U256& b, U256& q, U256& r);

  friend bool operator==(const U256&, const U256&) = default;
  friend std::strong_ordering operator<=>(const U256& a, const U256& b) {
    for (int i = 3; i >= 0; --i)
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] <=> b.limbs_[i];
    return std::strong_ordering::equal;
  }

 private:
  std::array<std::uint64_t, 4> limbs_{};
};

}  // namespace platform
