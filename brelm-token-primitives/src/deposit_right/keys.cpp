// Process-wide parameters and keys of the deposit-right circuit, each built once on first use.
#include <mutex>

#include "brelm_token_primitives/deposit_right_circuit.hpp"
#include "brelm_token_primitives/deposit_right_keys.hpp"

namespace brelm_token_primitives {

// The proof system keeps the one process-wide set of this size; a second cell here would build it twice.
const vird2_proofs::CommitmentParams& deposit_right_params() { return vird2_proofs::deposit_right_params(); }

// Function-local statics initialise once under the language's own guard: concurrent first callers
// wait for the one build. The proving key takes the parameter and verifying-key guards inside its own
// build and nothing takes them in the other order.
const platform::Result<vird2_proofs::VerifyingKey, DepositRightError>& deposit_right_verifying_key() {
  static const platform::Result<vird2_proofs::VerifyingKey, DepositRightError> vk =
      []() -> platform::Result<vird2_proofs::VerifyingKey, DepositRightError> {
    const DepositRightCircuit without_witnesses;
    auto key = vird2_proofs::generate_verifying_key(deposit_right_params(), without_witnesses);
    if (!key.ok()) return platform::err(deposit_right_error::Keys{vird2_proofs::message(key.error())});
    return std::move(key).value();
  }();
  return vk;
}

const platform::Result<vird2_proofs::ProvingKey, DepositRightError>& deposit_right_proving_key() {
  static const platform::Result<vird2_proofs::ProvingKey, DepositRightError> pk =
      []() -> platform::Result<vird2_proofs::ProvingKey, DepositRightError> {
    const auto& params = deposit_right_params();
    const auto& vk = deposit_right_verifying_key();
    if (!vk.ok()) return platform::err(vk.error());
    const DepositRightCircuit without_witnesses;
    auto key = vird2_proofs::generate_proving_key(params, vk.value(), without_witnesses);
    if (!key.ok()) return platform::err(deposit_right_error::Keys{vird2_proofs::message(key.error())});
    return std::move(key).value();
  }();
  return pk;
}

}  // namespace brelm_token_primitives
