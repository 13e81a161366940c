// Session zAVI view and scan support: block headers, the wallet's Harvenel notes in a transaction,
// Bitcoin service transactions, and the wallet's public zAVI outputs against the chain's unspent set.
#include <algorithm>
#include <cstring>

#include "brelm_zavi/service_operations.hpp"
#include "norla_chain/serialization/io.hpp"
#include "tesmara/action_encryption.hpp"
#include "zavi_engine/carrier.hpp"
#include "zavi_engine/scan_steps.hpp"
#include "zavi_engine/witness.hpp"

namespace zavi_engine::carrier {

using platform::err;
namespace nt = norla_chain::transaction;

platform::Result<norla_chain::block::Header, HeaderReadError> read_block_header(norla_chain::SliceReader& cursor) {
  auto header = norla_chain::block::Header::dravo_deserialize(cursor);
  if (!header) return err(HeaderReadError(header_read_error::Read{std::move(header).error()}));
  return std::move(header).value();
}

// tree_size is the position given to the bundle's first action; each later action takes the next
// one.
Result<HarvenelScan> scan_harvenel_actions(const BrelmViewKeys& keys, const nt::Transaction& tx, std::uint64_t tree_size) {
  HarvenelScan out;
  const auto& d = tx.data();
  // A transaction without a Harvenel bundle is an empty success. This has to come before the
  // version checks, or transactions of other versions that carry no such bundle would be refused.
  if (!d.harvenel_bundle) return out;
  const auto& actions = d.harvenel_bundle->actions();
  // The bound on the sum keeps the cast to 32 bits below from losing anything. With tree_size
  // 0xFFFFFFFE, one action is accepted at position 0xFFFFFFFE and two are refused.
  if (d.version.kind != nt::TxVersion::Kind::V6 || d.consensus_branch_id != norla_chain::parameters::BranchId::Nu7 ||
      d.harvenel_bundle->bundle_version() != 3 || tree_size + actions.size() > 0xFFFFFFFFu)
    return err(CarrierError(carrier_error::HarvenelPosition{}));
  std::vector<tesmara::ActionOutputView> views;
  views.reserve(actions.size());
  for (const auto& a : actions)
    views.push_back({a.nf, a.cmx, a.ephemeral_key, a.enc_ciphertext, a.out_ciphertext, a.cv_net});
  // Both scopes' keys over the whole bundle at once; the external key is tried first, and the
  // matching key tells the scope.
  const platform::SecretBytes<64> external(keys.prepared.keys.at(0)->to_bytes());
  // Only actions that opened give a note. action_index counts within views, which follow bundle
  // order, so with tree_size 1000 the action at index 2 gets position 1002. Any matching key other
  // than the one at index 0 is labelled Internal.
  for (auto& opened : trial_decrypt_actions(keys.prepared, views, tesmara::NoteVersion::V2))
    out.notes.push_back({std::move(opened.output.note), static_cast<std::uint32_t>(tree_size + opened.action_index),
                         opened.matching_key.ct_equal(external) ? tesmara::TesmaraKeyScope::External
                                                                : tesmara::TesmaraKeyScope::Internal,
                         opened.output.cm});
  // Nullifiers and commitments are computed from the whole list of views, not just from the
  // actions this wallet could open.
  out.nullifiers = action_nullifiers(views);
  out.commitments = action_note_commitments(views);
  return out;
}

Result<HarvenelScan> scan_harvenel_actions(const tesmara::FullViewingKey& fvk, const nt::Transaction& tx,
                                           std::uint64_t tree_size) {
  // The view keys are built anew on each call; a caller with many transactions can build them once
  // and use the other overload.
  const BrelmViewKeys keys(fvk);
  return scan_harvenel_actions(keys, tx, tree_size);
}

Result<ServiceOutcome> recognize_service_transaction(std::optional<brelm_zavi::ZaviState>& pool_state, const nt::Transaction& tx,
                                                     std::uint32_t height, std::uint32_t block_time,
                                                     ServiceBudget& budget, const std::optional<Bytes32>& parent_tip) {
  const auto& d = tx.data();
  // A transparent bundle with no inputs, and no shielded bundle beside it, marks a service
  // transaction. Anything else is None, which is not an error; past this point each mismatch is an
  // error.
  if (!d.transparent_bundle || !d.transparent_bundle->vin.empty() || d.velmont_bundle || d.tesmara_bundle ||
      d.harvenel_bundle)
    return ServiceOutcome::None;
  const auto& outs = d.transparent_bundle->vout;
  // A service transaction has a single output of value zero, which holds the carrier script, and
  // no lock time.
  if (d.version.kind != nt::TxVersion::Kind::V6 || d.consensus_branch_id != norla_chain::parameters::BranchId::Nu7 ||
      d.lock_time != 0 || outs.size() != 1 || outs[0].value != 0)
    return err(CarrierError(carrier_error::ServiceShape{}));
  auto payload = brelm_zavi::parse_service_carrier_script(outs[0].script_pubkey);
  if (!payload) return err(CarrierError(carrier_error::ServiceCarrier{payload.error()}));
  auto summary = brelm_zavi::summarize_service_payload(payload.value());
  if (!summary) return err(CarrierError(carrier_error::ServiceCarrier{summary.error()}));
  // The parent tip is asked for only here, so a caller without one can still pass ordinary
  // transactions through.
  if (!parent_tip) return err(CarrierError(carrier_error::MissingParentTip{}));
  // The budget is charged before the state is touched, so an operation that does not fit never
  // reaches pool_state.
  if (auto charged = brelm_zavi::charge_block_budget(budget, true, summary.value(), *parent_tip); !charged)
    return err(CarrierError(carrier_error::ServiceRule{charged.error().message()}));
  if (!pool_state) return err(CarrierError(carrier_error::MissingServiceState{}));
  // Height and block time come from the caller, the expiry height from the transaction itself.
  if (auto applied = brelm_zavi::apply_bitcoin_service_operation(*pool_state, height, block_time, d.expiry_height,
                                                                 payload.value());
      !applied)
    return err(CarrierError(carrier_error::ServiceRule{applied.error().message()}));
  return ServiceOutcome::Applied;
}

// Moves the view from last_seen to current and tells whether any output of the view's owners
// changed. Each owner's balance is adjusted along with its outputs, so the two must be edited
// together.
bool sweep_spent_outpoints(PublicZaviView& view, const ZaviUtxos& current) {
  // An unchanged set is the same shared tree: nothing to walk.
  if (current.shares_root_with(view.last_seen)) return false;
  bool changed = false;
  // Owner slots can be empty. A null result means the key is not the wallet's, and the output is
  // passed over.
  auto owner_of = [&](const brelm_zavi::KeyHash& key) -> PublicZaviView::Owner* {
    for (auto& o : view.owners)
      if (o && o->key == key) return &*o;
    return nullptr;
  };
  auto leave = [&](const Bytes32& id, const brelm_zavi::ZaviUtxo& u) {
    // The contains test means an output that was never recorded takes nothing from the balance.
    if (auto* o = owner_of(u.owner); o && o->outputs.contains(id)) {
      o->outputs.erase(id);
      o->balance -= u.amount;
      changed = true;
    }
  };
  auto enter = [&](const Bytes32& id, const brelm_zavi::ZaviUtxo& u) {
    // There is no matching test here: an added entry is one that last_seen lacks, so its amount is
    // counted once.
    if (auto* o = owner_of(u.owner)) {
      o->outputs.insert(id, u);
      o->balance += u.amount;
      changed = true;
    }
  };
  // Only the subtrees the two sets do not share are walked: what left, entered or changed.
  ZaviUtxos::diff(
      view.last_seen, current, [&](const auto& e) { leave(e.first, e.second); },
      [&](const auto& e) { enter(e.first, e.second); },
      [&](const auto& old_entry, const auto& new_entry) {
        // Removing the old entry before adding the new one covers both cases: an amount going from
        // 5 to 7 changes the balance by 2, and a new owner key moves the output between owners.
        if (old_entry.second.amount != new_entry.second.amount || old_entry.second.owner != new_entry.second.owner) {
          leave(old_entry.first, old_entry.second);
          enter(new_entry.first, new_entry.second);
        }
      });
  // Must follow the diff. If last_seen stayed behind, the next sweep would report the same
  // additions and count them again.
  view.last_seen = current;
  return changed;
}

std::vector<ListedOutput> list_public_outputs(const PublicZaviView& view, std::size_t per_key_limit) {
  std::vector<ListedOutput> out;
  for (const auto& o : view.owners) {
    if (!o) continue;
    std::size_t taken = 0;
    // The limit applies to each key separately and follows the container's order, before the sort
    // by amount below.
    for (auto it = o->outputs.begin(); it != o->outputs.end() && taken < per_key_limit; ++it, ++taken)
      out.push_back({it->first, it->second.amount, o->key});
  }
  // Largest amount first. The reference settles ties, since std::sort does not keep the order of
  // equal elements.
  std::sort(out.begin(), out.end(), [](const ListedOutput& x, const ListedOutput& y) {
    if (x.units != y.units) return x.units > y.units;
    return x.reference < y.reference;
  });
  return out;
}

}  // namespace zavi_engine::carrier
