/*
 * Takes a PCDT from unsigned to proved and signed by rewriting its shielded sections in place.
 * Each stage parses a section into the pool library's bundle, changes that bundle and converts it
 * back over the section, so a change that is not written back is lost. The sighash is recomputed
 * from the PCDT at the start of each stage. Proving and io finalisation come first, then the spend
 * signatures, which skip spends that already have one.
 */
#pragma once
// Proofs and signatures for the tests of the last roles, made with the pool libraries' own PCDT steps on
// the parsed sections: throw-away Groth16 parameters for Velmont, generated action keys.
#include "dravo_primitives/sighash.hpp"
#include "pcdt/effects.hpp"
#include "pcdt/from_pool.hpp"
#include "pcdt_test_support/fixture.hpp"
#include "tesmara_prover/action_prover.hpp"

namespace pcdt::test {

// The digest cache takes the spent transparent outputs as well as the effects, so the transparent
// section must already describe the outputs it spends.
inline Bytes32 shielded_sighash(const Pcdt& p) {
  auto effects = into_effects(p);
  if (!effects.ok()) platform::panic(("effects: " + effects.error().debug()).c_str());
  return dravo_primitives::tx_signature_hash(dravo_primitives::prepare_digest_cache(effects.value(), spent_outputs(p.transparent)),
                                             dravo_primitives::SighashInput::shielded());
}

// The bundle is moved out of the parse result and belongs to the caller.
inline tesmara::PcdtActionBundle parsed_actions(const PcdtActionBundle& section, std::uint8_t note_version,
                                                std::uint8_t bundle_version) {
  auto parsed = parse_action_section(section, note_version, bundle_version, true);
  if (!parsed.ok()) platform::panic("action section parses");
  return std::move(parsed).value().bundle;
}

// Proofs, binding keys and the dummy spends' signatures: everything but the real spends' signatures.
inline void prove_and_finalize(Pcdt& p, const FixtureKeys& keys, reddsa::RandomSource& rng) {
  // Taken once, before any section is rewritten, and shared by the finalisation of all pools. The
  // signing functions compute it again later, so the two agree only if what is added here stays
  // outside the effects.
  const Bytes32 sighash = shielded_sighash(p);
  const auto choice = check_global(p).value();
  if (!p.velmont.spends.empty() || !p.velmont.outputs.empty()) {
    auto v = parse_velmont_section(p.velmont, true);
    if (!v.ok()) platform::panic("velmont section parses");
    auto& b = v.value();
    // The wallet hands the prover its proof generation key.
    for (auto& s : b.spends) {
      // A key already present is kept, and a spend with a dummy key is left alone. Without a
      // fixture proof key the spend reaches the prover as it was parsed.
      if (!s.proof_generation_key && !s.dummy_auth_key && keys.velmont_proof_key) s.proof_generation_key = keys.velmont_proof_key;
    }
    auto proved = velmont_crypto::pcdt_create_velmont_proofs(b, builder_test::spend_params(), builder_test::output_params(), rng);
    if (!proved.ok()) platform::panic(std::string("velmont proofs: ") + std::string(velmont_crypto::debug_name(proved.error())));
    if (!velmont_crypto::pcdt_velmont_finalise_io(b, sighash, rng).ok()) platform::panic("velmont io finalisation");
    // Both calls above work on b, so the section is replaced only after proofs and finalisation
    // have succeeded.
    p.velmont = velmont_section_from_bundle(b);
  } else {
    p.velmont.bsk = Secret32(Bytes32{});  // the binding key of an empty bundle: the zero trapdoor sum
  }
  // Unlike Velmont above, an empty action section stays untouched: no binding key is written for
  // it.
  auto actions = [&](PcdtActionBundle& section, std::uint8_t nv, std::uint8_t bv) {
    if (section.actions.empty()) return;
    auto b = parsed_actions(section, nv, bv);
    const auto& prover = tesmara::process_action_proving_keys().prover_for(b.bundle_version.protocol_version);
    if (!tesmara::pcdt_prove(b, prover, rng).ok()) platform::panic("action proof");
    if (!tesmara::finalize_io(b, sighash, rng).ok()) platform::panic("action io finalisation");
    section = action_section_from_bundle(b);
  };
  // The two action pools share the lambda and differ in note version, 0 against 1, and in bundle
  // version, which is chosen by check_global for the first and fixed at 2 for the second.
  actions(p.tesmara, 0, choice.tesmara_bundle_version);
  actions(p.harvenel, 1, 2);
}

// The signer of the Velmont spends.
inline void sign_velmont(Pcdt& p, const FixtureKeys& keys, reddsa::RandomSource& rng) {
  if (p.velmont.spends.empty() || !keys.velmont) return;
  const Bytes32 sighash = shielded_sighash(p);
  auto v = parse_velmont_section(p.velmont, true);
  if (!v.ok()) platform::panic("velmont section parses");
  for (auto& s : v.value().spends) {
    if (!s.spend_auth_sig) (void)velmont_crypto::pcdt_velmont_sign_spend(s, *keys.velmont, sighash, rng);
  }
  p.velmont = velmont_section_from_bundle(v.value());
}

// The signer of the action spends.
inline void sign_actions(Pcdt& p, const FixtureKeys& keys, reddsa::RandomSource& rng) {
  if (!keys.action) return;
  const Bytes32 sighash = shielded_sighash(p);
  const auto choice = check_global(p).value();
  auto sign = [&](PcdtActionBundle& section, std::uint8_t nv, std::uint8_t bv) {
    if (section.actions.empty()) return;
    auto b = parsed_actions(section, nv, bv);
    for (auto& a : b.actions) {
      // The spend's signing key is the fixture key randomised by alpha, so without alpha there is
      // nothing to sign with and the spend is passed over.
      if (a.spend.spend_auth_sig || !a.spend.alpha) continue;
      a.spend.spend_auth_sig = keys.action->randomize(*a.spend.alpha).sign(sighash, rng);
    }
    section = action_section_from_bundle(b);
  };
  sign(p.tesmara, 0, choice.tesmara_bundle_version);
  sign(p.harvenel, 1, 2);
}

// Finalisation has to run first: it signs the dummy spends, and sign_actions would otherwise put
// the fixture key's signature on any of them that has an alpha.
inline void prove_and_sign(Pcdt& p, const FixtureKeys& keys, reddsa::RandomSource& rng) {
  prove_and_finalize(p, keys, rng);
  sign_velmont(p, keys, rng);
  sign_actions(p, keys, rng);
}

}  // namespace pcdt::test
