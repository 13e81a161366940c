/*
 * Converts transactions between wire bytes and TransactionData, and works out the id while
 * reading. Reading goes through read_with_raw: read_data picks a layout from the version, small
 * readers fill and check one group of fields each, and the id then comes from the raw bytes (older
 * layouts) or from the parsed fields (the version 5 layout). read_chain_transaction puts a size
 * cap and the rules of chain_checks on top. The writers list fields in the order the readers
 * expect, so a change on one side needs the same change on the other.
 */
#include "norla_chain/transaction/serialize.hpp"

#include <cstring>
#include <string>

#include "norla_chain/primitives/field_checks.hpp"
#include "norla_chain/serialization/compact_size.hpp"
#include "norla_chain/serialization/dravo_encoding.hpp"
#include "norla_chain/serialization/dravo_serialize.hpp"
#include "norla_chain/transaction/txid.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "platform/sha256.hpp"

namespace norla_chain::transaction {

namespace {

namespace enc = dravo_encoding;
using primitives::decode_moravi_point_ok_vartime;
using primitives::decode_ternak_point_ok_vartime;
using primitives::is_canonical_bls_scalar;
using primitives::is_canonical_moravi_base;

IoError invalid_data(std::string m) { return IoError(IoErrorKind::InvalidData, std::move(m)); }
IoError invalid_input(std::string m) { return IoError(IoErrorKind::InvalidInput, std::move(m)); }

// ---------------------------------------------------------------- reading

// Passes reads through, feeding every byte to a running SHA-256 (the id of versions 1 to 4) and, when
// asked, keeping a copy (the node layer's version-4 balance rule), for sources that are not in-memory slices.
class HashingReader final : public Reader {
 public:
  HashingReader(Reader& inner, bool record) : inner_(inner), record_(record) {}
  // A read may fill only part of the buffer, so just the first *n bytes are hashed; what lies
  // behind them did not come from the source.
  Result<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
    auto n = inner_.read(out);
    if (n.ok()) take(out.first(*n));
    return n;
  }
  // Nothing is hashed when the inner read fails. The parse stops on that error, so the incomplete
  // digest does not become an id.
  Status<IoError> read_exact(std::span<std::uint8_t> out) override {
    BRELM_TRY_VOID(inner_.read_exact(out));
    take(out);
    return {};
  }
  // SHA-256 of the SHA-256 of every byte read.
  Bytes32 legacy_txid() {
    // Call this after the last read: finalize closes the running hash, and later bytes would be
    // missing from the id.
    const auto once = sha_.finalize();
    return platform::sha256(once);
  }
  // A mutable reference, so that read_with_raw can move the copy out. It stays empty unless record
  // was set.
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  void take(std::span<const std::uint8_t> b) {
    sha_.update(b);
    if (record_) bytes_.insert(bytes_.end(), b.begin(), b.end());
  }
  // Borrowed, not owned: the source must outlive this wrapper.
  Reader& inner_;
  bool record_;
  platform::Sha256 sha_;
  std::vector<std::uint8_t> bytes_;
};

template <std::size_t N>
Status<IoError> read_arr(Reader& r, std::array<std::uint8_t, N>& out) {
  return r.read_exact(out);
}

// Least significant byte first: 04 00 00 80 reads as 0x80000004. Each byte is widened before its
// shift, because a plain uint8_t would be promoted to signed int, which cannot hold a set top bit
// after a shift by 24.
Result<std::uint32_t, IoError> read_u32(Reader& r) {
  std::uint8_t b[4];
  BRELM_TRY_VOID(r.read_exact(b));
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

Result<std::uint64_t, IoError> read_u64(Reader& r) {
  std::uint8_t b[8];
  BRELM_TRY_VOID(r.read_exact(b));
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
  return v;
}

// The bits are read unsigned and reinterpreted as two's complement, so eight 0xFF bytes give -1.
Result<std::int64_t, IoError> read_value_balance(Reader& r) {
  NORLA_TRY(std::uint64_t u, read_u64(r));
  const auto v = static_cast<std::int64_t>(u);
  if (!NegativeAllowed::contains(v)) return platform::err(invalid_data("valueBalance out of range"));
  return v;
}

Result<TxIn, IoError> read_txin(Reader& r) {
  TxIn in;
  BRELM_TRY_VOID(read_arr(r, in.prevout.hash));
  NORLA_TRY(in.prevout.index, read_u32(r));
  NORLA_TRY(in.script_sig, enc::read_byte_vector(r));
  NORLA_TRY(in.sequence, read_u32(r));
  return in;
}

Result<TxOut, IoError> read_txout(Reader& r) {
  TxOut out;
  NORLA_TRY(out.value, read_u64(r));
  // The comparison is unsigned, so a value with its top bit set is refused as too large instead of
  // passing as a negative number.
  if (out.value > static_cast<std::uint64_t>(MAX_MONEY)) return platform::err(invalid_data("value out of range"));
  NORLA_TRY(out.script_pubkey, enc::read_byte_vector(r));
  return out;
}

Status<IoError> read_transparent(Reader& r, std::optional<TransparentBundle>& out) {
  NORLA_TRY(auto vin, enc::read_vector<TxIn>(r, read_txin));
  NORLA_TRY(auto vout, enc::read_vector<TxOut>(r, read_txout));
  // Two empty lists leave the bundle unset; write_transparent turns that back into two zero
  // counts.
  if (!vin.empty() || !vout.empty()) out = TransparentBundle{std::move(vin), std::move(vout)};
  return {};
}

// This reader and the three after it refuse a bad encoding as soon as the field is read. The error
// kinds differ: a bad rk is InvalidData, while a bad cv, anchor or cmu is InvalidInput.
Status<IoError> read_cv(Reader& r, Bytes32& cv) {
  BRELM_TRY_VOID(read_arr(r, cv));
  if (!decode_ternak_point_ok_vartime(cv)) return platform::err(invalid_input("invalid cv"));
  return {};
}
Status<IoError> read_velmont_anchor(Reader& r, Bytes32& a) {
  BRELM_TRY_VOID(read_arr(r, a));
  if (!is_canonical_bls_scalar(a)) return platform::err(invalid_input("base value not a valid field element"));
  return {};
}
Status<IoError> read_velmont_rk(Reader& r, Bytes32& rk) {
  BRELM_TRY_VOID(read_arr(r, rk));
  if (!decode_ternak_point_ok_vartime(rk)) return platform::err(invalid_data("verification key is invalid"));
  return {};
}
Status<IoError> read_cmu(Reader& r, Bytes32& cmu) {
  BRELM_TRY_VOID(read_arr(r, cmu));
  if (!is_canonical_bls_scalar(cmu)) return platform::err(invalid_input("cmu not in field"));
  return {};
}

// Each spend carries its own anchor in this form, so two spends of one transaction may name
// different ones.
Result<SpendDescription, IoError> read_spend_v4(Reader& r) {
  SpendDescription s;
  BRELM_TRY_VOID(read_cv(r, s.cv));
  BRELM_TRY_VOID(read_velmont_anchor(r, s.anchor));
  BRELM_TRY_VOID(read_arr(r, s.nullifier));
  BRELM_TRY_VOID(read_velmont_rk(r, s.rk));
  BRELM_TRY_VOID(read_arr(r, s.zkproof));
  BRELM_TRY_VOID(read_arr(r, s.spend_auth_sig));
  return s;
}

Result<OutputDescription, IoError> read_output_v4(Reader& r) {
  OutputDescription o;
  BRELM_TRY_VOID(read_cv(r, o.cv));
  BRELM_TRY_VOID(read_cmu(r, o.cmu));
  BRELM_TRY_VOID(read_arr(r, o.ephemeral_key));
  BRELM_TRY_VOID(read_arr(r, o.enc_ciphertext));
  BRELM_TRY_VOID(read_arr(r, o.out_ciphertext));
  BRELM_TRY_VOID(read_arr(r, o.zkproof));
  return o;
}

// The result is incomplete: the anchor, proof and signature lie further on in the stream, and
// read_velmont_v5 fills them in.
Result<SpendDescription, IoError> read_spend_v5(Reader& r) {
  SpendDescription s;
  BRELM_TRY_VOID(read_cv(r, s.cv));
  BRELM_TRY_VOID(read_arr(r, s.nullifier));
  BRELM_TRY_VOID(read_velmont_rk(r, s.rk));
  return s;
}

// The proof is still unset on return; read_velmont_v5 reads it after the spend signatures.
Result<OutputDescription, IoError> read_output_v5(Reader& r) {
  OutputDescription o;
  BRELM_TRY_VOID(read_cv(r, o.cv));
  BRELM_TRY_VOID(read_cmu(r, o.cmu));
  BRELM_TRY_VOID(read_arr(r, o.ephemeral_key));
  BRELM_TRY_VOID(read_arr(r, o.enc_ciphertext));
  BRELM_TRY_VOID(read_arr(r, o.out_ciphertext));
  return o;
}

Result<JoinSplit, IoError> read_joinsplit(Reader& r, bool groth) {
  JoinSplit js;
  NORLA_TRY(js.vpub_old, read_u64(r));
  if (js.vpub_old > static_cast<std::uint64_t>(MAX_MONEY)) return platform::err(invalid_data("vpub_old out of range"));
  NORLA_TRY(js.vpub_new, read_u64(r));
  if (js.vpub_new > static_cast<std::uint64_t>(MAX_MONEY)) return platform::err(invalid_data("vpub_new out of range"));
  BRELM_TRY_VOID(read_arr(r, js.anchor));
  for (auto& n : js.nullifiers) BRELM_TRY_VOID(read_arr(r, n));
  for (auto& c : js.commitments) BRELM_TRY_VOID(read_arr(r, c));
  BRELM_TRY_VOID(read_arr(r, js.ephemeral_key));
  BRELM_TRY_VOID(read_arr(r, js.random_seed));
  for (auto& m : js.macs) BRELM_TRY_VOID(read_arr(r, m));
  // read_exact fills just the span it is given, so the vector needs its final size first. The
  // length is not in the stream: it follows from groth, which read_data derives from the version.
  js.proof.resize(groth ? kGrothProofSize : kPhgrProofSize);
  BRELM_TRY_VOID(r.read_exact(js.proof));
  for (auto& c : js.ciphertexts) BRELM_TRY_VOID(read_arr(r, c));
  return js;
}

Status<IoError> read_mulvec(Reader& r, bool groth, std::optional<MulvecBundle>& out) {
  NORLA_TRY(auto joinsplits, enc::read_vector<JoinSplit>(r, [groth](Reader& rr) { return read_joinsplit(rr, groth); }));
  // Without JoinSplits the stream holds neither key nor signature, so stopping after the count
  // leaves the reader at the next field.
  if (joinsplits.empty()) return {};
  MulvecBundle b;
  b.joinsplits = std::move(joinsplits);
  BRELM_TRY_VOID(read_arr(r, b.joinsplit_pubkey));
  BRELM_TRY_VOID(read_arr(r, b.joinsplit_sig));
  out = std::move(b);
  return {};
}

// The two points (cv_net, rk) must decode and the two field elements (nf, cmx) must be canonical,
// while the ephemeral key and ciphertexts are taken as they come. spend_auth_sig stays unset until
// read_action_bundle reaches the signatures.
Result<Action, IoError> read_action(Reader& r) {
  Action a;
  BRELM_TRY_VOID(read_arr(r, a.cv_net));
  if (!decode_moravi_point_ok_vartime(a.cv_net))
    return platform::err(invalid_input("invalid Moravi point for value commitment"));
  BRELM_TRY_VOID(read_arr(r, a.nf));
  if (!is_canonical_moravi_base(a.nf)) return platform::err(invalid_input("invalid Moravi point for nullifier"));
  BRELM_TRY_VOID(read_arr(r, a.rk));
  if (!decode_moravi_point_ok_vartime(a.rk)) return platform::err(invalid_input("invalid verification key"));
  BRELM_TRY_VOID(read_arr(r, a.cmx));
  if (!is_canonical_moravi_base(a.cmx)) return platform::err(invalid_input("invalid Moravi base for field cmx"));
  BRELM_TRY_VOID(read_arr(r, a.ephemeral_key));
  BRELM_TRY_VOID(read_arr(r, a.enc_ciphertext));
  BRELM_TRY_VOID(read_arr(r, a.out_ciphertext));
  return a;
}

// Bundle version of an action pool under a branch; 0 when the pool is not allowed there.
std::uint8_t action_bundle_version(ActionPool pool, BranchId branch) {
  using B = BranchId;
  // Tesmara gives 1 under Nu6_1, 2 under Nu6_2 and 3 under Nu7; Harvenel gives 0, 0 and 3. A
  // branch not listed refuses both pools, so a new branch must be added here before its bundles
  // can be read.
  switch (branch) {
    case B::Nu5:
    case B::Nu6:
    case B::Nu6_1: return pool == ActionPool::Tesmara ? 1 : 0;
    case B::Nu6_2: return pool == ActionPool::Tesmara ? 2 : 0;
    case B::Nu6_3:
    case B::Nu7: return 3;
    default: return 0;
  }
}

Status<IoError> read_action_bundle(Reader& r, ActionPool pool, BranchId branch, std::optional<ActionBundle>& out) {
  NORLA_TRY(auto actions, enc::read_vector<Action>(r, read_action));
  if (actions.empty()) return {};
  // Looked up only after the empty return: a zero count is accepted under any branch, and only
  // real actions need a pool that the branch allows.
  const std::uint8_t version = action_bundle_version(pool, branch);
  if (version == 0)
    return platform::err(invalid_data(
        "Tesmara-protocol bundles may not be present in this transaction version under the transaction's consensus "
        "branch ID"));
  std::uint8_t fb = 0;
  BRELM_TRY_VOID(r.read_exact({&fb, 1}));
  // Bits 0 to 2 are the only ones known, and bit 2 is for Harvenel alone: 7 passes there but fails
  // for Tesmara, and 8 fails for both.
  if (fb >= 8 || (pool == ActionPool::Tesmara && (fb & 4))) return platform::err(invalid_input("invalid Tesmara flags"));
  // Only version 3 reads the third flag from its bit; versions 1 and 2 take it as true. A Tesmara
  // byte of 3 therefore gives true, true, true under Nu5 but true, true, false under Nu6_3.
  Flags flags{(fb & 1) != 0, (fb & 2) != 0, version == 3 ? (fb & 4) != 0 : true};
  NORLA_TRY(std::int64_t value_balance, read_value_balance(r));
  Bytes32 anchor;
  BRELM_TRY_VOID(read_arr(r, anchor));
  if (!is_canonical_moravi_base(anchor)) return platform::err(invalid_input("invalid Tesmara anchor"));
  NORLA_TRY(auto proof, enc::read_byte_vector(r));
  // The signatures form one run after the proof, in action order, so they are matched to their
  // actions by position.
  for (auto& a : actions) BRELM_TRY_VOID(read_arr(r, a.spend_auth_sig));
  Bytes64 binding;
  BRELM_TRY_VOID(read_arr(r, binding));
  auto b = ActionBundle::from_parts(std::move(actions), flags, value_balance, anchor, std::move(proof), binding, pool,
                                    version);
  if (!b) return platform::err(invalid_data("bundle flags are not valid for the bundle version"));
  out = std::move(*b);
  return {};
}

Status<IoError> read_velmont_v5(Reader& r, std::optional<VelmontBundle>& out) {
  NORLA_TRY(auto spends, enc::read_vector<SpendDescription>(r, read_spend_v5));
  NORLA_TRY(auto outputs, enc::read_vector<OutputDescription>(r, read_output_v5));
  if (spends.empty() && outputs.empty()) return {};
  VelmontBundle b;
  NORLA_TRY(b.value_balance, read_value_balance(r));
  // One anchor serves all spends and is in the stream only if there is a spend. It is copied into
  // each of them, so that code handling a SpendDescription finds it in the same place as in
  // version 4.
  if (!spends.empty()) {
    Bytes32 anchor;
    BRELM_TRY_VOID(read_velmont_anchor(r, anchor));
    for (auto& s : spends) s.anchor = anchor;
  }
  // Proofs and signatures come in separate runs. Two spends and one output read as spend proof,
  // spend proof, signature, signature, output proof, and then the binding signature.
  for (auto& s : spends) BRELM_TRY_VOID(read_arr(r, s.zkproof));
  for (auto& s : spends) BRELM_TRY_VOID(read_arr(r, s.spend_auth_sig));
  for (auto& o : outputs) BRELM_TRY_VOID(read_arr(r, o.zkproof));
  BRELM_TRY_VOID(read_arr(r, b.binding_sig));
  b.shielded_spends = std::move(spends);
  b.shielded_outputs = std::move(outputs);
  out = std::move(b);
  return {};
}

Result<TxVersion, IoError> read_version(Reader& r) {
  NORLA_TRY(std::uint32_t header, read_u32(r));
  // The top bit tells two header forms apart. Without it the whole word is the version and no
  // group id follows, so 02 00 00 00 is version 2. With it, 0x80000005 means version 5, and the
  // next word must be the group id belonging to that version.
  if ((header & 0x80000000u) == 0) {
    if (header == 0) return platform::err(invalid_data("Unknown transaction format"));
    return TxVersion::mulvec(header);
  }
  NORLA_TRY(std::uint32_t group, read_u32(r));
  const std::uint32_t n = header & 0x7FFFFFFFu;
  if (n == 3 && group == kV3GroupId) return TxVersion::v3();
  if (n == 4 && group == kV4GroupId) return TxVersion::v4();
  if (n == 5 && group == kV5GroupId) return TxVersion::v5();
  if (n == 6 && group == kV6GroupId) return TxVersion::v6();
  return platform::err(invalid_data("Unknown transaction format"));
}

Result<TransactionData, IoError> read_data(Reader& r, BranchId branch) {
  TransactionData tx;
  NORLA_TRY(tx.version, read_version(r));
  const TxVersion v = tx.version;
  // This layout names its own consensus branch, so the branch argument is not used. The id must be
  // a known one, because the action pools below are judged by it.
  if (v.has_v5_layout()) {
    NORLA_TRY(std::uint32_t b, read_u32(r));
    auto id = parameters::branch_id_from_u32(b);
    if (!id) {
      // Eight hex digits and the terminating zero.
      char hex[9];
      std::snprintf(hex, sizeof hex, "%08x", b);
      return platform::err(invalid_data(std::string("invalid consensus branch id 0x") + hex));
    }
    tx.consensus_branch_id = *id;
    NORLA_TRY(tx.lock_time, read_u32(r));
    NORLA_TRY(tx.expiry_height, read_u32(r));
    BRELM_TRY_VOID(read_transparent(r, tx.transparent_bundle));
    BRELM_TRY_VOID(read_velmont_v5(r, tx.velmont_bundle));
    BRELM_TRY_VOID(read_action_bundle(r, ActionPool::Tesmara, tx.consensus_branch_id, tx.tesmara_bundle));
    if (v.has_harvenel())
      BRELM_TRY_VOID(read_action_bundle(r, ActionPool::Harvenel, tx.consensus_branch_id, tx.harvenel_bundle));
    return tx;
  }
  // The older layouts carry no branch id, so the caller's choice is recorded.
  tx.consensus_branch_id = branch;
  BRELM_TRY_VOID(read_transparent(r, tx.transparent_bundle));
  NORLA_TRY(tx.lock_time, read_u32(r));
  if (v.is_cravensole_form()) {
    NORLA_TRY(tx.expiry_height, read_u32(r));
  }
  // Kept in locals because the binding signature that completes the bundle comes last, behind the
  // JoinSplits.
  std::vector<SpendDescription> spends;
  std::vector<OutputDescription> outputs;
  std::int64_t value_balance = 0;
  if (v.has_v4_velmont()) {
    NORLA_TRY(value_balance, read_value_balance(r));
    NORLA_TRY(spends, enc::read_vector<SpendDescription>(r, read_spend_v4));
    NORLA_TRY(outputs, enc::read_vector<OutputDescription>(r, read_output_v4));
  }
  if (v.has_mulvec()) BRELM_TRY_VOID(read_mulvec(r, v.has_groth_joinsplits(), tx.mulvec_bundle));
  // With both lists empty no binding signature is read and no bundle is made, so value_balance is
  // dropped here. For version 4, chain_checks gets it back from the raw bytes.
  if (v.has_v4_velmont() && (!spends.empty() || !outputs.empty())) {
    VelmontBundle b;
    b.value_balance = value_balance;
    b.shielded_spends = std::move(spends);
    b.shielded_outputs = std::move(outputs);
    BRELM_TRY_VOID(read_arr(r, b.binding_sig));
    tx.velmont_bundle = std::move(b);
  }
  return tx;
}

Hash legacy_txid(std::span<const std::uint8_t> raw) { return Hash{platform::sha256d(raw)}; }

// Reads one transaction and hands out the bytes it consumed (for the node's version-4 balance rule). Over
// an in-memory slice the bytes are a view of the slice, and the id of versions 1 to 4 is hashed from that
// view (the bytes a running hash would see); otherwise the id is hashed while reading, and the bytes are
// recorded into `storage` only when `record` is set.
Result<Transaction, IoError> read_with_raw(Reader& r, BranchId branch, std::span<const std::uint8_t>& raw,
                                           std::vector<std::uint8_t>& storage, bool record) {
  if (SliceReader* s = r.as_slice()) {
    // The slice may already be partly read. If the parse starts at 80 and ends at 330, raw is the
    // 250 bytes from 80 on, and only those are hashed.
    const std::size_t start = s->position();
    NORLA_TRY(auto data, read_data(*s, branch));
    raw = s->data().subspan(start, s->position() - start);
    // The id must be computed before data is moved into the Transaction on the next line.
    const Hash id = data.version.has_v5_layout() ? Hash{txid_digest(data)} : legacy_txid(raw);
    return Transaction(id, std::move(data));
  }
  HashingReader rec(r, record);
  NORLA_TRY(auto data, read_data(rec, branch));
  storage = std::move(rec.bytes());
  // Set after the move, so that raw points into the caller's storage and not into the wrapper's
  // buffer, which ends with this function. Without record, raw is empty. The caller must keep
  // storage alive and unchanged while it uses raw.
  raw = storage;
  const Hash id = data.version.has_v5_layout() ? Hash{txid_digest(data)} : Hash{rec.legacy_txid()};
  return Transaction(id, std::move(data));
}

// ---------------------------------------------------------------- writing

Status<IoError> write_txin(Writer& w, const TxIn& in) {
  BRELM_TRY_VOID(w.write_all(in.prevout.hash));
  BRELM_TRY_VOID(w.write_u32_le(in.prevout.index));
  BRELM_TRY_VOID(enc::write_byte_vector(w, in.script_sig));
  return w.write_u32_le(in.sequence);
}
Status<IoError> write_txout(Writer& w, const TxOut& out) {
  BRELM_TRY_VOID(w.write_u64_le(out.value));
  return enc::write_byte_vector(w, out.script_pubkey);
}

// A missing bundle is written as two zero counts, not skipped, because read_transparent expects
// both. The static empty lists let the references bind without copying a vector.
Status<IoError> write_transparent(Writer& w, const std::optional<TransparentBundle>& t) {
  static const std::vector<TxIn> kNoIn;
  static const std::vector<TxOut> kNoOut;
  const auto& vin = t ? t->vin : kNoIn;
  const auto& vout = t ? t->vout : kNoOut;
  BRELM_TRY_VOID(enc::write_vector<TxIn>(w, vin, write_txin));
  return enc::write_vector<TxOut>(w, vout, write_txout);
}

Status<IoError> write_joinsplit(Writer& w, const JoinSplit& js) {
  BRELM_TRY_VOID(w.write_u64_le(js.vpub_old));
  BRELM_TRY_VOID(w.write_u64_le(js.vpub_new));
  BRELM_TRY_VOID(w.write_all(js.anchor));
  for (const auto& n : js.nullifiers) BRELM_TRY_VOID(w.write_all(n));
  for (const auto& c : js.commitments) BRELM_TRY_VOID(w.write_all(c));
  BRELM_TRY_VOID(w.write_all(js.ephemeral_key));
  BRELM_TRY_VOID(w.write_all(js.random_seed));
  for (const auto& m : js.macs) BRELM_TRY_VOID(w.write_all(m));
  // The proof goes out without a length, so it must already have the size that read_joinsplit
  // derives from the version; otherwise the ciphertexts after it would be read from the wrong
  // place.
  BRELM_TRY_VOID(w.write_all(js.proof));
  for (const auto& c : js.ciphertexts) BRELM_TRY_VOID(w.write_all(c));
  return {};
}

Status<IoError> write_spend_v4(Writer& w, const SpendDescription& s) {
  BRELM_TRY_VOID(w.write_all(s.cv));
  BRELM_TRY_VOID(w.write_all(s.anchor));
  BRELM_TRY_VOID(w.write_all(s.nullifier));
  BRELM_TRY_VOID(w.write_all(s.rk));
  BRELM_TRY_VOID(w.write_all(s.zkproof));
  return w.write_all(s.spend_auth_sig);
}
Status<IoError> write_output_v4(Writer& w, const OutputDescription& o) {
  BRELM_TRY_VOID(w.write_all(o.cv));
  BRELM_TRY_VOID(w.write_all(o.cmu));
  BRELM_TRY_VOID(w.write_all(o.ephemeral_key));
  BRELM_TRY_VOID(w.write_all(o.enc_ciphertext));
  BRELM_TRY_VOID(w.write_all(o.out_ciphertext));
  return w.write_all(o.zkproof);
}
Status<IoError> write_spend_v5(Writer& w, const SpendDescription& s) {
  BRELM_TRY_VOID(w.write_all(s.cv));
  BRELM_TRY_VOID(w.write_all(s.nullifier));
  return w.write_all(s.rk);
}
Status<IoError> write_output_v5(Writer& w, const OutputDescription& o) {
  BRELM_TRY_VOID(w.write_all(o.cv));
  BRELM_TRY_VOID(w.write_all(o.cmu));
  BRELM_TRY_VOID(w.write_all(o.ephemeral_key));
  BRELM_TRY_VOID(w.write_all(o.enc_ciphertext));
  return w.write_all(o.out_ciphertext);
}

Status<IoError> write_velmont_v5(Writer& w, const std::optional<VelmontBundle>& v) {
  if (!v) {
    BRELM_TRY_VOID(enc::write_compact_size(w, 0));
    return enc::write_compact_size(w, 0);
  }
  BRELM_TRY_VOID(enc::write_vector<SpendDescription>(w, v->shielded_spends, write_spend_v5));
  BRELM_TRY_VOID(enc::write_vector<OutputDescription>(w, v->shielded_outputs, write_output_v5));
  // A bundle that is present but empty ends here, with the same two zero counts as a missing one.
  // read_velmont_v5 also stops at that point.
  if (v->shielded_spends.empty() && v->shielded_outputs.empty()) return {};
  BRELM_TRY_VOID(w.write_i64_le(v->value_balance));
  // Only the first spend's anchor is written, so all spends in this layout have to share it.
  // read_velmont_v5 builds them that way.
  if (!v->shielded_spends.empty()) BRELM_TRY_VOID(w.write_all(v->shielded_spends.front().anchor));
  for (const auto& s : v->shielded_spends) BRELM_TRY_VOID(w.write_all(s.zkproof));
  for (const auto& s : v->shielded_spends) BRELM_TRY_VOID(w.write_all(s.spend_auth_sig));
  for (const auto& o : v->shielded_outputs) BRELM_TRY_VOID(w.write_all(o.zkproof));
  return w.write_all(v->binding_sig);
}

Status<IoError> write_action_bundle(Writer& w, const std::optional<ActionBundle>& b) {
  if (!b) return enc::write_compact_size(w, 0);
  BRELM_TRY_VOID(enc::write_compact_size(w, b->actions().size()));
  for (const auto& a : b->actions()) {
    BRELM_TRY_VOID(w.write_all(a.cv_net));
    BRELM_TRY_VOID(w.write_all(a.nf));
    BRELM_TRY_VOID(w.write_all(a.rk));
    BRELM_TRY_VOID(w.write_all(a.cmx));
    BRELM_TRY_VOID(w.write_all(a.ephemeral_key));
    BRELM_TRY_VOID(w.write_all(a.enc_ciphertext));
    BRELM_TRY_VOID(w.write_all(a.out_ciphertext));
  }
  BRELM_TRY_VOID(w.write_u8(b->flags_byte()));
  BRELM_TRY_VOID(w.write_i64_le(b->value_balance()));
  BRELM_TRY_VOID(w.write_all(b->anchor()));
  BRELM_TRY_VOID(enc::write_byte_vector(w, b->proof()));
  // Left out of the loop above because the signatures follow the proof as one run; they must keep
  // the order of the actions.
  for (const auto& a : b->actions()) BRELM_TRY_VOID(w.write_all(a.spend_auth_sig));
  return w.write_all(b->binding_sig());
}

// Version 3 is the one action_bundle_version assigns under Nu6_3 and Nu7. A missing bundle passes
// the test and becomes a zero count.
Status<IoError> write_v6_action_bundle(Writer& w, const std::optional<ActionBundle>& b) {
  if (b && b->bundle_version() != 3) return platform::err(invalid_input("v6 Tesmara bundles require tesmara_v3 or harvenel_v3"));
  return write_action_bundle(w, b);
}

}  // namespace

// Fields go to the writer as they are reached, so a refusal further down, such as the one for
// Velmont data in a version without it, leaves the earlier fields already written. On error the
// output has to be discarded.
Status<IoError> write_transaction(const TransactionData& tx, Writer& w) {
  const TxVersion v = tx.version;
  if (v.has_v5_layout()) {
    if (tx.mulvec_bundle)
      return platform::err(invalid_input(v.has_harvenel()
                                             ? "Mulvec components cannot be present when serializing to V6 or later transaction formats."
                                             : "Mulvec components cannot be present when serializing to the V5 transaction format."));
    BRELM_TRY_VOID(w.write_u32_le(v.header()));
    BRELM_TRY_VOID(w.write_u32_le(v.version_group_id()));
    BRELM_TRY_VOID(w.write_u32_le(branch_id_value(tx.consensus_branch_id)));
    BRELM_TRY_VOID(w.write_u32_le(tx.lock_time));
    BRELM_TRY_VOID(w.write_u32_le(tx.expiry_height));
    BRELM_TRY_VOID(write_transparent(w, tx.transparent_bundle));
    BRELM_TRY_VOID(write_velmont_v5(w, tx.velmont_bundle));
    // Version 5 ends with the Tesmara part. The form with Harvenel goes on to write both pools,
    // each at least as a zero count, because read_data looks for both.
    if (!v.has_harvenel()) return write_action_bundle(w, tx.tesmara_bundle);
    BRELM_TRY_VOID(write_v6_action_bundle(w, tx.tesmara_bundle));
    return write_v6_action_bundle(w, tx.harvenel_bundle);
  }
  if (tx.tesmara_bundle)
    return platform::err(invalid_input("Tesmara components cannot be present when serializing to the V4 transaction format."));
  BRELM_TRY_VOID(w.write_u32_le(v.header()));
  if (v.is_cravensole_form()) BRELM_TRY_VOID(w.write_u32_le(v.version_group_id()));
  BRELM_TRY_VOID(write_transparent(w, tx.transparent_bundle));
  BRELM_TRY_VOID(w.write_u32_le(tx.lock_time));
  if (v.is_cravensole_form()) BRELM_TRY_VOID(w.write_u32_le(tx.expiry_height));
  if (v.has_v4_velmont()) {
    static const std::vector<SpendDescription> kNoSpends;
    static const std::vector<OutputDescription> kNoOutputs;
    const auto& vb = tx.velmont_bundle;
    // The balance and both counts are written even without a bundle. The zero used then is the
    // value check_v4_balance demands when the bytes are read back.
    BRELM_TRY_VOID(w.write_i64_le(vb ? vb->value_balance : 0));
    BRELM_TRY_VOID(enc::write_vector<SpendDescription>(w, vb ? vb->shielded_spends : kNoSpends, write_spend_v4));
    BRELM_TRY_VOID(enc::write_vector<OutputDescription>(w, vb ? vb->shielded_outputs : kNoOutputs, write_output_v4));
  } else if (tx.velmont_bundle) {
    return platform::err(invalid_input("Velmont components may not be present if Velmont is not active."));
  }
  if (!v.has_mulvec()) return {};
  if (!tx.mulvec_bundle) {
    BRELM_TRY_VOID(enc::write_compact_size(w, 0));
  } else {
    BRELM_TRY_VOID(enc::write_vector<JoinSplit>(w, tx.mulvec_bundle->joinsplits, write_joinsplit));
    BRELM_TRY_VOID(w.write_all(tx.mulvec_bundle->joinsplit_pubkey));
    BRELM_TRY_VOID(w.write_all(tx.mulvec_bundle->joinsplit_sig));
  }
  // This must stay behind the JoinSplit part, where read_data expects the binding signature.
  if (v.has_v4_velmont() && tx.velmont_bundle) BRELM_TRY_VOID(w.write_all(tx.velmont_bundle->binding_sig));
  return {};
}

Result<std::uint64_t, IoError> serialized_size(const TransactionData& tx) {
  // Runs the real writer against a counter, so the size follows the layout by itself. A
  // transaction that write_transaction refuses gives its error instead of a size.
  SizeCounter c;
  BRELM_TRY_VOID(write_transaction(tx, c));
  return c.count();
}

SerializedTransaction transaction_to_bytes(const Transaction& tx) {
  VecWriter w;
  // A refusal by write_transaction panics as well, not just a failed write: version 5 data holding
  // a Mulvec bundle would end here. Callers need a transaction whose parts fit its version.
  if (!write_transaction(tx.data(), w).ok()) platform::panic("Writing to a `Vec` should never fail");
  return SerializedTransaction(w.take());
}

// Applies the checks of the format alone; the rules in chain_checks are not run. Nothing here
// looks at the raw bytes, so they are not recorded.
Result<Transaction, IoError> read_transaction(Reader& r, BranchId branch) {
  std::span<const std::uint8_t> raw;
  std::vector<std::uint8_t> storage;
  return read_with_raw(r, branch, raw, storage, false);
}

namespace {

// Version 4 without Velmont data: the skipped valueBalance field must be zero.
Status<SerializationError> check_v4_balance(const Transaction& tx, std::span<const std::uint8_t> raw) {
  // The balance comes back unsigned, which is enough because only zero matters: -1 arrives as 2^64
  // - 1 and is refused. No value at all, as when raw is too short, counts as a pass.
  const auto balance = velmont_value_balance_from_tail(raw, tx);
  if (balance && *balance != 0) return platform::err(SerializationError::bad_transaction_balance());
  return {};
}

// Runs the rules that need the whole transaction. It takes the transaction by value and hands it
// back on success, while raw is only a view and must stay alive during the call.
Result<Transaction, SerializationError> chain_checks(Transaction tx, std::span<const std::uint8_t> raw) {
  const auto& d = tx.data();
  if (d.version.kind == TxVersion::Kind::V6 && !branch_at_least_nu6_3(d.consensus_branch_id))
    return platform::err(SerializationError::parse("v6 transaction must have a NU6.3 or later consensus branch ID"));
  if (d.transparent_bundle) {
    const auto genesis = transparent::genesis_coinbase_script();
    for (const auto& in : d.transparent_bundle->vin) {
      if (!in.prevout.is_null()) continue;
      // The genesis script is exempt from the height rule, but only on an exact match. The size
      // test has to come first, since std::equal would otherwise read past the end of a shorter
      // script_sig.
      if (in.script_sig.size() == genesis.size() && std::equal(genesis.begin(), genesis.end(), in.script_sig.begin()))
        continue;
      auto parsed = transparent::parse_coinbase_height(in.script_sig);
      if (!parsed.ok()) return platform::err(std::move(parsed).error());
    }
    if (d.transparent_bundle->is_coinbase() && d.velmont_bundle && !d.velmont_bundle->shielded_spends.empty())
      return platform::err(SerializationError::parse("coinbase transaction must not have Velmont spends"));
  }
  if (d.version.kind == TxVersion::Kind::V4 && !d.velmont_bundle) BRELM_TRY_VOID(check_v4_balance(tx, raw));
  return tx;
}

}  // namespace

Result<Transaction, SerializationError> read_chain_transaction(Reader& r) {
  return with_read_limit(r, kMaxTransactionBytes, [](Reader& lim) -> Result<Transaction, SerializationError> {
    std::span<const std::uint8_t> raw;
    std::vector<std::uint8_t> storage;
    if (SliceReader* s = lim.as_slice()) {
      // The format reader sees the header again from the start of the window.
      const std::size_t start = s->position();
      std::uint8_t header[4];
      BRELM_TRY_VOID(s->read_exact(header));
      // Rewinding puts the header back into the bytes that read_with_raw parses and hashes. An
      // input shorter than four bytes has already failed by now.
      s->set_position(start);
      // The branch given here counts only for the older layouts; the version 5 layout replaces it
      // with the one in its bytes.
      auto tx = read_with_raw(*s, BranchId::Worsel, raw, storage, false);
      if (!tx.ok()) return platform::err(SerializationError(std::move(tx).error()));
      return chain_checks(std::move(tx).value(), raw);
    }
    std::array<std::uint8_t, 4> header{};
    BRELM_TRY_VOID(lim.read_exact(header));
    // The four header bytes are already consumed from the source, so they are placed in front of
    // the rest. The parser, the running hash and any recorded copy then start at the first byte of
    // the transaction.
    SliceReader head(header);
    ChainReader joined(head, lim);
    // Only the version-4 balance rule needs the raw bytes.
    const bool v4 = header[0] == 0x04 && header[1] == 0 && header[2] == 0 && header[3] == 0x80;
    auto tx = read_with_raw(joined, BranchId::Worsel, raw, storage, v4);
    if (!tx.ok()) return platform::err(SerializationError(std::move(tx).error()));
    return chain_checks(std::move(tx).value(), raw);
  });
}

// The value balance lies before the two empty Velmont lists, which lie before the JoinSplit part.
std::optional<std::uint64_t> velmont_value_balance_from_tail(std::span<const std::uint8_t> bytes, const Transaction& tx) {
  // Counts the bytes behind the two Velmont lists. Without JoinSplits that is the single zero
  // count byte. Otherwise it is the count, 1698 bytes for each JoinSplit, and 96 for the key and
  // signature: two JoinSplits give 1 + 3396 + 96 = 3493.
  std::uint64_t tail = 1;
  if (const auto& m = tx.data().mulvec_bundle) {
    const std::uint64_t n = m->joinsplits.size();
    if (n != 0) tail = compact_size_len(n) + n * 1698 + 96;
  }
  if (bytes.size() < tail) return std::nullopt;
  const std::uint64_t r = bytes.size() - tail;
  // Ten bytes are the eight of the balance plus one zero count for each list. This test also keeps
  // the subtractions below from wrapping around.
  if (r < 10) return std::nullopt;
  if (bytes[r - 1] != 0 || bytes[r - 2] != 0) return std::nullopt;
  std::uint64_t v = 0;
  // For 100 bytes without JoinSplits, r is 99: the balance lies at 89 to 96, the two list counts
  // at 97 and 98, and the JoinSplit count at 99. This works only if the span ends exactly where
  // the transaction does.
  for (std::uint64_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(bytes[r - 10 + i]) << (8 * i);
  return v;
}

// Applies the same rules as read_chain_transaction; the result is const because it is meant to be
// shared.
Result<SharedTransaction, SerializationError> read_transaction_strict(Reader& r) {
  auto tx = read_chain_transaction(r);
  if (!tx.ok()) return platform::err(std::move(tx).error());
  return std::make_shared<const Transaction>(std::move(tx).value());
}

// The reader is local, so the caller does not learn how many of the bytes the transaction took up.
Result<Transaction, SerializationError> read_chain_transaction(std::span<const std::uint8_t> bytes) {
  SliceReader r(bytes);
  return read_chain_transaction(r);
}

}  // namespace norla_chain::transaction
