#pragma once
// Canonical fixed-size hexadecimal fields, shared by every mode of the engine: exactly 2*N lower-case
// digits.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace zavi_engine {

namespace hex_field_error {
// Not exactly 2*N lower-case hexadecimal digits.
struct Noncanonical {
  static constexpr std::string_view kName = "Noncanonical";
  std::string message() const { return "noncanonical hexadecimal field"; }
};
// All zeros where a value is required.
struct Zero {
  static constexpr std::string_view kName = "Zero";
  std::string message() const { return "unexpected zero field"; }
};
}  // namespace hex_field_error

using HexFieldError = platform::ErrorKinds<hex_field_error::Noncanonical, hex_field_error::Zero>;

[[nodiscard]] platform::Result<std::array<std::uint8_t, 32>, HexFieldError> parse_hex32(std::string_view text);
// As parse_hex32, and all zeros is Zero.
[[nodiscard]] platform::Result<std::array<std::uint8_t, 32>, HexFieldError> parse_nonzero_hex32(std::string_view text);
[[nodiscard]] platform::Result<std::array<std::uint8_t, 25>, HexFieldError> parse_hex25(std::string_view text);

}  // namespace zavi_engine
