/*
 * Computes the digests that transaction signatures commit to, for v4-style transactions and for
 * the later v5 and v6 formats. prepare_digest_cache hashes the parts shared by every input once,
 * and tx_signature_hash then picks a format from the cached variant and mixes in the data specific
 * to one input. The v5 and v6 paths build a transparent digest and place it in a root with the
 * other part digests, while the v4 path streams its fields into one hash. Field order and
 * personalisation strings are part of the result, so changing either gives different signature
 * hashes.
 */
#include "dravo_primitives/sighash.hpp"

#include <cstring>

#include "dravo_primitives/io.hpp"
#include "dravo_primitives/serialize.hpp"
#include "digest_support.hpp"
#include "platform/blake2.hpp"
#include "platform/panic.hpp"
#include "ternak/scalar.hpp"

namespace dravo_primitives {

namespace {

using detail::empty;
using detail::finish;
using detail::hasher;
using detail::put_u32;
using detail::HashSink;
using detail::put_u64;

// The length prefix keeps adjacent scripts distinct: without it, scripts of 1 and 2 bytes would
// hash the same as scripts of 2 and 1 holding the same bytes.
void put_script(platform::Blake2b& h, const Script& s) {
  HashSink sink(h);
  if (!write_bytes_with_length(sink, s.bytes).ok()) platform::panic("CompactSize too large");
}

const TxIn& input_at(const TransparentBundle& b, std::size_t index) {
  if (index >= b.vin.size()) platform::panic("index out of range: transparent input " + std::to_string(index));
  return b.vin[index];
}

}  // namespace

// Amounts and scripts go into two separate hashes in one pass. Both depend on the order of the
// spent outputs. An empty span yields two hashes over no data.
TransparentInputDigests transparent_input_digests(std::span<const TxOut> spent) {
  auto a = hasher("ZTxTrAmountsHash");
  auto s = hasher("ZTxTrScriptsHash");
  for (const auto& o : spent) {
    put_u64(a, o.value);
    put_script(s, o.script_pubkey);
  }
  return {finish(a), finish(s)};
}

TxDigestCache prepare_digest_cache(TransactionData tx, std::vector<TxOut> spent_outputs) {
  // The arguments are moved into the cache here, so everything below must read c.data and
  // c.spent_outputs, not tx or spent_outputs.
  TxDigestCache c{std::move(tx), std::move(spent_outputs), TxidPartDigests{}, std::nullopt};
  if (c.data.version.has_tesmara()) {
    c.digests = txid_part_digests(c.data);
    const auto& t = c.data.transparent_bundle;
    // Left unset for coinbase or input-free bundles, because transparent_signing_digest returns
    // before it would need these digests.
    if (t && !t->vin.empty() && !t->is_coinbase()) c.transparent_input_digests = transparent_input_digests(c.spent_outputs);
  } else {
    c.digests = v4_digest_parts(c.data);
  }
  return c;
}

// Returns one of three results: the empty hash without a bundle, the plain transparent digest when
// there are no real inputs to sign, or a hash over the sighash type, input fields, outputs and the
// signed input.
Bytes32 transparent_signing_digest(const TransparentBundle* bundle, const std::optional<TransparentPartDigests>& parts,
                                   const std::optional<TransparentInputDigests>& input_digests,
                                   std::span<const TxOut> spent_outputs, const SighashInput& input) {
  if (!bundle) return empty("ZTxIdTranspaHash");
  if (!parts) platform::panic("assertion failed: transparent digests match the transparent bundle");
  if (bundle->vin.empty() || bundle->is_coinbase()) return transparent_digest(parts);

  // With no transparent input being signed, the type falls back to kSighashAll, so all inputs and
  // outputs are covered.
  const std::uint8_t hash_type = input.transparent ? input.transparent->hash_type : kSighashAll;
  const bool anyone_can_pay = (hash_type & kSighashAnyoneCanPay) != 0;
  // Keeps the low five bits, so 0x83 gives base 3; the anyone-can-pay flag is tested separately.
  const std::uint8_t base = hash_type & 0x1F;

  auto h = hasher("ZTxIdTranspaHash");
  h.update(&hash_type, 1);
  // Other inputs are left out by writing the empty hash for each field under its own
  // personalisation, which keeps the number and position of fields unchanged.
  if (anyone_can_pay) {
    h.update(empty("ZTxIdPrevoutHash"));
    h.update(empty("ZTxTrAmountsHash"));
    h.update(empty("ZTxTrScriptsHash"));
    h.update(empty("ZTxIdSequencHash"));
  } else {
    // Uses the cached digests when present; otherwise each call rehashes all the spent outputs.
    const TransparentInputDigests d = input_digests ? *input_digests : transparent_input_digests(spent_outputs);
    h.update(parts->prevouts);
    h.update(d.amounts);
    h.update(d.scripts);
    h.update(parts->sequence);
  }
  if (!input.transparent) {
    h.update(parts->outputs);
    h.update(empty("Dravo___TxInHash"));
    return finish(h);
  }
  const auto& in = *input.transparent;
  if (base == kSighashNone) {
    h.update(empty("ZTxIdOutputsHash"));
  } else if (base == kSighashSingle) {
    // Commits only to the output at the input's own index. With 3 outputs, index 2 hashes the
    // third output alone, and index 3 takes the empty hash.
    h.update(in.index < bundle->vout.size() ? outputs_digest(std::span(bundle->vout).subspan(in.index, 1))
                                            : empty("ZTxIdOutputsHash"));
  } else {
    h.update(parts->outputs);
  }
  const TxIn& txin = input_at(*bundle, in.index);
  // The signed input gets its own nested hash, so it is still bound to its outpoint, value, script
  // and sequence when anyone-can-pay blanks the shared fields.
  auto ih = hasher("Dravo___TxInHash");
  ih.update(txin.prevout.txid);
  put_u32(ih, txin.prevout.index);
  put_u64(ih, in.value);
  put_script(ih, in.script_pubkey);
  put_u32(ih, txin.sequence);
  h.update(finish(ih));
  return finish(h);
}

namespace {
Bytes32 signing_transparent(const TransactionData& tx, const TxidPartDigests& parts,
                            const std::optional<TransparentInputDigests>& input_digests,
                            std::span<const TxOut> spent_outputs, const SighashInput& input) {
  // Catches a mismatch in either direction, including digests without a bundle, which
  // transparent_signing_digest would accept by returning its empty hash.
  if (tx.transparent_bundle.has_value() != parts.transparent.has_value())
    platform::panic("assertion failed: transparent digests match the transparent bundle");
  return transparent_signing_digest(tx.transparent_bundle ? &*tx.transparent_bundle : nullptr, parts.transparent,
                                    input_digests, spent_outputs, input);
}
}  // namespace

Bytes32 v5_signature_hash(const TransactionData& tx, const TxidPartDigests& parts,
                          const std::optional<TransparentInputDigests>& input_digests,
                          std::span<const TxOut> spent_outputs, const SighashInput& input) {
  const Bytes32 t = signing_transparent(tx, parts, input_digests, spent_outputs, input);
  return txid_root_v5(tx.version, tx.consensus_branch_id, parts.header, t, parts);
}

Bytes32 v6_signature_hash(const TransactionData& tx, const TxidPartDigests& parts,
                          const std::optional<TransparentInputDigests>& input_digests,
                          std::span<const TxOut> spent_outputs, const SighashInput& input) {
  const Bytes32 t = signing_transparent(tx, parts, input_digests, spent_outputs, input);
  return txid_root_v6(tx.consensus_branch_id, parts.header, t, parts);
}

// Prevouts, sequence and outputs are always hashed, even over no data, whereas the joinsplit and
// velmont digests stay unset when their lists are empty. v4_signature_hash turns those unset ones
// into zeros.
V4DigestParts v4_digest_parts(const TransactionData& tx) {
  V4DigestParts d;
  auto p = hasher("DravoPrevoutHash");
  auto s = hasher("DravoSequencHash");
  auto o = hasher("DravoOutputsHash");
  if (const auto& t = tx.transparent_bundle) {
    for (const auto& in : t->vin) {
      p.update(in.prevout.txid);
      put_u32(p, in.prevout.index);
      put_u32(s, in.sequence);
    }
    for (const auto& out : t->vout) {
      put_u64(o, out.value);
      put_script(o, out.script_pubkey);
    }
  }
  d.prevouts = finish(p);
  d.sequence = finish(s);
  d.outputs = finish(o);
  if (tx.mulvec_bundle && !tx.mulvec_bundle->joinsplits.empty()) {
    auto j = hasher("DravoJSplitsHash");
    HashSink sink(j);
    for (const auto& js : tx.mulvec_bundle->joinsplits) js.write(sink);
    // The key is added once after all the joinsplits, not after each one.
    j.update(tx.mulvec_bundle->joinsplit_pubkey);
    d.joinsplits = finish(j);
  }
  if (const auto& v = tx.velmont_bundle) {
    const std::vector<Bytes32> cv = velmont_cv_encodings(*v);
    if (!v->spends.empty()) {
      auto h = hasher("DravoSSpendsHash");
      for (std::size_t i = 0; i < v->spends.size(); ++i) {
        const auto& sp = v->spends[i];
        h.update(cv[i]);
        h.update(ternak::ternak_base_to_bytes(sp.anchor));
        h.update(sp.nullifier.bytes);
        h.update(sp.rk.bytes().bytes);
        h.update(sp.zkproof);
      }
      d.velmont_spends = finish(h);
    }
    if (!v->outputs.empty()) {
      auto h = hasher("DravoSOutputHash");
      for (std::size_t i = 0; i < v->outputs.size(); ++i) {
        const auto& out = v->outputs[i];
        // The cv list holds spends first, then outputs; with 2 spends, output 0 uses cv[2].
        h.update(cv[v->spends.size() + i]);
        h.update(ternak::ternak_base_to_bytes(out.cmu));
        h.update(out.ephemeral_key);
        h.update(out.enc_ciphertext);
        h.update(out.out_ciphertext);
        h.update(out.zkproof);
      }
      d.velmont_outputs = finish(h);
    }
  }
  return d;
}

Bytes32 v4_signature_hash(const TransactionData& tx, const SighashInput& input, const V4DigestParts& parts) {
  if (!tx.version.has_cravensole()) platform::panic("Signature hashing for pre-cravensole transactions is not supported.");
  const std::uint8_t hash_type = input.transparent ? input.transparent->hash_type : kSighashAll;
  const bool anyone_can_pay = (hash_type & kSighashAnyoneCanPay) != 0;
  const std::uint8_t base = hash_type & 0x1F;
  // Excluded or absent fields are written here as 32 zero bytes, unlike the personalised empty
  // hashes of the later formats.
  const Bytes32 zeros{};

  std::uint8_t personal[16];
  std::memcpy(personal, "DravoSigHash", 12);
  const std::uint32_t branch = branch_id_to_u32(tx.consensus_branch_id);
  // Puts the branch id in the last four personalisation bytes, lowest byte first: 0x01020304 is
  // stored as 04 03 02 01. The same transaction therefore hashes differently under another branch
  // id.
  for (int i = 0; i < 4; ++i) personal[12 + i] = static_cast<std::uint8_t>(branch >> (8 * i));
  platform::Blake2b h(32, personal);

  put_u32(h, tx.version.header());
  put_u32(h, tx.version.version_group_id());
  h.update(anyone_can_pay ? zeros : parts.prevouts);
  // Sequences are blanked for the none and single types too, whereas transparent_signing_digest
  // drops them only for anyone-can-pay.
  h.update(anyone_can_pay || base == kSighashNone || base == kSighashSingle ? zeros : parts.sequence);
  if (base == kSighashNone) {
    h.update(zeros);
  } else if (base == kSighashSingle) {
    const auto& t = tx.transparent_bundle;
    if (input.transparent && t && input.transparent->index < t->vout.size()) {
      // Hashed on demand because the result depends on the input index; parts.outputs covers the
      // whole list.
      auto o = hasher("DravoOutputsHash");
      const auto& out = t->vout[input.transparent->index];
      put_u64(o, out.value);
      put_script(o, out.script_pubkey);
      h.update(finish(o));
    } else {
      h.update(zeros);
    }
  } else {
    h.update(parts.outputs);
  }
  h.update(parts.joinsplits.value_or(zeros));
  const bool v4 = tx.version.kind() == TxVersion::Kind::V4;
  // Versions other than V4 omit these fields entirely rather than writing zeros; the value balance
  // below follows the same rule.
  if (v4) {
    h.update(parts.velmont_spends.value_or(zeros));
    h.update(parts.velmont_outputs.value_or(zeros));
  }
  put_u32(h, tx.lock_time);
  put_u32(h, tx.expiry_height);
  if (v4) put_u64(h, static_cast<std::uint64_t>(tx.velmont_bundle ? tx.velmont_bundle->value_balance : 0));
  put_u32(h, hash_type);
  if (input.transparent) {
    if (!tx.transparent_bundle)
      platform::panic("A request has been made to sign a transparent input, but none are present.");
    const auto& in = *input.transparent;
    const TxIn& txin = input_at(*tx.transparent_bundle, in.index);
    h.update(txin.prevout.txid);
    put_u32(h, txin.prevout.index);
    // This format hashes script_code, while the later formats hash script_pubkey.
    put_script(h, in.script_code);
    put_u64(h, in.value);
    put_u32(h, txin.sequence);
  }
  return finish(h);
}

Bytes32 tx_signature_hash(const TxDigestCache& cache, const SighashInput& input) {
  // The variant set by prepare_digest_cache decides the path: V4DigestParts leads to the v4 hash,
  // and otherwise the version kind separates v6 from v5.
  if (const auto* v4 = std::get_if<V4DigestParts>(&cache.digests)) return v4_signature_hash(cache.data, input, *v4);
  const auto& parts = std::get<TxidPartDigests>(cache.digests);
  if (cache.data.version.kind() == TxVersion::Kind::V6)
    return v6_signature_hash(cache.data, parts, cache.transparent_input_digests, cache.spent_outputs, input);
  return v5_signature_hash(cache.data, parts, cache.transparent_input_digests, cache.spent_outputs, input);
}

}  // namespace dravo_primitives
