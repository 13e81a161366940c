// z_listaccounts and z_getaccount: the account entries of the database routines, rendered by one routine.
#include <optional>
#include <string>
#include <vector>

#include "components/database/ops/balances.hpp"
#include "components/json_rpc/methods/accounts/account_methods.hpp"
#include "components/json_rpc/methods/store_errors.hpp"
#include "dravo_keys/address.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"

namespace kirrow_core::json_rpc {

using platform::jsonrpc::ErrorObject;
using namespace platform::json;
namespace store = dravo_client_sqlite::wallet;

namespace {

// The index is left out at 0, the account's first address.
JsonValue address_record(const store::ExposedAddress& a, const dravo_protocol::WalletNetwork& network) {
  std::vector<std::pair<std::string, JsonValue>> m;
  // The value goes through u128_value because an 11-byte index can exceed 64 bits; bytes 00 01
  // followed by zeros give 256.
  if (const auto index = diversifier_index_value(a.index.bytes); index != 0)
    m.emplace_back("diversifier_index", u128_value(index));
  // Unified and velmont addresses are recognised by type, and any other kind gets the
  // "transparent" name.
  const char* key = std::holds_alternative<dravo_keys::UnifiedAddress>(a.address)          ? "ua"
                    : std::holds_alternative<velmont_crypto::PaymentAddress>(a.address) ? "velmont"
                                                                                        : "transparent";
  m.emplace_back(key, json_string(dravo_keys::encode_address_for_network(a.address, network)));
  return json_object(std::move(m));
}

// One account's record; `listing` adds the legacy `account` number.
JsonValue account_record(const database::ops::AccountEntry& e, const dravo_protocol::WalletNetwork& network,
                         bool listing) {
  std::vector<std::pair<std::string, JsonValue>> m{{"account_uuid", json_string(e.account_uuid)}};
  // Each optional field is tested by itself, and one without a value is left out instead of being
  // sent as null.
  if (e.name) m.emplace_back("name", json_string(*e.name));
  if (e.seedfp) m.emplace_back("seedfp", json_string(*e.seedfp));
  // With `listing` the same index goes out twice: index 2 gives drp32_account_index 2 and account
  // 2.
  if (e.zip32_account_index) {
    m.emplace_back("drp32_account_index", json_uint(*e.zip32_account_index));
    if (listing) m.emplace_back("account", json_uint(*e.zip32_account_index));
  }
  // No value leaves the member out, while an empty list still gives an empty array.
  if (e.addresses) {
    std::vector<JsonValue> list;
    for (const auto& a : *e.addresses) list.push_back(address_record(a, network));
    m.emplace_back("addresses", json_array(std::move(list)));
  }
  return json_object(std::move(m));
}

}  // namespace

OperationResult z_listaccounts(database::DbConnection& conn, std::optional<bool> include_addresses) {
  // The flag is passed on as received, so what an omitted one means is settled by account_list,
  // not here.
  auto entries = database::ops::account_list(conn, include_addresses);
  if (!entries) return platform::err(method_errors::from_db(entries.error()));
  std::vector<JsonValue> out;
  // Rendering has no error path of its own; once the read succeeds, each entry gives one record,
  // in the order read.
  for (const auto& e : *entries) out.push_back(account_record(e, conn.network(), true));
  return JsonValue(json_array(std::move(out)));
}

OperationResult z_getaccount(database::DbConnection& conn, std::string_view account_uuid) {
  // The checks run from the caller's text to the database: a malformed UUID is refused before any
  // read, then comes a failed read, then an account that isn't there, each with its own error.
  const auto uuid = parse_uuid(account_uuid);
  if (!uuid) return platform::err(legacy_rpc_error(LegacyCode::BadParameter, "not a valid UUID: " + std::string(account_uuid)));
  auto entry = database::ops::account_entry(conn, *uuid, true);
  if (!entry) return platform::err(method_errors::from_db(entry.error()));
  // A UUID the caller chose that names no account is a bad parameter, as for the other account methods.
  if (!*entry) return platform::err(legacy_rpc_error(LegacyCode::BadParameter, i18n::localize("err-account-not-found")));
  // Not a listing, so the legacy `account` number is absent even when the index is known.
  return account_record(**entry, conn.network(), false);
}

platform::Status<MethodRegistrationError> add_account_methods(MethodSet& base_rpc,
                                                              std::shared_ptr<const BaseRpcState> state) {
  // A failed registration returns at once, leaving z_getaccount unregistered. The handler holds
  // its own shared pointer to the state, which therefore outlives the registering call.
  if (auto s = base_rpc.add(*find_declaration("z_listaccounts"),
                            [state](BoundParams& p) -> OperationResult {
                              // Obtained afresh for each call and held until the answer is built.
                              auto conn = state->wallet_connection();
                              if (!conn) return platform::err(conn.error());
                              return z_listaccounts(**conn, p.take<bool>(0));
                            });
      !s.ok())
    return s;
  return base_rpc.add(*find_declaration("z_getaccount"), [state](BoundParams& p) -> OperationResult {
    auto conn = state->wallet_connection();
    if (!conn) return platform::err(conn.error());
    return z_getaccount(**conn, p.take<std::string>(0).value_or(std::string()));
  });
}

}  // namespace kirrow_core::json_rpc
