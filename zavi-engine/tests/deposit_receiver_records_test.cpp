// The reserve and deposit-receiver records, read in process: which texts are such a record and which
// are passed on to the general reader.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "engine_process.hpp"
#include "zavi_engine/deposit_receiver.hpp"
#include "zavi_engine/one_shot.hpp"

namespace zavi_engine::deposit_receiver {
namespace deposit_receiver_records_test {

// Accepted spellings come first, then a table of refused texts with their messages, then the error
// kinds behind a few of them. An object may hold its members in any of the orders shown, while the
// array form goes by place: op, policy_id, index, receiver.
TEST(DepositReceiverRecords, ReserveRequestShapes) {
  const auto object = parse_reserve_request(R"({"op":"reserve-address","policy_id":"p","index":0,"receiver":"r"})");
  ASSERT_TRUE(object.ok()) << object.error().message();
  EXPECT_EQ(object->policy_id, "p");
  EXPECT_EQ(object->index, 0u);
  EXPECT_EQ(object->receiver, "r");
  // Here `op` comes last, so the reader cannot depend on seeing it before the other members. The
  // index is 2^32 - 1, the largest u32, and the leading space and the closing carriage return and
  // line feed are passed over.
  const auto op_last = parse_reserve_request(" {\"receiver\":\"r\\u0041\",\"index\":4294967295,\"policy_id\":\"p\",\"op\":\"reserve-address\"}\r\n");
  ASSERT_TRUE(op_last.ok()) << op_last.error().message();
  EXPECT_EQ(op_last->index, 4294967295u);
  EXPECT_EQ(op_last->receiver, "rA");  // escapes are decoded
  const auto array = parse_reserve_request(R"(["reserve-address","p",7,"r"])");
  ASSERT_TRUE(array.ok()) << array.error().message();
  EXPECT_EQ(array->index, 7u);

  struct Case {
    const char* text;
    // The whole message expected; nullptr where the row asserts only that the text is refused.
    const char* error;
  };
  // The array rows count their length without the op: `["reserve-address","p",0]` has three
  // elements and is reported as length 2, and the five-element row as 4. 4294967296 is one past
  // u32, and 1.0 is refused although it is a whole number, because it is written as a floating
  // point value. The last row is a well-formed deposit-receiver record, which this reader must
  // turn down.
  const Case refused[] = {
      {R"({"op":"reserve-address","policy_id":"p","index":0,"receiver":"r","x":1})",
       "unknown field `x`, expected one of `policy_id`, `index`, `receiver`"},
      {R"({"op":"reserve-address","policy_id":"p","index":0})", "missing field `receiver`"},
      {R"({"policy_id":"p","index":0,"receiver":"r"})", "missing field `op`"},
      {R"({"op":"reserve-address","op":"reserve-address","policy_id":"p","index":0,"receiver":"r"})", "duplicate field `op`"},
      {R"({"op":"reserve-address","policy_id":"p","policy_id":"p","index":0,"receiver":"r"})", "duplicate field `policy_id`"},
      {R"({"op":"Reserve-address","policy_id":"p","index":0,"receiver":"r"})", "unknown variant `Reserve-address`, expected `reserve-address`"},
      {R"({"op":"reserve-address","policy_id":"p","index":4294967296,"receiver":"r"})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"op":"reserve-address","policy_id":"p","index":-1,"receiver":"r"})", "invalid value: integer `-1`, expected u32"},
      {R"({"op":"reserve-address","policy_id":"p","index":1.0,"receiver":"r"})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"op":"reserve-address","policy_id":"p","index":1e0,"receiver":"r"})", nullptr},
      {R"({"op":"reserve-address","policy_id":1,"index":0,"receiver":"r"})", nullptr},
      {R"({"op":"reserve-address","policy_id":"p","index":"0","receiver":"r"})", nullptr},
      {R"(["reserve-address","p",0])", "invalid length 2, expected struct variant ReserveRequest::ReserveAddress with 3 elements"},
      {R"(["reserve-address","p",0,"r","s"])", "invalid length 4, expected struct variant ReserveRequest::ReserveAddress with 3 elements"},
      {R"([])", nullptr},
      {R"("reserve-address")", "invalid type: string \"reserve-address\", expected internally tagged enum ReserveRequest"},
      {R"(null)", nullptr},
      {R"({"op":"reserve-address","policy_id":"p","index":0,"receiver":"r"} x)", nullptr},
      {R"({"op":"private-deposit-receiver","wallet":"brelm","index":0})", nullptr},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    const auto r = parse_reserve_request(c.text);
    // An accepted text ends the test here, before error() is asked of a result that holds none.
    ASSERT_FALSE(r.ok());
    // The guard keeps a null pointer from being compared as a C string.
    if (c.error) {
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  // The kinds behind a few of those texts: the JSON reader's, a member's value, the array form's length.
  EXPECT_TRUE(parse_reserve_request("{").error().is<record_error::Json>());
  // The text is sound JSON with every member present, so the refusal belongs to the value and not
  // to the JSON reader.
  EXPECT_TRUE(parse_reserve_request(R"({"op":"reserve-address","policy_id":"p","index":-1,"receiver":"r"})")
                  .error()
                  .is<record_error::Value>());
  // An empty array is reported by its length, not as a missing `op`.
  EXPECT_TRUE(parse_reserve_request("[]").error().is<record_error::InvalidLength>());
  // The wallet is matched by name, so an unknown string is an UnknownVariant, unlike the
  // out-of-range number above, which is a Value.
  EXPECT_TRUE(parse_deposit_receiver_request(R"({"op":"private-deposit-receiver","wallet":"other","index":0})")
                  .error()
                  .is<record_error::UnknownVariant>());
}

// The result is a variant and `op` picks the alternative: one op carries an index, the other a
// receiver. The two lists after that settle which spellings of the wallet, the fields and the
// array form are read.
TEST(DepositReceiverRecords, ReceiverRequestShapes) {
  const auto at = parse_deposit_receiver_request(R"({"op":"private-deposit-receiver","wallet":"brelm","index":3})");
  ASSERT_TRUE(at.ok()) << at.error().message();
  // Asserted before std::get, which throws std::bad_variant_access when another alternative is
  // held.
  ASSERT_TRUE(std::holds_alternative<PrivateDepositReceiver>(*at));
  EXPECT_EQ(std::get<PrivateDepositReceiver>(*at).index, 3u);
  const auto recognize =
      parse_deposit_receiver_request(R"({"op":"recognize-private-deposit-receiver","wallet":"brelm","receiver":"ab"})");
  ASSERT_TRUE(recognize.ok()) << recognize.error().message();
  ASSERT_TRUE(std::holds_alternative<RecognizePrivateDepositReceiver>(*recognize));
  EXPECT_EQ(std::get<RecognizePrivateDepositReceiver>(*recognize).receiver, "ab");

  // The wallet may be the plain name or an object with that name as its one key and null or {} as
  // its value. Both spellings count in the array form too, where the op is the first element and
  // the wallet the second.
  const char* accepted[] = {
      R"({"wallet":{"brelm":null},"index":0,"op":"private-deposit-receiver"})",
      R"({"wallet":{"brelm":{}},"index":0,"op":"private-deposit-receiver"})",
      R"(["private-deposit-receiver","brelm",4294967295])",
      R"(["recognize-private-deposit-receiver",{"brelm":null},"r"])",
  };
  for (const char* text : accepted) EXPECT_TRUE(parse_deposit_receiver_request(text).ok()) << text;

  // The rows cover wallet names in the wrong case or unknown, wallet objects with a non-empty
  // value or a second key, a field that belongs to the other op, a repeated field, arrays one
  // element short or long, and an op that is no string. The reserve-address row shows that this
  // reader leaves the reserve record alone.
  const char* refused[] = {
      R"({"op":"private-deposit-receiver","wallet":"Brelm","index":3})",
      R"({"op":"private-deposit-receiver","wallet":"dravo","index":3})",
      R"({"op":"private-deposit-receiver","wallet":{"brelm":1},"index":3})",
      R"({"op":"private-deposit-receiver","wallet":{"brelm":{"a":1}},"index":3})",
      R"({"op":"private-deposit-receiver","wallet":{"brelm":null,"x":null},"index":3})",
      R"({"op":"private-deposit-receiver","wallet":["brelm"],"index":3})",
      R"({"op":"private-deposit-receiver","wallet":null,"index":3})",
      R"({"op":"private-deposit-receiver","wallet":"brelm","index":3,"receiver":"r"})",
      R"({"op":"private-deposit-receiver","wallet":"brelm","index":null})",
      R"({"op":"recognize-private-deposit-receiver","wallet":"brelm","index":3})",
      R"({"op":"recognize-private-deposit-receiver","wallet":"brelm","receiver":"r","receiver":"r"})",
      R"({"op":"reserve-address","policy_id":"p","index":0,"receiver":"r"})",
      R"(["private-deposit-receiver","brelm"])",
      R"(["recognize-private-deposit-receiver","brelm","r",1])",
      R"([3,"brelm",0])",
      R"({"op":null,"wallet":"brelm","index":3})",
  };
  // EXPECT rather than ASSERT, so one run names every text that is wrongly accepted.
  for (const char* text : refused) EXPECT_FALSE(parse_deposit_receiver_request(text).ok()) << text;
  // Nesting past 128 levels is the reader's error, not a crash.
  const std::string deep = R"({"op":"private-deposit-receiver","wallet":"brelm","index":)" + std::string(200, '[') +
                           std::string(200, ']') + "}";
  // The brackets balance, 200 opened and 200 closed, so the text is not cut short; its depth or
  // the array in place of a number must refuse it.
  EXPECT_FALSE(parse_deposit_receiver_request(deep).ok());
}

// One spelling is accepted for a receiver: 86 lower-case digits, which is 43 bytes. Every other
// text here gives the same Noncanonical error, so a caller cannot tell a wrong length from a wrong
// character.
TEST(DepositReceiverRecords, ReceiverHexIsLowerCaseOfTheExactLength) {
  const std::string good(86, 'a');
  ASSERT_TRUE(parse_receiver_hex(good).ok());
  // The first two digits `aa` make the first byte, 10 * 16 + 10 = 0xaa.
  EXPECT_EQ(parse_receiver_hex(good)->front(), 0xaa);
  // In order: upper case, one byte short, one byte long, an odd count of digits, then `g` and a
  // space as the last of 86 characters, so that only the character is wrong, and the empty text.
  for (const std::string& bad : {std::string(86, 'A'), std::string(84, 'a'), std::string(88, 'a'), std::string(85, 'a'),
                                 std::string(85, 'a') + "g", std::string(85, 'a') + " ", std::string()}) {
    const auto r = parse_receiver_hex(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().is<hex_field_error::Noncanonical>());
    EXPECT_EQ(r.error().message(), "noncanonical hexadecimal field");
  }
}

// The general wallet request record, which a line reaches when neither deposit record reads it.
TEST(WalletRequestRecord, ObjectAndArrayForms) {
  // Each element brings its own leading comma, so the result goes straight after a first element.
  // nulls(13) after the op makes 14 elements, the full width of the record.
  auto nulls = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += ",null";
    return s;
  };
  const auto build = read_request(std::string_view("[\"build\"" + nulls(13) + "]"));
  ASSERT_TRUE(build.ok()) << build.error().message();
  EXPECT_EQ(build->op, RequestOp::Build);
  // A null element reads as an absent field, not as an empty or zero value.
  EXPECT_FALSE(build->wallet || build->height || build->mode || build->provider);
  // The places follow the field order listed in the unknown-field message below: wallet second,
  // height third, mode seventh, units eighth, provider thirteenth. The provider is itself in array
  // form, as address, sats, limit, so 2 is the limit.
  const auto with_offer = read_request(std::string_view(R"(["preview","brelm",7,null,null,null,"transfer",5,null,null,null,null,["a",1,2],null])"));
  ASSERT_TRUE(with_offer.ok()) << with_offer.error().message();
  EXPECT_EQ(with_offer->height, 7u);
  EXPECT_EQ(with_offer->mode, RequestMode::Transfer);
  // Must hold before the next two lines dereference the optional.
  ASSERT_TRUE(with_offer->provider);
  EXPECT_EQ(with_offer->provider->address, "a");
  EXPECT_EQ(with_offer->provider->limit, 2u);
  const auto wallet_null = read_request(std::string_view(R"({"op":"policy","wallet":null})"));
  ASSERT_TRUE(wallet_null.ok());
  EXPECT_FALSE(wallet_null->wallet);
  // The largest u32 and the largest u64, 2^64 - 1: units must not be narrowed to 32 bits or to a
  // signed type.
  EXPECT_TRUE(read_request(std::string_view(R"({"op":"policy","height":4294967295,"units":18446744073709551615})")).ok());
  EXPECT_TRUE(read_request(std::string_view("{\"op\":\"policy\"}\n")).ok());

  struct Case {
    std::string text;
    // Compared with the error's name(), so the kind of failure is fixed apart from its wording.
    std::string_view kind;
    std::string error;  // empty: only refused
  };
  // Array lengths count the op here, unlike in the reserve record: nulls(12) after it is length
  // 13. Too long an array has a message of its own. An array of the right length that starts with
  // null fails as a missing `op`, since null means absent and the op is required. In
  // `{"op":{"policy":1}}` the variant name is found, and its value 1 is what gets refused.
  const Case cases[] = {
      {"{}", "MissingField", "missing field `op`"},
      {R"({"op":"policy","memo":"x"})", "UnknownField",
       "unknown field `memo`, expected one of `op`, `wallet`, `height`, `tip`, `policy_id`, `pool_policy_id`, `mode`, "
       "`units`, `to`, `expiry_height`, `expected_review`, `relay_payload`, `provider`, `script`"},
      {R"({"op":"policy","op":"build"})", "DuplicateField", "duplicate field `op`"},
      {R"({"op":"Policy"})", "UnknownVariant",
       "unknown variant `Policy`, expected one of `policy`, `fee-address`, `view-addresses`, `provide-fee`, "
       "`verify-fee`, `public-receipts`, `private-balance`, `preview`, `build`"},
      {R"({"op":"policy","mode":"swap"})", "UnknownVariant",
       "unknown variant `swap`, expected one of `transfer`, `shield`, `private`, `unshield`"},
      {R"({"op":"policy","height":4294967296})", "Value", "invalid value: integer `4294967296`, expected u32"},
      {R"({"op":"policy","height":-1})", "Value", "invalid value: integer `-1`, expected u32"},
      {R"({"op":"policy","to":5})", "Value", "invalid type: integer `5`, expected a string"},
      {R"({"op":{"policy":1}})", "Value", "invalid type: integer `1`, expected unit variant"},
      {"7", "Value", "invalid type: integer `7`, expected struct Request"},
      {R"({"op":"policy","provider":{"address":"a","sats":1}})", "MissingField", "missing field `limit`"},
      {R"({"op":"policy","provider":{"address":"a","sats":1,"limit":2,"x":3}})", "UnknownField",
       "unknown field `x`, expected one of `address`, `sats`, `limit`"},
      {R"({"op":"policy","provider":["a",1]})", "InvalidLength", "invalid length 2, expected struct Offer with 3 elements"},
      {"[\"build\"" + nulls(12) + "]", "InvalidLength", "invalid length 13, expected struct Request with 14 elements"},
      {"[\"build\"" + nulls(14) + "]", "InvalidLength", "invalid length 15, expected fewer elements in array"},
      {"[null" + nulls(13) + "]", "MissingField", "missing field `op`"},
      {R"({"op":"policy"}x)", "Json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = read_request(std::string_view(c.text));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().name(), c.kind) << r.error().debug();
    // Only the syntax error row leaves this empty; its message is checked after the loop.
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  // A syntax error is the JSON reader's own, position and all.
  const std::string_view trailing = R"({"op":"policy"}x)";
  // Both readers get the same view, so the position in the two messages must agree, and the test
  // need not spell out the wording.
  EXPECT_EQ(read_request(trailing).error().message(), platform::json::parse_json(trailing).error().message());
  // Through the program: the array form answers like the object form.
  const auto array_run = testing::run_engine({}, "[\"policy\"" + nulls(13) + "]\n");
  const auto object_run = testing::run_engine({}, "{\"op\":\"policy\"}\n");
  EXPECT_EQ(array_run.status, 0) << array_run.err;
  // The two runs are compared with each other, so this holds whatever the policy answer contains.
  EXPECT_EQ(array_run.out, object_run.out);
}

// The key record's owners as the chain's transparent addresses, shown beside the receivers.
TEST(KeyRecordAddresses, EachOwnerHashIsEncodedOnItsOwnInRecordOrder) {
  KeyHash ff;
  ff.fill(0xFF);
  KeyHash counting;
  // Bytes 1, 2, 3 and so on: each place differs, so a reversed or shifted hash would give another
  // address.
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i + 1);
  // Only the hashes are filled in, as the expected addresses rest on nothing else in the record.
  const auto record = [](const KeyHash& first, const KeyHash& second) {
    std::array<OwnerKey, 2> r;
    r[0].hash = first;
    r[1].hash = second;
    return r;
  };
  // Base58Check of 1D 25 and the hash, worked out apart from the engine.
  const struct {
    KeyHash hash;
    std::string address;
  } cases[] = {{KeyHash{}, "tm9iMLAuYMzJ6jtFLcA7rzUmfreGuKvr7Ma"},
               {ff, "tmZ3xKHCq5AkyZKPRdaTBUc3TV9Xqy8fet6"},
               {counting, "tm9ogR9KukTCiTKvrsSxQwFv2x1vhZTydav"}};
  // The hash under test goes first and the counting one second, so each row also shows that the
  // second address does not change with the first owner.
  for (const auto& c : cases) {
    const auto pair = key_record_addresses(record(c.hash, counting));
    EXPECT_EQ(pair[0], c.address);
    EXPECT_EQ(pair[0].size(), 35u);
    EXPECT_EQ(pair[1], "tm9ogR9KukTCiTKvrsSxQwFv2x1vhZTydav");
    // The encoder gives an address for the value-initialised hash as well, but parse_tm_address
    // refuses that one and accepts the other two.
    EXPECT_EQ(parse_tm_address(pair[0]).ok(), c.hash != KeyHash{}) << c.address;
  }
  // Exchanging the owners exchanges the addresses: they come out in record order and are not
  // sorted.
  const auto swapped = key_record_addresses(record(counting, ff));
  EXPECT_EQ(swapped[0], "tm9ogR9KukTCiTKvrsSxQwFv2x1vhZTydav");
  EXPECT_EQ(swapped[1], "tmZ3xKHCq5AkyZKPRdaTBUc3TV9Xqy8fet6");
  // Two owners with one hash are allowed, and the address appears twice.
  const auto same = key_record_addresses(record(ff, ff));
  EXPECT_EQ(same[0], same[1]);
}

}  // namespace deposit_receiver_records_test
}  // namespace zavi_engine::deposit_receiver
