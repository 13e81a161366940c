#pragma once
// The deposit-right proof system as the private payload builder calls it, kept apart so the proof
// library's header and the spend header are never in one translation unit.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace zavi_engine::private_pool::right_proofs {

using Bytes32 = std::array<std::uint8_t, 32>;
using PublicBytes = std::array<std::uint8_t, 96>;

struct Input {
  const std::array<Bytes32, 32>& siblings;
  const Bytes32& secret;
  const Bytes32& nonce;
  const Bytes32& value_blind;
  std::uint64_t amount;
  std::uint32_t position;
};

[[nodiscard]] platform::Result<PublicBytes, std::string> public_values(const Input& in);
// Pre-checks the witness and verifies the fresh proof before returning it.
[[nodiscard]] platform::Result<std::vector<std::uint8_t>, std::string> prove(const Input& in, const Bytes32& binding);
[[nodiscard]] platform::Status<std::string> verify(const PublicBytes& p, const Bytes32& binding,
                                                   std::span<const std::uint8_t> proof);

}  // namespace zavi_engine::private_pool::right_proofs
