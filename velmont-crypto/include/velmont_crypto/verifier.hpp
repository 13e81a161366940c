#pragma once
// Checking authorised Velmont bundles: the per-spend, per-output and whole-bundle rules with the value
// commitments summed in a context, handing each signature and each proof with its public inputs to a
// hook. The batch validator's hooks queue everything; `validate` then verifies every queued signature
// (one RedTernak batch) and proof (one Groth16 batch per circuit) through groth16's Velmont batch.
//
// Everything checked here is public: the routines are variable time.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "groth16/params.hpp"
#include "groth16/verifier.hpp"
#include "karvel/function_ref.hpp"
#include "reddsa/batch.hpp"
#include "velmont_crypto/builder.hpp"

namespace velmont_crypto {

struct VelmontVerificationContext {
  ternak::ExtendedPoint cv_sum = ternak::ExtendedPoint::identity();
};

using SpendAuthSigHook = karvel::FnRef<bool(const RedTernakVerificationKey& rk)>;
using ProofHook = karvel::FnRef<bool(const groth16::Groth16Proof& proof, std::span<const groth16::Scalar> inputs)>;
using BindingSigHook = karvel::FnRef<bool(const reddsa::redternak::BindingVerificationKey& bvk)>;

// False for a small-order rk, or when a hook says false. cv is added to the sum; neither cv nor the
// anchor is tested here.
[[nodiscard]] bool check_spend(VelmontVerificationContext& ctx, const ValueCommitment& cv,
                               const ternak::TernakBase& anchor, const Nullifier& nullifier,
                               const RedTernakVerificationKey& rk, const groth16::Groth16Proof& proof,
                               SpendAuthSigHook sig_hook, ProofHook proof_hook);
// False for a small-order epk, or when the hook says false. cv is subtracted from the sum.
[[nodiscard]] bool check_output(VelmontVerificationContext& ctx, const ValueCommitment& cv,
                                const ternak::TernakBase& cmu, const ternak::ExtendedPoint& epk,
                                const groth16::Groth16Proof& proof, ProofHook proof_hook);
// The hook's answer for bvk = cv_sum - [value_balance] GEN_VALUE_COMMIT_VALUE.
[[nodiscard]] bool final_check(const VelmontVerificationContext& ctx, std::int64_t value_balance,
                               BindingSigHook binding_hook);

class VelmontBatchValidator {
 public:
  // False when the bundle breaks a rule (some of its items may be queued already); stays usable.
  [[nodiscard]] bool check_bundle(const AuthorizedBundle& bundle, std::span<const std::uint8_t, 32> sighash);
  // Signatures, then spend proofs, then output proofs; true when nothing was added. Consumes the queue.
  [[nodiscard]] bool validate(const groth16::Groth16VerifyingKey& spend_key,
                              const groth16::Groth16VerifyingKey& output_key, RandomSource& rng);

  std::size_t queued_signatures() const { return signatures_.size(); }
  std::size_t queued_spend_proofs() const { return spend_proofs_.size(); }
  std::size_t queued_output_proofs() const { return output_proofs_.size(); }

 private:
  bool bundles_added_ = false;
  reddsa::redternak::BatchVerifier signatures_;
  groth16::Groth16Batch spend_proofs_;
  groth16::Groth16Batch output_proofs_;
};

}  // namespace velmont_crypto
