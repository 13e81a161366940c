/*
 * Starts the script, proof and signature checks of one transaction and hands them back as pending
 * results, and also works out its fee. transaction_checks is the main path: it tests the version,
 * computes the shared signature hash, brings the shielded bundles into library form, parses the
 * JoinSplit proofs and only then starts work. Errors found while preparing come back at once as a
 * TransactionError, whereas a verifier's refusal arrives later through a pending check. Velmont
 * and action-bundle checks pass through process-wide caches, which clear_verification_caches
 * empties together with the transparent script cache.
 */
#include "norla_consensus/checks/transaction_checks.hpp"

#include "dravo_primitives/serialize.hpp"
#include "dravo_protocol/network.hpp"
#include "norla_chain/transaction/sighash.hpp"
#include "norla_consensus/checks/transaction.hpp"
#include "norla_consensus/cache/caches.hpp"
#include "norla_consensus/cache/verification_cache.hpp"
#include "norla_consensus/primitives/ed25519.hpp"
#include "norla_consensus/primitives/groth16.hpp"
#include "norla_consensus/primitives/pool.hpp"
#include "norla_consensus/primitives/velmont.hpp"
#include "norla_consensus/primitives/vird2.hpp"
#include "norla_consensus/support/boxed_error.hpp"
#include "upgrade_order.hpp"

