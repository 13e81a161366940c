// Full verification of BTC spends: the bundle's signatures and proof, the binding key that makes the pool
// balance with the deposited amounts, and the rights' deposit-right proofs bound to the signature hash.
#include <vector>

#include "btc_spend/internal.hpp"
#include "tesmara/builder.hpp"
#include "tesmara_prover/action_prover.hpp"

namespace brelm_token_primitives {
namespace {

namespace bse = btc_spend_error;

}  // namespace

// The verifier is built once, on first call, and lives as long as the process, so callers may keep
// the reference. It decodes the public bytes on each use.
const DepositRightVerifier& process_deposit_right_verifier() {
  static const DepositRightVerifier verifier = [](const DepositRightPublicBytes& public_values, const Bytes32& binding,
                                                  std::span<const std::uint8_t> proof) {
    return verify_deposit_right(DepositRightPublic::from_bytes(public_values), binding, proof);
  };
  return verifier;
}

// Checks each action's spend signature, then the binding signature, then the proof, and returns
// the first failure. All signatures cover the same sighash. The caller picks the binding key: the
// bundle's own, or the one combined with the rights' commitments.
platform::Status<BtcSpendError> verify_token_bundle_auth(const TokenBundle& bundle, const Bytes32& sighash,
                                                         const reddsa::redmoravi::BindingVerificationKey& binding_key) {
  for (const auto& a : bundle.actions())
    if (!a.rk.verify(sighash, a.authorization).ok()) return platform::err(bse::InvalidSpendSignature{});
  if (!binding_key.verify(sighash, bundle.authorization().binding_signature).ok())
    return platform::err(bse::InvalidBindingSignature{});
  // Token bundles are Harvenel bundles, proved under the V3 action circuit.
  const auto& keys = tesmara::process_action_proving_keys().keys_for(tesmara::ProtocolVersion::V3);
  // One proof covers all actions, so the instances go in bundle order. Each also takes in the
  // bundle's flags and anchor, which ties those to the proof.
  std::vector<vird2_gadgets::action::ActionInstance> instances;
  instances.reserve(bundle.actions().size());
  for (const auto& a : bundle.actions())
    instances.push_back(tesmara::vird2_action_instance(tesmara::action_instance(a, bundle.flags(), bundle.anchor())));
  if (!vird2_gadgets::action::verify_action_proof(keys, bundle.authorization().proof, instances))
    return platform::err(bse::InvalidProof{});
  return {};
}

// Adds the rights' value commitments to the bundle's own binding key as curve points. The binding
// signature is then checked against the total, so the pool's change in value has to match the
// rights' amounts. With no rights the sum is just the bundle's own key.
platform::Result<reddsa::redmoravi::BindingVerificationKey, BtcSpendError> detail::combined_binding_key(
    const reddsa::redmoravi::BindingVerificationKey& own, std::span<const BtcSpendRight> rights) {
  auto own_point = tesmara::ValueCommitment::from_bytes(own.bytes().bytes);
  if (!own_point.has_value_vartime()) return platform::err(bse::InvalidValueCommitment{});
  tesmara::ValueCommitment sum = own_point.value;
  for (const auto& r : rights) {
    auto cv = tesmara::ValueCommitment::from_bytes(r.value_commitment());
    if (!cv.has_value_vartime()) return platform::err(bse::InvalidValueCommitment{});
    sum = sum + cv.value;
  }
  const Bytes32 encoded = sum.to_bytes();
  // Tested on the total because valid terms can still cancel out, for example when one commitment
  // is the negative of the sum so far.
  if (encoded == Bytes32{}) return platform::err(bse::IdentityBindingKey{});
  auto key = reddsa::redmoravi::BindingVerificationKey::from_bytes(encoded);
  if (!key.ok()) return platform::err(bse::InvalidBindingKey{});
  return std::move(key).value();
}

platform::Result<reddsa::redmoravi::BindingVerificationKey, BtcSpendError> combined_binding_key(
    const TokenBundle& bundle, std::span<const BtcSpendRight> rights) {
  return detail::combined_binding_key(tesmara::binding_verification_key(bundle), rights);
}

// Context and rights go into the payment digest, and digest and bundle into the sighash. Bundle
// signatures and deposit-right proofs are then all checked against that one sighash.
platform::Status<BtcSpendError> verify_btc_spend_rights(const TokenBundle& bundle,
                                                        std::span<const BtcSpendRight> rights, const Bytes32& context,
                                                        const DepositRightVerifier& verifier) {
  std::vector<DepositRightPublicBytes> publics;
  publics.reserve(rights.size());
  // Only the public values enter the digest. The deposit-right proofs are bound to the sighash, so
  // they cannot be part of what it is computed from.
  for (const auto& r : rights) publics.push_back(r.public_values);
  const Bytes32 digest = btc_payment_digest(context, publics);
  BRELM_TRY(sighash, harvenel_spend_sighash(digest, bundle));
  BRELM_TRY(key, combined_binding_key(bundle, rights));
  BRELM_TRY_VOID(verify_token_bundle_auth(bundle, sighash, key));
  // Runs after the bundle has passed, in list order, and stops at the first right whose proof
  // fails.
  for (const auto& r : rights)
    if (auto s = verifier(r.public_values, sighash, r.proof); !s.ok())
      return platform::err(bse::DepositRight{std::move(s).error()});
  return {};
}

platform::Status<BtcSpendError> verify_btc_spend_rights(const TokenBundle& bundle,
                                                        std::span<const BtcSpendRight> rights, const Bytes32& context) {
  return verify_btc_spend_rights(bundle, rights, context, process_deposit_right_verifier());
}

// Reads the rights, then the bundle from the remaining bytes, and works out the effects before
// verifying. Those effects reach the caller only if every check after them succeeds.
platform::Result<BtcSpendEffects, BtcSpendError> verify_btc_spend(std::span<const std::uint8_t> bytes,
                                                                  const Bytes32& context,
                                                                  const DepositRightVerifier& verifier) {
  BRELM_TRY(rights, read_btc_spend_rights(bytes));
  BRELM_TRY(bundle, read_token_bundle(rights.rest));
  BRELM_TRY(effects, token_bundle_effects(bundle));
  if (!rights.rights.empty()) {
    BRELM_TRY_VOID(verify_btc_spend_rights(bundle, rights.rights, context, verifier));
  } else {
    // Without rights the context goes straight into the sighash, with no payment digest over an
    // empty list, and the bundle's own binding key is used. A signer has to follow the same split
    // or its signatures will not match.
    BRELM_TRY(sighash, harvenel_spend_sighash(context, bundle));
    BRELM_TRY_VOID(verify_token_bundle_auth(bundle, sighash, tesmara::binding_verification_key(bundle)));
  }
  return detail::spend_effects(rights.rights, std::move(effects));
}

platform::Result<BtcSpendEffects, BtcSpendError> verify_btc_spend(std::span<const std::uint8_t> bytes,
                                                                  const Bytes32& context) {
  return verify_btc_spend(bytes, context, process_deposit_right_verifier());
}

}  // namespace brelm_token_primitives
