// z_listunspent: every account's unspent transparent outputs and shielded notes with their confirmations
// as of a target height, optionally narrowed to the outputs that any of a list of addresses receives.
#include <map>
#include "platform/hex.hpp"
#include <set>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "components/database/ops/spend_checks.hpp"
#include "components/database/read_ops.hpp"
#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "dravo_keys/address.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "platform/log.hpp"

namespace kirrow_core::json_rpc {

using platform::jsonrpc::ErrorObject;
using namespace platform::json;
namespace store = dravo_client_sqlite::wallet;
using dravo_client_sqlite::ShieldedPool;
using dravo_client_sqlite::WalletStoreError;

namespace {

// Names the failed store call in the message and puts the store's own text in data. That member
// takes serialized JSON, so the text goes through JsonWriter to be quoted and escaped.
ErrorObject failed(std::string_view op, const WalletStoreError& e) {
  JsonWriter w;
  w.string(e.text());
  ErrorObject out = legacy_rpc_error(LegacyCode::DatabaseFailure, "WalletDb::" + std::string(op) + " failed");
  out.data = w.str();
  return out;
}

std::string txid_hex(const std::array<std::uint8_t, 32>& txid) { return dravo_client_sqlite::txid_display(txid); }

// Counts the mining block itself, because target is normally one above the base height: mined at
// 100 with base 100 gives 101 - 100 = 1. An unmined output, or one mined above target, gives 0,
// which also keeps the unsigned subtraction from wrapping.
std::uint32_t confirmations(std::optional<std::uint32_t> mined, std::uint32_t target) {
  return mined && target >= *mined ? target - *mined : 0;
}

// The raw shielded recipients a filter address designates, by pool form; transparent and TEX addresses
// designate none.
struct FilterAddress {
  std::optional<std::array<std::uint8_t, 43>> velmont;
  std::optional<std::array<std::uint8_t, 43>> tesmara;
};

// Lays out the 43 bytes that recipients are compared by: 11 bytes of diversifier, then pk_d from
// offset 11. Filter addresses and note recipients both pass through here, so their bytes can be
// compared directly.
std::array<std::uint8_t, 43> velmont_raw(const velmont_crypto::PaymentAddress& a) {
  std::array<std::uint8_t, 43> out{};
  std::copy(a.diversifier().bytes.begin(), a.diversifier().bytes.end(), out.begin());
  std::copy(a.pk_d_bytes().begin(), a.pk_d_bytes().end(), out.begin() + 11);
  return out;
}

// A unified address can fill both forms and so match notes of either. An address with no shielded
// part gives an empty FilterAddress, which still counts as a filter entry but matches no note.
FilterAddress filter_address(const dravo_keys::WalletAddress& a) {
  FilterAddress f;
  if (const auto* v = std::get_if<velmont_crypto::PaymentAddress>(&a)) f.velmont = velmont_raw(*v);
  if (const auto* u = std::get_if<dravo_keys::UnifiedAddress>(&a)) {
    if (u->velmont) f.velmont = velmont_raw(*u->velmont);
    if (u->tesmara) f.tesmara = u->tesmara->to_raw_bytes();
  }
  return f;
}

// At most one member is set, chosen by the note's pool. Both stay empty when no recipient can be
// derived.
struct NoteRecipient {
  std::optional<velmont_crypto::PaymentAddress> velmont;
  std::optional<tesmara::TesmaraAddress> tesmara;
};

// The note's recipient from the account's full viewing key, its scope and diversifier; none for an
// incoming-only key or a diversifier that gives no address.
NoteRecipient note_recipient(const store::Account& account, const store::SelectedNoteRow& note) {
  NoteRecipient r;
  const auto* ufvk = std::get_if<store::UnifiedFullViewingKey>(&account.viewing_key);
  // The length check protects the copies into the diversifiers below and turns an odd stored
  // length into "no recipient" instead of an error.
  if (!ufvk || note.diversifier.size() != 11) return r;
  const bool internal = note.recipient_key_scope == 1;
  // Velmont has its own branch; the other pools, Harvenel included, share the tesmara key and
  // address form.
  if (note.pool == ShieldedPool::Velmont) {
    if (!ufvk->velmont) return r;
    velmont_crypto::Diversifier d;
    std::copy(note.diversifier.begin(), note.diversifier.end(), d.bytes.begin());
    r.velmont = internal ? velmont_crypto::velmont_dfvk_internal_address(*ufvk->velmont, d)
                         : velmont_crypto::velmont_dfvk_address(*ufvk->velmont, d);
  } else {
    if (!ufvk->tesmara) return r;
    tesmara::Diversifier d;
    std::copy(note.diversifier.begin(), note.diversifier.end(), d.bytes.begin());
    r.tesmara = ufvk->tesmara->scoped_ivk(internal ? tesmara::TesmaraKeyScope::Internal : tesmara::TesmaraKeyScope::External)
                    .address(d);
  }
  return r;
}

// The lower-case word is what the listing shows; pool_name gives the capitalized one for log text.
// In both, Harvenel is reached through the default case.
const char* pool_word(ShieldedPool p) {
  switch (p) {
    case ShieldedPool::Velmont: return "velmont";
    case ShieldedPool::Tesmara: return "tesmara";
    default: return "harvenel";
  }
}
const char* pool_name(ShieldedPool p) {
  switch (p) {
    case ShieldedPool::Velmont: return "Velmont";
    case ShieldedPool::Tesmara: return "Tesmara";
    default: return "Harvenel";
  }
}

// One listed output before it becomes JSON. An optional member that is empty is left out of the
// object altogether, not written as null, and the order of the statements in to_json is the order
// of the members.
struct Entry {
  std::string txid;
  std::string pool;
  std::uint32_t outindex = 0;
  std::uint32_t confirmations = 0;
  bool watch_only = false;
  std::optional<std::string> address;
  std::string account_uuid;
  bool internal = false;
  std::optional<bool> generated;
  std::optional<std::uint32_t> blocks_to_maturity;
  std::uint64_t value = 0;
  std::optional<std::string> memo;
  std::optional<std::string> memo_str;

