#include "vird2_proofs/action_verifier.hpp"

namespace vird2_proofs {

namespace {
Fp flag(std::uint8_t f) { return f == 1 ? Fp::one() : Fp::zero(); }
}  // namespace

std::array<Fp, 10> action_public_inputs(const ActionInstance& action) {
  std::array<Fp, 10> out{};
  std::copy(action.values.begin(), action.values.end(), out.begin());
  out[7] = flag(action.enable_spend);
  out[8] = flag(action.enable_output);
  out[9] = flag(action.restrict_cross_address);
  return out;
}

platform::Status<PlonkError> verify_action_proof(std::span<const std::uint8_t> proof, const ActionVerifyingKey& key,
                                                 std::span<const ActionInstance> actions) {
  for (const ActionInstance& a : actions) {
    if (a.restrict_cross_address != 1) continue;
    if (key.circuit_version != kCrossAddressCircuitVersion)
      return platform::err(PlonkError::of(PlonkError::Kind::InvalidInstances));
    break;
  }
  std::vector<std::array<Fp, 10>> inputs;
  inputs.reserve(actions.size());
  for (const ActionInstance& a : actions) inputs.push_back(action_public_inputs(a));
  std::vector<InstanceEntry> instances;
  instances.reserve(inputs.size());
  for (const auto& column : inputs) instances.push_back(InstanceEntry{std::span<const Fp>(column)});
  TranscriptReader reader(proof);
  return verify_plonk_proof(key.params, key.vk, Msm(key.params), instances, reader);
}

}  // namespace vird2_proofs
