#pragma once
// Base58 (Bitcoin alphabet) and Base58Check (payload followed by the first four bytes of its double
// SHA-256).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::string base58_encode(std::span<const std::uint8_t> bytes);
// Nothing for a character outside the alphabet. Leading '1's decode to leading zero bytes.
std::optional<std::vector<std::uint8_t>> base58_decode(std::string_view text);

std::string base58check_encode(std::span<const std::uint8_t> payload);
// Nothing for a bad character, fewer than four bytes or a checksum mismatch.
std::optional<std::vector<std::uint8_t>> base58check_decode(std::string_view text);

}  // namespace platform
