/*
 * Checks transparent inputs against the outputs they spend and counts signature operations.
 * create() gathers the transaction, its signing data, the spent outputs and a cache key into one
 * immutable object. is_valid() then runs the interpreter on one input of it, and the interpreter
 * calls back into NodeChecker for signatures and lock times. The checker reads the signing data of
 * that same object, so preparation has to succeed before any input can be verified. The counting
 * functions work on script bytes alone, without the checker.
 */
#include "norla_script/script.hpp"

#include <secp256k1.h>

#include "dravo_script/script.hpp"
#include "norla_chain/transaction/txid.hpp"
#include "platform/sha256.hpp"

namespace norla_script {

namespace tx = norla_chain::transaction;
using dravo_script::ByteView;

namespace {

// Bounds the output count and each script length that go into a cache key; a larger one yields no
// key at all.
constexpr std::uint64_t kMaxCompactSize = 0x200000;
// Lock times below this are block heights, and from it on they are Unix times.
constexpr std::uint32_t kLockTimeThreshold = 500'000'000;

bool is_coinbase(const tx::TransactionData& d) { return d.transparent_bundle && d.transparent_bundle->is_coinbase(); }

// Appends n in its shortest compact form, little-endian: 25 becomes 19, and 300 becomes fd 2c 01.
void put_compact_size(std::vector<std::uint8_t>& b, std::uint64_t n) {
  auto le = [&](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  if (n < 0xfd) le(n, 1);
  else if (n <= 0xffff) { b.push_back(0xfd); le(n, 2); }
  else if (n <= 0xffffffff) { b.push_back(0xfe); le(n, 4); }
  else { b.push_back(0xff); le(n, 8); }
}

// A missing, empty or coinbase input list, or a spent list of another length, gives no key,
// because the pairing of inputs with outputs that the key stands for does not exist then.
std::optional<std::array<std::uint8_t, 32>> compute_cache_key(const tx::Transaction& t,
                                                             norla_chain::parameters::ConsensusBranchId branch,
                                                             const std::vector<norla_chain::transparent::Output>& spent) {
  const auto& d = t.data();
  if (!d.transparent_bundle || d.transparent_bundle->vin.empty() || is_coinbase(d) ||
      spent.size() != d.transparent_bundle->vin.size())
    return std::nullopt;
  std::vector<std::uint8_t> b;
  // In the v5 layout the id leaves out the unlocking scripts, so the authorizing digest joins it;
  // otherwise two transactions differing just in their signatures would share a key. The leading
  // byte keeps the two layouts apart.
  const bool witnessed = d.version.has_v5_layout();
  b.push_back(witnessed ? 0x01 : 0x00);
  b.insert(b.end(), t.hash().bytes.begin(), t.hash().bytes.end());
  if (witnessed) {
    const auto auth = t.auth_digest();
    b.insert(b.end(), auth.begin(), auth.end());
  }
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(branch.value >> (8 * i)));
  if (spent.size() > kMaxCompactSize) return std::nullopt;
  put_compact_size(b, spent.size());
  for (const auto& o : spent) {
    const auto v = static_cast<std::uint64_t>(o.value.value());
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    if (o.lock_script.bytes.size() > kMaxCompactSize) return std::nullopt;
    // The length prefix fixes where each script ends, so bytes cannot shift between neighbouring
    // outputs and still give the same preimage.
    put_compact_size(b, o.lock_script.bytes.size());
    b.insert(b.end(), o.lock_script.bytes.begin(), o.lock_script.bytes.end());
  }
  return platform::sha256d(b);
}

const secp256k1_context* verify_context() {
  // Created on the first call, thread-safely as a local static, then shared and kept until the
  // process ends.
  static secp256k1_context* const ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return ctx;
}

// The node's checker for one input of a prepared transaction.
class NodeChecker final : public dravo_script::SignatureChecker {
 public:
  NodeChecker(const CachedScriptTransaction& t, std::size_t index, std::uint32_t lock_time, bool is_final)
      : tx_(t), index_(index), lock_time_(lock_time), is_final_(is_final) {}

