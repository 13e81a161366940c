// The private pool inside sessions, through the real program: "private-balance" and the private payment
// modes of the wallet session answer as the one-shot engine does for the same seed and chain, the status
// summary carries the funding page and the private balance, and a provider's "provide-fee" takes a
// private payment to the pool's own check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "private_payment_fixture_test.hpp"
#include "session_fixture_test.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/private_payment.hpp"
#include "zavi_engine/session.hpp"

namespace zavi_engine {
namespace session_private_test {

using platform::json::JsonValue;

const std::string kPolicy = platform::hex_encode(production_policy_id());
const std::string kPool = platform::hex_encode(private_pool::private_pool_policy_id());

std::string seed_text(std::uint8_t fill) { return std::string(64, static_cast<char>(fill)); }

std::string sorted(const JsonValue& v) {
  platform::json::JsonWriter w;
  w.sorted_value(v);
  return std::move(w).take();
}

const testing::TestChain& chain() {
  static const testing::TestChain c = testing::build_test_chain(3);
  return c;
}

std::string stream_to(std::size_t height) {
  std::string s;
  for (std::size_t i = 0; i < height; ++i) s += text_item(chain().blocks[i]);
  return s;
}

// The members a request needs to be bound to the session at `height`.
std::string position_members(std::uint32_t height) {
  return "\"wallet\":\"brelm\",\"height\":" + std::to_string(height) + ",\"tip\":\"" + chain().tips[height] +
         "\",\"policy_id\":\"" + kPolicy + "\"";
}

// The whole execute exchange: the execute line, {"ready":true}, the seed, the final reply.
std::string execute(EngineProcess& s, const std::string& request, const std::string& seed) {
  const std::string ready = s.ask("{\"execute\":" + request + "}\n");
  if (ready != "{\"ready\":true}") return "not ready: " + ready;
  s.send(seed);
  return s.line();
}

// The one-shot engine's answer to the same request over the same seed and chain: {"result":…} or
// {"error":…}, the session's reply forms.
std::string one_shot(const std::string& request, const std::string& seed, std::uint32_t height) {
  const auto run = testing::run_engine({}, request + "\n" + seed + stream_to(height));
  if (run.status != 0) {
    std::string text = run.err;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return sorted(platform::json::json_object({{"error", platform::json::json_string(text)}}));
  }
  auto answer = platform::json::parse_json(run.out.substr(0, run.out.size() - 1));
  if (!answer) return "unreadable: " + run.out;
  return sorted(platform::json::json_object({{"result", std::move(answer).value()}}));
}

// A wallet session at `height` of the test chain.
void open_at(EngineProcess& s, const std::string& seed, std::uint32_t height) {
  ASSERT_EQ(s.open(kWalletSession, seed), "{\"opened\":true}");
  ASSERT_EQ(s.ask(scan_line(0, G, height, chain().tips[height]) + stream_to(height)), at(height, chain().tips[height]));
}

TEST(SessionPrivatePool, BalanceAndPaymentModesAnswerAsTheOneShotEngine) {
  const std::string seed = seed_text(0x05);
  const std::string to = testing::shielded_address(0x06);
  const std::string tm = tm_address(KeyHash{9});
  const std::string balance = "{\"op\":\"private-balance\"," + position_members(3) + ",\"pool_policy_id\":\"" + kPool + "\"";
  auto payment = [&](const std::string& mode, const std::string& rest) {
    return "{\"op\":\"preview\"," + position_members(3) + ",\"pool_policy_id\":\"" + kPool + "\",\"mode\":\"" + mode +
           "\"" + rest + "}";
  };
  // A present script does not stop the balance; a payment field does.
  const std::vector<std::string> balances = {balance + "}", balance + ",\"script\":\"00\"}", balance + ",\"units\":0}"};
  const std::vector<std::string> payments = {
      payment("private", ",\"units\":5,\"to\":\"" + to + "\",\"expiry_height\":10"),
      payment("unshield", ",\"units\":5,\"to\":\"" + tm + "\",\"expiry_height\":10"),
      payment("unshield", ",\"units\":5,\"to\":\"" + to + "\",\"expiry_height\":10"),
      payment("shield", ",\"units\":5,\"to\":\"" + to + "\",\"expiry_height\":10"),
      payment("private", ",\"units\":5,\"to\":\"" + to + "\",\"expiry_height\":3"),
  };
  std::vector<std::string> requests = balances;
  requests.insert(requests.end(), payments.begin(), payments.end());
  EngineProcess s;
  open_at(s, seed, 3);
  for (const std::string& r : requests) {
    SCOPED_TRACE(r);
    const std::string expected = one_shot(r, seed, 3);
    EXPECT_EQ(expected.find("not available"), std::string::npos) << expected;
    EXPECT_EQ(execute(s, r, seed), expected);
  }
  // The answered balance is the wallet's, at the session's position.
  const std::string answered = execute(s, balance + "}", seed);
  auto v = platform::json::parse_json(answered);
  ASSERT_TRUE(v.ok()) << answered;
  const JsonValue* result = v->find("result");
  ASSERT_NE(result, nullptr) << answered;
  EXPECT_EQ(result->find("private_units")->uint, 0u);
  EXPECT_EQ(result->find("height")->uint, 3u);
  EXPECT_EQ(result->find("private_address")->string, testing::shielded_address(0x05));
  const auto end = s.finish();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.err, "");

