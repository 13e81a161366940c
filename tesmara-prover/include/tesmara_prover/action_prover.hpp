#pragma once
// The action prover and verifier over the Vird2 proof system: one proving key per circuit version,
// the process-wide keys built once on first use, and the full check of an authorised bundle (its
// proof, every spend-authorisation signature and the binding signature).
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "reddsa/batch.hpp"

#include "tesmara/builder.hpp"
#include "vird2_gadgets/action/circuit.hpp"

namespace tesmara {

// The proving system's instance of one action.
vird2_gadgets::action::ActionInstance vird2_action_instance(const ActionInstance& instance);
// The circuit of one witness.
vird2_gadgets::action::ActionCircuit vird2_action_circuit(const ActionWitness& witness);

class Vird2ActionProver final : public ActionProver {
 public:
  explicit Vird2ActionProver(const vird2_gadgets::action::ActionKeys& keys) : keys_(keys) {}
  std::uint8_t circuit_version() const noexcept override { return keys_.circuit_version; }
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>, ::tesmara::ProofCreationError> create_proof(
      std::span<const ActionWitness> circuits, std::span<const ActionInstance> instances,
      reddsa::RandomSource& rng) const override;
  const vird2_gadgets::action::ActionKeys& keys() const noexcept { return keys_; }

 private:
  const vird2_gadgets::action::ActionKeys& keys_;
};

// Each version's keys are built on first use (seconds) and kept; concurrent first users share one build.
class LazyActionProvingKeys final : public ActionProvingKeys {
 public:
  const ActionProver& prover_for(ProtocolVersion version) const override;
  const vird2_gadgets::action::ActionKeys& keys_for(ProtocolVersion version) const;

 private:
  struct Slot {
    std::once_flag once;
    std::unique_ptr<vird2_gadgets::action::ActionKeys> keys;
    std::unique_ptr<Vird2ActionProver> prover;
  };
  mutable std::array<Slot, 3> slots_;
  const Slot& slot(ProtocolVersion version) const;
};
// The process-wide keys.
const LazyActionProvingKeys& process_action_proving_keys();

// Authorised bundles collected for one check: their spend-authorisation and binding signatures in one
// RedMoravi batch, their proofs in one batch against the collector's verifying key.
class ActionBatchCollector {
 public:
  explicit ActionBatchCollector(const vird2_proofs::ActionVerifyingKey& verifying_key)
      : verifying_key_(verifying_key) {}
  // The collector keeps a reference: the key must outlive it.
  explicit ActionBatchCollector(vird2_proofs::ActionVerifyingKey&&) = delete;

  // False when the bundle's items were queued; true when the bundle cannot be verified with this
  // collector's key (it forbids cross-address payments and the key is not V3), and nothing is queued.
  [[nodiscard]] bool queue_bundle(const Bundle<Authorized>& bundle, const Bytes32& sighash);

 private:
  friend bool validate_action_batch(ActionBatchCollector collector, reddsa::RandomSource& rng);
  vird2_gadgets::action::ActionBatchVerifier proofs_;
  reddsa::redmoravi::BatchVerifier signatures_;
  const vird2_proofs::ActionVerifyingKey& verifying_key_;
};

// The signature batch first, then the proof batch; valid only when both pass. A failed signature
// batch is logged at debug level with its error.
[[nodiscard]] bool validate_action_batch(ActionBatchCollector collector, reddsa::RandomSource& rng);

// Whether the authorised bundle's proof verifies under the keys and every signature over sighash
// checks (a bundle that forbids cross-address payments needs the V3 keys): one bundle through a
// collector of its own.
[[nodiscard]] bool verify_authorized_bundle(const Bundle<Authorized>& bundle, const Bytes32& sighash,
                                            const vird2_proofs::ActionVerifyingKey& verifying_key);
[[nodiscard]] bool verify_authorized_bundle(const Bundle<Authorized>& bundle, const Bytes32& sighash,
                                            const vird2_gadgets::action::ActionKeys& keys);

}  // namespace tesmara
