/*
 * Turns bytes into "%XX" escapes and back, with an AsciiSet as a 128-bit map of the ASCII bytes to
 * escape. The set is built by value: add returns a changed copy, so calls can be chained and the
 * set they start from stays as it was.
 */
#include "platform/urlcodec.hpp"

namespace platform {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

AsciiSet AsciiSet::controls() {
  AsciiSet s;
  for (int c = 0; c < 0x20; ++c) s = s.add(static_cast<char>(c));
  return s.add(0x7F);
}

AsciiSet AsciiSet::add(char c) const {
  AsciiSet s = *this;
  const auto b = static_cast<std::uint8_t>(c);
  // Word b / 32, bit b % 32: '%' is 37, so word 1, bit 5. Bytes from 128 up have no bit and are
  // ignored.
  if (b < 128) s.bits_[b >> 5] |= 1u << (b & 31);
  return s;
}

AsciiSet AsciiSet::add_all(std::string_view chars) const {
  AsciiSet s = *this;
  for (char c : chars) s = s.add(c);
  return s;
}

std::string percent_encode(std::string_view text, const AsciiSet& set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b >= 0x80 || set.contains(b)) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. A decoded byte is not looked at again: "%2541" gives
    // "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace platform
