// z_getbalances, z_gettotalbalance, z_getnotescount and z_getbalanceforaccount: the database routines
// read and check, these bodies render their results on one pooled connection.
#include <optional>
#include <vector>

#include "components/database/ops/balances.hpp"
#include "components/database/read_ops.hpp"
#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "components/json_rpc/methods/store_errors.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"

namespace kirrow_core::json_rpc {

using platform::jsonrpc::ErrorObject;
using namespace platform::json;
namespace store = dravo_client_sqlite::wallet;
namespace backend = dravo_client_backend::wallet;

namespace {

// Sums that stop at MAX_MONEY: a stored balance beyond it is never wrapped or clamped.
struct Sum {
  // While over is false, v is the exact sum and at most kMaxMoney. After it turns true, v is just
  // whatever fitted, so callers test the flag first.
  std::uint64_t v = 0;
  bool over = false;
  Sum& operator+=(std::uint64_t x) {
    // Order matters in this condition: x has to be known to be within the limit before it is
    // subtracted from it. For a limit of 100 and v at 90, adding 10 is accepted and adding 11 sets
    // over with v still 90.
    if (x > kMaxMoney || v > kMaxMoney - x) over = true;
    else v += x;
    return *this;
  }
};

JsonValue value_record(std::uint64_t dribs) { return json_object({{"valueDrib", json_uint(dribs)}}); }

// A `Balance` record; locked funds are reported too, so funds that are only locked do not vanish.
JsonValue balance_record(std::uint64_t spendable, std::uint64_t locked, std::uint64_t pending, std::uint64_t dust) {
  // Zero spendable is still written, so a record always has at least that member; the rest are
  // dropped at zero.
  std::vector<std::pair<std::string, JsonValue>> m{{"spendable", value_record(spendable)}};
  if (locked) m.emplace_back("locked", value_record(locked));
  if (pending) m.emplace_back("pending", value_record(pending));
  if (dust) m.emplace_back("dust", value_record(dust));
  return json_object(std::move(m));
}

// Absent when the pool holds nothing at all; fails when its amounts pass MAX_MONEY.
std::optional<JsonValue> pool_record(const backend::Balance& p, bool& corrupt) {
  // The raw integers are taken out of the amount type so that the sums below go through Sum and
  // its limit check.
  const std::uint64_t spendable = p.spendable_value().value(), locked = p.locked_value().value();
  const std::uint64_t dust = p.uneconomic_value().value();
  Sum pending;
  pending += p.pending_spendability_value().value();
  pending += p.pending_confirmation_value().value();
  Sum all;
  // The uneconomic value is added on top because the code treats total() as not including it;
  // account_record does the same for its transparent check.
  all += p.total().value();
  all += dust;
  // This has to come before the empty return, since a pending amount that was rejected leaves
  // pending.v unchanged, possibly at 0, and the pool would then look empty without any sign of
  // trouble.
  if (pending.over || all.over) corrupt = true;
  if (!spendable && !locked && !pending.v && !dust) return std::nullopt;
  return balance_record(spendable, locked, pending.v, dust);
}

// No value means that a limit was passed somewhere in the account. An empty account is not a
// failure: it renders as its uuid plus a total with zero spendable.
std::optional<JsonValue> account_record(const AccountUuid& uuid, const backend::AccountBalance& b) {
  bool corrupt = false;
  std::vector<std::pair<std::string, JsonValue>> m{{"account_uuid", json_string(account_uuid_text(uuid))}};
  const backend::Balance& r = b.transparent_balance;
  const backend::Balance& c = b.coinbase_balance;
  // The check spans both transparent pools at once. With a limit of 100, 60 regular and 50
  // coinbase each pass alone but fail here.
  Sum transparent_any;
  for (const backend::Balance* p : {&r, &c}) {
    transparent_any += p->total().value();
    transparent_any += p->uneconomic_value().value();
  }
  if (transparent_any.over) return std::nullopt;
  auto regular = pool_record(r, corrupt);
  auto coinbase = pool_record(c, corrupt);
  // A nonzero sum guarantees that at least one of the two records exists, so the transparent
  // object is never empty when written.
  if (transparent_any.v) {
    std::vector<std::pair<std::string, JsonValue>> t;
    if (regular) t.emplace_back("regular", std::move(*regular));
    if (coinbase) t.emplace_back("coinbase", std::move(*coinbase));
    m.emplace_back("transparent", json_object(std::move(t)));
  }
  // An absent pool is skipped entirely, so clients must not expect each shielded name to be
  // present.
  const std::pair<const char*, const backend::Balance*> shielded[] = {
      {"velmont", &b.velmont_balance}, {"tesmara", &b.tesmara_balance}, {"harvenel", &b.harvenel_balance}};
  for (const auto& [name, p] : shielded)
    if (auto rec = pool_record(*p, corrupt)) m.emplace_back(name, std::move(*rec));
  // Shielded pools first, then regular, then coinbase.
  Sum spendable, locked, pending, dust;
  // Categories are totalled from the balances themselves because the records above are already
  // JSON. Both pending kinds go into one sum, matching pool_record.
  for (const backend::Balance* p : {&b.velmont_balance, &b.tesmara_balance, &b.harvenel_balance, &r, &c}) {
    spendable += p->spendable_value().value();
    locked += p->locked_value().value();
    pending += p->pending_spendability_value().value();
    pending += p->pending_confirmation_value().value();
    dust += p->uneconomic_value().value();
  }
  // Nothing after the pool calls looks at corrupt until this point, so removing it from the test
  // would let an out-of-range pool into the reply.
  if (corrupt || spendable.over || locked.over || pending.over || dust.over) return std::nullopt;
  m.emplace_back("total", balance_record(spendable.v, locked.v, pending.v, dust.v));
  return json_object(std::move(m));
}

// z_getbalanceforaccount's policy: absent minconf allows zero-conf shielding too, unlike the other
// balance methods.
store::ConfirmationsPolicy policy_from(std::optional<std::uint32_t> minconf) {
  // Only the absent case is decided here. An explicit value, zero included, follows the shared
  // balance_policy.
  if (!minconf) return {1, 1, true};
  return database::ops::balance_policy(minconf);
}

}  // namespace

// The answer is all or nothing: the first account that cannot be rendered turns the whole reply
// into a DatabaseFailure.
OperationResult balances_result(const store::BalanceMap& balances) {
  std::vector<JsonValue> accounts;
  for (const auto& [uuid, b] : balances) {
    auto rec = account_record(uuid, b);
    if (!rec)
      return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, "Wallet database is corrupt: storing more than MAX_MONEY"));
    accounts.push_back(std::move(*rec));
  }
  std::vector<std::pair<std::string, JsonValue>> m;
  // An empty map leaves the member out, so the reply is an empty object.
  if (!accounts.empty()) m.emplace_back("accounts", json_array(std::move(accounts)));
  return JsonValue(json_object(std::move(m)));
}

