/*
 * Checks bundles in two stages. check_bundle decodes points and proofs, applies the structural
 * checks and queues signatures and proofs; validate then verifies the queued items in batches.
 * check_spend, check_output and final_check hold the rules and share a context whose cv_sum
 * gathers spend commitments minus output commitments. They pass signatures and proofs to hooks, so
 * a hook may verify at once or, as here, just queue. Validating empties the queues, so the
 * validator can take new bundles afterwards.
 */
#include "velmont_crypto/verifier.hpp"

#include <memory>
#include <string>
#include <vector>

#include "groth16/velmont_batch.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "velmont_crypto/circuit/output.hpp"
#include "velmont_crypto/circuit/spend.hpp"

namespace velmont_crypto {

bool check_spend(VelmontVerificationContext& ctx, const ValueCommitment& cv, const ternak::TernakBase& anchor,
                 const Nullifier& nullifier, const RedTernakVerificationKey& rk, const groth16::Groth16Proof& proof,
                 SpendAuthSigHook sig_hook, ProofHook proof_hook) {
  // rk comes from a parsed verification key, so it always decodes.
  auto rk_affine = ternak::ternak_affine_from_bytes(rk.bytes().bytes);
  if (!rk_affine.has_value()) platform::panic("a parsed verification key decodes as a point");
  if (ternak::ternak_affine_is_small_order(rk_affine.value).to_bool_vartime()) return false;
  ctx.cv_sum = ternak::ternak_point_add(ctx.cv_sum, cv.p);
  // A false from this hook skips the proof hook. cv is already in ctx.cv_sum by now, so a context
  // should not be carried on after a failure.
  if (!sig_hook(rk)) return false;
  const auto inputs = spend_public_inputs(ternak::ExtendedPoint::from_affine(rk_affine.value), cv.p, anchor,
                                          nullifier.bytes);
  return proof_hook(proof, inputs);
}

// Outputs are subtracted where spends are added, so spends of 5 and outputs of 3 leave a
// commitment to 2 in cv_sum.
bool check_output(VelmontVerificationContext& ctx, const ValueCommitment& cv, const ternak::TernakBase& cmu,
                  const ternak::ExtendedPoint& epk, const groth16::Groth16Proof& proof, ProofHook proof_hook) {
  if (ternak::ternak_point_is_small_order(epk).to_bool_vartime()) return false;
  ctx.cv_sum = ternak::ternak_point_sub_niels(ctx.cv_sum, ternak::ternak_point_to_niels(cv.p));
  const auto inputs = output_public_inputs(cv.p, epk, cmu);
  return proof_hook(proof, inputs);
}

// Call this after all spends and outputs of the bundle have gone through the context, because the
// binding key is derived from the finished cv_sum and the balance.
bool final_check(const VelmontVerificationContext& ctx, std::int64_t value_balance, BindingSigHook binding_hook) {
  const auto bvk = commitment_total_to_bvk(CommitmentTotal(ctx.cv_sum), value_balance);
  return binding_hook(bvk);
}

// True means that the bundle decoded and its items were queued, not that a proof or signature is
// valid; validate gives that answer. The hooks capture locals by reference, which works because
// they are called before the check functions return.
bool VelmontBatchValidator::check_bundle(const AuthorizedBundle& bundle, std::span<const std::uint8_t, 32> sighash) {
  // Set before decoding, so validate does not take its early return even if this bundle fails.
  bundles_added_ = true;
  VelmontVerificationContext ctx;
  for (const auto& s : bundle.spends) {
    auto proof = groth16::read_groth16_proof(s.zkproof);
    if (!proof.ok()) return false;
    auto sig_hook = [&](const RedTernakVerificationKey& rk) {
      signatures_.queue_spend_auth(rk.bytes(), s.spend_auth_sig, sighash);
      return true;
    };
    auto proof_hook = [&](const groth16::Groth16Proof& p, std::span<const groth16::Scalar> in) {
      // The span points at inputs that live inside check_spend, so the values are copied for the
      // queue.
      spend_proofs_.queue({p, std::vector<groth16::Scalar>(in.begin(), in.end())});
      return true;
    };
    if (!check_spend(ctx, s.cv, s.anchor, s.nullifier, s.rk, proof.value(), sig_hook, proof_hook)) return false;
  }
  for (const auto& o : bundle.outputs) {
    auto epk = ternak::ternak_point_from_bytes(o.ephemeral_key);
    if (!epk.has_value()) return false;
    auto proof = groth16::read_groth16_proof(o.zkproof);
    if (!proof.ok()) return false;
    auto proof_hook = [&](const groth16::Groth16Proof& p, std::span<const groth16::Scalar> in) {
      output_proofs_.queue({p, std::vector<groth16::Scalar>(in.begin(), in.end())});
      return true;
    };
    if (!check_output(ctx, o.cv, o.cmu, epk.value, proof.value(), proof_hook)) return false;
  }
  auto binding = [&](const reddsa::redternak::BindingVerificationKey& bvk) {
    signatures_.queue_binding(bvk.bytes(), bundle.binding_sig, sighash);
    return true;
  };
  return final_check(ctx, bundle.value_balance, binding);
}

namespace {

// groth16's Velmont batch draws the signature coefficients through its own random interface.
class GrothRandom final : public groth16::RandomSource {
 public:
  explicit GrothRandom(velmont_crypto::RandomSource& inner) : inner_(inner) {}
  void fill(std::span<std::uint8_t> out) override { inner_.fill(out); }

