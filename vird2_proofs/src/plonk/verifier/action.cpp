/*
 * Checks one proof that covers a list of actions: each action's public inputs become an instance
 * entry with a single column, and the check starts from a fresh Msm over the key's parameters.
 */
#include "vird2_proofs/action_verifier.hpp"

namespace vird2_proofs {

platform::Status<PlonkError> verify_action_public_inputs(std::span<const std::uint8_t> proof,
                                                         const ActionVerifyingKey& key,
                                                         std::span<const ActionPublicInputs> inputs) {
  std::vector<InstanceEntry> instances;
  instances.reserve(inputs.size());
  for (const ActionPublicInputs& column : inputs) instances.push_back(InstanceEntry{std::span<const Fp>(column)});
  TranscriptReader reader(proof);
  return verify_plonk_proof(key.params, key.vk, Msm(key.params), instances, reader);
}

}  // namespace vird2_proofs
