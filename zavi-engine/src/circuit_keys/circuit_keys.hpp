#pragma once
// The engine's circuit key caches: the deposit-right circuit's parameters and keys (built beside the
// circuit, where the node reaches the same cache) and the token keys, the Tesmara action circuit in
// variant 2. Each is built once per process on first use and kept; nothing is written to disk.
#include <string>

#include "brelm_token_primitives/deposit_right_keys.hpp"
#include "platform/result.hpp"
#include "vird2_gadgets/action/circuit.hpp"

namespace zavi_engine::circuit_keys {

inline constexpr std::uint8_t kTokenCircuitVersion = 2;

inline const vird2_proofs::CommitmentParams& deposit_right_params() {
  return brelm_token_primitives::deposit_right_params();
}
inline const platform::Result<vird2_proofs::VerifyingKey, brelm_token_primitives::DepositRightError>&
deposit_right_verifying_key() {
  return brelm_token_primitives::deposit_right_verifying_key();
}
inline const platform::Result<vird2_proofs::ProvingKey, brelm_token_primitives::DepositRightError>&
deposit_right_proving_key() {
  return brelm_token_primitives::deposit_right_proving_key();
}

// The variant-2 keys from the action prover's per-version table, which builds them on first use.
const vird2_gadgets::action::ActionKeys& token_proving_key();
// Taken from the proving key when that is already built; otherwise built on its own at k = 11 (the
// same key either way), so a verifier never pays for a proving key.
const vird2_proofs::VerifyingKey& token_verifying_key();
// The parameters that go with token_verifying_key.
const vird2_proofs::CommitmentParams& token_params();

}  // namespace zavi_engine::circuit_keys
