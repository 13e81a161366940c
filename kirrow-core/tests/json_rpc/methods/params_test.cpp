// The parameter layer's texts for plain-text parameters, 128-bit integers and the payment and account
// records, in both forms, and the records as the handlers receive them.
#include <gtest/gtest.h>

#include "kirrow_core/json_rpc/methods.hpp"

namespace kirrow_core::json_rpc {
namespace params_test {

using platform::json::JsonValue;

// Binds the parameters and flattens the outcome to one line for the tables: the bare error message
// on failure, otherwise the values joined by "|" in declared order.
std::string bound(std::string_view method, std::optional<std::string_view> params) {
  const MethodDecl* m = find_declaration(method);
  EXPECT_NE(m, nullptr) << method;
  auto r = bind_params(*m, params);
  if (!r.ok()) return r.error().message();
  std::string out;
  for (std::size_t i = 0; i < r->values.size(); ++i) {
    if (i) out += "|";
    const BoundValue& v = r->values[i];
    // Asked before looking at the value, so an optional parameter that is left out and one passed
    // as null both print "-".
    if (!r->given(i)) out += "-";
    else if (auto* s = std::get_if<std::string>(&v)) out += *s;
    else if (auto* n = std::get_if<unsigned __int128>(&v)) out += *n == ~static_cast<unsigned __int128>(0) ? "max" : std::to_string(static_cast<std::uint64_t>(*n));
    else if (auto* j = std::get_if<std::vector<JsonValue>>(&v)) {
      // Writing the records back as JSON shows what a handler receives: a payment given as memo,
      // amount, address comes out as address, amount, with the null memo dropped, and 0.5 and "1"
      // keep their number or string form.
      platform::json::JsonWriter w;
      w.exact_value(platform::json::json_array(*j));
      out += w.str();
    } else {
      // Stands for any other bound type, such as the account argument of z_getaddressforaccount,
      // whose content these tests do not look at.
      out += "?";
    }
  }
  return out;
}

TEST(MethodParams, FailureAndBindingTable) {
  struct Case {
    std::string_view method;
    std::string_view params;
    std::string expected;
  };
  // Messages are compared whole, so wording, line and column are all fixed here. Two spellings of
  // one parameter count as the same field, which makes accountName together with account_name a
  // duplicate. For the 128-bit index, 340282366920938463463374607431768211455 is 2^128 - 1 and one
  // more is out of range; 1.5 and 1e3 fail because reading stops after the leading digits.
  const std::vector<Case> cases = {
      // Plain text names "a borrowed string", text "a string".
      {"decodescript", "[5]", "invalid type: integer `5`, expected a borrowed string at line 1 column 1"},
      {"z_getaccount", "[5]", "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"z_getnewaccount", R"({"accountName": 5})", "invalid type: integer `5`, expected a borrowed string at line 1 column 17"},
      {"z_getnewaccount", R"({"accountName": "A", "seedfp": null})", "A|-"},
      {"z_getnewaccount", R"({"accountName": "\u00e9"})", "\xc3\xa9|-"},
      {"z_getnewaccount", R"({"accountName": "A", "account_name": "B"})", "duplicate field `account_name` at line 1 column 36"},
      {"pcdt_combine", R"([["a", 1]])", "invalid type: integer `1`, expected a string at line 1 column 8"},
      {"signmessage", R"(["t", "a\nb"])", "t|a\nb"},
      // 128-bit diversifier indexes: digits only, up to 2^128 - 1.
      {"z_getaddressforaccount", R"([null, null, 340282366920938463463374607431768211455])", "?|-|max"},
      {"z_getaddressforaccount", R"([null, null, 340282366920938463463374607431768211456])",
       "number out of range at line 1 column 40"},
      {"z_getaddressforaccount", R"([null, null, -1])", "number out of range at line 1 column 3"},
      {"z_getaddressforaccount", R"([null, null, "5"])", "invalid number at line 1 column 4"},
      {"z_getaddressforaccount", R"([null, null, 1.5])", "trailing characters at line 1 column 4"},
      {"z_getaddressforaccount", R"({"account": 0, "diversifierIndex": 1e3})", "expected `,` or `}` at line 1 column 38"},
      {"z_getaddressforaccount", R"({"account": 0, "diversifier_index": 7})", "?|-|7"},
      // Payments by name or position.
      {"z_sendmany", R"(["f", [["addr", 0.5]]])", R"(f|[{"address":"addr","amount":0.5}]|-|-|-)"},
      {"z_sendmany", R"(["f", [["addr", "1", "memo"]]])", R"(f|[{"address":"addr","amount":"1","memo":"memo"}]|-|-|-)"},
      {"z_sendmany", R"(["f", [{"memo": null, "amount": 1, "address": "a"}]])", R"(f|[{"address":"a","amount":1}]|-|-|-)"},
      {"z_sendmany", R"(["f", [["addr"]]])",
       "invalid length 1, expected struct AmountParameter with 3 elements at line 1 column 11"},
      {"z_sendmany", R"(["f", [["a", 1, null, 4]]])", "trailing characters at line 1 column 20"},
      {"z_sendmany", R"(["f", [{"address": "a", "amount": 1, "note": "x"}]])",
       "unknown field `note`, expected one of `address`, `amount`, `memo` at line 1 column 45"},
      {"z_sendmany", R"(["f", [{"address": "a"}]])", "missing field `amount` at line 1 column 19"},
      {"z_sendmany", R"(["f", [{"address": 1, "amount": 1}]])",
       "invalid type: integer `1`, expected a string at line 1 column 30"},
      // Accounts to recover: unknown keys are skipped, all four members required.
      {"z_recoveraccounts", R"([[["n", "f", 0, 100]]])",
       R"([{"name":"n","seedfp":"f","drp32_account_index":0,"birthday_height":100}])"},
      {"z_recoveraccounts", R"({"accounts": [{"x": [1], "name": "n", "seedfp": "f", "drp32_account_index": 0}]})",
       "missing field `birthday_height` at line 1 column 79"},
      {"z_recoveraccounts", R"([[["n", "f", 0]]])",
       "invalid length 3, expected struct AccountParameter with 4 elements at line 1 column 15"},
      {"z_recoveraccounts", R"([[["n", "f", -1, 5]]])",
       "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {"z_recoveraccounts", R"([[{"name": 5, "seedfp": "f", "drp32_account_index": 0, "birthday_height": 1}]])",
       "invalid type: integer `5`, expected a borrowed string at line 1 column 76"},
  };
  // Method and parameters are printed on a mismatch, since many rows share a method.
  for (const auto& c : cases) EXPECT_EQ(bound(c.method, c.params), c.expected) << c.method << " " << c.params;
}

TEST(MethodParams, NestingLimitCountsTheParamsObject) {
  // `levels` brackets between `head` and `tail` (appended, not concatenated, which GCC 12 misreads).
  auto nested = [](std::string head, int levels, std::string_view tail) {
    head.append(static_cast<std::size_t>(levels), '[').append(static_cast<std::size_t>(levels), ']').append(tail);
    return head;
  };
  // By name the params object is the first of 127 levels; by position the element's own bracket is.
  EXPECT_EQ(bound("z_getbalanceforaccount", nested("{\"account\": ", 126, "}")), "?|-");
  // One bracket more makes 128 levels. Column 138 is the 12 characters of the head plus the 126
  // brackets that still fit.
  EXPECT_EQ(bound("z_getbalanceforaccount", nested("{\"account\": ", 127, "}")),
            "recursion limit exceeded at line 1 column 138");
  // The outer bracket of the params array is not counted, so the element may use all 127 levels
  // itself.
  EXPECT_EQ(bound("z_getbalanceforaccount", nested("[", 127, "]")), "?|-");
  EXPECT_EQ(bound("z_getbalanceforaccount", nested("[", 128, "]")), "recursion limit exceeded at line 1 column 127");
  // A skipped key is not counted; brackets inside strings are no levels.
  EXPECT_EQ(bound("z_getbalanceforaccount", nested("{\"x\": ", 127, ", \"account\": \"" + std::string(200, '[') + "\"}")),
            "?|-");
}

}  // namespace params_test
}  // namespace kirrow_core::json_rpc
