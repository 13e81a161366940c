#include "zavi_engine/hex_fields.hpp"

#include <algorithm>

namespace zavi_engine {

using platform::err;

namespace {

int lower_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

template <std::size_t N>
platform::Result<std::array<std::uint8_t, N>, HexFieldError> parse_fixed_hex(std::string_view text) {
  if (text.size() != 2 * N) return err(HexFieldError(hex_field_error::Noncanonical{}));
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const int hi = lower_hex_digit(text[2 * i]), lo = lower_hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return err(HexFieldError(hex_field_error::Noncanonical{}));
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace

platform::Result<std::array<std::uint8_t, 32>, HexFieldError> parse_hex32(std::string_view text) {
  return parse_fixed_hex<32>(text);
}

platform::Result<std::array<std::uint8_t, 32>, HexFieldError> parse_nonzero_hex32(std::string_view text) {
  auto v = parse_hex32(text);
  if (!v) return v;
  if (std::all_of(v->begin(), v->end(), [](std::uint8_t b) { return b == 0; }))
    return err(HexFieldError(hex_field_error::Zero{}));
  return v;
}

platform::Result<std::array<std::uint8_t, 25>, HexFieldError> parse_hex25(std::string_view text) {
  return parse_fixed_hex<25>(text);
}

}  // namespace zavi_engine
