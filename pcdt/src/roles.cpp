/*
 * Creates the proofs and spend authorization signatures for the shielded sections of a Pcdt. A
 * proving function parses its section into a library bundle, checks the spends against the anchor,
 * proves, and converts the bundle back over the old section. Tesmara and Harvenel share one helper
 * and differ in the versions they pass. The Pcdt is taken by value and returned, so a failure
 * gives an error and no half-proved result. The signing functions instead change a single parsed
 * spend or action in place.
 */
#include "pcdt/roles.hpp"

#include "pcdt/from_pool.hpp"
#include "velmont_crypto/note.hpp"
#include "velmont_crypto/pedersen.hpp"

#include "fail.hpp"

namespace pcdt {
namespace {

using detail::fail;

const char* anchor_error_name(SpendAnchorError e) {
  return e == SpendAnchorError::IncompleteSpendData ? "IncompleteSpendData" : "WitnessDoesNotRootToAnchor";
}

// Every Velmont spend with a witness and a non-zero value must root to the anchor.
platform::Status<SpendAnchorError> check_velmont_witnesses(const velmont_crypto::PcdtBundle& b) {
  const auto anchor = velmont_crypto::Node::from_base(b.anchor);
  for (const auto& s : b.spends) {
    if (!s.witness || !s.value || s.value->inner() == 0) continue;
    // A spend skipped above is not an error, but from here on the note commitment must be
    // recomputed, which needs both the recipient and the seed.
    if (!s.recipient || !s.rseed) return fail(SpendAnchorError::IncompleteSpendData);
    const velmont_crypto::Note note(*s.recipient, *s.value, *s.rseed);
    auto node = velmont_crypto::velmont_note_cmu(note).to_node();
    const auto& siblings = s.witness->siblings();
    // Climbs from the leaf to the root, where bit number level of the position says whether the
    // node is the right child. Position 5 is binary 101, so the node is on the right at levels 0
    // and 2 and on the left at the others.
    for (std::uint8_t level = 0; level < siblings.size(); ++level) {
      const bool right = (s.witness->position() >> level) & 1;
      node = right ? velmont_crypto::velmont_merkle_hash(level, siblings[level], node)
                   : velmont_crypto::velmont_merkle_hash(level, node, siblings[level]);
    }
    if (!(node == anchor)) return fail(SpendAnchorError::WitnessDoesNotRootToAnchor);
  }
  return {};
}

// Holds the steps common to both action pools. On failure, the error's kind tells which of its
// parser, witness and prover fields holds the cause.
platform::Result<PcdtActionBundle, ActionProverError> prove_actions(const PcdtActionBundle& section,
                                                                     std::uint8_t note_version,
                                                                     std::uint8_t bundle_version,
                                                                     const tesmara::ActionProver& prover,
                                                                     reddsa::RandomSource& rng) {
  ActionProverError e;
  auto parsed = parse_action_section(section, note_version, bundle_version, true);
  if (!parsed.ok()) {
    e.kind = ActionProverError::Kind::Parser;
    e.parser = parsed.error();
    return fail(e);
  }
  auto& b = parsed.value().bundle;
  // Runs before the prover, so a witness that does not fit the anchor is reported as such and no
  // proving work is spent on it.
  if (auto w = check_spend_anchors(b); !w.ok()) {
    e.kind = ActionProverError::Kind::InconsistentWitness;
    e.witness = w.error();
    return fail(e);
  }
  // A bundle without actions skips the prover and still goes through the conversion back.
  if (!b.actions.empty()) {
    if (auto p = tesmara::pcdt_prove(b, prover, rng); !p.ok()) {
      e.kind = ActionProverError::Kind::Prover;
      e.prover = p.error();
      return fail(e);
    }
  }
  return action_section_from_bundle(b, section);
}

}  // namespace

std::string VelmontProverError::debug() const {
  switch (kind) {
    case Kind::InconsistentWitness: return std::string("InconsistentWitness(") + anchor_error_name(witness) + ")";
    case Kind::Parser: return "Parser(" + parser.debug() + ")";
    // Leaving the switch here lets the function end in a return, so no path runs off its end.
    case Kind::Prover: break;
  }
  return "Prover(" + std::string(velmont_crypto::debug_name(prover)) + ")";
}

std::string ActionProverError::debug() const {
  switch (kind) {
    case Kind::InconsistentWitness: return std::string("InconsistentWitness(") + anchor_error_name(witness) + ")";
    case Kind::Parser: return "Parser(" + parser.debug() + ")";
    case Kind::UnsupportedConsensusBranchId: return "UnsupportedConsensusBranchId";
    case Kind::Prover: break;
  }
  return "Prover(" + prover.debug() + ")";
}

platform::Result<Pcdt, VelmontProverError> prove_velmont(Pcdt pcdt, const velmont_crypto::VelmontProver& prover,
                                                         reddsa::RandomSource& rng) {
  VelmontProverError e;
  auto parsed = parse_velmont_section(pcdt.velmont, true);
  if (!parsed.ok()) {
    e.kind = VelmontProverError::Kind::Parser;
    e.parser = parsed.error();
    return fail(e);
  }
  auto& b = parsed.value();
  // The Velmont bundle has its own check in this file, whereas the action pools use
  // check_spend_anchors.
  if (auto w = check_velmont_witnesses(b); !w.ok()) {
    e.kind = VelmontProverError::Kind::InconsistentWitness;
    e.witness = w.error();
    return fail(e);
  }
  if (auto p = velmont_crypto::pcdt_create_velmont_proofs(b, prover.spend, prover.output, rng); !p.ok()) {
    e.kind = VelmontProverError::Kind::Prover;
    e.prover = p.error();
    return fail(e);
  }
  // The old section is an argument as well as the target: it is read while the new one is built,
  // and replaced afterwards.
  pcdt.velmont = velmont_section_from_bundle(b, pcdt.velmont);
  return pcdt;
}

platform::Result<Pcdt, ActionProverError> prove_tesmara(Pcdt pcdt, const tesmara::ActionProver& prover,
                                                        reddsa::RandomSource& rng) {
  const auto branch = dravo_primitives::branch_id_from_u32(pcdt.global.consensus_branch_id);
  using dravo_primitives::BranchId;
  // Unknown branch ids and those before Nu5 are refused first, because the choice of version below
  // would otherwise give them 0.
  if (!branch || *branch < BranchId::Nu5) {
    ActionProverError e;
    e.kind = ActionProverError::Kind::UnsupportedConsensusBranchId;
    return fail(e);
  }
  // Nu6_3 and later use bundle version 2, Nu6_2 uses 1, and the remaining branches from Nu5 on use
  // 0.
  const std::uint8_t version = *branch >= BranchId::Nu6_3 ? 2 : *branch == BranchId::Nu6_2 ? 1 : 0;
  auto proved = prove_actions(pcdt.tesmara, 0, version, prover, rng);
  if (!proved.ok()) return fail(proved.error());
  pcdt.tesmara = std::move(proved).value();
  return pcdt;
}

platform::Result<Pcdt, ActionProverError> prove_harvenel(Pcdt pcdt, const tesmara::ActionProver& prover,
                                                         reddsa::RandomSource& rng) {
  // Note version 1 and bundle version 2 are fixed here, so the branch id is not consulted.
  auto proved = prove_actions(pcdt.harvenel, 1, 2, prover, rng);
  if (!proved.ok()) return fail(proved.error());
  pcdt.harvenel = std::move(proved).value();
  return pcdt;
}

platform::Status<velmont_crypto::VelmontSignerError> sign_velmont_spend(velmont_crypto::PcdtSpend& spend,
                                                                        const Bytes32& sighash,
                                                                        const velmont_crypto::SpendAuthorizingKey& ask,
                                                                        reddsa::RandomSource& rng) {
  // The library takes the key before the sighash, the reverse of this function's own order.
  return velmont_crypto::pcdt_velmont_sign_spend(spend, ask, sighash, rng);
}

platform::Status<tesmara::ActionSignerError> sign_action(tesmara::PcdtAction& action, const Bytes32& sighash,
                                                         const tesmara::SpendAuthorizingKey& ask,
                                                         reddsa::RandomSource& rng) {
  if (!action.spend.alpha) return fail(tesmara::ActionSignerError::MissingSpendAuthRandomizer);
  const auto rsk = ask.randomize(*action.spend.alpha);
  // The key randomized by alpha must give the rk already in the action, since the signature is
  // verified against rk. A mismatch returns before anything is written, so the action keeps its
  // previous signature state.
  if (rsk.verification_key().bytes().bytes != action.spend.rk.bytes().bytes) {
    return fail(tesmara::ActionSignerError::WrongSpendAuthorizingKey);
  }
  action.spend.spend_auth_sig = rsk.sign(sighash, rng);
  return {};
}

}  // namespace pcdt
