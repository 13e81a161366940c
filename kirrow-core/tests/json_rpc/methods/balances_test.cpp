// The sync guard, the amount forms, and the balance methods: their records built from summary balances
// (locked, pending and dust amounts, the MAX_MONEY bound) and their bodies over a real regtest wallet file.
#include <gtest/gtest.h>

#include <string>

#include "../../database/wallet_ops_fixture.hpp"
#include "balance_amounts.hpp"
#include "components/database/ops/balances.hpp"
#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "result_text.hpp"
#include "platform/coin_text.hpp"

namespace kirrow_core::json_rpc {
namespace json_rpc_methods_balances_test {

using dravo_client_sqlite::testing::balance_of;
using testing::text_of;

using platform::json::JsonValue;
namespace store = dravo_client_sqlite::wallet;

// The answer as written on the wire, or "error CODE MESSAGE".
AccountUuid uuid_of(std::uint8_t b) {
  // Repeats one byte through the whole UUID, which makes the written form easy to predict:
  // uuid_of(3) is 03030303-0303-0303-0303-030303030303.
  AccountUuid u{};
  u.fill(b);
  return u;
}

// Runs the guard over published sync states. The status values are, in order, the rollback height
// if recovering, the synced height, the tip height, and whether the tip was reached.
TEST(SyncGuard, Cases) {
  using database::WalletSyncStatus;
  const std::string behind = "error -10 Wallet is still catching up (";
  const std::string behind_rest =
      " blocks behind the chain tip); balance and spend operations are unavailable until it is synced";
  // The lag is the tip minus the synced height, and it may equal the threshold: 190 - 90 = 100
  // passes at 100, while 190 - 89 = 101 is refused. A synced height above the tip counts as no lag
  // and does not wrap around. A missing synced height counts from zero, giving 2500. A tip never
  // reached is refused even at lag 0, and so is a wallet in recovery, with its own code and text.
  struct Case {
    const char* name;
    WalletSyncStatus status;
    std::uint32_t threshold;
    std::string expected;  // empty: passes
  } cases[] = {
      {"initial", {}, 100, behind + "0" + behind_rest},
      {"lag equal to threshold", {std::nullopt, 90, 190, true}, 100, ""},
      {"one block more", {std::nullopt, 89, 190, true}, 100, behind + "101" + behind_rest},
      {"threshold 0 at the tip", {std::nullopt, 190, 190, true}, 0, ""},
      {"threshold 0 one behind", {std::nullopt, 189, 190, true}, 0, behind + "1" + behind_rest},
      {"synced above the tip", {std::nullopt, 200, 190, true}, 0, ""},
      {"tip never reached", {std::nullopt, 190, 190, false}, 100, behind + "0" + behind_rest},
      {"no synced height", {std::nullopt, std::nullopt, 2500, true}, 100, behind + "2500" + behind_rest},
      {"recovery comes first",
       {150, 190, 190, true},
       100,
       "error -2 Wallet is recovering from a chain reorganization (rolled back to 150); balance and spend operations "
       "are unavailable until it has resynced"},
  };
  for (const auto& c : cases) {
    // A new channel for each case, so that no status is carried over from the one before.
    database::SyncStatusChannel channel;
    channel.publish(c.status);
    auto e = require_wallet_synced({&channel, c.threshold});
    // The error is read only when the guard refused. A pass yields the empty text that the table
    // uses for it.
    EXPECT_EQ(e.ok() ? "" : text_of(e.error()), c.expected) << c.name;
  }
}

// Amounts are whole units of 10^-8 and are written with all eight decimals. For -1 the whole part
// is zero, so the sign has to be written separately. INT64_MIN has no positive counterpart in its
// own type, so its magnitude cannot be had by plain negation.
TEST(AmountText, Forms) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0.00000000"},          {12345, "0.00012345"},          {100'000'000, "1.00000000"},
      {-150'000'000, "-1.50000000"}, {-1, "-0.00000001"},          {2'100'000'000'000'000, "21000000.00000000"},
      {INT64_MIN, "-92233720368.54775808"},
  };
  for (const auto& [v, t] : cases) {
    EXPECT_EQ(platform::coin_text(v), t);
    // Written as a number token with exactly that text.
    platform::json::JsonWriter w;
    // The writer must pass the text through untouched, trailing zeros included and without quotes.
    w.exact_value(coin_amount_value(v));
    EXPECT_EQ(w.str(), t);
  }
  platform::json::JsonWriter w;
  // 2^64 is the first value that no longer fits in 64 unsigned bits, so this shows that wider
  // integers keep every digit.
  w.exact_value(u128_value(static_cast<unsigned __int128>(1) << 64));
  EXPECT_EQ(w.str(), "18446744073709551616");
}

// Fixes the shape of the record. Pools without value are left out, and so are zero parts of a
// pool, except "spendable", which is written even at 0. An empty map gives an empty object, not an
// empty "accounts" array.
TEST(BalancesRecord, AccountsPoolsAndTotals) {
  EXPECT_EQ(text_of(balances_result({})), "{}");

  store::BalanceMap m;
  m[uuid_of(0x11)] = {};                               // nothing at all
  m[uuid_of(0x22)].velmont_balance = balance_of({.uneconomic = 500});   // only uneconomic notes
  m[uuid_of(0x33)].transparent_balance = balance_of({.locked = 7000});  // only locked transparent funds
  auto& full = m[uuid_of(0x44)];
  // The two pending parts are reported as one sum, here 5 + 6 = 11.
  full.tesmara_balance = balance_of({.spendable = 100, .pending_spendability = 5, .pending_confirmation = 6});
  full.harvenel_balance = balance_of({.spendable = 1});
  full.coinbase_balance = balance_of({.pending_confirmation = 40});
  full.transparent_balance = balance_of({.spendable = 3, .uneconomic = 2});
  // The last account shows the totals over its pools: spendable 100 + 1 + 3 = 104, pending 11 + 40
  // = 51, and dust 2. Dust stays in its own member and is not added to spendable. Transparent
  // funds are split into "regular" and "coinbase".
  EXPECT_EQ(text_of(balances_result(m)),
            "{\"accounts\":["
            "{\"account_uuid\":\"11111111-1111-1111-1111-111111111111\",\"total\":{\"spendable\":{\"valueDrib\":0}}},"
            "{\"account_uuid\":\"22222222-2222-2222-2222-222222222222\","
            "\"velmont\":{\"spendable\":{\"valueDrib\":0},\"dust\":{\"valueDrib\":500}},"
            "\"total\":{\"spendable\":{\"valueDrib\":0},\"dust\":{\"valueDrib\":500}}},"
            "{\"account_uuid\":\"33333333-3333-3333-3333-333333333333\","
            "\"transparent\":{\"regular\":{\"spendable\":{\"valueDrib\":0},\"locked\":{\"valueDrib\":7000}}},"
            "\"total\":{\"spendable\":{\"valueDrib\":0},\"locked\":{\"valueDrib\":7000}}},"
            "{\"account_uuid\":\"44444444-4444-4444-4444-444444444444\","
            "\"transparent\":{\"regular\":{\"spendable\":{\"valueDrib\":3},\"dust\":{\"valueDrib\":2}},"
            "\"coinbase\":{\"spendable\":{\"valueDrib\":0},\"pending\":{\"valueDrib\":40}}},"
            "\"tesmara\":{\"spendable\":{\"valueDrib\":100},\"pending\":{\"valueDrib\":11}},"
            "\"harvenel\":{\"spendable\":{\"valueDrib\":1}},"
            "\"total\":{\"spendable\":{\"valueDrib\":104},\"pending\":{\"valueDrib\":51},\"dust\":{\"valueDrib\":2}}}"
            "]}");
}

// Each amount is valid by itself and only a sum goes over the limit: across two pools, between the
// parts of one pool, and across the dust of two pools.
TEST(BalancesRecord, SumsAboveMaxMoneyAreCorruption) {
  const std::string corrupt = "error -20 Wallet database is corrupt: storing more than MAX_MONEY";
  // Just over half the limit, so one such amount is in range and two together are not.
  const std::uint64_t half = kMaxMoney / 2 + 1;
  store::BalanceMap pools;
  pools[uuid_of(1)].velmont_balance = balance_of({.spendable = half});
  pools[uuid_of(1)].tesmara_balance = balance_of({.spendable = half});
  EXPECT_EQ(text_of(balances_result(pools)), corrupt);
  store::BalanceMap one_pool;
  one_pool[uuid_of(1)].transparent_balance = balance_of({.spendable = half, .uneconomic = half});
  EXPECT_EQ(text_of(balances_result(one_pool)), corrupt);
  // Each pool's uneconomic value in range, their sum not.
  store::BalanceMap dust;
  dust[uuid_of(1)].velmont_balance = balance_of({.uneconomic = kMaxMoney});
  dust[uuid_of(1)].transparent_balance = balance_of({.uneconomic = 1});
  EXPECT_EQ(text_of(balances_result(dust)), corrupt);
}

TEST(TotalBalanceRecord, SumsTotalsWithoutDust) {
  EXPECT_EQ(text_of(total_balance_result(database::ops::total_balance_of(nullptr))),
            "{\"transparent\":\"0.00000000\",\"private\":\"0.00000000\",\"total\":\"0.00000000\"}");
  store::BalanceMap m;
  m[uuid_of(1)].transparent_balance = balance_of({.spendable = 100'000'000, .uneconomic = 9});
  m[uuid_of(1)].coinbase_balance = balance_of({.pending_confirmation = 50'000'000});
  m[uuid_of(2)].velmont_balance = balance_of(
      {.spendable = 1, .locked = 2, .pending_spendability = 3, .pending_confirmation = 4, .uneconomic = 1000});
  m[uuid_of(2)].harvenel_balance = balance_of({.spendable = 12345});
  EXPECT_EQ(text_of(total_balance_result(database::ops::total_balance_of(&m))),
            "{\"transparent\":\"1.50000000\",\"private\":\"0.00012355\",\"total\":\"1.50012355\"}");
  // The limit also holds for the sum over accounts. Here it is reported as -4, where the
  // per-account record reports -20.
  store::BalanceMap over;
  over[uuid_of(1)].transparent_balance = balance_of({.spendable = kMaxMoney});
  over[uuid_of(2)].velmont_balance = balance_of({.spendable = 1});
  EXPECT_EQ(text_of(total_balance_result(database::ops::total_balance_of(&over))), "error -4 balance overflow");
}

// Regular and coinbase transparent funds are merged, 5 + 6 = 11, while the locked 100 and pending
// 77 are left out. A pool with nothing spendable is dropped, so the second account has empty
// "pools". An absent minimum is reported as 1, and an explicit 0 stays 0.
TEST(BalanceForAccountRecord, SpendableOnly) {
  store::BalanceMap m;
  m[uuid_of(1)].transparent_balance = balance_of({.spendable = 5, .locked = 100});
  m[uuid_of(1)].coinbase_balance = balance_of({.spendable = 6, .pending_confirmation = 77});
  m[uuid_of(1)].harvenel_balance = balance_of({.spendable = 9});
  m[uuid_of(2)].velmont_balance = balance_of({.pending_spendability = 4});
  EXPECT_EQ(text_of(OperationResult(account_balance_result(m[uuid_of(1)], std::nullopt))),
            "{\"pools\":{\"transparent\":{\"valueDrib\":11},\"harvenel\":{\"valueDrib\":9}},\"minimum_confirmations\":1}");
  EXPECT_EQ(text_of(OperationResult(account_balance_result(m[uuid_of(2)], 0u))), "{\"pools\":{},\"minimum_confirmations\":0}");
  // Comparing addresses shows that the result points into the map itself, so it is valid only as
  // long as that entry is.
  EXPECT_EQ(summary_account_balance(m, uuid_of(2), platform::json::json_uint(1)).value(), &m[uuid_of(2)]);
  // The account argument serves the error text, and the lookup goes by the UUID. An account
  // missing from the summary is -8 here.
  EXPECT_EQ(text_of(summary_account_balance(m, uuid_of(3), platform::json::json_string("03030303-0303-0303-0303-030303030303"))
                        .error()),
            "error -8 Error: account \"03030303-0303-0303-0303-030303030303\" has not been generated by "
            "z_getnewaccount.");
}

// The bodies over a real wallet file.
using WalletBalances = database::testing::WalletOpsFixture;

// With no chain tip written there is no summary to answer from. Most methods here then report -28,
// but z_gettotalbalance answers zeros, once include_watchonly has been given as true.
TEST_F(WalletBalances, WithoutASummary) {
  EXPECT_EQ(text_of(z_getbalances(c, std::nullopt)), "error -28 Wallet sync required");
  EXPECT_EQ(text_of(z_gettotalbalance(c, std::nullopt, std::nullopt)),
            "error -1 include_watchonly argument must be set to true (for now)");
  EXPECT_EQ(text_of(z_gettotalbalance(c, 1u, false)), "error -1 include_watchonly argument must be set to true (for now)");
  EXPECT_EQ(text_of(z_gettotalbalance(c, 0u, true)),
            "{\"transparent\":\"0.00000000\",\"private\":\"0.00000000\",\"total\":\"0.00000000\"}");
  EXPECT_EQ(text_of(z_getnotescount(c, std::nullopt, std::nullopt)), "error -28 Wallet sync required");
  // With an account in the wallet, number 0 can be resolved, which leaves the missing summary as
  // the thing to report.
  create(1);
  EXPECT_EQ(text_of(z_getbalanceforaccount(c, platform::json::json_uint(0), std::nullopt)),
            "error -28 Wallet sync required");
}

// Runs the same arguments before and after a chain tip exists. Argument errors must read the same
// both times, while accepted arguments turn from -28 into zero counts.
TEST_F(WalletBalances, NotesCountArguments) {
  const std::string msg_neg = "error -8 Can not perform the query as of a negative block height";
  const std::string msg_gen = "error -8 Can not perform the query as of the genesis block";
  const std::string msg_range = "error -8 `as_of_height` parameter out of range";
  const std::string msg_conf = "error -8 Require a minimum of 1 confirmation when `asOfHeight` is provided";
  const std::string zeros = "{\"mulvec\":0,\"velmont\":0,\"tesmara\":0,\"harvenel\":0}";
  // Argument checks come before any store access: they hold even without a chain height.
  struct Case {
    // A height of -1 is accepted and -2 is not. The range is tested on both sides of 2^32:
    // 4294967295 is accepted, 4294967296 refused. A minconf of 0 is allowed only without a height.
    std::optional<std::uint32_t> minconf;
    std::optional<std::int64_t> as_of;
    std::string before_tip, after_tip;
  } cases[] = {
      {std::nullopt, -2, msg_neg, msg_neg},
      {std::nullopt, 0, msg_gen, msg_gen},
      {std::nullopt, 4'294'967'296, msg_range, msg_range},
      {0u, 5, msg_conf, msg_conf},
      {std::nullopt, -1, "error -28 Wallet sync required", zeros},
      {0u, std::nullopt, "error -28 Wallet sync required", zeros},
      {50u, 4'294'967'295, "error -28 Wallet sync required", zeros},
  };
  for (const auto& k : cases) EXPECT_EQ(text_of(z_getnotescount(c, k.minconf, k.as_of)), k.before_tip);
  create(1);
  create(2);
  // Writing the tip is what lets the second pass get an answer. The accounts hold no notes, so the
  // counts are zero.
  ASSERT_TRUE(database::write_wallet_chain_tip(c, 20).ok());
  for (const auto& k : cases) EXPECT_EQ(text_of(z_getnotescount(c, k.minconf, k.as_of)), k.after_tip);
}

// An account can be named by number or by UUID, and both lead to the same UUID. The largest number
// allowed is 2^31 - 2, so 0x7FFFFFFF is the first one refused. A number in range but without an
// account is a different error, -4. The value -1 is made by parsing text because json_uint is for
// unsigned values.
TEST_F(WalletBalances, AccountParameter) {
  const auto first = create(1);
  struct Case {
    JsonValue account;
    std::string expected;
  } cases[] = {
      {platform::json::json_uint(0), account_uuid_text(first.account.uuid)},
      {platform::json::json_string(account_uuid_text(first.account.uuid)), account_uuid_text(first.account.uuid)},
      {platform::json::json_string("not a uuid"), "error -32602 Invalid params"},
      {platform::json::json_bool(true), "error -32602 Invalid params"},
      {platform::json::json_uint(0x7FFF'FFFF), "error -8 Invalid account number, must be 0 <= account <= (2^31)-2."},
      {platform::json::parse_json("-1").value(), "error -8 Invalid account number, must be 0 <= account <= (2^31)-2."},
      {platform::json::json_uint(3), "error -4 Error: account 3 has not been generated by z_getnewaccount."},
  };
  for (const auto& k : cases) {
    auto r = parse_account_parameter(c, k.account);
    EXPECT_EQ(r ? account_uuid_text(*r) : text_of(r.error()), k.expected);
  }
}

// Goes through the registered handlers, not the method bodies, to show that the sync guard stands
// in front of them.
TEST_F(WalletBalances, RegisteredHandlersRunTheGuardFirst) {
  database::SyncStatusChannel channel;
  // The state keeps a pointer to the channel, so the channel must outlive the handler, and a
  // status published later reaches a handler that already exists.
  auto ctx = std::make_shared<BaseRpcState>(BaseRpcState{db, {&channel, 100}});
  MethodSet set;
  ASSERT_TRUE(add_balance_methods(set, ctx).ok());
  // The size has to be read before the set is moved into the handler below.
  EXPECT_EQ(set.size(), 5u);
  auto handler = make_call_handler(std::make_shared<const MethodSet>(std::move(set)));
  // Sends one call with id 7 and returns the response text. Absent params and params given as JSON
  // text can both be passed.
  auto call = [&](const char* method, std::optional<std::string> params) {
    return *handler(platform::jsonrpc::Call{platform::jsonrpc::RequestId::of(7), method, std::move(params)}, 1 << 20);
  };
  const std::string catching_up =
      "{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":-10,\"message\":\"Wallet is still catching up (0 blocks "
      "behind the chain tip); balance and spend operations are unavailable until it is synced\"}}";
  // The guard answers before the arguments are looked at or the store is touched.
  EXPECT_EQ(call("z_gettotalbalance", std::nullopt), catching_up);
  // These arguments are invalid, but nothing has been published yet, so the guard's refusal must
  // come back instead. The same call is repeated at the end, after the guard passes, and then
  // gives -32602.
  EXPECT_EQ(call("z_getbalanceforaccount", "[\"nope\"]"), catching_up);
  // Synced height equal to the tip, and the tip reached: the guard now passes and the bodies run.
  channel.publish({std::nullopt, 20, 20, true});
  EXPECT_EQ(call("z_gettotalbalance", "[1,true]"),
            "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{\"transparent\":\"0.00000000\",\"private\":\"0.00000000\","
            "\"total\":\"0.00000000\"}}");
  // Params given by name, as an object, are accepted as well as the positional array used above.
  EXPECT_EQ(call("z_getbalances", "{\"minconf\":3}"),
            "{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":-28,\"message\":\"Wallet sync required\"}}");
  // A string that is no UUID is the handler's invalid-params error, passed on unchanged.
  EXPECT_EQ(call("z_getbalanceforaccount", "[\"nope\"]"),
            "{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":-32602,\"message\":\"Invalid params\"}}");
}

}  // namespace json_rpc_methods_balances_test
}  // namespace kirrow_core::json_rpc
