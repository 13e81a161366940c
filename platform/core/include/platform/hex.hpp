#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform {

// Lower-case hex, high digit first.
std::string hex_encode(std::span<const std::uint8_t> bytes);

// Decoding errors, with the decoder's texts:
//   OddLength        "Odd number of digits"
//   InvalidCharacter "Invalid character 'z' at position 0"
struct HexError {
  enum class Kind { OddLength, InvalidCharacter } kind = Kind::OddLength;
  std::uint8_t character = 0;
  std::size_t position = 0;
  std::string message() const;
};

// Accepts upper- and lower-case digits; the empty text decodes to no bytes.
Result<std::vector<std::uint8_t>, HexError> hex_decode(std::string_view text);

// Hex of the bytes in reverse order: how 32-byte hashes are shown.
std::string hex_encode_reversed(std::span<const std::uint8_t> bytes);

// Renders a byte as the character literal body of its Latin-1 character, escaping \n, \t, \r, \0, \', \\;
// unprintable bytes as \u{XX} code points.
std::string escape_char(std::uint8_t byte);

}  // namespace platform
