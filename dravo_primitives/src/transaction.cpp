/*
 * Builds and reads transaction version values, renders transactions as debug text, and adds up
 * joinsplit balances. Debug text is built top down: Transaction::debug prints the id and calls
 * TransactionData::debug, which wraps each bundle in Some(...) or None and hands it to a bundle
 * formatter, which in turn formats its items through list or a loop. The helpers here return new
 * strings and keep no shared state. freeze_transaction is the step where a finished id and its
 * data become one Transaction, so the id has to be computed before it is called.
 */
#include "dravo_primitives/transaction.hpp"


#include <array>

#include "freeze.hpp"
#include "platform/hex.hpp"
#include "platform/panic.hpp"

namespace dravo_primitives {

// Panics instead of returning an error, so callers must already know that n is nonzero and has the
// overwinter flag clear. Untrusted header words go through from_header, which reports a bad value
// as nullopt.
TxVersion TxVersion::mulvec(std::uint32_t n) {
  if (n == 0 || (n & kOverwinterFlag) != 0) platform::panic("Mulvec versions are 1 to 0x7FFFFFFF");
  return TxVersion(Kind::Mulvec, n);
}

// Splits the header into its top flag bit and a 31-bit number. For example, 0x80000005 has the
// flag set and n = 5, so it gives v5() only when the group id is kV5VersionGroupId; any other
// group id gives nullopt.
std::optional<TxVersion> TxVersion::from_header(std::uint32_t header, std::uint32_t version_group_id) {
  const std::uint32_t n = header & ~kOverwinterFlag;
  if ((header & kOverwinterFlag) == 0) {
    // Zero is refused here, and the mask has already cleared the flag, so the constructor below
    // gets the same range that mulvec() enforces.
    if (n == 0) return std::nullopt;
    // Without the flag the version group id is ignored, whatever the caller passed.
    return TxVersion(Kind::Mulvec, n);
  }
  // Number and group id must match as a pair. A known number with another version's group id falls
  // through to nullopt.
  if (n == 3 && version_group_id == kV3VersionGroupId) return v3();
  if (n == 4 && version_group_id == kV4VersionGroupId) return v4();
  if (n == 5 && version_group_id == kV5VersionGroupId) return v5();
  if (n == 6 && version_group_id == kV6VersionGroupId) return v6();
  return std::nullopt;
}

// Gives back the id that from_header demands for the same kind. Mulvec has no group id, so 0
// stands for none.
std::uint32_t TxVersion::version_group_id() const noexcept {
  switch (kind_) {
    case Kind::Mulvec:
      return 0;
    case Kind::V3:
      return kV3VersionGroupId;
    case Kind::V4:
      return kV4VersionGroupId;
    case Kind::V5:
      return kV5VersionGroupId;
    case Kind::V6:
      return kV6VersionGroupId;
  }
  // Reached only if kind_ holds a value outside the enumerators above.
  return 0;
}

std::string TxVersion::debug() const {
  switch (kind_) {
    case Kind::Mulvec:
      // Mulvec is the one kind that prints its number, since it covers a whole range of versions
      // while the others are fixed.
      return "Mulvec(" + std::to_string(n_) + ")";
    case Kind::V3:
      return "V3";
    case Kind::V4:
      return "V4";
    case Kind::V5:
      return "V5";
    case Kind::V6:
      return "V6";
  }
  return {};
}

namespace {
// Writes bytes in decimal, so {1, 255} becomes "[1, 255]" and an empty span becomes "[]".
std::string byte_list(std::span<const std::uint8_t> b) {
  std::string s = "[";
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(b[i]);
  }
  return s + "]";
}

// Handles the paired fields of a joinsplit; N is deduced, so the two arrays may have any length as
// long as they share it.
template <std::size_t N>
std::string byte_lists(const std::array<std::array<std::uint8_t, N>, 2>& a) {
  std::string s = "[";
  s += byte_list(a[0]);
  s += ", ";
  s += byte_list(a[1]);
  s += "]";
  return s;
}

std::string balance_debug(dravo_protocol::DribBalance b) { return "DribBalance(" + std::to_string(b.value()) + ")"; }
}  // namespace

// The stored bytes are printed last byte first, so this text can't be compared directly with a
// plain hex dump of the bytes field.
std::string TxId::to_string() const {
  return platform::hex_encode_reversed(bytes);
}

std::string_view branch_debug_name(BranchId branch) {
  // Indexed by the numeric value of the enumerator, so the order must follow BranchId exactly,
  // with values 0 to 11. A new branch needs its name added at the matching position.
  static constexpr std::string_view names[] = {"Mulvec", "Cravensole", "Velmont", "Farrund", "Lunderset", "Worsel",
                                               "Nu5",    "Nu6",        "Nu6_1",   "Nu6_2",   "Nu6_3",     "Nu7"};
  return names[static_cast<std::size_t>(branch)];
}

