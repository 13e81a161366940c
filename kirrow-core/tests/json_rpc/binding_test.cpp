// Parameter binding by position and by name, its fixed failure texts, the secret-text redaction, the
// answers the dispatch gives for binding faults and handler errors, and the method logger.
#include <gtest/gtest.h>

#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "kirrow_core/json_rpc/methods.hpp"
#include "kirrow_core/keystore/rpc.hpp"
#include "support.hpp"

namespace kirrow_core::json_rpc {
namespace binding_test {

// The name must be one that find_declaration knows, since the result is dereferenced. EXPECT is
// used because the fatal ASSERT forms compile only in functions returning void.
const MethodDecl& method(std::string_view name) {
  const MethodDecl* m = find_declaration(name);
  EXPECT_NE(m, nullptr) << name;
  return *m;
}

// A successful bind yields a fixed marker, so a case that binds when it should fail shows up as an
// ordinary text mismatch.
std::string bind_failure(std::string_view name, std::optional<std::string_view> params) {
  auto r = bind_params(method(name), params);
  return r.ok() ? std::string("<bound>") : r.error().message();
}

TEST(MethodTable, GroupsHoldTheDeclaredMethodsOnce) {
  EXPECT_EQ(wallet_rpc_methods().size(), 27u);
  EXPECT_EQ(base_rpc_methods().size(), 18u);
  // The handlers are empty because only names are checked here. A name repeated within a group
  // would fail its add, and one shared between the groups would fail the merge, so the total of 27
  // + 18 = 45 counts distinct names.
  MethodSet all, base;
  for (const auto& m : wallet_rpc_methods()) ASSERT_TRUE(all.add(m, {}).ok()) << m.name;
  for (const auto& m : base_rpc_methods()) ASSERT_TRUE(base.add(m, {}).ok()) << m.name;
  ASSERT_TRUE(all.merge(std::move(base)).ok());
  EXPECT_EQ(all.size(), 45u);
  // The secret-text declarations are exactly the parameters the key store redacts.
  for (auto table : {wallet_rpc_methods(), base_rpc_methods()})
    for (const auto& m : table)
      for (std::size_t i = 0; i < m.params.size(); ++i)
        EXPECT_EQ(m.params[i].kind == ParamKind::SecretText, keystore::is_secret_rpc_parameter(m.name, i)) << m.name;
}

TEST(MethodTable, MergeRefusesATakenNameAndMovesNothing) {
  MethodSet a, b;
  ASSERT_TRUE(a.add(method("stop"), {}).ok());
  // b gets one free name and one taken name. Since help must not turn up in a afterwards, the
  // clash has to be found before anything is moved.
  ASSERT_TRUE(b.add(method("help"), {}).ok());
  ASSERT_TRUE(b.add(method("stop"), {}).ok());
  auto merged = a.merge(std::move(b));
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error().message(), "Method 'stop' is already registered");
  const auto* taken = merged.error().get_if<method_registration_error::AlreadyRegistered>();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->method, "stop");
  EXPECT_FALSE(a.contains("help"));
  // A single method is refused the same way.
  auto again = a.add(method("stop"), {});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().debug(), "AlreadyRegistered { method: stop }");
  EXPECT_EQ(a.size(), 1u);
}

