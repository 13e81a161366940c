#pragma once
// The process-wide commitment parameters and keys of the deposit-right circuit: each built once on first
// use under its own run-once guard and kept for the life of the process; a failed build is kept as its
// error (its `Keys` kind) and returned to every later caller, never retried.
#include <string>

#include "brelm_token_primitives/deposit_right_error.hpp"
#include "platform/result.hpp"
#include "vird2_proofs/commitment.hpp"
#include "vird2_proofs/keygen.hpp"

namespace brelm_token_primitives {

inline constexpr std::uint32_t kDepositRightCircuitK = 12;

// Parameters for 2^12 rows.
const vird2_proofs::CommitmentParams& deposit_right_params();
// Generated from the parameters and the circuit with every input unknown.
const platform::Result<vird2_proofs::VerifyingKey, DepositRightError>& deposit_right_verifying_key();
// Built from a copy of the cached verifying key; holds the verifying key's error when that failed.
const platform::Result<vird2_proofs::ProvingKey, DepositRightError>& deposit_right_proving_key();

}  // namespace brelm_token_primitives
