/*
 * Builds small transactions and replaces the script and zAVI rules with fakes that a test can
 * steer. A TxPlan names what a transaction spends, pays and reveals; make_tx turns it into a
 * transaction, and verified wraps that with the figures of a Money as an already checked pool
 * entry. The plan's small id ties these together: hash_of spreads it into the transaction hash, op
 * names an output by it, and FakeZavi looks up its tables by the first byte of that hash. A test
 * therefore fills those tables under the ids it uses.
 */
#pragma once
// Small transactions and fake neighbours for the mempool suites.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "norlad/components/mempool/neighbours.hpp"
#include "norlad/components/mempool/verified_set.hpp"

// The suites describe transactions with designated initializers and leave the other fields at their
// defaults on purpose; GCC warns about every omitted field.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace mempool_test {

namespace tx = norla_chain::transaction;
namespace tp = norla_chain::transparent;
using namespace norlad::components::mempool;

inline tx::Hash hash_of(std::uint32_t n) {
  tx::Hash h;
  // Stores the low 24 bits, so ids stay distinct below 2^24: 300 gives bytes 0x2C, 0x01, 0x00.
  h.bytes[0] = static_cast<std::uint8_t>(n);
  h.bytes[1] = static_cast<std::uint8_t>(n >> 8);
  h.bytes[2] = static_cast<std::uint8_t>(n >> 16);
  h.bytes[31] = 0x5A;
  return h;
}

// A canonical Tesmara/Harvenel field element: small values are.
inline tx::Bytes32 nf(std::uint8_t n, std::uint8_t pool_tag = 0) {
  tx::Bytes32 b{};
  b[0] = n;
  b[1] = pool_tag;
  return b;
}

inline std::vector<std::uint8_t> p2pkh_script() {
  // The layout is OP_DUP, OP_HASH160, a push of 20 bytes, those bytes, OP_EQUALVERIFY and
  // OP_CHECKSIG, 25 bytes in all.
  std::vector<std::uint8_t> s(25, 0x11);
  s[0] = 0x76;
  s[1] = 0xa9;
  s[2] = 0x14;
  s[23] = 0x88;
  s[24] = 0xac;
  return s;
}

inline std::vector<std::uint8_t> null_data_script(std::size_t total_len) {
  std::vector<std::uint8_t> s(total_len, 0x00);
  if (!s.empty()) s[0] = 0x6a;
  return s;
}

// m-of-n bare multisig: OP_m <n keys of 33 bytes> OP_n OP_CHECKMULTISIG.
inline std::vector<std::uint8_t> multisig_script(std::uint8_t m, std::uint8_t n) {
  // Small numbers are encoded as 0x50 plus the value, valid from 1 to 16. A 2-of-3 script starts
  // with 0x52, ends with 0x53 0xae and is 1 + 3 * 34 + 2 = 105 bytes long.
  std::vector<std::uint8_t> s{static_cast<std::uint8_t>(0x50 + m)};
  for (int i = 0; i < n; ++i) {
    s.push_back(33);
    s.insert(s.end(), 33, 0x02);
  }
  s.push_back(static_cast<std::uint8_t>(0x50 + n));
  s.push_back(0xae);
  return s;
}

// Designated initializers must follow the order of declaration, so moving a field breaks the plans
// in the suites.
struct TxPlan {
  std::uint32_t id = 1;
  std::vector<tp::OutPoint> spends;
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> outputs;  // value, script
  std::vector<tx::Bytes32> mulvec, velmont, tesmara, harvenel;
  std::uint32_t expiry_height = 0;
  // Pushes the single byte 0x01, which keeps the input push-only; a coinbase input does not use
  // it.
  std::vector<std::uint8_t> script_sig{0x01, 0x01};
  bool coinbase = false;
  std::optional<tx::Bytes32> auth_digest;  // witnessed id when set
};

inline tx::ActionBundle action_bundle(const std::vector<tx::Bytes32>& nfs, tx::ActionPool pool) {
  std::vector<tx::Action> actions;
  for (const auto& n : nfs) {
    tx::Action a;
    a.nf = n;
    actions.push_back(a);
  }
  // Any flag set the pool and version accept will do.
  for (std::uint8_t version = 1; version <= 3; ++version)
    for (int f = 0; f < 8; ++f) {
      // The three bits of f stand for the three flags, so 5 gives true, false, true. The first
      // accepted combination of the 24 is returned.
      auto b = tx::ActionBundle::from_parts(actions, tx::Flags{(f & 1) != 0, (f & 2) != 0, (f & 4) != 0}, 0, {}, {}, {},
                                            pool, version);
      if (b) return *b;
    }
  throw std::runtime_error("test action bundle refused");
}

