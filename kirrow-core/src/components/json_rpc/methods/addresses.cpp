// z_getaddressforaccount and listaddresses: handing out an account's unified addresses and listing every
// address the wallet has exposed, by where its keys come from.
#include <optional>
#include <string>
#include <vector>

#include "components/database/read_ops.hpp"
#include "components/database/write_ops.hpp"
#include "components/json_rpc/methods/account_methods.hpp"
#include "dravo_keys/address.hpp"
#include "dravo_keys/address_generation.hpp"
#include "kirrow_core/database/keystore.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "platform/log.hpp"

namespace kirrow_core::json_rpc {

using platform::jsonrpc::ErrorObject;
using namespace platform::json;
namespace store = dravo_client_sqlite::wallet;
using dravo_client_sqlite::WalletStoreError;

namespace {

using Index11 = std::array<std::uint8_t, 11>;

// Hands out unified addresses for an account and lists the addresses of each account by the origin
// of its keys. z_getaddressforaccount settles the account, the backup, the receiver types and the
// index before it asks the store to write, and turns the store's errors into RPC answers by
// reading their debug text. listaddresses sorts each account's addresses by kind and files them
// under one of two sources. Diversifier indices are 11 little-endian bytes throughout; reading
// from the last byte down gives the number, so 1, 1, 0 and zeros after that is 257.
unsigned __int128 index_value(const Index11& le) {
  unsigned __int128 v = 0;
  for (std::size_t i = le.size(); i-- > 0;) v = v << 8 | le[i];
  return v;
}

// Digits come off the low end and go in at the front, since std::to_string has no 128-bit form.
// Zero needs its own answer because the loop would leave the text empty.
std::string u128_text(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string digits;
  while (v) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return digits;
}

std::string index_text(const Index11& le) { return u128_text(index_value(le)); }

ErrorObject wallet_failure(std::string message) { return legacy_rpc_error(LegacyCode::WalletFailure, message); }

// The two known metadata codes lie inside the reserved range, so they must be matched before the
// range test. Of the others, 0xC0 becomes "Metadata(Unknown(192))" and 0xFD, just past the range,
// becomes "Data(Unknown(253))".
std::string typecode_text(std::uint64_t code) {
  switch (code) {
    case 0x00: return "Data(P2pkh)";
    case 0x01: return "Data(P2sh)";
    case 0x02: return "Data(Velmont)";
    case 0x03: return "Data(Tesmara)";
    case 0xE0: return "Metadata(ExpiryHeight)";
    case 0xE1: return "Metadata(ExpiryTime)";
    default: break;
  }
  // Typecodes 0xC0 to 0xFC are reserved for metadata items.
  const bool metadata = code >= 0xC0 && code <= 0xFC;
  return std::string(metadata ? "Metadata" : "Data") + "(Unknown(" + std::to_string(code) + "))";
}

// A scope without a name keeps its number: 7 gives "TransparentKeyScope(7)".
std::string scope_text(std::uint64_t scope) {
  switch (scope) {
    case 0: return "TransparentKeyScope::EXTERNAL";
    case 1: return "TransparentKeyScope::INTERNAL";
    case 2: return "TransparentKeyScope::EPHEMERAL";
    default: return "TransparentKeyScope(" + std::to_string(scope) + ")";
  }
}

// The variant of an address-generation failure as its debug form names it: "KeyNotAvailable(3)",
// "InvalidVelmontDiversifierIndex(DiversifierIndex([1, 0, ...]))".
struct GenerationFault {
  // Both views point into the debug text they were cut from, so that text must outlive them.
  std::string_view name;
  std::string_view argument;
};
// Splits at the first opening parenthesis and drops just the last closing one, so nested text
// stays whole: "KeyNotAvailable(3)" gives the argument "3", and an index fault keeps
// "DiversifierIndex([1, 0, ...])". Text without an argument, such as "NoSatisfiableReceiver", is
// returned entirely as the name.
GenerationFault generation_fault(std::string_view debug) {
  const auto open = debug.find('(');
  if (open == std::string_view::npos || debug.back() != ')') return {debug, {}};
  return {debug.substr(0, open), debug.substr(open + 1, debug.size() - open - 2)};
}

// Reads the leading digits and stops at the first other character: "12)" gives 12. Text that does
// not start with a digit gives 0.
std::uint64_t number_of(std::string_view text) {
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// "DiversifierIndex([1, 0, 0, ...])" as its decimal value.
std::string debug_index_text(std::string_view text) {
  // The bytes start as zeros, so a list with fewer than 11 numbers is read as if its high bytes
  // were 0.
  Index11 bytes{};
  const auto open = text.find('[');
  std::size_t i = 0;
  // Reading starts after the bracket so that nothing in the type name is taken for a byte. Without
  // a bracket the loop does not run and the result is "0"; numbers beyond the eleventh are
  // ignored.
  for (std::size_t p = open == std::string_view::npos ? text.size() : open + 1; p < text.size() && i < bytes.size();) {
    while (p < text.size() && (text[p] < '0' || text[p] > '9')) ++p;
    // After the last number the skip above runs over the closing characters to the end of the
    // text, and there is nothing left to store.
    if (p >= text.size()) break;
    const std::size_t start = p;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
    bytes[i++] = static_cast<std::uint8_t>(number_of(text.substr(start, p - start)));
  }
  return index_text(bytes);
}

// Writes the account back as JSON, so that an error message names it the way the request did,
// whether as a number or as a string.
std::string account_text(const JsonValue& account) {
  JsonWriter w;
  w.exact_value(account);
  return w.str();
}

constexpr std::string_view kBackupRequired =
    "Error: Please acknowledge that you have backed up the wallet's emergency recovery phrase by using the kirrow "
    "confirm-backup command first.";

// The receiver words of a unified address, in the order "tesmara", "velmont", transparent, unknown items.
std::vector<JsonValue> receiver_words(const dravo_keys::UnifiedAddress& ua) {
  std::vector<JsonValue> out;
  if (ua.tesmara) out.push_back(json_string("tesmara"));
  if (ua.velmont) out.push_back(json_string("velmont"));
  if (ua.transparent)
    out.push_back(json_string(ua.transparent->kind == dravo_transparent::TransparentAddress::Kind::ScriptHash ? "p2sh"
                                                                                                            : "p2pkh"));
  // Receivers this wallet has no word for are still listed, by their typecode, so the list
  // accounts for the whole address.
  for (const auto& [code, bytes] : ua.unknown_receivers) out.push_back(json_string("unknown(" + std::to_string(code) + ")"));
  return out;
}

}  // namespace

// Gives the foreseeable failures a message that the user can act on. The account value is here for
// the wording alone; no lookup is made with it. Whatever is not matched falls through to the last
// line and is reported as a database failure with the store's own text.
ErrorObject address_generation_error_to_rpc(const WalletStoreError& e, const JsonValue& account) {
  using K = WalletStoreError::Kind;
  switch (e.kind()) {
    case K::TransparentDerivation: return wallet_failure("Error: failed to derive a transparent component: " + e.detail());
    case K::AccountUnknown:
      return wallet_failure("Error: account " + account_text(account) + " has not been generated by z_getnewaccount.");
    case K::ChainHeightUnknown:
      return wallet_failure("Error: chain height is unknown. Wait for syncing to progress and then try again.");
    case K::ReachedGapLimit:
      return wallet_failure("Error: reached the transparent gap limit while attempting to generate a new address at index " +
                            std::to_string(e.value_b()) + ".");
    case K::DiversifierIndexReuse:
      return wallet_failure("Error: address at diversifier index " + index_text(e.diversifier_index()) +
                            " was already generated with different receiver types.");
    case K::AddressGeneration: {
      // Generation failures are told apart by the variant name in their debug text. The names
      // below must therefore match that text letter for letter; if one of them is spelled
      // differently there, the failure silently becomes the generic database answer.
      const auto f = generation_fault(e.inner_debug());
      if (f.name == "InvalidTransparentChildIndex")
        return wallet_failure("Error: diversifier index " + debug_index_text(f.argument) +
                              " cannot generate an address with a transparent receiver.");
      if (f.name == "UnsupportedTransparentKeyScope")
        return wallet_failure("Error: Address generation is not supported for transparent key scope " +
                              scope_text(number_of(f.argument)));
      if (f.name == "TransparentDerivationFailed")
        return wallet_failure("An error occurred in BIP 32 address derivation: " + std::string(f.argument));
      if (f.name == "InvalidVelmontDiversifierIndex")
        return wallet_failure("Error: diversifier index " + debug_index_text(f.argument) +
                              " cannot generate an address with a Velmont receiver.");
      if (f.name == "DiversifierSpaceExhausted")
        return wallet_failure("Error: ran out of diversifier indices. Generate a new account with z_getnewaccount");
      if (f.name == "ReceiverTypeNotSupported") {
        // Typecode 1 gets the same sentence that z_getaddressforaccount uses when the request
        // itself asks for "p2sh".
        if (number_of(f.argument) == 0x01) return wallet_failure("Error: P2SH addresses can not be created using this RPC method.");
        return wallet_failure("Error: receiver type " + typecode_text(number_of(f.argument)) + " is not supported.");
      }
      if (f.name == "KeyNotAvailable")
        return wallet_failure("Error: account " + account_text(account) + " cannot generate a receiver component with type " +
                              typecode_text(number_of(f.argument)) + ".");
      if (f.name == "NoSatisfiableReceiver")
        return wallet_failure("Error: cannot generate an address containing no shielded receivers.");
      // An unlisted variant leaves the switch and gets the generic answer after it.
      break;
    }
    default: break;
  }
  return legacy_rpc_error(LegacyCode::DatabaseFailure, e.text());
}

// Eleven bytes hold 88 bits, so a value with a bit set above them is refused instead of being cut
// off. The largest index accepted is 2^88 - 1.
platform::Result<Index11, ErrorObject> parse_diversifier_index(unsigned __int128 value) {
  if (value >> 88) return platform::err(legacy_rpc_error(LegacyCode::BadParameter, "diversifier index is too large."));
  Index11 out{};
  // Stores the low byte first, the reverse of index_value: 258 becomes 2, 1 and nine zeros.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return out;
}

OperationResult z_getaddressforaccount(database::DbConnection& conn, bool require_backup, const JsonValue& account,
                                       const std::optional<std::vector<std::string>>& receiver_types,
                                       std::optional<unsigned __int128> diversifier_index) {
  auto uuid = parse_account_parameter(conn, account);
  if (!uuid.ok()) return uuid.error();
  // Two levels of result: the read can fail, which is answered here, or succeed without finding an
  // account, which is answered further down.
  auto stored = database::get_account(conn, uuid.value());
  if (!stored) return legacy_rpc_error(LegacyCode::DatabaseFailure, stored.error().text());
  if (*stored && require_backup) {
    const store::Drp32Derivation* d = (*stored)->derivation();
    // This copy lives outside the inner ifs because the pointer may be set to it and is used after
    // them.
    std::optional<store::Drp32Derivation> imported;
    if (const auto* i = std::get_if<store::ImportedAccount>(&(*stored)->kind))
      if (const auto* s = std::get_if<store::ImportedSpending>(&i->purpose)) imported = s->derivation;
    // The account's own derivation comes first; the one recorded with an imported spending key
    // serves only when there is none.
    if (!d && imported) d = &*imported;
    // Without a derivation there is no seed phrase to confirm, so such an account passes even when
    // backups are required.
    if (d) {
      // The confirmation is looked up by seed fingerprint, so accounts derived from the same seed
      // share it.
      auto confirmed = database::query_backup_confirmed(conn, d->seed_fingerprint.bytes);
      if (!confirmed.ok()) return legacy_rpc_error(LegacyCode::DatabaseFailure, confirmed.error().text());
      if (!*confirmed) return legacy_rpc_error(LegacyCode::BackupUnconfirmed, kBackupRequired);
    }
  }

  using R = dravo_keys::ReceiverRequirement;
  R tesmara = R::Require, velmont = R::Require, p2pkh = R::Require;
  std::vector<JsonValue> words;
  // An empty list means the same as no list: the full set of receivers.
  if (receiver_types && !receiver_types->empty()) {
    tesmara = velmont = p2pkh = R::Omit;
    std::vector<std::string_view> unknown;
    for (const auto& t : *receiver_types) {
      // This ends the request at once, so a list with "foo" and "p2sh" gets the P2SH message and
      // "foo" is not mentioned.
      if (t == "p2sh") return wallet_failure("Error: P2SH addresses can not be created using this RPC method.");
      if (t == "p2pkh") p2pkh = R::Require;
      else if (t == "velmont") velmont = R::Require;
      else if (t == "tesmara") tesmara = R::Require;
      else unknown.push_back(t);
      // The words are echoed in the caller's order and with repeats: "p2pkh", "tesmara", "p2pkh"
      // comes back as three words, although the second "p2pkh" changes no requirement.
      words.push_back(json_string(t));
    }
    // Unknown words are gathered first so that one answer can name them together: "foo" and "bar"
    // appear in one bracketed list with the plural wording.
    if (!unknown.empty()) {
      std::string names = "[";
      for (std::size_t i = 0; i < unknown.size(); ++i) names += (i ? ", " : "") + debug_quote(unknown[i]);
      names += "]";
      return legacy_rpc_error(LegacyCode::BadParameter,
                              names + (unknown.size() == 1 ? " is an invalid receiver type" : " are invalid receiver types") +
                                  ". Arguments must be \u201cp2pkh\u201d, \u201cvelmont\u201d, or \u201ctesmara\u201d");
    }
  } else {
    for (const char* w : {"tesmara", "velmont", "p2pkh"}) words.push_back(json_string(w));
  }
  // A request for "p2pkh" alone ends here, before anything is written, because a unified address
  // needs a shielded receiver.
  if (tesmara == R::Omit && velmont == R::Omit)
    return legacy_rpc_error(LegacyCode::BadParameter, "Error: cannot generate an address containing no shielded receivers.");
  const store::AddressRequest request = dravo_keys::new_receiver_requirements(tesmara, velmont, p2pkh);

  // Left unset, this selects the next available address below; index 0 is a real index and must
  // not stand for "none".
  std::optional<Index11> at;
  if (diversifier_index) {
    auto idx = parse_diversifier_index(*diversifier_index);
    if (!idx.ok()) return idx.error();
    at = idx.value();
  }
  // The missing account is reported only now, so a bad receiver type or an oversized index is
  // answered first.
  if (!*stored) return address_generation_error_to_rpc(WalletStoreError::account_unknown(), account);

  std::optional<database::AddressAtIndex> address;
  if (at) {
    drp32::DiversifierIndex index{};
    index.bytes = *at;
    auto r = database::write_wallet_address_at_index(conn, uuid.value(), index, request);
    if (!r) return address_generation_error_to_rpc(r.error(), account);
    // The store can succeed and still return no address. Here the caller picked the index, so the
    // message names it.
    if (!*r)
      return wallet_failure("Error: diversifier index " + index_text(*at) +
                            " cannot generate an address with the requested receivers.");
    address = std::move(*r);
  } else {
    auto r = database::write_wallet_next_address(conn, uuid.value(), request);
    if (!r) return address_generation_error_to_rpc(r.error(), account);
    // With no index from the caller there is nothing in the request to blame, so an empty result
    // counts as an internal error.
    if (!*r) return ErrorObject::of(platform::jsonrpc::error_code::kInternalError);
    address = std::move(*r);
  }

  std::vector<std::pair<std::string, JsonValue>> m{{"account_uuid", json_string(account_uuid_text(uuid.value()))}};
  // The number is repeated only when the request used one; a caller who named the account in
  // another form gets the UUID alone.
  if (account.kind == JsonValue::Kind::UInt) m.emplace_back("account", json_uint(account.uint));
  // The index comes from the address that was returned, not from the request, which is how the
  // caller learns it when the store chose.
  m.emplace_back("diversifier_index", u128_value(index_value(address->second.bytes)));
  m.emplace_back("receiver_types", json_array(std::move(words)));
  m.emplace_back("address", json_string(dravo_keys::encode_address_string(address->first, conn.network())));
  return json_object(std::move(m));
}

// ---- listaddresses ----

namespace {

// Collects the answer for one origin of keys while listaddresses goes through the accounts. The
// three lists hold finished records, one for each account that contributes, while the transparent
// pair is shared between accounts.
struct Source {
  std::string word;
  // External addresses come first and change addresses second, for accounts without derivation
  // data. It stays unset until such an account has a transparent address, and the key is then left
  // out of the record.
  std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> transparent;
  std::vector<JsonValue> derived_transparent, velmont, unified;

