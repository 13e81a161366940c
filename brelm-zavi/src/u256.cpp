/*
 * Unsigned 256-bit arithmetic on four 64-bit limbs, with w[0] the least significant. The checked
 * operations return nullopt on overflow, while sub wraps modulo 2^256, so its caller must compare
 * first as div does. Division by zero is an assertion failure.
 */
#include "brelm_zavi/u256.hpp"

#include "platform/panic.hpp"

namespace brelm_zavi {

U256 U256::from_be_bytes(const std::array<std::uint8_t, 32>& be) {
  U256 r;
  // Byte 0 lands in the top byte of w[3] and byte 31 in the lowest byte of w[0].
  for (int i = 0; i < 32; ++i) r.w[3 - i / 8] |= std::uint64_t{be[i]} << (8 * (7 - i % 8));
  return r;
}

std::array<std::uint8_t, 32> U256::to_be_bytes() const {
  std::array<std::uint8_t, 32> be{};
  for (int i = 0; i < 32; ++i) be[i] = static_cast<std::uint8_t>(w[3 - i / 8] >> (8 * (7 - i % 8)));
  return be;
}

// Zero gives 0. The limb test is needed because __builtin_clzll is undefined for 0.
unsigned U256::bit_length() const {
  for (int i = 3; i >= 0; --i)
    if (w[i]) return static_cast<unsigned>(64 * i + 64 - __builtin_clzll(w[i]));
  return 0;
}

std::optional<U256> U256::checked_add(const U256& o) const {
  U256 r;
  unsigned __int128 carry = 0;
  for (int i = 0; i < 4; ++i) {
    carry += static_cast<unsigned __int128>(w[i]) + o.w[i];
    r.w[i] = static_cast<std::uint64_t>(carry);
    carry >>= 64;
  }
  if (carry) return std::nullopt;
  return r;
}

std::optional<U256> U256::checked_mul_u64(std::uint64_t m) const {
  U256 r;
  unsigned __int128 carry = 0;
  for (int i = 0; i < 4; ++i) {
    // This cannot overflow 128 bits: the largest product plus a 64-bit carry stays below 2^128.
    carry += static_cast<unsigned __int128>(w[i]) * m;
    r.w[i] = static_cast<std::uint64_t>(carry);
    carry >>= 64;
  }
  if (carry) return std::nullopt;
  return r;
}

std::optional<U256> U256::checked_shl(unsigned bits) const {
  if (is_zero()) return *this;
  if (bits >= 256 || bit_length() + bits > 256) return std::nullopt;
  U256 r;
  const unsigned limbs = bits / 64, rem = bits % 64;
  for (int i = 3; i >= 0; --i) {
    const int src = i - static_cast<int>(limbs);
    if (src < 0) continue;
    r.w[i] = w[src] << rem;
    // With rem == 0 the shift would be by 64, which is undefined, hence the guard.
    if (rem && src > 0) r.w[i] |= w[src - 1] >> (64 - rem);
  }
  return r;
}

U256 U256::shr(unsigned bits) const {
  if (bits >= 256) return U256{};
  U256 r;
  const unsigned limbs = bits / 64, rem = bits % 64;
  for (unsigned i = 0; i < 4; ++i) {
    const unsigned src = i + limbs;
    if (src > 3) continue;
    r.w[i] = w[src] >> rem;
    if (rem && src < 3) r.w[i] |= w[src + 1] << (64 - rem);
  }
  return r;
}

U256 U256::sub(const U256& o) const {
  U256 r;
  std::uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned __int128 d = static_cast<unsigned __int128>(w[i]) - o.w[i] - borrow;
    r.w[i] = static_cast<std::uint64_t>(d);
    // On underflow the upper half of d is all ones, so its lowest bit is the borrow.
    borrow = static_cast<std::uint64_t>(d >> 64) & 1;
  }
  return r;
}

U256 U256::div_u64(std::uint64_t d) const {
  BRELM_ASSERT(d != 0, "division by zero");
  U256 q;
  unsigned __int128 rem = 0;
  for (int i = 3; i >= 0; --i) {
    rem = (rem << 64) | w[i];
    // rem is below d before each step, so the quotient digit fits in 64 bits.
    q.w[i] = static_cast<std::uint64_t>(rem / d);
    rem %= d;
  }
  return q;
}

U256 U256::div(const U256& d) const {
  BRELM_ASSERT(!d.is_zero(), "division by zero");
  if (*this < d) return U256{};
  // Align the divisor's top bit with the dividend's, then subtract back down.
  const unsigned shift = bit_length() - d.bit_length();
  auto aligned = d.checked_shl(shift);
  if (!aligned) platform::panic("aligned below 257 bits");
  U256 rem = *this, q, div = *aligned;
  // Binary long division. For 13 / 3 the shift is 2 and div starts at 12: it fits, setting bit 2
  // and leaving 1; 6 and 3 do not fit, so q = 4.
  for (int i = static_cast<int>(shift); i >= 0; --i) {
    if (rem >= div) {
      rem = rem.sub(div);
      q.w[static_cast<unsigned>(i) / 64] |= std::uint64_t{1} << (static_cast<unsigned>(i) % 64);
    }
    div = div.shr(1);
  }
  return q;
}

}  // namespace brelm_zavi
