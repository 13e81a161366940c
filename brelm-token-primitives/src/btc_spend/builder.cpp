// The BTC spend builders. Every cheap check, the size limit included, runs before the bundle proof and the
// deposit-right proofs are made; secrets (spending key, binding secrets, blinds) are wiped by their holders.
#include <set>

#include "brelm_token_primitives/btc_spend_builder.hpp"
#include "brelm_token_primitives/deposit_right_proof.hpp"
#include "btc_spend/internal.hpp"
#include "platform/secret.hpp"
#include "reddsa/random.hpp"
#include "tesmara/pcdt.hpp"
#include "tesmara_prover/action_prover.hpp"

namespace brelm_token_primitives {
namespace {

namespace sbe = btc_spend_build_error;

// Folds library errors, already turned to text, into the single Pool kind, so callers can tell
// them apart only by the message.
platform::Err<BtcSpendBuildError> pool_err(std::string text) {
  return platform::err(BtcSpendBuildError(sbe::Pool{std::move(text)}));
}

using i128 = __int128;

// The process's cryptographic source, one per thread.
reddsa::RandomSource& thread_random() {
  // One generator per thread means no locking between concurrent builds. The returned reference
  // belongs to the calling thread and must not be handed to another one.
  thread_local reddsa::OsRandom rng;
  return rng;
}

const tesmara::ActionProver& harvenel_prover() {
  return tesmara::process_action_proving_keys().prover_for(tesmara::ProtocolVersion::V3);
}

// The token bundle of a spend in its PCDT form, with where its spends went.
struct PcdtBundle {
  // Changed in place as the build goes on: finalisation, proving and payer signing all write into
  // it, and extract_bundle reads the result.
  tesmara::PcdtActionBundle section;
  // Position j of spend_actions holds the index of the action that carries the j-th requested
  // spend, so action order need not follow request order.
  tesmara::ActionIndexMap index_map;
  tesmara::SpendingKey spending_key;
  // A snapshot taken before any proof or signature exists. The size checks and the signature hash
  // work from it, not from section.
  tesmara::Bundle<tesmara::EffectsOnly> effects;
};

// Plans the bundle from the payer's key and tree, turns the plan into its PCDT form and takes the
// effects out of that. No proof is made here, so callers can still refuse the spend cheaply.
platform::Result<PcdtBundle, BtcSpendBuildError> build_pcdt_bundle(const BtcBundleInputs& inputs, reddsa::RandomSource& rng) {
  if (!inputs.tree) return platform::err(sbe::MissingTree{});
  auto planned =
      build_token_bundle(inputs.payer_key, *inputs.tree, inputs.spends, inputs.outputs, TokenBundleType{false, true});
  if (!planned.ok()) return platform::err(sbe::Bundle{planned.error()});
  TokenBundlePlan plan = std::move(planned).value();
  auto pcdt = tesmara::build_for_pcdt(std::move(plan.builder), rng);
  if (!pcdt.ok()) return pool_err(tesmara::to_string(pcdt.error()));
  auto [section, index_map] = std::move(pcdt).value();
  auto effects = tesmara::extract_effects(section);
  if (!effects.ok()) return pool_err(tesmara::to_string(effects.error()));
  // The extraction can succeed and still hold no bundle. This test must come before the double
  // dereference below.
  if (!*effects) return platform::err(sbe::EmptyBundle{});
  return PcdtBundle{std::move(section), std::move(index_map), std::move(plan.spending_key), std::move(**effects)};
}

// The payer signs the first `count` spends the builder reported.
platform::Status<BtcSpendBuildError> sign_payer_spends(PcdtBundle& b, std::size_t count, const Bytes32& sighash,
                                                reddsa::RandomSource& rng) {
  // The un-randomised key is derived once; each spend then gets its own randomised key from it in
  // the loop.
  const tesmara::SpendAuthorizingKey ask = tesmara::SpendAuthorizingKey::from_spending_key(b.spending_key);
  for (std::size_t j = 0; j < count; ++j) {
    // A count above the number of mapped spends is an error, not a shorter loop. With count 3 and
    // two mapped spends, j = 0 and 1 are signed and j = 2 returns MissingPrivateSpend.
    if (j >= b.index_map.spend_actions.size()) return platform::err(sbe::MissingPrivateSpend{});
    auto& spend = b.section.actions[b.index_map.spend_actions[j]].spend;
    if (!spend.alpha) return pool_err(tesmara::text(tesmara::ActionSignerError::MissingSpendAuthRandomizer));
    const auto rsk = ask.randomize(*spend.alpha);
    // The action already commits to rk, so a signature by a key that does not match it could not
    // verify. Comparing first reports the wrong key here instead of as a bad signature later.
    if (!(rsk.verification_key().bytes() == spend.rk.bytes()))
      return pool_err(tesmara::text(tesmara::ActionSignerError::WrongSpendAuthorizingKey));
    spend.spend_auth_sig = rsk.sign(sighash, rng);
  }
  return {};
}

// The authorised bundle with the given value balance and binding signature, checked as a verifier will
// check it (the prover does not check its gates, so a bad witness would only fail later) and serialised.
platform::Result<std::vector<std::uint8_t>, BtcSpendBuildError> extract_bundle(
    const tesmara::PcdtActionBundle& section, std::int64_t value_balance, const tesmara::Signature& binding,
    const Bytes32& sighash, const reddsa::redmoravi::BindingVerificationKey& binding_key) {
  // The proof is dereferenced below when the Authorized part is made, so pcdt_prove must have run
  // on this section.
  if (!section.proof) return platform::err(sbe::MissingActionProof{});
  std::vector<tesmara::Action<tesmara::Signature>> actions;
  actions.reserve(section.actions.size());
  for (const auto& a : section.actions) {
    auto signed_action = tesmara::extract_signed_action(a);
    if (!signed_action.ok()) return pool_err(tesmara::to_string(signed_action.error()));
    actions.push_back(std::move(signed_action).value());
  }
  // The balance comes from the caller and not from the section: a spend with rights publishes the
  // public balance, while a plain token spend publishes the bundle's own.
  auto bundle = TokenBundle::from_parts(std::move(actions), section.flags, value_balance, section.anchor,
                                        tesmara::Authorized{*section.proof, binding}, section.bundle_version);
  if (!bundle) return platform::err(sbe::EmptyBundle{});
  // The binding key is a parameter for the same reason: with rights it also includes their value
  // commitments, otherwise it is the bundle's own key.
  if (auto s = verify_token_bundle_auth(*bundle, sighash, binding_key); !s.ok()) return platform::err(sbe::Spend{s.error()});
  std::vector<std::uint8_t> bytes;
  if (auto s = tesmara::tesmara_bundle_write_v6_to_vec(&*bundle, bytes); !s.ok()) return pool_err(s.error().to_string());
  return bytes;
}

}  // namespace

// Pairs the two steps the builder needs at different times: public values before the signature
// hash exists, and the proof afterwards, bound to that hash. The static is built once, on first
// use, and lives as long as the process.
const DepositRightProver& process_deposit_right_prover() {
  static const DepositRightProver prover{
      [](const DepositRightWitness& w) -> platform::Result<DepositRightPublicBytes, DepositRightError> {
        BRELM_TRY(p, deposit_right_public_values(w));
        return p.to_bytes();
      },
      [](const DepositRightWitness& w, const Bytes32& binding) { return prove_deposit_right(w, binding); }};
  return prover;
}

// Each right's public bytes feed the payment digest, the digest and the shaped bundle feed the
// signature hash, and the dummy spends, payer signatures, binding signature and right proofs all
// take that hash. Nothing it covers may change once it is computed. The output is the marker, the
// count, the rights with their proofs, then the bundle.
platform::Result<std::vector<std::uint8_t>, BtcSpendBuildError> build_btc_spend_with_rights(
    const BtcBundleInputs& inputs, std::size_t private_spend_count, std::span<const DepositRightWitness> rights,
    std::int64_t public_balance, const Bytes32& context, const DepositRightProver& prover) {
  // 1-5: the rights and the public balance.
  if (rights.empty() || rights.size() > kMaxBtcSpendRights - 1) return platform::err(sbe::InvalidRightCount{});
  std::vector<DepositRightPublicBytes> publics;
  publics.reserve(rights.size());
  for (const auto& w : rights) {
    // These bytes are computed once and used three times: in the digest, in the combined binding
    // key and in the output. The hash therefore covers exactly what is written.
    auto p = prover.public_values(w);
    if (!p.ok()) return platform::err(sbe::DepositRight{p.error()});
    publics.push_back(p.value());
  }
  std::vector<BtcSpendRight> right_views;
  std::set<Bytes32> nullifiers;
  for (const auto& p : publics) {
    // The proof stays empty because none exists yet; the nullifier test and the combined key need
    // only the public values.
    right_views.push_back(BtcSpendRight{p, {}});
    // read_btc_spend_rights refuses a repeated nullifier, so such a spend would be unreadable.
    // Finding it here saves the proving work.
    if (!nullifiers.insert(right_views.back().nullifier()).second) return platform::err(sbe::DuplicateRight{});
  }
  // Summed in 128 bits so that adding several 64-bit amounts cannot wrap before the comparison
  // with the public balance.
  i128 deposited = 0;
  for (const auto& w : rights) deposited += w.amount;
  if (public_balance < -kMaxBtcAmount || public_balance > kMaxBtcAmount) return platform::err(sbe::InvalidPublicBalance{});

  // 6-8: the token bundle in its PCDT form, its own effects and the balance with the deposited amounts.
  reddsa::RandomSource& rng = thread_random();
  BRELM_TRY(b, build_pcdt_bundle(inputs, rng));
  const std::int64_t bundle_balance = b.effects.value_balance();
  if (bundle_balance < -kMaxBtcAmount || bundle_balance > kMaxBtcAmount) return platform::err(sbe::InvalidBundleBalance{});
  // Rights of 700 and 300 with a bundle balance of -900 give 1000 - 900 = 100, so public_balance
  // must be exactly 100.
  if (deposited + bundle_balance != static_cast<i128>(public_balance))
    return platform::err(sbe::Unbalanced{});
  // The bundle's final size follows from its action count alone, which lets the limit be tested
  // before anything is proved.
  if (btc_rights_section_size(rights.size()) + token_bundle_size(b.effects.actions().size()) > kMaxBtcSpendSize)
    return platform::err(sbe::Oversized{});

  // The bundle that goes on chain carries the public balance: the deposited amounts enter through the rights'
  // value commitments, so its value commitments minus [public balance] V plus theirs commit to zero.
  auto shaped = tesmara::Bundle<tesmara::EffectsOnly>::from_parts(b.effects.actions(), b.section.flags, public_balance,
                                                                  b.section.anchor, {}, b.section.bundle_version);
  if (!shaped) return platform::err(sbe::EmptyBundle{});

  // 9-10: the signature hash covers the rights through the payment digest.
  const Bytes32 digest = btc_payment_digest(context, publics);
  // Hashing the shaped bundle, not b.effects, puts the public balance under the signatures. The
  // final bundle carries that same balance, so a verifier arrives at the same hash.
  auto signature_hash = harvenel_spend_sighash(digest, *shaped);
  if (!signature_hash.ok()) return platform::err(sbe::Spend{signature_hash.error()});
  const Bytes32 sighash = signature_hash.value();

  // 11-12: binding secret and dummy spends, the bundle proof, the payer's spends.
  if (auto s = tesmara::finalize_io(b.section, sighash, rng); !s.ok()) return pool_err(tesmara::text(s.error()));
  if (auto s = tesmara::pcdt_prove(b.section, harvenel_prover(), rng); !s.ok())
    return pool_err(tesmara::text(s.error()));
  BRELM_TRY_VOID(sign_payer_spends(b, private_spend_count, sighash, rng));

  // 13: the combined binding secret.
  if (!b.section.binding_signing_key) return platform::err(sbe::MissingBindingSecret{});
  // Starts from the bundle's own binding secret and adds the blind of every right, mirroring how
  // combined_binding_key adds their value commitments to the bundle's key.
  tesmara::ValueCommitTrapdoor combined(b.section.binding_signing_key->scalar());
  for (const auto& w : rights) {
    auto blind = tesmara::ValueCommitTrapdoor::from_bytes(w.value_blind.expose());
    // Bytes that do not decode to a valid scalar leave no value, so this test has to precede the
    // use of blind.value.
    if (!blind.has_value_vartime()) return platform::err(sbe::InvalidValueBlind{});
    combined = combined + blind.value;
  }
  // The sum is as secret as its parts, so its bytes sit in a holder that wipes them.
  const platform::SecretBytes<32> combined_bytes(combined.to_bytes());
  auto bsk = reddsa::redmoravi::BindingSigningKey::from_bytes(combined_bytes.expose());
  if (!bsk.ok()) return platform::err(sbe::InvalidCombinedBindingSecret{});

  // 14: it must sign for the key the verifier will expect.
  auto combined_key = detail::combined_binding_key(tesmara::binding_verification_key(*shaped), right_views);
  if (!combined_key.ok()) return platform::err(sbe::Spend{combined_key.error()});
  const auto& expected = combined_key.value();
  // If an amount or blind disagreed with its commitment, the two keys would differ and the binding
  // signature could not verify. This stops before signing.
  if (!(bsk->verification_key().bytes() == expected.bytes())) return platform::err(sbe::BindingKeyUnbalanced{});

  // 15-16: the binding signature and the authorised bundle.
  const tesmara::Signature binding = bsk->sign(sighash, rng);
  // Passing the expected key makes the check inside extract_bundle cover the rights' commitments
  // as well as the bundle.
  BRELM_TRY(bundle_bytes, extract_bundle(b.section, public_balance, binding, sighash, expected));

  // 17-18: the rights section, each right proved under the signature hash, then the bundle.
  if (btc_rights_section_size(rights.size()) + bundle_bytes.size() > kMaxBtcSpendSize) return platform::err(sbe::Oversized{});
  std::vector<std::uint8_t> out;
  out.reserve(btc_rights_section_size(rights.size()) + bundle_bytes.size());
  out.push_back(kBtcRightsMarker);
  // The reader takes the count from this single byte, directly after the marker.
  out.push_back(static_cast<std::uint8_t>(rights.size()));
  for (std::size_t i = 0; i < rights.size(); ++i) {
    // Each proof is bound to the signature hash, which already covers the public values of all the
    // rights, so it belongs to this spend alone.
    auto proved = prover.prove(rights[i], sighash);
    if (!proved.ok()) return platform::err(sbe::DepositRight{proved.error()});
    const std::vector<std::uint8_t>& proof = proved.value();
    // The reader accepts one proof length only and finds entry i by multiplication, so a proof of
    // another size would make the section unreadable.
    if (proof.size() != kDepositRightProofSize) return platform::err(sbe::UnexpectedProofLength{});
    out.insert(out.end(), publics[i].begin(), publics[i].end());
    // The length goes out low byte first, matching entry[96] and entry[97] in the reader: 0x0123
    // would be written as 23 01.
    out.push_back(static_cast<std::uint8_t>(kDepositRightProofSize & 0xFF));
    out.push_back(static_cast<std::uint8_t>(kDepositRightProofSize >> 8));
    out.insert(out.end(), proof.begin(), proof.end());
  }
  out.insert(out.end(), bundle_bytes.begin(), bundle_bytes.end());
  return out;
}

platform::Result<std::vector<std::uint8_t>, BtcSpendBuildError> build_btc_spend_with_rights(
    const BtcBundleInputs& inputs, std::size_t private_spend_count, std::span<const DepositRightWitness> rights,
    std::int64_t public_balance, const Bytes32& context) {
  return build_btc_spend_with_rights(inputs, private_spend_count, rights, public_balance, context,
                                     process_deposit_right_prover());
}

// The same sequence without rights: the context itself is the first item of the signature hash,
// with no payment digest, and the result is the bare bundle with no marker or count in front.
platform::Result<std::vector<std::uint8_t>, BtcSpendBuildError> build_token_spend(const BtcBundleInputs& inputs,
                                                                          std::size_t private_spend_count,
                                                                          const Bytes32& context) {
  reddsa::RandomSource& rng = thread_random();
  BRELM_TRY(b, build_pcdt_bundle(inputs, rng));
  if (token_bundle_size(b.effects.actions().size()) > kMaxBtcSpendSize) return platform::err(sbe::Oversized{});
  auto signature_hash = harvenel_spend_sighash(context, b.effects);
  if (!signature_hash.ok()) return platform::err(sbe::Spend{signature_hash.error()});
  const Bytes32 sighash = signature_hash.value();
  // The order is fixed: the hash first, then finalisation, which supplies the dummy signatures and
  // the binding secret, and the payer's signatures and binding signature before extraction.
  if (auto s = tesmara::finalize_io(b.section, sighash, rng); !s.ok()) return pool_err(tesmara::text(s.error()));
  if (auto s = tesmara::pcdt_prove(b.section, harvenel_prover(), rng); !s.ok())
    return pool_err(tesmara::text(s.error()));
  BRELM_TRY_VOID(sign_payer_spends(b, private_spend_count, sighash, rng));
  if (!b.section.binding_signing_key) return platform::err(sbe::MissingBindingSecret{});
  const tesmara::Signature binding = b.section.binding_signing_key->sign(sighash, rng);
  // With no rights to add, the bundle's own balance and its own binding key are the ones a
  // verifier expects.
  return extract_bundle(b.section, b.effects.value_balance(), binding, sighash,
                        b.section.binding_signing_key->verification_key());
}

}  // namespace brelm_token_primitives
