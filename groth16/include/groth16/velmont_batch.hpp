#pragma once
// Validation of a collected set of Velmont bundles: signatures first, then the spend proofs, then
// the output proofs. Run it on a blocking worker or a pool job, never on an async worker thread.
#include <cstdint>
#include <memory>
#include <span>

#include "groth16/verifier.hpp"

namespace groth16 {

// The caller's random source; the signature batch draws its coefficients from it.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void fill(std::span<std::uint8_t> out) = 0;
};

// The RedTernak signature batch of the added bundles, as the signature library collects it.
class SignatureBatch {
 public:
  virtual ~SignatureBatch() = default;
  // True when every queued signature is valid.
  [[nodiscard]] virtual bool verify(RandomSource& rng) = 0;
};

struct VelmontBundleBatch {
  bool bundles_added = false;
  Groth16Batch spend_proofs;
  Groth16Batch output_proofs;
  std::unique_ptr<SignatureBatch> signatures;
};

// True when everything is valid. Every failure maps to false and stops the checks at once.
[[nodiscard]] bool validate_velmont_batch(VelmontBundleBatch&& batch, const Groth16VerifyingKey& spend_key,
                                          const Groth16VerifyingKey& output_key, std::unique_ptr<RandomSource> rng);

}  // namespace groth16