// The result is taken whole, success or failure, so z_gettotalbalance can hand over the database
// answer directly. The three amounts arrive as finished text and are not summed or formatted
// again.
OperationResult total_balance_result(const platform::Result<database::ops::TotalBalance, database::RpcError>& r) {
  if (!r) return platform::err(method_errors::from_db(r.error()));
  return JsonValue(json_object({{"transparent", json_string(r->transparent)},
                                {"private", json_string(r->private_)},
                                {"total", json_string(r->total)}}));
}

// There is no separate sync check after the read, unlike in z_getbalanceforaccount: the summary is
// used directly once the error case is out of the way.
OperationResult z_getbalances(database::DbConnection& conn, std::optional<std::uint32_t> minconf) {
  auto summary = database::ops::balances(conn, minconf);
  if (!summary) return platform::err(method_errors::from_db(summary.error()));
  return balances_result(summary->snapshot.account_balances);
}

OperationResult z_gettotalbalance(database::DbConnection& conn, std::optional<std::uint32_t> minconf,
                                  std::optional<bool> include_watchonly) {
  // An absent include_watchonly is passed down as false; whether that is acceptable is left to the
  // database routine.
  return total_balance_result(database::ops::total_balance(conn, minconf, include_watchonly.value_or(false)));
}

OperationResult z_getnotescount(database::DbConnection& conn, std::optional<std::uint32_t> minconf,
                                std::optional<std::int64_t> as_of_height) {
  // Both arguments go down unchecked and still optional, so defaults and range checks belong to
  // notes_count, and its errors are translated by from_db.
  auto counts = database::ops::notes_count(conn, minconf, as_of_height);
  if (!counts) return platform::err(method_errors::from_db(counts.error()));
  // The mulvec count is fixed at zero, since counts supplies only the other three.
  return JsonValue(json_object({{"mulvec", json_uint(0)},
                                {"velmont", json_uint(counts->velmont)},
                                {"tesmara", json_uint(counts->tesmara)},
                                {"harvenel", json_uint(counts->harvenel)}}));
}

OperationResult z_getbalanceforaccount(database::DbConnection& conn, const JsonValue& account,
                                       std::optional<std::uint32_t> minconf) {
  // Resolving the account comes first, so a wrong parameter is reported even when no summary is
  // available yet.
  auto uuid = parse_account_parameter(conn, account);
  if (!uuid) return platform::err(uuid.error());
  auto summary = database::ops::account_summary(conn, policy_from(minconf));
  if (!summary) return platform::err(method_errors::from_db(summary.error()));
  // The first check covers a failed read, this one a read that succeeded without finding a
  // summary.
  if (!*summary) return platform::err(legacy_rpc_error(LegacyCode::SyncRequired, "Wallet sync required"));
  // The pointer obtained here refers into the map inside summary, so summary has to stay alive
  // until the result has been rendered.
  auto balance = summary_account_balance((*summary)->snapshot.account_balances, *uuid, account);
  if (!balance) return platform::err(std::move(balance).error());
  return account_balance_result(**balance, minconf);
}

