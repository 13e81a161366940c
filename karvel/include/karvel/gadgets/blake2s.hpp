#pragma once
// BLAKE2s-256 (RFC 7693) in a circuit: unkeyed, 32-byte digest, fixed 8-byte personalisation.
// Bytes are laid out as booleans least significant bit first.
#include <span>
#include <vector>

#include "karvel/gadgets/uint32.hpp"

namespace karvel {

[[nodiscard]] R1csResult<std::vector<CircuitBool>> blake2s_personalized(R1csConstraintSystem& cs,
                                                                        const std::vector<CircuitBool>& input,
                                                                        std::span<const std::uint8_t> personalization);

}  // namespace karvel
