/*
 * Fixes what parse_json_rpc_request makes of one request body: a record with a method and optional
 * jsonrpc, params and id, or a typed error with an exact text. A body may be an object, whose
 * fields are found by key, or an array, whose elements are taken in the order jsonrpc, method,
 * params, id. The tests share no state and each calls the parser directly. Texts are mostly
 * compared through error_of, kinds through the error's name.
 */
#include <gtest/gtest.h>

#include "raw_request.hpp"

namespace {

using platform::jsonrpc::detail::parse_json_rpc_request;

// Success becomes "ok", so a body that parses by mistake shows up as a text mismatch and error()
// is not called on a good result.
std::string error_of(std::string_view body) {
  auto r = parse_json_rpc_request(body);
  return r.ok() ? "ok" : r.error().message();
}

TEST(TxJsonRpcRequest, ObjectForm) {
  auto only = parse_json_rpc_request(R"({"method":"getinfo"})");
  ASSERT_TRUE(only.ok());
  EXPECT_EQ(only->method, "getinfo");
  EXPECT_FALSE(only->jsonrpc || only->params || only->id);

  auto full = parse_json_rpc_request(R"({"jsonrpc":"1.0","id":null,"method":"getblock","params":["00ab"]})");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(*full->jsonrpc, "1.0");
  // An explicit null id is kept as a JSON null, which tells it apart from the absent id above,
  // where the optional is empty.
  ASSERT_TRUE(full->id.has_value());
  EXPECT_TRUE(full->id->is_null());
  EXPECT_EQ(*full->params, nlohmann::json::array({"00ab"}));

  // Unrecognised keys are skipped whatever they hold, duplicates included.
  auto skipped = parse_json_rpc_request(
      R"({"x":{"a":[1,{"b":[]}],"a":2},"method":"m","x":[[]],"Method":5,"params":{"k":{"n":[1,2]}}})");
  ASSERT_TRUE(skipped.ok()) << skipped.error().message();
  // Keys match by exact case: "Method":5 counts as an unknown key, otherwise it would be a
  // duplicate or a wrong type.
  EXPECT_EQ(skipped->method, "m");
  EXPECT_EQ((*skipped->params)["k"]["n"][1], 2);
  auto id = parse_json_rpc_request(R"({"id":{"deep":[true]},"method":"m"})");
  EXPECT_EQ((*id->id)["deep"][0], true);
}

TEST(TxJsonRpcRequest, ObjectFormErrors) {
  EXPECT_EQ(error_of(R"({"method":"a","method":"b"})"), "duplicate field `method`");
  EXPECT_EQ(error_of(R"({"method":"a","id":1,"params":[],"id":2})"), "duplicate field `id`");
  // A null still counts as the key having appeared, so the second jsonrpc is a duplicate.
  EXPECT_EQ(error_of(R"({"jsonrpc":null,"jsonrpc":"2.0","method":"a"})"), "duplicate field `jsonrpc`");
  EXPECT_EQ(error_of(R"({"id":1,"params":[]})"), "missing field `method`");
  EXPECT_EQ(error_of(R"({"method":null})"), "invalid type: null, expected a string");
  EXPECT_EQ(error_of(R"({"method":"a","jsonrpc":2})"), "invalid type: integer `2`, expected a string");
}

TEST(TxJsonRpcRequest, ArrayForm) {
  auto three = parse_json_rpc_request(R"(["2.0","getinfo",null])");
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(*three->jsonrpc, "2.0");
  EXPECT_EQ(three->method, "getinfo");
  // Three elements are enough: the id may be left off the end, and a null in the params position
  // reads as absent.
  EXPECT_FALSE(three->params || three->id);
  auto four = parse_json_rpc_request(R"([null,"m",[1,[2]],{"n":7}])");
  ASSERT_TRUE(four.ok());
  EXPECT_FALSE(four->jsonrpc);
  EXPECT_EQ((*four->params)[1][0], 2);
  EXPECT_EQ((*four->id)["n"], 7);
  EXPECT_EQ(error_of(R"(["2.0","getinfo"])"), "invalid length 2, expected struct JsonRpcRequest with 4 elements");
  EXPECT_EQ(error_of(R"([])"), "invalid length 0, expected struct JsonRpcRequest with 4 elements");
  EXPECT_EQ(error_of(R"(["2.0","m",null,1,2])"), "invalid length 5, expected fewer elements in array");
  // The length reported is that of the whole array, 6 here, and not the position of the first
  // surplus element.
  EXPECT_EQ(error_of(R"(["2.0","m",null,1,[2],{"a":3}])"), "invalid length 6, expected fewer elements in array");
  EXPECT_EQ(error_of(R"(["2.0",null,null])"), "invalid type: null, expected a string");
}

TEST(TxJsonRpcRequest, OtherTopLevelValuesAndMalformedJson) {
  EXPECT_EQ(error_of(R"("getinfo")"), "invalid type: string \"getinfo\", expected struct JsonRpcRequest");
  EXPECT_EQ(error_of("5"), "invalid type: integer `5`, expected struct JsonRpcRequest");
  EXPECT_EQ(error_of("true"), "invalid type: boolean `true`, expected struct JsonRpcRequest");
  EXPECT_EQ(error_of("null"), "invalid type: null, expected struct JsonRpcRequest");
  // Only the refusal matters here, not its wording.
  for (const char* bad : {"", "{", R"({"method":"a",})", R"({"method":"a"} x)", "[1,", "\xff"}) EXPECT_NE(error_of(bad), "ok") << bad;
}

TEST(TxJsonRpcRequest, EachRefusalHasItsKind) {
  const std::pair<const char*, std::string_view> cases[] = {
      {R"({"method":"a","method":"b"})", "DuplicateField"},
      {R"({"id":1})", "MissingMethod"},
      {R"({"method":null})", "InvalidType"},
      {"5", "InvalidType"},
      {R"(["2.0","m",null,1,2])", "TooManyElements"},
      {R"(["2.0","m"])", "TooFewElements"},
      {R"({"method":"a",})", "Malformed"},
      {"", "Malformed"},
  };
  for (const auto& [body, kind] : cases) {
    auto r = parse_json_rpc_request(body);
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(r.error().name(), kind) << body;
  }
  // This body also lacks a method, yet the repeated id is what gets reported.
  const auto dup = parse_json_rpc_request(R"({"id":1,"id":2})");
  ASSERT_TRUE(dup.error().is<platform::jsonrpc::detail::request_record_error::DuplicateField>());
  EXPECT_EQ(dup.error().get_if<platform::jsonrpc::detail::request_record_error::DuplicateField>()->field, "id");
}

TEST(TxJsonRpcRequest, DeepNestingIsHandled) {
  // At 100,000 levels, a parser recursing once per level could exhaust the stack. The nesting is
  // tried both in a kept value and in a skipped one.
  const std::string deep(100'000, '[');
  const std::string closing(100'000, ']');
  auto nested = parse_json_rpc_request("{\"method\":\"m\",\"params\":" + deep + closing + ",\"skip\":" + deep + closing + "}");
  ASSERT_TRUE(nested.ok()) << nested.error().message();
  EXPECT_TRUE(nested->params->is_array());
  EXPECT_NE(error_of("{\"method\":\"m\",\"params\":" + deep + "}"), "ok");
}

}  // namespace
