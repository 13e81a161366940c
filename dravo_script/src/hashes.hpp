#pragma once
// The digests of the hashing opcodes.
#include <array>
#include <cstdint>
#include <span>

namespace dravo_script::detail {

std::array<std::uint8_t, 20> ripemd160(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> data);

}  // namespace dravo_script::detail
