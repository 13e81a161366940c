/*
 * Signs the inputs and shielded spends of a PCDT one at a time. Creation checks the global fields,
 * turns the PCDT into its effects and prepares a digest cache together with one shielded digest,
 * which the later signing calls reuse. Transparent inputs get a digest of their own from that
 * cache, while Velmont spends and the actions of both action sections sign the shared one. A
 * shielded call parses its section, signs inside the parsed bundle and then writes the section
 * back, so an error on the way leaves the stored PCDT as it was. A successful signature also
 * clears modifiable flags, because the parts it commits to have to stay fixed.
 */
#include "pcdt/signer.hpp"

#include <algorithm>

#include "dravo_transparent/address.hpp"
#include "pcdt/from_pool.hpp"
#include "pcdt/roles.hpp"
#include "platform/bip32.hpp"

namespace pcdt {

namespace {

using K = SignerError::Kind;

platform::Status<SignerError> fail(K kind, std::string detail = {}) { return platform::err(SignerError{kind, std::move(detail)}); }

// The low five bits are the base type, and the anyone-can-pay bit is the one addition allowed.
// With that bit at 0x80, 0x81 passes, but 0x41 leaves 0x40 over and is refused although its base
// is 1.
bool valid_sighash_type(std::uint8_t t) {
  const std::uint8_t base = t & 0x1F;
  return (t & ~(0x1F | dravo_primitives::kSighashAnyoneCanPay)) == 0 &&
         (base == dravo_primitives::kSighashAll || base == dravo_primitives::kSighashNone ||
          base == dravo_primitives::kSighashSingle);
}

}  // namespace

std::string SignerError::debug() const {
  const char* name = "InvalidIndex";
  switch (kind) {
    case K::InvalidIndex: name = "InvalidIndex"; break;
    case K::WrongKey: name = "WrongKey"; break;
    case K::UnsupportedScript: name = "UnsupportedScript"; break;
    case K::InvalidSighashType: name = "InvalidSighashType"; break;
    case K::InvalidSecretKey: name = "InvalidSecretKey"; break;
    case K::Parse: name = "Parse"; break;
    case K::Velmont: name = "Velmont"; break;
    case K::Action: name = "Action"; break;
  }
  // The detail goes in parentheses: a refused sighash type of 65 reads InvalidSighashType(65).
  if (detail.empty()) return name;
  return std::string(name) + "(" + detail + ")";
}

platform::Result<PcdtSigner, SignerCreateError> PcdtSigner::create(Pcdt pcdt) {
  auto choice = check_global(pcdt);
  // Errors of the two preparing steps are kept as text, under the step that failed.
  if (!choice.ok()) return platform::err(SignerCreateError(signer_create_error::Global{choice.error().debug()}));
  auto effects = into_effects(pcdt);
  if (!effects.ok()) return platform::err(SignerCreateError(signer_create_error::Effects{effects.error().debug()}));
  // Every hash commits to the outputs the transparent inputs spend, the shielded one included.
  auto cache = dravo_primitives::prepare_digest_cache(std::move(effects).value(), spent_outputs(pcdt.transparent));
  // Computed once, and before the cache is moved into the signer on the next line.
  const Bytes32 shielded = dravo_primitives::tx_signature_hash(cache, dravo_primitives::SighashInput::shielded());
  return PcdtSigner(std::move(pcdt), std::move(cache), shielded, choice.value());
}

// Signs a pay-to-public-key-hash input. The PCDT is first written to once a signature exists, so a
// refusal changes neither the input nor the flags.
platform::Status<SignerError> PcdtSigner::sign_transparent(std::size_t index, std::span<const std::uint8_t, 32> secret_key) {
  if (index >= pcdt_.transparent.inputs.size()) return fail(K::InvalidIndex);
  auto& input = pcdt_.transparent.inputs[index];
  if (!valid_sighash_type(input.sighash_type)) return fail(K::InvalidSighashType, std::to_string(input.sighash_type));
  const auto paid = dravo_transparent::address_from_script(input.script_pubkey);
  if (!paid || paid->kind != dravo_transparent::TransparentAddress::Kind::PublicKeyHash) return fail(K::UnsupportedScript);
  auto pk = platform::secp256k1_public_key(secret_key);
  if (!pk.ok()) return fail(K::InvalidSecretKey);
  // The key has to hash to the address the spent output pays; a signature by another key could not
  // satisfy that script.
  if (dravo_transparent::pubkey_to_p2pkh_hash(pk.value()) != *paid) return fail(K::WrongKey);

  // For P2PKH the script code is the spent output's own script.
  const auto sighash = dravo_primitives::tx_signature_hash(
      cache_, dravo_primitives::SighashInput::transparent_input(input.sighash_type, index, {input.script_pubkey},
                                                                {input.script_pubkey}, input.value));
  auto der = platform::secp256k1_sign_der(secret_key, sighash);
  if (!der.ok()) return fail(K::InvalidSecretKey);
  Bytes sig = std::move(der).value();
  // The hash type follows the DER bytes, as script signature checks expect it.
  sig.push_back(input.sighash_type);
  // Signatures are kept by public key, so signing the same input again replaces the earlier one.
  input.partial_signatures[pk.value()] = std::move(sig);

  // What the signature commits to can no longer change.
  const std::uint8_t base = input.sighash_type & 0x1F;
  auto& flags = pcdt_.global.tx_modifiable;
  // Without anyone-can-pay the digest covers the whole input list, so no input may be added. With
  // it the list stays open.
  if ((input.sighash_type & dravo_primitives::kSighashAnyoneCanPay) == 0) flags &= ~kTransparentInputsModifiable;
  // NONE commits to no transparent output. SINGLE covers just one, yet closes the list too and is
  // recorded by its own flag below.
  if (base != dravo_primitives::kSighashNone) flags &= ~kTransparentOutputsModifiable;
  if (base == dravo_primitives::kSighashSingle) flags |= kHasSighashSingle;
  flags &= ~kShieldedModifiable;
  return {};
}

// The shielded digest covers the transparent inputs and outputs as well, so all three permissions
// go. The SINGLE flag is left as it is.
void PcdtSigner::shielded_signed() {
  pcdt_.global.tx_modifiable &= ~(kTransparentInputsModifiable | kTransparentOutputsModifiable | kShieldedModifiable);
}

platform::Status<SignerError> PcdtSigner::sign_velmont(std::size_t index, const velmont_crypto::SpendAuthorizingKey& ask,
                                                       reddsa::RandomSource& rng) {
  // Checked before parsing so that a bad index is reported as such and not as a parse error; the
  // parsed bundle is checked again before it is indexed.
  if (index >= pcdt_.velmont.spends.size()) return fail(K::InvalidIndex);
  auto parsed = parse_velmont_section(pcdt_.velmont, true);
  if (!parsed.ok()) return fail(K::Parse, parsed.error().debug());
  auto& bundle = parsed.value();
  if (index >= bundle.spends.size()) return fail(K::InvalidIndex);
  auto s = sign_velmont_spend(bundle.spends[index], shielded_sighash_, ask, rng);
  if (!s.ok()) return fail(K::Velmont, std::string(velmont_crypto::debug_name(s.error())));
  pcdt_.velmont = velmont_section_from_bundle(bundle, pcdt_.velmont);
  shielded_signed();
  return {};
}

// Common path of both action sections. The section must be a reference into pcdt_, since the
// signed result is assigned through it while the flags are changed in pcdt_ itself.
platform::Status<SignerError> PcdtSigner::sign_in_section(PcdtActionBundle& section, std::uint8_t note_version,
                                                          std::uint8_t bundle_version, std::size_t index,
                                                          const tesmara::SpendAuthorizingKey& ask,
                                                          reddsa::RandomSource& rng) {
  if (index >= section.actions.size()) return fail(K::InvalidIndex);
  auto parsed = parse_action_section(section, note_version, bundle_version, true);
  if (!parsed.ok()) return fail(K::Parse, parsed.error().debug());
  auto& bundle = parsed.value().bundle;
  if (index >= bundle.actions.size()) return fail(K::InvalidIndex);
  auto s = sign_action(bundle.actions[index], shielded_sighash_, ask, rng);
  if (!s.ok()) return fail(K::Action, tesmara::to_string(s.error()));
  section = action_section_from_bundle(bundle, section);
  shielded_signed();
  return {};
}

platform::Status<SignerError> PcdtSigner::sign_tesmara(std::size_t index, const tesmara::SpendAuthorizingKey& ask,
                                                       reddsa::RandomSource& rng) {
  // The Tesmara bundle version is the one check_global chose at creation; Harvenel below uses
  // fixed versions.
  return sign_in_section(pcdt_.tesmara, 0, choice_.tesmara_bundle_version, index, ask, rng);
}

platform::Status<SignerError> PcdtSigner::sign_harvenel(std::size_t index, const tesmara::SpendAuthorizingKey& ask,
                                                        reddsa::RandomSource& rng) {
  return sign_in_section(pcdt_.harvenel, 1, 2, index, ask, rng);
}

}  // namespace pcdt