  // The light sign session takes the private modes to the same pipeline; the balance is no payment.
  EngineProcess light;
  ASSERT_EQ(light.open(kSignSession, seed), "{\"opened\":true}");
  ASSERT_EQ(light.ask(scan_line(0, G, 3, chain().tips[3]) + stream_to(3)), at(3, chain().tips[3]));
  EXPECT_EQ(execute(light, balance + "}", seed), "{\"error\":\"unsupported light payment operation\"}");
  for (const std::string& r : payments) {
    SCOPED_TRACE(r);
    EXPECT_EQ(execute(light, r, seed), one_shot(r, seed, 3));
  }
  EXPECT_EQ(light.finish().status, 0);
}

TEST(SessionPrivatePool, StatusCarriesTheFundingPageAndThePrivateBalance) {
  const std::string seed = seed_text(0x05);
  const auto expected = platform::json::parse_json(
      one_shot("{\"op\":\"private-balance\"," + position_members(2) + ",\"pool_policy_id\":\"" + kPool + "\"}", seed, 2));
  ASSERT_TRUE(expected.ok());
  const JsonValue* balance = expected->find("result");
  ASSERT_NE(balance, nullptr) << sorted(*expected);
  for (const auto opening : {kViewSession, kSignSession}) {
    SCOPED_TRACE(opening);
    EngineProcess s;
    ASSERT_EQ(s.open(opening, seed), "{\"opened\":true}");
    const std::string reply = s.ask(scan_line(0, G, 2, chain().tips[2], ",\"status\":true") + stream_to(2));
    auto status = platform::json::parse_json(reply);
    ASSERT_TRUE(status.ok()) << reply;
    EXPECT_EQ(sorted(*status->find("funding")), sorted(*balance->find("funding")));
    ASSERT_EQ(status->find("btc")->kind, JsonValue::Kind::UInt) << reply;
    EXPECT_EQ(status->find("btc")->uint, balance->find("private_units")->uint);
  }
}

TEST(SessionPrivatePool, StatusBalanceIsNullWhenTheWalletDisagreesWithThePool) {
  testing::Wallet w = testing::make_wallet(0x25);
  w.add_note(40'000);
  w.add_note(2'500);
  LightSessionState light = new_light_session_state(std::span<const std::uint8_t, 64>(w.seed.data(), 64)).value();
  *light.core.wallet = w.state;
  EXPECT_EQ(wallet_status(light).find("btc")->uint, 42'500u);
  // A note the pool does not hold: the balance cannot be computed, the other members stay.
  BtcWalletState& s = *light.core.wallet;
  ASSERT_TRUE(s.private_pool.note_tree.append_leaf(testing::filled(0x31), testing::filled(0x32)).ok());
  const JsonValue status = wallet_status(light);
  EXPECT_TRUE(status.find("btc")->is_null());
  EXPECT_EQ(status.find("brelm")->uint, 0u);
  EXPECT_EQ(status.find("public_btc")->uint, 0u);
}

TEST(SessionPrivatePool, ProvideFeeTakesAPrivatePaymentToThePoolCheck) {
  // Another wallet's provider-paid private payment, built and proved in process: the provider's chain
  // holds no private note, so the pool check refuses the payment's anchor (the first refusal a payment
  // built elsewhere meets through the program, after the re-encoding, receiver, price and proof checks).
  testing::Wallet payer = testing::make_wallet(0x25);
  payer.add_note(40'000);
  const std::string provider_seed = seed_text(0x45);
  const std::string provider_address = testing::shielded_address(0x45);
  Request r = testing::payment(RequestOp::Preview, RequestMode::Private, 10'000, testing::shielded_address(0x35));
  r.provider = Offer{provider_address, 100, 5'000'000};
  auto quote = private_pool::run_private_payment(r, payer.state, payer.seed, RequestMode::Private, testing::kHeight,
                                                 testing::kTip, std::nullopt, payer.services());
  ASSERT_TRUE(quote.ok()) << quote.error().message();
  const Bytes32 review = parse_hex32(quote->find("review_id")->string).value();
  r.op = RequestOp::Build;
  auto built = private_pool::run_private_payment(r, payer.state, payer.seed, RequestMode::Private, testing::kHeight,
                                                 testing::kTip, review, payer.services());
  ASSERT_TRUE(built.ok()) << built.error().message();
  const std::string script = built->find("script")->string;

  auto provide = [&](const std::string& address, const std::string& payload) {
    return "{\"op\":\"provide-fee\"," + position_members(1) + ",\"provider\":{\"address\":\"" + address +
           "\",\"sats\":100,\"limit\":5000000},\"relay_payload\":\"" + payload + "\"}";
  };
  std::string other = script;
  other[other.size() / 2] = other[other.size() / 2] == '0' ? '1' : '0';
  struct Case {
    std::string name, request, error;
  };
  const std::vector<Case> cases = {
      {"the payment as built", provide(provider_address, script), "invalid BTC private transaction: unknown anchor"},
      {"paid to another provider", provide(testing::shielded_address(0x46), script), "invalid private payment"},
      {"one digit of the bundle changed", provide(provider_address, other), ""},
  };
  EngineProcess s;
  open_at(s, provider_seed, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = execute(s, c.request, provider_seed);
    auto v = platform::json::parse_json(reply);
    ASSERT_TRUE(v.ok()) << reply;
    const JsonValue* error = v->find("error");
    ASSERT_NE(error, nullptr) << reply;
    if (!c.error.empty()) {
      EXPECT_EQ(error->string, c.error);
    } else {
      // A changed bundle fails its proof or signature check in the pool, never funded.
      EXPECT_EQ(error->string.rfind("invalid BTC private transaction: ", 0), 0u) << error->string;
    }
  }
  const auto end = s.finish();
  EXPECT_EQ(end.status, 0);
}

}  // namespace session_private_test
}  // namespace zavi_engine