// A missing required value reads differently by form: a positional list reports that there are no
// more params, while an object names the missing field. An integer out of range is an invalid
// value, but a number written with a point or an exponent is an invalid type even when it is
// whole, as with 1e0.
TEST(ParamBinding, FailureTable) {
  // The large numbers in the rows sit one step outside their types: 4294967296 is 2^32 and
  // 18446744073709551616 is 2^64, one above the u32 and u64 maximum, and -9223372036854775809 is
  // one below the i64 minimum.
  struct Case {
    std::string_view method;
    std::optional<std::string_view> params;
    std::string failure;
  };
  // In a positional list the column counts within one element, starting right after the bracket or
  // comma before it, so a leading space counts: in ["pw", 18446744073709551616] the space and 20
  // digits give column 21. In an object it counts from the opening brace: the name privacyPolicy
  // ends at column 68 and the clash is reported at 69. The two names clash because both spellings
  // belong to one field.
  const std::vector<Case> cases = {
      {"signmessage", R"(["t1abc"])", "No more params"},
      {"z_getoperationstatus", std::nullopt, "No more params"},
      {"z_sendfromaccount", R"([1, "x", [], null])", "No more params"},
      {"z_exportkey", "5", "Invalid params. Expected one of '[', ']' or ',' but found \"5\""},
      {"z_exportkey", R"("a\b")", "Invalid params. Expected one of '[', ']' or ',' but found \"\\\"a\\\\b\\\"\""},
      {"z_exportkey", "{}", "missing field `address` at line 1 column 2"},
      {"z_sendmany", R"({"fromaddress":"a","amounts":[],"privacy_policy":"x","privacyPolicy":"y"})",
       "duplicate field `privacy_policy` at line 1 column 69"},
      {"z_listunspent", R"(["1"])", "invalid type: string \"1\", expected u32 at line 1 column 3"},
      {"z_listunspent", "[1.5]", "invalid type: floating point `1.5`, expected u32 at line 1 column 3"},
      {"z_listunspent", "[1e0]", "invalid type: floating point `1.0`, expected u32 at line 1 column 3"},
      {"z_listunspent", "[-1]", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"z_listunspent", "[4294967296]", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      // Beyond 64 bits a number is read as a floating-point value, whatever its digits.
      {"z_listunspent", "[18446744073709551616]",
       "invalid type: floating point `18446744073709552000.0`, expected u32 at line 1 column 20"},
      {"z_listunspent", "[0, 0, false, null, -9223372036854775809]",
       "invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 21"},
      {"walletpassphrase", R"(["pw", 18446744073709551616])",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 21"},
      {"getrawtransaction", R"(["ab", true])", "invalid type: boolean `true`, expected u64 at line 1 column 5"},
      {"z_importkey", R"(["k", true])", "invalid type: boolean `true`, expected a borrowed string at line 1 column 5"},
      {"z_importaddress", R"(["a", "00", "yes"])", "invalid type: string \"yes\", expected a boolean at line 1 column 6"},
      {"z_getoperationstatus", R"([["opid-nope"]])", "code -8: Invalid operation ID at line 1 column 13"},
      {"z_getoperationstatus", R"([5])", "invalid type: integer `5`, expected a sequence at line 1 column 1"},
      {"z_recoveraccounts", R"([[5]])", "invalid type: integer `5`, expected struct AccountParameter at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(bind_failure(c.method, c.params), c.failure) << c.method << " " << c.params.value_or("-");
}

TEST(ParamBinding, PositionalAndNamedFormsBindAlike) {
  // Params left out, an empty list and a list holding only a space are treated alike: each binds,
  // and none of the five optional parameters counts as given.
  for (std::optional<std::string_view> p : {std::optional<std::string_view>(), std::optional<std::string_view>("[]"),
                                            std::optional<std::string_view>("[ ]")}) {
    auto b = bind_params(method("z_listunspent"), p);
    ASSERT_TRUE(b.ok());
    for (std::size_t i = 0; i < 5; ++i) EXPECT_FALSE(b.value().given(i));
  }
  // null holds the place of an optional parameter that is skipped, so the 10 still lands at index
  // 1.
  auto skipped = bind_params(method("z_listunspent"), "[null, 10]");
  ASSERT_TRUE(skipped.ok());
  EXPECT_FALSE(skipped.value().given(0));
  EXPECT_EQ(skipped.value().take<std::uint32_t>(1), 10u);

  for (std::string_view p : {R"({"t_addr":"t1","message":"hi\n\"\u00e9"})", R"({"tAddr":"t1","message":"hi\n\"\u00e9","x":[1]})",
                             R"(["t1", "hi\n\"\u00e9", "ignored", {}])"}) {
    auto b = bind_params(method("signmessage"), p);
    ASSERT_TRUE(b.ok()) << p << ": " << b.error().message();
    EXPECT_EQ(b.value().take<std::string>(0), "t1");
    EXPECT_EQ(b.value().take<std::string>(1), "hi\n\"\xc3\xa9");
  }
  // Indexes follow the declaration, not the order or number of the names sent: limit is the third
  // name here but lands at index 4, and index 2 is simply not given.
  auto named = bind_params(method("z_listtransactions"), R"({"accountUuid":"u","startHeight":5,"limit":2})");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named.value().take<std::string>(0), "u");
  EXPECT_EQ(named.value().take<std::uint32_t>(1), 5u);
  EXPECT_FALSE(named.value().given(2));
  EXPECT_EQ(named.value().take<std::uint32_t>(4), 2u);

  // A required JSON value takes null; lists bind empty; a 128-bit index is read past 64 bits.
  auto json = bind_params(method("z_getbalanceforaccount"), "[null]");
  ASSERT_TRUE(json.ok());
  EXPECT_TRUE(json.value().take<JsonValue>(0)->is_null());
  auto empty = bind_params(method("z_getoperationstatus"), "[[]]");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().take<std::vector<OperationId>>(0)->empty());
  // The number is 2^128 - 1, the largest unsigned 128-bit value, hence the comparison with all
  // bits set. A reader going through 64 bits or a double could not hold it exactly.
  auto big = bind_params(method("z_getaddressforaccount"), R"([0, null, 340282366920938463463374607431768211455])");
  ASSERT_TRUE(big.ok()) << big.error().message();
  EXPECT_EQ(big.value().take<unsigned __int128>(2), ~static_cast<unsigned __int128>(0));
  // The failure table has the same list without its last element. An explicit null satisfies the
  // fourth parameter, but the fifth has to be present.
  auto five = bind_params(method("z_sendfromaccount"), R"([1, "x", [], null, "FullPrivacy"])");
  ASSERT_TRUE(five.ok());

  // Methods without parameters never read them.
  for (std::string_view p : {"\"text\"", "{\"a\":1}", "[1,2,3]", "5"}) EXPECT_TRUE(bind_params(method("stop"), p).ok());
}

