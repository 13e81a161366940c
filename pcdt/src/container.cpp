// The PCDT container: magic, version and the two body layouts.
#include <algorithm>

#include "compact.hpp"
#include "pcdt/pcdt.hpp"
#include "platform/panic.hpp"

namespace pcdt {
namespace {

using compact::Reader;
using compact::Writer;

constexpr std::array<std::uint8_t, 4> kMagic = {'P', 'C', 'D', 'T'};
constexpr Bytes32 kZero32{};

// ---- shared pieces -------------------------------------------------------------------------------------

void write_u32(Writer& w, std::uint32_t v) { w.varint(v); }
// An absent value is the single byte 00; 300 is 01 AC 02. The varint does not record the width of
// its type, so the field must be read with read_opt_u32(), which fails on a number that needs more
// than 32 bits.
void write_opt_u32(Writer& w, const std::optional<std::uint32_t>& v) {
  compact::write_optional(w, v, [&](std::uint32_t x) { w.varint(x); });
}
void write_opt_u64(Writer& w, const std::optional<std::uint64_t>& v) {
  compact::write_optional(w, v, [&](std::uint64_t x) { w.varint(x); });
}
template <std::size_t N>
void write_opt_array(Writer& w, const std::optional<std::array<std::uint8_t, N>>& v) {
  compact::write_optional(w, v, [&](const std::array<std::uint8_t, N>& a) { w.raw(a); });
}
void write_opt_secret(Writer& w, const std::optional<Secret32>& v) {
  // The secret goes into the output as plain bytes, so an encoded PCDT that carries such a field
  // has to be handled as secret material itself.
  compact::write_optional(w, v, [&](const Secret32& s) { w.raw(s.expose()); });
}
void write_opt_bytes(Writer& w, const std::optional<Bytes>& v) {
  compact::write_optional(w, v, [&](const Bytes& b) { w.bytes(b); });
}
void write_opt_text(Writer& w, const std::optional<std::string>& v) {
  compact::write_optional(w, v, [&](const std::string& s) { w.text(s); });
}
void write_proprietary(Writer& w, const ProprietaryMap& m) {
  compact::write_map(w, m, [&](const std::string& k) { w.text(k); }, [&](const Bytes& v) { w.bytes(v); });
}
template <std::size_t N>
void write_bytes_map(Writer& w, const std::map<std::array<std::uint8_t, N>, Bytes>& m) {
  compact::write_map(w, m, [&](const std::array<std::uint8_t, N>& k) { w.raw(k); }, [&](const Bytes& v) { w.bytes(v); });
}
// The fingerprint has a fixed size and needs no length, while the path starts with its count.
// Three indices below 128 give 03 and three single bytes; an index with its top bit set takes five
// bytes.
void write_derivation(Writer& w, const PcdtDerivation& d) {
  w.raw(d.seed_fingerprint);
  compact::write_list(w, d.derivation_path, [&](std::uint32_t i) { w.varint(i); });
}
void write_opt_derivation(Writer& w, const std::optional<PcdtDerivation>& d) {
  compact::write_optional(w, d, [&](const PcdtDerivation& x) { write_derivation(w, x); });
}
void write_derivation_map(Writer& w, const std::map<Bytes33, PcdtDerivation>& m) {
  compact::write_map(w, m, [&](const Bytes33& k) { w.raw(k); }, [&](const PcdtDerivation& d) { write_derivation(w, d); });
}
void write_opt_witness(Writer& w, const std::optional<PcdtWitness>& v) {
  compact::write_optional(w, v, [&](const PcdtWitness& x) {
    w.varint(x.position);
    // The number of path elements is not written. read_opt_witness() loops over the path of a
    // fresh PcdtWitness, so both sides depend on that type fixing the length, and changing it
    // changes the encoding.
    for (const auto& s : x.path) w.raw(s);
  });
}

std::optional<std::uint32_t> read_opt_u32(Reader& r) {
  return compact::read_optional<std::uint32_t>(r, [&] { return r.u32(); });
}
std::optional<std::uint64_t> read_opt_u64(Reader& r) {
  return compact::read_optional<std::uint64_t>(r, [&] { return r.u64(); });
}
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> read_opt_array(Reader& r) {
  // N cannot be deduced from the arguments, so callers name it, as in read_opt_array<192>(r). A
  // size that differs from the field's does not compile, because std::array types of different
  // lengths do not convert.
  return compact::read_optional<std::array<std::uint8_t, N>>(r, [&] { return r.array<N>(); });
}
std::optional<Secret32> read_opt_secret(Reader& r) {
  // read_optional() is not used here because the bytes pass through the local array b, which has
  // to be wiped. The order matters: Secret32 is built first and b cleared afterwards. The wipe
  // also runs after a failed read, when s stays empty.
  if (!r.presence()) return std::nullopt;
  Bytes32 b = r.array<32>();
  std::optional<Secret32> s;
  if (r.ok()) s.emplace(b);
  platform::secure_wipe(b.data(), b.size());
  return s;
}
std::optional<Bytes> read_opt_bytes(Reader& r) {
  return compact::read_optional<Bytes>(r, [&] { return r.bytes(); });
}
std::optional<std::string> read_opt_text(Reader& r) {
  return compact::read_optional<std::string>(r, [&] { return r.text(); });
}
ProprietaryMap read_proprietary(Reader& r) {
  return compact::read_map<std::string, Bytes>(r, [&] { return r.text(); }, [&] { return r.bytes(); });
}
template <std::size_t N>
std::map<std::array<std::uint8_t, N>, Bytes> read_bytes_map(Reader& r) {
  return compact::read_map<std::array<std::uint8_t, N>, Bytes>(r, [&] { return r.array<N>(); },
                                                               [&] { return r.bytes(); });
}
PcdtDerivation read_derivation(Reader& r) {
  PcdtDerivation d;
  d.seed_fingerprint = r.array<32>();
  d.derivation_path = compact::read_list<std::uint32_t>(r, [&] { return r.u32(); });
  return d;
}
std::optional<PcdtDerivation> read_opt_derivation(Reader& r) {
  return compact::read_optional<PcdtDerivation>(r, [&] { return read_derivation(r); });
}
std::map<Bytes33, PcdtDerivation> read_derivation_map(Reader& r) {
  return compact::read_map<Bytes33, PcdtDerivation>(r, [&] { return r.array<33>(); },
                                                    [&] { return read_derivation(r); });
}
std::optional<PcdtWitness> read_opt_witness(Reader& r) {
  return compact::read_optional<PcdtWitness>(r, [&] {
    PcdtWitness w;
    w.position = r.u32();
    for (auto& s : w.path) s = r.array<32>();
    return w;
  });
}

// ---- Global section --------------------------------------------------------------------------------------

void write_global(Writer& w, const PcdtGlobal& g) {
  // The order of these calls is the format. read_global() must take the same fields in the same
  // order with the same widths, since a field added or swapped on one side shifts everything
  // behind it.
  write_u32(w, g.tx_version);
  write_u32(w, g.version_group_id);
  write_u32(w, g.consensus_branch_id);
  write_opt_u32(w, g.fallback_lock_time);
  write_u32(w, g.expiry_height);
  write_u32(w, g.coin_type);
  w.u8(g.tx_modifiable);
  write_proprietary(w, g.proprietary);
}

PcdtGlobal read_global(Reader& r) {
  PcdtGlobal g;
  g.tx_version = r.u32();
  g.version_group_id = r.u32();
  g.consensus_branch_id = r.u32();
  g.fallback_lock_time = read_opt_u32(r);
  g.expiry_height = r.u32();
  g.coin_type = r.u32();
  g.tx_modifiable = r.u8();
  g.proprietary = read_proprietary(r);
  return g;
}

// ---- transparent section -----------------------------------------------------------------------------------

void write_transparent_input(Writer& w, const PcdtTransparentInput& in) {
  w.raw(in.prevout_txid);
  w.varint(in.prevout_index);
  write_opt_u32(w, in.sequence);
  write_opt_u32(w, in.required_time_lock_time);
  write_opt_u32(w, in.required_height_lock_time);
  write_opt_bytes(w, in.script_sig);
  w.varint(in.value);
  w.bytes(in.script_pubkey);
  write_opt_bytes(w, in.redeem_script);
  write_bytes_map(w, in.partial_signatures);
  w.u8(in.sighash_type);
  write_derivation_map(w, in.key_derivations);
  write_bytes_map(w, in.ripemd160_preimages);
  write_bytes_map(w, in.sha256_preimages);
  write_bytes_map(w, in.hash160_preimages);
  write_bytes_map(w, in.hash256_preimages);
  write_proprietary(w, in.proprietary);
}

PcdtTransparentInput read_transparent_input(Reader& r) {
  PcdtTransparentInput in;
  in.prevout_txid = r.array<32>();
  in.prevout_index = r.u32();
  in.sequence = read_opt_u32(r);
  in.required_time_lock_time = read_opt_u32(r);
  in.required_height_lock_time = read_opt_u32(r);
  in.script_sig = read_opt_bytes(r);
  in.value = r.u64();
  in.script_pubkey = r.bytes();
  in.redeem_script = read_opt_bytes(r);
  in.partial_signatures = read_bytes_map<33>(r);
  in.sighash_type = r.u8();
  in.key_derivations = read_derivation_map(r);
  // The key lengths are named here because the input does not state them. Two maps share length 20
  // and two share 32, so the compiler would not notice if such a pair were swapped; only keeping
  // the order of write_transparent_input() tells them apart.
  in.ripemd160_preimages = read_bytes_map<20>(r);
  in.sha256_preimages = read_bytes_map<32>(r);
  in.hash160_preimages = read_bytes_map<20>(r);
  in.hash256_preimages = read_bytes_map<32>(r);
  in.proprietary = read_proprietary(r);
  return in;
}

void write_transparent_output(Writer& w, const PcdtTransparentOutput& out) {
  w.varint(out.value);
  w.bytes(out.script_pubkey);
  write_opt_bytes(w, out.redeem_script);
  write_derivation_map(w, out.key_derivations);
  write_opt_text(w, out.user_address);
  write_proprietary(w, out.proprietary);
}

PcdtTransparentOutput read_transparent_output(Reader& r) {
  PcdtTransparentOutput out;
  out.value = r.u64();
  out.script_pubkey = r.bytes();
  out.redeem_script = read_opt_bytes(r);
  out.key_derivations = read_derivation_map(r);
  out.user_address = read_opt_text(r);
  out.proprietary = read_proprietary(r);
  return out;
}

// Each list starts with its count, so a bundle without inputs and outputs encodes as 00 00.
// Version 1 needs that, as it always writes the section; version 2 leaves an empty bundle out
// behind a zero presence byte.
void write_transparent(Writer& w, const PcdtTransparentBundle& t) {
  compact::write_list(w, t.inputs, [&](const PcdtTransparentInput& in) { write_transparent_input(w, in); });
  compact::write_list(w, t.outputs, [&](const PcdtTransparentOutput& out) { write_transparent_output(w, out); });
}

PcdtTransparentBundle read_transparent(Reader& r) {
  PcdtTransparentBundle t;
  t.inputs = compact::read_list<PcdtTransparentInput>(r, [&] { return read_transparent_input(r); });
  t.outputs = compact::read_list<PcdtTransparentOutput>(r, [&] { return read_transparent_output(r); });
  return t;
}

// ---- Velmont section ---------------------------------------------------------------------------------------

void write_velmont_spend(Writer& w, const PcdtVelmontSpend& s) {
  w.raw(s.cv);
  w.raw(s.nullifier);
  w.raw(s.rk);
  write_opt_array(w, s.zkproof);
  write_opt_array(w, s.spend_auth_sig);
  write_opt_array(w, s.recipient);
  write_opt_u64(w, s.value);
  write_opt_array(w, s.rcm);
  write_opt_array(w, s.rseed);
  write_opt_array(w, s.rcv);
  compact::write_optional(w, s.proof_generation_key, [&](const PcdtProofGenerationKey& k) {
    w.raw(k.ak);
    w.raw(k.nsk.expose());
  });
  write_opt_witness(w, s.witness);
  write_opt_secret(w, s.alpha);
  write_opt_derivation(w, s.derivation);
  write_opt_secret(w, s.dummy_ask);
  write_proprietary(w, s.proprietary);
}

PcdtVelmontSpend read_velmont_spend(Reader& r) {
  PcdtVelmontSpend s;
  s.cv = r.array<32>();
  s.nullifier = r.array<32>();
  s.rk = r.array<32>();
  s.zkproof = read_opt_array<192>(r);
  s.spend_auth_sig = read_opt_array<64>(r);
  s.recipient = read_opt_array<43>(r);
  s.value = read_opt_u64(r);
  s.rcm = read_opt_array<32>(r);
  s.rseed = read_opt_array<32>(r);
  s.rcv = read_opt_array<32>(r);
  // Done by hand for the same reason as read_opt_secret(): nsk passes through a local array that
  // is wiped once Secret32 has been built from it. The key is stored only if both halves were
  // read, never as half a pair.
  if (r.presence()) {
    PcdtProofGenerationKey k;
    k.ak = r.array<32>();
    Bytes32 nsk = r.array<32>();
    k.nsk = Secret32(nsk);
    platform::secure_wipe(nsk.data(), nsk.size());
    if (r.ok()) s.proof_generation_key = std::move(k);
  }
  s.witness = read_opt_witness(r);
  s.alpha = read_opt_secret(r);
  s.derivation = read_opt_derivation(r);
  s.dummy_ask = read_opt_secret(r);
  s.proprietary = read_proprietary(r);
  return s;
}

void write_velmont_output(Writer& w, const PcdtVelmontOutput& o) {
  w.raw(o.cv);
  w.raw(o.cmu);
  w.raw(o.ephemeral_key);
  w.bytes(o.enc_ciphertext);
  w.bytes(o.out_ciphertext);
  write_opt_array(w, o.zkproof);
  write_opt_array(w, o.recipient);
  write_opt_u64(w, o.value);
  write_opt_array(w, o.rseed);
  write_opt_array(w, o.rcv);
  write_opt_array(w, o.ock);
  write_opt_derivation(w, o.derivation);
  write_opt_text(w, o.user_address);
  write_proprietary(w, o.proprietary);
}

PcdtVelmontOutput read_velmont_output(Reader& r) {
  PcdtVelmontOutput o;
  o.cv = r.array<32>();
  o.cmu = r.array<32>();
  o.ephemeral_key = r.array<32>();
  o.enc_ciphertext = r.bytes();
  o.out_ciphertext = r.bytes();
  o.zkproof = read_opt_array<192>(r);
  o.recipient = read_opt_array<43>(r);
  o.value = read_opt_u64(r);
  o.rseed = read_opt_array<32>(r);
  o.rcv = read_opt_array<32>(r);
  o.ock = read_opt_array<32>(r);
  o.derivation = read_opt_derivation(r);
  o.user_address = read_opt_text(r);
  o.proprietary = read_proprietary(r);
  return o;
}

// Version 1 writes the anchor as a plain array (`v1_anchor`), version 2 as an optional one.
void write_velmont(Writer& w, const PcdtVelmontBundle& v, const Bytes32* v1_anchor) {
  compact::write_list(w, v.spends, [&](const PcdtVelmontSpend& s) { write_velmont_spend(w, s); });
  compact::write_list(w, v.outputs, [&](const PcdtVelmontOutput& o) { write_velmont_output(w, o); });
  // This sum is a signed number in zigzag form: -5 goes out as the byte 09 and 5 as 0A. The action
  // bundles write magnitude and sign separately.
  w.i128z(v.value_sum);
  // A non-null pointer both selects version 1 and supplies the anchor. It may point to zeros that
  // v1_anchors() left for a bundle without an anchor, so v.anchor must not be dereferenced here
  // instead.
  if (v1_anchor) {
    w.raw(*v1_anchor);
  } else {
    write_opt_array(w, v.anchor);
  }
  write_opt_secret(w, v.bsk);
}

PcdtVelmontBundle read_velmont(Reader& r, bool v1) {
  PcdtVelmontBundle v;
  v.spends = compact::read_list<PcdtVelmontSpend>(r, [&] { return read_velmont_spend(r); });
  v.outputs = compact::read_list<PcdtVelmontOutput>(r, [&] { return read_velmont_output(r); });
  v.value_sum = r.i128z();
  v.anchor = v1 ? std::optional<Bytes32>(r.array<32>()) : read_opt_array<32>(r);
  v.bsk = read_opt_secret(r);
  return v;
}

// ---- action sections ---------------------------------------------------------------------------------------
// In version 1 the action's cv_net, the spend's nullifier and rk, and the output's cmx are plain arrays,
// and the note ciphertext a plain byte string.

void write_action_spend(Writer& w, const PcdtActionSpend& s, bool v1) {
  // The version 1 branch dereferences both optionals without a test. serialize() makes that valid
  // by choosing version 1 only after v1_anchors() has checked the actions with v1_action();
  // another caller would have to ensure the same.
  if (v1) {
    w.raw(*s.nullifier);
    w.raw(*s.rk);
  } else {
    write_opt_array(w, s.nullifier);
    write_opt_array(w, s.rk);
  }
  write_opt_array(w, s.spend_auth_sig);
  write_opt_array(w, s.recipient);
  write_opt_u64(w, s.value);
  write_opt_array(w, s.rho);
  write_opt_array(w, s.rseed);
  write_opt_array(w, s.fvk);
  write_opt_witness(w, s.witness);
  write_opt_secret(w, s.alpha);
  write_opt_derivation(w, s.derivation);
  write_opt_secret(w, s.dummy_sk);
  write_proprietary(w, s.proprietary);
}

PcdtActionSpend read_action_spend(Reader& r, bool v1) {
  PcdtActionSpend s;
  if (v1) {
    s.nullifier = r.array<32>();
    s.rk = r.array<32>();
  } else {
    s.nullifier = read_opt_array<32>(r);
    s.rk = read_opt_array<32>(r);
  }
  s.spend_auth_sig = read_opt_array<64>(r);
  s.recipient = read_opt_array<43>(r);
  s.value = read_opt_u64(r);
  s.rho = read_opt_array<32>(r);
  s.rseed = read_opt_array<32>(r);
  s.fvk = read_opt_array<96>(r);
  s.witness = read_opt_witness(r);
  s.alpha = read_opt_secret(r);
  s.derivation = read_opt_derivation(r);
  s.dummy_sk = read_opt_secret(r);
  s.proprietary = read_proprietary(r);
  return s;
}

void write_action_output(Writer& w, const PcdtActionOutput& o, bool v1) {
  if (v1) {
    w.raw(*o.cmx);
  } else {
    write_opt_array(w, o.cmx);
  }
  w.raw(o.ephemeral_key);
  // Version 1 has no place for the variant index, so a MemoOnly ciphertext would lose its kind
  // there. v1_action() therefore sends such a PCDT to version 2.
  if (!v1) w.varint(static_cast<std::uint8_t>(o.enc_ciphertext.kind));
  w.bytes(o.enc_ciphertext.bytes);
  w.bytes(o.out_ciphertext);
  write_opt_array(w, o.recipient);
  write_opt_u64(w, o.value);
  write_opt_array(w, o.rseed);
  write_opt_array(w, o.ock);
  write_opt_derivation(w, o.derivation);
  write_opt_text(w, o.user_address);
  write_proprietary(w, o.proprietary);
}

PcdtActionOutput read_action_output(Reader& r, bool v1) {
  PcdtActionOutput o;
  o.cmx = v1 ? std::optional<Bytes32>(r.array<32>()) : read_opt_array<32>(r);
  o.ephemeral_key = r.array<32>();
  if (!v1) {
    const std::uint32_t kind = r.variant();
    if (r.ok() && kind > 1) {
      r.fail(DecodeFailure::Kind::Custom, "invalid value: note ciphertext variant index " + std::to_string(kind) +
                                              ", expected 0 or 1");
    }
    // write_action_output() emits the enumerator's number, so this mapping requires Complete to be
    // 0 and MemoOnly to be 1. After a failure the kind set here is just a filler, because parse()
    // then returns an error instead.
    o.enc_ciphertext.kind = kind == 1 ? PcdtNoteCiphertext::Kind::MemoOnly : PcdtNoteCiphertext::Kind::Complete;
  }
  o.enc_ciphertext.bytes = r.bytes();
  o.out_ciphertext = r.bytes();
  o.recipient = read_opt_array<43>(r);
  o.value = read_opt_u64(r);
  o.rseed = read_opt_array<32>(r);
  o.ock = read_opt_array<32>(r);
  o.derivation = read_opt_derivation(r);
  o.user_address = read_opt_text(r);
  o.proprietary = read_proprietary(r);
  return o;
}

void write_action(Writer& w, const PcdtAction& a, bool v1) {
  if (v1) {
    w.raw(*a.cv_net);
  } else {
    write_opt_array(w, a.cv_net);
  }
  write_action_spend(w, a.spend, v1);
  write_action_output(w, a.output, v1);
  write_opt_array(w, a.rcv);
}

PcdtAction read_action(Reader& r, bool v1) {
  PcdtAction a;
  a.cv_net = v1 ? std::optional<Bytes32>(r.array<32>()) : read_opt_array<32>(r);
  a.spend = read_action_spend(r, v1);
  a.output = read_action_output(r, v1);
  a.rcv = read_opt_array<32>(r);
  return a;
}

void write_action_bundle(Writer& w, const PcdtActionBundle& b, const Bytes32* v1_anchor) {
  const bool v1 = v1_anchor != nullptr;
  compact::write_list(w, b.actions, [&](const PcdtAction& a) { write_action(w, a, v1); });
  w.u8(b.flags);
  // The sum is a magnitude followed by a sign byte, not a zigzag number: -5 is 05 01 and 5 is 05
  // 00.
  w.varint(b.value_sum.magnitude);
  w.boolean(b.value_sum.negative);
  if (v1) {
    w.raw(*v1_anchor);
  } else {
    write_opt_array(w, b.anchor);
    // Version 1 does not carry this value and its reader sets 0, so v1_anchors() rejects version 1
    // for any other. The version 2 reader accepts 0 and 1.
    w.varint(b.note_version);
  }
  write_opt_bytes(w, b.zkproof);
  write_opt_secret(w, b.bsk);
}

PcdtActionBundle read_action_bundle(Reader& r, bool v1) {
  PcdtActionBundle b;
  b.actions = compact::read_list<PcdtAction>(r, [&] { return read_action(r, v1); });
  b.flags = r.u8();
  b.value_sum.magnitude = r.u64();
  b.value_sum.negative = r.boolean();
  if (v1) {
    // Zeros turn into a missing anchor only when there are no actions. With at least one action
    // they are kept as the anchor that was written.
    const Bytes32 anchor = r.array<32>();
    // A version 1 section without actions wrote zeros for an anchor it did not have.
    if (!(b.actions.empty() && anchor == kZero32)) b.anchor = anchor;
    b.note_version = 0;
  } else {
    b.anchor = read_opt_array<32>(r);
    const std::uint32_t nv = r.variant();
    if (r.ok() && nv > 1) {
      r.fail(DecodeFailure::Kind::Custom,
             "invalid value: note version variant index " + std::to_string(nv) + ", expected 0 or 1");
    }
    b.note_version = static_cast<std::uint8_t>(nv == 1 ? 1 : 0);
  }
  b.zkproof = read_opt_bytes(r);
  b.bsk = read_opt_secret(r);
  return b;
}

// ---- version choice ------------------------------------------------------------------------------------------

// The presence test of the version 2 writer: an all-zero anchor counts as absent.
std::optional<Bytes32> normalised_anchor(const std::optional<Bytes32>& a) {
  // Only the presence tests use the result. A section that is written for another reason keeps its
  // stored anchor, zeros included. The && binds before the ?:, so *a is evaluated only when a
  // holds a value.
  return a && *a == kZero32 ? std::nullopt : a;
}
// One part that differs from an empty bundle is enough to make the section present. A field added
// to the bundle has to be tested here too, or a bundle holding nothing else would be dropped from
// version 2 output without an error.
bool velmont_present(const PcdtVelmontBundle& v) {
  return !v.spends.empty() || !v.outputs.empty() || v.value_sum != 0 || normalised_anchor(v.anchor).has_value() ||
         v.bsk.has_value();
}
// The flags, sum and note version are compared with the given empty bundle, not with zero, because
// each section supplies its own. parse() keeps what a fresh Pcdt holds for an absent section, so
// that value and the empty bundle have to agree.
bool actions_present(const PcdtActionBundle& b, const PcdtActionBundle& empty) {
  return !b.actions.empty() || b.flags != empty.flags || b.value_sum != empty.value_sum ||
         normalised_anchor(b.anchor).has_value() || b.note_version != empty.note_version || b.zkproof.has_value() ||
         b.bsk.has_value();
}

// An action writable in version 1: its required-in-version-1 values present and its ciphertext complete.
bool v1_action(const PcdtAction& a) {
  // The version 1 branches of write_action(), write_action_spend() and write_action_output()
  // dereference exactly these four optionals, so the test and those branches must change together.
  return a.cv_net && a.spend.nullifier && a.spend.rk && a.output.cmx &&
         a.output.enc_ciphertext.kind == PcdtNoteCiphertext::Kind::Complete;
}

struct V1Anchors {
  Bytes32 velmont{};
  Bytes32 tesmara{};
};

// Decides whether version 1 can hold the PCDT; nullopt means version 2. On success it returns the
// anchors to write, which start as zeros. With no Velmont spends and no anchor the zeros stay;
// with one spend and no anchor the answer is nullopt.
std::optional<V1Anchors> v1_anchors(const Pcdt& p) {
  if (p.global.tx_version == 6) return std::nullopt;
  // Version 1 has no harvenel section, so its content would be lost without this test.
  if (!(p.harvenel == PcdtActionBundle::harvenel_empty())) return std::nullopt;
  V1Anchors a;
  if (p.velmont.anchor) {
    a.velmont = *p.velmont.anchor;
  } else if (!p.velmont.spends.empty()) {
    // Outputs do not count here: a bundle with outputs but no spends may lack an anchor and still
    // go into version 1. For tesmara any action requires one.
    return std::nullopt;
  }
  if (p.tesmara.note_version != 0) return std::nullopt;
  if (p.tesmara.anchor) {
    a.tesmara = *p.tesmara.anchor;
  } else if (!p.tesmara.actions.empty()) {
    return std::nullopt;
  }
  if (!std::all_of(p.tesmara.actions.begin(), p.tesmara.actions.end(), v1_action)) return std::nullopt;
  return a;
}

bool first_missing(const std::vector<PcdtAction>& actions, std::string& path) {
  for (const auto& a : actions) {
    if (!a.spend.nullifier) {
      path = "tesmara.actions[].spend.nullifier";
      return true;
    }
    if (!a.spend.rk) {
      path = "tesmara.actions[].spend.rk";
      return true;
    }
  }
  return false;
}

}  // namespace

// Uses the same test as serialize(), so the number agrees with the header that serialize() writes
// for an equal value.
std::uint32_t chosen_version(const Pcdt& pcdt) { return v1_anchors(pcdt) ? 1 : 2; }

platform::Result<Bytes, PcdtSerializeError> serialize(Pcdt pcdt) {
  Bytes out(kMagic.begin(), kMagic.end());
  // Evaluated once, before anything is written, so that the version number and the choice of
  // layout below cannot disagree.
  const auto anchors = v1_anchors(pcdt);
  const std::uint32_t version = anchors ? 1 : 2;
  // The lowest byte goes first, so version 2 is 02 00 00 00. These bytes must be in place before
  // the Writer appends the body, because parse() expects the body at offset 8.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(version >> (8 * i)));
  Writer w(out);
  write_global(w, pcdt.global);
  if (anchors) {
    write_transparent(w, pcdt.transparent);
    write_velmont(w, pcdt.velmont, &anchors->velmont);
    write_action_bundle(w, pcdt.tesmara, &anchors->tesmara);
  } else {
    // From here each of the four sections has its own presence byte. When all are absent, the
    // global fields are followed by 00 00 00 00.
    w.presence(!pcdt.transparent.empty());
    if (!pcdt.transparent.empty()) write_transparent(w, pcdt.transparent);
    const bool velmont = velmont_present(pcdt.velmont);
    w.presence(velmont);
    if (velmont) write_velmont(w, pcdt.velmont, nullptr);
    const bool tesmara = actions_present(pcdt.tesmara, PcdtActionBundle::tesmara_empty());
    w.presence(tesmara);
    if (tesmara) write_action_bundle(w, pcdt.tesmara, nullptr);
    const bool harvenel = actions_present(pcdt.harvenel, PcdtActionBundle::harvenel_empty());
    w.presence(harvenel);
    if (harvenel) write_action_bundle(w, pcdt.harvenel, nullptr);
  }
  return out;
}

platform::Result<Pcdt, PcdtParseError> parse(std::span<const std::uint8_t> bytes) {
  using K = PcdtParseError::Kind;
  // This must come first, since the magic and the version are read without further length checks.
  // Exactly 8 bytes pass here, then fail as Invalid because read_global() finds no input.
  if (bytes.size() < 8) return platform::err(PcdtParseError{K::TooShort, {}, {}, 0});
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return platform::err(PcdtParseError{K::NotPcdt, {}, {}, 0});
  // Each byte is widened to 32 unsigned bits before its shift. A plain byte would be promoted to
  // int, where 0x80 << 24 reaches the sign bit.
  const std::uint32_t version = std::uint32_t{bytes[4]} | std::uint32_t{bytes[5]} << 8 | std::uint32_t{bytes[6]} << 16 |
                                std::uint32_t{bytes[7]} << 24;
  if (version != 1 && version != 2) return platform::err(PcdtParseError{K::UnknownVersion, {}, {}, version});
  Reader r(bytes.subspan(8));
  Pcdt p;
  p.global = read_global(r);
  if (version == 1) {
    p.transparent = read_transparent(r);
    p.velmont = read_velmont(r, true);
    p.tesmara = read_action_bundle(r, true);
  } else {
    // A zero byte leaves the section as the fresh Pcdt has it. After a failure presence() returns
    // false, so the remaining sections are skipped.
    if (r.presence()) p.transparent = read_transparent(r);
    if (r.presence()) p.velmont = read_velmont(r, false);
    if (r.presence()) p.tesmara = read_action_bundle(r, false);
    if (r.presence()) p.harvenel = read_action_bundle(r, false);
  }
  // The section readers do not report errors themselves, so p must not be used before this test.
  // Dereferencing failure() is valid because ok() is false exactly when one is stored.
  if (!r.ok()) return platform::err(PcdtParseError{K::Invalid, *r.failure(), {}, 0});
  // Version 1 stores nullifier and rk as plain arrays, so they can be absent only in version 2.
  // Coming after the ok() test, a damaged encoding is reported as Invalid even if a field is
  // missing too.
  if (version == 2) {
    std::string path;
    if (first_missing(p.tesmara.actions, path) || first_missing(p.harvenel.actions, path)) {
      return platform::err(PcdtParseError{K::MissingRequiredField, {}, path, 0});
    }
  }
  return p;
}

std::string PcdtParseError::to_string() const {
  switch (kind) {
    case Kind::NotPcdt: return "the bytes do not contain a PCDT";
    case Kind::Invalid: return "invalid PCDT encoding: " + failure.text;
    case Kind::MissingRequiredField: return "the PCDT encoding omitted the required field " + path;
    case Kind::TooShort: return "the bytes are too short to contain a PCDT";
    case Kind::UnknownVersion: return "unknown PCDT version " + std::to_string(version);
  }
  // Reached only when no case matches. Having no default label lets compilers warn when a new kind
  // is not handled above.
  return "invalid PCDT error";
}

}  // namespace pcdt
