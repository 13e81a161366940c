#pragma once
// The entry through which the proof of an action bundle is checked: one proof per action, each
// with one instance column of ten public inputs. The action type is the pool library's; it comes
// in with its two accessors, so this package does not depend on the pool.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "vird2_proofs/verifier.hpp"

namespace vird2_proofs {

// The circuit version that supports the cross-address restriction.
inline constexpr std::uint8_t kCrossAddressCircuitVersion = 2;

struct ActionVerifyingKey {
  VerifyingKey vk;
  CommitmentParams params;  // the parameters the key was made with
  std::uint8_t circuit_version = 0;
};

using ActionPublicInputs = std::array<Fp, 10>;

// One proof per entry of inputs, each with one instance column of those ten values, read from the
// bytes as a slice; bytes after the proof are not examined.
[[nodiscard]] platform::Status<PlonkError> verify_action_public_inputs(std::span<const std::uint8_t> proof,
                                                                     const ActionVerifyingKey& key,
                                                                     std::span<const ActionPublicInputs> inputs);

// restricts(action): the action's bundle disables cross-address transfers. public_inputs(action):
// its ten public inputs in circuit order. InvalidInstances, before any proof byte is read, when an
// action is restricted and the key's circuit does not support it; otherwise the driver's result.
template <class Action, class PublicInputs, class Restricts>
[[nodiscard]] platform::Status<PlonkError> verify_action_proof(std::span<const std::uint8_t> proof,
                                                             const ActionVerifyingKey& key,
                                                             std::span<const Action> actions,
                                                             const PublicInputs& public_inputs,
                                                             const Restricts& restricts) {
  for (const Action& a : actions) {
    if (!restricts(a)) continue;
    if (key.circuit_version != kCrossAddressCircuitVersion)
      return platform::err(PlonkError::of(PlonkError::Kind::InvalidInstances));
    break;
  }
  std::vector<ActionPublicInputs> inputs;
  inputs.reserve(actions.size());
  for (const Action& a : actions) inputs.push_back(public_inputs(a));
  return verify_action_public_inputs(proof, key, inputs);
}

}  // namespace vird2_proofs
