// z_viewtransaction: what the wallet's keys can see of one of its stored transactions. Incoming keys
// come from every account's full viewing key; outgoing keys also from the transparent account keys and
// from the seeds the key store can open (a locked store only hides outputs that a seed alone recovers).
// Nothing is written.
#include <algorithm>
#include <cctype>
#include <deque>
#include <map>

#include "components/database/ops/action_outputs.hpp"
#include "components/database/ops/spent_notes.hpp"
#include "components/database/read_ops.hpp"
#include "components/json_rpc/methods/store_errors.hpp"
#include "components/json_rpc/methods/transactions/transaction_methods.hpp"
#include "dravo_keys/address.hpp"
#include "dravo_primitives/serialize.hpp"
#include "dravo_protocol/memo.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/keys.hpp"
#include "kirrow_chain/follow/catch_up.hpp"
#include "kirrow_chain/transaction_lookup.hpp"
#include "kirrow_core/database/tx_view.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "platform/hex.hpp"
#include "tesmara/action_encryption.hpp"
#include "velmont_crypto/drp32.hpp"
#include "velmont_crypto/note_encryption.hpp"

namespace kirrow_core::json_rpc {

using namespace platform::json;
using platform::jsonrpc::ErrorObject;
namespace store = dravo_client_sqlite::wallet;

namespace {

// Reported both when the store says it has no chain height and when the block of a mined
// transaction cannot be read from the view.
constexpr const char* kChainHeightUnknown = "Chain height unknown; please call `update_chain_tip`";
constexpr const char* kAdditionFailed = "DribBalance addition resulted in a value outside the valid range.";
constexpr const char* kSubtractionFailed = "DribBalance subtraction resulted in a value outside the valid range.";
// A signed copy of the limit, so that `add_checked` can compare against both ends of the range
// without mixing signed and unsigned values.
constexpr std::int64_t kMax = static_cast<std::int64_t>(kMaxMoney);

ErrorObject db_failure(std::string message) { return legacy_rpc_error(LegacyCode::DatabaseFailure, std::move(message)); }
ErrorObject rpc_error(const database::RpcError& e) { return ErrorObject{e.code, e.message, std::nullopt}; }

// One viewing key of one account and scope. `external` decides whether the recipient of an opened
// output is kept, and `account` becomes the output's account_uuid.
struct VelmontIncoming {
  velmont_crypto::PreparedScalar ivk;
  AccountUuid account;
  bool external;
};
struct ActionIncoming {
  tesmara::IncomingViewingKey ivk;
  AccountUuid account;
  bool external;
};
// An outgoing viewing key; `external` keeps the recipient of what it recovers.
struct Outgoing {
  std::array<std::uint8_t, 32> ovk;
  bool external;
};

// Key order matters in each list: `open_velmont` stops at the first key that works, and
// `open_actions` uses positions in `action` to get back to the account. Only the outgoing keys are
// wiped on destruction.
struct Keys {
  std::vector<VelmontIncoming> velmont;
  std::vector<ActionIncoming> action;
  // A deque never moves its elements, so no unwiped copy of a key is left behind as it grows.
  std::deque<Outgoing> outgoing;
  ~Keys() {
    for (auto& k : outgoing) platform::secure_wipe(k.ovk.data(), k.ovk.size());
  }
};

// Adds one account's keys for whichever of its transparent, velmont and tesmara parts exist. With
// all three present it adds two velmont incoming keys, two action incoming keys and six outgoing
// keys. An absent part simply adds nothing.
void add_account_keys(const store::UnifiedFullViewingKey& ufvk, const AccountUuid& account, Keys& keys) {
  if (const auto* t = std::get_if<dravo_transparent::TransparentAccountPubKey>(&ufvk.transparent)) {
    const auto [internal, external] = dravo_transparent::transparent_ovks(*t);
    keys.outgoing.push_back(Outgoing{internal, false});
    keys.outgoing.push_back(Outgoing{external, true});
  }
  // External comes before internal, so within one account an external velmont key is tried first
  // and its match keeps the recipient.
  for (const bool external : {true, false}) {
    if (ufvk.velmont) {
      const auto scope = external ? velmont_crypto::Scope::External : velmont_crypto::Scope::Internal;
      keys.velmont.push_back(VelmontIncoming{
          velmont_crypto::velmont_prepare_ivk(velmont_crypto::velmont_dfvk_scoped_ivk(*ufvk.velmont, scope)), account,
          external});
      keys.outgoing.push_back(Outgoing{velmont_crypto::velmont_dfvk_scoped_ovk(*ufvk.velmont, scope), external});
    }
    if (ufvk.tesmara) {
      const auto scope = external ? tesmara::TesmaraKeyScope::External : tesmara::TesmaraKeyScope::Internal;
      keys.action.push_back(ActionIncoming{ufvk.tesmara->scoped_ivk(scope), account, external});
      keys.outgoing.push_back(Outgoing{ufvk.tesmara->ovk(scope).to_bytes(), external});
    }
  }
}

// The seed outgoing keys, external; a seed that cannot be had is passed over.
RpcStatus add_seed_keys(database::DbConnection& conn, const SeedReader& seeds, Keys& keys) {
  // A failed listing ends the request with a database error, unlike a single seed that cannot be
  // opened. These keys are appended after all account keys, so in `open_velmont` they are tried
  // last.
  auto mnemonics = seeds.mnemonic_fingerprints(conn);
  if (!mnemonics) return platform::err(db_failure(mnemonics.error().text()));
  // The decrypted seed lives only inside the `if`, so each one is released before the next
  // fingerprint is opened.
  for (const auto& fp : *mnemonics)
    if (auto seed = seeds.mnemonic_seed(conn, fp)) keys.outgoing.push_back(Outgoing{seed_outgoing_key(seed->span()), true});
  auto legacy = seeds.legacy_fingerprints(conn);
  if (!legacy) return platform::err(db_failure(legacy.error().text()));
  for (const auto& fp : *legacy)
    if (auto seed = seeds.legacy_seed(conn, fp)) keys.outgoing.push_back(Outgoing{seed_outgoing_key(seed->span()), true});
  return {};
}

// The first account holding the address, in account order; a failed lookup is the store's error.
platform::Result<std::optional<std::pair<AccountUuid, store::TransparentAddressMetadata>>, ErrorObject> owner_of(
    database::DbConnection& conn, const std::vector<AccountUuid>& accounts,
    const dravo_transparent::TransparentAddress& address) {
  using Owner = std::optional<std::pair<AccountUuid, store::TransparentAddressMetadata>>;
  // One lookup per account until a match. The result has two layers: the outer one is a store
  // failure, the inner one says whether this account holds the address.
  for (const auto& a : accounts) {
    auto m = method_errors::database_error_to_rpc(database::get_transparent_address_metadata(conn, a, address));
    if (!m) return platform::err(std::move(m).error());
    if (*m) return Owner(std::pair(a, **m));
  }
  // No owner is a success with an empty value, not an error; callers then treat the address as
  // someone else's.
  return Owner{};
}

// One output entry, members in their fixed order, absent ones left out.
JsonValue output_entry_json(const database::TransactionOutputEntry& e) {
  // Optional members are omitted rather than written as null. The value appears twice, as a coin
  // amount and as the integer number of dribs.
  Members m{{"pool", json_string(e.pool)}};
  if (e.t_out) m.emplace_back("tOut", json_uint(*e.t_out));
  if (e.output) m.emplace_back("output", json_uint(*e.output));
  if (e.action) m.emplace_back("action", json_uint(*e.action));
  if (e.account_uuid) m.emplace_back("account_uuid", json_string(*e.account_uuid));
  if (e.address) m.emplace_back("address", json_string(*e.address));
  m.emplace_back("outgoing", json_bool(e.outgoing));
  m.emplace_back("walletInternal", json_bool(e.wallet_internal));
  m.emplace_back("value", coin_amount_value(static_cast<std::int64_t>(e.value_dribs)));
  m.emplace_back("valueDrib", json_uint(e.value_dribs));
  if (e.memo) m.emplace_back("memo", json_string(*e.memo));
  if (e.memo_str) m.emplace_back("memoStr", json_string(*e.memo_str));
  return json_object(std::move(m));
}

// Gives text only for a memo that parses and is of the text kind. Otherwise the result is empty
// and memoStr is left out, while `velmont_outputs` still reports the raw bytes as hex in memo.
std::optional<std::string> memo_text(const std::array<std::uint8_t, 512>& memo) {
  auto parsed = dravo_protocol::memo_from_bytes(memo);
  if (!parsed) return std::nullopt;
  if (const auto* text = std::get_if<dravo_protocol::TextMemo>(&*parsed)) return text->text;
  return std::nullopt;
}

// One decrypted Velmont output.
struct OpenedVelmont {
  std::optional<AccountUuid> account;                        // opened by an incoming key
  std::optional<velmont_crypto::PaymentAddress> recipient;  // kept only for an external key
  std::uint64_t value = 0;
  std::array<std::uint8_t, 512> memo{};
};

// Incoming results first: an output both opened and recovered is shown as received.
std::map<std::uint16_t, OpenedVelmont> open_velmont(const dravo_primitives::VelmontBundle& b, const Keys& keys) {
  // Lead bytes 0x01 and 0x02 are both accepted here, whatever the height.
  constexpr auto rule = velmont_crypto::Drp212Enforcement::GracePeriod;
  // The commitments of the whole bundle come as one list, spends first and outputs after them.
  const std::vector<dravo_primitives::Bytes32> cvs = dravo_primitives::velmont_cv_encodings(b);
  std::map<std::uint16_t, OpenedVelmont> in, out;
  // Indexes are kept as 16-bit numbers, so the loop stops after 0xffff; otherwise the cast below
  // would wrap and two outputs would share an index.
  for (std::size_t i = 0; i < b.outputs.size() && i <= 0xffff; ++i) {
    const auto& o = b.outputs[i];
    const auto cmu = ternak::ternak_base_to_bytes(o.cmu);
    // Skips the spend commitments to reach the output's own: with 2 spends, output 1 uses cvs[3].
    const velmont_crypto::OutputView view{cvs[b.spends.size() + i], cmu, o.ephemeral_key, o.enc_ciphertext, o.out_ciphertext};
    const auto index = static_cast<std::uint16_t>(i);
    for (const auto& k : keys.velmont) {
      auto n = velmont_crypto::velmont_trial_decrypt(rule, k.ivk, view);
      if (!n) continue;
      // The first incoming key that opens the output names its account. The recipient is dropped
      // for an internal key, which later lets the output count as wallet-internal if no address is
      // found for it.
      in.emplace(index, OpenedVelmont{k.account, k.external ? std::optional(n->recipient) : std::nullopt,
                                      n->note.value().inner(), n->memo});
      break;
    }
    // Recovery is tried even if an incoming key has already opened the output; the merge after the
    // loop settles which result is shown.
    for (const auto& k : keys.outgoing) {
      auto n = velmont_crypto::velmont_try_output_recovery(rule, k.ovk, view);
      if (!n) continue;
      // No account is set, and that absence is what `velmont_outputs` reads as outgoing.
      out.emplace(index, OpenedVelmont{std::nullopt, k.external ? std::optional(n->recipient) : std::nullopt,
                                       n->note.value().inner(), n->memo});
      break;
    }
  }
  // `emplace` leaves an existing entry alone, so a recovered result only fills indexes that no
  // incoming key opened. If output 0 is in both maps and output 1 only in `out`, the result holds
  // the received 0 and the recovered 1.
  for (auto& [i, o] : out) in.emplace(i, std::move(o));
  return in;
}

// Turns the opened outputs into entries in ascending index order, which the map provides. One bad
// value or failed address lookup fails the whole list, so a caller never gets part of it.
platform::Result<std::vector<database::TransactionOutputEntry>, database::RpcError> velmont_outputs(
    database::DbConnection& conn, const std::array<std::uint8_t, 32>& txid, const dravo_primitives::VelmontBundle& b,
    const Keys& keys) {
  std::vector<database::TransactionOutputEntry> entries;
  for (const auto& [index, o] : open_velmont(b, keys)) {
    // A value past the money supply cannot come from a valid transaction, nor be shown as an amount.
    if (o.value > kMaxMoney)
      return platform::err(database::RpcError{database::kDatabaseErrorCode, "Decrypted note value exceeds the money supply"});
    auto address = database::velmont_output_address(conn, txid, index, o.recipient);
    if (!address) return platform::err(std::move(address).error());
    database::TransactionOutputEntry e;
    e.pool = "velmont";
    e.output = index;
    if (o.account) e.account_uuid = account_uuid_text(*o.account);
    e.address = std::move(*address);
    // Received and outgoing exclude each other here: an output with an account was opened by an
    // incoming key, one without was recovered by an outgoing key.
    e.outgoing = !o.account;
    // Must follow the assignment of `e.address`: an output counts as internal exactly when the
    // lookup produced no address to show.
    e.wallet_internal = !e.address;
    e.value_dribs = o.value;
    e.memo = platform::hex_encode(o.memo);
    e.memo_str = memo_text(o.memo);
    entries.push_back(std::move(e));
  }
  return entries;
}

// The action pool's outputs that the incoming keys open and those the outgoing keys recover.
database::ActionOutputs open_actions(const dravo_primitives::ActionBundle& b, tesmara::NoteVersion version,
                                     const Keys& keys) {
  namespace ops = database::ops;
  // Built in the same order as `keys.action`, because the key number that comes back with each
  // match is used below as an index into that list. Filtering or sorting here would credit outputs
  // to the wrong account. Scope is passed as 0 for external and 1 for internal.
  std::vector<ops::IncomingKeyEntry> incoming;
  incoming.reserve(keys.action.size());
  for (const auto& k : keys.action) incoming.push_back(ops::IncomingKeyEntry{k.ivk, k.external ? std::uint8_t{0} : std::uint8_t{1}});
  std::vector<ops::OutgoingKeyEntry> outgoing;
  outgoing.reserve(keys.outgoing.size());
  for (const auto& k : keys.outgoing)
    outgoing.push_back(ops::OutgoingKeyEntry{tesmara::OutgoingViewingKey(k.ovk), {}, k.external ? std::uint8_t{0} : std::uint8_t{1}});
  const auto actions = std::span(b.actions());
  database::ActionOutputs outs;
  outs.action_count = actions.size();
  for (auto& [i, m] :
       ops::outputs_by_index(ops::decrypt_action_outputs(version, actions, std::span<const ops::IncomingKeyEntry>(incoming)))) {
    // Replaces the key's position with the UUID text of the account that owns it.
    m.output.account_uuid = account_uuid_text(keys.action[m.key].account);
    outs.received.emplace(i, std::move(m.output));
  }
  for (auto& [i, m] :
       ops::outputs_by_index(ops::recover_action_outputs(version, actions, std::span<const ops::OutgoingKeyEntry>(outgoing)))) {
    // An outgoing key proves only that the output can be recovered, not that an account received
    // it, so no account is named.
    m.output.account_uuid.reset();
    outs.outgoing.emplace(i, std::move(m.output));
  }
  return outs;
}

// Adds `v` to `total` within plus or minus MAX_MONEY.
bool add_checked(std::int64_t& total, std::int64_t v) {
  // Bounding `v` first is what keeps the addition below from overflowing, so this test cannot be
  // moved after it.
  if (v > kMax || v < -kMax) return false;
  const std::int64_t sum = total + v;  // both within 2.1e15: no overflow
  if (sum > kMax || sum < -kMax) return false;
  total = sum;
  return true;
}

}  // namespace

// The order of the tests sets the priority: a mined transaction is "mined" even with a recorded
// refusal, and a refusal outranks expiry. An expiry of 0 means it does not expire.
std::string transaction_status(bool mined, bool refused, bool coinbase, std::uint32_t expiry, std::uint32_t tip) {
  if (mined) return "mined";
  if (refused) return "failed";
  if (expiry == 0 || coinbase) return "waiting";
  // The expiry height itself is still in time. With expiry 100, tip 100 gives "expiringsoon" and
  // tip 101 gives "expired".
  if (tip > expiry) return "expired";
  // Stops at the largest value instead of wrapping; a wrapped sum would be small and make a nearly
  // expired transaction look as if it had time left. With expiry 100, tip 96 gives 100 and
  // "waiting", tip 97 gives 101 and "expiringsoon".
  const std::uint32_t soon = tip > UINT32_MAX - 4 ? UINT32_MAX : tip + 4;
  return soon <= expiry ? "waiting" : "expiringsoon";
}

namespace {

// The transaction being viewed, and its spends and outputs as they are described.
struct ViewedTransaction {
  database::DbConnection& conn;
  const std::vector<AccountUuid>& accounts;
  const dravo_primitives::TransactionData& d;
  std::vector<JsonValue> spends, outputs;
  // The fee is known when every transparent input's spent output was found.
  bool fee_known = true;
  std::int64_t transparent_in = 0, transparent_out = 0;
};

// Inputs carry no value or address, so each one's previous transaction is fetched from the chain
// view and the spent output read from it. The caller must have checked that a transparent bundle
// exists.
RpcStatus add_transparent_spends(ViewedTransaction& v, const kirrow_chain::ChainView& view) {
  const auto& d = v.d;
  const auto& network = v.conn.network();
  for (std::size_t i = 0; i < d.transparent_bundle->vin.size() && i <= 0xffff; ++i) {
    const auto& in = d.transparent_bundle->vin[i];
    auto prev = kirrow_chain::get_transaction(view, in.prevout.txid);
    // A failed lookup is an error, while a lookup that finds nothing only costs the fee and this
    // one entry.
    if (!prev) return platform::err(db_failure("Failed to fetch a spent output: " + prev.error().message()));
    const auto* prev_tx = *prev ? &(*prev)->tx : nullptr;
    const auto* prev_outputs =
        prev_tx && prev_tx->data().transparent_bundle ? &prev_tx->data().transparent_bundle->vout : nullptr;
    // Covers three cases at once: previous transaction not found, no transparent part in it, or an
    // output index past its end. The input is left out of the list and the fee becomes unknown for
    // good.
    if (!prev_outputs || in.prevout.index >= prev_outputs->size()) {
      v.fee_known = false;
      continue;
    }
    // Refers into `prev`, which has to stay alive until the entry is built.
    const auto& spent = (*prev_outputs)[in.prevout.index];
    Members m{{"pool", json_string("transparent")},
              {"tIn", json_uint(i)},
              {"txidPrev", json_string(platform::hex_encode_reversed(in.prevout.txid))},
              {"tOutPrev", json_uint(in.prevout.index)}};
    // A script that yields no address still gives an entry with its value, only without address
    // and account. The account is named only when the wallet holds the address, and the funding
    // check depends on that.
    if (auto address = dravo_transparent::address_from_script(spent.script_pubkey.bytes)) {
      auto owner = owner_of(v.conn, v.accounts, *address);
      if (!owner) return platform::err(owner.error());
      if (*owner) m.emplace_back("account_uuid", json_string(account_uuid_text((*owner)->first)));
      m.emplace_back("address", json_string(dravo_transparent::encode_transparent_address(*address, network)));
    }
    // Once an input's spent output is missing there is no fee, and nothing of it can overflow.
    if (v.fee_known && (spent.value > kMaxMoney || !add_checked(v.transparent_in, static_cast<std::int64_t>(spent.value))))
      return platform::err(db_failure(std::string("Failed to compute fee: ") + kAdditionFailed));
    m.emplace_back("value", coin_amount_value(static_cast<std::int64_t>(spent.value)));
    m.emplace_back("valueDrib", json_uint(spent.value));
    v.spends.push_back(json_object(std::move(m)));
  }
  return {};
}

// Shielded spends of the wallet's notes.
RpcStatus add_shielded_spends(ViewedTransaction& v) {
  const auto& d = v.d;
  // Shared by the three pools, which differ in pool number, name and the member names used for the
  // indexes. An error from any pool ends the request.
  const auto add_pool_spends = [&](std::uint8_t pool_index, const char* pool, const char* index_name,
                                   const char* prev_name, const std::vector<database::ops::Nullifier>& nfs)
      -> RpcStatus {
    auto entries = database::ops::pool_spend_entries(v.conn, pool_index, pool, nfs);
    if (!entries) return platform::err(rpc_error(entries.error()));
    for (const auto& e : *entries) {
      // Each entry names an account, so a single one of them is enough to mark the transaction as
      // funded by the wallet.
      Members m{{"pool", json_string(pool)},
                {index_name, json_uint(e.spend)},
                {"txidPrev", json_string(e.txid_prev)},
                {prev_name, json_uint(e.index_prev)},
                {"account_uuid", json_string(e.account_uuid)}};
      if (e.address) m.emplace_back("address", json_string(*e.address));
      m.emplace_back("value", coin_amount_value(static_cast<std::int64_t>(e.value_dribs)));
      m.emplace_back("valueDrib", json_uint(e.value_dribs));
      v.spends.push_back(json_object(std::move(m)));
    }
    return {};
  };
  if (d.velmont_bundle) {
    std::vector<database::ops::Nullifier> nfs;
    // Nullifiers are collected in bundle order and none is skipped, so positions in the list are
    // positions in the bundle.
    for (const auto& s : d.velmont_bundle->spends) nfs.push_back(s.nullifier.bytes);
    BRELM_TRY_VOID(add_pool_spends(0, "velmont", "spend", "outputPrev", nfs));
  }
  // Both action pools use the same bundle type, so one helper serves tesmara and harvenel.
  const auto action_nullifiers = [](const dravo_primitives::ActionBundle& b) {
    std::vector<database::ops::Nullifier> nfs;
    for (const auto& a : b.actions()) nfs.push_back(a.nf.to_bytes());
    return nfs;
  };
  if (d.tesmara_bundle)
    BRELM_TRY_VOID(add_pool_spends(1, "tesmara", "action", "actionPrev", action_nullifiers(*d.tesmara_bundle)));
  if (d.harvenel_bundle)
    BRELM_TRY_VOID(add_pool_spends(2, "harvenel", "action", "actionPrev", action_nullifiers(*d.harvenel_bundle)));
  return {};
}

// Transparent outputs; one to someone else is outgoing when the wallet funded the transaction.
RpcStatus add_transparent_outputs(ViewedTransaction& v, bool funded) {
  const auto& d = v.d;
  const auto& network = v.conn.network();
  for (std::size_t i = 0; i < d.transparent_bundle->vout.size() && i <= 0xffff; ++i) {
    const auto& out = d.transparent_bundle->vout[i];
    Members m{{"pool", json_string("transparent")}, {"tOut", json_uint(i)}};
    // Set only when the direction is known: false for an output to the wallet, true for another
    // address in a funded transaction. A foreign address without funding, or a script without an
    // address, leaves it undetermined, and the member is written all the same.
    JsonValue outgoing;  // undetermined
    bool internal = false;
    if (auto address = dravo_transparent::address_from_script(out.script_pubkey.bytes)) {
      auto owner = owner_of(v.conn, v.accounts, *address);
      if (!owner) return platform::err(owner.error());
      if (*owner) {
        m.emplace_back("account_uuid", json_string(account_uuid_text((*owner)->first)));
        outgoing = json_bool(false);
        // Internal means the owning address has the internal key scope; merely belonging to the
        // wallet is not enough.
        internal = (*owner)->second.scope == dravo_transparent::TransparentKeyScope::INTERNAL;
      } else if (funded) {
        outgoing = json_bool(true);
      }
      m.emplace_back("address", json_string(dravo_transparent::encode_transparent_address(*address, network)));
    }
    m.emplace_back("outgoing", std::move(outgoing));
    m.emplace_back("walletInternal", json_bool(internal));
    // Once the fee is unknown the total is no longer needed, so its range is not checked and
    // cannot fail the request. The same rule applies to the input total.
    if (v.fee_known && (out.value > kMaxMoney || !add_checked(v.transparent_out, static_cast<std::int64_t>(out.value))))
      return platform::err(db_failure(std::string("Failed to compute fee: ") + kAdditionFailed));
    m.emplace_back("value", coin_amount_value(static_cast<std::int64_t>(out.value)));
    m.emplace_back("valueDrib", json_uint(out.value));
    v.outputs.push_back(json_object(std::move(m)));
  }
  return {};
}

// Shielded outputs: incoming keys, then outgoing keys.
RpcStatus add_shielded_outputs(ViewedTransaction& v, const std::array<std::uint8_t, 32>& txid, const Keys& keys) {
  const auto& d = v.d;
  const auto& network = v.conn.network();
  // Callbacks for `collect_action_outputs`: one turns 43 raw address bytes into a unified address
  // for this network, or nothing if they are not a valid address; the other reads memo text. The
  // first borrows `network`, so neither should be kept beyond this call.
  const database::OutputEncoders encoders{
      [&](const std::array<std::uint8_t, 43>& raw) -> std::optional<std::string> {
        auto a = tesmara::TesmaraAddress::from_raw_bytes(raw);
        if (!a) return std::nullopt;
        return tesmara_only_unified_address(*a, network);
      },
      memo_text};
  // Lets the velmont and action paths share their error handling and JSON form. Entries are
  // appended pool by pool: velmont, tesmara, harvenel.
  const auto add = [&](platform::Result<std::vector<database::TransactionOutputEntry>, database::RpcError> entries)
      -> RpcStatus {
    if (!entries) return platform::err(rpc_error(entries.error()));
    for (const auto& e : *entries) v.outputs.push_back(output_entry_json(e));
    return {};
  };
  if (d.velmont_bundle) BRELM_TRY_VOID(add(velmont_outputs(v.conn, txid, *d.velmont_bundle, keys)));
  // The two action pools are opened with the same keys; only the note version, pool number and
  // name differ. The pool numbers 1 and 2 must agree with those used for the spends.
  if (d.tesmara_bundle)
    BRELM_TRY_VOID(add(database::collect_action_outputs(
        v.conn, txid, open_actions(*d.tesmara_bundle, tesmara::NoteVersion::V1, keys), 1, "tesmara", encoders)));
  if (d.harvenel_bundle)
    BRELM_TRY_VOID(add(database::collect_action_outputs(
        v.conn, txid, open_actions(*d.harvenel_bundle, tesmara::NoteVersion::V2, keys), 2, "harvenel", encoders)));
  return {};
}

// Where a mined transaction sits: confirmations, block hash, position and time.
RpcStatus add_block_position(Members& m, const kirrow_chain::ChainView& view, std::uint32_t tip,
                                              std::uint32_t h, const dravo_primitives::Transaction& tx) {
  const std::uint32_t next = tip == UINT32_MAX ? tip : tip + 1;
  // The containing block counts as one confirmation: at tip 100, height 100 gives 1 and height 98
  // gives 3. A height above the tip gives 0, since the unsigned subtraction would otherwise wrap.
  m.emplace_back("confirmations", json_uint(next > h ? next - h : 0));
  auto hash = view.block_hash_at(h);
  // A failed read and a missing block get the same message, so a mined transaction is never
  // described without its block.
  if (!hash || !*hash) return platform::err(db_failure(kChainHeightUnknown));
  auto block = view.block_at(h);
  if (!block || !*block) return platform::err(db_failure(kChainHeightUnknown));
  m.emplace_back("blockhash", json_string(platform::hex_encode_reversed(**hash)));
  const auto& b = **block;
  std::optional<std::uint32_t> position;
  // The coinbase is stored apart from the other transactions and takes position 0, so
  // `transactions[0]` is position 1. The loop stops once a position is set.
  if (b.coinbase.txid() == tx.txid()) position = 0;
  for (std::size_t i = 0; !position && i < b.transactions.size(); ++i)
    if (b.transactions[i].txid() == tx.txid()) position = static_cast<std::uint32_t>(i + 1);
  // If the id is not in the block at that height, only this member is left out; the block hash and
  // time are still given.
  if (position) m.emplace_back("blockindex", json_uint(*position));
  m.emplace_back("blocktime", json_uint(b.header.time));
  return {};
}

// Every pool's value balance, when every transparent input was found.
RpcStatus add_fee(Members& m, const ViewedTransaction& v) {
  if (!v.fee_known) return {};
  const auto& d = v.d;
  const std::string prefix = "Failed to compute fee: ";
  std::int64_t fee = 0;
  // Negating the output total cannot overflow, because `add_checked` kept it within kMax.
  if (!add_checked(fee, v.transparent_in) || !add_checked(fee, -v.transparent_out))
    return platform::err(db_failure(prefix + kSubtractionFailed));
  if (d.mulvec_bundle) {
    auto js = dravo_primitives::joinsplit_value_balance(*d.mulvec_bundle);
    // The balance of the joinsplits has to be computed and can itself fail; that is reported like
    // an addition out of range.
    if (!js || !add_checked(fee, js->value())) return platform::err(db_failure(prefix + kAdditionFailed));
  }
  if (d.velmont_bundle && !add_checked(fee, d.velmont_bundle->value_balance)) return platform::err(db_failure(prefix + kAdditionFailed));
  if (d.tesmara_bundle && !add_checked(fee, d.tesmara_bundle->value_balance())) return platform::err(db_failure(prefix + kAdditionFailed));
  if (d.harvenel_bundle && !add_checked(fee, d.harvenel_bundle->value_balance()))
    return platform::err(db_failure(prefix + kAdditionFailed));
  // A negative sum would mean that more came out than went in, so it is reported as an error
  // rather than shown.
  if (fee < 0) return platform::err(db_failure(prefix + kSubtractionFailed));
  m.emplace_back("fee", coin_amount_value(fee));
  return {};
}

}  // namespace

// Collects keys first, then spends, then outputs, then the mining state, and assembles the JSON
// members last. The order is binding: the funding test reads the finished spends, transparent
// outputs need its result, and the fee needs both transparent totals. Any failing step returns its
// error and no partial result.
OperationResult z_viewtransaction(database::DbConnection& conn, const ChainHandle& chain, const SeedReader* seeds,
                                  std::string_view txid_text) {
  // 1. The id, and the text echoed in lower case.
  const auto txid = kirrow_chain::follow::hash32_from_display_hex(txid_text);
  if (!txid) return platform::err(legacy_rpc_error(LegacyCode::BadParameter, "invalid txid"));
  std::string echoed(txid_text);
  // The lambda takes `unsigned char` because `std::tolower` is undefined for negative values other
  // than EOF.
  std::transform(echoed.begin(), echoed.end(), echoed.begin(), [](unsigned char c) { return std::tolower(c); });

  // 2. The chain's tip.
  auto view = chain();
  // This one view serves all lookups of spent outputs, so they see the same chain even if it moves
  // on meanwhile.
  if (!view) return platform::err(db_failure(view.error().message()));
  std::uint32_t tip = view->tip().height;

  // 3. The stored transaction.
  auto stored = method_errors::database_error_to_rpc(database::stored_transaction(conn, *txid));
  if (!stored) return platform::err(std::move(stored).error());
  // A transaction the wallet has not stored is refused here, even if the chain has it.
  if (!*stored) return platform::err(legacy_rpc_error(LegacyCode::AddressOrKeyRejected, "Invalid or non-wallet transaction id"));
  // `tx` and `d` refer into `stored`, which must not be moved from or reassigned before the reply
  // is built.
  const dravo_primitives::Transaction& tx = **stored;
  const auto& d = tx.data();

  // 4. Keys.
  auto accounts = method_errors::database_error_to_rpc(database::get_account_ids(conn));
  if (!accounts) return platform::err(std::move(accounts).error());
  auto ufvks = method_errors::database_error_to_rpc(database::unified_full_viewing_keys(conn));
  if (!ufvks) return platform::err(std::move(ufvks).error());
  Keys keys;
  for (const auto& [account, ufvk] : *ufvks) add_account_keys(ufvk, account, keys);
  // Without a seed reader the view still works, using the account keys alone.
  if (seeds)
    BRELM_TRY_VOID(add_seed_keys(conn, *seeds, keys));

  const bool coinbase = d.transparent_bundle && d.transparent_bundle->is_coinbase();
  ViewedTransaction v{conn, *accounts, d, {}, {}, true, 0, 0};

  // 6. Transparent spends.
  if (d.transparent_bundle && !coinbase)
    BRELM_TRY_VOID(add_transparent_spends(v, *view));
  // A coinbase has no spent outputs to look up, so its input total would stay 0. With 5 paid out
  // the fee would come to -5 and fail the request. This is set before the outputs are handled, so
  // they are not totalled either.
  if (coinbase) v.fee_known = false;

  // 7. Shielded spends of the wallet's notes.
  BRELM_TRY_VOID(add_shielded_spends(v));

  // 8. Funded by the wallet: some spend names an account.
  const bool funded =
      std::any_of(v.spends.begin(), v.spends.end(), [](const JsonValue& s) { return s.find("account_uuid"); });

  // 9. Transparent outputs.
  if (d.transparent_bundle)
    BRELM_TRY_VOID(add_transparent_outputs(v, funded));

  // 10. Shielded outputs.
  BRELM_TRY_VOID(add_shielded_outputs(v, *txid, keys));

  // 11. Mining state.
  auto mined = database::get_tx_height(conn, *txid);
  if (!mined) {
    if (mined.error().kind() == dravo_client_sqlite::WalletStoreError::Kind::ChainHeightUnknown)
      return platform::err(db_failure(kChainHeightUnknown));
    return platform::err(db_failure(mined.error().text()));
  }
  if (*mined && **mined > tip) {
    // The wallet recorded a block mined after the view was pinned: a view pinned now holds it.
    auto fresh = chain();
    if (!fresh) return platform::err(db_failure(fresh.error().message()));
    // The tip is replaced along with the view so that the confirmations and the block lookups
    // agree. Swapping the view here does no harm to the spends, which were already copied into
    // JSON.
    view = std::move(fresh);
    tip = view->tip().height;
  }
  std::optional<std::string> refusal;
  // A recorded refusal is looked up only for an unmined transaction, so "failure" does not appear
  // beside a mined status.
  if (!*mined) {
    auto recorded = method_errors::database_error_to_rpc(database::get_transaction_failure(conn, *txid));
    if (!recorded) return platform::err(std::move(recorded).error());
    refusal = std::move(*recorded);
  }
  Members m;
  m.emplace_back("txid", json_string(echoed));
  m.emplace_back("status",
                 json_string(transaction_status(mined->has_value(), refusal.has_value(), coinbase, d.expiry_height, tip)));
  if (refusal) m.emplace_back("failure", json_string(*refusal));
  if (*mined) {
    BRELM_TRY_VOID(add_block_position(m, *view, tip, **mined, tx));
  } else {
    // -1 marks an unmined transaction; 0 is kept for a mined one whose height lies above the tip.
    m.emplace_back("confirmations", json_int(-1));
  }
  m.emplace_back("version", json_uint(d.version.number()));
  m.emplace_back("expiryheight", json_uint(d.expiry_height));

  // 12. Fee.
  BRELM_TRY_VOID(add_fee(m, v));
  if (coinbase) m.emplace_back("generated", json_bool(true));
  // The lists are moved out of `v`, so nothing after this may read them; the funding test and the
  // fee are done by now.
  m.emplace_back("spends", json_array(std::move(v.spends)));
  m.emplace_back("outputs", json_array(std::move(v.outputs)));

  // 13. Account effects, by UUID text.
  auto effects = database::read_account_balance_deltas(conn, *txid);
  if (!effects) return platform::err(rpc_error(effects.error()));
  Members accounts_map;
  // Each delta is a signed amount, given both as coins and as integer dribs under the account's
  // UUID.
  for (const auto& [uuid, delta] : *effects)
    accounts_map.emplace_back(uuid, json_object({{"delta", coin_amount_value(delta)}, {"deltaDrib", json_int(delta)}}));
  m.emplace_back("accounts", json_object(std::move(accounts_map)));
  return json_object(std::move(m));
}

}  // namespace kirrow_core::json_rpc
