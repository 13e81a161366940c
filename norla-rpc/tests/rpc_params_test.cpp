/*
 * Decodes the params text of JSON-RPC calls against the parameter record of the named method and
 * compares the values or the error. Both helpers go through method_params and then decode_params;
 * failure() reduces the outcome to its message. The tests cover error texts and kinds, the array
 * and object forms, accepted names, integer bounds and the structured value types. Many messages
 * include a line and column, so the spacing inside the test inputs is part of what is tested.
 */
#include <gtest/gtest.h>

#include "norla_rpc/methods/params.hpp"

using namespace norla_rpc;

namespace {

// The method must have a parameter record, since the pointer is dereferenced right after the
// expectation, which records a failure but does not stop. An empty optional stands for a request
// without params, which differs from an empty array in text but gives the same "No more params"
// for a required parameter.
platform::Result<DecodedParams, ParamsError> decode(std::string_view method, std::optional<std::string_view> params) {
  const auto* rec = method_params(method);
  EXPECT_NE(rec, nullptr) << method;
  return decode_params(*rec, params);
}

// An unexpected success comes back as "<ok>", so it shows up as an ordinary text mismatch in the
// caller and the remaining cases still run.
std::string failure(std::string_view method, std::optional<std::string_view> params) {
  auto r = decode(method, params);
  if (r.ok()) return "<ok>";
  return r.error().message();
}

}  // namespace

