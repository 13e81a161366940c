#pragma once
// The seed expansion both shielded pools derive their keys and note randomness from. It sits here,
// below the pools, so the action pool needs none of the Velmont pool's proof system to use it.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace dravo_protocol {

// BLAKE2b-512 under "Dravo_ExpandSeed" over key || t.
std::array<std::uint8_t, 64> prf_expand(std::span<const std::uint8_t> key, std::uint8_t t);
// The same with further strings absorbed after t, in order, without separators.
std::array<std::uint8_t, 64> prf_expand_ext(std::span<const std::uint8_t> key, std::uint8_t t,
                                            std::initializer_list<std::span<const std::uint8_t>> parts);

}  // namespace dravo_protocol
