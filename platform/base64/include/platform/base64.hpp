#pragma once
// Base64 (RFC 4648): the standard alphabet with "=" padding (HTTP Basic credentials, cookie secrets) and the
// URL-safe alphabet without padding (payment URIs). Decoding is strict in both: canonical padding only, no
// set unused bits in the last character, no white space.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform {

std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::string base64_encode(std::string_view text) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
// None for anything that is not canonical padded standard Base64.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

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

}  // namespace platform
