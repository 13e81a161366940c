/*
 * Checks how the address request readers turn JSON of several accepted shapes into one record type
 * per request. The read_ functions start from text, while the _from functions start from a value
 * that is already parsed. Both report a value of no accepted shape with a message that names the
 * form, but only the text route adds a line and column. Text that does not parse gets the JSON
 * reader's own error instead.
 */
#include <gtest/gtest.h>

#include "norla_rpc/methods/request_types.hpp"

using namespace norla_rpc;

TEST(RpcAddressRequests, ShapesNormaliseToTheRecords) {
  // A bare string is short for a list with that one address.
  EXPECT_EQ(read_get_address_balance_request(R"("t1a")").value(), GetAddressBalanceRequest{{"t1a"}});
  EXPECT_EQ(read_get_address_balance_request(R"({"addresses":[]})").value(), GetAddressBalanceRequest{});
  EXPECT_EQ(read_get_address_tx_ids_request(R"("t1a")").value(), (GetAddressTxIdsRequest{{"t1a"}, std::nullopt, std::nullopt}));
  // Repeated addresses are kept, a null start counts as absent, and the unknown member "x" is
  // skipped along with its nested value.
  EXPECT_EQ(read_get_address_tx_ids_request(R"({"addresses":["a","a"],"start":null,"end":100,"x":{"y":[]}})").value(),
            (GetAddressTxIdsRequest{{"a", "a"}, std::nullopt, 100}));
  EXPECT_EQ(read_get_address_utxos_request(R"("t1a")").value(), (GetAddressUtxosRequest{{"t1a"}, false, 0, 0}));
  // The numbers are the largest that std::uint64_t and std::uint32_t hold, and both must arrive
  // exactly; a double could not hold the first one. Spaces inside an address are kept.
  EXPECT_EQ(read_get_address_utxos_request(
                R"({"addresses":[" A "],"chainInfo":true,"startHeight":18446744073709551615,"maxEntries":4294967295})")
                .value(),
            (GetAddressUtxosRequest{{" A "}, true, UINT64_MAX, UINT32_MAX}));
  // A key spelled in another case names no field.
  EXPECT_EQ(read_get_address_utxos_request(R"({"addresses":[],"chaininfo":true})").value(), GetAddressUtxosRequest{});
}

TEST(RpcAddressRequests, ValuesThatFitNoShapeGetTheFormsMessage) {
  const char* bal = "data did not match any variant of untagged enum DGetAddressBalanceRequest";
  const char* txids = "data did not match any variant of untagged enum DGetAddressTxIdsRequest";
  const char* utxos = "data did not match any variant of untagged enum DGetAddressUtxosRequest";
  struct Case {
    int form;  // 0 balance, 1 txids, 2 utxos
    const char* text;
  };
  // A list without its object, a missing or repeated "addresses" and a non-string address are all
  // refused. Numbers must be whole and in range: 4294967296 is one more than std::uint32_t can
  // hold. Null is refused for chainInfo and startHeight, although it is accepted for start in the
  // txids form.
  const Case cases[] = {
      {0, R"({"addresses":"t1"})"}, {1, R"({"addresses":"t1"})"}, {2, R"({"addresses":"t1"})"},
      {0, R"(["t1"])"},             {1, R"(["t1"])"},             {2, R"(["t1"])"},
      {0, R"({})"},                 {1, R"({"start":1})"},        {2, R"(5)"},
      {0, R"({"addresses":["a"],"addresses":["b"]})"},
      {0, R"({"addresses":[1]})"},
      {1, R"({"addresses":[],"start":-1})"}, {1, R"({"addresses":[],"start":1.5})"},
      {1, R"({"addresses":[],"end":4294967296})"}, {1, R"({"addresses":[],"end":"1"})"},
      {2, R"({"addresses":[],"chainInfo":null})"}, {2, R"({"addresses":[],"startHeight":null})"},
      {2, R"({"addresses":[],"maxEntries":4294967296})"}, {2, R"(null)"},
  };
  for (const auto& c : cases) {
    std::string got;
    if (c.form == 0) got = read_get_address_balance_request(c.text).error().message();
    if (c.form == 1) got = read_get_address_tx_ids_request(c.text).error().message();
    if (c.form == 2) got = read_get_address_utxos_request(c.text).error().message();
    const char* want = c.form == 0 ? bal : c.form == 1 ? txids : utxos;
    // Cuts off the position so that the form's message can be compared exactly.
    EXPECT_EQ(got.substr(0, got.find(" at line")), want) << c.text;
    // The position is the end of the text, so on one line the column equals the length: {} is
    // reported at column 2.
    EXPECT_NE(got.find(" at line 1 column " + std::to_string(std::string_view(c.text).size())), std::string::npos) << got;
  }
  // Ill-formed text gives the reader's own error, not the form's.
  EXPECT_EQ(read_get_address_balance_request(R"({"addresses":[)").error().message(), "EOF while parsing a list at line 1 column 14");
}

// Read from a value in memory, a value of no accepted form is told apart from text that does not parse,
// and its text has no position (the caller adds the one it knows).
TEST(RpcAddressRequests, AValueOfNoFormIsNoVariantWithoutAPosition) {
  const auto five = parse_json("5");
  ASSERT_TRUE(five.ok());
  auto bal = get_address_balance_request_from(five.value());
  ASSERT_FALSE(bal.ok());
  EXPECT_TRUE(bal.error().is<params_error::NoVariant>()) << bal.error().debug();
  EXPECT_EQ(bal.error().message(), "data did not match any variant of untagged enum DGetAddressBalanceRequest");
  auto utxos = get_address_utxos_request_from(five.value());
  ASSERT_FALSE(utxos.ok());
  EXPECT_EQ(utxos.error().message(), "data did not match any variant of untagged enum DGetAddressUtxosRequest");

  // The same value read from text becomes Invalid, not NoVariant, and its message gains the
  // position.
  auto read = read_get_address_balance_request("5");
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().is<params_error::Invalid>()) << read.error().debug();
  EXPECT_EQ(read.error().message(),
            "data did not match any variant of untagged enum DGetAddressBalanceRequest at line 1 column 1");
}
