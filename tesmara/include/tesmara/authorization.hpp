#pragma once
// Authorisation states of an action bundle after proving: the per-action signing material, the
// signing transition to the authorised state, and the public inputs of each action's proof.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "reddsa/reddsa.hpp"
#include "tesmara/bundle.hpp"
#include "tesmara/keys.hpp"

namespace tesmara {

// The error of the bundle transitions and of the builder, in this order.
enum class ActionBuildError : std::uint8_t {
  SpendsDisabled,
  OutputsDisabled,
  AnchorMismatch,
  MissingSignatures,
  Proof,
  ValueSum,
  InvalidExternalSignature,
  DuplicateSignature,
  BundleTypeNotSatisfiable,
  CrossAddressDisabled,
  InvalidNoteVersion,
  UnrepresentableFlags,
  CoinbaseSpendsEnabled,
  AnchorRequired,
  AnchorDeferralUnsupported,
};
// Debug names.
std::string to_string(ActionBuildError e);

// ak and the randomiser alpha that turns it into rk; alpha is wiped on release.
struct SpendSigningParts {
  SpendValidatingKey ak;
  Fq alpha;
  SpendSigningParts(const SpendValidatingKey& k, const Fq& a) : ak(k), alpha(a) {}
  SpendSigningParts(const SpendSigningParts&) = default;
  SpendSigningParts& operator=(const SpendSigningParts&) = default;
  ~SpendSigningParts();
};

struct SpendSigningInfo {
  std::optional<SpendAuthorizingKey> dummy_key;  // only for dummy spends
  SpendSigningParts parts;
};

// Proven, unsigned: the proof and the binding signing key (the trapdoor sum).
struct ProvenAuthorization {
  using ActionAuth = SpendSigningInfo;
  std::vector<std::uint8_t> proof;
  reddsa::redmoravi::BindingSigningKey binding_signing_key;
};

// Dummy spends sign with their own keys; every other action with the given key whose ak it
// carries. MissingSignatures when an action is left unsigned. Draws 80 bytes per signature, in
// action order, the binding signature after the dummy spends.
[[nodiscard]] platform::Result<Bundle<Authorized>, ActionBuildError> sign_bundle(
    const Bundle<ProvenAuthorization>& bundle, reddsa::RandomSource& rng, const Bytes32& sighash,
    std::span<const SpendAuthorizingKey> keys);

// The public statement of one action's proof.
struct ActionInstance {
  Anchor anchor;
  ValueCommitment cv_net;
  Nullifier nf_old;
  SpendAuthVerificationKey rk;
  ExtractedNoteCommitment cmx;
  bool enable_spend = false;
  bool enable_output = false;
  bool disable_cross_address = false;
};

template <class A>
ActionInstance action_instance(const Action<A>& a, Flags flags, const Anchor& anchor) {
  if (a.rk.bytes().bytes == Bytes32{}) platform::panic("this Action's rk is non-identity by construction (Action::from_parts)");
  return ActionInstance{anchor, a.cv_net, a.nf, a.rk, a.cmx, flags.spends_enabled, flags.outputs_enabled,
                        !flags.cross_address_enabled};
}

// The ten public inputs: anchor, cv_net x and y (0, 0 for the identity), nf_old, rk x and y (from
// its cached encoding), cmx and the three flags as 1 or 0.
std::array<Fp, 10> instance_to_public_inputs(const ActionInstance& inst);

}  // namespace tesmara
