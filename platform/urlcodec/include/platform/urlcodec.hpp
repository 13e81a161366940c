#pragma once
// URL-safe Base64 without padding (RFC 4648 section 5) and percent-encoding with a chosen set of
// encoded ASCII characters (every non-ASCII byte is always encoded).
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform {

std::string base64url_encode_nopad(std::span<const std::uint8_t> bytes);

struct Base64Error {
  enum class Kind : std::uint8_t { InvalidByte, InvalidLength, InvalidLastSymbol } kind = Kind::InvalidLength;
  std::uint8_t byte = 0;
  std::size_t offset = 0;
  // "Invalid byte 61, offset 2.", "Invalid input length.", "Invalid last symbol 104, offset 1."
  std::string message() const;
  friend bool operator==(const Base64Error&, const Base64Error&) = default;
};
// Canonical only: no '=' padding, no set unused bits in the last character.
[[nodiscard]] Result<std::vector<std::uint8_t>, Base64Error> base64url_decode_nopad(std::string_view text);

// A set of ASCII bytes to percent-encode.
class AsciiSet {
 public:
  constexpr AsciiSet() = default;
  static AsciiSet controls();  // 0x00..0x1F and 0x7F
  AsciiSet add(char c) const;
  AsciiSet add_all(std::string_view chars) const;
  bool contains(std::uint8_t b) const { return b < 128 && ((bits_[b >> 5] >> (b & 31)) & 1); }

 private:
  std::array<std::uint32_t, 4> bits_{};
};

// Every byte in the set or above 0x7F becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view text, const AsciiSet& set);
// "%XX" with two hex digits becomes the byte; any other '%' stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace platform
