#pragma once
// Wire forms: a signature is the R encoding followed by s (little-endian); a verification key travels
// as its 32-byte point encoding.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace reddsa {

using Bytes32 = std::array<std::uint8_t, 32>;

struct Signature {
  Bytes32 r_bytes{};
  Bytes32 s_bytes{};

  static Signature from_bytes(std::span<const std::uint8_t, 64> b);
  std::array<std::uint8_t, 64> to_bytes() const;
  // Signature { r_bytes: "<hex>", s_bytes: "<hex>" }
  std::string debug_string() const;
  friend bool operator==(const Signature&, const Signature&) = default;
};

struct VerificationKeyBytes {
  Bytes32 bytes{};
  // VerificationKeyBytes { bytes: "<hex>" }
  std::string debug_string() const;
  friend bool operator==(const VerificationKeyBytes&, const VerificationKeyBytes&) = default;
};

}  // namespace reddsa
