/*
 * Encodes three bytes at a time as four 6-bit characters and decodes them back, in a padded
 * standard form and an unpadded URL form. Both decoders insist on zero unused bits, so a byte
 * string has a single accepted text in each form. The padded decoder works on whole groups through
 * a lookup table and only says yes or no; the URL decoder runs a bit accumulator and reports what
 * was wrong and where.
 */
#include "platform/base64.hpp"

#include <array>

namespace platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Built at compile time, with -1 for each byte outside the alphabet, '=' included. The index is
// cast to unsigned char so that it cannot be negative.
constexpr std::array<std::int8_t, 256> kDecode = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}();

// The ranges restate the order of kUrlAlphabet, so the two must change together.
int url_value_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // One or two leftover bytes still take a whole group, hence the rounding up: 4 bytes give 6 / 3
  // * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // Eight bits fill one character and two bits of the next, whose low four bits stay zero. 'f'
    // (0x66) gives values 25 and 32, so "Zg==".
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Empty text passes this test and decodes to an empty vector, not to nothing.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t pad = 0;
    if (last) {
      // Padding is recognised only at the end of the final group. In "Zg==Zg==" the first '=' and
      // in "Zm=v" the inner one reach the table as ordinary characters and are refused.
      if (text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    }
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      // Padding places shift in zeros, so v is 24 bits wide for every group and the byte shifts
      // below stay the same.
      if (k >= 4 - pad) {
        v <<= 6;
        continue;
      }
      const std::int8_t d = kDecode[c];
      if (d < 0) return std::nullopt;  // also "=" anywhere but the padding
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    // Bits below the encoded bytes must be zero.
    if (pad == 2 && (v & 0xFFFF) != 0) return std::nullopt;
    // With one '=' the group holds two bytes, so the low 8 bits must be clear: "Zm8=" leaves 0
    // there, while "Zm9=" leaves 0x40 and is refused.
    if (pad == 1 && (v & 0xFF) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

std::string base64url_encode_nopad(std::span<const std::uint8_t> b) {
  std::string out;
  // Rounds 4n / 3 up without padding: 1, 2 and 3 bytes give 2, 3 and 4 characters.
  out.reserve((b.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{b[i]} << 16) | (std::uint32_t{b[i + 1]} << 8) | b[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(kUrlAlphabet[(v >> s) & 63]);
  }
  const std::size_t rest = b.size() - i;
  if (rest == 1) {
    out.push_back(kUrlAlphabet[b[i] >> 2]);
    out.push_back(kUrlAlphabet[(b[i] & 3) << 4]);
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{b[i]} << 8) | b[i + 1];
    out.push_back(kUrlAlphabet[v >> 10]);
    out.push_back(kUrlAlphabet[(v >> 4) & 63]);
    out.push_back(kUrlAlphabet[(v & 15) << 2]);
  }
  return out;
}

std::string Base64Error::message() const {
  switch (kind) {
    case Kind::InvalidByte: return "Invalid byte " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
    case Kind::InvalidLength: return "Invalid input length.";
    case Kind::InvalidLastSymbol:
      return "Invalid last symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
  }
  return "";
}

Result<std::vector<std::uint8_t>, Base64Error> base64url_decode_nopad(std::string_view text) {
  using K = Base64Error::Kind;
  // Checking every character first means a bad byte is reported ahead of a bad length, and the
  // decoding loop below can use the values unchecked.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (url_value_of(static_cast<unsigned char>(text[i])) < 0)
      return err(Base64Error{K::InvalidByte, static_cast<std::uint8_t>(text[i]), i});
  // A single leftover character holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return err(Base64Error{K::InvalidLength});
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    acc = (acc << 6) | static_cast<std::uint32_t>(url_value_of(static_cast<unsigned char>(c)));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Drops the bits just written, so after the loop acc holds only the unused bits of the last
      // character.
      acc &= (1u << bits) - 1;
    }
  }
  // "Zh" gives 12 bits, 0x661: the byte 0x66 and a leftover 1, hence the error. A non-zero acc
  // also implies a non-empty text, so the subtraction below cannot wrap.
  if (acc != 0) {
    const std::size_t last = text.size() - 1;
    return err(Base64Error{K::InvalidLastSymbol, static_cast<std::uint8_t>(text[last]), last});
  }
  return out;
}

}  // namespace platform