  // Each failure returns false instead of an error, which leaves it to the running script what a
  // failed signature means.
  bool check_sig(const dravo_script::DecodedSignature& sig, ByteView key, ByteView script_code) const override {
    if (key.empty()) return false;
    tx::ParsedHashType type;
    type.raw = sig.hash_type.raw;
    type.anyone_can_pay = sig.hash_type.anyone_can_pay;
    // Whatever is neither Single nor None counts as All. The raw byte goes along because the
    // digest depends on it: version 5 refuses 0x04, while version 4 hashes it.
    type.outputs = sig.hash_type.signed_outputs == dravo_script::SignedOutputs::Single ? tx::ParsedHashType::Signed::Single
                   : sig.hash_type.signed_outputs == dravo_script::SignedOutputs::None ? tx::ParsedHashType::Signed::None
                                                                                      : tx::ParsedHashType::Signed::All;
    const auto digest = tx::script_sighash_callback(tx_.signing(), index_, script_code, type);
    // There may be nothing to sign, as with Single in version 5 when no output has the input's
    // index.
    if (!digest) return false;
    if (key.size() != 33 && key.size() != 65) return false;
    const secp256k1_context* ctx = verify_context();
    secp256k1_pubkey pk;
    if (!secp256k1_ec_pubkey_parse(ctx, &pk, key.data(), key.size())) return false;
    secp256k1_ecdsa_signature s;
    // Parsing fails when r or s is not below the curve order.
    if (!secp256k1_ecdsa_signature_parse_compact(ctx, &s, sig.compact.data())) return false;
    // secp256k1_ecdsa_verify accepts only the low form of s, so without this step a high-s
    // signature would fail.
    secp256k1_ecdsa_signature_normalize(ctx, &s, &s);  // high s verifies unless LOW_S refused it earlier
    return secp256k1_ecdsa_verify(ctx, &s, digest->data(), &pk) == 1;
  }

  bool check_lock_time(std::int64_t script_lock) const override {
    // Widened to 64 bits so that a script value beyond 32 bits compares correctly.
    const std::int64_t t = lock_time_;
    // Heights and times cannot be compared: a transaction lock of 500,000,000 fails against a
    // script lock of 499,999,999 although it is larger.
    if ((t < kLockTimeThreshold) != (script_lock < kLockTimeThreshold)) return false;
    if (t < script_lock) return false;
    // A final sequence number switches the transaction's lock time off, so the script's condition
    // would not be enforced.
    return !is_final_;
  }

