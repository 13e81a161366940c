#pragma once
// Small fixed secp256k1 keys for the suites: the secret is v in its last byte.
#include <array>
#include <cstdint>

#include "platform/bip32.hpp"

namespace dravo_transparent_test {

inline std::array<std::uint8_t, 32> secret(std::uint8_t v) {
  std::array<std::uint8_t, 32> s{};
  s[31] = v;
  return s;
}
inline std::array<std::uint8_t, 33> pub(std::uint8_t v) { return platform::secp256k1_public_key(secret(v)).value(); }

}  // namespace dravo_transparent_test
