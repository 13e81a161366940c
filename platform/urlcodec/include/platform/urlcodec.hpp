#pragma once
// Percent-encoding with a chosen set of encoded ASCII characters (every non-ASCII byte is always encoded).
// The URL-safe Base64 codec lives in platform/base64.hpp and is reached through this header as well.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base64.hpp"
#include "platform/result.hpp"

namespace platform {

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
