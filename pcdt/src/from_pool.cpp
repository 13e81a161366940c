/*
 * Turns the pool libraries' in-memory bundles into the matching sections of a Pcdt, and assembles
 * a new Pcdt from a builder's parts. The converters copy field by field, leave an optional field
 * empty where the bundle has none, and panic when a bundle breaks a shape that the section relies
 * on. The one-argument overloads work from the bundle alone. The two-argument ones start from that
 * result and put back what the earlier section said but the bundle does not keep, so code that
 * parsed a section should use them to write it back.
 */
#include "pcdt/from_pool.hpp"

#include <limits>

#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "ternak/scalar.hpp"

namespace pcdt {
namespace {

// Copies a byte vector into an array of exactly N bytes and panics with the given text on any
// other length. The check has to come before the copy, which would write past the end of the array
// if the vector were longer.
template <std::size_t N>
std::array<std::uint8_t, N> fixed(const Bytes& b, const char* what) {
  if (b.size() != N) platform::panic(what);
  std::array<std::uint8_t, N> a{};
  std::copy(b.begin(), b.end(), a.begin());
  return a;
}

// A secret from a temporary encoding, which is wiped.
Secret32 secret(Bytes32 b) {
  Secret32 s(b);
  // The parameter is taken by value, so this clears the function's own copy once the secret holds
  // the bytes. It does not reach a buffer that the caller still keeps.
  platform::secure_wipe(b.data(), b.size());
  return s;
}

// Rebuilds a script from its parsed items. A byte that did not parse as an opcode is written back
// as the single byte stored for it, so a script with bad opcodes survives the conversion.
Bytes script_bytes(const std::vector<dravo_transparent::ParsedItem>& items) {
  Bytes out;
  for (const auto& it : items) {
    if (const auto* op = std::get_if<dravo_transparent::Opcode>(&it.item)) {
      op->write(out);
    } else {
      out.push_back(std::get<dravo_transparent::BadOpcodeKind>(it.item).byte);
    }
  }
  return out;
}

// The transparent library keeps a derivation as the fingerprint then 4-byte little-endian indexes.
PcdtDerivation derivation_from_bytes(const Bytes& b) {
  // A bare 32-byte fingerprint is accepted and gives an empty path; 36 bytes give one index, and
  // 34 bytes panic. The test also keeps the read of b[i + 3] below inside the vector.
  if (b.size() < 32 || (b.size() - 32) % 4 != 0) platform::panic("transparent key derivations are a fingerprint and u32 indexes");
  PcdtDerivation d;
  std::copy_n(b.begin(), 32, d.seed_fingerprint.begin());
  for (std::size_t i = 32; i < b.size(); i += 4) {
    // Widening each byte before the shift keeps a high bit in the last byte out of a signed int.
    // The bytes 2C 00 00 80 become 0x8000002C, whose top bit marks a hardened index.
    d.derivation_path.push_back(std::uint32_t{b[i]} | std::uint32_t{b[i + 1]} << 8 | std::uint32_t{b[i + 2]} << 16 |
                                std::uint32_t{b[i + 3]} << 24);
  }
  return d;
}

// Keys must be 33 bytes long and values must suit derivation_from_bytes, or the conversion panics.
// Source keys are distinct and copied whole, so emplace drops no entry.
std::map<Bytes33, PcdtDerivation> derivations(const std::map<Bytes, Bytes>& m) {
  std::map<Bytes33, PcdtDerivation> out;
  for (const auto& [k, v] : m) out.emplace(fixed<33>(k, "derivation keys are compressed public keys"), derivation_from_bytes(v));
  return out;
}

// Does the same re-keying for maps whose values stay plain bytes. The caller picks N: 33 for
// public keys, 20 or 32 for hashes.
template <std::size_t N>
std::map<std::array<std::uint8_t, N>, Bytes> keyed(const std::map<Bytes, Bytes>& m, const char* what) {
  std::map<std::array<std::uint8_t, N>, Bytes> out;
  for (const auto& [k, v] : m) out.emplace(fixed<N>(k, what), v);
  return out;
}

// Relies on nothing but the two member names used here, so it serves the derivations of both the
// Velmont and the action bundles.
template <class D>
std::optional<PcdtDerivation> derivation_of(const std::optional<D>& d) {
  if (!d) return std::nullopt;
  return PcdtDerivation{d->seed_fingerprint, d->derivation_path};
}

}  // namespace

// Inputs and outputs are appended in bundle order, so an index names the same entry on both sides.
PcdtTransparentBundle transparent_section_from_pool(const dravo_transparent::PcdtTransparentBundle& bundle) {
  PcdtTransparentBundle t;
  for (const auto& in : bundle.inputs) {
    PcdtTransparentInput p;
    p.prevout_txid = in.prevout_txid;
    p.prevout_index = in.prevout_index;
    p.sequence = in.sequence;
    p.required_time_lock_time = in.required_time_lock_time;
    p.required_height_lock_time = in.required_height_lock_time;
    p.script_sig = in.script_sig;
    p.value = in.value;
    // These items may hold a bad opcode, so they go through script_bytes, while the redeem script
    // goes to the library's serializer.
    p.script_pubkey = script_bytes(in.script_pubkey);
    if (in.redeem_script) p.redeem_script = dravo_transparent::serialize_items(*in.redeem_script);
    p.partial_signatures = keyed<33>(in.partial_signatures, "partial signatures are keyed by compressed public keys");
    p.sighash_type = in.sighash_type;
    p.key_derivations = derivations(in.bip32_derivation);
    p.ripemd160_preimages = keyed<20>(in.ripemd160_preimages, "RIPEMD-160 hashes are 20 bytes");
    p.sha256_preimages = keyed<32>(in.sha256_preimages, "SHA-256 hashes are 32 bytes");
    p.hash160_preimages = keyed<20>(in.hash160_preimages, "HASH160 hashes are 20 bytes");
    p.hash256_preimages = keyed<32>(in.hash256_preimages, "HASH256 hashes are 32 bytes");
    p.proprietary = in.proprietary;
    t.inputs.push_back(std::move(p));
  }
  for (const auto& out : bundle.outputs) {
    PcdtTransparentOutput p;
    p.value = out.value;
    p.script_pubkey = dravo_transparent::serialize_items(out.script_pubkey);
    if (out.redeem_script) p.redeem_script = dravo_transparent::serialize_items(*out.redeem_script);
    p.key_derivations = derivations(out.bip32_derivation);
    p.user_address = out.user_address;
    p.proprietary = out.proprietary;
    t.outputs.push_back(std::move(p));
  }
  return t;
}

// Writes the anchor unconditionally, because the bundle's anchor has no empty state. The
// two-argument overload clears it again where the section had none.
PcdtVelmontBundle velmont_section_from_bundle(const velmont_crypto::PcdtBundle& bundle) {
  using velmont_crypto::Rseed;
  PcdtVelmontBundle v;
  v.value_sum = bundle.value_sum.inner();
  v.anchor = ternak::ternak_base_to_bytes(bundle.anchor);
  if (bundle.bsk) v.bsk = secret(bundle.bsk->to_bytes());
  for (const auto& s : bundle.spends) {
    PcdtVelmontSpend p;
    p.cv = velmont_crypto::velmont_value_commitment_to_bytes(s.cv);
    p.nullifier = s.nullifier.bytes;
    p.rk = s.rk.bytes().bytes;
    p.zkproof = s.zkproof;
    if (s.spend_auth_sig) p.spend_auth_sig = s.spend_auth_sig->to_bytes();
    if (s.recipient) p.recipient = velmont_crypto::velmont_payment_address_to_bytes(*s.recipient);
    if (s.value) p.value = s.value->inner();
    // A seed fills exactly one of two fields: the BeforeDrp212 kind is a scalar and goes to rcm,
    // the other kind is stored as its seed bytes in rseed. Which field is set is how the section
    // records the kind.
    if (s.rseed) {
      if (s.rseed->kind == Rseed::Kind::BeforeDrp212) {
        p.rcm = ternak::ternak_scalar_to_bytes(s.rseed->rcm);
      } else {
        p.rseed = s.rseed->seed;
      }
    }
    if (s.rcv) p.rcv = s.rcv->to_bytes();
    if (s.proof_generation_key) {
      p.proof_generation_key =
          PcdtProofGenerationKey{s.proof_generation_key->ak.bytes().bytes,
                                 secret(ternak::ternak_scalar_to_bytes(s.proof_generation_key->nsk))};
    }
    if (s.witness) {
      // The range test must precede the cast, which would silently drop high bits and turn
      // position 4294967296 into 0. The path loop depends on the sibling count tested next.
      if (s.witness->position() > std::numeric_limits<std::uint32_t>::max()) platform::panic("Velmont positions fit in u32");
      if (s.witness->siblings().size() != 32) platform::panic("path is length 32");
      PcdtWitness w;
      w.position = static_cast<std::uint32_t>(s.witness->position());
      for (std::size_t i = 0; i < 32; ++i) w.path[i] = s.witness->siblings()[i].repr;
      p.witness = w;
    }
    if (s.alpha) p.alpha = secret(ternak::ternak_scalar_to_bytes(*s.alpha));
    p.derivation = derivation_of(s.drp32_derivation);
    if (s.dummy_auth_key) p.dummy_ask = secret(velmont_crypto::velmont_ask_to_bytes(*s.dummy_auth_key));
    p.proprietary = s.proprietary;
    v.spends.push_back(std::move(p));
  }
  for (const auto& o : bundle.outputs) {
    PcdtVelmontOutput p;
    p.cv = velmont_crypto::velmont_value_commitment_to_bytes(o.cv);
    p.cmu = o.cmu.to_bytes();
    p.ephemeral_key = o.ephemeral_key;
    p.enc_ciphertext.assign(o.enc_ciphertext.begin(), o.enc_ciphertext.end());
    p.out_ciphertext.assign(o.out_ciphertext.begin(), o.out_ciphertext.end());
    p.zkproof = o.zkproof;
    if (o.recipient) p.recipient = velmont_crypto::velmont_payment_address_to_bytes(*o.recipient);
    if (o.value) p.value = o.value->inner();
    if (o.rseed) {
      // Unlike a spend, an output writes no rcm, so a seed of the older kind has no field to go to
      // and panics instead of passing for a newer one.
      if (o.rseed->kind != Rseed::Kind::AfterDrp212) platform::panic("Velmont outputs are made under the note-seed rule");
      p.rseed = o.rseed->seed;
    }
    if (o.rcv) p.rcv = o.rcv->to_bytes();
    p.ock = o.ock;
    p.derivation = derivation_of(o.drp32_derivation);
    p.user_address = o.user_address;
    p.proprietary = o.proprietary;
    v.outputs.push_back(std::move(p));
  }
  return v;
}

// For writing a bundle back after work on it. Counts are compared but contents are not, so the
// caller must pass the very section that the bundle was parsed from.
PcdtVelmontBundle velmont_section_from_bundle(const velmont_crypto::PcdtBundle& bundle, const PcdtVelmontBundle& section) {
  if (bundle.spends.size() != section.spends.size() || bundle.outputs.size() != section.outputs.size())
    platform::panic("a bundle goes back into the section it was parsed from");
  PcdtVelmontBundle out = velmont_section_from_bundle(bundle);
  // Without this reset, the value held in the bundle would look like an anchor that the section
  // had stated.
  if (!section.anchor) out.anchor.reset();
  return out;
}

// Serves both action pools. Harvenel gets note version 1 and the other pool 0, and that choice
// drives the flag rules, the cross-address bit and the version expected of the notes.
PcdtActionBundle action_section_from_bundle(const tesmara::PcdtActionBundle& bundle) {
  using tesmara::ProtocolVersion;
  const bool harvenel = bundle.bundle_version.value_pool == tesmara::ValuePool::Harvenel;
  const std::uint8_t note_version = harvenel ? 1 : 0;
  const bool version2 = bundle.bundle_version.protocol_version == ProtocolVersion::V3;
  const bool cross = bundle.flags.cross_address_enabled;
  // The library validates its flags against the bundle version when the bundle is made.
  if ((note_version == 1 && !version2) || (note_version == 0 && version2 && cross) ||
      (note_version == 0 && !version2 && !cross)) {
    platform::panic("flags are validated against the bundle version at construction");
  }
  PcdtActionBundle b;
  // The cross-address bit is written for note version 1 alone. For version 0 the check above has
  // already fixed its value, off under V3 and on otherwise, so leaving it out loses nothing.
  b.flags = static_cast<std::uint8_t>((bundle.flags.spends_enabled ? kSpendsEnabled : 0) |
                                      (bundle.flags.outputs_enabled ? kOutputsEnabled : 0) |
                                      (note_version == 1 && version2 && cross ? kCrossAddressEnabled : 0));
  const tesmara::i128 sum = bundle.value_sum.inner();
  // Sign and magnitude are stored apart: a sum of -5 becomes magnitude 5 marked negative, and 0 is
  // written as not negative. The comparison is made in 128 bits because narrowing first would hide
  // an overflow.
  const auto magnitude = static_cast<unsigned __int128>(sum < 0 ? -sum : sum);
  if (magnitude > std::numeric_limits<std::uint64_t>::max()) {
    platform::panic("ValueSum magnitude is in range for u64 by construction");
  }
  b.value_sum = PcdtValueSum{static_cast<std::uint64_t>(magnitude), sum < 0};
  // With a deferred anchor the field stays empty, so the bundle's current value is not passed on
  // as a real one.
  if (!bundle.anchor_deferred) b.anchor = bundle.anchor.to_bytes();
  b.note_version = note_version;
  b.zkproof = bundle.proof;
  if (bundle.binding_signing_key) b.bsk = secret(bundle.binding_signing_key->to_bytes());
  const auto pool_version = harvenel ? tesmara::NoteVersion::V2 : tesmara::NoteVersion::V1;
  // The section states one note version for the whole bundle, so an action with a different one
  // could not be described by it.
  if (!tesmara::pcdt_check_note_versions(bundle.actions, pool_version).ok()) {
    platform::panic("Tesmara PCDT bundle must have a single note version");
  }
  for (const auto& a : bundle.actions) {
    PcdtAction p;
    p.cv_net = a.cv_net.to_bytes();
    if (a.rcv) p.rcv = a.rcv->to_bytes();
    auto& s = p.spend;
    s.nullifier = a.spend.nullifier.to_bytes();
    s.rk = a.spend.rk.bytes().bytes;
    if (a.spend.spend_auth_sig) s.spend_auth_sig = a.spend.spend_auth_sig->to_bytes();
    if (a.spend.recipient) s.recipient = a.spend.recipient->to_raw_bytes();
    if (a.spend.value) s.value = a.spend.value->inner();
    if (a.spend.rho) s.rho = a.spend.rho->to_bytes();
    if (a.spend.rseed) s.rseed = a.spend.rseed->as_bytes();
    if (a.spend.fvk) s.fvk = a.spend.fvk->to_bytes();
    if (a.spend.witness) {
      PcdtWitness w;
      w.position = a.spend.witness->position;
      for (std::size_t i = 0; i < 32; ++i) w.path[i] = a.spend.witness->auth_path[i].to_bytes();
      s.witness = w;
    }
    if (a.spend.alpha) s.alpha = secret(a.spend.alpha->to_bytes());
    s.derivation = derivation_of(a.spend.drp32_derivation);
    if (a.spend.dummy_sk) s.dummy_sk = Secret32(a.spend.dummy_sk->to_bytes());
    s.proprietary = a.spend.proprietary;
    auto& o = p.output;
    o.cmx = a.output.cmx.to_bytes();
    o.ephemeral_key = a.output.encrypted_note.epk_bytes;
    // The full ciphertext is copied from the bundle here; the overload that takes a section
    // restores a memo-only one afterwards.
    o.enc_ciphertext.kind = PcdtNoteCiphertext::Kind::Complete;
    o.enc_ciphertext.bytes.assign(a.output.encrypted_note.enc_ciphertext.begin(),
                                  a.output.encrypted_note.enc_ciphertext.end());
    o.out_ciphertext.assign(a.output.encrypted_note.out_ciphertext.begin(), a.output.encrypted_note.out_ciphertext.end());
    if (a.output.recipient) o.recipient = a.output.recipient->to_raw_bytes();
    if (a.output.value) o.value = a.output.value->inner();
    if (a.output.rseed) o.rseed = a.output.rseed->as_bytes();
    o.ock = a.output.ock;
    o.derivation = derivation_of(a.output.drp32_derivation);
    o.user_address = a.output.user_address;
    o.proprietary = a.output.proprietary;
    b.actions.push_back(std::move(p));
  }
  return b;
}

// Actions are paired with the old section by index, so the bundle must still hold them in the
// order in which they were parsed.
PcdtActionBundle action_section_from_bundle(const tesmara::PcdtActionBundle& bundle, const PcdtActionBundle& section) {
  if (bundle.actions.size() != section.actions.size()) platform::panic("a bundle goes back into the section it was parsed from");
  PcdtActionBundle out = action_section_from_bundle(bundle);
  out.note_version = section.note_version;
  // Zero can carry either sign in a section, but converting from an integer gives the non-negative
  // form. Copying the old sign keeps such a sum unchanged, and a non-zero sum keeps its computed
  // sign.
  if (out.value_sum.magnitude == 0 && section.value_sum.magnitude == 0) out.value_sum.negative = section.value_sum.negative;
  for (std::size_t i = 0; i < out.actions.size(); ++i) {
    const auto& before = section.actions[i];
    auto& a = out.actions[i];
    // The conversion fills these fields whether or not the section had them, so those that were
    // absent are cleared again.
    if (!before.cv_net) a.cv_net.reset();
    if (!before.output.cmx) a.output.cmx.reset();
    if (before.output.enc_ciphertext.kind == PcdtNoteCiphertext::Kind::MemoOnly) a.output.enc_ciphertext = before.output.enc_ciphertext;
  }
  return out;
}

// A pool that the parts lack leaves its section in the default state. The transparent section has
// to be built before the loop below, which derives the modifiable flags from its inputs.
Pcdt pcdt_from_parts(const dravo_primitives::PcdtParts& parts) {
  Pcdt p;
  p.global.tx_version = parts.version.number();
  p.global.version_group_id = parts.version.version_group_id();
  p.global.consensus_branch_id = dravo_primitives::branch_id_to_u32(parts.consensus_branch_id);
  p.global.fallback_lock_time = parts.lock_time;
  p.global.expiry_height = parts.expiry_height;
  p.global.coin_type = parts.params.coin_type();
  dravo_transparent::TransparentBuilder tb{parts.transparent_inputs, parts.transparent_outputs};
  if (auto t = dravo_transparent::build_transparent_pcdt_bundle(tb)) p.transparent = transparent_section_from_pool(*t);
  for (const auto& in : p.transparent.inputs) {
    // The mask drops the anyone-can-pay bit, so 0x03 and 0x83 both count as SIGHASH_SINGLE. One
    // such input is enough to set the flag.
    if ((in.sighash_type & 0x7F) == 3) p.global.tx_modifiable = kHasSighashSingle;
  }
  if (parts.velmont) p.velmont = velmont_section_from_bundle(parts.velmont->first);
  if (parts.tesmara) p.tesmara = action_section_from_bundle(parts.tesmara->first);
  if (parts.harvenel) p.harvenel = action_section_from_bundle(parts.harvenel->first);
  return p;
}

}  // namespace pcdt
