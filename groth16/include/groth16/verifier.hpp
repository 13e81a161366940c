#pragma once
// Single-proof and batch verification of Groth16 proofs.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "groth16/params.hpp"

namespace groth16 {

enum class ProofVerificationError : std::uint8_t { InvalidVerifyingKey, InvalidProof };
std::string_view to_message(ProofVerificationError e);  // "malformed verifying key", "proof verification failed"
std::string_view debug_name(ProofVerificationError e);  // "InvalidVerifyingKey", "InvalidProof"
// The batch verifier's description names the same two errors Groth16VerifyError.
using Groth16VerifyError = ProofVerificationError;

using VerifyResult = platform::Result<platform::Unit, ProofVerificationError>;

[[nodiscard]] VerifyResult verify_groth16_proof(const Groth16PreparedKey& key, const Groth16Proof& proof,
                                                std::span<const Scalar> inputs);

struct Groth16BatchItem {
  Groth16Proof proof;
  std::vector<Scalar> inputs;  // a_1 .. a_n (the constant input is implicit)
};

class Groth16Batch {
 public:
  void queue(Groth16BatchItem item) { items_.push_back(std::move(item)); }
  std::size_t size() const { return items_.size(); }
  std::vector<Groth16BatchItem>& items() { return items_; }

 private:
  std::vector<Groth16BatchItem> items_;
};

// Random linear combination of all items, one final exponentiation; the items are cut into chunks by
// the worker pool's thread count.
[[nodiscard]] VerifyResult verify_groth16_batch(Groth16Batch&& batch, const Groth16VerifyingKey& vk);

// Interleaved width-4 NAF multi-scalar multiplication (variable time; public data only).
bls12_381::ProjectiveG1 g1_wnaf_multiexp(std::span<const bls12_381::ProjectiveG1> bases,
                                         std::span<const Scalar> scalars);

}  // namespace groth16
