/*
 * Computes the id of v5 and v6 transactions, and a separate authorization digest, as trees of
 * personalised BLAKE2b hashes. txid_part_digests hashes the header and each bundle,
 * txid_from_digests joins those parts under a root bound to the branch id, and the
 * transaction_txid_digests functions freeze the data with that id. auth_digest covers scripts,
 * proofs and signatures, which the id functions here don't hash. Personalisation strings, field
 * order and field widths are part of the result, so changing one changes the digests.
 */
#include "dravo_primitives/txid.hpp"

#include <cstring>

#include "dravo_primitives/serialize.hpp"
#include "digest_support.hpp"
#include "freeze.hpp"
#include "platform/blake2.hpp"
#include "platform/panic.hpp"
#include "ternak/scalar.hpp"

namespace dravo_primitives {

namespace {

using detail::empty;
using detail::finish;
using detail::hasher;
using detail::put_u32;
using detail::put_compact_size;
using detail::put_u64;

// A root personalisation: 12 bytes of prefix, then the branch id little-endian.
platform::Blake2b root_hasher(const char (&prefix)[13], BranchId branch) {
  // The 13-element array type forces a literal of exactly 12 characters plus its terminator,
  // leaving 4 of the 16 bytes for the branch id. An id of 0x01020304 would be stored as 04 03 02
  // 01. The same content under another branch therefore gets another root.
  std::uint8_t p[16];
  std::memcpy(p, prefix, 12);
  const std::uint32_t b = branch_id_to_u32(branch);
  for (int i = 0; i < 4; ++i) p[12 + i] = static_cast<std::uint8_t>(b >> (8 * i));
  return platform::Blake2b(32, p);
}

// The v6 argument selects the digest format. Contents that the format can't express make the
// digest fail, and that is a panic here, so such a bundle must not reach this point.
Bytes32 tesmara_slot_txid(const std::optional<ActionBundle>& b, tesmara::ValuePool pool, bool v6) {
  if (b) {
    auto d = tesmara::tesmara_bundle_txid_digest(*b, v6);
    if (!d) platform::panic("Tesmara bundle flags must be representable in their transaction format: InvalidTransactionVersion");
    return *d;
  }
  auto e = empty_bundle_txid_digest(pool, v6);
  if (!e.ok()) platform::panic("Tesmara bundle flags must be representable in their transaction format: InvalidTransactionVersion");
  return e.value();
}

}  // namespace

// The array type holds the personalisation to 16 characters plus the terminator.
Bytes32 blake2b256(const char (&personal)[17], std::span<const std::uint8_t> data) {
  auto h = hasher(personal);
  h.update(data);
  return finish(h);
}

Bytes32 header_digest(TxVersion version, BranchId branch, std::uint32_t lock_time, std::uint32_t expiry_height) {
  auto h = hasher("ZTxIdHeadersHash");
  put_u32(h, version.header());
  put_u32(h, version.version_group_id());
  put_u32(h, branch_id_to_u32(branch));
  put_u32(h, lock_time);
  put_u32(h, expiry_height);
  return finish(h);
}

// Each input adds its 32-byte txid and 4-byte index, with no count in front. With no inputs the
// result is the personalised hash of nothing, not zero bytes.
Bytes32 prevouts_digest(std::span<const TxIn> vin) {
  auto h = hasher("ZTxIdPrevoutHash");
  for (const auto& in : vin) {
    h.update(in.prevout.txid);
    put_u32(h, in.prevout.index);
  }
  return finish(h);
}

Bytes32 sequence_digest(std::span<const TxIn> vin) {
  // The personalisation is spelled to fill exactly 16 characters; correcting the spelling would
  // change each id.
  auto h = hasher("ZTxIdSequencHash");
  for (const auto& in : vin) put_u32(h, in.sequence);
  return finish(h);
}

Bytes32 outputs_digest(std::span<const TxOut> vout) {
  auto h = hasher("ZTxIdOutputsHash");
  for (const auto& out : vout) {
    put_u64(h, out.value);
    // The length prefix fixes where the script ends, so bytes can't shift between a script and the
    // next output unnoticed.
    put_compact_size(h, out.script_pubkey.bytes.size());
    h.update(out.script_pubkey.bytes);
  }
  return finish(h);
}

// A missing bundle gives nullopt, while a present bundle with empty lists gives three real
// digests. transparent_digest hashes these two cases differently.
std::optional<TransparentPartDigests> transparent_part_digests(const TransparentBundle* b) {
  if (!b) return std::nullopt;
  return TransparentPartDigests{prevouts_digest(b->vin), sequence_digest(b->vin), outputs_digest(b->vout)};
}

Bytes32 transparent_digest(const std::optional<TransparentPartDigests>& parts) {
  auto h = hasher("ZTxIdTranspaHash");
  // Without parts nothing is fed in, which yields the digest that stands for an absent transparent
  // bundle.
  if (parts) {
    h.update(parts->prevouts);
    h.update(parts->sequence);
    h.update(parts->outputs);
  }
  return finish(h);
}

// Returns nullopt for no bundle, and the root functions then put in the same empty hash that a
// bundle without spends and outputs gets here. Otherwise spends and outputs are hashed apart and
// joined with the balance.
std::optional<Bytes32> velmont_txid_digest(const VelmontBundle* b, TxVersion version) {
  if (!b) return std::nullopt;
  if (b->spends.empty() && b->outputs.empty()) return empty("ZTxIdVelmontHash");
  const bool v6 = version.kind() == TxVersion::Kind::V6;
  // One list serves both loops: spend encodings come first, so output i is found at cv[ns + i].
  const std::vector<Bytes32> cv = velmont_cv_encodings(*b);
  const std::size_t ns = b->spends.size();
  Bytes32 spends;
  if (b->spends.empty()) {
    spends = empty("ZTxIdSSpendsHash");
  } else {
    // Nullifiers go into one hash and the remaining spend fields into another, both filled in a
    // single pass.
    auto c = hasher("ZTxIdSSpendCHash");
    auto n = v6 ? hasher("ZTxIdSSpendNH_v6") : hasher("ZTxIdSSpendNHash");
    for (std::size_t i = 0; i < ns; ++i) {
      const auto& s = b->spends[i];
      c.update(s.nullifier.bytes);
      n.update(cv[i]);
      // In v6 the anchor stays out of the id; auth_digest commits to it instead. The v6
      // personalisation keeps the two layouts apart.
      if (!v6) n.update(ternak::ternak_base_to_bytes(s.anchor));
      n.update(s.rk.bytes().bytes);
    }
    auto h = hasher("ZTxIdSSpendsHash");
    h.update(finish(c));
    h.update(finish(n));
    spends = finish(h);
  }
  Bytes32 outputs;
  if (b->outputs.empty()) {
    outputs = empty("ZTxIdSOutputHash");
  } else {
    auto c = hasher("ZTxIdSOutC__Hash");
    auto m = hasher("ZTxIdSOutM__Hash");
    auto n = hasher("ZTxIdSOutN__Hash");
    for (std::size_t i = 0; i < b->outputs.size(); ++i) {
      const auto& o = b->outputs[i];
      c.update(ternak::ternak_base_to_bytes(o.cmu));
      c.update(o.ephemeral_key);
      // The note ciphertext is cut in three: bytes 0 to 51 here, 52 to 563 in the middle hash, and
      // 564 to 579 in the last one. Together they cover 52 + 512 + 16 = 580 bytes, so the offsets
      // must change together.
      c.update(o.enc_ciphertext.data(), 52);
      m.update(o.enc_ciphertext.data() + 52, 512);
      n.update(cv[ns + i]);
      n.update(o.enc_ciphertext.data() + 564, 16);
      n.update(o.out_ciphertext);
    }
    auto h = hasher("ZTxIdSOutputHash");
    h.update(finish(c));
    h.update(finish(m));
    h.update(finish(n));
    outputs = finish(h);
  }
  auto h = hasher("ZTxIdVelmontHash");
  h.update(spends);
  h.update(outputs);
  // The cast keeps the two's complement bits, so a balance of -1 is hashed as 0xFFFFFFFFFFFFFFFF.
  put_u64(h, static_cast<std::uint64_t>(b->value_balance));
  return finish(h);
}

// The Tesmara pool has an empty digest in both formats, but Harvenel has one only in v6, so asking
// for it with v6 false is an error.
platform::Result<Bytes32, InvalidTransactionVersion> empty_bundle_txid_digest(tesmara::ValuePool pool, bool v6) {
  if (pool == tesmara::ValuePool::Tesmara) return v6 ? empty("ZTxIdTesmaraH_v6") : empty("ZTxIdTesmaraHash");
  if (!v6) return platform::err(InvalidTransactionVersion{});
  return empty("ZTxIdHarven_H_v6");
}

// Follows the same pool rule as empty_bundle_txid_digest, with the authorization personalisations.
platform::Result<Bytes32, InvalidTransactionVersion> empty_bundle_auth_digest(tesmara::ValuePool pool, bool v6) {
  if (pool == tesmara::ValuePool::Tesmara) return v6 ? empty("ZTxAuthTesmaH_v6") : empty("ZTxAuthTesmaHash");
  if (!v6) return platform::err(InvalidTransactionVersion{});
  return empty("ZTxAuthHarveH_v6");
}

TxidPartDigests txid_part_digests(const TransactionData& tx) {
  TxidPartDigests d;
  const bool v6 = tx.version.kind() == TxVersion::Kind::V6;
  d.header = header_digest(tx.version, tx.consensus_branch_id, tx.lock_time, tx.expiry_height);
  d.transparent = transparent_part_digests(tx.transparent_bundle ? &*tx.transparent_bundle : nullptr);
  d.velmont = velmont_txid_digest(tx.velmont_bundle ? &*tx.velmont_bundle : nullptr, tx.version);
  // Absent bundles stay nullopt; the root functions fill in the empty digest for their version.
  if (tx.tesmara_bundle) d.tesmara = tesmara_slot_txid(tx.tesmara_bundle, tesmara::ValuePool::Tesmara, v6);
  // The harvenel digest is taken in its v6 form whatever the transaction's version.
  if (tx.harvenel_bundle) d.harvenel = tesmara_slot_txid(tx.harvenel_bundle, tesmara::ValuePool::Harvenel, true);
  return d;
}

// The header and transparent digests are separate arguments, so the caller decides what fills
// those positions; parts supplies only the velmont and tesmara digests. A harvenel digest in parts
// has no effect here.
Bytes32 txid_root_v5(TxVersion version, BranchId branch, const Bytes32& header, const Bytes32& transparent,
                     const TxidPartDigests& parts) {
  const bool v6 = version.kind() == TxVersion::Kind::V6;
  auto h = root_hasher("DravoTxHash_", branch);
  h.update(header);
  h.update(transparent);
  h.update(parts.velmont ? *parts.velmont : empty("ZTxIdVelmontHash"));
  h.update(parts.tesmara ? *parts.tesmara : (v6 ? empty("ZTxIdTesmaraH_v6") : empty("ZTxIdTesmaraHash")));
  return finish(h);
}

// Differs from the v5 root in the v6 empty digest for tesmara and in the fifth, harvenel entry,
// which is hashed even when that bundle is absent.
Bytes32 txid_root_v6(BranchId branch, const Bytes32& header, const Bytes32& transparent, const TxidPartDigests& parts) {
  auto h = root_hasher("DravoTxHash_", branch);
  h.update(header);
  h.update(transparent);
  h.update(parts.velmont ? *parts.velmont : empty("ZTxIdVelmontHash"));
  h.update(parts.tesmara ? *parts.tesmara : empty("ZTxIdTesmaraH_v6"));
  h.update(parts.harvenel ? *parts.harvenel : empty("ZTxIdHarven_H_v6"));
  return finish(h);
}

// Only V5 and V6 have an id of this form; other versions give nullopt.
std::optional<TxId> txid_from_digests(TxVersion version, BranchId branch, const TxidPartDigests& parts) {
  const Bytes32 t = transparent_digest(parts.transparent);
  if (version.kind() == TxVersion::Kind::V6) return TxId{txid_root_v6(branch, parts.header, t, parts)};
  if (version.kind() == TxVersion::Kind::V5) return TxId{txid_root_v5(version, branch, parts.header, t, parts)};
  return std::nullopt;
}

Transaction transaction_txid_digests_v5(TransactionData tx) {
  if (tx.version.kind() != TxVersion::Kind::V5) platform::panic("assertion failed: version == V5");
  const auto parts = txid_part_digests(tx);
  // The version check above guarantees a value, so the dereference is valid. The id must be taken
  // before tx is moved into the frozen transaction.
  const auto id = *txid_from_digests(tx.version, tx.consensus_branch_id, parts);
  return freeze_transaction(id, std::move(tx));
}

Transaction transaction_txid_digests_v6(TransactionData tx) {
  if (tx.version.kind() != TxVersion::Kind::V6) platform::panic("assertion failed: version == V6");
  const auto parts = txid_part_digests(tx);
  // As in the v5 function, the dereference relies on the version check, and the move of tx has to
  // come last.
  const auto id = *txid_from_digests(tx.version, tx.consensus_branch_id, parts);
  return freeze_transaction(id, std::move(tx));
}

// Any version other than V6 is hashed in the v5 layout, since the version is not checked here.
Bytes32 auth_digest(const TransactionData& tx) {
  const bool v6 = tx.version.kind() == TxVersion::Kind::V6;
  auto th = hasher("ZTxAuthTransHash");
  if (tx.transparent_bundle)
    for (const auto& in : tx.transparent_bundle->vin) {
      put_compact_size(th, in.script_sig.bytes.size());
      th.update(in.script_sig.bytes);
    }
  auto vh = v6 ? hasher("ZTxAuthVelmoH_v6") : hasher("ZTxAuthVelmoHash");
  if (const auto& b = tx.velmont_bundle) {
    // Grouped by kind, not by spend: first the spend proofs, then the spend signatures, then the
    // output proofs and the binding signature. Merging these loops would change the digest.
    for (const auto& s : b->spends) vh.update(s.zkproof);
    for (const auto& s : b->spends) vh.update(s.spend_auth_sig.to_bytes());
    for (const auto& o : b->outputs) vh.update(o.zkproof);
    vh.update(b->binding_sig.to_bytes());
    // Supplies the anchor that velmont_txid_digest leaves out for v6. Only the first spend's
    // anchor is hashed, and the emptiness test is needed before front().
    if (v6 && !b->spends.empty()) vh.update(ternak::ternak_base_to_bytes(b->spends.front().anchor));
  }
  // Uses the bundle's own digest if there is one, else the pool's empty digest. If neither can be
  // made for this version, d stays empty and the call panics.
  auto slot = [&](const std::optional<ActionBundle>& b, tesmara::ValuePool pool) {
    std::optional<Bytes32> d;
    if (b) {
      d = tesmara::tesmara_bundle_auth_digest(*b, v6);
    } else if (auto e = empty_bundle_auth_digest(pool, v6); e.ok()) {
      d = e.value();
    }
    if (!d) platform::panic("Tesmara bundle flags must be representable in their tx format: InvalidTransactionVersion");
    return *d;
  };
  auto h = root_hasher("ZTxAuthHash_", tx.consensus_branch_id);
  h.update(finish(th));
  h.update(finish(vh));
  h.update(slot(tx.tesmara_bundle, tesmara::ValuePool::Tesmara));
  // The version test must stay: for an absent harvenel bundle outside v6 there is no empty digest,
  // and slot would panic.
  if (v6) h.update(slot(tx.harvenel_bundle, tesmara::ValuePool::Harvenel));
  return finish(h);
}

}  // namespace dravo_primitives