  JsonValue to_json() const {
    std::vector<std::pair<std::string, JsonValue>> m{{"txid", json_string(txid)},
                                                     {"pool", json_string(pool)},
                                                     {"outindex", json_uint(outindex)},
                                                     {"confirmations", json_uint(confirmations)},
                                                     {"is_watch_only", json_bool(watch_only)}};
    if (address) m.emplace_back("address", json_string(*address));
    m.emplace_back("account_uuid", json_string(account_uuid));
    m.emplace_back("walletInternal", json_bool(internal));
    if (generated) m.emplace_back("generated", json_bool(*generated));
    if (blocks_to_maturity) m.emplace_back("blockstomaturity", json_uint(*blocks_to_maturity));
    // The same amount is written twice: as a coin amount here and as the plain integer in
    // valueDrib.
    m.emplace_back("value", coin_amount_value(static_cast<std::int64_t>(value)));
    m.emplace_back("valueDrib", json_uint(value));
    if (memo) m.emplace_back("memo", json_string(*memo));
    if (memo_str) m.emplace_back("memoStr", json_string(*memo_str));
    return json_object(std::move(m));
  }
};

// One listing: the connection, the confirmation window, the height the outputs are judged at, the address
// filter and the entries listed so far.
struct UnspentListing {
  database::DbConnection& conn;
  const ListUnspentArgs& args;
  std::uint32_t lower;
  std::uint32_t target;
  const store::ConfirmationsPolicy& policy;
  const std::vector<FilterAddress>& filter;
  // A reference, so entries can be appended through a const UnspentListing, and the accounts add
  // to one shared list.
  std::vector<JsonValue>& out;

