/*
 * Does the 256-bit arithmetic limb by limb, with u128 intermediates that hold the carry out of a
 * 64-bit step. The plain + and * run the checked forms and panic on none, while / and % both go
 * through divmod, a bitwise long division. Conversions rest on the same pieces: hex input uses the
 * shift and or operators, decimal output divides by ten again and again.
 */
#include "platform/u256.hpp"

#include <algorithm>

#include "platform/panic.hpp"

namespace platform {

// Byte 0 is the most significant: it lands in limb 3 shifted by 56, and byte 31 in limb 0
// unshifted. The or relies on limbs that start at zero.
U256 U256::from_be_bytes(const std::array<std::uint8_t, 32>& be) {
  U256 r;
  for (int i = 0; i < 32; ++i) r.limbs_[3 - i / 8] |= static_cast<std::uint64_t>(be[i]) << (8 * (7 - i % 8));
  return r;
}

U256 U256::from_le_bytes(const std::array<std::uint8_t, 32>& le) {
  U256 r;
  for (int i = 0; i < 32; ++i) r.limbs_[i / 8] |= static_cast<std::uint64_t>(le[i]) << (8 * (i % 8));
  return r;
}

std::optional<U256> U256::from_hex(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // Counted after the prefix is gone, so a bare "0x" is refused, and with at most 64 digits the
  // shift by four below never drops a set bit.
  if (text.empty() || text.size() > 64) return std::nullopt;
  U256 r;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    r = (r << 4) | U256(static_cast<std::uint64_t>(d));
  }
  return r;
}

std::array<std::uint8_t, 32> U256::to_be_bytes() const {
  std::array<std::uint8_t, 32> out{};
  for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(limbs_[3 - i / 8] >> (8 * (7 - i % 8)));
  return out;
}

std::array<std::uint8_t, 32> U256::to_le_bytes() const {
  std::array<std::uint8_t, 32> out{};
  for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(limbs_[i / 8] >> (8 * (i % 8)));
  return out;
}

std::string U256::to_decimal() const {
  if (is_zero()) return "0";
  std::string out;
  U256 v = *this;
  const U256 ten(10);
  while (!v.is_zero()) {
    U256 q, r;
    divmod(v, ten, q, r);
    out.push_back(static_cast<char>('0' + r.limbs_[0]));
    v = q;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::string U256::to_hex64() const {
  static const char digits[] = "0123456789abcdef";
  std::string out(64, '0');
  const auto be = to_be_bytes();
  for (int i = 0; i < 32; ++i) {
    out[2 * i] = digits[be[i] >> 4];
    out[2 * i + 1] = digits[be[i] & 15];
  }
  return out;
}

std::optional<u128> U256::to_u128() const {
  if (limbs_[2] | limbs_[3]) return std::nullopt;
  return (static_cast<u128>(limbs_[1]) << 64) | limbs_[0];
}

unsigned U256::bits() const {
  // The highest non-zero limb decides; the test also keeps zero away from __builtin_clzll, which
  // is undefined for it.
  for (int i = 3; i >= 0; --i)
    if (limbs_[i]) return static_cast<unsigned>(64 * i + 64 - __builtin_clzll(limbs_[i]));
  return 0;
}

U256 U256::operator&(const U256& o) const {
  return from_limbs(limbs_[0] & o.limbs_[0], limbs_[1] & o.limbs_[1], limbs_[2] & o.limbs_[2], limbs_[3] & o.limbs_[3]);
}
U256 U256::operator|(const U256& o) const {
  return from_limbs(limbs_[0] | o.limbs_[0], limbs_[1] | o.limbs_[1], limbs_[2] | o.limbs_[2], limbs_[3] | o.limbs_[3]);
}

// Moves whole limbs by s / 64, then bits by s % 64. For s = 65, limb 3 becomes limb 2 shifted left
// by one, with the top bit of limb 1 in its lowest place.
U256 U256::operator<<(unsigned s) const {
  if (s >= 256) return U256();
  U256 r;
  const unsigned w = s / 64, b = s % 64;
  for (int i = 3; i >= static_cast<int>(w); --i) {
    std::uint64_t v = limbs_[i - w] << b;
    // When b is 0 the other shift would be by 64, which is undefined for a 64-bit value.
    if (b && i - static_cast<int>(w) - 1 >= 0) v |= limbs_[i - w - 1] >> (64 - b);
    r.limbs_[i] = v;
  }
  return r;
}

U256 U256::operator>>(unsigned s) const {
  if (s >= 256) return U256();
  U256 r;
  const unsigned w = s / 64, b = s % 64;
  for (unsigned i = 0; i + w < 4; ++i) {
    std::uint64_t v = limbs_[i + w] >> b;
    if (b && i + w + 1 < 4) v |= limbs_[i + w + 1] << (64 - b);
    r.limbs_[i] = v;
  }
  return r;
}

std::optional<U256> U256::checked_add(const U256& o) const {
  U256 r;
  u128 carry = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 s = static_cast<u128>(limbs_[i]) + o.limbs_[i] + carry;
    r.limbs_[i] = static_cast<std::uint64_t>(s);
    carry = s >> 64;
  }
  if (carry) return std::nullopt;
  return r;
}

std::optional<U256> U256::checked_shl(unsigned s) const {
  if (is_zero()) return U256();
  // s is bounded first, so the sum cannot wrap. For the value 3 and s = 255 it is 2 + 255 = 257,
  // hence none.
  if (s >= 256 || bits() + s > 256) return std::nullopt;
  return *this << s;
}

U256 U256::operator+(const U256& o) const {
  auto r = checked_add(o);
  if (!r) platform::panic("arithmetic operation overflow");
  return *r;
}

U256 U256::operator-(const U256& o) const {
  if (*this < o) platform::panic("arithmetic operation overflow");
  U256 r;
  std::uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 a = limbs_[i];
    // Held in 128 bits because a limb of all ones plus the borrow is 2^64.
    const u128 b = static_cast<u128>(o.limbs_[i]) + borrow;
    r.limbs_[i] = static_cast<std::uint64_t>(a - b);
    borrow = a < b ? 1 : 0;
  }
  return r;
}

