// The Brelm payment request record and its coins (object and array forms, defaults, the reader's texts),
// and the keys of the activity query record.
#include <gtest/gtest.h>

#include "platform/json.hpp"
#include "zavi_engine/brelm_payment.hpp"
#include "zavi_engine/one_shot.hpp"

namespace zavi_engine::brelm_payment {
namespace brelm_payment_request_test {

using platform::json::JsonValue;

// Unwraps the parse result without looking at ok(), so each text passed in has to be valid JSON.
// It also has to hand over repeated members as they stand, because the duplicate `op` case below
// expects the reader to be the one that refuses them.
JsonValue parse(const std::string& text) { return platform::json::parse_json(text).value(); }

// Names all eleven members, so no default is used, and its `inputs` mixes the two coin forms: an
// array for the first coin, an object for the second. Keep the closing brace as the last
// character, since the unknown-field case cuts off exactly one character to append a member.
const std::string kFull =
    R"({"op":"brelm-build","wallet":"brelm","height":7,"tip":"ab","mode":"shield","units":5,"to":"t",)"
    R"("expiry_height":9,"expected_review":"cd","maximum":true,"inputs":[["ee",1,2],{"txid":"ff","vout":3,"units":4}]})";

// Reads one record written by name and again by position. The numbers differ from member to member
// (height 7, units 5, expiry_height 9), so a reader that mixed up height and expiry_height would
// fail here.
TEST(BrelmPaymentRequest, ObjectAndArrayFormsReadTheSameRecord) {
  auto r = read_brelm_payment_request(parse(kFull));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->op, "brelm-build");
  EXPECT_EQ(r->height, 7u);
  EXPECT_EQ(r->expiry_height, 9u);
  EXPECT_EQ(r->expected_review, "cd");
  EXPECT_TRUE(r->maximum);
  // Asserted rather than expected, so that a short list ends the test before the second coin is
  // indexed.
  ASSERT_EQ(r->inputs.size(), 2u);
  EXPECT_EQ(r->inputs[0].txid, "ee");
  EXPECT_EQ(r->inputs[0].vout, 1u);
  EXPECT_EQ(r->inputs[0].units, 2u);
  EXPECT_EQ(r->inputs[1].txid, "ff");
  EXPECT_EQ(r->inputs[1].units, 4u);

  // Array elements are matched by place alone, in the order `op`, `wallet`, `height`, `tip`,
  // `mode`, `units`, `to`, `expiry_height`, `expected_review`, `maximum`, `inputs`. The "t" at
  // index 6 is therefore `to`, and the 9 after it is `expiry_height`.
  auto a = read_brelm_payment_request(
      parse(R"(["brelm-build","brelm",7,"ab","shield",5,"t",9,"cd",true,[["ee",1,2],{"txid":"ff","vout":3,"units":4}]])"));
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(a->to, r->to);
  EXPECT_EQ(a->inputs.size(), 2u);
  EXPECT_EQ(a->inputs[1].vout, 3u);