  bool empty() const { return !transparent && derived_transparent.empty() && velmont.empty() && unified.empty(); }
};

std::vector<JsonValue> texts(std::vector<std::string>&& v) {
  std::vector<JsonValue> out;
  out.reserve(v.size());
  for (auto& s : v) out.push_back(json_string(std::move(s)));
  return out;
}

// An empty list leaves its key out instead of showing an empty array.
void add_list(std::vector<std::pair<std::string, JsonValue>>& m, const char* key, std::vector<std::string>&& v) {
  if (!v.empty()) m.emplace_back(key, json_array(texts(std::move(v))));
}

// Consumes the source: its lists are moved into the record, so it must not be used afterwards.
JsonValue source_record(Source&& s) {
  std::vector<std::pair<std::string, JsonValue>> m{{"source", json_string(s.word)}};
  if (s.transparent) {
    std::vector<std::pair<std::string, JsonValue>> t;
    add_list(t, "addresses", std::move(s.transparent->first));
    add_list(t, "changeAddresses", std::move(s.transparent->second));
    m.emplace_back("transparent", json_object(std::move(t)));
  }
  if (!s.derived_transparent.empty()) m.emplace_back("derived_transparent", json_array(std::move(s.derived_transparent)));
  if (!s.velmont.empty()) m.emplace_back("velmont", json_array(std::move(s.velmont)));
  if (!s.unified.empty()) m.emplace_back("unified", json_array(std::move(s.unified)));
  return json_object(std::move(m));
}

}  // namespace

// The order of the ids decides the order in which listaddresses adds its records, which keeps the
// answer steady between calls.
dravo_client_sqlite::StoreResult<std::vector<AccountUuid>> account_ids_in_table_order(database::DbConnection& conn) {
  return database::with_wallet_read(conn, [](database::WalletDb& db) -> dravo_client_sqlite::StoreResult<std::vector<AccountUuid>> {
    std::vector<AccountUuid> out;
    auto r = db.conn().query_each("SELECT uuid FROM accounts ORDER BY id", {},
                                  [&](const dravo_client_sqlite::sql::Row& row) -> dravo_client_sqlite::sql::SqlResult<platform::Unit> {
                                    // The UUID is read as exactly 16 bytes; a column that does not
                                    // give them fails the query instead of dropping the account
                                    // from the list.
                                    auto u = row.get_array<16>(0);
                                    if (!u) return platform::err(std::move(u).error());
                                    out.push_back(*u);
                                    return platform::Unit{};
                                  });
    if (!r) return platform::err(WalletStoreError(std::move(r).error()));
    return out;
  });
}

OperationResult listaddresses(database::DbConnection& conn) {
  auto ids = account_ids_in_table_order(conn);
  if (!ids) return legacy_rpc_error(LegacyCode::DatabaseFailure, ids.error().text());
  const auto& network = conn.network();
  // Forms the second step of the key path below: account 2 is shown as m/32'/133'/2' on the main
  // network and as m/32'/1'/2' on the others.
  const std::uint32_t coin_type = network.network_type() == dravo_protocol::NetworkType::Main ? 133 : 1;
  Source imported{"imported_watchonly", {}, {}, {}, {}}, derived{"mnemonic_seed", {}, {}, {}, {}};
  for (const auto& id : *ids) {
    auto account = database::get_account(conn, id);
    if (!account) return legacy_rpc_error(LegacyCode::DatabaseFailure, account.error().text());
    // The id was just read from the accounts table, so an account that cannot be found points to
    // an inconsistent state and not to a bad request.
    if (!*account) return ErrorObject::of(platform::jsonrpc::error_code::kInternalError);
    auto addresses = database::account_addresses(conn, id);
    if (!addresses) return legacy_rpc_error(LegacyCode::DatabaseFailure, addresses.error().text());

    // These lists start afresh for each account, since their content is moved into that account's
    // records at the end of the pass.
    std::vector<std::string> external, change, ephemeral, velmont;
    std::vector<JsonValue> unified;
    for (const auto& a : *addresses) {
      const std::string text = dravo_keys::encode_address_for_network(a.address, network);
      if (std::holds_alternative<velmont_crypto::PaymentAddress>(a.address)) {
        velmont.push_back(text);
      } else if (const auto* ua = std::get_if<dravo_keys::UnifiedAddress>(&a.address)) {
        unified.push_back(json_object({{"diversifier_index", u128_value(index_value(a.index.bytes))},
                                       {"receiver_types", json_array(receiver_words(*ua))},
                                       {"address", json_string(text)}}));
      } else {
        // An address without a recorded scope counts as external. What reaches this branch is
        // neither a Velmont nor a unified address and is sorted as transparent by scope alone.
        const std::uint32_t scope = a.scope ? a.scope->value() : 0;
        if (scope == 0) {
          external.push_back(text);
        } else if (scope == 1) {
          change.push_back(text);
        } else if (scope == 2) {
          ephemeral.push_back(text);
        } else {
          // The scope can be dereferenced here because a missing one was read as 0 and has already
          // gone to the external list.
          platform::log::error(kListAddressesTarget,
                               "Unexpected Some(" + a.scope->debug() + ") for address " + text);
          // One unexpected scope ends the whole listing, so the caller does not mistake a partial
          // list for a complete one.
          return ErrorObject::of(platform::jsonrpc::error_code::kInternalError);
        }
      }
    }

    // An imported account keeps the derivation recorded with its spending key, if any.
    std::optional<store::Drp32Derivation> derivation;
    // The source depends on the account's own derivation alone. An imported spending key with a
    // recorded derivation stays under "imported_watchonly", yet its records carry the seed
    // fingerprint and account number.
    Source* source = &derived;
    if (const auto* d = (*account)->derivation()) {
      derivation = *d;
    } else {
      source = &imported;
      if (const auto* i = std::get_if<store::ImportedAccount>(&(*account)->kind))
        if (const auto* s = std::get_if<store::ImportedSpending>(&i->purpose)) derivation = s->derivation;
    }
    // The text is empty without a derivation, and the places that use it are reached only when
    // there is one.
    const std::string seedfp = derivation ? derivation->seed_fingerprint.to_string() : std::string();

    if (!external.empty() || !change.empty() || !ephemeral.empty()) {
      // With a derivation the account gets a transparent record of its own; without one its
      // addresses join a pair that names no account.
      if (derivation) {
        std::vector<std::pair<std::string, JsonValue>> m{{"seedfp", json_string(seedfp)},
                                                         {"account", json_uint(derivation->account_index)}};
        add_list(m, "addresses", std::move(external));
        add_list(m, "changeAddresses", std::move(change));
        add_list(m, "ephemeralAddresses", std::move(ephemeral));
        source->derived_transparent.push_back(json_object(std::move(m)));
      } else {
        // The shared pair has no list for ephemeral addresses, so for an account without
        // derivation they are mentioned in the log and not in the answer.
        if (!ephemeral.empty())
          platform::log::warn(kListAddressesTarget, "Account " + account_uuid_text(id) +
                                                        " has used transparent ephemeral addresses, but no derivation information");
        // The pair is created once and then extended: accounts with 2 and 3 external addresses end
        // up as 5 in one list. Creating it anew for each account would discard the earlier ones.
        if (!source->transparent) source->transparent.emplace();
        for (auto& s : external) source->transparent->first.push_back(std::move(s));
        for (auto& s : change) source->transparent->second.push_back(std::move(s));
      }
    }
    if (!velmont.empty()) {
      std::vector<std::pair<std::string, JsonValue>> m;
      // The path contains the account number, so it can be given only with a derivation; the
      // addresses are listed either way.
      if (derivation)
        m.emplace_back("drp32KeyPath", json_string("m/32'/" + std::to_string(coin_type) + "'/" +
                                                   std::to_string(derivation->account_index) + "'"));
      m.emplace_back("addresses", json_array(texts(std::move(velmont))));
      source->velmont.push_back(json_object(std::move(m)));
    }
    std::vector<std::pair<std::string, JsonValue>> u;
    if (derivation) {
      u.emplace_back("seedfp", json_string(seedfp));
      u.emplace_back("account", json_uint(derivation->account_index));
    }
    // Unlike the transparent and Velmont records, this one is added even when the list is empty,
    // so each account leaves a trace in the answer.
    u.emplace_back("addresses", json_array(std::move(unified)));
    source->unified.push_back(json_object(std::move(u)));
  }
  std::vector<JsonValue> out;
  // Imported keys are listed before derived ones. Since each account adds a unified record, a
  // source is empty, and skipped, exactly when no account was filed under it; a wallet without
  // accounts gives an empty array.
  for (Source* s : {&imported, &derived})
    if (!s->empty()) out.push_back(source_record(std::move(*s)));
  return JsonValue(json_array(std::move(out)));
}

}  // namespace kirrow_core::json_rpc