TEST(RpcParams, EveryDecodingFailureHasItsExactText) {
  struct Case {
    const char* method;
    std::optional<std::string_view> params;
    const char* expected;
  };
  // In the array form the column is counted inside the element's own text, which starts right
  // after the bracket or comma and includes leading spaces: in ["1", 256] the second element is "
  // 256", four characters, hence column 4. In the object form it is counted over the whole text:
  // in {"hash_or_height":null} the null ends at column 22. A duplicate is reported right after the
  // repeated key, before its value is read, and under the record's name even when the key was the
  // camel-case one.
  const Case cases[] = {
      {"getblock", R"({})", "missing field `hash_or_height` at line 1 column 2"},
      {"getblock", R"([1])", "invalid type: integer `1`, expected a string at line 1 column 1"},
      {"getblock", R"([])", "No more params"},
      {"getblock", std::nullopt, "No more params"},
      {"getblock", R"("abc")", R"(Invalid params. Expected one of '[', ']' or ',' but found "\"abc\"")"},
      {"getblock", R"(5)", R"(Invalid params. Expected one of '[', ']' or ',' but found "5")"},
      {"getblock", R"({"hash_or_height":"1","hashOrHeight":"1"})",
       "duplicate field `hash_or_height` at line 1 column 36"},
      {"getblock", R"({"hash_or_height":null})",
       "invalid type: null, expected a string at line 1 column 22"},
      {"getblock", R"(["1", 256])", "invalid value: integer `256`, expected u8 at line 1 column 4"},
      {"getblock", R"(["1", -1])", "invalid value: integer `-1`, expected u8 at line 1 column 3"},
      {"getblock", R"(["1", [1]])", "invalid type: sequence, expected u8 at line 1 column 1"},
      {"getblock", R"([{"a":1}])", "invalid type: map, expected a string at line 1 column 0"},
      {"getblock", "[ \n\t]", "No more params"},
      {"getblockheader", R"(["1", 1])", "invalid type: integer `1`, expected a boolean at line 1 column 2"},
      {"getrawtransaction", R"(["ab", true])", "invalid type: boolean `true`, expected u8 at line 1 column 5"},
      {"gettxout", R"(["ab", -1])", "invalid value: integer `-1`, expected u32 at line 1 column 3"},
      {"gettxout", R"({"txid":"ab","n":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 20"},
      {"gettxout", R"(["ab", 1.0])", "invalid type: floating point `1.0`, expected u32 at line 1 column 4"},
      {"gettxout", R"(["ab", 1e3])", "invalid type: floating point `1000.0`, expected u32 at line 1 column 4"},
      {"gettxout", R"(["ab"])", "No more params"},
      {"z_getsubtreesbyindex", R"(["velmont", 65536])",
       "invalid value: integer `65536`, expected u16 at line 1 column 6"},
      {"getblockhash", R"([2147483648])", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {"getblockhash", R"([-2147483649])", "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
      {"submitblock", R"(["abc"])", "Odd number of digits at line 1 column 5"},
      {"submitblock", R"(["0g"])", "Invalid character 'g' at position 1 at line 1 column 4"},
      {"submitblock", R"([12])", "invalid type: integer `12`, expected a hex encoded string at line 1 column 2"},
      {"addnode", R"(["1.2.3.4", "add"])", "invalid socket address syntax at line 1 column 9"},
      {"addnode", R"(["1.2.3.4:80", "remove"])", "unknown variant `remove`, expected `add` at line 1 column 9"},
      {"addnode", R"(["1.2.3.4:80", "Add"])", "unknown variant `Add`, expected `add` at line 1 column 6"},
      {"addnode", R"(["1.2.3.4:80", 5])", "expected value at line 1 column 2"},
      {"addnode", R"({"addr":"[::1]:8233"})", "missing field `command` at line 1 column 21"},
      {"getaddressbalance", R"([["t1"]])",
       "data did not match any variant of untagged enum DGetAddressBalanceRequest at line 1 column 6"},
      {"getaddresstxids", R"([{"addresses":"t1"}])",
       "data did not match any variant of untagged enum DGetAddressTxIdsRequest at line 1 column 18"},
      // Syntax faults inside a value are the reader's own.
      {"getblock", "[\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"getblock", R"({"hash_or_height" "x"})", "expected `:` at line 1 column 19"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.method, c.params), c.expected) << c.method << " " << c.params.value_or("<none>");
}

// Callers tell a missing parameter and a misplaced separator from a refused value by kind, and get the
// same text either way.
TEST(RpcParams, EachFailureHasItsKind) {
  struct Case {
    std::string_view method;
    std::optional<std::string_view> params;
    std::string_view kind;
  };
  // The form decides the kind when a required value is absent: an array that is too short gives
  // NoMoreParams, while an object without the field gives Invalid. A missing comma between two
  // good values is UnexpectedToken, the same as a text that is no array at all.
  const Case cases[] = {
      {"getblock", std::nullopt, "NoMoreParams"},
      {"getblock", "[]", "NoMoreParams"},
      {"getblock", "7", "UnexpectedToken"},
      {"getblock", R"(["1" "x"])", "UnexpectedToken"},
      {"getblock", "[1]", "Invalid"},
      {"getblock", R"(["1", 256])", "Invalid"},
      {"getblock", R"({"verbosity":1})", "Invalid"},
      {"submitblock", R"(["abc"])", "Invalid"},
      {"getblocktemplate", R"([{"mode":"x"}])", "Invalid"},
      {"getaddressbalance", "[5]", "Invalid"},
  };
  for (const auto& c : cases) {
    auto r = decode(c.method, c.params);
    // Must stop here on success, because the next line reads the error.
    ASSERT_FALSE(r.ok()) << c.method << " " << c.params.value_or("<none>");
    EXPECT_EQ(r.error().name(), c.kind) << c.method << " " << c.params.value_or("<none>") << ": " << r.error().debug();
  }
}

TEST(RpcParams, PositionalFormFillsOptionalsAndIgnoresExtras) {
  // An optional that is left out and one given as null both end up as not given. Elements beyond
  // the method's parameters do not cause an error, whatever their shape.
  for (auto text : {R"(["1"])", R"(["1", null])", R"(["1", null, {"anything": [1, 2]}])"}) {
    auto r = decode("getblock", text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().message();
    EXPECT_EQ(*r->get<std::string>(0), "1");
    EXPECT_FALSE(r->given(1)) << text;
  }
  auto r = decode("getblock", R"(["00ab", 2, "extra", 7])");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r->get<std::string>(0), "00ab");
  // Unsigned parameters are read back as 64-bit values whatever their declared width: this one is
  // limited to u8 while decoding. Signed ones are read as std::int64_t.
  EXPECT_EQ(*r->get<std::uint64_t>(1), 2u);

  // An escaped string is unescaped.
  r = decode("getblock", R"(["a\"b\u00e9"])");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r->get<std::string>(0), "a\"b\xc3\xa9");

  // getrawmempool: no params, [], {} and [null] all leave verbose unset.
  for (std::optional<std::string_view> text : {std::optional<std::string_view>{}, std::optional<std::string_view>{"[]"},
                                               std::optional<std::string_view>{"{}"}, std::optional<std::string_view>{"[null]"},
                                               std::optional<std::string_view>{"[ ]"}, std::optional<std::string_view>{"[\n]"}}) {
    // The empty object passes here because verbose is optional; for getblock the same text fails
    // with a missing field.
    auto m = decode("getrawmempool", text);
    ASSERT_TRUE(m.ok()) << text.value_or("<none>") << ": " << m.error().message();
    EXPECT_FALSE(m->given(0));
  }
}

TEST(RpcParams, NamedFormAcceptsAliasesAndSkipsUnknownMembers) {
  struct Case {
    const char* method;
    const char* params;
  };
  // Besides the alias, these rows cover a nested unknown value that has to be skipped as a whole,
  // members out of order, and a space after the closing brace, which is accepted although one
  // before the opening brace is not.
  const Case cases[] = {
      {"getblock", R"({"hashOrHeight":"7","verbosity":0,"unknown":{"x":[1,2,{}]}})"},
      {"getblock", R"({"hash_or_height":"7","verbosity":0})"},
      {"getblock", R"({"verbosity":0,"hash_or_height":"7"} )"},
  };
  for (const auto& c : cases) {
    auto r = decode(c.method, c.params);
    ASSERT_TRUE(r.ok()) << c.params << ": " << r.error().message();
    // The index is the position in the method's record, not in the text: the third case names the
    // hash second and it is still parameter 0.
    EXPECT_EQ(*r->get<std::string>(0), "7");
    EXPECT_EQ(*r->get<std::uint64_t>(1), 0u);
  }
  // Leading-underscore names answer to all three forms and have no effect.
  for (auto text : {R"({"raw_transaction_hex":"00","_allow_high_fees":true})",
                    R"({"rawTransactionHex":"00","allow_high_fees":true})",
                    R"({"raw_transaction_hex":"00","allowHighFees":true})"}) {
    auto r = decode("sendrawtransaction", text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().message();
    // The value lands at index 1 under whichever of the three names it was sent.
    EXPECT_TRUE(*r->get<bool>(1));
  }
  // Two different spellings of one parameter are still a duplicate. Column 67 is the end of the
  // second key.
  EXPECT_EQ(failure("sendrawtransaction", R"({"raw_transaction_hex":"00","allowHighFees":true,"_allow_high_fees":false})"),
            "duplicate field `_allow_high_fees` at line 1 column 67");
  // An optional given as null counts as seen: a second name is still a duplicate.
  EXPECT_EQ(failure("getblock", R"({"hash_or_height":"1","verbosity":null,"verbosity":1})"),
            "duplicate field `verbosity` at line 1 column 50");
  // Only a text whose first character is "{" is read by name; the raw text has no leading white space.
  EXPECT_EQ(failure("getblock", R"( {"hash_or_height":"7"})"),
            R"(Invalid params. Expected one of '[', ']' or ',' but found " {\"hash_or_height\":\"7\"}")");
  // The record's own name comes first and the camel-case form last. A leading underscore adds a
  // form without it, and the camel-case form is built from that one, so "_allowHighFees" is not in
  // the list. A name with no underscore, such as "verbose", has a single form because its
  // camel-case form is the same.
  EXPECT_EQ(accepted_names("hash_or_height"), (std::vector<std::string>{"hash_or_height", "hashOrHeight"}));
  EXPECT_EQ(accepted_names("_allow_high_fees"),
            (std::vector<std::string>{"_allow_high_fees", "allow_high_fees", "allowHighFees"}));
  EXPECT_EQ(accepted_names("verbose"), (std::vector<std::string>{"verbose"}));
}

// Accepts the largest or smallest value of a range here, and refuses the next one, either in this
// test or in the table of failure texts above: 65535 passes for u16 and 65536 does not.
TEST(RpcParams, IntegerRangesAreExactAtTheirBounds) {
  auto idx = decode("z_getsubtreesbyindex", R"(["velmont", 65535, 0])");
  ASSERT_TRUE(idx.ok());
  EXPECT_EQ(*idx->get<std::uint64_t>(1), 65535u);
  auto neg = decode("getblockhash", R"([-1])");
  ASSERT_TRUE(neg.ok());
  EXPECT_EQ(*neg->get<std::int64_t>(0), -1);
  auto big = decode("getblockhash", R"([2147483647])");
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(*big->get<std::int64_t>(0), 2147483647);
  auto low = decode("getnetworksolps", R"([-2147483648, -5])");
  ASSERT_TRUE(low.ok());
  EXPECT_EQ(*low->get<std::int64_t>(0), INT32_MIN);
  auto n = decode("gettxout", R"(["ab", 4294967295, false])");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n->get<std::uint64_t>(1), 4294967295u);
  EXPECT_FALSE(*n->get<bool>(2));
  // 4294967296 is one above the u32 maximum but still an integer to the reader, so the message
  // speaks of an invalid value.
  EXPECT_EQ(failure("gettxout", R"(["ab", 4294967296])"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 11");
  // This is 2 to the power of 64, which no longer fits an unsigned 64-bit integer. The reader
  // falls back to floating point, so the error changes from a wrong value to a wrong type, and the
  // number is printed in the rounded form of a double.
  EXPECT_EQ(failure("gettxout", R"(["ab", 18446744073709551616])"),
            "invalid type: floating point `18446744073709552000.0`, expected u32 at line 1 column 21");
}

TEST(RpcParams, ValueTypesDecode) {
  auto hex = decode("submitblock", R"(["00Ff7a", {"workid":"x"}])");
  ASSERT_TRUE(hex.ok());
  // Upper and lower case digits may be mixed, even within one byte: "Ff" gives 0xff.
  EXPECT_EQ(hex->get<HexData>(0)->bytes, (std::vector<std::uint8_t>{0x00, 0xff, 0x7a}));
  auto empty = decode("submitblock", R"([""])");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->get<HexData>(0)->bytes.empty());

  struct AddrCase {
    const char* text;
    bool ok;
  };
  // A port is mandatory and at most 65535. Brackets are needed around an IPv6 address, which may
  // carry a numeric scope, and are refused around an IPv4 one. An octet with a leading zero, a
  // host name and a space before the port are refused as well.
  const AddrCase addrs[] = {
      {"1.2.3.4:8233", true},     {"[::1]:8233", true},     {"[fe80::1%2]:1", true}, {"255.255.255.255:65535", true},
      {"1.2.3.4", false},         {"1.2.3:80", false},      {"01.2.3.4:80", false},  {"1.2.3.4:65536", false},
      {"[::1]8233", false},       {"::1:8233", false},      {"host:80", false},      {"1.2.3.4:", false},
      {"256.1.1.1:1", false},     {"[1.2.3.4]:80", false},  {"", false},             {"1.2.3.4: 80", false},
  };
  for (const auto& a : addrs) EXPECT_EQ(parse_socket_addr(a.text).has_value(), a.ok) << a.text;

  // The command may be the bare string or an object with the variant as its single key and null as
  // its value. Both must give the same enum value.
  for (auto text : {R"(["[::1]:1","add"])", R"(["[::1]:1",{"add":null}])"}) {
    auto r = decode("addnode", text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().message();
    EXPECT_EQ(*r->get<AddNodeCommand>(1), AddNodeCommand::Add);
    EXPECT_EQ(r->get<PeerSocketAddr>(0)->port, 1);
  }

  // This is the named form, so the outer key is the parameter's name and the inner object is the
  // request itself. The decoded request holds a plain list of addresses.
  auto bal = decode("getaddressbalance", R"({"addressStrings":{"addresses":["t1","t2"]}})");
  ASSERT_TRUE(bal.ok()) << bal.error().message();
  EXPECT_EQ(bal->get<GetAddressBalanceRequest>(0)->addresses, (std::vector<std::string>{"t1", "t2"}));
}

TEST(RpcParams, MethodsWithoutRecordsAreKnown) {
  // A null record is an expected answer for these methods, so a caller has to test the pointer
  // before handing the record to decode_params.
  for (auto m : {"getinfo", "getblockcount", "rpc.discover", "getpeerinfo", "ping"}) EXPECT_EQ(method_params(m), nullptr) << m;
  int with_records = 0;
  for (auto m : {"getaddressbalance", "getpbtcaddressbalance", "getpbtcstate", "sendrawtransaction", "getblock",
                 "getblockheader", "reconsiderblock", "generate", "generatetoaddress", "addnode", "gettxout",
                 "getrawmempool", "z_gettreestate", "z_getsubtreesbyindex", "getrawtransaction", "getaddresstxids",
                 "getaddresswalletsummary", "getaddressutxos", "getblockhash", "getblocktemplate", "submitblock",
                 "getnetworksolps", "getnetworkhashps", "validateaddress", "z_validateaddress", "z_converttex",
                 "getblocksubsidy", "z_listunifiedreceivers", "invalidateblock"})
    with_records += method_params(m) != nullptr;
  // Equals the number of names in the list above, so one missing record fails the test. The count
  // does not tell which name it was, and a name added to the list has to raise it.
  EXPECT_EQ(with_records, 29);
}

TEST(RpcParams, NamedMembersMatchOnlyTheThreeForms) {
  struct Case {
    const char* params;
    bool ok;
  };
  // Matching is exact in case and length. A key that matches no form is skipped like any unknown
  // member, so the false rows fail because the required hash is then missing, not because of the
  // key itself.
  const Case cases[] = {
      {R"({"hash_or_height":"1"})", true},  {R"({"hashOrHeight":"1"})", true},  {R"({"HashOrHeight":"1"})", false},
      {R"({"hashorheight":"1"})", false},   {R"({"hash_Or_height":"1"})", false}, {R"({"hashOrHeigh":"1"})", false},
      {R"({"hashOrHeightt":"1"})", false},  {R"({"_hash_or_height":"1"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(std::string_view("getblock"), c.params).ok(), c.ok) << c.params;
  // The one-digit hex text passes because this parameter is decoded as a plain string;
  // submitblock, whose parameter is hex data, refuses an odd number of digits.
  for (auto text : {R"({"_allow_high_fees":true,"raw_transaction_hex":"0"})", R"({"allowHighFees":true,"raw_transaction_hex":"0"})"})
    EXPECT_TRUE(decode("sendrawtransaction", text).value().given(1)) << text;
  // The underscore combined with camel case is not an accepted form. Decoding still succeeds,
  // since the unmatched member is skipped and the parameter is optional, so the only trace is that
  // index 1 counts as not given.
  EXPECT_FALSE(decode("sendrawtransaction", R"({"_allowHighFees":true,"raw_transaction_hex":"0"})").value().given(1));
}