// Both halves are required: an index of 0xFFFFFFFF with a nonzero txid, or a zero txid with
// another index, is an ordinary outpoint.
bool is_null_outpoint(const OutPoint& o) noexcept { return o.index == 0xFFFFFFFFu && o.txid == Bytes32{}; }

// The size test comes first because it also makes vin[0] valid. A bundle with two inputs is not a
// coinbase even if its first outpoint is null.
bool TransparentBundle::is_coinbase() const noexcept { return vin.size() == 1 && is_null_outpoint(vin[0].prevout); }

std::string JSDescription::debug() const {
  // The separator carries a line break and a fixed indent, so this form spans several lines,
  // unlike the bundle text around it. Both vpub values share the first line.
  const std::string sep = ",\n                ";
  return "JSDescription(\n                vpub_old = " + balance_debug(vpub_old) + ", vpub_new = " +
         balance_debug(vpub_new) + sep + "anchor = " + byte_list(anchor) + sep + "nullifiers = " +
         byte_lists(nullifiers) + sep + "commitments = " + byte_lists(commitments) + sep +
         "ephemeral_key = " + byte_list(ephemeral_key) + sep + "random_seed = " + byte_list(random_seed) + sep +
         "macs = " + byte_lists(macs) + ")";
}

std::string mulvec::Bundle::debug() const {
  std::string s = "Bundle { joinsplits: [";
  for (std::size_t i = 0; i < joinsplits.size(); ++i) {
    if (i) s += ", ";
    s += joinsplits[i].debug();
  }
  return s + "], joinsplit_pubkey: " + byte_list(joinsplit_pubkey) + ", joinsplit_sig: " + byte_list(joinsplit_sig) +
         " }";
}

namespace {
// Used for the action bundle's proof, which prints as quoted hex and not as a decimal list.
std::string hex_bytes(std::span<const std::uint8_t> b) { return "\"" + platform::hex_encode(b) + "\""; }

// Calls form on each item in order and joins the results with commas; no items gives "[]".
template <class T, class F>
std::string list(const std::vector<T>& items, F&& form) {
  std::string s = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) s += ", ";
    s += form(items[i]);
  }
  return s + "]";
}

// form is called only when a value is present, so it never has to deal with an empty optional.
template <class T, class F>
std::string optional_form(const std::optional<T>& v, F&& form) {
  return v ? "Some(" + form(*v) + ")" : std::string("None");
}

std::string txid_debug(const TxId& id) { return "TxId(\"" + id.to_string() + "\")"; }

// The raw prevout txid is wrapped in a TxId so that it prints in the same reversed hex as a
// transaction's own id.
std::string txin_debug(const TxIn& in) {
  return "TxIn { prevout: OutPoint { hash: " + txid_debug(TxId{in.prevout.txid}) + ", n: " +
         std::to_string(in.prevout.index) + " }, script_sig: " + in.script_sig.debug() +
         ", sequence: " + std::to_string(in.sequence) + " }";
}

std::string txout_debug(const TxOut& out) {
  return "TxOut { value: " + std::to_string(out.value) + ", script_pubkey: " + out.script_pubkey.debug() + " }";
}

// cv and anchor are held as decoded values, so they are turned back into their byte encodings
// before printing.
std::string spend_debug(const velmont_crypto::SpendDescription& d) {
  return "SpendDescription { cv: " + byte_list(velmont_crypto::velmont_value_commitment_to_bytes(d.cv)) +
         ", anchor: " + byte_list(ternak::ternak_base_to_bytes(d.anchor)) + ", nullifier: " + byte_list(d.nullifier.bytes) +
         ", rk: " + d.rk.debug_string() + ", zkproof: " + byte_list(d.zkproof) +
         ", spend_auth_sig: " + d.spend_auth_sig.debug_string() + " }";
}

std::string output_debug(const velmont_crypto::OutputDescription& d) {
  return "OutputDescription { cv: " + byte_list(velmont_crypto::velmont_value_commitment_to_bytes(d.cv)) +
         ", cmu: " + byte_list(ternak::ternak_base_to_bytes(d.cmu)) + ", ephemeral_key: " + byte_list(d.ephemeral_key) +
         ", enc_ciphertext: " + byte_list(d.enc_ciphertext) + ", out_ciphertext: " + byte_list(d.out_ciphertext) +
         ", zkproof: " + byte_list(d.zkproof) + " }";
}

