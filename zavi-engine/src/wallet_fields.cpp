// Hex lists, the fee helpers, the owner keys with their tm addresses, the policy report and
// the review identifier.
#include <algorithm>
#include <cstring>

#include "brelm_zavi/btc_keys.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "platform/base58.hpp"
#include "platform/bip32.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/policy_members.hpp"

namespace zavi_engine {

using platform::err;
using platform::json::JsonValue;
using platform::json::json_array;
using platform::json::json_bool;
using platform::json::json_object;
using platform::json::json_string;
using platform::json::json_uint;

namespace {

// Stands in front of the 20-byte hash in an address payload; tm_address writes it and
// parse_tm_address requires it.
constexpr std::array<std::uint8_t, 2> kTmPrefix = {0x1D, 0x25};

}  // namespace

std::vector<std::string> hex32_list(std::span<const Bytes32> values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(platform::hex_encode(v));
  return out;
}

std::vector<std::string> fee_input_texts(std::span<const std::vector<std::uint8_t>> notes) {
  std::vector<std::string> out;
  out.reserve(notes.size());
  // The min keeps a record shorter than 32 bytes from being read past its end; it is then shown
  // whole.
  for (const auto& n : notes) out.push_back(platform::hex_encode(std::span<const std::uint8_t>(n).first(std::min<std::size_t>(32, n.size()))));
  return out;
}

// True when the transaction has real transparent inputs and no transparent outputs, so none of its
// input value returns to the transparent side. Shielded bundles are not looked at; the caller has
// to rule those out itself.
bool is_pure_transparent_spend(const norla_chain::transaction::Transaction& tx) {
  const auto& t = tx.data().transparent_bundle;
  if (!t || t->vin.empty() || t->is_coinbase()) return false;
  return t->vout.empty();
}

// Adds up the entries whose id is in spent and not in excluded. An entry starts with a 32-byte id
// followed by an 8-byte little-endian amount. The 64-bit sum may wrap; wraps counts how often, so
// the true total is wraps * 2^64 + sum.
OwnedSum owned_amount_sum(std::span<const std::vector<std::uint8_t>> entries, std::span<const Bytes32> spent,
                          std::span<const Bytes32> excluded) {
  OwnedSum out;
  for (const auto& e : entries) {
    // 32 bytes of id and 8 of amount; a shorter entry is skipped.
    if (e.size() < 40) continue;
    Bytes32 id;
    std::memcpy(id.data(), e.data(), 32);
    if (std::find(spent.begin(), spent.end(), id) == spent.end()) continue;
    if (std::find(excluded.begin(), excluded.end(), id) != excluded.end()) continue;
    std::uint64_t amount = 0;
    // Reads from the highest byte down: the bytes 10 27 followed by six zeros give 0x2710 =
    // 10,000.
    for (int i = 7; i >= 0; --i) amount = amount << 8 | e[32 + i];
    const std::uint64_t before = out.sum;
    out.sum += amount;
    // An unsigned sum that comes out smaller than before has wrapped exactly once.
    if (out.sum < before) ++out.wraps;
  }
  return out;
}

// Charges 1000 for each 34-byte chunk of size + 15, rounded up, and for each of at least two
// further units. Size 300 with count 2: 300 / 34 is 8 with 28 left, (28 + 15 + 33) / 34 adds 2, so
// 10 + 2 units cost 12,000.
platform::Result<std::uint64_t, FeeError> carrier_fee(std::uint64_t size, std::uint64_t count) {
  // size + 15 cannot wrap for any size a message can have, but the helper takes any 64-bit size.
  const std::uint64_t chunks = size / 34 + ((size % 34 + 15) + 33) / 34;
  // Counts 0, 1 and 2 therefore cost the same; a third note is the first to raise the fee.
  const std::uint64_t extra = std::max<std::uint64_t>(count, 2);
  std::uint64_t units, fee;
  if (__builtin_add_overflow(chunks, extra, &units) || __builtin_mul_overflow(units, 1000u, &fee))
    return err(FeeError(fee_error::Overflow{}));
  return fee;
}

// The key library's text for a failed derivation.
std::string owner_key_error::Derivation::message() const {
  using Kind = platform::Bip32Error::Kind;
  // Only a bad seed length keeps its own kind; the other key errors are reported with the crypto
  // text.
  const Kind kind = error == brelm_zavi::BtcKeyError::SeedLength ? Kind::SeedLength : Kind::Crypto;
  return std::string(platform::Bip32Error{kind}.message());
}

// Derives the two owners, index 0 from chain 0 and index 1 from chain 1, each at child 0. Callers
// rely on this order when they use an owner number as an index.
platform::Result<std::array<OwnerKey, 2>, OwnerKeyError> derive_owner_keys(std::span<const std::uint8_t> seed) {
  // The wallet's Bitcoin account m/44'/1'/0'; owner 1 on its external chain, owner 2 on its internal one.
  auto account = brelm_zavi::derive_btc_account_key(seed, 0);
  if (!account) return err(OwnerKeyError(owner_key_error::Derivation{account.error()}));
  std::array<OwnerKey, 2> owners;
  for (std::uint32_t chain = 0; chain < 2; ++chain) {
    auto branch = brelm_zavi::derive_child_private(account.value(), chain);
    if (!branch) return err(OwnerKeyError(owner_key_error::Derivation{branch.error()}));
    auto leaf = brelm_zavi::derive_child_private(branch.value(), 0);
    if (!leaf) return err(OwnerKeyError(owner_key_error::Derivation{leaf.error()}));
    const auto pub = platform::bip32_public_key(leaf.value());
    owners[chain].hash = platform::hash160(pub.public_key);
    owners[chain].secret = platform::SecretBytes<32>(leaf->secret_key());
  }
  // Outputs are assigned to an owner by comparing hashes, which equal hashes would make ambiguous.
  if (owners[0].hash == owners[1].hash) return err(OwnerKeyError(owner_key_error::Duplicate{}));
  return owners;
}

// Encodes 2 prefix bytes and the 20-byte hash as Base58Check, which appends a 4-byte checksum for
// 26 bytes in total.
std::string tm_address(const KeyHash& hash) {
  std::array<std::uint8_t, 22> payload{};
  std::memcpy(payload.data(), kTmPrefix.data(), 2);
  std::memcpy(payload.data() + 2, hash.data(), 20);
  return platform::base58check_encode(payload);
}

std::array<std::string, 2> key_record_addresses(const std::array<OwnerKey, 2>& record) {
  return {tm_address(record[0].hash), tm_address(record[1].hash)};
}

// Decodes a tm address to its key hash. The checks run from cheap to costly, and the order decides
// which error the caller sees: a bad checksum is reported before a wrong prefix.
platform::Result<KeyHash, TmAddressError> parse_tm_address(std::string_view text) {
  if (text.size() != 35 || text.substr(0, 2) != "tm") return err(TmAddressError(tm_address_error::NotTm{}));
  auto raw = platform::base58_decode(text);
  if (!raw) return err(TmAddressError(tm_address_error::Base58Character{}));
  // 26 is the 22-byte payload plus the 4-byte checksum.
  if (raw->size() > 26) return err(TmAddressError(tm_address_error::TooLong{}));
  // Must come before the subtraction below, which would wrap for fewer than 4 bytes.
  if (raw->size() < 4) return err(TmAddressError(tm_address_error::Checksum{}));
  const std::span<const std::uint8_t> payload(raw->data(), raw->size() - 4);
  const auto check = platform::sha256d(payload);
  if (!std::equal(check.begin(), check.begin() + 4, raw->end() - 4))
    return err(TmAddressError(tm_address_error::Checksum{}));
  if (payload.size() != 22 || payload[0] != kTmPrefix[0] || payload[1] != kTmPrefix[1])
    return err(TmAddressError(tm_address_error::Noncanonical{}));
  KeyHash hash;
  std::memcpy(hash.data(), payload.data() + 2, 20);
  // Encoding the hash again and comparing the text makes sure that one hash has one accepted
  // spelling. The all-zero hash is refused as a destination.
  if (std::all_of(hash.begin(), hash.end(), [](std::uint8_t b) { return b == 0; }) || tm_address(hash) != text)
    return err(TmAddressError(tm_address_error::Noncanonical{}));
  return hash;
}

// Returns a reference to the built-in policy; there is no error path, despite the name.
const brelm_zavi::BtcPolicy& production_policy_or_error() { return brelm_zavi::builtin_btc_policy(); }

Bytes32 production_policy_id() { return brelm_zavi::btc_policy_id(production_policy_or_error()); }

// Builds the report from the given policy plus fixed service limits. The SPV summary is the one
// part that can fail, and its error replaces the whole report.
platform::Result<JsonValue, spv::EpochError> policy_report(const brelm_zavi::BtcPolicy& policy) {
  std::vector<JsonValue> issuers;
  for (const auto& s : hex32_list(policy.policy_keys)) issuers.push_back(json_string(s));
  JsonValue service = json_object({
      {"batch_activation_height", json_uint(1)},
      {"max_batch_deposit_bytes", json_uint(131072)},
      {"max_deposits_per_block", json_uint(8)},
      {"max_header_messages_per_block", json_uint(1)},
      {"max_merkle_siblings_per_block", json_uint(192)},
      {"max_message_bytes", json_uint(1001073)},
      {"max_messages_per_block", json_uint(9)},
  });
  auto spv = spv_summary(&policy);
  if (!spv) return err(std::move(spv).error());
  return json_object({
      {"activation_height", json_uint(policy.activation_height)},
      {"bitcoin_genesis", json_string(platform::hex_encode(policy.bitcoin_genesis_hash))},
      {"bitcoin_service", std::move(service)},
      {"brelm_genesis", json_string(platform::hex_encode(policy.chain_genesis_hash))},
      {"btc_deposit_confirmations", json_uint(2)},
      {"configured", json_bool(true)},
      {"issuers", json_array(std::move(issuers))},
      {"policy_id", json_string(platform::hex_encode(brelm_zavi::btc_policy_id(policy)))},
      {"private_pool", private_pool_policy_json()},
      {"reserve_commitment", json_string(platform::hex_encode(policy.policy_commitment))},
      {"spv_v2", std::move(spv).value()},
      {"threshold", json_uint(policy.threshold)},
      {"version", json_uint(1)},
  });
}

// Hashes what the user is asked to approve. The tag and a zero byte come first, and the
// transaction and the fee input list are preceded by their lengths, so bytes cannot shift from one
// field to the next and give the same digest. Changing the order or a width changes every
// identifier.
Bytes32 review_digest(const Bytes32& policy_id, std::uint32_t height, const Bytes32& tip, std::uint64_t fee_units,
                      std::span<const std::uint8_t> transaction, std::span<const Bytes32> fee_inputs) {
  platform::Sha256 h;
  static constexpr std::string_view kTag = "BRELM/zAVI/wallet-review/v1";
  h.update(kTag.data(), kTag.size());
  const std::uint8_t zero = 0;
  h.update(&zero, 1);
  h.update(policy_id);
  // Writes the low n bytes of v, least significant first; n may be at most 8. A height of 500 goes
  // in as F4 01 00 00.
  auto le = [&](std::uint64_t v, int n) {
    std::uint8_t b[8];
    for (int i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    h.update(b, static_cast<std::size_t>(n));
  };
  le(height, 4);
  h.update(tip);
  le(fee_units, 8);
  le(transaction.size(), 8);
  h.update(transaction);
  le(fee_inputs.size(), 8);
  for (const auto& id : fee_inputs) h.update(id);
  return h.finalize();
}

}  // namespace zavi_engine

namespace zavi_engine {

// Picks the outputs that pay target, preferring to spend from one owner: the first if its listed
// outputs suffice, else the second, else both mixed. With a target of 700, 500 held by owner 0 and
// one output of 900 held by owner 1, owner 1 pays alone and gets 200 back.
platform::Result<BtcSelection, BtcInputError> select_btc_inputs(const BtcWalletState& state,
                                                                const std::array<OwnerKey, 2>& keys, std::uint64_t target) {
  // Keys from another seed could not sign for the outputs in this state.
  if (state.owners[0] != keys[0].hash || state.owners[1] != keys[1].hash)
    return err(BtcInputError(btc_input_error::WrongAccount{}));
  // The at most 16 outputs of each owner the account lists, largest first; each owner's share keeps that order.
  std::array<std::vector<BtcUtxo>, 2> gathered;
  std::array<std::uint64_t, 2> sums{};
  // A sum that overflowed is larger than any 64-bit target, so the flag counts as enough even
  // though the wrapped number is meaningless.
  std::array<bool, 2> sum_overflow{};
  std::vector<BtcUtxo> listed;
  for (const auto& l : carrier::list_public_outputs(state.public_account, 16)) {
    BtcUtxo u;
    u.txid = l.reference;
    u.value = l.units;
    u.owner = l.owner == state.owners[0] ? 0 : 1;
    const auto o = static_cast<std::size_t>(u.owner);
    gathered[o].push_back(u);
    if (__builtin_add_overflow(sums[o], u.value, &sums[o])) sum_overflow[o] = true;
    listed.push_back(u);
  }
  std::vector<BtcUtxo> candidates;
  int change_owner = 0;
  if (sum_overflow[0] || sums[0] >= target) {
    candidates = gathered[0];
  } else if (sum_overflow[1] || sums[1] >= target) {
    candidates = gathered[1];
    change_owner = 1;
  } else {
    candidates = std::move(listed);
  }
  BtcSelection out;
  out.change_owner = change_owner;
  std::uint64_t sum = 0;
  for (const auto& c : candidates) {
    // Stops once the target is met. The cap of 16 matters for the mixed list, which can hold 32:
    // if its first 16 fall short, the result is Insufficient although more outputs remain.
    if (sum >= target || out.inputs.size() == 16) break;
    if (__builtin_add_overflow(sum, c.value, &sum)) return err(BtcInputError(btc_input_error::Overflow{}));
    out.inputs.push_back(c);
  }
  if (sum < target) return err(BtcInputError(btc_input_error::Insufficient{}));
  out.change = sum != target;
  out.change_amount = sum - target;
  return out;
}

// Takes the shortest prefix of the notes that covers the fee for its own length, up to 8 notes.
// For 300 bytes and notes of 7,000 and 6,000, one note falls short of 12,000; two reach 13,000 and
// the fee is still 12,000. The notes are expected largest first, as tidy_fee_notes leaves them.
platform::Result<FeeChoice, FeeError> select_fee_notes(std::span<const std::vector<std::uint8_t>> notes,
                                                       std::uint64_t tx_length) {
  if (notes.empty()) return err(FeeError(fee_error::Insufficient{}));
  std::uint64_t sum = 0;
  for (std::size_t j = 1; j <= 8 && j <= notes.size(); ++j) {
    std::uint64_t value = 0;
    // The amount sits in bytes 32 to 39, little-endian; a record must have at least 40 bytes.
    for (int i = 7; i >= 0; --i) value = value << 8 | notes[j - 1][32 + static_cast<std::size_t>(i)];
    if (__builtin_add_overflow(sum, value, &sum)) return err(FeeError(fee_error::NoteSum{}));
    auto fee = carrier_fee(tx_length, j);
    if (!fee) return err(std::move(fee).error());
    if (sum >= fee.value()) return FeeChoice{j, fee.value()};
  }
  return err(FeeError(fee_error::Insufficient{}));
}

}  // namespace zavi_engine
