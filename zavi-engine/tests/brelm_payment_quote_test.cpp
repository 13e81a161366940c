// Brelm payment quotes in process: the request checks, the receiver and input rules, the input walk with
// its fee rule, the quote object, and the review id's sensitivity to the quote and the wallet.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "pool_transfer_fixture.hpp"

namespace zavi_engine::brelm_payment {
namespace brelm_payment_quote_test {

using namespace zavi_engine::testing;
using platform::json::JsonValue;
using platform::json::json_array;
using platform::json::json_bool;
using platform::json::json_string;
using platform::json::json_uint;

// Writes members in key order, so the text does not depend on the order in which the quote was put
// together.
std::string quote_text(const JsonValue& v) {
  platform::json::JsonWriter w;
  w.sorted_value(v);
  return w.str();
}

// A missing member gives the largest 64-bit value instead of 0, so a check that expects 0 cannot
// pass because the member is absent.
std::uint64_t member_uint(const JsonValue& v, const char* name) {
  const JsonValue* m = v.find(name);
  return m ? m->uint : ~std::uint64_t{0};
}

JsonValue coins(std::vector<JsonValue> items) { return json_array(std::move(items)); }

// A transparent receiver for the unshield cases, made from a fixed key hash.
const std::string kTm = tm_address(KeyHash{1, 2, 3});

// Each case changes the default request in a few members and states the exact refusal. The limits
// are tested on both sides: with height 100, expiry 140 is accepted while 100 and 141 are refused,
// and 499,999,999 is accepted while 500,000,000 is refused.
TEST(BrelmPaymentQuote, RequestChecksRefuseWithTheirTexts) {
  // One note of 10,000 just covers the default 8,000 units and the fee of 2,000, so a request that
  // passes the checks also gets its quote.
  SessionFixture f({10'000});
  const std::string kBad = "invalid BRELM review or expiry";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, JsonValue>> members;
    std::string error;  // empty: accepted
    // The name of the error. It separates a request refused by the checks from one that fails
    // later: units at the cap pass the checks and end as Insufficient, while one unit more is
    // ReviewOrExpiry.
    std::string_view kind;
  } kCases[] = {
      {"preview carrying a review", {{"expected_review", json_string(hex_fill('2'))}}, kBad, "ReviewOrExpiry"},
      {"build without a review", {{"op", json_string("brelm-build")}}, kBad, "ReviewOrExpiry"},
      {"unknown op", {{"op", json_string("preview")}}, kBad, "ReviewOrExpiry"},
      {"other wallet", {{"wallet", json_string("btc")}}, kBad, "ReviewOrExpiry"},
      {"upper-case tip", {{"tip", json_string(hex_fill('A'))}}, kBad, "ReviewOrExpiry"},
      {"zero tip", {{"tip", json_string(hex_fill('0'))}}, kBad, "ReviewOrExpiry"},
      {"zero units", {{"units", json_uint(0)}}, kBad, "ReviewOrExpiry"},
      {"units past the cap", {{"units", json_uint(2'100'000'000'000'001)}}, kBad, "ReviewOrExpiry"},
      {"units at the cap", {{"units", json_uint(2'100'000'000'000'000)}}, "insufficient spendable BRELM for amount and fee", "Insufficient"},
      {"height 0", {{"height", json_uint(0)}, {"expiry_height", json_uint(10)}}, kBad, "ReviewOrExpiry"},
      {"expiry at the height", {{"expiry_height", json_uint(100)}}, kBad, "ReviewOrExpiry"},
      {"expiry 40 past", {{"expiry_height", json_uint(140)}}, "", ""},
      {"expiry 41 past", {{"expiry_height", json_uint(141)}}, kBad, "ReviewOrExpiry"},
      {"expiry at the lock-time threshold", {{"height", json_uint(499'999'990)}, {"expiry_height", json_uint(500'000'000)}}, kBad, "ReviewOrExpiry"},
      {"expiry just below it", {{"height", json_uint(499'999'990)}, {"expiry_height", json_uint(499'999'999)}}, "", ""},
      {"near the top of u32", {{"height", json_uint(4'294'967'290)}, {"expiry_height", json_uint(4'294'967'295)}}, kBad, "ReviewOrExpiry"},
      {"unknown mode", {{"mode", json_string("transfer")}}, "invalid BRELM pool mode", "Mode"},
      {"shielded receiver not brelm", {{"to", json_string("zs1abcdef")}}, "expected a bRelm PoW shielded address", "ShieldedReceiver"},
      {"unshield to a shielded receiver", {{"mode", json_string("unshield")}}, "expected a Brelm tm P2PKH address", "TmAddress"},
      {"private with a coin", {{"inputs", coins({coin_json(hex_fill('3'), 0, 5000)})}}, "invalid BRELM public inputs", "PublicInputs"},
      {"shield without coins", {{"mode", json_string("shield")}}, "invalid BRELM public inputs", "PublicInputs"},
      {"upper-case coin txid", {{"mode", json_string("shield")}, {"inputs", coins({coin_json(hex_fill('A'), 0, 5000)})}},
       "invalid or duplicate BRELM prevout", "Prevout"},
      {"zero coin txid", {{"mode", json_string("shield")}, {"inputs", coins({coin_json(hex_fill('0'), 0, 5000)})}},
       "invalid or duplicate BRELM prevout", "Prevout"},
      {"zero-valued coin", {{"mode", json_string("shield")}, {"inputs", coins({coin_json(hex_fill('3'), 0, 0)})}},
       "invalid or duplicate BRELM prevout", "Prevout"},
      {"repeated coin",
       {{"mode", json_string("shield")},
        {"inputs", coins({coin_json(hex_fill('3'), 1, 5000), coin_json(hex_fill('4'), 0, 10), coin_json(hex_fill('3'), 1, 7)})}},
       "invalid or duplicate BRELM prevout", "Prevout"},
  };
  for (const auto& c : kCases) {
    auto r = run_brelm_payment(payment_request(c.members), f.seed, f.view());
    if (c.error.empty()) {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(r.ok()) << c.what << ": " << r.error().message();
    } else {
      // ASSERT leaves the test here, because the next two lines read an error that a successful
      // result does not have.
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().name(), c.kind) << c.what;
      EXPECT_EQ(r.error().message(), c.error) << c.what;
    }
  }
}

// Two kinds of refusal are told apart. NotBrelm covers the tests on prefix, letter case and
// length, and Container covers text that passes those but does not decode.
TEST(BrelmPaymentQuote, ShieldedReceiverMustBeOneCanonicalHarvenelReceiver) {
  const std::string good = receiver_text(wallet_seed(9));
  EXPECT_TRUE(parse_shielded_receiver(good).ok());
  std::string upper = good;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string flipped = good;
  // Changes only the last character, and always to a different one, so the prefix and length stay
  // right and the decoding has to find the error.
  flipped.back() = flipped.back() == 'q' ? 'p' : 'q';
  struct Case {
    std::string name, text, kind;
    std::optional<std::string> message;  // none: the address library's own text
  };
  // The long case is 6 characters of prefix and 475 more, 481 in all, one past the limit. The case
  // with another prefix cuts the first 6 characters, "brelm1", from a good receiver and puts "zs1"
  // in front.
  const std::vector<Case> cases = {
      {"upper case", upper, "NotBrelm", "expected a bRelm PoW shielded address"},
      {"shorter than the prefix", "brelm", "NotBrelm", "expected a bRelm PoW shielded address"},
      {"past 480 bytes", "brelm1" + std::string(475, 'q'), "NotBrelm", "expected a bRelm PoW shielded address"},
      {"another prefix", "zs1" + good.substr(6), "NotBrelm", "expected a bRelm PoW shielded address"},
      {"checksum", flipped, "Container", std::nullopt},
      {"prefix alone", "brelm1", "Container", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_shielded_receiver(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().name(), c.kind);
    // Where no text is given, it is enough that the message is not empty, so the test does not
    // depend on the library's wording.
    if (c.message)
      EXPECT_EQ(parsed.error().message(), *c.message);
    else
      EXPECT_FALSE(parsed.error().message().empty());
  }
}

// A request may list 1,000 coins; with 1,001 it is refused.
TEST(BrelmPaymentQuote, PublicInputCountBounds) {
  SessionFixture f;
  std::vector<JsonValue> many;
  // The coins share a txid and differ in their output index, so they are distinct prevouts and the
  // rule on duplicates does not refuse them first.
  for (std::uint32_t i = 0; i < 1001; ++i) many.push_back(coin_json(hex_fill('3'), i, 5000));
  auto over = run_brelm_payment(payment_request({{"mode", json_string("shield")}, {"inputs", json_array(many)}}), f.seed, f.view());
  EXPECT_EQ(over.error().message(), "invalid BRELM public inputs");
  // Removing one coin brings the same list to exactly 1,000.
  many.pop_back();
  auto at = run_brelm_payment(payment_request({{"mode", json_string("shield")}, {"inputs", json_array(many)}}), f.seed, f.view());
  EXPECT_TRUE(at.ok()) << at.error().message();
}

// The amounts are chosen so that inputs, payment and fee meet exactly, which makes an error of one
// unit in the fee or the comparison visible.
TEST(BrelmPaymentQuote, WalkExamplesAndCandidateLimits) {
  // Private, one note of 10,000: 8,000 pays a fee of 2,000 and leaves nothing; 8,001 is short.
  SessionFixture one({10'000});
  auto q = run_brelm_payment(payment_request({}), one.seed, one.view());
  ASSERT_TRUE(q.ok()) << q.error().message();
  // 10,000 in, less 8,000 paid and 2,000 in fees, leaves change of 0. The public debit is 0
  // because no coin is spent.
  EXPECT_EQ(member_uint(*q, "fee_units"), 2000u);
  EXPECT_EQ(member_uint(*q, "change"), 0u);
  EXPECT_EQ(member_uint(*q, "public_debit"), 0u);
  EXPECT_EQ(q->find("change_pool")->string, "private");
  ASSERT_EQ(q->find("brelm_fee_inputs")->array.size(), 1u);
  // The quote names the notes it spends by their id in hex.
  EXPECT_EQ(q->find("brelm_fee_inputs")->array[0].string, platform::hex_encode(one.session.notes[0].id));
  // 8,001 and the fee of 2,000 make 10,001, one more than the note holds.
  EXPECT_EQ(run_brelm_payment(payment_request({{"units", json_uint(8001)}}), one.seed, one.view()).error().message(),
            "insufficient spendable BRELM for amount and fee");
  // Unshield pays one more action.
  auto u = run_brelm_payment(payment_request({{"mode", json_string("unshield")}, {"to", json_string(kTm)}, {"units", json_uint(7000)}}),
                             one.seed, one.view());
  ASSERT_TRUE(u.ok()) << u.error().message();
  // 7,000 and a fee of 3,000 again use up the note of 10,000 exactly.
  EXPECT_EQ(member_uint(*u, "fee_units"), 3000u);

  // Shield, two coins of 5,000, 6,000: one coin falls short, two pay a fee of 4,000 with nothing left.
  SessionFixture none;
  const auto two = coins({coin_json(hex_fill('3'), 0, 5000), coin_json(hex_fill('4'), 1, 5000)});
  auto s = run_brelm_payment(payment_request({{"mode", json_string("shield")}, {"units", json_uint(6000)}, {"inputs", two}}),
                             none.seed, none.view());
  ASSERT_TRUE(s.ok()) << s.error().message();
  // Two coins give 10,000, and 6,000 for the payment leaves exactly the fee of 4,000.
  EXPECT_EQ(member_uint(*s, "fee_units"), 4000u);
  EXPECT_EQ(member_uint(*s, "change"), 0u);
  EXPECT_EQ(s->find("public_inputs")->array.size(), 2u);
  EXPECT_EQ(s->find("change_pool")->string, "public");
  // In a shield the coins pay the fee, so no private note is listed for it.
  EXPECT_TRUE(s->find("brelm_fee_inputs")->array.empty());

  // Maximum with 20,000 asked: 2,000 after one coin, 6,000 after two; the larger is paid.
  auto m = run_brelm_payment(
      payment_request({{"mode", json_string("shield")}, {"units", json_uint(20000)}, {"maximum", json_bool(true)}, {"inputs", two}}),
      none.seed, none.view());
  ASSERT_TRUE(m.ok()) << m.error().message();
  // The first coin leaves 5,000 - 3,000 = 2,000 and the second raises it to 10,000 - 4,000 =
  // 6,000. With maximum set, falling short of the 20,000 asked is not an error.
  EXPECT_EQ(member_uint(*m, "units"), 6000u);
  // The debit is the payment and the fee together: 6,000 + 4,000.
  EXPECT_EQ(member_uint(*m, "public_debit"), 10000u);
  EXPECT_EQ(member_uint(*m, "fee_units"), 4000u);

  // Only the 50 largest of 60 coins are candidates, in the coin order.
  std::vector<JsonValue> sixty;
  // Values run from 5,000 to 5,059, each one different, so the first and last coin of the quote
  // show which 50 were taken.
  for (std::uint32_t i = 0; i < 60; ++i) sixty.push_back(coin_json(hex_fill('3'), i, 5000 + i));
  auto big = run_brelm_payment(payment_request({{"mode", json_string("shield")}, {"units", json_uint(1'000'000)},
                                                {"maximum", json_bool(true)}, {"inputs", json_array(sixty)}}),
                               none.seed, none.view());
  ASSERT_TRUE(big.ok()) << big.error().message();
  const auto& used = big->find("public_inputs")->array;
  // The 50 coins together hold 251,725, far below the million asked, so the walk does not stop
  // early and uses each candidate.
  ASSERT_EQ(used.size(), 50u);
  // Coins are taken from the largest down: 5,059 first, and 5,010 as the fiftieth.
  EXPECT_EQ(used.front().find("units")->uint, 5059u);
  EXPECT_EQ(used.back().find("units")->uint, 5010u);

  // Only the first 8 of 10 notes are candidates.
  SessionFixture ten({1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000});
  auto all = run_brelm_payment(payment_request({{"units", json_uint(1'000'000)}, {"maximum", json_bool(true)}}), ten.seed, ten.view());
  ASSERT_TRUE(all.ok()) << all.error().message();
  EXPECT_EQ(all->find("brelm_fee_inputs")->array.size(), 8u);
  // The eight notes from 10,000 down to 3,000 hold 52,000, and the fee of 8,000 leaves 44,000. The
  // notes of 2,000 and 1,000 are left out.
  EXPECT_EQ(member_uint(*all, "units"), 10000u + 9000 + 8000 + 7000 + 6000 + 5000 + 4000 + 3000 - 8000);
}

// Each key is searched from the place where the one before it was found, so a key that is missing
// or comes too early gives npos.
TEST(BrelmPaymentQuote, QuoteTextIsInKeyOrder) {
  SessionFixture f({10'000});
  auto q = run_brelm_payment(payment_request({}), f.seed, f.view());
  ASSERT_TRUE(q.ok());
  const std::string text = quote_text(*q);
  const char* kOrder[] = {"brelm_fee_inputs", "change", "change_pool", "expiry_height", "fee_units", "height", "mode",
                          "public_debit",     "public_inputs", "review_id", "tip", "to", "units"};
  std::size_t at = 0;
  for (const char* k : kOrder) {
    // The quotes and the colon belong to the search text. Without them "change" would also match
    // "change_pool", and "units" would match "fee_units".
    const auto found = text.find(std::string("\"") + k + "\":", at);
    ASSERT_NE(found, std::string::npos) << k << " in " << text;
    at = found;
  }
}

// The review id must be the same for the same quote and wallet, and differ as soon as either
// changes. Each comparison below changes one thing against the base request.
TEST(BrelmPaymentQuote, ReviewIdFollowsTheQuoteAndTheWallet) {
  SessionFixture f({10'000, 4'000});
  const auto id_of = [](const JsonValue& request, SessionFixture& fx, const std::vector<std::uint8_t>& seed) {
    auto q = run_brelm_payment(request, seed, fx.view());
    EXPECT_TRUE(q.ok()) << q.error().message();
    // After a failure the empty string lets the test go on. It would differ from base and satisfy
    // the EXPECT_NE checks, but the check above has already marked the test as failed.
    return q.ok() ? q->find("review_id")->string : std::string();
  };
  const std::string base = id_of(payment_request({}), f, f.seed);
  // The id is text of 64 characters.
  EXPECT_EQ(base.size(), 64u);
  // The same request on the same wallet gives the same id, without which a build could not confirm
  // its preview.
  EXPECT_EQ(id_of(payment_request({}), f, f.seed), base);
  // The tip changes no amount, but it is part of the quote and so of the id.
  EXPECT_NE(id_of(payment_request({{"tip", json_string(hex_fill('2'))}}), f, f.seed), base);
  EXPECT_NE(id_of(payment_request({{"to", json_string(receiver_text(wallet_seed(8)))}}), f, f.seed), base);
  // One unit less is enough to change the id.
  EXPECT_NE(id_of(payment_request({{"units", json_uint(7999)}}), f, f.seed), base);
  // Another session key: the same notes under another seed's owner key.
  EXPECT_NE(id_of(payment_request({}), f, wallet_seed(8)), base);
  // The tree moved (a leaf that is not the wallet's), nothing else changed.
  SessionFixture moved({10'000, 4'000});
  // The leaf is made with the keys of another seed, so the wallet's own notes and amounts stay as
  // they were and only the tree differs.
  moved.tree.add(wallet_note(wallet_fvk(wallet_seed(3)), 1, 99));
  EXPECT_NE(id_of(payment_request({}), moved, moved.seed), base);

  // Coins listed in another order give the same quote and id.
  SessionFixture none;
  // Two coins share a txid and a value and differ only in their index, so the sort has to go down
  // to the index to give one order. The two largest coins hold 12,000, which leaves 8,000 after
  // the fee of 4,000, so 9,000 needs the third coin as well.
  const auto a = coins({coin_json(hex_fill('3'), 0, 5000), coin_json(hex_fill('4'), 1, 7000), coin_json(hex_fill('3'), 1, 5000)});
  const auto b = coins({coin_json(hex_fill('3'), 1, 5000), coin_json(hex_fill('3'), 0, 5000), coin_json(hex_fill('4'), 1, 7000)});
  const std::string ia = id_of(payment_request({{"mode", json_string("shield")}, {"units", json_uint(9000)}, {"inputs", a}}), none, none.seed);
  const std::string ib = id_of(payment_request({{"mode", json_string("shield")}, {"units", json_uint(9000)}, {"inputs", b}}), none, none.seed);
  EXPECT_EQ(ia, ib);
}

// A build carries the id of its preview, and the quote is worked out again from the request and
// the wallet. If the new id differs, the answer is the refusal "BRELM review changed".
TEST(BrelmPaymentQuote, BuildOfAnotherQuoteOrWalletIsRefusedBeforeBuilding) {
  SessionFixture f({10'000, 4'000});
  auto preview = run_brelm_payment(payment_request({}), f.seed, f.view());
  ASSERT_TRUE(preview.ok());
  // Copied out of the preview, so the build requests below all carry this one id.
  const JsonValue id = *preview->find("review_id");
  const std::vector<std::pair<std::string, JsonValue>> build = {{"op", json_string("brelm-build")}, {"expected_review", id}};
  const auto with = [&](std::vector<std::pair<std::string, JsonValue>> more) {
    // Starts from a fresh copy of the build members on each call, so the changes of one case do
    // not carry over to the next.
    auto m = build;
    for (auto& e : more) m.push_back(std::move(e));
    return payment_request(std::move(m));
  };
  const std::string kChanged = "BRELM review changed";
  // The two notes hold 14,000, enough for 7,000 and its fee, so the refusal comes from the id and
  // not from a lack of funds.
  EXPECT_EQ(run_brelm_payment(with({{"units", json_uint(7000)}}), f.seed, f.view()).error().message(), kChanged);
  EXPECT_EQ(run_brelm_payment(with({{"tip", json_string(hex_fill('2'))}}), f.seed, f.view()).error().message(), kChanged);
  // Setting maximum alone is refused too, although the units, tip and receiver are those of the
  // preview.
  EXPECT_EQ(run_brelm_payment(with({{"maximum", json_bool(true)}}), f.seed, f.view()).error().message(), kChanged);
  // The wallet gained a note (its tree and the session's note list changed).
  SessionFixture richer({10'000, 4'000});
  richer.add_note(20'000, 50);
  // The request is exactly the one that was previewed; only the wallet has changed since.
  EXPECT_EQ(run_brelm_payment(with({}), richer.seed, richer.view()).error().message(), kChanged);
  // A null review is no review: a build needs one.
  EXPECT_EQ(run_brelm_payment(payment_request({{"op", json_string("brelm-build")}, {"expected_review", JsonValue{}}}), f.seed, f.view()).error().message(),
            "invalid BRELM review or expiry");
}

}  // namespace brelm_payment_quote_test
}  // namespace zavi_engine::brelm_payment
