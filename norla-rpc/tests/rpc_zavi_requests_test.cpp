/*
 * Checks how the two zAVI request records are read from JSON, either as an object with named keys
 * or as an array in field order, and what is said when they are refused. Accepted input is
 * compared with a record filled by hand; refused input is compared with the full message including
 * line and column. The final test goes through decode_params to show that method parameters use
 * the same readers.
 */
#include <gtest/gtest.h>

#include "norla_rpc/methods/params.hpp"
#include "norla_rpc/methods/zavi_requests.hpp"

using namespace norla_rpc;

TEST(RpcZaviRequests, RecordsReadByKeyAndByPosition) {
  EXPECT_EQ(read_zavi_address_balance_request(R"({"addresses":["a","b"]})").value().addresses,
            (std::vector<std::string>{"a", "b"}));
  // The outer array is the record and its single element is the address list, hence the double
  // brackets.
  EXPECT_EQ(read_zavi_address_balance_request(R"([["a","b"]])").value().addresses, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(read_zavi_address_balance_request(R"({"addresses":[]})").value().addresses.empty());

  // By key, every field of the state request may be left out, which gives the default record.
  EXPECT_EQ(read_zavi_state_request("{}").value(), GetZaviStateRequest{});
  // The two outpoints use different forms on purpose: one is an array, the other an object. The
  // numbers 4294967295 and 65535 are the largest that u32 and u16 hold, and a null after leaves
  // that field unset.
  auto full = read_zavi_state_request(
      R"({"withdrawal":"w","withdrawal_anchor":["ab",7],"bitcoin_ancestors":true,"private_deposits":true,)"
      R"("private_deposits_after":4294967295,"private_pool":true,"addresses":["t"],"after":null,"limit":65535,)"
      R"("bitcoin_outpoint":{"txid":"cd","vout":0},"bitcoin_header_hash":"h","at_blockhash":"b"})");
  ASSERT_TRUE(full.ok()) << full.error().message();
  GetZaviStateRequest want;
  want.withdrawal = "w";
  want.withdrawal_anchor = GetZaviBitcoinOutpoint{"ab", 7};
  want.bitcoin_ancestors = want.private_deposits = want.private_pool = true;
  want.private_deposits_after = 4294967295u;
  want.addresses = {"t"};
  want.limit = 65535;
  want.bitcoin_outpoint = GetZaviBitcoinOutpoint{"cd", 0};
  want.bitcoin_header_hash = "h";
  want.at_blockhash = "b";
  EXPECT_EQ(full.value(), want);

  // By position all twelve elements are present. Optional fields take null, but the three booleans
  // and the address list need real values, because null is refused for them.
  auto twelve = read_zavi_state_request(R"([null,null,false,false,null,false,[],null,null,null,null,"b"])");
  ASSERT_TRUE(twelve.ok()) << twelve.error().message();
  GetZaviStateRequest only;
  only.at_blockhash = "b";
  EXPECT_EQ(twelve.value(), only);
}

TEST(RpcZaviRequests, RefusalsNameTheRecordAndTheirPosition) {
  struct Case {
    int which;  // 0 balance, 1 state
    const char* text;
    const char* error;
  };
  // Columns count from 1 and point at the last character read. In the first case the key x ends at
  // column 22, so the error is raised there, before its value is seen. In the limit case it is the
  // last digit, column 14.
  const Case cases[] = {
      {0, R"({"addresses":["a"],"x":1})",
       "unknown field `x`, expected `addresses` at line 1 column 22"},
      {0, R"([])", "invalid length 0, expected struct GetZaviAddressBalanceRequest with 1 element at line 1 column 2"},
      {0, R"([["a"],"b"])", "trailing characters at line 1 column 8"},
      {0, R"("a")", "invalid type: string \"a\", expected struct GetZaviAddressBalanceRequest at line 1 column 3"},
      {0, R"({"addresses":"a"})", "invalid type: string \"a\", expected a sequence at line 1 column 16"},
      {0, R"({"addresses":[1]})", "invalid type: integer `1`, expected a string at line 1 column 15"},
      {0, R"({})", "missing field `addresses` at line 1 column 2"},
      {0, R"({"addresses":[],"addresses":[]})", "duplicate field `addresses` at line 1 column 27"},
      {1, R"({"Withdrawal":"w"})",
       "unknown field `Withdrawal`, expected one of `withdrawal`, `withdrawal_anchor`, `bitcoin_ancestors`, "
       "`private_deposits`, `private_deposits_after`, `private_pool`, `addresses`, `after`, `limit`, "
       "`bitcoin_outpoint`, `bitcoin_header_hash`, `at_blockhash` at line 1 column 13"},
      {1, R"({"bitcoin_ancestors":null})", "invalid type: null, expected a boolean at line 1 column 25"},
      {1, R"({"addresses":null})", "invalid type: null, expected a sequence at line 1 column 17"},
      {1, R"({"limit":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 14"},
      {1, R"({"bitcoin_outpoint":{"txid":"ab"}})", "missing field `vout` at line 1 column 33"},
      {1, R"({"bitcoin_outpoint":{"txid":"ab","vout":-1}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 42"},
      {1, R"({"bitcoin_outpoint":["ab",4294967296]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 36"},
      {1, R"({"bitcoin_outpoint":["ab"]})",
       "invalid length 1, expected struct GetZaviBitcoinOutpoint with 2 elements at line 1 column 26"},
      {1, R"(5)", "invalid type: integer `5`, expected struct GetZaviStateRequest at line 1 column 1"},
  };
  for (const auto& c : cases) {
    std::string got = c.which == 0 ? read_zavi_address_balance_request(c.text).error().message()
                                   : read_zavi_state_request(c.text).error().message();
    EXPECT_EQ(got, c.error) << c.text;
  }
  // Short arrays: defaulted positions are filled, the first other missing position is the count.
  const int counts[12] = {0, 1, 4, 4, 4, 7, 7, 7, 8, 9, 10, 11};
  const char* elems[12] = {"null", "null", "false", "false", "null", "false", "[]", "null", "null", "null", "null", "null"};
  for (int k = 0; k < 12; ++k) {
    std::string text = "[";
    // Takes the first k elements, each valid for its place, so the length is the only thing wrong.
    for (int i = 0; i < k; ++i) text += std::string(i ? "," : "") + elems[i];
    text += "]";
    std::string got = read_zavi_state_request(text).error().message();
    // The position is cut off because its column changes with the length of the text.
    EXPECT_EQ(got.substr(0, got.find(" at line")),
              "invalid length " + std::to_string(counts[k]) + ", expected struct GetZaviStateRequest with 12 elements")
        << text;
  }
}

// The state request is passed under its parameter name, the balance request by position; both end
// up in the record readers tested above.
TEST(RpcZaviRequests, ParameterRecordsUseThem) {
  auto r = decode_params(*method_params("getpbtcstate"), R"({"request":{"private_pool":true}})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->get<GetZaviStateRequest>(0)->private_pool);
  auto b = decode_params(*method_params("getpbtcaddressbalance"), R"([{"addresses":["t1"],"extra":0}])");
  ASSERT_FALSE(b.ok());
  // The column is counted from the start of the record, not of the whole parameter array: extra
  // ends at 27 within the record, but at 28 in the full text.
  EXPECT_EQ(b.error().message(), "unknown field `extra`, expected `addresses` at line 1 column 27");
}