  // Left-off optional members take their defaults, in both forms; null is an absent review.
  for (const char* text : {R"({"op":"o","wallet":"w","height":1,"tip":"t","mode":"m","units":2,"to":"x","expiry_height":3})",
                           R"({"op":"o","wallet":"w","height":1,"tip":"t","mode":"m","units":2,"to":"x","expiry_height":3,"expected_review":null})",
                           R"(["o","w",1,"t","m",2,"x",3])", R"(["o","w",1,"t","m",2,"x",3,null])"}) {
    // The array texts stop after eight or nine elements. Index 7, `expiry_height`, is the last one
    // required, so only a tail of optional members can be left off; the refusal table below shows
    // seven elements failing.
    auto d = read_brelm_payment_request(parse(text));
    ASSERT_TRUE(d.ok()) << text << ": " << d.error().message();
    EXPECT_FALSE(d->expected_review.has_value()) << text;
    EXPECT_FALSE(d->maximum) << text;
    EXPECT_TRUE(d->inputs.empty()) << text;
  }
}

TEST(BrelmPaymentRequest, RefusalsCarryTheReaderTexts) {
  // The order of the array form, not the sorted order in which object members are met.
  const std::string kNames =
      "`op`, `wallet`, `height`, `tip`, `mode`, `units`, `to`, `expiry_height`, `expected_review`, `maximum`, `inputs`";
  // Several rows sit right at a limit: 4294967296 is 2^32, one more than a u32 holds, and arrays
  // of 7 and 12 elements fall on either side of the accepted 8 to 11. The text for 7 still asks
  // for 11, the full count and not the minimum. With only `wallet` given, the first absent name in
  // the list, `op`, is the one reported.
  const struct {
    std::string text;
    std::string error;
  } kCases[] = {
      {kFull.substr(0, kFull.size() - 1) + R"(,"limit":1})", "unknown field `limit`, expected one of " + kNames},
      {R"({"op":"o","wallet":"w","height":4294967296,"tip":"t","mode":"m","units":2,"to":"x","expiry_height":3})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"op":"o","wallet":"w","height":1,"tip":"t","mode":"m","units":-2,"to":"x","expiry_height":3})",
       "invalid value: integer `-2`, expected u64"},
      {R"({"op":"o","wallet":"w","height":1.5,"tip":"t","mode":"m","units":2,"to":"x","expiry_height":3})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"op":"o","wallet":"w","height":1,"tip":"t","mode":"m","units":2,"expiry_height":3})", "missing field `to`"},
      {R"({"wallet":"w"})", "missing field `op`"},
      {R"({"op":"o","wallet":"w","height":1,"tip":"t","mode":"m","units":2,"to":"x","expiry_height":3,"maximum":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"op":"o","wallet":"w","height":1,"tip":"t","mode":"m","units":2,"to":"x","expiry_height":3,"inputs":{}})",
       "invalid type: map, expected a sequence"},
      {R"({"op":"o","wallet":"w","height":1,"tip":"t","mode":"m","units":2,"to":"x","expiry_height":3,"inputs":[["a",1]]})",
       "invalid length 2, expected struct Coin with 3 elements"},
      {R"({"op":"o","wallet":"w","height":1,"tip":"t","mode":"m","units":2,"to":"x","expiry_height":3,"inputs":[["a",1,2,3]]})",
       "invalid length 4, expected fewer elements in array"},
      {R"({"op":"o","wallet":"w","height":1,"tip":"t","mode":"m","units":2,"to":"x","expiry_height":3,"inputs":[5]})",
       "invalid type: integer `5`, expected struct Coin"},
      {R"({"op":"o","wallet":"w","height":1,"tip":"t","mode":"m","units":2,"to":"x","expiry_height":3,"inputs":[{"txid":"a","vout":1}]})",
       "missing field `units`"},
      {R"({"op":"o","op":"p","wallet":"w","height":1,"tip":"t","mode":"m","units":2,"to":"x","expiry_height":3})",
       "duplicate field `op`"},
      {R"(["o","w",1,"t","m",2,"x"])", "invalid length 7, expected struct Request with 11 elements"},
      {R"(["o","w",1,"t","m",2,"x",3,null,false,[],0])", "invalid length 12, expected fewer elements in array"},
      {R"(["o","w","1","t","m",2,"x",3])", "invalid type: string \"1\", expected u32"},
      {R"("brelm-preview")", "invalid type: string \"brelm-preview\", expected struct Request"},
  };
  for (const auto& c : kCases) {
    auto r = read_brelm_payment_request(parse(c.text));
    // An accepted text ends the whole table here, while a wrong message on the next check lets the
    // remaining rows run.
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
  }
}

TEST(BrelmPaymentRequest, MembersAreMetInKeyOrder) {
  // Both `units` and `height` are bad: `height` sorts first, so it is the one reported.
  auto r = read_brelm_payment_request(
      parse(R"({"units":"x","op":"o","wallet":"w","height":"y","tip":"t","mode":"m","to":"x","expiry_height":3})"));
  ASSERT_FALSE(r.ok());
  // The text tells the two bad members apart: `units` would have been reported with "x" and u64.
  EXPECT_EQ(r.error().message(), "invalid type: string \"y\", expected u32");
}

// The object lists its members in the reverse of the array's order, so equal results show that
// names decide in one form and places in the other.
TEST(BrelmPaymentCoin, BothFormsReadAndWriteInKeyOrder) {
  auto a = read_payment_coin(parse(R"(["aa",0,5000])"));
  auto o = read_payment_coin(parse(R"({"units":5000,"vout":0,"txid":"aa"})"));
  ASSERT_TRUE(a.ok() && o.ok());
  EXPECT_EQ(a->txid, o->txid);
  EXPECT_EQ(a->vout, o->vout);
  EXPECT_EQ(a->units, o->units);
  platform::json::JsonWriter w;
  w.sorted_value(coins_to_json(std::vector<Coin>{*a, Coin{"bb", 2, 7}}));
  // Coins are written as objects even when read from an array, as the first one was. `units` comes
  // before `vout` by key order, so 5000 precedes 0 here although the array form has them the other
  // way round.
  EXPECT_EQ(w.str(), R"([{"txid":"aa","units":5000,"vout":0},{"txid":"bb","units":7,"vout":2}])");
  auto unknown = read_payment_coin(parse(R"({"txid":"aa","vout":0,"units":1,"value":2})"));
  ASSERT_FALSE(unknown.ok());
  // The expected names follow the array order of a coin, with `vout` ahead of `units`.
  EXPECT_EQ(unknown.error().message(), "unknown field `value`, expected one of `txid`, `vout`, `units`");
}

// The accepted text gives the nine keys in the reverse of the listed order, with a different
// number in each numeric member so that no two can be swapped unnoticed.
TEST(ActivityQueryKeys, ExactKeysInAnyOrderAndOthersRefusedWithTheList) {
  auto q = read_query(parse(
      R"({"limit":5,"offset":4,"end":3,"start":2,"asset":"BTC","tip":"t","height":1,"wallet":"brelm","op":"activity-page"})"));
  ASSERT_TRUE(q.ok()) << q.error().message();
  EXPECT_EQ(q->op, "activity-page");
  EXPECT_EQ(q->wallet, "brelm");
  EXPECT_EQ(q->height, 1u);
  EXPECT_EQ(q->tip, "t");
  EXPECT_EQ(q->asset, "BTC");
  EXPECT_EQ(q->start, 2u);
  EXPECT_EQ(q->end, 3u);
  EXPECT_EQ(q->offset, 4u);
  EXPECT_EQ(q->limit, 5u);
  const std::string kList = "`op`, `wallet`, `height`, `tip`, `asset`, `start`, `end`, `offset`, `limit`";
  // Near misses in letter case, in a trailing space and in being empty: keys are compared exactly,
  // with no folding or trimming.
  for (const char* key : {"Limit", "op ", ""}) {
    // The bad key stands where `limit` would be, so each text has an unknown member and a missing
    // one. The unknown key is what must be reported.
    const std::string text = std::string(R"({"op":"a","wallet":"w","height":1,"tip":"t","asset":"x","start":0,"end":0,"offset":0,")") +
                             key + R"(":0})";
    auto bad = read_query(parse(text));
    ASSERT_FALSE(bad.ok()) << key;
    EXPECT_EQ(bad.error().message(), "unknown field `" + std::string(key) + "`, expected one of " + kList) << key;
  }
}

}  // namespace brelm_payment_request_test
}  // namespace zavi_engine::brelm_payment
