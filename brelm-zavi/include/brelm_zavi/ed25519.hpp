#pragma once
// Validation of Ed25519 public keys (policy and quote keys). Variable time: keys are public.
#include <array>
#include <cstdint>

namespace brelm_zavi {

// The 32 bytes decode canonically to a curve point that is torsion-free and not of small order.
bool ed25519_public_key_is_valid_vartime(const std::array<std::uint8_t, 32>& key);

}  // namespace brelm_zavi
