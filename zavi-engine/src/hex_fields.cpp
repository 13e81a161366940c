/*
 * Turns hex text of an exact length into byte arrays, accepting a single spelling for each value.
 * The public parsers all go through parse_fixed_hex, and the non-zero one adds its own refusal for
 * 32 zero bytes. Bytes keep the order of the text, so a caller holding a reversed display hash has
 * to reverse the result itself.
 */
#include "zavi_engine/hex_fields.hpp"
#include "platform/hex.hpp"

#include <algorithm>

namespace zavi_engine {

using platform::err;

namespace {

template <std::size_t N>
platform::Result<std::array<std::uint8_t, N>, HexFieldError> parse_fixed_hex(std::string_view text) {
  // This also keeps the copy below inside the array: 64 characters decode to 32 bytes and 50
  // characters to 25.
  if (text.size() != 2 * N) return err(HexFieldError(hex_field_error::Noncanonical{}));
  // Only lower-case digits are canonical; the codec also takes upper case.
  if (text.find_first_of("ABCDEF") != std::string_view::npos) return err(HexFieldError(hex_field_error::Noncanonical{}));
  auto bytes = platform::hex_decode(text);
  if (!bytes) return err(HexFieldError(hex_field_error::Noncanonical{}));
  std::array<std::uint8_t, N> out{};
  std::copy(bytes.value().begin(), bytes.value().end(), out.begin());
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
