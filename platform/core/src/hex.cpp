/*
 * Converts bytes to lowercase hex, in given or reversed byte order, and decodes hex of either case
 * back to bytes. Decoding stops at the first fault and returns an error that can describe itself.
 */
#include "platform/hex.hpp"

#include <cstdio>

namespace platform {

namespace {
constexpr char kDigits[] = "0123456789abcdef";

// Returns -1 for a character that is no hex digit, which hex_decode tests before it combines two
// digits.
int digit_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

// Only the order of the bytes turns round, not the digits within one: 01 ab becomes "ab01".
std::string hex_encode_reversed(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = bytes[n - 1 - i];
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 0x0f];
  }
  return out;
}

std::string escape_char(std::uint8_t c) {
  switch (c) {
    case '\n': return "\\n";
    case '\t': return "\\t";
    case '\r': return "\\r";
    case '\0': return "\\0";
    case '\'': return "\\'";
    case '\\': return "\\\\";
    default: break;
  }
  if (c >= 0x20 && c < 0x7f) return std::string(1, static_cast<char>(c));
  // Left for the numeric form below are 0x7f to 0xa0 and the soft hyphen 0xad, which would not be
  // visible.
  if (c >= 0xa1 && c != 0xad) {
    // Printable Latin-1 code point: shown as the character itself, UTF-8 encoded.
    std::string s;
    // U+00E9 gives 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
    s.push_back(static_cast<char>(0xc0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    return s;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", c);
  return buf;
}

std::string HexError::message() const {
  if (kind == Kind::OddLength) return "Odd number of digits";
  return "Invalid character '" + escape_char(character) + "' at position " + std::to_string(position);
}

Result<std::vector<std::uint8_t>, HexError> hex_decode(std::string_view text) {
  // Checked before any digit, so text[i + 1] below is always in range.
  if (text.size() % 2 != 0) return err(HexError{HexError::Kind::OddLength, 0, 0});
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto hi_c = static_cast<std::uint8_t>(text[i]);
    const auto lo_c = static_cast<std::uint8_t>(text[i + 1]);
    const int hi = digit_value(hi_c);
    if (hi < 0) return err(HexError{HexError::Kind::InvalidCharacter, hi_c, i});
    const int lo = digit_value(lo_c);
    // Positions count characters from zero: "0g" reports 'g' at position 1.
    if (lo < 0) return err(HexError{HexError::Kind::InvalidCharacter, lo_c, i + 1});
    out[i / 2] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return out;
}

}  // namespace platform