std::string action_debug(const ActionBundle::ActionType& a) {
  return "Action { nf: " + byte_list(a.nf.to_bytes()) + ", rk: " + a.rk.debug_string() +
         ", cmx: " + byte_list(a.cmx.to_bytes()) + ", encrypted_note: TransmittedNoteCiphertext { epk_bytes: " +
         byte_list(a.encrypted_note.epk_bytes) + ", enc_ciphertext: " + byte_list(a.encrypted_note.enc_ciphertext) +
         ", out_ciphertext: " + byte_list(a.encrypted_note.out_ciphertext) + " }, cv_net: " +
         byte_list(a.cv_net.to_bytes()) + ", authorization: " + a.authorization.debug_string() + " }";
}

// Bundle balances arrive as plain integers. This gives them the same text as balance_debug without
// building a DribBalance.
std::string raw_balance_debug(std::int64_t v) { return "DribBalance(" + std::to_string(v) + ")"; }

// std::to_string would print a bool as 1 or 0.
std::string flag(bool b) { return b ? "true" : "false"; }
}  // namespace



std::string TransparentBundle::debug() const {
  return "Bundle { vin: " + list(vin, txin_debug) + ", vout: " + list(vout, txout_debug) +
         ", authorization: Authorized }";
}

std::string velmont_bundle_debug(const VelmontBundle& b) {
  return "Bundle { shielded_spends: " + list(b.spends, spend_debug) + ", shielded_outputs: " +
         list(b.outputs, output_debug) + ", value_balance: " + raw_balance_debug(b.value_balance) +
         ", authorization: Authorized { binding_sig: " + b.binding_sig.debug_string() + " } }";
}

// Serves both the tesmara and harvenel slots; the value pool printed inside bundle_version tells
// which pool the bundle names.
std::string action_bundle_debug(const ActionBundle& b) {
  const auto f = b.flags();
  const auto v = b.bundle_version();
  return "Bundle { actions: " + list(b.actions(), action_debug) + ", flags: Flags { spends_enabled: " +
         flag(f.spends_enabled) + ", outputs_enabled: " + flag(f.outputs_enabled) +
         ", cross_address_enabled: " + flag(f.cross_address_enabled) + " }, value_balance: " +
         raw_balance_debug(b.value_balance()) + ", anchor: " +
         byte_list(b.anchor().to_bytes()) + ", authorization: Authorized { proof: " + hex_bytes(b.authorization().proof) +
         ", binding_signature: " + b.authorization().binding_signature.debug_string() +
         " }, bundle_version: BundleVersion { value_pool: " + tesmara::to_string(v.value_pool) +
         ", protocol_version: " + tesmara::to_string(v.protocol_version) + " } }";
}

std::string TransactionData::debug() const {
  return "TransactionData { version: " + version.debug() + ", consensus_branch_id: " +
         std::string(branch_debug_name(consensus_branch_id)) + ", lock_time: " + std::to_string(lock_time) +
         ", expiry_height: BlockHeight(" + std::to_string(expiry_height) + "), transparent_bundle: " +
         optional_form(transparent_bundle, [](const TransparentBundle& b) { return b.debug(); }) +
         ", mulvec_bundle: " + optional_form(mulvec_bundle, [](const mulvec::Bundle& b) { return b.debug(); }) +
         ", velmont_bundle: " + optional_form(velmont_bundle, velmont_bundle_debug) +
         ", tesmara_bundle: " + optional_form(tesmara_bundle, action_bundle_debug) +
         ", harvenel_bundle: " + optional_form(harvenel_bundle, action_bundle_debug) + " }";
}

std::string Transaction::debug() const { return "Transaction { txid: " + txid_debug(txid_) + ", data: " + data_.debug() + " }"; }

// Sums vpub_new minus vpub_old over the joinsplits. With vpub_old = 100 and vpub_new = 30 one
// joinsplit adds -70. No joinsplits gives a balance of 0, while nullopt means that the total left
// the money range.
std::optional<dravo_protocol::DribBalance> joinsplit_value_balance(const mulvec::Bundle& bundle) {
  std::int64_t sum = 0;
  const auto max = static_cast<std::int64_t>(dravo_protocol::kMaxMoney);
  for (const auto& js : bundle.joinsplits) {
    const std::int64_t net = js.vpub_new.value() - js.vpub_old.value();
    if (net < -max || net > max) platform::panic("difference is in range [-MAX_MONEY..=MAX_MONEY]");
    sum += net;  // both terms are within the money range: no overflow
    // Tested after each addition, so the running sum never exceeds twice max in magnitude. It also
    // means that a total which leaves the range midway is refused even if later joinsplits would
    // bring it back.
    if (sum < -max || sum > max) return std::nullopt;
  }
  auto r = dravo_protocol::drib_balance_from_i64(sum);
  // The loop leaves sum between -max and max, which is why the result is unwrapped without a test.
  return r.value();
}

// Pairs the id with the data without checking that they belong together; the caller must have
// derived the id from this same data.
Transaction freeze_transaction(TxId id, TransactionData data) { return Transaction(id, std::move(data)); }

}  // namespace dravo_primitives