// The caller gets a borrowed pointer into balances, valid only as long as that map and its entry
// exist, so do not pass a temporary map. On success it is never null: a missing uuid comes back as
// BadParameter.
platform::Result<const backend::AccountBalance*, ErrorObject> summary_account_balance(
    const store::BalanceMap& balances, const AccountUuid& uuid, const JsonValue& account) {
  auto it = balances.find(uuid);
  if (it != balances.end()) return &it->second;
  platform::json::JsonWriter w;
  // The account is written as the JSON the caller sent, so the message shows their own form of it
  // and not the resolved uuid.
  w.exact_value(account);
  return platform::err(legacy_rpc_error(LegacyCode::BadParameter,
                                        "Error: account " + w.str() + " has not been generated by z_getnewaccount."));
}

// Reports spendable amounts only. Regular and coinbase funds are merged into one transparent
// figure, and pools at zero are left out, so an account with only locked or pending funds gets an
// empty pools object.
JsonValue account_balance_result(const backend::AccountBalance& b, std::optional<std::uint32_t> minconf) {
  // Only a corrupted store could pass MAX_MONEY here; the sum saturates rather than wraps.
  Sum transparent;
  transparent += b.transparent_balance.spendable_value().value();
  transparent += b.coinbase_balance.spendable_value().value();
  const std::uint64_t t = transparent.over ? UINT64_MAX : transparent.v;
  std::vector<std::pair<std::string, JsonValue>> pools;
  const std::pair<const char*, std::uint64_t> amounts[] = {
      {"transparent", t},
      {"velmont", b.velmont_balance.spendable_value().value()},
      {"tesmara", b.tesmara_balance.spendable_value().value()},
      {"harvenel", b.harvenel_balance.spendable_value().value()}};
  for (const auto& [name, v] : amounts)
    if (v) pools.emplace_back(name, value_record(v));
  // The confirmations shown are those requested, or 1 when absent, and are not read back from the
  // policy that was used.
  return json_object(
      {{"pools", json_object(std::move(pools))}, {"minimum_confirmations", json_uint(minconf.value_or(1))}});
}

namespace {

// The guard first, then a pooled connection, then the body.
template <class Body>
MethodHandler guarded(std::shared_ptr<const BaseRpcState> state, Body body) {
  // State is captured by shared pointer, so it outlives registration for as long as the handler
  // exists. A connection is requested anew for each call and held while the body runs.
  return [state = std::move(state), body = std::move(body)](BoundParams& p) -> OperationResult {
    BRELM_TRY_VOID(require_wallet_synced(state->sync));
    auto conn = state->wallet_connection();
    if (!conn) return platform::err(conn.error());
    return body(**conn, p);
  };
}

}  // namespace

// The first registration error is returned at once, with the earlier methods left in the set. Each
// name must have a declaration, because the lookup is dereferenced directly.
platform::Status<MethodRegistrationError> add_balance_methods(MethodSet& wallet_rpc,
                                                              std::shared_ptr<const BaseRpcState> state) {
  if (auto s = wallet_rpc.add(*find_declaration("z_getbalances"),
                              guarded(state, [](database::DbConnection& c, BoundParams& p) {
                                return z_getbalances(c, p.take<std::uint32_t>(0));
                              }));
      !s.ok())
    return s;
  if (auto s = wallet_rpc.add(*find_declaration("z_gettotalbalance"),
                              guarded(state, [](database::DbConnection& c, BoundParams& p) {
                                return z_gettotalbalance(c, p.take<std::uint32_t>(0), p.take<bool>(1));
                              }));
      !s.ok())
    return s;
  if (auto s = wallet_rpc.add(*find_declaration("z_getnotescount"),
                              guarded(state, [](database::DbConnection& c, BoundParams& p) {
                                return z_getnotescount(c, p.take<std::uint32_t>(0), p.take<std::int64_t>(1));
                              }));
      !s.ok())
    return s;
  if (auto s = wallet_rpc.add(*find_declaration("z_listunspent"),
                              guarded(state, [](database::DbConnection& c, BoundParams& p) {
                                // Position 2 of the parameters is not read, hence the jump from 1
                                // to 3.
                                ListUnspentArgs a{p.take<std::uint32_t>(0), p.take<std::uint32_t>(1),
                                                  p.take<std::vector<std::string>>(3), p.take<std::int64_t>(4)};
                                return z_listunspent(c, a);
                              }));
      !s.ok())
    return s;
  return wallet_rpc.add(*find_declaration("z_getbalanceforaccount"),
                        guarded(state, [](database::DbConnection& c, BoundParams& p) {
                          // A missing account is turned into a default JsonValue, so the account
                          // parser handles that case along with other bad input.
                          const JsonValue account = p.take<JsonValue>(0).value_or(JsonValue{});
                          return z_getbalanceforaccount(c, account, p.take<std::uint32_t>(1));
                        }));
}

}  // namespace kirrow_core::json_rpc