 private:
  // Held by reference, so the prepared transaction must outlive the checker.
  const CachedScriptTransaction& tx_;
  std::size_t index_;
  std::uint32_t lock_time_;
  bool is_final_;
};

}  // namespace

std::string ScriptVerifyError::message() const {
  switch (kind) {
    case Kind::ScriptInvalid: return "script verification failed";
    case Kind::TxIndex: return "input index out of bounds";
    case Kind::TxCoinbase: return "tx is a coinbase transaction and should not be verified";
    case Kind::Interpreter:
      return std::string(dravo_script::component_name(component)) + " script failed: " +
             (error ? error->message() : std::string());
    case Kind::TxInvalid: return "tx is invalid: " + (tx_invalid ? tx_invalid->message() : std::string());
  }
  return {};
}

platform::Result<std::shared_ptr<const CachedScriptTransaction>, ScriptVerifyError> CachedScriptTransaction::create(
    tx::SharedTransaction t, norla_chain::parameters::NetworkUpgrade upgrade, norla_chain::parameters::SpentOutputs spent) {
  auto tx_invalid = [](norla_chain::ChainError e) {
    ScriptVerifyError err;
    err.kind = ScriptVerifyError::Kind::TxInvalid;
    err.tx_invalid = std::move(e);
    return platform::err(std::move(err));
  };
  // A null list becomes an empty one, so spent_ can be dereferenced from here on; a transaction
  // with inputs then gets no cache key and is_valid() answers TxIndex.
  if (!spent) spent = std::make_shared<const std::vector<norla_chain::transparent::Output>>();
  auto signing = norla_chain::parameters::sighash_data_for_upgrade(t, upgrade, spent);
  if (!signing.ok()) return tx_invalid(signing.error());
  const auto branch = norla_chain::parameters::branch_id(upgrade);
  if (!branch) return tx_invalid(norla_chain::ChainError::invalid_consensus_branch_id());
  // The constructor is private, which rules out std::make_shared.
  std::shared_ptr<CachedScriptTransaction> c(new CachedScriptTransaction());
  c->tx_ = std::move(t);
  c->signing_.emplace(std::move(signing).value());
  c->spent_ = std::move(spent);
  // Reads through the members because t and spent have been moved from by now.
  c->cache_key_ = compute_cache_key(*c->tx_, *branch, *c->spent_);
  return std::shared_ptr<const CachedScriptTransaction>(std::move(c));
}

platform::Status<ScriptVerifyError> is_valid(const CachedScriptTransaction& c, std::size_t index) {
  const auto& d = c.transaction().data();
  const auto& spent = c.spent_outputs();
  ScriptVerifyError e;
  // Any mismatch in length refuses every index: with two inputs and one spent output, even input 0
  // fails.
  if (index >= spent.size() || !d.transparent_bundle || spent.size() != d.transparent_bundle->vin.size()) {
    e.kind = ScriptVerifyError::Kind::TxIndex;
    return platform::err(std::move(e));
  }
  const tx::TxIn& in = d.transparent_bundle->vin[index];
  if (in.prevout.is_null()) {
    e.kind = ScriptVerifyError::Kind::TxCoinbase;
    return platform::err(std::move(e));
  }
  const NodeChecker checker(c, index, d.lock_time, in.sequence == 0xffffffffu);
  // LOW_S is not among the flags, so high-s signatures get as far as the checker.
  const dravo_script::Flags flags{dravo_script::Flags::P2SH | dravo_script::Flags::CHECKLOCKTIMEVERIFY};
  auto r = dravo_script::verify_script(in.script_sig, spent[index].lock_script.bytes, flags, checker);
  // Three outcomes: true passes, false means the scripts ran but did not succeed, and an error
  // names the script that broke off.
  if (r.ok() && r.value()) return {};
  if (r.ok()) {
    e.kind = ScriptVerifyError::Kind::ScriptInvalid;
  } else {
    e.kind = ScriptVerifyError::Kind::Interpreter;
    e.component = r.error().component;
    e.error = std::move(r).error().error;
  }
  return platform::err(std::move(e));
}

// Passing false selects the coarse count, where a CHECKMULTISIG is 20 whatever its number of keys:
// the bytes ae ac make 21.
std::uint32_t legacy_sigop_count(const tx::TransparentBundle& b) {
  std::uint32_t n = 0;
  // A coinbase input keeps the script it was read with: height push and data.
  for (const auto& in : b.vin) n += dravo_script::sig_op_count(in.script_sig, false);
  for (const auto& out : b.vout) n += dravo_script::sig_op_count(out.script_pubkey, false);
  return n;
}

std::uint32_t legacy_sigop_count(const tx::Transaction& t) {
  const auto& b = t.data().transparent_bundle;
  return b ? legacy_sigop_count(*b) : 0;
}

std::uint32_t p2sh_sigop_count(const tx::Transaction& t, std::span<const norla_chain::transparent::Output> spent) {
  const auto& b = t.data().transparent_bundle;
  if (!b || b->is_coinbase()) return 0;
  std::uint32_t n = 0;
  // The shorter length wins, so inputs without a known spent output are left uncounted.
  const std::size_t count = std::min(b->vin.size(), spent.size());
  for (std::size_t i = 0; i < count; ++i) {
    const tx::TxIn& in = b->vin[i];
    if (in.prevout.is_null() || !dravo_script::is_pay_to_script_hash(spent[i].lock_script.bytes)) continue;
    // Only a push-only unlocking script names a redeem script: its last push.
    ByteView rest = in.script_sig;
    std::optional<dravo_script::Bytes> last;
    bool push_only = true;
    while (auto op = dravo_script::parse_opcode(rest)) {
      if (!op->ok() || !op->value().is_push()) {
        push_only = false;
        break;
      }
      // Overwritten at each push, so the final one remains; an empty unlocking script leaves it
      // unset and adds nothing.
      last = dravo_script::push_value_bytes(op->value());
    }
    // The accurate count takes the key number in front of CHECKMULTISIG, so a 1-of-2 redeem script
    // adds 2, not 20.
    if (push_only && last) n += dravo_script::sig_op_count(*last, true);
  }
  return n;
}

std::uint32_t p2sh_sigop_count(const CachedScriptTransaction& c) {
  return p2sh_sigop_count(c.transaction(), c.spent_outputs());
}

}  // namespace norla_script
