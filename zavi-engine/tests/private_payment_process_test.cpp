// Private-pool payments and "private-balance" through the real program: the request line, the 64 seed
// bytes and the block stream on standard input, one reply line or one failure line back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_process.hpp"
#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "zavi_engine/fee_provider.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/private_payment.hpp"

namespace zavi_engine {
namespace private_payment_process_test {

using testing::run_engine;

// Both policy ids are taken from the library as hex and go into the requests as well as the
// expected replies, so a changed policy moves both sides of a comparison together.
const std::string kPolicy = platform::hex_encode(production_policy_id());
const std::string kPool = platform::hex_encode(private_pool::private_pool_policy_id());
// The 64 raw bytes go straight after the request's newline with no encoding or separator. The
// refusals below send 63 of them to show that a short seed is an error.
const std::string kSeed(64, '\x05');

// Blocks on the production genesis as the block stream sends them (one hex line each).
struct Chain {
  // Hex block lines in height order, ready to be appended after the seed bytes.
  std::string stream;
  std::vector<std::string> tips;  // display hex; tips[0] the genesis
};

// Takes the tips from the test chain unchanged and turns its blocks into stream text. Since tips
// also holds the genesis, tips[n] is the tip after n streamed blocks.
Chain build_chain(int count) {
  const testing::TestChain blocks = testing::build_test_chain(count);
  Chain c{"", blocks.tips};
  for (const auto& block : blocks.blocks) c.stream += testing::text_item(block);
  return c;
}

// The three-block chain is built on first use and then shared by the tests. Valid indexes into
// tips are therefore 0 to 3, and a request that names height 3 must be followed by the whole
// stream.
const Chain& chain() {
  static const Chain c = build_chain(3);
  return c;
}

// Adds the braces and the newline that ends the request line. The helpers below return bare
// members so that a test can append one more before the object is closed.
std::string request(const std::string& members) { return "{" + members + "}\n"; }

// The height also picks the tip, so the two agree for heights 0 to 3. The index is not checked, so
// a larger height would read past the end of tips.
std::string balance_members(std::uint32_t height = 3) {
  return "\"op\":\"private-balance\",\"wallet\":\"brelm\",\"height\":" + std::to_string(height) + ",\"tip\":\"" +
         chain().tips[height] + "\",\"policy_id\":\"" + kPolicy + "\",\"pool_policy_id\":\"" + kPool + "\"";
}

// Height and tip are fixed at the end of the three-block chain. The text in rest is pasted
// directly after the mode, so it must begin with a comma unless it is empty.
std::string payment_members(const std::string& op, const std::string& mode, const std::string& rest) {
  return "\"op\":\"" + op + "\",\"wallet\":\"brelm\",\"height\":3,\"tip\":\"" + chain().tips[3] +
         "\",\"policy_id\":\"" + kPolicy + "\",\"pool_policy_id\":\"" + kPool + "\",\"mode\":\"" + mode + "\"" + rest;
}

// Derives an address from a seed of 64 equal bytes. With '\x05' that is the address of kSeed's own
// wallet, which the balance answer must show; '\x06' gives a foreign recipient.
std::string shielded(char fill) {
  return fee_provider::token_receiver_from_key(std::vector<std::uint8_t>(64, static_cast<std::uint8_t>(fill))).value();
}

// Nothing on this chain pays the wallet, so the expected counts and unit totals are zero, and the
// two roots are those of a freshly opened wallet state with the same seed.
TEST(PrivateBalanceProcess, AnsweredOnAScannedChain) {
  const auto run = run_engine({}, request(balance_members()) + kSeed + chain().stream);
  ASSERT_EQ(run.status, 0) << run.err;
  // Cuts the reply's final newline before parsing. For empty output, size() - 1 wraps to the
  // largest value, substr still returns an empty string, and the ASSERT below reports the failure.
  auto answer = platform::json::parse_json(run.out.substr(0, run.out.size() - 1));
  ASSERT_TRUE(answer.ok());
  const std::string address = shielded('\x05');
  const std::string empty_root = platform::hex_encode(private_pool::last_known_pool_state(
      open_btc_wallet_state(brelm_zavi::builtin_btc_policy(), std::vector<std::uint8_t>(64, 5)).value()).note_root);
  const std::string right_root = platform::hex_encode(private_pool::last_known_pool_state(
      open_btc_wallet_state(brelm_zavi::builtin_btc_policy(), std::vector<std::uint8_t>(64, 5)).value()).right_root);
  // The reply is compared as one exact line, which fixes the member order and the absence of
  // spaces. The funding object is copied from the answer itself and written again in sorted order,
  // so its form and place are pinned here but not its values.
  EXPECT_EQ(run.out, "{\"commitment_count\":0,\"deposit_right_count\":0,\"deposit_right_root\":\"" + right_root +
                         "\",\"funding\":" + [&] {
                           platform::json::JsonWriter w;
                           w.sorted_value(*answer->find("funding"));
                           return std::move(w).take();
                         }() + ",\"height\":3,\"policy_id\":\"" + kPolicy + "\",\"pool_policy_id\":\"" + kPool +
                         "\",\"private_address\":\"" + address +
                         "\",\"private_pool_units\":0,\"private_units\":0,\"public_units\":0,\"tip\":\"" +
                         chain().tips[3] + "\",\"tree_root\":\"" + empty_root + "\"}\n");
  // A present provider or script does not stop the answer.
  const auto with_script = run_engine({}, request(balance_members() + ",\"script\":\"00\"") + kSeed + chain().stream);
  EXPECT_EQ(with_script.out, run.out);
}

// Most cases send no seed and no blocks, yet get an error about the request, which shows that the
// members are checked before the seed is read. The last two have a good request and fail on the
// bytes after it.
TEST(PrivateBalanceProcess, Refusals) {
  const std::string zero(64, '0');
  struct Case {
    std::string line, tail, error;
  };
  // The cases add to this head one member at a time, so each message names the first thing still
  // wrong: height, tip, pool policy, then BTC policy. The correct pool policy at height 0 is
  // refused as inactive, although the genesis tip matches.
  const std::string head = "\"op\":\"private-balance\",\"wallet\":\"brelm\"";
  const Case cases[] = {
      {request(head), "", "missing Brelm height"},
      {request(head + ",\"height\":3"), "", "missing Brelm tip"},
      {request(head + ",\"height\":3,\"tip\":\"" + zero + "\""), "", "unexpected zero field"},
      {request(head + ",\"height\":3,\"tip\":\"" + chain().tips[3] + "\""), "", "missing BTC private pool policy"},
      {request(head + ",\"height\":0,\"tip\":\"" + chain().tips[0] + "\",\"pool_policy_id\":\"" + kPool + "\""), "",
       "BTC private pool is inactive or its policy changed"},
      {request(head + ",\"height\":3,\"tip\":\"" + chain().tips[3] + "\",\"pool_policy_id\":\"" + std::string(64, '1') + "\""),
       "", "BTC private pool is inactive or its policy changed"},
      {request(head + ",\"height\":3,\"tip\":\"" + chain().tips[3] + "\",\"pool_policy_id\":\"" + zero + "\""), "",
       "unexpected zero field"},
      {request(head + ",\"height\":3,\"tip\":\"" + chain().tips[3] + "\",\"pool_policy_id\":\"" + kPool + "\""), "",
       "missing BTC policy"},
      {request(balance_members() + ",\"units\":0"), "", "invalid BTC private balance request"},
      {request(balance_members() + ",\"mode\":\"private\""), "", "invalid BTC private balance request"},
      {request("\"op\":\"private-balance\",\"height\":3,\"tip\":\"" + chain().tips[3] + "\",\"pool_policy_id\":\"" + kPool +
               "\",\"policy_id\":\"" + kPolicy + "\""),
       "", "invalid BTC private balance request"},
      {request(balance_members()), std::string(63, '\x05'), "failed to fill whole buffer"},
      {request(balance_members()), kSeed + "\n", "failed to fill whole buffer"},  // an empty block line
  };
  for (const Case& c : cases) {
    const auto run = run_engine({}, c.line + c.tail);
    // A refusal has three parts: exit status 1, nothing on standard output, and exactly one line
    // on standard error.
    EXPECT_EQ(run.status, 1) << c.line;
    EXPECT_EQ(run.out, "") << c.line;
    EXPECT_EQ(run.err, c.error + "\n") << c.line;
  }
}

// Every case sends the full seed and block stream, so only the request members can cause the
// refusal. The wallet owns nothing, so even a well-formed payment ends with insufficient funds.
TEST(PrivatePaymentProcess, RefusalsOfThePaymentSteps) {
  const std::string tm = tm_address(KeyHash{9});
  const std::string to = shielded('\x06');
  // A valid remainder for private and shield payments: expiry 10 lies after height 3, and the
  // amount is small but not zero.
  const std::string ok = ",\"units\":5,\"to\":\"" + to + "\",\"expiry_height\":10";
  std::string upper = to;
  // The cast to unsigned char is needed because toupper is undefined for negative char values. The
  // result is the same address in capitals, which the engine must refuse.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string members, error;
  };
  const std::string zero(64, '0');
  // The first case names pool_policy_id twice. Among the amounts, 2,100,000,000,000,001 is one too
  // many, and 2,100,000,000,000,000 is refused as well once a provider asks for 1 sat on top. An
  // expiry equal to the height (3) and one of 500,000,000 lie just outside the allowed window. A
  // build needs a review id, and a preview must not carry one.
  const Case cases[] = {
      {payment_members("preview", "private", ok) + ",\"pool_policy_id\":\"x\"", "invalid BTC JSON request"},
      {"\"op\":\"preview\",\"wallet\":\"brelm\",\"height\":3,\"tip\":\"" + chain().tips[3] + "\",\"policy_id\":\"" + kPolicy +
           "\",\"mode\":\"shield\"" + ok,
       "missing BTC private pool policy"},
      {payment_members("preview", "shield", ok).replace(payment_members("preview", "shield", ok).find(kPool), 64, zero),
       "unexpected zero field"},
      {payment_members("preview", "shield", ok).replace(payment_members("preview", "shield", ok).find(kPool), 64,
                                                        std::string(64, 'a')),
       "BTC private pool is inactive or its policy changed"},
      {payment_members("preview", "private", ",\"to\":\"" + to + "\",\"expiry_height\":10"), "missing BTC amount"},
      {payment_members("preview", "private", ",\"units\":0,\"to\":\"" + to + "\",\"expiry_height\":10"), "invalid BTC amount"},
      {payment_members("preview", "private", ",\"units\":2100000000000001,\"to\":\"" + to + "\",\"expiry_height\":10"),
       "invalid BTC amount"},
      {payment_members("preview", "private", ",\"units\":2100000000000000,\"to\":\"" + to +
                                                 "\",\"expiry_height\":10,\"provider\":{\"address\":\"" + to +
                                                 "\",\"sats\":1,\"limit\":1}"),
       "invalid BTC amount"},
      {payment_members("preview", "private", ",\"units\":5,\"expiry_height\":10"), "missing BTC destination"},
      {payment_members("preview", "private", ",\"units\":5,\"to\":\"" + to + "\""), "missing BTC expiry"},
      {payment_members("preview", "private", ",\"units\":5,\"to\":\"" + to + "\",\"expiry_height\":3"),
       "invalid private BTC request fields or expiry"},
      {payment_members("preview", "private", ",\"units\":5,\"to\":\"" + to + "\",\"expiry_height\":500000000"),
       "invalid private BTC request fields or expiry"},
      {payment_members("preview", "private", ",\"units\":5,\"to\":\"" + upper + "\",\"expiry_height\":10"),
       "expected a bRelm PoW shielded address"},
      {payment_members("preview", "private", ",\"units\":5,\"to\":\"brelm1" + std::string(475, 'q') + "\",\"expiry_height\":10"),
       "expected a bRelm PoW shielded address"},
      {payment_members("preview", "shield", ",\"units\":5,\"to\":\"" + tm + "\",\"expiry_height\":10"),
       "expected a bRelm PoW shielded address"},
      {payment_members("preview", "unshield", ",\"units\":5,\"to\":\"" + to + "\",\"expiry_height\":10"),
       "expected a Brelm tm P2PKH address"},
      {payment_members("preview", "private", ok), "insufficient spendable BTC in private pool or too many notes"},
      {payment_members("preview", "unshield", ",\"units\":5,\"to\":\"" + tm + "\",\"expiry_height\":10"),
       "insufficient spendable BTC in private pool or too many notes"},
      {payment_members("preview", "shield", ok), "insufficient spendable BTC or too many inputs"},
      {payment_members("build", "private", ok), "BTC review required before build"},
      {payment_members("preview", "private", ok + ",\"expected_review\":\"" + std::string(64, '1') + "\""),
       "invalid BTC wallet operation"},
  };
  for (const Case& c : cases) {
    const auto run = run_engine({}, request(c.members) + kSeed + chain().stream);
    EXPECT_EQ(run.status, 1) << c.members;
    EXPECT_EQ(run.out, "") << c.members;
    EXPECT_EQ(run.err, c.error + "\n") << c.members;
  }
}

}  // namespace private_payment_process_test
}  // namespace zavi_engine
