#include "platform/urlcodec.hpp"

namespace platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int value_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string base64url_encode_nopad(std::span<const std::uint8_t> b) {
  std::string out;
  out.reserve((b.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{b[i]} << 16) | (std::uint32_t{b[i + 1]} << 8) | b[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  const std::size_t rest = b.size() - i;
  if (rest == 1) {
    out.push_back(kAlphabet[b[i] >> 2]);
    out.push_back(kAlphabet[(b[i] & 3) << 4]);
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{b[i]} << 8) | b[i + 1];
    out.push_back(kAlphabet[v >> 10]);
    out.push_back(kAlphabet[(v >> 4) & 63]);
    out.push_back(kAlphabet[(v & 15) << 2]);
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
  for (std::size_t i = 0; i < text.size(); ++i)
    if (value_of(static_cast<unsigned char>(text[i])) < 0)
      return err(Base64Error{K::InvalidByte, static_cast<std::uint8_t>(text[i]), i});
  if (text.size() % 4 == 1) return err(Base64Error{K::InvalidLength});
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    acc = (acc << 6) | static_cast<std::uint32_t>(value_of(static_cast<unsigned char>(c)));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  if (acc != 0) {
    const std::size_t last = text.size() - 1;
    return err(Base64Error{K::InvalidLastSymbol, static_cast<std::uint8_t>(text[last]), last});
  }
  return out;
}

AsciiSet AsciiSet::controls() {
  AsciiSet s;
  for (int c = 0; c < 0x20; ++c) s = s.add(static_cast<char>(c));
  return s.add(0x7F);
}

AsciiSet AsciiSet::add(char c) const {
  AsciiSet s = *this;
  const auto b = static_cast<std::uint8_t>(c);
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