// The hash is taken from the plan's id and not computed from the contents. Two plans with the same
// id therefore carry the same hash even when their outputs differ, which the remembered-rejection
// tests use.
inline tx::SharedTransaction make_tx(const TxPlan& s) {
  tx::TransactionData d;
  d.version = tx::TxVersion::v5();
  d.expiry_height = s.expiry_height;
  tx::TransparentBundle t;
  if (s.coinbase) {
    tx::TxIn in;
    in.prevout.index = 0xFFFFFFFFu;
    in.script_sig = tp::push_value_bytes(5);  // height 5, then extra data
    in.script_sig.insert(in.script_sig.end(), {0x00, 0x00, 0x00});
    t.vin.push_back(in);
  }
  for (const auto& op : s.spends) {
    tx::TxIn in;
    in.prevout.hash = op.hash.bytes;
    in.prevout.index = op.index;
    in.script_sig = s.script_sig;
    t.vin.push_back(in);
  }
  for (const auto& [v, script] : s.outputs) t.vout.push_back(tx::TxOut{v, script});
  if (!t.vin.empty() || !t.vout.empty()) d.transparent_bundle = std::move(t);
  if (!s.mulvec.empty()) {
    tx::MulvecBundle m;
    for (std::size_t i = 0; i < s.mulvec.size(); ++i) {
      tx::JoinSplit js;
      js.nullifiers[0] = s.mulvec[i];
      js.nullifiers[1] = s.mulvec[i];
      // A join split carries two nullifiers. Flipping the last byte makes the second differ from
      // the first, so the transaction does not reveal the same one twice.
      js.nullifiers[1][31] ^= 0xFF;
      m.joinsplits.push_back(js);
    }
    d.mulvec_bundle = std::move(m);
  }
  if (!s.velmont.empty()) {
    tx::VelmontBundle v;
    for (const auto& n : s.velmont) {
      tx::SpendDescription sd;
      sd.nullifier = n;
      v.shielded_spends.push_back(sd);
    }
    d.velmont_bundle = std::move(v);
  }
  if (!s.tesmara.empty()) d.tesmara_bundle = action_bundle(s.tesmara, tx::ActionPool::Tesmara);
  if (!s.harvenel.empty()) d.harvenel_bundle = action_bundle(s.harvenel, tx::ActionPool::Harvenel);
  return std::make_shared<const tx::Transaction>(hash_of(s.id), std::move(d));
}

// The defaults describe a transaction that pays its conventional fee: it costs 10,000 and its
// eviction weight is the same.
struct Money {
  std::uint64_t size = 300;
  std::int64_t fee = 1000;
  std::int64_t conventional_fee = 1000;
  std::uint32_t actions = 2, unpaid = 0;
  float ratio = 1.0f;
};

inline VerifiedMempoolTx verified(const TxPlan& s, const Money& m = {},
                                  std::shared_ptr<const std::vector<tp::Output>> prevouts = nullptr) {
  VerifiedMempoolTx v;
  auto& a = v.accepted;
  a.unmined.transaction = make_tx(s);
  a.unmined.id.kind = s.auth_digest ? UnminedTxKey::Kind::Witnessed : UnminedTxKey::Kind::Legacy;
  a.unmined.id.id = hash_of(s.id);
  if (s.auth_digest) a.unmined.id.auth_digest.bytes = *s.auth_digest;
  a.unmined.encoded_size = m.size;
  // Both amounts are dereferenced without a check, so a test has to pass values in the valid
  // non-negative range.
  a.unmined.drp317_fee = *norla_chain::Amount<norla_chain::NonNegative>::from_i64(m.conventional_fee);
  a.fee = *norla_chain::Amount<norla_chain::NonNegative>::from_i64(m.fee);
  a.logical_actions = m.actions;
  a.unpaid_action_count = m.unpaid;
  a.weight_ratio = m.ratio;
  a.prevouts = std::move(prevouts);
  return v;
}

