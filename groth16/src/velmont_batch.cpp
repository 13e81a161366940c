/*
 * Checks a batch's signatures, then its spend proofs, then its output proofs, and stops at the
 * first failure.
 */
#include "groth16/velmont_batch.hpp"

#include "platform/panic.hpp"

namespace groth16 {

bool validate_velmont_batch(VelmontBundleBatch&& batch, const Groth16VerifyingKey& spend_key,
                            const Groth16VerifyingKey& output_key, std::unique_ptr<RandomSource> rng) {
  VelmontBundleBatch b = std::move(batch);
  // A batch with no bundles passes before the asserts, so it needs neither a signature batch nor a
  // random source.
  if (!b.bundles_added) return true;
  BRELM_ASSERT(b.signatures != nullptr, "a Velmont batch with bundles carries their signature batch");
  BRELM_ASSERT(rng != nullptr, "validate_velmont_batch needs a random source");
  if (!b.signatures->verify(*rng)) return false;
  if (!verify_groth16_batch(std::move(b.spend_proofs), spend_key).ok()) return false;
  return verify_groth16_batch(std::move(b.output_proofs), output_key).ok();
}

}  // namespace groth16
