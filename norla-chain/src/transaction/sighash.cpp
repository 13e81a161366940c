/*
 * Computes the hash that a transaction signature commits to, in a v4 form and a v5 form.
 * SigningContext digests the data shared by all inputs once, on construction, and signature_hash
 * then combines those digests with the hash type and the input being signed.
 * compute_transparent_sighash checks a request against the transaction and its previous outputs
 * before it reaches that step. The functions around it differ in how they report a refusal: two
 * panic and the script callback returns nullopt. joinsplit_raw_parts stands apart and cuts the
 * serialized form of a JoinSplit into pieces.
 */
#include "norla_chain/transaction/sighash.hpp"

#include <cstring>

#include "digest_feed.hpp"

namespace norla_chain::transaction {

namespace {

using namespace digest_feed;

// Fills a v4 digest slot that the hash type or an absent part leaves out, so later fields keep
// their position. The v5 path uses empty_digest for this instead.
const Bytes32 kZero{};

bool is_coinbase_list(const TransparentBundle& t) { return t.is_coinbase(); }

}  // namespace

// Digests whatever depends on neither the input nor the hash type, so signing many inputs does not
// rehash the whole transaction each time. A v5 layout fills parts_ and input_digests_ and returns
// early; other versions fill the v4_ members. previous_outputs must be in the order of vin,
// because the same index is later used for both lists.
SigningContext::SigningContext(SharedTransaction tx, std::vector<transparent::Output> previous_outputs)
    : tx_(std::move(tx)), prevouts_(std::move(previous_outputs)) {
  const auto& d = tx_->data();
  if (d.version.has_v5_layout()) {
    parts_ = txid_part_digests(d);
    // This condition must stay in step with the last branch of v5_hash, which dereferences
    // input_digests_ without a test. A coinbase or an empty vin takes another branch there and
    // needs no amounts or scripts.
    if (d.transparent_bundle && !d.transparent_bundle->vin.empty() && !is_coinbase_list(*d.transparent_bundle)) {
      Blake2b amounts = state("ZTxTrAmountsHash");
      Blake2b scripts = state("ZTxTrScriptsHash");
      for (const std::uint64_t v : transparent::output_values_from_library_txouts(prevouts_)) put_u64(amounts, v);
      for (const auto& o : prevouts_) put_bytes_prefixed(scripts, o.lock_script.bytes);
      input_digests_ = std::make_pair(finish(amounts), finish(scripts));
    }
    return;
  }
  // These three are finished even when the transparent bundle is absent or its lists are empty, so
  // they then hold the digest of no data, not zeros.
  Blake2b prevouts = state("DravoPrevoutHash");
  Blake2b sequence = state("DravoSequencHash");
  Blake2b outputs = state("DravoOutputsHash");
  if (const auto& t = d.transparent_bundle) {
    for (const auto& in : t->vin) {
      put(prevouts, in.prevout.hash);
      put_u32(prevouts, in.prevout.index);
      put_u32(sequence, in.sequence);
    }
    for (const auto& o : t->vout) {
      put_u64(outputs, o.value);
      put_bytes_prefixed(outputs, o.script_pubkey);
    }
  }
  v4_prevouts_ = finish(prevouts);
  v4_sequence_ = finish(sequence);
  v4_outputs_ = finish(outputs);
  // An empty list leaves the optional unset, and v4_hash then writes kZero. Finishing an empty
  // state here would give a different value and change the signature hash.
  if (d.mulvec_bundle && !d.mulvec_bundle->joinsplits.empty()) {
    Blake2b h = state("DravoJSplitsHash");
    // The field order is part of the hash and matches the order in joinsplit_raw_parts. The public
    // key follows once, after the last JoinSplit.
    for (const auto& js : d.mulvec_bundle->joinsplits) {
      put_u64(h, js.vpub_old);
      put_u64(h, js.vpub_new);
      put(h, js.anchor);
      for (const auto& n : js.nullifiers) put(h, n);
      for (const auto& c : js.commitments) put(h, c);
      put(h, js.ephemeral_key);
      put(h, js.random_seed);
      for (const auto& m : js.macs) put(h, m);
      h.update(js.proof);
      for (const auto& c : js.ciphertexts) put(h, c);
    }
    put(h, d.mulvec_bundle->joinsplit_pubkey);
    v4_joinsplits_ = finish(h);
  }
  if (d.velmont_bundle && !d.velmont_bundle->shielded_spends.empty()) {
    Blake2b h = state("DravoSSpendsHash");
    for (const auto& s : d.velmont_bundle->shielded_spends) {
      put(h, s.cv);
      put(h, s.anchor);
      put(h, s.nullifier);
      put(h, s.rk);
      put(h, s.zkproof);
    }
    v4_spends_ = finish(h);
  }
  if (d.velmont_bundle && !d.velmont_bundle->shielded_outputs.empty()) {
    Blake2b h = state("DravoSOutputHash");
    for (const auto& o : d.velmont_bundle->shielded_outputs) {
      put(h, o.cv);
      put(h, o.cmu);
      put(h, o.ephemeral_key);
      put(h, o.enc_ciphertext);
      put(h, o.out_ciphertext);
      put(h, o.zkproof);
    }
    v4_outputs_shielded_ = finish(h);
  }
}

// Panics on the Mulvec kind, so callers that cannot rule it out should go through
// compute_transparent_sighash, which returns an error for it first.
Bytes32 SigningContext::signature_hash(const std::optional<TransparentSigInput>& input) const {
  const auto& v = tx_->data().version;
  if (v.kind == TxVersion::Kind::Mulvec) platform::panic("Signature hashing for pre-Cravensole transactions is not supported.");
  return v.has_v5_layout() ? v5_hash(input) : v4_hash(input);
}

// Feeds one running hash in a fixed order: header, shared digests, lock time and expiry, hash
// type, then the input if there is one. Moving or dropping a field changes every signature hash of
// this form.
Bytes32 SigningContext::v4_hash(const std::optional<TransparentSigInput>& input) const {
  const auto& d = tx_->data();
  // Without a transparent input the hash commits to everything, as type 0x01 does.
  const std::uint8_t hash_type = input ? input->hash_type : 0x01;
  const bool acp = (hash_type & 0x80) != 0;
  // The top bit drops the other inputs and the low five bits choose the outputs. For 0x83, acp is
  // true and base is 3. For 0x41, base is 1 as for 0x01, yet the two hashes differ because the
  // full byte is hashed further down.
  const std::uint8_t base = hash_type & 0x1f;
  std::uint8_t personal[16];
  // The personalization is 12 text bytes without a terminator plus the branch id in four
  // little-endian bytes, so 0x01020304 is stored as 04 03 02 01. This ties a signature to one
  // consensus branch.
  std::memcpy(personal, "DravoSigHash", 12);
  const std::uint32_t branch = branch_id_value(d.consensus_branch_id);
  for (int i = 0; i < 4; ++i) personal[12 + i] = static_cast<std::uint8_t>(branch >> (8 * i));
  Blake2b h(32, std::span<const std::uint8_t>(personal, 16));
  put_u32(h, d.version.header());
  put_u32(h, d.version.version_group_id());
  put(h, acp ? kZero : v4_prevouts_);
  // Sequences of other inputs are left out unless all inputs and all outputs are signed. The
  // signed input's own sequence is still added at the end.
  put(h, (acp || base == 0x02 || base == 0x03) ? kZero : v4_sequence_);
  if (base == 0x02) {
    put(h, kZero);
  } else if (base == 0x03) {
    // Commits to the one output at the same index as the input. With two outputs, input 2 has no
    // partner and kZero is written instead.
    if (input && d.transparent_bundle && input->index < d.transparent_bundle->vout.size()) {
      Blake2b one = state("DravoOutputsHash");
      const auto& o = d.transparent_bundle->vout[input->index];
      put_u64(one, o.value);
      put_bytes_prefixed(one, o.script_pubkey);
      put(h, finish(one));
    } else {
      put(h, kZero);
    }
  } else {
    put(h, v4_outputs_);
  }
  put(h, v4_joinsplits_.value_or(kZero));
  // The two shielded slots, and the value balance below, exist for kind V4 alone. Other kinds that
  // get here skip them entirely and do not write zeros.
  if (d.version.kind == TxVersion::Kind::V4) {
    put(h, v4_spends_.value_or(kZero));
    put(h, v4_outputs_shielded_.value_or(kZero));
  }
  put_u32(h, d.lock_time);
  put_u32(h, d.expiry_height);
  if (d.version.kind == TxVersion::Kind::V4)
    put_u64(h, static_cast<std::uint64_t>(d.velmont_bundle ? d.velmont_bundle->value_balance : 0));
  put_u32(h, hash_type);
  // The v4 form commits to script_code, whereas v5_hash uses script_pubkey. The two panics guard
  // direct callers of signature_hash; compute_transparent_sighash has already ruled both cases
  // out.
  if (input) {
    if (!d.transparent_bundle) platform::panic("A request has been made to sign a transparent input, but none are present.");
    if (input->index >= d.transparent_bundle->vin.size()) platform::panic("index out of range");
    const auto& in = d.transparent_bundle->vin[input->index];
    put(h, in.prevout.hash);
    put_u32(h, in.prevout.index);
    put_bytes_prefixed(h, input->script_code);
    put_u64(h, input->value);
    put_u32(h, in.sequence);
  }
  return finish(h);
}

// Rebuilds just the transparent digest for the given input and hash type, then lets txid_root join
// it with the parts stored by the constructor.
Bytes32 SigningContext::v5_hash(const std::optional<TransparentSigInput>& input) const {
  const auto& d = tx_->data();
  Bytes32 transparent;
  const auto& t = d.transparent_bundle;
  if (!t) {
    transparent = empty_digest("ZTxIdTranspaHash");
  } else if (t->vin.empty() || is_coinbase_list(*t)) {
    transparent = transparent_digest(parts_.transparent);
  } else {
    const std::uint8_t hash_type = input ? input->hash_type : 0x01;
    const bool acp = (hash_type & 0x80) != 0;
    const std::uint8_t base = hash_type & 0x1f;
    const auto& p = *parts_.transparent;
    Blake2b h = state("ZTxIdTranspaHash");
    // The hash type goes in first here, as a single byte; v4_hash writes it late and as four
    // bytes.
    h.update(&hash_type, 1);
    // Signing one input alone replaces the four digests that cover all inputs by the empty digest
    // of the same personalization.
    if (acp) {
      put(h, empty_digest("ZTxIdPrevoutHash"));
      put(h, empty_digest("ZTxTrAmountsHash"));
      put(h, empty_digest("ZTxTrScriptsHash"));
      put(h, empty_digest("ZTxIdSequencHash"));
    } else {
      put(h, p.prevouts);
      put(h, input_digests_->first);
      put(h, input_digests_->second);
      put(h, p.sequence);
    }
    if (input && base == 0x02) {
      put(h, empty_digest("ZTxIdOutputsHash"));
    } else if (input && base == 0x03) {
      // The span covers one output in place, without a copy. An index past vout gives the empty
      // digest, although script_sighash_callback refuses that case before it gets here.
      if (input->index < t->vout.size()) put(h, outputs_digest(std::span<const TxOut>(&t->vout[input->index], 1)));
      else put(h, empty_digest("ZTxIdOutputsHash"));
    } else {
      put(h, p.outputs);
    }
    if (input) {
      if (input->index >= t->vin.size()) platform::panic("index out of range");
      const auto& in = t->vin[input->index];
      Blake2b ih = state("Dravo___TxInHash");
      put(ih, in.prevout.hash);
      put_u32(ih, in.prevout.index);
      put_u64(ih, input->value);
      put_bytes_prefixed(ih, input->script_pubkey);
      put_u32(ih, in.sequence);
      put(h, finish(ih));
    } else {
      put(h, empty_digest("Dravo___TxInHash"));
    }
    transparent = finish(h);
  }
  return txid_root(d, parts_, transparent);
}

std::string SighashError::message() const {
  switch (kind) {
    case Kind::PreCravensole: return "Signature hashing for pre-Cravensole transactions is not supported.";
    case Kind::NoPreviousOutput: return "no previous output for transparent input " + std::to_string(index);
    case Kind::NoTransparentPart: return "transparent input " + std::to_string(index) + " of a transaction without transparent inputs";
    case Kind::InvalidPreviousValue: return "the value spent by transparent input " + std::to_string(index) + " is not a valid amount";
    case Kind::NoInput:
      return "transparent input " + std::to_string(index) + " is out of range for " + std::to_string(input_count) + " inputs";
  }
  // Reached only if kind holds a value outside the enumerators. Leaving out a default lets the
  // compiler warn when a new kind has no text.
  return {};
}

// Turns bad requests into errors, so the panics in signature_hash, v4_hash and v5_hash are not
// reached from here. The order of the checks decides which error a caller sees when several apply.
platform::Result<Bytes32, SighashError> compute_transparent_sighash(
    const SigningContext& ctx, std::uint8_t hash_type,
    const std::optional<std::pair<std::size_t, std::vector<std::uint8_t>>>& input) {
  const auto& d = ctx.transaction().data();
  // Versions before Cravensole have no signature hash; refuse them rather than stop the caller.
  if (d.version.kind == TxVersion::Kind::Mulvec) return platform::err(SighashError{SighashError::Kind::PreCravensole, 0, 0});
  // hash_type is ignored on this path, since both forms use 0x01 when there is no input.
  if (!input) return ctx.signature_hash(std::nullopt);
  const std::size_t i = input->first;
  if (i >= ctx.previous_outputs().size()) return platform::err(SighashError{SighashError::Kind::NoPreviousOutput, i, 0});
  if (!d.transparent_bundle) return platform::err(SighashError{SighashError::Kind::NoTransparentPart, i, 0});
  const auto& prev = ctx.previous_outputs()[i];
  // The range test must precede the cast to unsigned below, where -1 would turn into
  // 18446744073709551615.
  if (prev.value.value() < 0 || prev.value.value() > MAX_MONEY)
    return platform::err(SighashError{SighashError::Kind::InvalidPreviousValue, i, 0});
  const std::size_t n = d.transparent_bundle->vin.size();
  // Tested apart from the previous outputs, because the two lists come from different sources and
  // may differ in length.
  if (i >= n) return platform::err(SighashError{SighashError::Kind::NoInput, i, n});
  TransparentSigInput in;
  in.hash_type = hash_type;
  in.index = i;
  in.script_code = input->second;
  in.script_pubkey = prev.lock_script.bytes;
  in.value = static_cast<std::uint64_t>(prev.value.value());
  return ctx.signature_hash(in);
}

// For callers that have already checked the index: any error from compute_transparent_sighash
// becomes a panic.
Bytes32 sighash_with_raw_type(const SigningContext& ctx, std::uint8_t hash_type,
                              const std::optional<std::pair<std::size_t, std::vector<std::uint8_t>>>& input) {
  auto r = compute_transparent_sighash(ctx, hash_type, input);
  if (!r.ok())
    platform::panic(
        "sighash precondition violated: callers must pass an in-bounds input_index when computing a transparent "
        "sighash, and the transaction must contain the transparent input being signed");
  return *r;
}

// The type is checked at its full 32 bits before it is narrowed. 0x101 therefore panics and is not
// cut down to 0x01.
Bytes32 sighash_with_canonical_type(const SigningContext& ctx, std::uint32_t hash_type,
                                    const std::optional<std::pair<std::size_t, std::vector<std::uint8_t>>>& input) {
  switch (hash_type) {
    case 0x01: case 0x02: case 0x03: case 0x81: case 0x82: case 0x83: break;
    default: platform::panic("hash type should be canonical");
  }
  return sighash_with_raw_type(ctx, static_cast<std::uint8_t>(hash_type), input);
}

// Reports any refusal as nullopt and does not panic. A Mulvec transaction ends that way whichever
// branch it takes, because compute_transparent_sighash rejects that kind.
std::optional<Bytes32> script_sighash_callback(const SigningContext& ctx, std::size_t input_index,
                                               std::span<const std::uint8_t> script_code, const ParsedHashType& type) {
  const auto& d = ctx.transaction().data();
  const bool new_style = d.version.has_v5_layout() || (d.version.kind == TxVersion::Kind::Mulvec && d.version.mulvec_number >= 5);
  std::uint8_t byte;
  if (new_style) {
    switch (type.raw) {
      case 0x01: case 0x02: case 0x03: case 0x81: case 0x82: case 0x83: break;
      default: return std::nullopt;
    }
    // In the new style, signing a single output needs an output at the input's index; the older
    // form goes on and hashes kZero in its place.
    if (type.outputs == ParsedHashType::Signed::Single &&
        (!d.transparent_bundle || input_index >= d.transparent_bundle->vout.size()))
      return std::nullopt;
    byte = type.outputs == ParsedHashType::Signed::All ? 0x01 : type.outputs == ParsedHashType::Signed::Single ? 0x03 : 0x02;
    if (type.anyone_can_pay) byte |= 0x80;
  } else {
    // The low byte is kept unmasked, such as 0x41, because v4_hash commits to all of its bits.
    byte = static_cast<std::uint8_t>(type.raw);
  }
  auto r = compute_transparent_sighash(ctx, byte, std::make_pair(input_index, std::vector<std::uint8_t>(script_code.begin(), script_code.end())));
  if (!r.ok()) return std::nullopt;
  return *r;
}

// Serializes the JoinSplit into one buffer and cuts it at fixed offsets. The amounts and anchor
// take 48 bytes, nullifiers and commitments run to 176, the ephemeral key to 208, and the seed and
// macs to 304, where the proof of length l begins.
JoinSplitRawParts joinsplit_raw_parts(const JoinSplit& js) {
  std::vector<std::uint8_t> b;
  auto put64 = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto put = [&](std::span<const std::uint8_t> x) { b.insert(b.end(), x.begin(), x.end()); };
  put64(js.vpub_old);
  put64(js.vpub_new);
  put(js.anchor);
  for (const auto& n : js.nullifiers) put(n);
  for (const auto& c : js.commitments) put(c);
  put(js.ephemeral_key);
  put(js.random_seed);
  for (const auto& m : js.macs) put(m);
  put(js.proof);
  for (const auto& c : js.ciphertexts) put(c);
  const std::size_t l = js.proof.size();
  // The cuts below rely on this exact size. They also assume ciphertexts of 601 bytes, as 905 is
  // 304 + 601. With l = 100, the proof ends at 404 and the second ciphertext starts at 1005.
  if (b.size() != 304 + l + 2 * kMulvecCiphertextSize) platform::panic("writing a JoinSplit to a vec cannot fail");
  JoinSplitRawParts p;
  std::copy(b.begin() + 176, b.begin() + 208, p.ephemeral_key.begin());
  p.proof.assign(b.begin() + 304, b.begin() + 304 + static_cast<std::ptrdiff_t>(l));
  p.ciphertexts[0].assign(b.begin() + 304 + static_cast<std::ptrdiff_t>(l), b.begin() + 905 + static_cast<std::ptrdiff_t>(l));
  p.ciphertexts[1].assign(b.begin() + 905 + static_cast<std::ptrdiff_t>(l), b.end());
  return p;
}

}  // namespace norla_chain::transaction
