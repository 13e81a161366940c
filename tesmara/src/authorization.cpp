/*
 * Turns a proven bundle into an authorized one by gathering a spend signature for each action plus
 * one binding signature, and flattens an action instance into ten field elements for the proof
 * system. Signatures collect in slots indexed like the bundle's actions: dummy keys fill theirs
 * first, the caller's keys fill what is left, and a slot still empty at the end fails the whole
 * call. All signatures cover the same sighash.
 */
#include "tesmara/authorization.hpp"

#include "platform/secure.hpp"

namespace tesmara {

// The name is found by the enumerator's numeric value, so the table must follow the order of the
// enum's values and grow with it.
std::string to_string(ActionBuildError e) {
  static constexpr const char* kNames[] = {"SpendsDisabled",
                                           "OutputsDisabled",
                                           "AnchorMismatch",
                                           "MissingSignatures",
                                           "Proof",
                                           "ValueSum",
                                           "InvalidExternalSignature",
                                           "DuplicateSignature",
                                           "BundleTypeNotSatisfiable",
                                           "CrossAddressDisabled",
                                           "InvalidNoteVersion",
                                           "UnrepresentableFlags",
                                           "CoinbaseSpendsEnabled",
                                           "AnchorRequired",
                                           "AnchorDeferralUnsupported"};
  return kNames[static_cast<std::size_t>(e)];
}

SpendSigningParts::~SpendSigningParts() { platform::secure_wipe(&alpha, sizeof(alpha)); }

platform::Result<Bundle<Authorized>, ActionBuildError> sign_bundle(const Bundle<ProvenAuthorization>& bundle,
                                                                   reddsa::RandomSource& rng, const Bytes32& sighash,
                                                                   std::span<const SpendAuthorizingKey> keys) {
  const auto& actions = bundle.actions();
  std::vector<std::optional<Signature>> sigs(actions.size());
  // 1. Dummy spends, in action order.
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const auto& info = actions[i].authorization;
    // The key is randomized with the same alpha that turned ak into this action's rk, so the
    // signature verifies under rk.
    if (info.dummy_key) sigs[i] = info.dummy_key->randomize(info.parts.alpha).sign(sighash, rng);
  }
  // 2. The binding signature (the key copy is wiped with the record).
  const Signature binding = bundle.authorization().binding_signing_key.sign(sighash, rng);
  // 3. Each given key signs every unsigned action that carries its ak.
  for (const SpendAuthorizingKey& key : keys) {
    const Bytes32& ak = key.signing_key().verification_key().bytes().bytes;
    for (std::size_t i = 0; i < actions.size(); ++i) {
      const auto& parts = actions[i].authorization.parts;
      // ak belongs to the viewing key: compare without a data-dependent early exit.
      const Bytes32 action_ak = parts.ak.to_bytes();
      // A filled slot is skipped, so repeating a key changes nothing and dummy signatures stay.
      // One key may sign several actions, and a key that matches none is ignored.
      if (!sigs[i] && platform::ct_equal(action_ak.data(), ak.data(), ak.size()))
        sigs[i] = key.randomize(parts.alpha).sign(sighash, rng);
    }
  }
  // 4. Every action must be signed now.
  std::vector<Action<Signature>> signed_actions;
  signed_actions.reserve(actions.size());
  for (std::size_t i = 0; i < actions.size(); ++i) {
    if (!sigs[i]) return platform::err(ActionBuildError::MissingSignatures);
    signed_actions.push_back(actions[i].with_authorization(*sigs[i]));
  }
  return bundle.with_authorization<Authorized>(std::move(signed_actions),
                                               Authorized{bundle.authorization().proof, binding});
}

// The positions are a contract with the circuit: anchor at 0, cv_net at 1 and 2, nf at 3, rk at 4
// and 5, cmx at 6, flags at 7 to 9. With spends, outputs and cross-address transfers all enabled,
// the last three are 1, 1, 0.
std::array<Fp, 10> instance_to_public_inputs(const ActionInstance& inst) {
  const auto [cvx, cvy] = inst.cv_net.coordinates();
  const auto rk = marso_curves::moravi_point_from_bytes(inst.rk.bytes().bytes);
  if (!rk.has_value_vartime()) platform::panic("assertion failed: the cached encoding of rk decodes");
  // The identity has no affine coordinates, so it must be excluded before the conversion below.
  if (rk.value.is_identity_vartime()) platform::panic("rk is non-identity by construction");
  const MoraviAffine r = marso_curves::moravi_point_to_affine(rk.value);
  auto flag = [](bool b) { return b ? Fp::one() : Fp::zero(); };
  return {inst.anchor.inner,      cvx,   cvy, inst.nf_old.inner, r.x, r.y, inst.cmx.inner, flag(inst.enable_spend),
          flag(inst.enable_output), flag(inst.disable_cross_address)};
}

}  // namespace tesmara
