// Parameter decoding as callers meet it: the positional and named forms of the method table, and the
// error object a failed decoding answers before any body runs.
#include <gtest/gtest.h>

#include "norla_rpc/methods/params.hpp"
#include "rpc_core_fixture.hpp"

using namespace rpc_core_test;
using norla_chain::parameters::Network;

namespace {

// Turns raw parameter text into typed values by way of the method's own parameter list, and checks
// both the values and the error texts. The first two tests call the decoder directly through this
// helper, which needs a registered method name because the lookup result is dereferenced
// unchecked. An empty optional stands for a request with no params at all. The last test sends bad
// parameters through the full method table and confirms that they change nothing.
platform::Result<DecodedParams, ParamsError> decode(std::string_view method, std::optional<std::string_view> params) {
  return decode_params(*method_params(method), params);
}

TEST(RpcCoreParams, AcceptedForms) {
  // The same values by position and by either name.
  for (auto text : {R"(["abc"])", R"({"hash_or_height":"abc"})", R"({"hashOrHeight":"abc"})"}) {
    auto r = decode("getblock", text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(*r->get<std::string>(0), "abc");
    // An omitted optional parameter is reported as not given, so a method can tell it from a value
    // the caller sent.
    EXPECT_FALSE(r->given(1));
  }
  auto block_hash = decode("getblockhash", "[-1]");
  ASSERT_TRUE(block_hash.ok());
  // Read back as a 64-bit integer although the parameter is described as int32; the range is
  // enforced while decoding.
  EXPECT_EQ(*block_hash->get<std::int64_t>(0), -1);
  // Surplus elements, well-formed or not, are never read.
  auto txout = decode("gettxout", R"(["ab", 0, true, "more", {"x": [}])");
  ASSERT_TRUE(txout.ok()) << txout.error().message();
  EXPECT_EQ(*txout->get<std::string>(0), "ab");
  EXPECT_EQ(*txout->get<std::uint64_t>(1), 0u);
  EXPECT_TRUE(*txout->get<bool>(2));
  // In the named form an unknown name such as "other" is skipped along with its value, not
  // refused.
  for (auto text : {R"({"rawTransactionHex":"00","allowHighFees":false})", R"({"rawTransactionHex":"00","other":[1]})"}) {
    auto r = decode("sendrawtransaction", text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(*r->get<std::string>(0), "00");
  }
  auto hex = decode("submitblock", R"(["AbcD"])");
  ASSERT_TRUE(hex.ok());
  // Upper and lower case digits may be mixed: "AbcD" gives the bytes ab and cd.
  EXPECT_EQ(hex->get<HexData>(0)->bytes, (std::vector<std::uint8_t>{0xab, 0xcd}));
  auto addr = decode("addnode", R"(["192.0.2.1:8233", "add"])");
  ASSERT_TRUE(addr.ok());
  EXPECT_EQ(addr->get<PeerSocketAddr>(0)->port, 8233);
}

TEST(RpcCoreParams, FailuresStartWithTheDecoderText) {
  struct Case {
    const char* method;
    std::optional<std::string_view> params;
    const char* prefix;
  };
  const Case cases[] = {
      {"getblock", "[]", "No more params"},
      {"getblock", std::nullopt, "No more params"},
      {"getblock", "[1]", "invalid type: integer `1`"},
      {"getblockhash", "[2147483648]", "invalid value: integer `2147483648`"},
      {"z_getsubtreesbyindex", R"(["velmont", 65536])", "invalid value: integer `65536`"},
      {"submitblock", R"(["0"])", "Odd number of digits"},
      {"submitblock", R"(["zz"])", "Invalid character 'z' at position 0"},
      {"submitblock", R"(["0\"00"])", "Invalid character '\"' at position 1"},
      {"submitblock", R"(["0\u00e90"])", "Invalid character '\xc3\x83' at position 1"},
      {"addnode", R"(["192.0.2.1", "add"])", "invalid socket address syntax"},
      {"getblock", R"("abc")", "Invalid params. Expected one of '[', ']' or ',' but found "},
      {"getblock", "7", "Invalid params. Expected one of '[', ']' or ',' but found \"7\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.params.value_or("<none>")));
    auto r = decode(c.method, c.params);
    ASSERT_FALSE(r.ok());
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(r.error().message().rfind(c.prefix, 0), 0u) << r.error().message();
  }
}

TEST(RpcCoreParams, FailedDecodingAnswersInvalidParamsAndRunsNoBody) {
  const Network regtest = Network::default_regtest();
  auto parts = basic_parts(regtest);
  parts.address_book = norla_network::SharedAddressBook(std::make_unique<norla_network::AddressBook>(
      norla_network::PeerSocketAddr::v4(127, 0, 0, 1, 18344), regtest, 1));
  // Taken before parts is moved into the handle, so that the test can look at the address book
  // after the calls.
  const auto book = *parts.address_book;
  const MethodTable table = register_rpc_methods(std::make_unique<NodeRpc>(NodeRpc(std::move(parts))));
  // In order: command missing, unknown command, command missing in the named form, address without
  // a port, and an array where the address belongs.
  for (auto params : {R"(["192.0.2.1:1"])", R"(["192.0.2.1:1", "remove"])", R"({"addr":"192.0.2.1:1"})",
                      R"(["192.0.2.1", "add"])", R"([["192.0.2.1:1"], "add"])"}) {
    SCOPED_TRACE(params);
    const JsonValue r = call(table, "addnode", params);
    const JsonValue* e = error_of(r);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->find("code")->sint, -32602);
    EXPECT_EQ(e->find("message")->string, "Invalid params");
    ASSERT_NE(e->find("data"), nullptr);
    // The message stays the generic "Invalid params"; the detail goes into data as a string.
    EXPECT_EQ(e->find("data")->kind, JsonValue::Kind::String);
  }
  // Still empty after the five calls, which shows that no addnode body added a peer.
  EXPECT_EQ(book.with([](norla_network::AddressBook& b) { return b.len(); }), 0u);
  // A decodable value the method refuses has its own code and no data.
  const JsonValue main = call(register_rpc_methods(std::make_unique<NodeRpc>(NodeRpc(basic_parts(Network::mainnet())))),
                              "addnode", R"(["192.0.2.1:1", "add"])");
  EXPECT_EQ(error_of(main)->find("code")->sint, -32602);
  // The code is -32602 here as well, so the absent data is what separates this refusal from a
  // decoding failure.
  EXPECT_EQ(error_of(main)->find("data"), nullptr);
}

}  // namespace
