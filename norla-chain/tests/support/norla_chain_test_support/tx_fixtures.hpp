/*
 * Builds transaction data from one seeded generator, passed by reference from builder to builder:
 * a version function calls the bundle builders, which call those for inputs, joinsplits, spends,
 * outputs and actions. Each draw advances the shared state, so adding, dropping or moving one
 * changes the random values after it. Points and field elements are shaped to decode, while
 * proofs, signatures and ciphertexts are plain random bytes, enough for encoding and hashing but
 * not for verifying. Failures to build or write a transaction abort the process.
 */
#pragma once
// Transactions of every version with valid field encodings, built deterministically for tests and
// benchmarks.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "norla_chain/primitives/field_checks.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/transaction.hpp"

namespace tx_fixtures {

using namespace norla_chain::transaction;

// Xorshift generator. A zero state would stay zero through the shifts, so the constructor adds 1,
// which turns seed 0 into state 1.
struct Rng {
  std::uint64_t s;
  explicit Rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  template <std::size_t N>
  std::array<std::uint8_t, N> bytes() {
    // Takes the low eight bits of a fresh draw for each byte, so N bytes advance the generator N
    // times.
    std::array<std::uint8_t, N> a;
    for (auto& b : a) b = static_cast<std::uint8_t>(next());
    return a;
  }
};

// Canonical base-field element (top byte cleared keeps it below either modulus).
inline SharedTransaction shared(TransactionData d) {
  return std::make_shared<Transaction>(Transaction::from_data(std::move(d)));
}

inline Bytes32 field(Rng& r) {
  auto b = r.bytes<32>();
  // Clears the top four bits of the last byte, so the value read as little-endian is below 2^252.
  b[31] &= 0x0f;
  return b;
}
inline Bytes32 moravi_point(Rng& r) {
  // Redraws until the candidate decodes as a point, so the number of draws used varies with the
  // stream.
  for (;;) {
    auto b = r.bytes<32>();
    b[31] &= 0xbf;  // x below p with either sign
    if (norla_chain::primitives::decode_moravi_point_ok_vartime(b)) return b;
  }
}
inline Bytes32 ternak_point(Rng& r) {
  for (;;) {
    auto b = r.bytes<32>();
    // Keeps the top bit and clears the three below it; candidates that still do not decode are
    // drawn again.
    b[31] &= 0x8f;
    if (norla_chain::primitives::decode_ternak_point_ok_vartime(b)) return b;
  }
}

inline TxIn txin(Rng& r, std::size_t script_len) {
  TxIn in;
  in.prevout.hash = r.bytes<32>();
  in.prevout.index = static_cast<std::uint32_t>(r.next() % 5);
  in.script_sig.resize(script_len);
  for (auto& b : in.script_sig) b = static_cast<std::uint8_t>(r.next());
  // One below the final sequence number 0xFFFFFFFF, so the input does not switch off the
  // transaction's lock time.
  in.sequence = 0xFFFFFFFE;
  return in;
}
inline TxOut txout(Rng& r, std::uint64_t value) {
  TxOut o;
  o.value = value;
  o.script_pubkey = {0x76, 0xa9, 0x14};
  for (int i = 0; i < 20; ++i) o.script_pubkey.push_back(static_cast<std::uint8_t>(r.next()));
  o.script_pubkey.push_back(0x88);
  o.script_pubkey.push_back(0xac);
  return o;
}
inline TransparentBundle transparent(Rng& r, std::size_t ins, std::size_t outs) {
  TransparentBundle t;
  for (std::size_t i = 0; i < ins; ++i) t.vin.push_back(txin(r, 107));
  for (std::size_t i = 0; i < outs; ++i) t.vout.push_back(txout(r, 1000 * (i + 1)));
  return t;
}

inline JoinSplit joinsplit(Rng& r, bool groth) {
  JoinSplit js;
  js.vpub_old = r.next() % 1000;
  js.vpub_new = r.next() % 1000;
  js.anchor = r.bytes<32>();
  // Braced lists are evaluated left to right, which fixes which draw fills which of the two slots.
  js.nullifiers = {r.bytes<32>(), r.bytes<32>()};
  js.commitments = {r.bytes<32>(), r.bytes<32>()};
  js.ephemeral_key = r.bytes<32>();
  js.random_seed = r.bytes<32>();
  js.macs = {r.bytes<32>(), r.bytes<32>()};
  // The proof length is what `groth` changes; versions 2 and 3 pass false and version 4 passes
  // true.
  js.proof.resize(groth ? kGrothProofSize : kPhgrProofSize);
  for (auto& b : js.proof) b = static_cast<std::uint8_t>(r.next());
  for (auto& c : js.ciphertexts)
    for (auto& b : c) b = static_cast<std::uint8_t>(r.next());
  return js;
}
inline MulvecBundle mulvec(Rng& r, std::size_t n, bool groth) {
  MulvecBundle m;
  for (std::size_t i = 0; i < n; ++i) m.joinsplits.push_back(joinsplit(r, groth));
  m.joinsplit_pubkey = r.bytes<32>();
  m.joinsplit_sig = r.bytes<64>();
  return m;
}

inline SpendDescription spend(Rng& r, const Bytes32& anchor) {
  SpendDescription s;
  s.cv = ternak_point(r);
  s.anchor = anchor;
  s.nullifier = r.bytes<32>();
  s.rk = ternak_point(r);
  s.zkproof = r.bytes<192>();
  s.spend_auth_sig = r.bytes<64>();
  return s;
}
inline OutputDescription output(Rng& r) {
  OutputDescription o;
  o.cv = ternak_point(r);
  o.cmu = field(r);
  o.ephemeral_key = r.bytes<32>();
  o.enc_ciphertext = r.bytes<580>();
  o.out_ciphertext = r.bytes<80>();
  o.zkproof = r.bytes<192>();
  return o;
}
inline VelmontBundle velmont(Rng& r, std::size_t spends, std::size_t outputs, std::int64_t balance) {
  VelmontBundle v;
  // Drawn once, before the loops, because all spends of the bundle carry this one anchor.
  const Bytes32 anchor = field(r);
  for (std::size_t i = 0; i < spends; ++i) v.shielded_spends.push_back(spend(r, anchor));
  for (std::size_t i = 0; i < outputs; ++i) v.shielded_outputs.push_back(output(r));
  v.value_balance = balance;
  v.binding_sig = r.bytes<64>();
  return v;
}

inline Action action(Rng& r) {
  Action a;
  a.nf = field(r);
  a.rk = moravi_point(r);
  a.cmx = field(r);
  a.ephemeral_key = r.bytes<32>();
  a.enc_ciphertext = r.bytes<580>();
  a.out_ciphertext = r.bytes<80>();
  a.cv_net = moravi_point(r);
  a.spend_auth_sig = r.bytes<64>();
  return a;
}
inline ActionBundle action_bundle(Rng& r, std::size_t n, ActionPool pool, std::uint8_t version, Flags flags,
                                  std::int64_t balance = -5000) {
  std::vector<Action> actions;
  for (std::size_t i = 0; i < n; ++i) actions.push_back(action(r));
  // The proof grows with the action count: 2 actions give 200 bytes and 3 give 250.
  std::vector<std::uint8_t> proof(100 + n * 50);
  for (auto& b : proof) b = static_cast<std::uint8_t>(r.next());
  auto b = ActionBundle::from_parts(std::move(actions), flags, balance, field(r), std::move(proof), r.bytes<64>(),
                                    pool, version);
  // A refused combination of parts stops the run here, before a caller could use an empty result.
  if (!b) std::abort();
  return *b;
}

inline TransactionData v1(Rng& r) {
  TransactionData d;
  d.version = TxVersion::mulvec(1);
  d.transparent_bundle = transparent(r, 1, 2);
  d.lock_time = 17;
  return d;
}
inline TransactionData v2(Rng& r) {
  TransactionData d;
  d.version = TxVersion::mulvec(2);
  d.transparent_bundle = transparent(r, 2, 1);
  d.mulvec_bundle = mulvec(r, 1, false);
  return d;
}
inline TransactionData v3(Rng& r) {
  TransactionData d;
  d.version = TxVersion::v3();
  d.transparent_bundle = transparent(r, 1, 1);
  d.mulvec_bundle = mulvec(r, 2, false);
  d.expiry_height = 1234;
  return d;
}
inline TransactionData v4(Rng& r) {
  TransactionData d;
  d.version = TxVersion::v4();
  d.transparent_bundle = transparent(r, 1, 1);
  d.mulvec_bundle = mulvec(r, 1, true);
  d.velmont_bundle = velmont(r, 2, 2, 700);
  d.expiry_height = 99;
  // Above 500,000,000 a lock time is read as a Unix time, whereas the 17 in `v1` is a block
  // height.
  d.lock_time = 500'000'001;
  return d;
}
inline TransactionData v5(Rng& r, std::size_t actions = 2) {
  TransactionData d;
  d.version = TxVersion::v5();
  d.consensus_branch_id = BranchId::Nu6;
  d.transparent_bundle = transparent(r, 1, 2);
  d.velmont_bundle = velmont(r, 1, 2, -300);
  // Passing zero actions leaves the bundle unset, which gives a transaction without this pool.
  if (actions) d.tesmara_bundle = action_bundle(r, actions, ActionPool::Tesmara, 1, Flags{true, true, true});
  d.expiry_height = 2'000'000;
  return d;
}
inline TransactionData v6(Rng& r, std::size_t tesmara = 2, std::size_t harvenel = 3) {
  TransactionData d;
  d.version = TxVersion::v6();
  d.consensus_branch_id = BranchId::Nu7;
  d.transparent_bundle = transparent(r, 2, 1);
  d.velmont_bundle = velmont(r, 1, 1, 10);
  if (tesmara) d.tesmara_bundle = action_bundle(r, tesmara, ActionPool::Tesmara, 3, Flags{true, false, false});
  if (harvenel) d.harvenel_bundle = action_bundle(r, harvenel, ActionPool::Harvenel, 3, Flags{true, true, true}, 42);
  d.expiry_height = 5;
  return d;
}

inline std::vector<std::uint8_t> bytes_of(const TransactionData& d) {
  norla_chain::VecWriter w;
  if (!write_transaction(d, w).ok()) std::abort();
  return w.take();
}

inline std::vector<TransactionData> all_versions(std::uint64_t seed = 1) {
  Rng r(seed);
  // One generator feeds all six in list order, so a change to the draws of `v1` also changes the
  // later versions.
  return {v1(r), v2(r), v3(r), v4(r), v5(r), v6(r)};
}

}  // namespace tx_fixtures