std::optional<U256> U256::checked_mul(const U256& o) const {
  std::uint64_t out[8] = {};
  for (int i = 0; i < 4; ++i) {
    u128 carry = 0;
    for (int j = 0; j < 4; ++j) {
      // Cannot overflow: (2^64 - 1)^2 plus two terms of at most 2^64 - 1 comes to 2^128 - 1 at
      // most.
      const u128 t = static_cast<u128>(limbs_[i]) * o.limbs_[j] + out[i + j] + carry;
      out[i + j] = static_cast<std::uint64_t>(t);
      carry = t >> 64;
    }
    // No earlier row has written this limb, so the carry is stored, not added.
    out[i + 4] = static_cast<std::uint64_t>(carry);
  }
  if (out[4] | out[5] | out[6] | out[7]) return std::nullopt;
  return from_limbs(out[0], out[1], out[2], out[3]);
}

U256 U256::operator*(const U256& o) const {
  auto r = checked_mul(o);
  if (!r) platform::panic("arithmetic operation overflow");
  return *r;
}

// q and r must be distinct objects and neither may be a or b, since they are zeroed before a and b
// are compared. For 7 / 2 the bits brought down make the remainder 1, then 3 cut to 1, then 3 cut
// to 1, which sets quotient bits 1 and 0: q = 3, r = 1.
void U256::divmod(const U256& a, const U256& b, U256& q, U256& r) {
  if (b.is_zero()) platform::panic("division by zero");
  q = U256();
  r = U256();
  if (a < b) {
    r = a;
    return;
  }
  // Shift-subtract long division over the dividend's significant bits.
  for (int i = static_cast<int>(a.bits()) - 1; i >= 0; --i) {
    // A remainder with its top bit set is above any divisor once shifted; the wrapping subtraction below
    // then still gives the exact (smaller than b) result.
    const bool top = (r.limbs_[3] >> 63) != 0;
    r = r << 1;
    if ((a.limbs_[i / 64] >> (i % 64)) & 1) r.limbs_[0] |= 1;
    if (top || r >= b) {
      std::uint64_t borrow = 0;
      for (int j = 0; j < 4; ++j) {
        const u128 x = r.limbs_[j];
        const u128 y = static_cast<u128>(b.limbs_[j]) + borrow;
        r.limbs_[j] = static_cast<std::uint64_t>(x - y);
        borrow = x < y ? 1 : 0;
      }
      q.limbs_[i / 64] |= 1ULL << (i % 64);
    }
  }
}

U256 U256::operator/(const U256& o) const {
  U256 q, r;
  divmod(*this, o, q, r);
  return q;
}

U256 U256::operator%(const U256& o) const {
  U256 q, r;
  divmod(*this, o, q, r);
  return r;
}

}  // namespace platform
