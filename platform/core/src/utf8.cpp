/*
 * Two independent strict UTF-8 readers that share no state. The first scans a whole byte span and
 * returns nothing when it is well formed, or else where the first bad sequence starts and how long
 * it is. The second decodes one code point at a cursor that the caller owns.
 */
#include "platform/utf8.hpp"

namespace platform {

std::optional<Utf8Error> utf8_check(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return Utf8Error{i, 1};
    }
    // Count the continuation bytes that are valid; the error length is the lead plus those.
    for (std::size_t k = 1; k < len; ++k) {
      // The sequence is valid as far as it goes, so no length is given: e2 82 alone yields offset
      // 0 and an empty length.
      if (i + k >= n) return Utf8Error{i, std::nullopt};
      const std::uint8_t x = b[i + k];
      const bool ok = k == 1 ? (x >= lo && x <= hi) : (x >= 0x80 && x <= 0xBF);
      if (!ok) return Utf8Error{i, static_cast<std::uint8_t>(k)};
    }
    i += len;
  }
  return std::nullopt;
}

// Needs i < s.size(). On failure i has moved past the lead byte only.
std::optional<char32_t> utf8_next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  std::size_t extra = 0;
  char32_t c = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2;
    c = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3;
    c = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  if (s.size() - i < extra) return std::nullopt;
  for (std::size_t k = 0; k < extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  // Refuses overlong forms: e0 80 af decodes to 0x2F, below 0x800.
  const char32_t min = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
  if (c < min || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return std::nullopt;
  i += extra;
  return c;
}

}  // namespace platform
