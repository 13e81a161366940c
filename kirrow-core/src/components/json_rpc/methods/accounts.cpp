// z_listaccounts and z_getaccount: every account record built by one routine from the account row and
// the addresses the wallet has exposed for it.
#include <optional>
#include <string>
#include <vector>

#include "components/database/read_ops.hpp"
#include "components/json_rpc/methods/account_methods.hpp"
#include "dravo_keys/address.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"

namespace kirrow_core::json_rpc {

using platform::jsonrpc::ErrorObject;
using namespace platform::json;
namespace store = dravo_client_sqlite::wallet;

namespace {

ErrorObject store_error(const dravo_client_sqlite::WalletStoreError& e) {
  return legacy_rpc_error(LegacyCode::DatabaseFailure, e.text());
}

// The derivation the wallet knows: a derived account's, or the one recorded with an imported spending key.
std::optional<store::Drp32Derivation> known_derivation(const store::Account& a) {
  if (const auto* d = std::get_if<store::DerivedAccount>(&a.kind)) return d->derivation;
  if (const auto* i = std::get_if<store::ImportedAccount>(&a.kind))
    if (const auto* s = std::get_if<store::ImportedSpending>(&i->purpose)) return s->derivation;
  // An import recorded for any other purpose ends here, and its record then carries no seedfp and
  // no account index.
  return std::nullopt;
}

unsigned __int128 index_value(const std::array<std::uint8_t, 11>& le) {
  unsigned __int128 v = 0;
  // Goes from the highest byte down: bytes 01 02 followed by zeros give 0x0201 = 513. Eleven bytes
  // are 88 bits, so 128 bits can't overflow, and testing i before the decrement ends the loop
  // after byte 0.
  for (std::size_t i = le.size(); i-- > 0;) v = v << 8 | le[i];
  return v;
}

// The index is left out at 0, the account's first address.
JsonValue address_record(const store::ExposedAddress& a, const dravo_protocol::WalletNetwork& network) {
  std::vector<std::pair<std::string, JsonValue>> m;
  if (const auto index = index_value(a.index.bytes); index != 0) m.emplace_back("diversifier_index", u128_value(index));
  // The member name tells the address kind; whatever is neither unified nor a velmont payment
  // address goes out as "transparent".
  const char* key = std::holds_alternative<dravo_keys::UnifiedAddress>(a.address)          ? "ua"
                    : std::holds_alternative<velmont_crypto::PaymentAddress>(a.address) ? "velmont"
                                                                                        : "transparent";
  m.emplace_back(key, json_string(dravo_keys::encode_address_for_network(a.address, network)));
  return json_object(std::move(m));
}

// One account's record; `listing` adds the legacy `account` number and leaves the addresses out
// unless asked for.
platform::Result<JsonValue, ErrorObject> describe_account(database::DbConnection& conn, const AccountUuid& uuid,
                                                          bool include_addresses, bool listing) {
  auto acct = database::get_account(conn, uuid);
  // There are two layers: the outer result reports a failed read, the inner optional a read that
  // found no such account.
  if (!acct) return platform::err(store_error(acct.error()));
  if (!*acct) return platform::err(ErrorObject::of(platform::jsonrpc::error_code::kInternalError));
  // Read whether or not the addresses are wanted, so a failure here ends the call in both cases.
  auto addresses = database::account_addresses(conn, uuid);
  if (!addresses) return platform::err(store_error(addresses.error()));
  std::vector<std::pair<std::string, JsonValue>> m{{"account_uuid", json_string(account_uuid_text(uuid))}};
  if ((*acct)->name) m.emplace_back("name", json_string(*(*acct)->name));
  // seedfp and the index come from one derivation, so they appear together or not at all; in a
  // listing `account` repeats the index, so index 3 goes out as 3 in both.
  if (const auto d = known_derivation(**acct)) {
    m.emplace_back("seedfp", json_string(d->seed_fingerprint.to_string()));
    m.emplace_back("drp32_account_index", json_uint(d->account_index));
    if (listing) m.emplace_back("account", json_uint(d->account_index));
  }
  if (include_addresses) {
    std::vector<JsonValue> list;
    for (const auto& a : *addresses) list.push_back(address_record(a, conn.network()));
    m.emplace_back("addresses", json_array(std::move(list)));
  }
  return json_object(std::move(m));
}

}  // namespace

// Addresses are included when the flag is absent. One account that can't be described fails the
// whole call, so no partial list goes out.
OperationResult z_listaccounts(database::DbConnection& conn, std::optional<bool> include_addresses) {
  auto ids = account_ids_in_table_order(conn);
  if (!ids) return store_error(ids.error());
  std::vector<JsonValue> out;
  for (const auto& id : *ids) {
    auto rec = describe_account(conn, id, include_addresses.value_or(true), true);
    if (!rec) return rec.error();
    out.push_back(std::move(*rec));
  }
  return JsonValue(json_array(std::move(out)));
}

OperationResult z_getaccount(database::DbConnection& conn, std::string_view account_uuid) {
  const auto uuid = parse_uuid(account_uuid);
  // Rejected before the database is read, with the caller's text echoed in the message.
  if (!uuid) return legacy_rpc_error(LegacyCode::BadParameter, "not a valid UUID: " + std::string(account_uuid));
  auto rec = describe_account(conn, *uuid, true, false);
  if (!rec) return rec.error();
  return std::move(*rec);
}

// Registers both handlers; a failure on the first is returned at once and the second is then not
// added. Each name must be in the declaration table, as the lookup is dereferenced directly.
platform::Status<std::string> add_account_methods(MethodSet& base_rpc, std::shared_ptr<const BaseRpcState> state) {
  if (auto s = base_rpc.add(*find_declaration("z_listaccounts"),
                            [state](BoundParams& p) -> OperationResult {
                              // Obtained per call, so a connection that can't be had becomes that
                              // call's error. The captured shared pointer keeps the state alive as
                              // long as the handler.
                              auto conn = state->wallet_connection();
                              if (!conn) return conn.error();
                              return z_listaccounts(**conn, p.take<bool>(0));
                            });
      !s.ok())
    return s;
  return base_rpc.add(*find_declaration("z_getaccount"), [state](BoundParams& p) -> OperationResult {
    auto conn = state->wallet_connection();
    if (!conn) return conn.error();
    return z_getaccount(**conn, p.take<std::string>(0).value_or(std::string()));
  });
}

}  // namespace kirrow_core::json_rpc