TEST(ParamBinding, SecretTextIsNeverQuotedOrLogged) {
  testing::ScopedCapture log;
  const std::string secret = "hunter2-correct-horse";
  struct Case {
    std::string_view method;
    std::string params;
  };
  // The rows put the secret where a report might quote it: as the whole params text, before a
  // missing value, ahead of a wrong second argument, and under its name in an object. The last row
  // has a number in the passphrase's place, which an ordinary type report would quote.
  const std::vector<Case> cases = {
      {"walletpassphrase", "\"" + secret + "\""},
      {"walletpassphrase", "[\"" + secret + "\"]"},
      {"walletpassphrase", "[\"" + secret + "\", \"60\"]"},
      {"walletpassphrase", "{\"passphrase\":\"" + secret + "\",\"timeout\":-1}"},
      {"z_importkey", "[\"" + secret + "\", 5]"},
      {"walletpassphrase", "[123456789, 5]"},
  };
  auto handler = make_call_handler([] {
    auto s = std::make_shared<MethodSet>();
    // The handlers answer a bare null and do not use their parameters, so a secret in a response
    // or in the log could come only from the binding and dispatch around them.
    for (const auto& m : wallet_rpc_methods()) EXPECT_TRUE(s->add(m, [](BoundParams&) { return OperationResult(JsonValue()); }).ok());
    return s;
  }());
  for (const auto& c : cases) {
    const std::string failure = bind_failure(c.method, c.params);
    EXPECT_EQ(failure.find(secret), std::string::npos) << failure;
    EXPECT_EQ(failure.find("123456789"), std::string::npos) << failure;
    // The last argument is the largest response allowed. 1 << 20 is 1048576, far above these
    // answers, so a report is not swapped for a size error that would hide a leaked secret.
    const auto response = handler(platform::jsonrpc::Call{platform::jsonrpc::RequestId::of(1), std::string(c.method), c.params}, 1 << 20);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->find(secret), std::string::npos) << *response;
  }
  EXPECT_FALSE(log->mentions(secret));
  EXPECT_FALSE(log->mentions("123456789"));
}

