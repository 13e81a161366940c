/*
 * Computes the txid, the auth digest and the Harvenel message sighash with personalised hashes.
 * For a txid, txid_part_digests hashes each section, transparent_digest folds the three
 * transparent parts into one, and txid_root joins the sections under a personalisation that
 * includes the branch id. The auth digest has the same two levels but covers proofs, signatures
 * and input scripts. Action bundles are hashed by the Tesmara library. Field order,
 * personalisation strings and the v6 switches all shape the result, so altering one alters the
 * digests.
 */
#include "norla_chain/transaction/txid.hpp"

#include <cstring>
#include <string_view>

#include "digest_feed.hpp"
#include "norla_chain/serialization/compact_size.hpp"
#include "tesmara/bundle.hpp"

namespace norla_chain::transaction {

namespace {

using namespace digest_feed;

// Hashes no data at all under the given personalisation, so a missing section still contributes a
// digest that is specific to that section.
Bytes32 empty(std::string_view personal) {
  Blake2b h = state(personal);
  return finish(h);
}

// Builds the 16-byte personalisation from 12 prefix bytes and the branch id, lowest byte first: id
// 0x01020304 fills positions 12 to 15 with 04 03 02 01. The prefix must supply at least 12 bytes,
// because that many are copied. Equal sections under different branch ids thus get different
// roots.
Blake2b root_state(const char* prefix, BranchId branch) {
  std::uint8_t personal[16];
  std::memcpy(personal, prefix, 12);
  const std::uint32_t v = branch_id_value(branch);
  for (int i = 0; i < 4; ++i) personal[12 + i] = static_cast<std::uint8_t>(v >> (8 * i));
  return Blake2b(32, std::span<const std::uint8_t>(personal, 16));
}

Bytes32 header_digest(const TransactionData& tx) {
  Blake2b h = state("ZTxIdHeadersHash");
  put_u32(h, tx.version.header());
  put_u32(h, tx.version.version_group_id());
  put_u32(h, branch_id_value(tx.consensus_branch_id));
  put_u32(h, tx.lock_time);
  put_u32(h, tx.expiry_height);
  return finish(h);
}

// Keeps the three digests apart instead of folding them, and passes on a missing bundle as nullopt
// so that transparent_digest can tell it from a bundle with no inputs or outputs.
std::optional<TransparentPartDigests> transparent_parts(const std::optional<TransparentBundle>& t) {
  if (!t) return std::nullopt;
  Blake2b prevouts = state("ZTxIdPrevoutHash");
  Blake2b sequence = state("ZTxIdSequencHash");
  for (const auto& in : t->vin) {
    put(prevouts, in.prevout.hash);
    put_u32(prevouts, in.prevout.index);
    put_u32(sequence, in.sequence);
  }
  TransparentPartDigests d;
  d.prevouts = finish(prevouts);
  d.sequence = finish(sequence);
  d.outputs = outputs_digest(t->vout);
  return d;
}

Bytes32 velmont_digest(const std::optional<VelmontBundle>& v, bool v6) {
  // A bundle without spends and outputs hashes like a missing one, so its value balance does not
  // reach the txid.
  if (!v || (v->shielded_spends.empty() && v->shielded_outputs.empty())) return empty("ZTxIdVelmontHash");
  Bytes32 spends;
  if (v->shielded_spends.empty()) {
    spends = empty("ZTxIdSSpendsHash");
  } else {
    Blake2b compact = state("ZTxIdSSpendCHash");
    Blake2b noncompact = state(v6 ? "ZTxIdSSpendNH_v6" : "ZTxIdSSpendNHash");
    for (const auto& s : v->shielded_spends) {
      put(compact, s.nullifier);
      put(noncompact, s.cv);
      // The v6 form leaves the anchor out of the txid; auth_digest hashes it instead. The
      // personalisation changes along with the field list.
      if (!v6) put(noncompact, s.anchor);
      put(noncompact, s.rk);
    }
    Blake2b h = state("ZTxIdSSpendsHash");
    put(h, finish(compact));
    put(h, finish(noncompact));
    spends = finish(h);
  }
  Bytes32 outputs;
  if (v->shielded_outputs.empty()) {
    outputs = empty("ZTxIdSOutputHash");
  } else {
    Blake2b compact = state("ZTxIdSOutC__Hash");
    Blake2b memo = state("ZTxIdSOutM__Hash");
    Blake2b noncompact = state("ZTxIdSOutN__Hash");
    for (const auto& o : v->shielded_outputs) {
      put(compact, o.cmu);
      put(compact, o.ephemeral_key);
      // The ciphertext is split over three hashes: bytes 0 to 51 go to compact, the next 512 to
      // memo, and the 16 from offset 564 to noncompact. Since 52 + 512 = 564, the ranges meet
      // without gap or overlap and cover 580 bytes.
      compact.update(o.enc_ciphertext.data(), 52);
      memo.update(o.enc_ciphertext.data() + 52, 512);
      put(noncompact, o.cv);
      noncompact.update(o.enc_ciphertext.data() + 564, 16);
      put(noncompact, o.out_ciphertext);
    }
    Blake2b h = state("ZTxIdSOutputHash");
    put(h, finish(compact));
    put(h, finish(memo));
    put(h, finish(noncompact));
    outputs = finish(h);
  }
  Blake2b h = state("ZTxIdVelmontHash");
  put(h, spends);
  put(h, outputs);
  // A negative balance is hashed as its two's complement, so -1 goes in as 64 one bits.
  put_u64(h, static_cast<std::uint64_t>(v->value_balance));
  return finish(h);
}

::tesmara::ValuePool library_pool(ActionPool pool) {
  return pool == ActionPool::Harvenel ? ::tesmara::ValuePool::Harvenel : ::tesmara::ValuePool::Tesmara;
}
const char* empty_bundle_txid_personal(ActionPool pool, bool v6) {
  return ::tesmara::bundle_txid_personalization(library_pool(pool), v6);
}
const char* empty_bundle_auth_personal(ActionPool pool, bool v6) {
  return ::tesmara::bundle_auth_personalization(library_pool(pool), v6);
}

// field_pool is needed only for the missing bundle, which cannot name its own pool; a present
// bundle is hashed under the pool it carries.
Bytes32 bundle_txid_or_empty(const std::optional<ActionBundle>& b, ActionPool field_pool, bool v6) {
  if (!b) return empty(empty_bundle_txid_personal(field_pool, v6));
  auto d = action_bundle_txid_digest(*b, v6);
  if (!d) platform::panic("Tesmara bundle flags must be representable in their transaction format: InvalidTransactionVersion");
  return *d;
}

}  // namespace

// The bundle digests are the Tesmara library's, fed from the node's byte-level bundle.
std::optional<Bytes32> action_bundle_txid_digest(const ActionBundle& b, bool v6_form, bool omit_anchor) {
  auto h = ::tesmara::BundleTxidHasher::create(library_pool(b.pool()), v6_form);
  // The library has no hasher for this pool and form; callers here treat that as a panic.
  if (!h) return std::nullopt;
  for (const auto& a : b.actions())
    h->add_action(a.nf, a.cmx, a.ephemeral_key, a.enc_ciphertext, a.cv_net, a.rk, a.out_ciphertext);
  // A null anchor pointer tells the hasher to leave the anchor out. The move marks the hasher as
  // used up by finish.
  return std::move(*h).finish(b.flags_byte(), b.value_balance(), omit_anchor ? nullptr : &b.anchor());
}

// The proof goes in first, then one signature per action in action order, and last the binding
// signature with the anchor.
std::optional<Bytes32> action_bundle_auth_digest(const ActionBundle& b, bool v6_form) {
  auto h = ::tesmara::BundleAuthHasher::create(library_pool(b.pool()), v6_form);
  if (!h) return std::nullopt;
  h->add_proof(b.proof());
  for (const auto& a : b.actions()) h->add_spend_auth_sig(a.spend_auth_sig);
  return std::move(*h).finish(b.binding_sig(), b.anchor());
}

Bytes32 empty_digest(const char* personal) { return empty(personal); }

Bytes32 outputs_digest(std::span<const TxOut> outs) {
  Blake2b outputs = state("ZTxIdOutputsHash");
  for (const auto& o : outs) {
    put_u64(outputs, o.value);
    // The length before each script keeps script boundaries part of the hash, so bytes cannot
    // shift from one output to the next without changing the digest.
    put_compact(outputs, o.script_pubkey.size());
    outputs.update(o.script_pubkey);
  }
  return finish(outputs);
}

Bytes32 transparent_digest(const std::optional<TransparentPartDigests>& p) {
  if (!p) return empty("ZTxIdTranspaHash");
  Blake2b h = state("ZTxIdTranspaHash");
  put(h, p->prevouts);
  put(h, p->sequence);
  put(h, p->outputs);
  return finish(h);
}

TxidPartDigests txid_part_digests(const TransactionData& tx) {
  const bool v6 = tx.version.kind == TxVersion::Kind::V6;
  TxidPartDigests p;
  p.header = header_digest(tx);
  p.transparent = transparent_parts(tx.transparent_bundle);
  p.velmont = velmont_digest(tx.velmont_bundle, v6);
  p.tesmara = bundle_txid_or_empty(tx.tesmara_bundle, ActionPool::Tesmara, v6);
  // Other versions leave this field at its default, and txid_root skips it under the same V6 test.
  // The two tests must stay in step.
  if (v6) p.harvenel = bundle_txid_or_empty(tx.harvenel_bundle, ActionPool::Harvenel, true);
  return p;
}

// Takes the transparent digest as an argument and does not read p.transparent, so a caller can
// combine the same section digests with a different transparent digest.
Bytes32 txid_root(const TransactionData& tx, const TxidPartDigests& p, const Bytes32& transparent) {
  Blake2b root = root_state("DravoTxHash_", tx.consensus_branch_id);
  put(root, p.header);
  put(root, transparent);
  put(root, p.velmont);
  put(root, p.tesmara);
  if (tx.version.kind == TxVersion::Kind::V6) put(root, p.harvenel);
  return finish(root);
}

Bytes32 txid_digest(const TransactionData& tx) {
  const TxidPartDigests p = txid_part_digests(tx);
  return txid_root(tx, p, transparent_digest(p.transparent));
}

// Covers the data that the txid leaves out. A missing transparent or Velmont bundle just feeds
// nothing into its hash, which gives the same digest as empty would for that personalisation.
Bytes32 auth_digest(const TransactionData& tx) {
  const bool v6 = tx.version.kind == TxVersion::Kind::V6;
  Blake2b transparent = state("ZTxAuthTransHash");
  if (tx.transparent_bundle) {
    for (const auto& in : tx.transparent_bundle->vin) {
      put_compact(transparent, in.script_sig.size());
      transparent.update(in.script_sig);
    }
  }
  Blake2b velmont = state(v6 ? "ZTxAuthVelmoH_v6" : "ZTxAuthVelmoHash");
  if (tx.velmont_bundle) {
    const auto& v = *tx.velmont_bundle;
    // All spend proofs come before all spend signatures. Merging the two loops would interleave
    // them and change the digest.
    for (const auto& s : v.shielded_spends) put(velmont, s.zkproof);
    for (const auto& s : v.shielded_spends) put(velmont, s.spend_auth_sig);
    for (const auto& o : v.shielded_outputs) put(velmont, o.zkproof);
    put(velmont, v.binding_sig);
    // Takes the place of the per-spend anchors that velmont_digest omits in v6. It is hashed once,
    // from the first spend, hence the check for an empty list.
    if (v6 && !v.shielded_spends.empty()) put(velmont, v.shielded_spends.front().anchor);
  }
  auto bundle_auth = [&](const std::optional<ActionBundle>& b, ActionPool pool) {
    if (!b) return empty(empty_bundle_auth_personal(pool, v6));
    auto d = action_bundle_auth_digest(*b, v6);
    if (!d) platform::panic("Tesmara bundle flags must be representable in their tx format: InvalidTransactionVersion");
    return *d;
  };
  Blake2b root = root_state("ZTxAuthHash_", tx.consensus_branch_id);
  put(root, finish(transparent));
  put(root, finish(velmont));
  put(root, bundle_auth(tx.tesmara_bundle, ActionPool::Tesmara));
  if (v6) put(root, bundle_auth(tx.harvenel_bundle, ActionPool::Harvenel));
  return finish(root);
}

// The bundle digest is taken in v6 form with its anchor omitted; the anchor is then hashed on its
// own after the message and that digest.
Bytes32 harvenel_message_sighash(const ActionBundle& bundle, const Bytes32& message) {
  auto d = action_bundle_txid_digest(bundle, true, true);
  if (!d) platform::panic("Harvenel bundle flags must be representable");
  Blake2b h = state("Harvenel/sighash");
  put(h, message);
  put(h, *d);
  put(h, bundle.anchor());
  return finish(h);
}

}  // namespace norla_chain::transaction
