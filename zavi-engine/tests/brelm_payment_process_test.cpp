// Brelm payments through the real binary in one-shot mode: request line, then the seed. A shield preview
// and the build it confirms (same review id, a transaction that reads back with the answered id), and
// the refusals of a changed request, of data after the seed, and of a bad request before the seed.
#include <gtest/gtest.h>

#include "dravo_primitives/serialize.hpp"
#include "engine_process.hpp"
#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "pool_transfer_fixture.hpp"

namespace zavi_engine {
namespace brelm_payment_process_test {

using namespace zavi_engine::testing;
using platform::json::JsonValue;
using platform::json::json_array;
using platform::json::json_bool;
using platform::json::json_string;
using platform::json::json_uint;

std::string line_of(const JsonValue& v) {
  platform::json::JsonWriter w;
  w.value(v);
  return w.str() + "\n";
}

std::string seed_text(const std::vector<std::uint8_t>& seed) { return std::string(seed.begin(), seed.end()); }

JsonValue shield_request(std::vector<std::pair<std::string, JsonValue>> more = {}) {
  std::vector<std::pair<std::string, JsonValue>> m = {
      {"mode", json_string("shield")},
      {"units", json_uint(9000)},
      {"inputs", json_array({coin_json(hex_fill('4'), 1, 7000), coin_json(hex_fill('3'), 0, 7000)})}};
  for (auto& e : more) m.push_back(std::move(e));
  return payment_request(std::move(m));
}

TEST(BrelmPaymentProcess, ShieldPreviewThenTheConfirmedBuild) {
  const auto seed = wallet_seed();
  const EngineRun preview = run_engine({}, line_of(shield_request()) + seed_text(seed));
  ASSERT_EQ(preview.status, 0) << preview.err;
  auto quote = platform::json::parse_json(preview.out);
  ASSERT_TRUE(quote.ok()) << preview.out;
  const std::string review = quote->find("review_id")->string;
  EXPECT_EQ(quote->find("fee_units")->uint, 4000u);
  EXPECT_EQ(quote->find("change")->uint, 1000u);
  EXPECT_EQ(quote->find("public_debit")->uint, 13000u);
  // The coins come back in the quote's order: equal values, then the txid text.
  ASSERT_EQ(quote->find("public_inputs")->array.size(), 2u);
  EXPECT_EQ(quote->find("public_inputs")->array[0].find("txid")->string, hex_fill('3'));

  const EngineRun built = run_engine(
      {}, line_of(shield_request({{"op", json_string("brelm-build")}, {"expected_review", json_string(review)}})) + seed_text(seed));
  ASSERT_EQ(built.status, 0) << built.err;
  auto answer = platform::json::parse_json(built.out);
  ASSERT_TRUE(answer.ok()) << built.out;
  EXPECT_EQ(answer->find("review_id")->string, review);
  // The build answers the quote, then the transaction.
  for (const auto& [k, v] : quote->object) {
    const JsonValue* same = answer->find(k);
    ASSERT_NE(same, nullptr) << k;
    platform::json::JsonWriter a, b;
    a.sorted_value(v);
    b.sorted_value(*same);
    EXPECT_EQ(a.str(), b.str()) << k;
  }
  auto raw = platform::hex_decode(answer->find("raw")->string);
  ASSERT_TRUE(raw.ok());
  auto tx = dravo_primitives::read_transaction(*raw, dravo_primitives::BranchId::Nu7);
  ASSERT_TRUE(tx.ok()) << tx.error().message;
  EXPECT_EQ(tx->txid().to_string(), answer->find("txid")->string);
  // Two coins spent (txids in internal order), the change back to the wallet's own address.
  const auto& t = *tx->data().transparent_bundle;
  ASSERT_EQ(t.vin.size(), 2u);
  EXPECT_EQ(t.vin[0].prevout.txid, [] {
    auto b = parse_hex32(hex_fill('3')).value();
    std::reverse(b.begin(), b.end());
    return b;
  }());
  EXPECT_EQ(t.vin[0].prevout.index, 0u);
  ASSERT_EQ(t.vout.size(), 1u);
  EXPECT_EQ(t.vout[0].value, 1000u);
  EXPECT_EQ(tx->data().harvenel_bundle->value_balance(), -9000);
  EXPECT_EQ(tx->data().expiry_height, 140u);
}

TEST(BrelmPaymentProcess, RefusalsThroughTheBinary) {
  const auto seed = wallet_seed();
  const EngineRun preview = run_engine({}, line_of(shield_request()) + seed_text(seed));
  ASSERT_EQ(preview.status, 0) << preview.err;
  const std::string review = platform::json::parse_json(preview.out)->find("review_id")->string;
  const struct {
    const char* what;
    std::string input;
    std::string error;
  } kCases[] = {
      {"another amount than previewed",
       line_of(shield_request({{"op", json_string("brelm-build")}, {"expected_review", json_string(review)}, {"units", json_uint(8000)}})) +
           seed_text(seed),
       "BRELM review changed"},
      {"another seed than previewed",
       line_of(shield_request({{"op", json_string("brelm-build")}, {"expected_review", json_string(review)}})) +
           seed_text(wallet_seed(8)),
       "BRELM review changed"},
      {"bytes after the seed", line_of(shield_request()) + seed_text(seed) + "x", "unexpected trailing seed data"},
      {"a short seed", line_of(shield_request()) + seed_text(seed).substr(0, 63), "failed to fill whole buffer"},
      {"a bad request, no seed", line_of(shield_request({{"maximum", json_uint(1)}})), "invalid type: integer `1`, expected a boolean"},
      {"a private payment from an empty wallet", line_of(payment_request({})) + seed_text(seed),
       "insufficient spendable BRELM for amount and fee"},
  };
  for (const auto& c : kCases) {
    const EngineRun r = run_engine({}, c.input);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.error + "\n") << c.what;
  }
}

}  // namespace brelm_payment_process_test
}  // namespace zavi_engine