// What a client receives for each fault, through the dispatch: a value its parameter's kind does not
// accept is -32602 "Invalid params" with the reader's report as data (a JSON string, escaped once); the
// handler is not called. What a handler answers, legacy codes and its own -32602 included, passes unchanged.
TEST(CallStack, ParameterFaultsAreInvalidParamsAndHandlerErrorsPassUnchanged) {
  using platform::jsonrpc::Call;
  using platform::jsonrpc::ErrorObject;
  using platform::jsonrpc::RequestId;
  testing::ScopedCapture log;
  auto set = std::make_shared<MethodSet>();
  for (auto table : {wallet_rpc_methods(), base_rpc_methods()})
    for (const auto& m : table) {
      // Default answer for methods without a special handler; seeing it in a response proves that
      // binding succeeded and the handler was reached.
      MethodHandler h = [](BoundParams&) { return OperationResult(platform::json::json_string("handler ran")); };
      if (m.name == "z_exportkey")
        h = [](BoundParams&) {
          return OperationResult(platform::err(legacy_rpc_error(LegacyCode::BadParameter, "Invalid address")));
        };
      // This handler answers -32602 without data. The binding faults in the rows have the same
      // code with data, so the expected text tells which side produced the answer.
      if (m.name == "z_getbalanceforaccount")
        h = [](BoundParams&) {
          return OperationResult(platform::err(ErrorObject::of(platform::jsonrpc::error_code::kInvalidParams)));
        };
      ASSERT_TRUE(set->add(m, std::move(h)).ok()) << m.name;
    }
  auto handler = make_call_handler(set);
  const std::string txid(64, 'a');
  // The data argument is spliced in as it stands, so the rows pass it already quoted and escaped
  // as JSON.
  auto invalid = [](std::string_view data) {
    return R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params","data":)" + std::string(data) + "}}";
  };
  struct Case {
    std::string method;
    std::string params;
    std::string response;
  };
  // The same fault has a different column by form: in ["1"] the element alone is three characters
  // long, while in {"minconf":"1"} the value ends at character 14 of the object.
  const std::vector<Case> cases = {
      {"z_getbalances", R"(["1"])", invalid(R"("invalid type: string \"1\", expected u32 at line 1 column 3")")},
      {"z_getbalances", "[1.5]", invalid(R"("invalid type: floating point `1.5`, expected u32 at line 1 column 3")")},
      {"z_getbalances", "[-1]", invalid(R"("invalid value: integer `-1`, expected u32 at line 1 column 2")")},
      {"z_getbalances", R"({"minconf":"1"})", invalid(R"("invalid type: string \"1\", expected u32 at line 1 column 14")")},
      {"getrawtransaction", "[\"" + txid + "\", true]",
       invalid(R"("invalid type: boolean `true`, expected u64 at line 1 column 5")")},
      // An operation id that fails its form check is a binding fault too, not the operation-id error.
      {"z_getoperationstatus", R"([["x"]])", invalid(R"("code -8: Invalid operation ID at line 1 column 5")")},
      {"z_getoperationstatus", "[]", invalid(R"("No more params")")},
      {"z_exportkey", "5", invalid(R"("Invalid params. Expected one of '[', ']' or ',' but found \"5\"")")},
      // Accepted values reach the handler, whose own answers pass as it gave them.
      {"z_getbalances", "[1]", R"({"jsonrpc":"2.0","id":1,"result":"handler ran"})"},
      {"z_exportkey", R"(["t1"])", R"({"jsonrpc":"2.0","id":1,"error":{"code":-8,"message":"Invalid address"}})"},
      {"z_getbalanceforaccount", R"(["nope"])",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params"}})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(handler(Call{RequestId::of(1), c.method, c.params}, 1 << 20).value_or("<none>"), c.response)
        << c.method << " " << c.params;
  EXPECT_FALSE(log->mentions("Replacing RPC error code"));
}

TEST(CallStack, AnswersAndLogsEachCallOnceWithoutParams) {
  testing::ScopedCapture log;
  auto set = std::make_shared<MethodSet>();
  ASSERT_TRUE(set->add(method("getwalletinfo"), [](BoundParams&) {
                   return OperationResult(platform::json::json_object({{"ok", platform::json::json_bool(true)}}));
                 }).ok());
  ASSERT_TRUE(set->add(method("z_exportkey"),
                       [](BoundParams&) {
                         return OperationResult(
                             platform::err(legacy_rpc_error(LegacyCode::BadParameter, "handler says no")));
                       })
                  .ok());
  ASSERT_TRUE(set->add(method("help"), [](BoundParams&) {
                   return OperationResult(platform::json::json_string(std::string(200, 'x')));
                 }).ok());
  auto handler = make_call_handler(set);
  using platform::jsonrpc::Call;
  using platform::jsonrpc::RequestId;
  struct Case {
    Call call;
    std::string response;
  };
  // Ids 2 and 3 fail while binding and id 4 fails in the handler, yet the log marks them alike.
  // For id 5 the handler returns 200 characters against a limit of 160, so a size error replaces
  // the answer and the call is logged as an error although its handler succeeded. The longest of
  // the other answers is 157 characters and still fits.
  const std::vector<Case> cases = {
      {{RequestId::of(1), "getwalletinfo", "[\"ignored\"]"}, R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})"},
      {{RequestId::of("a"), "nosuch", std::nullopt}, R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"Method not found"}})"},
      {{RequestId::of(2), "z_exportkey", "[5]"},
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Invalid params","data":"invalid type: integer `5`, expected a borrowed string at line 1 column 1"}})"},
      {{RequestId::of(3), "z_exportkey", "[]"},
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Invalid params","data":"No more params"}})"},
      {{RequestId::of(4), "z_exportkey", "[\"a\"]"}, R"({"jsonrpc":"2.0","id":4,"error":{"code":-8,"message":"handler says no"}})"},
      {{RequestId::of(5), "help", std::nullopt},
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32008,"message":"Response is too big","data":"Exceeded max limit of 160"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(handler(c.call, 160).value_or("<none>"), c.response);
  const auto events = log->events(kMethodLoggerTarget);
  // Fatal because expected is a plain array with six entries, which the loop below indexes by
  // event.
  ASSERT_EQ(events.size(), cases.size());
  const std::vector<std::pair<std::string, std::string>> expected[] = {
      {{"method", "getwalletinfo"}, {"is_error", "false"}}, {{"method", "nosuch"}, {"is_error", "true"}},
      {{"method", "z_exportkey"}, {"is_error", "true"}},    {{"method", "z_exportkey"}, {"is_error", "true"}},
      {{"method", "z_exportkey"}, {"is_error", "true"}},    {{"method", "help"}, {"is_error", "true"}}};
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].level, platform::log::Level::Debug);
    EXPECT_EQ(events[i].message, "rpc call");
    // The whole field list is compared in order, so an added field, such as one holding params,
    // would fail here.
    EXPECT_EQ(events[i].fields, expected[i]);
  }
  EXPECT_FALSE(log->mentions("ignored"));
}

TEST(LegacyErrors, CodesWidenWithTheirSignAndCarryNoData) {
  const auto e = legacy_rpc_error(LegacyCode::SyncRequired, "Wallet sync required");
  // The code starts as a signed 8-bit number. Widened as unsigned, -28 would turn into 228, which
  // is why the loop below casts through int8_t before int.
  EXPECT_EQ(e.code, -28);
  EXPECT_FALSE(e.data);
  platform::json::JsonWriter w;
  e.write(w);
  EXPECT_EQ(w.str(), R"({"code":-28,"message":"Wallet sync required"})");
  for (auto c : {LegacyCode::General, LegacyCode::QueueFull, LegacyCode::CompletionFailure, LegacyCode::SyncRequired})
    EXPECT_EQ(legacy_rpc_error(c, "t").code, static_cast<int>(static_cast<std::int8_t>(c)));
  EXPECT_EQ(legacy_rpc_error(LegacyCode::BadParameter, "invalid blockhash").message, "invalid blockhash");
}

}  // namespace binding_test
}  // namespace kirrow_core::json_rpc

