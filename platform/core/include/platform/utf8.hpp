#pragma once
// Strict UTF-8 validation: no overlong forms, no surrogates, nothing above U+10FFFF.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

struct Utf8Error {
  std::size_t valid_up_to = 0;
  // Length of the invalid sequence at valid_up_to; none when the input ends inside a sequence.
  std::optional<std::uint8_t> error_len;
};

std::optional<Utf8Error> utf8_check(std::span<const std::uint8_t> bytes);
inline bool is_valid_utf8(std::span<const std::uint8_t> bytes) { return !utf8_check(bytes); }
// The code point that starts at `i`, advancing `i` past it; none for a malformed sequence (overlong,
// surrogate, above U+10FFFF, cut short), which advances `i` by one byte.
std::optional<char32_t> utf8_next_code_point(std::string_view s, std::size_t& i);
inline bool is_valid_utf8(std::string_view s) {
  return is_valid_utf8(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

}  // namespace platform
