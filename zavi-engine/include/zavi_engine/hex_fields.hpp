#pragma once
// Canonical fixed-size hexadecimal fields, shared by every mode of the engine: exactly 2*N lower-case
// digits, else "noncanonical hexadecimal field".
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace zavi_engine {

[[nodiscard]] platform::Result<std::array<std::uint8_t, 32>, std::string> parse_hex32(std::string_view text);
// As parse_hex32, and all zeros is "unexpected zero field".
[[nodiscard]] platform::Result<std::array<std::uint8_t, 32>, std::string> parse_nonzero_hex32(std::string_view text);
[[nodiscard]] platform::Result<std::array<std::uint8_t, 25>, std::string> parse_hex25(std::string_view text);

}  // namespace zavi_engine
