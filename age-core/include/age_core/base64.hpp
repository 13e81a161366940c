#pragma once
// Base64, standard alphabet. The unpadded codec (stanza bodies, arguments, the MAC) is canonical: no
// '=' and no set unused bits. The padded decoder (armor) demands canonical padding.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace age_core {

std::string base64_encode_nopad(std::span<const std::uint8_t> bytes);
std::string base64_encode_padded(std::span<const std::uint8_t> bytes);

// Canonical check of a final line of unpadded base64 (length mod 4 and unused bits).
bool base64_nopad_canonical(std::string_view text);
[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64_decode_nopad(std::string_view text);
// Decodes into out (which is overwritten); false on any fault.
[[nodiscard]] bool base64_decode_nopad_into(std::string_view text, std::vector<std::uint8_t>& out);

// Padded decode with the decoder's fault texts ("Invalid byte 33, offset 2.", "Invalid input length.",
// "Invalid last symbol 66, offset 3.", "Invalid padding").
[[nodiscard]] platform::Result<std::vector<std::uint8_t>, std::string> base64_decode_padded(std::string_view text);

bool is_base64_char(char c);

}  // namespace age_core
