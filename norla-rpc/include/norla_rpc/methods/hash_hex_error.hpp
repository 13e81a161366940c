#pragma once
// Why a 32-byte hash parameter is refused: one struct per kind. `message()` is the text callers get in
// the error object.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"
#include "platform/hex.hpp"

namespace norla_rpc {

namespace hash_hex_error {
struct OddLength {
  static constexpr std::string_view kName = "OddLength";
  std::string message() const { return "Odd number of digits"; }
};
// Any even length but 64.
struct InvalidLength {
  static constexpr std::string_view kName = "InvalidLength";
  std::size_t length = 0;
  std::string message() const { return "Invalid string length"; }
  std::string debug() const { return "InvalidLength { length: " + std::to_string(length) + " }"; }
};
// The first byte that is not a hexadecimal digit.
struct InvalidCharacter {
  static constexpr std::string_view kName = "InvalidCharacter";
  std::uint8_t byte = 0;
  std::size_t position = 0;
  std::string message() const {
    return "Invalid character '" + platform::escape_char(byte) + "' at position " + std::to_string(position);
  }
  std::string debug() const {
    return "InvalidCharacter { byte: " + std::to_string(byte) + ", position: " + std::to_string(position) + " }";
  }
};
}  // namespace hash_hex_error

using HashHexError = platform::ErrorKinds<hash_hex_error::OddLength, hash_hex_error::InvalidLength,
                                          hash_hex_error::InvalidCharacter>;

}  // namespace norla_rpc
