#pragma once
// Hardened-only derivation of an account's Tesmara spending key from a seed.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/result.hpp"
#include "platform/secret.hpp"

namespace dravo_keys {

struct Drp32DerivationError {
  enum class Kind : std::uint8_t { DerivedKeyInvalid, ChildIndexTooLarge } kind = Kind::DerivedKeyInvalid;
  std::uint32_t coin_type = 0;  // ChildIndexTooLarge
  // Every value shows as "Seed produced invalid spending key."
  std::string message() const { return "Seed produced invalid spending key."; }
};

// m/32'/coin_type'/account' under "DravoIP32Tesmara"; every key on the path must be a valid Tesmara
// spending key. The account must be below 2^31 (panics otherwise); the coin type is checked. The key
// bytes are wiped when the result is released.
[[nodiscard]] platform::Result<platform::SecretBytes<32>, Drp32DerivationError> tesmara_spending_key_from_seed(
    std::span<const std::uint8_t> seed, std::uint32_t coin_type, std::uint32_t account);

}  // namespace dravo_keys
