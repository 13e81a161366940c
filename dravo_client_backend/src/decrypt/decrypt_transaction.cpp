/*
 * Finds which outputs of a transaction one account can read, by trying its viewing keys on each
 * output of a bundle. The account's unified full viewing key is first expanded into incoming keys
 * per pool and one shared list of outgoing keys, and the two bundle functions then take that set.
 * Each returned hit carries the output's position, its note and memo, and whether it was incoming
 * or outgoing. Outputs that no key opens leave no entry.
 */
#include "dravo_client_backend/decrypt/decrypt_transaction.hpp"

#include "dravo_client_backend/scanning/batch_decryption/batch_runner.hpp"
#include "dravo_transparent/keys.hpp"
#include "velmont_crypto/drp32.hpp"

namespace dravo_client_backend::decrypt {

BlockHeight effective_decryption_height(const dravo_protocol::WalletNetwork& network,
                                        std::optional<BlockHeight> mined_height,
                                        std::optional<BlockHeight> chain_tip_height) {
  if (mined_height) return *mined_height;
  // Without a mined height, the block after the tip is assumed, so a tip of 100 gives 101. A tip
  // of 0xFFFFFFFF is returned unchanged because there is no higher 32-bit height to move to.
  if (chain_tip_height) return *chain_tip_height == 0xFFFFFFFFu ? *chain_tip_height : *chain_tip_height + 1;
  return dravo_protocol::activation_height(network, dravo_protocol::NetworkUpgrade::Velmont).value_or(0);
}

// Yields two keys, external then internal, for each component present, so between zero and six.
// The order matters to callers that stop at the first key that works.
std::vector<platform::SecretBytes<32>> account_outgoing_viewing_keys(const dravo_keys::UnifiedFullViewingKey& ufvk) {
  std::vector<platform::SecretBytes<32>> ovks;
  if (ufvk.tesmara) {
    ovks.emplace_back(ufvk.tesmara->ovk(tesmara::TesmaraKeyScope::External).to_bytes());
    ovks.emplace_back(ufvk.tesmara->ovk(tesmara::TesmaraKeyScope::Internal).to_bytes());
  }
  if (ufvk.velmont) {
    ovks.emplace_back(velmont_crypto::velmont_dfvk_scoped_ovk(*ufvk.velmont, velmont_crypto::Scope::External));
    ovks.emplace_back(velmont_crypto::velmont_dfvk_scoped_ovk(*ufvk.velmont, velmont_crypto::Scope::Internal));
  }
  if (const auto* t = std::get_if<dravo_transparent::TransparentAccountPubKey>(&ufvk.transparent)) {
    ovks.emplace_back(dravo_transparent::transparent_external_ovk(*t));
    ovks.emplace_back(dravo_transparent::transparent_internal_ovk(*t));
  }
  return ovks;
}

// A pool missing from the viewing key leaves its incoming keys unset, and the bundle functions
// test for that before dereferencing them.
AccountPoolKeys account_pool_keys(const dravo_keys::UnifiedFullViewingKey& ufvk) {
  AccountPoolKeys k;
  if (ufvk.velmont) {
    k.velmont_external = velmont_crypto::velmont_prepare_ivk(
        velmont_crypto::velmont_dfvk_scoped_ivk(*ufvk.velmont, velmont_crypto::Scope::External));
    k.velmont_internal = velmont_crypto::velmont_prepare_ivk(
        velmont_crypto::velmont_dfvk_scoped_ivk(*ufvk.velmont, velmont_crypto::Scope::Internal));
  }
  if (ufvk.tesmara) {
    k.tesmara_external.emplace(ufvk.tesmara->scoped_ivk(tesmara::TesmaraKeyScope::External));
    k.tesmara_internal.emplace(ufvk.tesmara->scoped_ivk(tesmara::TesmaraKeyScope::Internal));
  }
  k.ovks = account_outgoing_viewing_keys(ufvk);
  return k;
}

// Incoming keys are tried before outgoing ones, so an output the account both sent and received is
// reported as incoming. Positions refer to the queued outputs: if only the first and third of
// three open, the hits hold 0 and 2.
std::vector<PoolHit<velmont_crypto::Note>> decrypt_velmont_bundle(const dravo_primitives::VelmontBundle& bundle,
                                                                   const dravo_note_encryption::VelmontDomain& domain,
                                                                   const AccountPoolKeys& keys) {
  std::vector<PoolHit<velmont_crypto::Note>> hits;
  const auto queued = scan::velmont_queued_outputs(bundle, domain);
  for (std::size_t i = 0; i < queued.size(); ++i) {
    const auto view = queued[i].view();
    std::optional<dravo_note_encryption::VelmontDecryptedOutput> d;
    // Stays in force when an outgoing key opens the output, since only the incoming branches
    // overwrite it.
    TransferType type = TransferType::outgoing();
    if (keys.velmont_external && (d = dravo_note_encryption::trial_decrypt_full_output(domain, *keys.velmont_external, view))) {
      type = TransferType::incoming(Scope::External);
    } else if (keys.velmont_internal &&
               (d = dravo_note_encryption::trial_decrypt_full_output(domain, *keys.velmont_internal, view))) {
      type = TransferType::incoming(Scope::Internal);
    } else {
      // Keys derived from every pool are tried here. The break keeps the successful result, which
      // the next failed attempt would otherwise overwrite with an empty one.
      for (const auto& ovk : keys.ovks)
        if ((d = dravo_note_encryption::recover_output_with_ovk(domain, ovk.expose(), view))) break;
    }
    if (d) hits.push_back({i, std::move(d->note), d->memo, type});
  }
  return hits;
}

std::vector<PoolHit<tesmara::Note>> decrypt_action_bundle(const dravo_primitives::ActionBundle& bundle,
                                                          tesmara::NoteVersion kind, const AccountPoolKeys& keys) {
  std::vector<PoolHit<tesmara::Note>> hits;
  const auto queued = scan::action_queued_outputs(bundle, kind);
  for (std::size_t i = 0; i < queued.size(); ++i) {
    const auto view = queued[i].view();
    // The domain comes from each queued output here, whereas the Velmont function uses one domain
    // for the whole bundle.
    const auto& domain = queued[i].domain;
    std::optional<dravo_note_encryption::TesmaraDecryptedOutput> d;
    TransferType type = TransferType::outgoing();
    if (keys.tesmara_external && (d = dravo_note_encryption::trial_decrypt_full_output(domain, *keys.tesmara_external, view))) {
      type = TransferType::incoming(Scope::External);
    } else if (keys.tesmara_internal &&
               (d = dravo_note_encryption::trial_decrypt_full_output(domain, *keys.tesmara_internal, view))) {
      type = TransferType::incoming(Scope::Internal);
    } else {
      for (const auto& ovk : keys.ovks) {
        // The shared list holds raw 32-byte keys, so each is wrapped in the type this recovery
        // call takes.
        const tesmara::OutgoingViewingKey key(ovk.expose());
        if ((d = dravo_note_encryption::recover_output_with_ovk(domain, key, view))) break;
      }
    }
    if (d) hits.push_back({i, std::move(d->note), d->memo, type});
  }
  return hits;
}

}  // namespace dravo_client_backend::decrypt
