/*
 * Ties the two compiled-in parameter files and their expected digests to the process-wide prover
 * and verifying keys, which are built on first use and shared afterwards.
 */
#include "dravo_proofs/brelm_params.hpp"

namespace dravo_proofs {
namespace {

ParameterFile spend_file() { return {embedded_spend_file(), kSpendFileBlake2b}; }
ParameterFile output_file() { return {embedded_output_file(), kOutputFileBlake2b}; }

}  // namespace

const LocalProver& brelm_prover() {
  return local_prover(spend_file(), output_file());
}

const std::pair<groth16::Groth16VerifyingKey, groth16::Groth16VerifyingKey>& brelm_verifying_keys() {
  return verifying_keys(spend_file(), output_file());
}

}  // namespace dravo_proofs