namespace kirrow_core::json_rpc {
namespace binding_test {

TEST(MethodHelp, ListsAndTextsByNetwork) {
  auto lines = [](const std::string& t) { return static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n')); };
  const std::string regtest = help_text(true, std::nullopt);
  // 45 is the 27 and 18 methods of the two groups, one per line. With false the list has 44, as
  // stop is left out, and asking for stop by name then gives the same answer as an unknown
  // command.
  EXPECT_EQ(lines(regtest), 45u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(regtest.rfind("decoderawtransaction\n", 0), 0u);
  // 18 is the length of the last name, 17 characters, plus its newline.
  EXPECT_EQ(regtest.substr(regtest.size() - 18), "z_viewtransaction\n");
  const std::string main = help_text(false, std::nullopt);
  EXPECT_EQ(lines(main), 44u);
  EXPECT_EQ(main.find("stop\n"), std::string::npos);
  EXPECT_EQ(help_text(false, "stop"), "help: unknown command: stop\n");
  EXPECT_EQ(help_text(true, "stop").rfind("stop\n\nStop the running kirrow process.\n", 0), 0u);
  EXPECT_EQ(help_text(false, "getwalletinfo"), "getwalletinfo\n\nReturns wallet state information.\n");
  EXPECT_EQ(help_text(false, "GetWalletInfo"), "help: unknown command: GetWalletInfo\n");
  EXPECT_EQ(help_text(false, "z_getaccount"),
            "z_getaccount\n\nReturns details about the given account.\n\n# Arguments\n- `account_uuid` (string, "
            "required): The UUID of the wallet account.\n");
  // Every method says what it does, and every argument what it is.
  for (auto group : {wallet_rpc_methods(), base_rpc_methods()})
    for (const auto& m : group) {
      const std::string_view t = method_help(m.name);
      ASSERT_FALSE(t.empty()) << m.name;
      EXPECT_NE(t.front(), '\n') << m.name;
      EXPECT_EQ(t.back(), '\n') << m.name;
      // The pattern matches an argument entry that ends right after its bracketed type, with no
      // description.
      EXPECT_EQ(t.find("): \n"), std::string_view::npos) << m.name;
    }
}

}  // namespace binding_test
}  // namespace kirrow_core::json_rpc