  // Both bounds are inclusive, and without maxconf there is no upper one. With lower 1 and maxconf
  // 1, only outputs with exactly one confirmation pass.
  bool passes(std::uint32_t c) const { return c >= lower && (!args.maxconf || c <= *args.maxconf); }
};

// The account whose outputs are listed.
struct ListedAccount {
  const store::AccountUuid& id;
  const store::Account& account;
  bool watch_only;
  const std::string& uuid_text;
};

// Collects the account's receivers, fetches their unspent outputs at the target height under the
// confirmations policy, and appends an entry for each one inside the confirmation window.
RpcStatus list_transparent_unspent(const UnspentListing& l, const ListedAccount& a) {
  // Remembers an empty answer as well, so a receiver without metadata is looked up only once per
  // account.
  std::map<store::TransparentAddress, std::optional<store::TransparentAddressMetadata>> metadata;
  auto receivers = database::get_transparent_receivers(l.conn, a.id, true);
  if (!receivers) return platform::err(failed("get_transparent_receivers", receivers.error()));
  std::set<store::TransparentAddress> addresses;
  for (const auto& entry : *receivers) addresses.insert(entry.first);
  auto unspent = database::ops::collect_transparent_unspent(l.conn, addresses, l.target, l.policy);
  if (!unspent) {
    // Rebuilds the error with its code and message unchanged; the optional detail is quoted as a
    // JSON string, as failed does.
    ErrorObject e{unspent.error().error.code, unspent.error().error.message, std::nullopt};
    if (unspent.error().data) {
      JsonWriter w;
      w.string(*unspent.error().data);
      e.data = w.str();
    }
    return platform::err(e);
  }
  for (const auto& [o, coinbase] : *unspent) {
    const std::uint32_t conf = confirmations(o.mined_height, l.target);
    if (!l.passes(conf)) continue;
    // The shown address comes from the output's script and is left out when the script gives none.
    // The metadata lookup uses the recorded recipient instead.
    const auto paid = dravo_transparent::address_from_script(o.script);
    // The address filter applies to shielded notes only.
    // Many outputs share a receiver, and each metadata read walks the account's address use.
    auto known = metadata.find(o.recipient);
    if (known == metadata.end()) {
      auto md = database::get_transparent_address_metadata(l.conn, a.id, o.recipient);
      if (!md) return platform::err(failed("get_transparent_address_metadata", md.error()));
      known = metadata.emplace(o.recipient, std::move(*md)).first;
    }
    const auto& md = known->second;
    Entry e;
    e.txid = txid_hex(o.outpoint.txid);
    e.pool = "transparent";
    e.outindex = o.outpoint.index;
    e.confirmations = conf;
    e.watch_only = a.watch_only;
    if (paid) e.address = dravo_transparent::encode_transparent_address(*paid, l.conn.network());
    e.account_uuid = a.uuid_text;
    // A receiver without metadata counts as not internal.
    e.internal = md && md->scope == dravo_transparent::TransparentKeyScope::INTERNAL;
    e.generated = coinbase;
    // Only coinbase outputs get this member. With 30 confirmations it is 70, and at 100 it reaches
    // 0; the test for more than 100 keeps the unsigned subtraction from wrapping.
    if (*e.generated) e.blocks_to_maturity = conf > 100 ? 0 : 100 - conf;
    e.value = o.value;
    l.out.push_back(e.to_json());
  }
  return {};
}

// Lists the account's notes pool by pool in the order of the array below. The cheaper address
// filter runs before the height and memo reads, so filtered-out notes cost no further queries.
RpcStatus list_unspent_notes(const UnspentListing& l, const ListedAccount& a) {
  const ShieldedPool pools[] = {ShieldedPool::Velmont, ShieldedPool::Tesmara, ShieldedPool::Harvenel};
  // The key holds what note_recipient reads from a note: pool, scope and diversifier. The account
  // is not part of it, so the map must not outlive this one account.
  std::map<std::tuple<ShieldedPool, bool, std::vector<std::uint8_t>>, NoteRecipient> recipients;
  auto notes = database::select_unspent_notes(l.conn, a.id, pools, l.target, {});
  if (!notes) return platform::err(failed("select_unspent_notes", notes.error()));
  for (const auto pool : pools) {
    for (const auto& note : notes->of(pool)) {
      // Notes to one address share it; deriving it again per note would dominate the listing.
      auto key = std::make_tuple(pool, note.recipient_key_scope == 1, note.diversifier);
      auto cached = recipients.find(key);
      if (cached == recipients.end()) cached = recipients.emplace(std::move(key), note_recipient(a.account, note)).first;
      // References into a std::map survive later insertions, so this one stays valid. An empty
      // recipient is cached too, and its notes cannot pass a non-empty filter.
      const NoteRecipient& recipient = cached->second;
      if (!l.filter.empty()) {
        // A note stays when any filter address designates its recipient.
        bool any = false;
        for (const auto& f : l.filter) {
          // Velmont notes compare with the velmont form; Tesmara and Harvenel notes both compare
          // with the tesmara form.
          if (pool == ShieldedPool::Velmont)
            any = any || (recipient.velmont && f.velmont && *f.velmont == velmont_raw(*recipient.velmont));
          else
            any = any || (recipient.tesmara && f.tesmara && *f.tesmara == recipient.tesmara->to_raw_bytes());
        }
        if (!any) continue;
      }
      auto height = database::get_tx_height(l.conn, note.txid);
      if (!height) return platform::err(failed("get_tx_height", height.error()));
      const std::uint32_t conf = confirmations(*height, l.target);
      if (!l.passes(conf)) continue;
      Entry e;
      e.txid = txid_hex(note.txid);
      e.pool = pool_word(pool);
      e.outindex = note.output_index;
      e.confirmations = conf;
      e.watch_only = a.watch_only;
      e.internal = note.recipient_key_scope == 1;
      // An internal note is listed without an address and is marked by walletInternal instead. An
      // external note whose recipient could not be derived also has none.
      if (!e.internal) {
        if (recipient.velmont)
          e.address = dravo_keys::encode_address_for_network(dravo_keys::WalletAddress(*recipient.velmont), l.conn.network());
        if (recipient.tesmara) e.address = tesmara_only_unified_address(*recipient.tesmara, l.conn.network());
      }
      e.account_uuid = a.uuid_text;
      e.value = note.value;
      store::NoteId nid{note.txid, pool, static_cast<std::uint16_t>(note.output_index)};
      auto memo = database::get_memo(l.conn, nid);
      if (!memo) {
        // These two kinds cost the entry only its memo: a warning is logged and the note is still
        // listed. Another kind of error ends the whole listing.
        const auto k = memo.error().kind();
        if (k != WalletStoreError::Kind::InvalidMemo && k != WalletStoreError::Kind::UnsupportedPoolType)
          return platform::err(failed("get_memo", memo.error()));
        platform::log::warn(kMethodsTarget, "Memo for note (" + txid_hex(note.txid) + ", " + pool_name(pool) + ", " +
                                                std::to_string(note.output_index) +
                                                ") is unavailable: " + memo.error().text());
      } else if (*memo) {
        // The hex form covers the complete memo bytes and is given for every memo that was read;
        // memoStr is added only for text. A note with no stored memo gets neither member.
        const auto bytes = dravo_protocol::memo_to_memo_bytes(**memo);
        e.memo = platform::hex_encode(bytes.bytes);
        if (const auto* t = std::get_if<dravo_protocol::TextMemo>(&**memo)) e.memo_str = t->text;
      }
      l.out.push_back(e.to_json());
    }
  }
  return {};
}

}  // namespace

// Checks the height, confirmation and address arguments before the first database read, fixes one
// target height, then appends each account's transparent outputs followed by its notes.
OperationResult z_listunspent(database::DbConnection& conn, const ListUnspentArgs& args) {
  std::optional<std::uint32_t> as_of;
  // An absent height and -1 both leave as_of empty, which means the current chain height. The
  // error for negative heights is therefore reached from -2 downward.
  if (args.as_of_height && *args.as_of_height != -1) {
    if (*args.as_of_height < 0)
      return platform::err(legacy_rpc_error(LegacyCode::BadParameter, "Can not perform the query as of a negative block height"));
    if (*args.as_of_height == 0)
      return platform::err(legacy_rpc_error(LegacyCode::BadParameter, "Can not perform the query as of the genesis block"));
    // The wide argument is checked against the 32-bit range before the cast, which would otherwise
    // silently drop the upper bits.
    if (*args.as_of_height > 0xFFFF'FFFFll)
      return platform::err(legacy_rpc_error(LegacyCode::BadParameter, "`as_of_height` parameter out of range"));
    as_of = static_cast<std::uint32_t>(*args.as_of_height);
  }
  if (args.minconf && *args.minconf == 0 && as_of)
    return platform::err(legacy_rpc_error(LegacyCode::BadParameter, "Require a minimum of 1 confirmation when `asOfHeight` is provided"));
  // Without minconf the window starts at 1, so unconfirmed outputs are listed only when the caller
  // passes 0.
  const std::uint32_t lower = args.minconf.value_or(1);
  // The policy is used for transparent outputs only; notes are held to the window by passes. A
  // minconf of 0 keeps 1 and 1 but sets the zero-confirmation flag, and a minconf of 6 gives 6, 6
  // and false.
  store::ConfirmationsPolicy policy{1, 1, false};
  if (args.minconf && *args.minconf == 0) policy.allow_zero_conf_shielding = true;
  if (args.minconf && *args.minconf > 0) policy = {*args.minconf, *args.minconf, false};

  std::vector<FilterAddress> filter;
  // An empty address array is treated like an absent one, so no filter applies.
  if (args.addresses && !args.addresses->empty()) {
    auto parsed = dravo_keys::parse_address_list(*args.addresses, conn.network());
    if (!parsed) {
      JsonWriter w;
      w.string(parsed.error().data);
      ErrorObject e = legacy_rpc_error(LegacyCode::BadParameter, parsed.error().message);
      e.data = w.str();
      return platform::err(e);
    }
    for (const auto& a : *parsed) filter.push_back(filter_address(a));
  }

  std::uint32_t base = 0;
  if (as_of) {
    base = *as_of;
  } else {
    auto h = database::chain_height(conn);
    if (!h) return platform::err(failed("chain_height", h.error()));
    // A wallet with no chain height yet gives an empty list, not an error.
    if (!*h) return JsonValue(json_array({}));
    base = **h;
  }
  // One above the base, so that an output mined in the base block has one confirmation. At the
  // largest 32-bit height it stays put, since adding one would wrap to 0.
  const std::uint32_t target = base == 0xFFFF'FFFFu ? base : base + 1;
  auto ids = database::get_account_ids(conn);
  if (!ids) return platform::err(failed("get_account_ids", ids.error()));

  std::vector<JsonValue> out;
  for (const auto& id : *ids) {
    auto acct = database::get_account(conn, id);
    if (!acct) return platform::err(failed("get_account", acct.error()));
    // An id that was just listed but has no account is reported as an internal error, not skipped.
    if (!*acct) return platform::err(ErrorObject::of(platform::jsonrpc::error_code::kInternalError));
    const store::Account& account = **acct;
    const auto* imported = std::get_if<store::ImportedAccount>(&account.kind);
    const bool watch_only = imported && std::holds_alternative<store::ImportedViewOnly>(imported->purpose);
    const std::string uuid_text = account_uuid_text(id);

    // Both structs hold references to locals of this function and of this loop pass, so neither
    // may be kept beyond the pass.
    const UnspentListing listing{conn, args, lower, target, policy, filter, out};
    const ListedAccount listed{id, account, watch_only, uuid_text};
    BRELM_TRY_VOID(list_transparent_unspent(listing, listed));
    BRELM_TRY_VOID(list_unspent_notes(listing, listed));
  }
  return JsonValue(json_array(std::move(out)));
}

}  // namespace kirrow_core::json_rpc
