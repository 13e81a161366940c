#pragma once
// The entry through which the proof of an action bundle is checked: one proof per action, each
// with one instance column of ten public inputs.
#include <array>
#include <cstdint>
#include <span>

#include "vird2_proofs/verifier.hpp"

namespace vird2_proofs {

// The circuit version that supports the cross-address restriction.
inline constexpr std::uint8_t kCrossAddressCircuitVersion = 2;

struct ActionVerifyingKey {
  VerifyingKey vk;
  CommitmentParams params;  // the parameters the key was made with
  std::uint8_t circuit_version = 0;
};

// The public values of one action: the seven values that precede the flags in the public
// inputs, and the three flags (set when equal to one).
struct ActionInstance {
  std::array<Fp, 7> values{};
  std::uint8_t enable_spend = 0;
  std::uint8_t enable_output = 0;
  std::uint8_t restrict_cross_address = 0;
};

// The ten public inputs in circuit order; each flag becomes 0 or 1.
std::array<Fp, 10> action_public_inputs(const ActionInstance& action);

// InvalidInstances when an action asks for the cross-address restriction and the key's circuit
// does not support it (before any proof byte is read); otherwise the driver's result. Bytes after
// the proof are not examined.
[[nodiscard]] platform::Status<PlonkError> verify_action_proof(std::span<const std::uint8_t> proof,
                                                             const ActionVerifyingKey& key,
                                                             std::span<const ActionInstance> actions);

}  // namespace vird2_proofs
