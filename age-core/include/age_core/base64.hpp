#pragma once
// Base64, standard alphabet. The unpadded codec (stanza bodies, arguments, the MAC) is canonical: no
// '=' and no set unused bits. The padded decoder (armor) demands canonical padding.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace age_core {

// The codec of stanza bodies, stanza arguments and the header MAC: no padding written, any '=' and any
// encoding with set unused bits refused.
struct Base64NoPad {
  std::string encode(std::span<const std::uint8_t> bytes) const;
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> decode(std::string_view text) const;
  // Decodes into out (its old contents wiped and replaced); false on any fault.
  [[nodiscard]] bool decode_into(std::string_view text, std::vector<std::uint8_t>& out) const;
};
inline constexpr Base64NoPad BASE64_NOPAD{};

std::string base64_encode_padded(std::span<const std::uint8_t> bytes);

// Canonical check of a final line of unpadded base64 (length mod 4 and unused bits).
bool base64_nopad_canonical(std::string_view text);

// Why padded base64 is refused; `message()` is the decoder's fault text.
namespace base64_decode_error {
// A character outside the alphabet, or a data symbol after padding.
struct InvalidByte {
  static constexpr std::string_view kName = "InvalidByte";
  unsigned char byte = 0;
  std::size_t offset = 0;
  std::string message() const {
    return "Invalid byte " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
  }
};
// One data symbol past a whole group: no length decodes to that.
struct InvalidLength {
  static constexpr std::string_view kName = "InvalidLength";
  std::string message() const { return "Invalid input length."; }
};
// The last symbol carries bits that the decoded bytes do not use.
struct InvalidLastSymbol {
  static constexpr std::string_view kName = "InvalidLastSymbol";
  unsigned char byte = 0;
  std::size_t offset = 0;
  std::string message() const {
    return "Invalid last symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
  }
};
struct InvalidPadding {
  static constexpr std::string_view kName = "InvalidPadding";
  std::string message() const { return "Invalid padding"; }
};
}  // namespace base64_decode_error

using Base64DecodeError =
    platform::ErrorKinds<base64_decode_error::InvalidByte, base64_decode_error::InvalidLength,
                         base64_decode_error::InvalidLastSymbol, base64_decode_error::InvalidPadding>;

[[nodiscard]] platform::Result<std::vector<std::uint8_t>, Base64DecodeError> base64_decode_padded(
    std::string_view text);

bool is_base64_char(char c);

}  // namespace age_core
