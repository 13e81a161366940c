/*
 * Implements the transaction value and the queries run on it: version and branch lookups, the
 * flag-checked action bundle, and summaries of inputs, outputs, anchors and value balances.
 * TransactionData enters through from_data, which computes the id once and stores it beside the
 * data; the queries then read that data without changing it. The auth digest is instead computed
 * on first request and cached in state that threads may share. Action bundles pass through
 * from_parts, and flags_byte relies on the check made there.
 */
#include "norla_chain/transaction/transaction.hpp"

#include <algorithm>

#include "norla_chain/primitives/field_checks.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/txid.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"
#include "tesmara/bundle.hpp"

namespace norla_chain::transaction {

// Returns 0 both for a branch that maps to no network upgrade and for an upgrade that has no id.
// The number is hashed into the header digest and the root personalisation, so changing it changes
// transaction ids.
std::uint32_t branch_id_value(BranchId b) {
  auto upgrade = parameters::network_upgrade_from_branch(b);
  if (!upgrade) return 0;
  auto id = parameters::branch_id(*upgrade);
  return id ? id->value : 0;
}

// The table is indexed by the enumerator's numeric value, so its entries must keep the order of
// BranchId, and a new branch needs its name at the matching position.
const char* branch_id_name(BranchId b) {
  static constexpr const char* kNames[] = {"Mulvec", "Cravensole", "Velmont", "Farrund", "Lunderset", "Worsel",
                                           "Nu5",    "Nu6",        "Nu6_1",   "Nu6_2",   "Nu6_3",     "Nu7"};
  return kNames[static_cast<std::size_t>(b)];
}

// A branch with no matching upgrade answers false. The comparison relies on NetworkUpgrade
// enumerators being in ascending order.
bool branch_at_least_nu6_3(BranchId b) {
  auto upgrade = parameters::network_upgrade_from_branch(b);
  return upgrade && *upgrade >= parameters::NetworkUpgrade::Nu6_3;
}

// V3 to V6 return fixed words with the top bit set, while Mulvec returns its stored number as is,
// so one kind can stand for several numbers.
std::uint32_t TxVersion::header() const {
  switch (kind) {
    case Kind::Mulvec: return mulvec_number;
    case Kind::V3: return 0x80000003u;
    case Kind::V4: return 0x80000004u;
    case Kind::V5: return 0x80000005u;
    case Kind::V6: return 0x80000006u;
  }
  return 0;
}

std::uint32_t TxVersion::version_group_id() const {
  switch (kind) {
    case Kind::Mulvec: return 0;
    case Kind::V3: return kV3GroupId;
    case Kind::V4: return kV4GroupId;
    case Kind::V5: return kV5GroupId;
    case Kind::V6: return kV6GroupId;
  }
  return 0;
}

std::string TxVersion::debug() const {
  switch (kind) {
    case Kind::Mulvec: return "Mulvec(" + std::to_string(mulvec_number) + ")";
    case Kind::V3: return "V3";
    case Kind::V4: return "V4";
    case Kind::V5: return "V5";
    case Kind::V6: return "V6";
  }
  return {};
}

namespace {
// The node numbers bundle versions 1 to 3; the Tesmara library's protocol versions are 0 to 2.
std::optional<::tesmara::BundleVersion> library_version(ActionPool pool, std::uint8_t bundle_version) {
  if (bundle_version < 1 || bundle_version > 3) return std::nullopt;
  // The range check has to come first: a bundle version of 0 would give -1 here, which matches
  // none of the protocol versions.
  return ::tesmara::BundleVersion{pool == ActionPool::Harvenel ? ::tesmara::ValuePool::Harvenel : ::tesmara::ValuePool::Tesmara,
                                  static_cast<::tesmara::ProtocolVersion>(bundle_version - 1)};
}
::tesmara::Flags library_flags(Flags f) { return {f.spends_enabled, f.outputs_enabled, f.cross_address_enabled}; }
}  // namespace

bool ActionBundle::flags_valid(Flags flags, ActionPool pool, std::uint8_t bundle_version) {
  const auto v = library_version(pool, bundle_version);
  return v && ::tesmara::tesmara_bundle_flags_check(library_flags(flags), *v);
}

// An empty action list, or flags that the library refuses for this pool and version, gives
// nullopt. The proof, signature and value balance are stored without being examined here.
std::optional<ActionBundle> ActionBundle::from_parts(std::vector<Action> actions, Flags flags,
                                                     std::int64_t value_balance, Bytes32 anchor,
                                                     std::vector<std::uint8_t> proof, Bytes64 binding_sig,
                                                     ActionPool pool, std::uint8_t bundle_version) {
  if (actions.empty() || !flags_valid(flags, pool, bundle_version)) return std::nullopt;
  ActionBundle b;
  b.actions_ = std::move(actions);
  b.flags_ = flags;
  b.value_balance_ = value_balance;
  b.anchor_ = anchor;
  b.proof_ = std::move(proof);
  b.binding_sig_ = binding_sig;
  b.pool_ = pool;
  b.bundle_version_ = bundle_version;
  return b;
}

// Uses the pool and version stored with the flags, the same pair from_parts checked them against,
// so the panic marks a broken invariant and not bad input.
std::uint8_t ActionBundle::flags_byte() const {
  const auto v = library_version(pool_, bundle_version_);
  if (!v) platform::panic("flags are validated against the bundle version at construction");
  return ::tesmara::flags_to_byte_checked(library_flags(flags_), *v);
}

// The hex runs from the last byte to the first: bytes that begin 01 02 and end in ff print as ff
// up to 0201. AuthDigest uses the same order.
std::string Hash::to_hex() const { return platform::hex_encode_reversed(bytes); }
std::string Hash::debug() const { return "transaction::Hash(\"" + to_hex() + "\")"; }
std::string AuthDigest::to_hex() const { return platform::hex_encode_reversed(bytes); }
std::string AuthDigest::debug() const { return "AuthDigest(\"" + to_hex() + "\")"; }
std::string WtxId::debug() const { return "WtxId { id: " + id.debug() + ", auth_digest: " + auth_digest.debug() + " }"; }

std::string SerializedTransaction::debug() const {
  std::string hex = platform::hex_encode(bytes_);
  // Long hex keeps only its two ends. 502 bytes give 1004 digits, which become 500 digits, three
  // dots and the last 499, or 1002 characters; 501 bytes give 1002 digits and are printed whole.
  if (hex.size() > 1003) hex = hex.substr(0, 500) + "..." + hex.substr(hex.size() - 499);
  return "SerializedTransaction(\"" + hex + "\")";
}

// Caches the digest without a lock. The state goes from absent to writing to ready, and
// auth_value_ is read only after ready is seen; a caller that arrives while another thread is
// writing returns its own result instead of waiting.
Bytes32 Transaction::auth_digest() const {
  if (auth_state_.load(std::memory_order_acquire) == kDigestReady) return auth_value_;
  const Bytes32 d = transaction::auth_digest(data_);
  // The first thread to finish publishes it; a thread that loses the race has the same value already.
  std::uint8_t absent = kDigestAbsent;
  if (auth_state_.compare_exchange_strong(absent, kDigestWriting, std::memory_order_acq_rel)) {
    auth_value_ = d;
    // Must come after the write to auth_value_: this release store pairs with the acquire load at
    // the top, so a thread that sees ready also sees the complete value.
    auth_state_.store(kDigestReady, std::memory_order_release);
  }
  return d;
}

// Versions with the v5 layout get their id from a tree of section digests, the others from hashing
// their serialized bytes. Either way the id is computed before data is moved into the result.
Transaction Transaction::from_data(TransactionData data) {
  Hash id;
  if (data.version.has_v5_layout()) {
    id.bytes = txid_digest(data);
  } else {
    Sha256dWriter w;
    if (!write_transaction(data, w).ok()) platform::panic("transaction data must be serializable in its own version");
    id.bytes = w.finish();
  }
  return Transaction(id, std::move(data));
}

// Returns the bytes unchanged if they are a canonical field element and an error otherwise.
// checked_nullifier makes the same test but panics, so it suits only values that were validated
// earlier.
platform::Result<Bytes32, SerializationError> nullifier_from_bytes(const Bytes32& bytes) {
  if (!primitives::is_canonical_moravi_base(bytes))
    return platform::err(SerializationError::parse("Invalid moravi::Base value for tesmara Nullifier"));
  return bytes;
}

const Bytes32& Transaction::checked_nullifier(const Bytes32& b, const char* what) {
  if (!primitives::is_canonical_moravi_base(b)) platform::panic(what);
  return b;
}

// Lists each distinct anchor in order of first use, so spends with anchors A, B, A give A, B.
std::vector<Bytes32> Transaction::velmont_anchors() const {
  std::vector<Bytes32> out;
  if (!data_.velmont_bundle) return out;
  for (const auto& s : data_.velmont_bundle->shielded_spends) {
    if (!primitives::is_canonical_bls_scalar(s.anchor))
      platform::panic("velmont anchor from valid transaction should be a valid tree root");
    if (std::find(out.begin(), out.end(), s.anchor) == out.end()) out.push_back(s.anchor);
  }
  return out;
}

std::vector<transparent::Input> Transaction::inputs() const {
  if (!data_.transparent_bundle) return {};
  return transparent::inputs_from_library_txins(data_.transparent_bundle->vin);
}

namespace {
Amount<NegativeAllowed> bundle_amount(std::int64_t v, const char* what) { return Amount<NegativeAllowed>::expect(v, what); }
}  // namespace

// The bundle holds its balance as a plain 64-bit integer, so it passes through bundle_amount to
// become an Amount. A missing bundle gives a default-constructed balance.
ValueBalance<NegativeAllowed> Transaction::velmont_value_balance() const {
  if (!data_.velmont_bundle) return {};
  return ValueBalance<NegativeAllowed>::from_velmont(
      bundle_amount(data_.velmont_bundle->value_balance, "velmont value balance should be a valid Amount"));
}
ValueBalance<NegativeAllowed> Transaction::tesmara_value_balance() const {
  if (!data_.tesmara_bundle) return {};
  return ValueBalance<NegativeAllowed>::from_tesmara(
      bundle_amount(data_.tesmara_bundle->value_balance(), "tesmara value balance should be a valid Amount"));
}
ValueBalance<NegativeAllowed> Transaction::harvenel_value_balance() const {
  if (!data_.harvenel_bundle) return {};
  return ValueBalance<NegativeAllowed>::from_harvenel(
      bundle_amount(data_.harvenel_bundle->value_balance(), "harvenel value balance should be a valid Amount"));
}

// Gives one entry per joinsplit in bundle order, so the same position in mulvec_vpub_new_values
// belongs to the same joinsplit.
std::vector<Amount<NonNegative>> Transaction::mulvec_vpub_old_values() const {
  std::vector<Amount<NonNegative>> out;
  if (data_.mulvec_bundle)
    for (const auto& js : data_.mulvec_bundle->joinsplits)
      out.push_back(Amount<NonNegative>::expect(static_cast<std::int64_t>(js.vpub_old), "vpub_old is range-checked when read"));
  return out;
}
std::vector<Amount<NonNegative>> Transaction::mulvec_vpub_new_values() const {
  std::vector<Amount<NonNegative>> out;
  if (data_.mulvec_bundle)
    for (const auto& js : data_.mulvec_bundle->joinsplits)
      out.push_back(Amount<NonNegative>::expect(static_cast<std::int64_t>(js.vpub_new), "vpub_new is range-checked when read"));
  return out;
}

bool Transaction::is_coinbase() const { return data_.transparent_bundle && data_.transparent_bundle->is_coinbase(); }

// Also true when there is no transparent bundle or the bundle has no inputs, as there is then no
// null prevout to find.
bool Transaction::has_no_null_prevout() const {
  if (!data_.transparent_bundle) return true;
  for (const auto& in : data_.transparent_bundle->vin)
    if (in.prevout.is_null()) return false;
  return true;
}

std::size_t Transaction::velmont_spend_count() const {
  return data_.velmont_bundle ? data_.velmont_bundle->shielded_spends.size() : 0;
}

// Action bundles count by their spends flag and not by their number of actions, and a Mulvec
// bundle counts by being present. A transaction whose only bundle is a Tesmara one with spends
// disabled therefore has no inputs.
bool Transaction::has_inputs() const {
  if (data_.transparent_bundle && !data_.transparent_bundle->vin.empty()) return true;
  if (data_.mulvec_bundle) return true;
  if (data_.velmont_bundle && !data_.velmont_bundle->shielded_spends.empty()) return true;
  if (data_.tesmara_bundle && data_.tesmara_bundle->flags().spends_enabled) return true;
  return data_.harvenel_bundle && data_.harvenel_bundle->flags().spends_enabled;
}

// Follows the same rules as has_inputs, with vout, shielded outputs and the outputs flag as the
// evidence.
bool Transaction::has_outputs() const {
  if (data_.transparent_bundle && !data_.transparent_bundle->vout.empty()) return true;
  if (data_.mulvec_bundle) return true;
  if (data_.velmont_bundle && !data_.velmont_bundle->shielded_outputs.empty()) return true;
  if (data_.tesmara_bundle && data_.tesmara_bundle->flags().outputs_enabled) return true;
  return data_.harvenel_bundle && data_.harvenel_bundle->flags().outputs_enabled;
}

SerializedTransaction Transaction::to_serialized() const { return transaction_to_bytes(*this); }

std::string Transaction::debug() const {
  return "Transaction { txid: " + txid_.debug() + ", data: TransactionData { version: " + data_.version.debug() +
         ", consensus_branch_id: " + branch_id_name(data_.consensus_branch_id) + ", lock_time: " +
         std::to_string(data_.lock_time) + ", expiry_height: " + std::to_string(data_.expiry_height) + ", .. } }";
}

}  // namespace norla_chain::transaction
