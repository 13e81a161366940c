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
      if (i + k >= n) return Utf8Error{i, std::nullopt};
      const std::uint8_t x = b[i + k];
      const bool ok = k == 1 ? (x >= lo && x <= hi) : (x >= 0x80 && x <= 0xBF);
      if (!ok) return Utf8Error{i, static_cast<std::uint8_t>(k)};
    }
    i += len;
  }
  return std::nullopt;
}

}  // namespace platform
