#pragma once
// Width-w non-adjacent form of a 255-bit scalar, for multiscalar multiplication in batch verifiers.
#include <array>
#include <cstdint>
#include <span>

namespace norla_chain::primitives {

// 255 signed digits, digit i of weight 2^i; non-zero digits are odd, below 2^(w-1) in magnitude and
// at least w positions apart. `scalar` is the canonical 32-byte little-endian encoding; w in 2..=8.
// Variable time: used on public signature scalars.
std::array<std::int8_t, 255> non_adjacent_form_vartime(std::span<const std::uint8_t, 32> scalar, unsigned w);

}  // namespace norla_chain::primitives
