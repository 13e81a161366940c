// z_getbalances, z_gettotalbalance, z_getnotescount and z_getbalanceforaccount: read-only answers from one
// wallet summary (or, for the note count, the per-account note summaries) on one pooled connection.
#include <optional>
#include <vector>

#include "components/database/read_ops.hpp"
#include "components/json_rpc/methods/wallet_methods.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"

namespace kirrow_core::json_rpc {

using platform::jsonrpc::ErrorObject;
using namespace platform::json;
namespace store = dravo_client_sqlite::wallet;

namespace {

// Storage failures of the reads below, whether of the summary, the height, the account ids or the
// per-account metadata, reach the caller through here as DatabaseFailure, carrying the store's own
// text.
ErrorObject store_error(const dravo_client_sqlite::WalletStoreError& e) {
  return legacy_rpc_error(LegacyCode::DatabaseFailure, e.text());
}
// Used where a read succeeds but holds no value, which is a different case from a failed read.
ErrorObject sync_required() { return legacy_rpc_error(LegacyCode::SyncRequired, "Wallet sync required"); }

// Sums that stop at MAX_MONEY: a stored balance beyond it is never wrapped or clamped.
struct Sum {
  // Once over is set, v no longer means anything: the amount that did not fit was left out, yet
  // later smaller ones may still be added. Read over before trusting v.
  std::uint64_t v = 0;
  bool over = false;
  Sum& operator+=(std::uint64_t x) {
    // The first test keeps kMaxMoney - x from underflowing, and comparing by subtraction avoids
    // forming a sum that could wrap. With a limit of 100 and v at 60, adding 40 gives exactly 100
    // and is accepted; with v at 70, adding 40 sets over and leaves v at 70.
    if (x > kMaxMoney || v > kMaxMoney - x) over = true;
    else v += x;
    return *this;
  }
};

JsonValue value_record(std::uint64_t dribs) { return json_object({{"valueDrib", json_uint(dribs)}}); }

// A `Balance` record; locked funds are reported too, so funds that are only locked do not vanish.
JsonValue balance_record(std::uint64_t spendable, std::uint64_t locked, std::uint64_t pending, std::uint64_t dust) {
  // The spendable member is present even at zero, while the other three appear only when nonzero,
  // so a client must read a missing member as zero.
  std::vector<std::pair<std::string, JsonValue>> m{{"spendable", value_record(spendable)}};
  if (locked) m.emplace_back("locked", value_record(locked));
  if (pending) m.emplace_back("pending", value_record(pending));
  if (dust) m.emplace_back("dust", value_record(dust));
  return json_object(std::move(m));
}

// Absent when the pool holds nothing at all; fails when its amounts pass MAX_MONEY.
std::optional<JsonValue> pool_record(const store::Balance& p, bool& corrupt) {
  // The two kinds of pending funds are merged here because the record has a single pending member.
  Sum pending;
  pending += p.pending_change;
  pending += p.pending_spendability;
  Sum all;
  all += p.spendable;
  all += p.locked;
  // Only pending.v is carried over, so an overflow inside pending would be lost from all; that is
  // why both flags are tested below.
  all += pending.v;
  all += p.dust;
  // The flag must be raised before the empty check. A single pending amount above the limit leaves
  // pending.v at 0, so the pool could look empty and return early. The flag is only ever set,
  // never cleared, which lets the caller share one across its pools.
  if (pending.over || all.over) corrupt = true;
  if (!p.spendable && !p.locked && !pending.v && !p.dust) return std::nullopt;
  return balance_record(p.spendable, p.locked, pending.v, p.dust);
}

// An empty result means the amounts passed MAX_MONEY, not that the account is empty. An account
// without funds still gets its account_uuid and a total whose spendable is zero.
std::optional<JsonValue> account_record(const AccountUuid& uuid, const store::AccountPoolBalances& b) {
  bool corrupt = false;
  std::vector<std::pair<std::string, JsonValue>> m{{"account_uuid", json_string(account_uuid_text(uuid))}};
  const store::Balance& r = b.transparent;
  const store::Balance& c = b.transparent_coinbase;
  // Regular and coinbase funds are summed together, so two pools that each fit under MAX_MONEY
  // still fail the account when their combined amount does not.
  Sum transparent_any;
  for (const store::Balance* p : {&r, &c}) {
    transparent_any += p->spendable;
    transparent_any += p->locked;
    transparent_any += p->pending_change;
    transparent_any += p->pending_spendability;
    transparent_any += p->dust;
  }
  if (transparent_any.over) return std::nullopt;
  auto regular = pool_record(r, corrupt);
  auto coinbase = pool_record(c, corrupt);
  // Past the overflow check, a zero here proves that both parts are empty, so the transparent
  // member is left out instead of being written as an empty object.
  if (transparent_any.v) {
    std::vector<std::pair<std::string, JsonValue>> t;
    if (regular) t.emplace_back("regular", std::move(*regular));
    if (coinbase) t.emplace_back("coinbase", std::move(*coinbase));
    m.emplace_back("transparent", json_object(std::move(t)));
  }
  const std::pair<const char*, const store::Balance*> shielded[] = {
      {"velmont", &b.velmont}, {"tesmara", &b.tesmara}, {"harvenel", &b.harvenel}};
  for (const auto& [name, p] : shielded)
    if (auto rec = pool_record(*p, corrupt)) m.emplace_back(name, std::move(*rec));
  // Shielded pools first, then regular, then coinbase.
  Sum spendable, locked, pending, dust;
  // The total is summed again from the raw amounts by category, since the pool records are already
  // rendered JSON. The order cannot change the outcome: over ends up set exactly when the full sum
  // of a category passes the limit.
  for (const store::Balance* p : {&b.velmont, &b.tesmara, &b.harvenel, &r, &c}) {
    spendable += p->spendable;
    locked += p->locked;
    pending += p->pending_change;
    pending += p->pending_spendability;
    dust += p->dust;
  }
  // The pool calls only raise corrupt and carry on, so this is where their failures take effect,
  // before a total is attached.
  if (corrupt || spendable.over || locked.over || pending.over || dust.over) return std::nullopt;
  m.emplace_back("total", balance_record(spendable.v, locked.v, pending.v, dust.v));
  return json_object(std::move(m));
}

// An explicit zero is not passed on as a count: it becomes {1, 1, true}. A value of 10 becomes
// {10, 10, false}. Only an absent minconf depends on the caller's choice, giving {1, 1, false} or
// {1, 1, true}.
store::ConfirmationsPolicy policy_from(std::optional<std::uint32_t> minconf, bool zero_conf_when_absent) {
  if (!minconf) return {1, 1, zero_conf_when_absent};
  if (*minconf == 0) return {1, 1, true};
  return {*minconf, *minconf, false};
}

}  // namespace

// One corrupt account fails the whole answer, so a client never gets a list with an account
// silently missing.
OperationResult balances_result(const store::BalanceMap& balances) {
  std::vector<JsonValue> accounts;
  for (const auto& [uuid, b] : balances) {
    auto rec = account_record(uuid, b);
    if (!rec)
      return legacy_rpc_error(LegacyCode::DatabaseFailure, "Wallet database is corrupt: storing more than MAX_MONEY");
    accounts.push_back(std::move(*rec));
  }
  std::vector<std::pair<std::string, JsonValue>> m;
  // With no accounts the reply is an empty object, not one holding an empty array.
  if (!accounts.empty()) m.emplace_back("accounts", json_array(std::move(accounts)));
  return JsonValue(json_object(std::move(m)));
}

// A null map is valid input and yields zero for all three amounts.
OperationResult total_balance_result(const store::BalanceMap* balances) {
  Sum transparent, shielded;
  if (balances) {
    for (const auto& [uuid, b] : *balances) {
      // Totals include locked and pending funds; dust never counts.
      for (const store::Balance* p : {&b.transparent, &b.transparent_coinbase})
        for (std::uint64_t x : {p->spendable, p->locked, p->pending_change, p->pending_spendability}) transparent += x;
      for (const store::Balance* p : {&b.velmont, &b.tesmara, &b.harvenel})
        for (std::uint64_t x : {p->spendable, p->locked, p->pending_change, p->pending_spendability}) shielded += x;
    }
  }
  // Copying the Sum brings its over flag along, but adding shielded.v does not bring the shielded
  // one, so that flag needs its own test below.
  Sum total = transparent;
  total += shielded.v;
  if (transparent.over || shielded.over || total.over) return legacy_rpc_error(LegacyCode::WalletFailure, "balance overflow");
  return JsonValue(json_object({{"transparent", json_string(coin_amount_text(transparent.v))},
                                {"private", json_string(coin_amount_text(shielded.v))},
                                {"total", json_string(coin_amount_text(total.v))}}));
}

OperationResult z_getbalances(database::DbConnection& conn, std::optional<std::uint32_t> minconf) {
  auto summary = database::get_wallet_summary(conn, policy_from(minconf, false));
  // The result has two layers: the outer one reports a failed read, the inner one is empty when
  // there is no summary yet.
  if (!summary) return store_error(summary.error());
  if (!*summary) return sync_required();
  return balances_result((*summary)->snapshot.account_balances);
}

OperationResult z_gettotalbalance(database::DbConnection& conn, std::optional<std::uint32_t> minconf,
                                  std::optional<bool> include_watchonly) {
  // An absent flag counts as false and is refused too. This runs before the database is touched.
  if (!include_watchonly.value_or(false))
    return legacy_rpc_error(LegacyCode::General, "include_watchonly argument must be set to true (for now)");
  auto summary = database::get_wallet_summary(conn, policy_from(minconf, false));
  if (!summary) return store_error(summary.error());
  // Unlike z_getbalances, a missing summary is not an error here: it is passed on as null and
  // answered with zeros.
  return total_balance_result(*summary ? &(*summary)->snapshot.account_balances : nullptr);
}

OperationResult z_getnotescount(database::DbConnection& conn, std::optional<std::uint32_t> minconf_arg,
                                std::optional<std::int64_t> as_of_height) {
  std::optional<std::uint32_t> as_of;
  // A height of -1 means the same as leaving the argument out. The range checks that follow make
  // the narrowing cast lossless.
  if (as_of_height && *as_of_height != -1) {
    if (*as_of_height < 0)
      return legacy_rpc_error(LegacyCode::BadParameter, "Can not perform the query as of a negative block height");
    if (*as_of_height == 0)
      return legacy_rpc_error(LegacyCode::BadParameter, "Can not perform the query as of the genesis block");
    if (*as_of_height > 0xFFFF'FFFFll)
      return legacy_rpc_error(LegacyCode::BadParameter, "`as_of_height` parameter out of range");
    as_of = static_cast<std::uint32_t>(*as_of_height);
  }
  const std::uint32_t minconf = minconf_arg.value_or(1);
  // Zero confirmations is accepted only against the current chain, that is, when no height was
  // given.
  if (minconf == 0 && as_of)
    return legacy_rpc_error(LegacyCode::BadParameter, "Require a minimum of 1 confirmation when `asOfHeight` is provided");
  // The height is read even when as_of is set, so a wallet without one answers with the sync error
  // in both cases.
  auto height = database::chain_height(conn);
  if (!height) return store_error(height.error());
  if (!*height) return sync_required();
  const std::uint64_t base = as_of.value_or(**height);
  // Adding one counts the base block itself as one confirmation. At the largest 32-bit height the
  // value stays put, so the cast below always fits.
  const std::uint64_t next = base == 0xFFFF'FFFFu ? base : base + 1;
  // At height 100, minconf 1 gives 101 - 1 = 100, minconf 10 gives 91 and minconf 0 gives 101. A
  // minconf of 200 exceeds 101, so the target is 0 instead of an unsigned wrap.
  const auto target = static_cast<std::uint32_t>(minconf > next ? 0 : next - minconf);
  auto ids = database::get_account_ids(conn);
  if (!ids) return store_error(ids.error());
  std::uint32_t velmont = 0, tesmara = 0, harvenel = 0;
  // Counts are added up over all accounts, and a failure on one of them abandons the request
  // without returning partial counts.
  for (const auto& id : *ids) {
    auto meta = database::account_metadata(conn, id, store::NoteFilter::min_value(0), target, {});
    if (!meta) return store_error(meta.error());
    velmont += static_cast<std::uint32_t>(meta->velmont.count);
    tesmara += static_cast<std::uint32_t>(meta->tesmara.count);
    harvenel += static_cast<std::uint32_t>(meta->harvenel.count);
  }
  // The mulvec count is a constant zero; nothing is queried for it.
  return JsonValue(json_object({{"mulvec", json_uint(0)},
                                {"velmont", json_uint(velmont)},
                                {"tesmara", json_uint(tesmara)},
                                {"harvenel", json_uint(harvenel)}}));
}

OperationResult z_getbalanceforaccount(database::DbConnection& conn, const JsonValue& account,
                                       std::optional<std::uint32_t> minconf) {
  // The account is resolved first, so a bad parameter is reported ahead of any summary problem.
  auto uuid = parse_account_parameter(conn, account);
  if (!uuid) return uuid.error();
  // Passing true makes an absent minconf behave like an explicit 0 here, whereas z_getbalances and
  // z_gettotalbalance pass false.
  auto summary = database::get_wallet_summary(conn, policy_from(minconf, true));
  if (!summary) return store_error(summary.error());
  if (!*summary) return sync_required();
  return balance_for_account_result((*summary)->snapshot.account_balances, *uuid, account, minconf);
}

OperationResult balance_for_account_result(const store::BalanceMap& balances, const AccountUuid& uuid,
                                           const JsonValue& account, std::optional<std::uint32_t> minconf) {
  // A parameter that resolved to a uuid can still be missing from the summary. The message then
  // quotes the account as the caller wrote it, not the uuid.
  auto it = balances.find(uuid);
  if (it == balances.end()) {
    platform::json::JsonWriter w;
    w.exact_value(account);
    return legacy_rpc_error(LegacyCode::BadParameter,
                            "Error: account " + w.str() + " has not been generated by z_getnewaccount.");
  }
  const auto& b = it->second;
  // Only a corrupted store could pass MAX_MONEY here; the sum saturates rather than wraps.
  Sum transparent;
  transparent += b.transparent.spendable;
  transparent += b.transparent_coinbase.spendable;
  const std::uint64_t t = transparent.over ? UINT64_MAX : transparent.v;
  // Only spendable amounts are listed, and a pool with none is omitted, so locked or pending funds
  // do not show in this reply.
  std::vector<std::pair<std::string, JsonValue>> pools;
  const std::pair<const char*, std::uint64_t> amounts[] = {
      {"transparent", t}, {"velmont", b.velmont.spendable}, {"tesmara", b.tesmara.spendable}, {"harvenel", b.harvenel.spendable}};
  for (const auto& [name, v] : amounts)
    if (v) pools.emplace_back(name, value_record(v));
  // This echoes the request, not the policy: a minconf of 0 is reported as 0 although policy_from
  // turned it into counts of 1.
  return JsonValue(json_object(
      {{"pools", json_object(std::move(pools))}, {"minimum_confirmations", json_uint(minconf.value_or(1))}}));
}

namespace {

// The guard first, then a pooled connection, then the body.
template <class Body>
MethodHandler guarded(std::shared_ptr<const BaseRpcState> state, Body body) {
  // The checks run on each call, not at registration. The handler holds its own share of state,
  // and the connection is kept until the body returns.
  return [state = std::move(state), body = std::move(body)](BoundParams& p) -> OperationResult {
    if (auto e = require_wallet_synced(state->sync)) return *e;
    auto conn = state->wallet_connection();
    if (!conn) return conn.error();
    return body(**conn, p);
  };
}

}  // namespace

// Registration stops at the first failure and returns it; methods added before that are not
// removed here.
platform::Status<std::string> add_balance_methods(MethodSet& wallet_rpc, std::shared_ptr<const BaseRpcState> state) {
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
                                // The indexes are positions in the declared parameter list, and
                                // position 2 is not read.
                                ListUnspentArgs a{p.take<std::uint32_t>(0), p.take<std::uint32_t>(1),
                                                  p.take<std::vector<std::string>>(3), p.take<std::int64_t>(4)};
                                return z_listunspent(c, a);
                              }));
      !s.ok())
    return s;
  return wallet_rpc.add(*find_declaration("z_getbalanceforaccount"),
                        guarded(state, [](database::DbConnection& c, BoundParams& p) {
                          // An absent account becomes a default JsonValue, which leaves
                          // parse_account_parameter to decide on it.
                          const JsonValue account = p.take<JsonValue>(0).value_or(JsonValue{});
                          return z_getbalanceforaccount(c, account, p.take<std::uint32_t>(1));
                        }));
}

}  // namespace kirrow_core::json_rpc