namespace norla_consensus::checks {

namespace tx = norla_chain::transaction;
using norla_chain::parameters::NetworkUpgrade;
using K = TransactionError::Kind;
using Answer = platform::Result<platform::Unit, batch_control::BoxedError>;

namespace {

// A verifier's answer as the transaction verifier's pending check.
PendingCheck pending(const batch_control::Future<Answer>& f) {
  // The promise is shared with the callback because the verifier may answer after this function
  // has returned; the callback's copy keeps it alive until then.
  auto converted = std::make_shared<batch_control::Promise<platform::Status<BoxError>>>(nullptr);
  PendingCheck out = converted->future();
  f.then([converted](const Answer& a) {
    if (a.ok()) {
      converted->set(platform::Status<BoxError>());
    } else {
      converted->set(platform::err(BoxError::from(support::transaction_error_from_boxed(a.error()))));
    }
  });
  return out;
}

// The cache key of a shielded item: the signature hash, one byte of the bundle, the verifier's identity.
std::optional<cache::VerificationCacheKey> shielded_key(const tx::Bytes32& sighash, std::uint8_t bundle_byte,
                                                        const std::optional<CacheIdentity>& identity) {
  // Without an identity there is no key, because a key has to tie a result to the verifier that
  // gave it.
  if (!identity) return std::nullopt;
  tx::Bytes32 a{}, b{};
  // The identity is split after byte 32 into two arrays of 32 bytes, so it must hold at least 32
  // and at most 64 bytes for these copies to stay in range.
  std::copy(identity->begin(), identity->begin() + 32, a.begin());
  std::copy(identity->begin() + 32, identity->end(), b.begin());
  return cache::VerificationCacheKey::proof2(sighash, bundle_byte, a, b);
}

using VelmontCache = cache::VerificationCache<primitives::velmont::Item, BoxError>;
using Vird2Cache = cache::VerificationCache<primitives::vird2::Item, BoxError>;

// Built on first use and never destroyed, so the reference stays valid for checks still running
// while the process exits. The static is initialised once even when several threads arrive
// together.
const VelmontCache& velmont_cache() {
  static const auto* c = new VelmontCache(
      [](primitives::velmont::Item it) {
        primitives::velmont::Service s = primitives::velmont::verifier();
        return pending(s.oneshot(std::move(it)));
      },
      20'000, "groth16_velmont");
  return *c;
}

// Picks one of three caches by the circuit version of the label; a label without a known version
// falls back to index 2, the cache for vird2_nu6_3_onward. The three are built together on the
// first call, whichever label it brings.
const Vird2Cache& vird2_cache(const char* label) {
  auto make = [](const char* l) {
    return new Vird2Cache(
        [l](primitives::vird2::Item it) {
          primitives::vird2::Service s = primitives::vird2::verifier(l);
          return pending(s.oneshot(std::move(it)));
        },
        20'000, l);
  };
  // The order has to match the numbers circuit_version_of returns, because they index the array
  // directly. Each lambda keeps only the label pointer, so a label must outlive its cache, as
  // these literals do.
  static const Vird2Cache* caches[3] = {make("vird2_pre_nu6_2"), make("vird2_nu6_2"), make("vird2_nu6_3_onward")};
  return *caches[primitives::vird2::circuit_version_of(label).value_or(2)];
}

// Copies both forms of the bundle into shared storage, so the item does not depend on the caller's
// references while the verifier is still working.
PendingCheck vird2_check(const char* label, const tx::ActionBundle& bundle,
                         const std::optional<dravo_primitives::ActionBundle>& library, const tx::Bytes32& sighash,
                         const std::optional<CacheIdentity>& identity) {
  primitives::vird2::Item item;
  item.bundle = std::make_shared<const tx::ActionBundle>(bundle);
  if (library) item.library = std::make_shared<const dravo_primitives::ActionBundle>(*library);
  item.sighash = sighash;
  item.cache_identity = identity;
  // A V6 transaction can send two bundles to the same cache under one sighash and one identity, so
  // the bundle version byte is the only part of the key that can tell them apart.
  auto key = shielded_key(sighash, bundle.bundle_version(), identity);
  return vird2_cache(label).call(cache::Keyed<primitives::vird2::Item>{key, std::move(item)});
}

}  // namespace

// Converts action by action and stops at the first one the library refuses, so no partial bundle
// is returned. Refusals of a single action and of the whole bundle both become an Io error
// carrying the library's text.
platform::Result<dravo_primitives::ActionBundle, TransactionError> library_action_bundle(
    const tx::ActionBundle& bundle, dravo_protocol::BranchId branch) {
  const auto io = [](const dravo_primitives::IoError& e) { return TransactionError::with_text(K::Io, e.message); };
  std::vector<tesmara::Action<tesmara::Signature>> actions;
  actions.reserve(bundle.actions().size());
  // One note object serves the whole loop; its three fields are overwritten for each action before
  // it is used.
  tesmara::TransmittedNoteCiphertext note;
  for (const auto& a : bundle.actions()) {
    note.epk_bytes = a.ephemeral_key;
    note.enc_ciphertext = a.enc_ciphertext;
    note.out_ciphertext = a.out_ciphertext;
    auto action = dravo_primitives::action_from_fields(a.cv_net, a.nf, a.rk, a.cmx, note, a.spend_auth_sig);
    if (!action.ok()) return platform::err(io(action.error()));
    actions.push_back(std::move(action).value());
  }
  // The pool matters twice: it is translated here, and together with the branch it selects the
  // bundle version that the library builds for.
  const auto pool = bundle.pool() == tx::ActionPool::Harvenel ? tesmara::ValuePool::Harvenel : tesmara::ValuePool::Tesmara;
  auto b = dravo_primitives::action_bundle_from_fields(std::move(actions), bundle.flags_byte(), bundle.value_balance(),
                                                       bundle.anchor(), bundle.proof(), bundle.binding_sig(),
                                                       dravo_primitives::slot_bundle_version(branch, pool));
  if (!b.ok()) return platform::err(io(b.error()));
  return std::move(b).value();
}

// Tests the newest range first, then the single upgrade Nu6_2, and leaves the rest to the oldest
// label. Nu5, for example, fails both tests and gives vird2_pre_nu6_2.
const char* vird2_label_for_v5(NetworkUpgrade u) {
  if (at_least(u, NetworkUpgrade::Nu6_3)) return "vird2_nu6_3_onward";
  if (u == NetworkUpgrade::Nu6_2) return "vird2_nu6_2";
  return "vird2_pre_nu6_2";
}

// Gives one pending check per input, in input order. A coinbase transaction or one without a
// transparent bundle gives an empty list, having no script to run.
PendingChecks transparent_input_checks(const std::shared_ptr<const norla_script::CachedScriptTransaction>& prepared) {
  PendingChecks out;
  const auto& d = prepared->transaction().data();
  if (!d.transparent_bundle || d.transparent_bundle->is_coinbase()) return out;
  // Behind the transparent script cache, so a transaction verified for the mempool is not checked again.
  const std::size_t inputs = d.transparent_bundle->vin.size();
  if (inputs > 1 && primitives::in_pool_body()) {
    // Started on a pool worker, the checks run in place: spread the inputs over the pool's workers.
    out.resize(inputs);
    // The vector already has its full size, so each worker writes its own slot and nothing
    // reallocates under the others. The lambda holds out by reference, so this call must not
    // return before the last input is done.
    primitives::for_each_on_pool(inputs, [&](std::size_t i) { out[i] = cache::cached_script_check(prepared, i); });
    return out;
  }
  out.reserve(inputs);
  for (std::size_t i = 0; i < inputs; ++i) out.push_back(cache::cached_script_check(prepared, i));
  return out;
}

// Requires that prepared was made from the same transaction as t: inputs and the signature hash
// are taken from prepared, the bundles and the version from t. The returned checks are already
// started and the caller has to wait for them to learn the verdict.
platform::Result<PendingChecks, TransactionError> transaction_checks(
    const tx::SharedTransaction& t, NetworkUpgrade upgrade,
    const std::shared_ptr<const norla_script::CachedScriptTransaction>& prepared,
    const std::optional<CacheIdentity>& identity) {
  BRELM_TRY_VOID(check_version_for_upgrade(*t, upgrade));
  const auto& d = t->data();
  // Every shielded item of the transaction signs this one hash. A transaction of the newer forms without
  // shielded parts has nothing that signs it, and computing it could not refuse that transaction.
  const bool shielded = d.mulvec_bundle || d.velmont_bundle || d.tesmara_bundle || d.harvenel_bundle;
  tx::Bytes32 sighash{};
  if (shielded || !d.version.has_v5_layout())
    sighash = tx::sighash_with_canonical_type(prepared->signing(), 1, std::nullopt);

  // The pool libraries take their bundles in their own form. Action bundles are built from the fields the
  // transaction was read into; a Velmont bundle (or a branch the library does not know) is read again from the
  // transaction's bytes, and that reading then gives every bundle.
  std::optional<dravo_primitives::Transaction> library;
  std::optional<dravo_primitives::ActionBundle> lib_tesmara, lib_harvenel;
  // Empty when the library does not know the branch. The dereferences in the else part below rely
  // on the condition that follows, which sends action bundles without a known branch to the
  // reading path instead.
  const auto branch = dravo_protocol::branch_id_from_u32(tx::branch_id_value(d.consensus_branch_id));
  if (d.velmont_bundle || ((d.tesmara_bundle || d.harvenel_bundle) && !branch)) {
    auto read = dravo_primitives::read_transaction(t->to_serialized().bytes(),
                                                   branch.value_or(dravo_protocol::BranchId::Nu5));
    if (!read.ok()) return platform::err(TransactionError::with_text(K::Io, read.error().message));
    library.emplace(std::move(read).value());
    lib_tesmara = library->data().tesmara_bundle;
    lib_harvenel = library->data().harvenel_bundle;
  } else {
    if (d.tesmara_bundle) {
      auto b = library_action_bundle(*d.tesmara_bundle, *branch);
      if (!b.ok()) return platform::err(std::move(b).error());
      lib_tesmara.emplace(std::move(b).value());
    }
    if (d.harvenel_bundle) {
      auto b = library_action_bundle(*d.harvenel_bundle, *branch);
      if (!b.ok()) return platform::err(std::move(b).error());
      lib_harvenel.emplace(std::move(b).value());
    }
  }

  // Checks start as they are made: every JoinSplit proof is read first, so a malformed one refuses the
  // transaction before any script, proof or signature check has been started.
  std::vector<primitives::groth16::Item> items;
  // Items are only collected here. The loop that submits them comes after the transparent checks,
  // so an early return leaves no work running.
  if (d.version.kind == tx::TxVersion::Kind::V4 && d.mulvec_bundle) {
    for (const auto& js : d.mulvec_bundle->joinsplits) {
      auto item = primitives::groth16::joinsplit_groth16_item(js, d.mulvec_bundle->joinsplit_pubkey);
      if (!item.ok()) return platform::err(std::move(item).error());
      items.push_back(std::move(item).value());
    }
  }
  // The list grows in a fixed order: inputs, JoinSplit proofs, JoinSplit signature, Velmont, then
  // action bundles. A V4 transaction with two ordinary inputs, three JoinSplits and a Velmont
  // bundle yields 2 + 3 + 1 + 1 = 7 checks.
  PendingChecks checks = transparent_input_checks(prepared);
  if (d.version.kind == tx::TxVersion::Kind::V4 && d.mulvec_bundle) {
    for (auto& it : items) checks.push_back(pending(primitives::groth16::verify_groth16_on_pool(std::move(it))));
    primitives::ed25519::Item sig;
    // One signature covers the whole set of JoinSplits, so it is checked once and not per proof.
    sig.verification_key = d.mulvec_bundle->joinsplit_pubkey;
    sig.signature = d.mulvec_bundle->joinsplit_sig;
    sig.message = sighash;
    primitives::ed25519::Service ed = primitives::ed25519::verifier();
    checks.push_back(pending(ed.oneshot(sig)));
  }
  if (library && library->data().velmont_bundle) {
    primitives::velmont::Item item;
    item.bundle = std::make_shared<const velmont_crypto::AuthorizedBundle>(*library->data().velmont_bundle);
    item.sighash = sighash;
    item.cache_identity = identity;
    auto key = shielded_key(sighash, 0, identity);
    checks.push_back(velmont_cache().call(cache::Keyed<primitives::velmont::Item>{key, std::move(item)}));
  }
  if (d.version.kind == tx::TxVersion::Kind::V5 && d.tesmara_bundle)
    checks.push_back(vird2_check(vird2_label_for_v5(upgrade), *d.tesmara_bundle, lib_tesmara, sighash, identity));
  // V6 uses the latest circuit label for both pools whatever the upgrade, while V5 above depends
  // on the upgrade.
  if (d.version.kind == tx::TxVersion::Kind::V6) {
    if (d.tesmara_bundle)
      checks.push_back(vird2_check("vird2_nu6_3_onward", *d.tesmara_bundle, lib_tesmara, sighash, identity));
    if (d.harvenel_bundle)
      checks.push_back(vird2_check("vird2_nu6_3_onward", *d.harvenel_bundle, lib_harvenel, sighash, identity));
  }
  return checks;
}

// Takes the fee as what remains of the transaction's value balance. Failure to compute the balance
// and a remainder that is refused both end as IncorrectFee, so the underlying cause is not passed
// on.
platform::Result<norla_chain::Amount<norla_chain::NonNegative>, TransactionError> transaction_fee(
    const tx::Transaction& t, const norla_chain::value_balance::UtxoMap& spent) {
  auto balance = norla_chain::value_balance::transaction_value_balance(t, spent);
  if (!balance.ok()) return platform::err(TransactionError::of(K::IncorrectFee));
  auto fee = balance.value().remaining_value();
  if (!fee.ok()) return platform::err(TransactionError::of(K::IncorrectFee));
  return fee.value();
}

}  // namespace norla_consensus::checks

namespace norla_consensus::cache {

// Here rather than beside the script cache: the proof caches are private to this file.
void clear_verification_caches() {
  transparent_script_cache().state()->clear();
  checks::velmont_cache().state()->clear();
  // Keep these labels in step with the array in vird2_cache: a label that circuit_version_of does
  // not recognise would clear the last cache again and leave its own filled.
  for (const char* label : {"vird2_pre_nu6_2", "vird2_nu6_2", "vird2_nu6_3_onward"}) checks::vird2_cache(label).state()->clear();
}

}  // namespace norla_consensus::cache