 private:
  velmont_crypto::RandomSource& inner_;
};

// The signature batch is handed a groth16 random source but the RedDSA verifier takes its own
// interface, so this adapter passes the draws on.
class RedDsaRandom final : public reddsa::RandomSource {
 public:
  explicit RedDsaRandom(groth16::RandomSource& inner) : inner_(inner) {}
  void fill(std::span<std::uint8_t> out) override { inner_.fill(out); }

 private:
  groth16::RandomSource& inner_;
};

constexpr std::string_view kLogTarget = "velmont_crypto::verifier::batch";

struct SignatureOutcome {
  bool failed = false;
  reddsa::RedDsaError error = reddsa::RedDsaError::InvalidSignature;
};

// The RedTernak batch as groth16's validator sees it; the validator owns and drops it, so the outcome
// for the debug message is written to the caller's record.
class RedTernakSignatureBatch final : public groth16::SignatureBatch {
 public:
  // outcome is kept by reference and must outlive the batch.
  RedTernakSignatureBatch(reddsa::redternak::BatchVerifier&& b, SignatureOutcome& outcome)
      : batch_(std::move(b)), outcome_(outcome) {}
  bool verify(groth16::RandomSource& rng) override {
    RedDsaRandom r(rng);
    auto status = batch_.verify(r);
    outcome_.failed = !status.ok();
    if (outcome_.failed) outcome_.error = status.error();
    return !outcome_.failed;
  }

 private:
  reddsa::redternak::BatchVerifier batch_;
  SignatureOutcome& outcome_;
};

}  // namespace

// With nothing added the answer is true. Otherwise the queues are moved out and replaced with
// fresh ones, so the same items are not judged again by a later call.
bool VelmontBatchValidator::validate(const groth16::Groth16VerifyingKey& spend_key,
                                     const groth16::Groth16VerifyingKey& output_key, RandomSource& rng) {
  if (!bundles_added_) return true;
  bundles_added_ = false;

  // Two passes over groth16's validator, signatures with the spend proofs and then the output proofs
  // alone, so that a failure names its stage; each item is still verified exactly once.
  SignatureOutcome outcome;
  auto sigs = std::make_unique<RedTernakSignatureBatch>(std::move(signatures_), outcome);
  signatures_ = reddsa::redternak::BatchVerifier();
  groth16::VelmontBundleBatch first;
  first.bundles_added = true;
  first.spend_proofs = std::move(spend_proofs_);
  first.signatures = std::move(sigs);
  spend_proofs_ = groth16::Groth16Batch();
  if (!groth16::validate_velmont_batch(std::move(first), spend_key, output_key, std::make_unique<GrothRandom>(rng))) {
    // The second pass will not run, so the output proofs are dropped here; left in place they
    // would be mixed into the next batch.
    output_proofs_ = groth16::Groth16Batch();
    // The flag is set when the signature batch ran and failed; otherwise the failure is put down
    // to the spend proofs.
    if (outcome.failed)
      platform::log::debug(kLogTarget,
                           "Signature batch validation failed: " + std::string(reddsa::to_message(outcome.error)));
    else
      platform::log::debug(kLogTarget, "Spend proof batch validation failed");
    return false;
  }

  groth16::VelmontBundleBatch second;
  second.bundles_added = true;
  second.output_proofs = std::move(output_proofs_);
  SignatureOutcome none;
  // The signatures went into the first pass, so this batch is empty and its outcome is not read.
  second.signatures = std::make_unique<RedTernakSignatureBatch>(reddsa::redternak::BatchVerifier(), none);
  output_proofs_ = groth16::Groth16Batch();
  if (!groth16::validate_velmont_batch(std::move(second), spend_key, output_key, std::make_unique<GrothRandom>(rng))) {
    platform::log::debug(kLogTarget, "Output proof batch validation failed");
    return false;
  }
  return true;
}

}  // namespace velmont_crypto
