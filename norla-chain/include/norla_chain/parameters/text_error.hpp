#pragma once
// Why a parameter written as text (a block hash, a checkpoint height, a target) is refused: one struct per
// kind. `message()` is the text that configuration and checkpoint errors quote, so every text is fixed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"
#include "platform/hex.hpp"

namespace norla_chain::parameters {

namespace block_hash_hex_error {
// Not hexadecimal at all: the hex decoder's own refusal.
struct NotHex {
  static constexpr std::string_view kName = "NotHex";
  platform::HexError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "NotHex(\"" + error.message() + "\")"; }
};
// Hexadecimal, but not 32 bytes.
struct InvalidLength {
  static constexpr std::string_view kName = "InvalidLength";
  std::size_t bytes = 0;
  std::string message() const { return "Invalid string length"; }
  std::string debug() const { return "InvalidLength { bytes: " + std::to_string(bytes) + " }"; }
};
}  // namespace block_hash_hex_error

using BlockHashHexError = platform::ErrorKinds<block_hash_hex_error::NotHex, block_hash_hex_error::InvalidLength>;

namespace height_text_error {
// Empty, a character other than a digit, or above 2^32 - 1.
struct NotAnInteger {
  static constexpr std::string_view kName = "NotAnInteger";
  std::string message() const { return "Height(u32) integer parse error"; }
};
// A 32-bit integer above the greatest height.
struct AboveMaximum {
  static constexpr std::string_view kName = "AboveMaximum";
  std::uint64_t value = 0;
  std::string message() const { return "Height exceeds maximum height"; }
  std::string debug() const { return "AboveMaximum { value: " + std::to_string(value) + " }"; }
};
}  // namespace height_text_error

using HeightTextError = platform::ErrorKinds<height_text_error::NotAnInteger, height_text_error::AboveMaximum>;

namespace target_hex_error {
struct Empty {
  static constexpr std::string_view kName = "Empty";
  std::string message() const { return "cannot parse integer from empty string"; }
};
// More than 64 digits.
struct TooLarge {
  static constexpr std::string_view kName = "TooLarge";
  std::size_t digits = 0;
  std::string message() const { return "number too large to fit in target type"; }
  std::string debug() const { return "TooLarge { digits: " + std::to_string(digits) + " }"; }
};
struct InvalidDigit {
  static constexpr std::string_view kName = "InvalidDigit";
  std::string message() const { return "invalid digit found in string"; }
};
}  // namespace target_hex_error

using TargetHexError =
    platform::ErrorKinds<target_hex_error::Empty, target_hex_error::TooLarge, target_hex_error::InvalidDigit>;

}  // namespace norla_chain::parameters