// op(1) names the first output of the plan with id 1; an id that no plan uses gives a coin from
// outside the pool.
inline tp::OutPoint op(std::uint32_t id, std::uint32_t index = 0) { return tp::OutPoint{hash_of(id), index}; }

inline std::pair<std::uint64_t, std::vector<std::uint8_t>> pay(std::uint64_t v = 100'000) { return {v, p2pkh_script()}; }

// Recognises the test scripts above; push-only unless the script starts with OP_DUP.
class FakeScripts final : public ScriptPolicy {
 public:
  bool inputs_ok = true;
  std::optional<LockTemplate> classify_lock_script(std::span<const std::uint8_t> s) const override {
    if (s.size() == 25 && s[0] == 0x76 && s[1] == 0xa9 && s[24] == 0xac) return LockTemplate{LockTemplate::Kind::PubKeyHash, 0};
    if (!s.empty() && s[0] == 0x6a) return LockTemplate{LockTemplate::Kind::NullData, 0};
    // Takes the last but one byte as the key count n, not m: 0x53 gives 3. The size test keeps
    // that index in range.
    if (s.size() >= 3 && s.back() == 0xae) return LockTemplate{LockTemplate::Kind::MultiSig, std::size_t(s[s.size() - 2] - 0x50)};
    return std::nullopt;
  }
  bool is_push_only(std::span<const std::uint8_t> s) const override { return s.empty() || s[0] != 0x76; }
  bool inputs_pass_policy(const tx::Transaction&, std::span<const tp::Output>) const override { return inputs_ok; }
};

// zAVI rules driven by tables: keys and deposit sizes per transaction id byte.
class FakeZavi final : public ZaviRules {
 public:
  std::uint32_t activation = 0;
  std::uint32_t secondary_activation = 0xFFFFFFFF;
  bool configured = true;
  std::map<std::uint8_t, std::vector<ZaviConflictKey>> keys;
  std::set<std::uint8_t> failing_keys;
  std::map<std::uint8_t, std::uint64_t> deposits;
  std::map<std::uint8_t, TransactionKind> kinds;
  std::set<std::uint8_t> publications, triggers;
  bool flag = false;

  // Only the low byte of the id is used, so ids 256 apart, such as 1 and 257, share table entries.
  static std::uint8_t tag(const tx::Transaction& t) { return t.hash().bytes[0]; }
  platform::Result<std::vector<ZaviConflictKey>, norla_state::zavi::ZaviConflictKeyError> conflict_keys(
      const tx::Transaction& t) const override {
    // A listed failure wins over keys entered for the same id.
    if (failing_keys.contains(tag(t)))
      return platform::err(norla_state::zavi::ZaviConflictKeyError(
          norla_state::zavi::zavi_conflict_key_error::InvalidDepositEncoding{}));
    auto it = keys.find(tag(t));
    return it == keys.end() ? std::vector<ZaviConflictKey>{} : it->second;
  }
  bool active_at(std::uint32_t h) const override { return h >= activation; }
  bool secondary_active_at(std::uint32_t h) const override { return h >= secondary_activation; }
  std::optional<std::uint64_t> deposit_payload_size(const tx::Transaction& t) const override {
    auto it = deposits.find(tag(t));
    // An unlisted id carries no deposit, which differs from a deposit of size 0.
    return it == deposits.end() ? std::nullopt : std::optional<std::uint64_t>(it->second);
  }
  bool is_service_publication(const tx::Transaction& t) const override { return publications.contains(tag(t)); }
  bool policy_configured() const override { return configured; }
  TransactionKind transaction_kind(const tx::Transaction& t) const override {
    auto it = kinds.find(tag(t));
    return it == kinds.end() ? TransactionKind::NotZavi : it->second;
  }
  bool recheck_trigger(const tx::Transaction& t) const override { return triggers.contains(tag(t)); }
  bool tip_flag(const norla_chain::block::Hash&) const override { return flag; }
};

inline ZaviConflictKey zkey(std::uint8_t kind, std::uint8_t b) {
  ZaviConflictKey k;
  k.kind = kind;
  // Kind 3 ignores b, so two keys of that kind are equal.
  if (kind != 3) k.payload[0] = b;
  return k;
}

}  // namespace mempool_test
