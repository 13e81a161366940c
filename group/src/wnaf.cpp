/*
 * Turns a little-endian scalar into signed digits for window 4, one entry per bit position, each
 * zero or odd, so that the sum of digits[i] * 2^i gives back the scalar. The recoder walks the bit
 * positions upwards and asks the cursor for the limb at hand and the one after it. The cursor
 * streams its input forwards, so the limb index may stay or grow by one.
 */
#include "group/wnaf.hpp"

namespace group {

std::uint64_t LimbCursor::take(std::span<const std::uint8_t>& rest) {
  std::uint64_t v = 0;
  const std::size_t n = rest.size() < 8 ? rest.size() : 8;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(rest[i]) << (8 * i);
  rest = rest.subspan(n);
  return v;
}

LimbCursor LimbCursor::open(std::span<const std::uint8_t> bytes) {
  LimbCursor c;
  c.rest_ = bytes;
  c.cur_ = take(c.rest_);
  c.next_ = take(c.rest_);
  c.cur_idx_ = 0;
  return c;
}

std::pair<std::uint64_t, std::uint64_t> LimbCursor::limbs_at(std::uint64_t idx) {
  if (idx != cur_idx_ && idx != cur_idx_ + 1)
    ::platform::panic("assertion failed: [self.cur_idx, self.cur_idx + 1].contains(&idx)");
  if (idx == cur_idx_ + 1) {
    cur_idx_ = idx;
    cur_ = next_;
    next_ = take(rest_);
  }
  return {cur_, next_};
}

void recode_window_naf(std::vector<std::int64_t>& digits, std::span<const std::uint8_t> encoding) {
  constexpr unsigned w = 4;
  const std::uint64_t bits_total = 8 * encoding.size();
  digits.clear();
  digits.reserve(bits_total);
  LimbCursor cursor = LimbCursor::open(encoding);
  std::uint64_t pos = 0, carry = 0;
  while (pos < bits_total) {
    const auto [cur, next] = cursor.limbs_at(pos / 64);
    const unsigned b = pos % 64;
    std::uint64_t bits = b < 64 - w ? (cur >> b) : ((cur >> b) | (next << (64 - b)));
    bits &= (1u << w) - 1;
    const std::uint64_t v = carry + bits;
    // An even v leaves the carry alone: carry 1 plus a set low bit makes 2, which is digit 0 and
    // carry 1 again.
    if ((v & 1) == 0) {
      digits.push_back(0);
      pos += 1;
      continue;
    }
    if (v < (1u << (w - 1))) {
      digits.push_back(static_cast<std::int64_t>(v));
      carry = 0;
    } else {
      // For 9 this gives 9 - 16 = -7, and the carry adds the 16 back four positions on. A carry
      // still pending at the end is dropped, so the top bit of the encoding must be clear.
      digits.push_back(static_cast<std::int64_t>(v) - (1 << w));
      carry = 1;
    }
    for (unsigned i = 1; i < w; ++i) digits.push_back(0);
    pos += w;
  }
}

}  // namespace group
