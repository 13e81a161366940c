// One-shot mode as its callers use it: the real program, a request line, the raw seed and the block
// stream written to its standard input, the reply line or the one-line failure read back.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "session_process.hpp"
#include "zavi_engine/one_shot.hpp"

namespace zavi_engine {
namespace one_shot_process_test {

using testing::EngineRun;

// Puts the input first and gives the rest defaults, since nearly every case runs without
// arguments. Each call starts a fresh process, so no case can see state left by another.
EngineRun run_engine_process(const std::string& input, const std::vector<std::string>& args = {}, bool close_output = false) {
  return testing::run_engine(args, input, close_output);
}

// Sixty-four bytes is the exact seed length the seed operations take: SeedOperations shows 63
// refused as too short and 65 as trailing data. Another fill byte gives another seed.
std::string seed_bytes(char fill = '\x01') { return std::string(64, fill); }

// The failure contract callers rely on: status 1, nothing on standard output, and exactly one line
// on standard error. These are EXPECT checks, so a table loop goes on to its next case after a
// mismatch.
void expect_failure(const EngineRun& r, const std::string& text) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, text + "\n");
}

// Taken from the library before main runs, so the requests built below keep naming the current
// policy when its contents change.
const std::string kPolicyId = platform::hex_encode(production_policy_id());

TEST(OneShot, PolicyReportHasTheFixedMembersInNameOrder) {
  const EngineRun r = run_engine_process("{\"op\":\"policy\"}\n");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.back(), '\n');
  auto v = platform::json::parse_json(r.out);
  ASSERT_TRUE(v.ok());
  std::vector<std::string> names;
  for (const auto& m : v->object) names.push_back(m.first);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // The exact count makes an added or dropped member fail here, even one that is not read below.
  EXPECT_EQ(names.size(), 13u);
  EXPECT_EQ(v->find("activation_height")->uint, 1u);
  EXPECT_EQ(v->find("btc_deposit_confirmations")->uint, 2u);
  EXPECT_TRUE(v->find("configured")->boolean);
  EXPECT_EQ(v->find("threshold")->uint, 2u);
  EXPECT_EQ(v->find("version")->uint, 1u);
  EXPECT_EQ(v->find("issuers")->array.size(), 3u);
  EXPECT_EQ(v->find("policy_id")->string, kPolicyId);
  // The leading zeros also pin the byte order: Bitcoin hashes are customarily shown reversed,
  // which puts the zeros demanded by proof of work in front. In internal order they would stand at
  // the end.
  EXPECT_EQ(v->find("bitcoin_genesis")->string.substr(0, 10), "0000000000");
  EXPECT_EQ(v->find("bitcoin_service")->object.size(), 7u);
  EXPECT_EQ(v->find("bitcoin_service")->find("max_message_bytes")->uint, 1001073u);
  // Compact: no white space anywhere in the line.
  EXPECT_EQ(r.out.find(' '), std::string::npos);
}

TEST(OneShot, FramingAndRecordRefusals) {
  // The limit counts the line feed. The request is 15 bytes, so 15 + (kMaxRequestLine - 16) spaces
  // + 1 line feed is exactly kMaxRequestLine. The refused case in the table has one space more.
  const std::string big_ok = "{\"op\":\"policy\"}" + std::string(kMaxRequestLine - 1 - 15, ' ') + "\n";
  struct Case {
    std::string input;
    const char* error;  // null: answers with status 0
  };
  // Framing comes first, then the record, then rules of single operations. A carriage return
  // passes because JSON treats it as white space, and a null height counts as absent. An operation
  // may also be spelled as an object with a null value. 4294967296 is 2^32, one past the 32-bit
  // range of height. The pool policy is refused for the public policy report and for a transfer,
  // while private-balance gets as far as its missing height.
  const Case cases[] = {
      {"", "missing or excessive input line"},
      {"{\"op\":\"policy\"}", "missing or excessive input line"},  // no final line feed
      {"{\"op\":\"policy\"}\r\n", nullptr},
      {big_ok, nullptr},
      {"{\"op\":\"policy\"}" + std::string(kMaxRequestLine - 15, ' ') + "\n", "missing or excessive input line"},
      {"{\"op\":\"policy\",\"height\":null}\n", nullptr},
      {"{\"op\":{\"policy\":null}}\n", nullptr},
      {"{\"op\":\"policy\",\"extra\":1}\n", "invalid BTC JSON request"},
      {"{\"op\":\"POLICY\"}\n", "invalid BTC JSON request"},
      {"{}\n", "invalid BTC JSON request"},
      {"{\"op\":\"policy\"} x\n", "invalid BTC JSON request"},
      {"{\"op\":\"policy\",\"op\":\"policy\"}\n", "invalid BTC JSON request"},
      {"{\"op\":\"preview\",\"height\":4294967296}\n", "invalid BTC JSON request"},
      {"{\"op\":\"preview\",\"height\":-1}\n", "invalid BTC JSON request"},
      {"{\"op\":\"preview\",\"height\":1.0}\n", "invalid BTC JSON request"},
      {"{\"op\":\"preview\",\"mode\":\"Transfer\"}\n", "invalid BTC JSON request"},
      {"{\"op\":\"preview\",\"provider\":{\"address\":\"a\",\"sats\":1}}\n", "invalid BTC JSON request"},
      {"{\"op\":\"preview\",\"provider\":{\"address\":\"a\",\"sats\":1,\"limit\":2,\"x\":0}}\n", "invalid BTC JSON request"},
      {"{\"wallet\":\"brelm\",\"op\":\"light-view-session\",\"x\":1}\n", "invalid BTC JSON request"},
      {"{\"wallet\":\"brelm\",\"op\":\"wallet-session\"}\nmore", "unexpected pipelined wallet data"},
      {"{\"op\":\"policy\",\"script\":" + std::string(200, '[') + std::string(200, ']') + "}\n", "invalid BTC JSON request"},
      {"{\"op\":\"policy\",\"pool_policy_id\":\"x\"}\n", "unexpected private pool policy"},
      {"{\"op\":\"private-balance\",\"pool_policy_id\":\"x\"}\n", "missing Brelm height"},
      {"{\"op\":\"preview\",\"mode\":\"transfer\",\"pool_policy_id\":\"x\"}\n", "unexpected private pool policy"},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters because two of the inputs are about kMaxRequestLine bytes long.
    SCOPED_TRACE(c.input.substr(0, 80));
    const EngineRun r = run_engine_process(c.input);
    if (c.error) {
      expect_failure(r, c.error);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      // The 21 characters are the whole opening {"activation_height":, the first member in name
      // order, which is enough to recognise a policy report.
      EXPECT_EQ(r.out.substr(0, 21), "{\"activation_height\":");
    }
  }
}

TEST(OneShot, ModeSelectionAndAClosedOutput) {
  // Only the exact first argument "light" selects light mode; further arguments are ignored.
  const EngineRun upper = run_engine_process("{\"op\":\"policy\"}\n", {"LIGHT"});
  EXPECT_EQ(upper.status, 0) << upper.err;
  EXPECT_EQ(upper.out.substr(0, 21), "{\"activation_height\":");
  // Empty input tells the two modes apart: light mode ends with status 0, while one-shot mode, as
  // with "other" below, fails for want of a request line.
  const EngineRun light = run_engine_process("", {"light", "extra"});
  EXPECT_EQ(light.status, 0) << light.err;  // light mode: end of input is success
  EXPECT_EQ(light.out, "");
  expect_failure(run_engine_process("", {"other"}), "missing or excessive input line");

  // The program must outlive the failed write and report it. A process killed by SIGPIPE would
  // leave no text on standard error. The message is searched, not compared whole, so
  // expect_failure does not fit.
  const EngineRun closed = run_engine_process("{\"op\":\"policy\"}\n", {}, true);
  EXPECT_EQ(closed.status, 1);
  EXPECT_NE(closed.err.find("Broken pipe"), std::string::npos) << closed.err;
}

TEST(OneShot, HelpIsOneShotModeAndReadsOnlyTheRequestLine) {
  // "--help" is not an option: like any first argument but "light" it runs one-shot mode, which answers
  // its one request line and ends while its input is still open.
  for (const char* arg : {"--help", "-h"}) {
    // The input is kept open on purpose: run_engine_process would hand over a complete input and
    // could not show that the program stops by itself after one line.
    testing::EngineProcess engine({arg});
    ASSERT_TRUE(engine.send("{\"op\":\"policy\"}\n"));
    // The time limit turns a program that waits for more input into a failed test instead of a
    // hanging one.
    const auto reply = engine.line_within(std::chrono::seconds(30));
    ASSERT_TRUE(reply.has_value()) << arg << ": no answer";
    EXPECT_EQ(reply->substr(0, 21), "{\"activation_height\":") << arg;
    // An empty string that is present means the output has ended, whereas no value means the time
    // ran out. This has to come before finish(), so that the ending is the program's own doing.
    EXPECT_EQ(engine.line_within(std::chrono::seconds(30)), std::optional<std::string>("")) << arg << ": still running";
    const auto ending = engine.finish();
    EXPECT_EQ(ending.status, 0) << ending.err;
  }
  expect_failure(run_engine_process("", {"--help"}), "missing or excessive input line");
}

TEST(OneShot, SeedOperations) {
  const std::string fee = "{\"op\":\"fee-address\",\"wallet\":\"brelm\"}\n";
  const std::string view = "{\"op\":\"view-addresses\",\"wallet\":\"brelm\"}\n";
  // One byte short, one byte over, then a whole second seed: the length is checked exactly in both
  // directions.
  expect_failure(run_engine_process(fee + std::string(63, '\x01')), "failed to fill whole buffer");
  expect_failure(run_engine_process(fee + seed_bytes() + "x"), "unexpected trailing seed data");
  expect_failure(run_engine_process(view + seed_bytes() + seed_bytes()), "unexpected trailing seed data");
  expect_failure(run_engine_process("{\"op\":\"fee-address\",\"wallet\":\"Brelm\"}\n" + seed_bytes()),
                 "expected bRelm Wallet seed");
  // No seed follows, yet the wallet is what gets refused, so that check comes before the seed is
  // read. The name is also case-sensitive, as "Brelm" above shows.
  expect_failure(run_engine_process("{\"op\":\"fee-address\"}\n"), "expected bRelm Wallet seed");
  // Here the order is the other way round: with a full seed the provider is refused, but with ten
  // bytes the short seed is reported first.
  expect_failure(run_engine_process("{\"op\":\"provide-fee\"}\n" + seed_bytes()), "provider requires local wallet");
  expect_failure(run_engine_process("{\"op\":\"provide-fee\"}\n" + std::string(10, '\x01')), "failed to fill whole buffer");

  const EngineRun f = run_engine_process(fee + seed_bytes());
  ASSERT_EQ(f.status, 0) << f.err;
  auto fv = platform::json::parse_json(f.out);
  ASSERT_TRUE(fv.ok());
  ASSERT_EQ(fv->object.size(), 1u);
  const std::string receiver = fv->find("fee_brelm_harvenel")->string;
  EXPECT_EQ(receiver.substr(0, 6), "brelm1");

  const EngineRun v = run_engine_process(view + seed_bytes());
  ASSERT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.out.substr(0, 13), "{\"receivers\":");
  auto vv = platform::json::parse_json(v.out);
  ASSERT_TRUE(vv.ok());
  // Both operations must derive the same shielded receiver from the same seed.
  EXPECT_EQ(vv->find("shielded")->string, receiver);
  // The same 64 bytes of 1 that seed_bytes() sends, derived in process, so the addresses printed
  // by the program are checked against the library. The order counts: owner 1 first, then owner 2.
  auto owners = derive_owner_keys(std::vector<std::uint8_t>(64, 1));
  ASSERT_TRUE(owners.ok());
  const auto& receivers = vv->find("receivers")->array;
  ASSERT_EQ(receivers.size(), 2u);
  EXPECT_EQ(receivers[0].string, tm_address(owners.value()[0].hash));
  EXPECT_EQ(receivers[1].string, tm_address(owners.value()[1].hash));
  // Another seed, other addresses.
  const EngineRun other = run_engine_process(view + seed_bytes('\x02'));
  ASSERT_EQ(other.status, 0);
  EXPECT_NE(other.out, v.out);
}

// ---- the block stream ----

using Chain = testing::TestChain;
// tips has one entry more than blocks: tips[n] is the tip once blocks[0] to blocks[n - 1] have
// been read. A request for height n therefore names tips[n] and needs n blocks.
const auto build_chain = testing::build_test_chain;

// A binary item is the marker byte F0, the length as four bytes with the lowest first, then the
// raw block. A block of 300 bytes (0x12C) starts F0 2C 01 00 00. F0 is no ASCII hex digit, so the
// first byte tells a frame from a text line.
std::string frame(const std::vector<std::uint8_t>& block) {
  std::string f(1, '\xF0');
  const auto n = static_cast<std::uint32_t>(block.size());
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>(n >> (8 * i)));
  f.append(block.begin(), block.end());
  return f;
}

std::string text_item(const std::vector<std::uint8_t>& block) { return platform::hex_encode(block) + "\n"; }

// Only the height, the tip and the members in extra vary; extra must bring its own leading comma.
// The expiry is ten above the height, inside the accepted range, so a scan that succeeds goes on
// to the search for funds.
std::string preview_line(std::uint32_t height, const std::string& tip, const std::string& extra = "") {
  return "{\"op\":\"preview\",\"wallet\":\"brelm\",\"mode\":\"transfer\",\"policy_id\":\"" + kPolicyId +
         "\",\"height\":" + std::to_string(height) + ",\"tip\":\"" + tip + "\"" + extra +
         ",\"units\":5,\"to\":\"" + tm_address(KeyHash{1}) + "\",\"expiry_height\":" + std::to_string(height + 10) +
         "}\n";
}

TEST(OneShot, BlockStreamScan) {
  const Chain c = build_chain(3);
  const std::string seed = seed_bytes();
  // Mixed text lines and binary frames: the scan reaches the tip and the transfer then finds no funds.
  const std::string good = text_item(c.blocks[0]) + frame(c.blocks[1]) + platform::hex_encode(c.blocks[2]);
  std::string upper = text_item(c.blocks[0]);
  // Block text may use either case, unlike the hex fields of the request. The cast to unsigned
  // char is needed because toupper is undefined for negative values.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string bad_char = text_item(c.blocks[0]);
  // The refusal counts positions from zero, hence position 6 in the expected text.
  bad_char[6] = 'x';
  std::string broken_merkle = text_item(c.blocks[0]);
  // Two digits stand for one byte, so digit 72 is the high half of byte 36, where the Merkle root
  // starts after a 4-byte version and a 32-byte previous hash. Swapping 0 and 1 always changes the
  // value and keeps it valid hex.
  broken_merkle[2 * 36] = broken_merkle[2 * 36] == '0' ? '1' : '0';
  struct Case {
    std::string name;
    std::string line;
    std::string stream;
    std::string error;
  };
  // A scan that succeeds shows itself by the transfer's later refusal for lack of funds. The
  // carriage return is reported as an odd digit count because the length is checked before the
  // characters. The short frame announces 16 bytes and brings none; its string needs the explicit
  // length 5, since it contains zero bytes.
  const Case cases[] = {
      {"mixed items", preview_line(3, c.tips[3]), good + "\n", "insufficient spendable BTC or too many inputs"},
      {"upper-case digits", preview_line(1, c.tips[1]), upper, "insufficient spendable BTC or too many inputs"},
      {"one block short", preview_line(3, c.tips[3]), text_item(c.blocks[0]) + frame(c.blocks[1]),
       "missing or excessive input line"},
      {"wrong target tip", preview_line(2, c.tips[3]), text_item(c.blocks[0]) + frame(c.blocks[1]),
       "unexpected Brelm tip"},
      {"skipped block", preview_line(2, c.tips[3]), text_item(c.blocks[0]) + text_item(c.blocks[2]),
       "active branch changed while reading blocks"},
      {"carriage return", preview_line(1, c.tips[1]), platform::hex_encode(c.blocks[0]) + "\r\n", "Odd number of digits"},
      {"bad digit", preview_line(1, c.tips[1]), bad_char, "Invalid character 'x' at position 6"},
      {"empty line", preview_line(1, c.tips[1]), "\n", "failed to fill whole buffer"},
      {"bad merkle root", preview_line(1, c.tips[1]), broken_merkle, "transactions do not match the bRelm block header"},
      {"short frame", preview_line(1, c.tips[1]), std::string("\xF0\x10\x00\x00\x00", 5), "invalid private scan frame"},
      {"trailing block bytes", preview_line(1, c.tips[1]), text_item([&] {
         // The block stays valid and one byte is left over, so it is the check after parsing that
         // refuses it.
         auto b = c.blocks[0];
         b.push_back(0);
         return b;
       }()),
       "trailing bytes after block"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The order on standard input is fixed: request line, seed, then blocks.
    expect_failure(run_engine_process(k.line + seed + k.stream), k.error);
  }
}

TEST(OneShot, PreviewAndBuildGate) {
  const Chain c = build_chain(1);
  const std::string tip = c.tips[1];
  // It has the form of a review identifier but matches no real one. Dropping a digit leaves 63,
  // which makes it noncanonical.
  const std::string review(64, 'a');
  auto line = [&](const std::string& body) { return "{" + body + "}\n"; };
  // Leaves out the operation and the height, so each case can supply its own or omit them.
  const std::string base = "\"wallet\":\"brelm\",\"mode\":\"transfer\",\"policy_id\":\"" + kPolicyId + "\",\"tip\":\"" + tip + "\"";
  struct Case {
    std::string line;
    std::string error;
  };
  // Each request meets the checks before its own and fails at the one named. Height 4294967295 has
  // no successor in 32 bits and gets its own text, while 499999999 is refused because the next
  // height would be 500000000. Height 0 lies below the activation height of 1.
  const Case cases[] = {
      {line("\"op\":\"preview\",\"mode\":\"transfer\""), "BTC build requires an unlocked bRelm Wallet session"},
      {line("\"op\":\"preview\",\"wallet\":\"brelm\""), "missing BTC policy id"},
      {line("\"op\":\"preview\",\"wallet\":\"brelm\",\"policy_id\":\"" + std::string(64, 'A') + "\""),
       "noncanonical hexadecimal field"},
      {line("\"op\":\"preview\"," + base), "missing active Brelm height"},
      {line("\"op\":\"preview\"," + base + ",\"height\":4294967295"), "Brelm height overflow"},
      {line("\"op\":\"preview\",\"wallet\":\"brelm\",\"policy_id\":\"" + kPolicyId + "\",\"height\":1"),
       "missing active Brelm tip"},
      {line("\"op\":\"preview\",\"wallet\":\"brelm\",\"policy_id\":\"" + kPolicyId + "\",\"height\":1,\"tip\":\"" +
            std::string(64, '0') + "\""),
       "unexpected zero field"},
      {line("\"op\":\"preview\"," + base + ",\"height\":0"), "BTC is not active for this Brelm snapshot"},
      {line("\"op\":\"preview\"," + base + ",\"height\":499999999"), "BTC is not active for this Brelm snapshot"},
      {line("\"op\":\"preview\"," + base + ",\"height\":1,\"expected_review\":\"" + review + "\""),
       "invalid BTC wallet operation"},
      {line("\"op\":\"build\"," + base + ",\"height\":1"), "BTC review required before build"},
      {line("\"op\":\"build\"," + base + ",\"height\":1,\"expected_review\":\"" + review.substr(1) + "\""),
       "noncanonical hexadecimal field"},
      {line("\"op\":\"preview\",\"wallet\":\"brelm\",\"policy_id\":\"" + kPolicyId + "\",\"tip\":\"" + tip +
            "\",\"height\":1"),
       "missing BTC wallet mode"},
      {line("\"op\":\"preview\",\"wallet\":\"brelm\",\"mode\":\"transfer\",\"policy_id\":\"" + std::string(64, '1') +
            "\",\"tip\":\"" + tip + "\",\"height\":1"),
       "BTC policy changed or request contains an unexpected proof"},
      {line("\"op\":\"preview\"," + base + ",\"height\":1,\"relay_payload\":\"x\""),
       "BTC policy changed or request contains an unexpected proof"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.line);
    // No seed follows: every refusal above comes before the seed is read.
    expect_failure(run_engine_process(k.line), k.error);
  }
  // Height 499,999,998 passes the boundary check and reaches the seed.
  expect_failure(run_engine_process(line("\"op\":\"preview\"," + base + ",\"height\":499999998")),
                 "failed to fill whole buffer");

  // The transfer's own checks run after the scan, in order.
  const std::string stream = seed_bytes() + text_item(c.blocks[0]);
  const std::string head = "\"op\":\"preview\"," + base + ",\"height\":1";
  const std::string to = ",\"to\":\"" + tm_address(KeyHash{1}) + "\"";
  // The largest amount is 21,000,000 coins of 100,000,000 units, or 2100000000000000: that value
  // gets as far as the missing destination, and one more is refused. At height 1 an expiry of 1
  // has already passed, while 2 is accepted. A provider's sats at that maximum beside 5 units are
  // refused as an amount, before any search for funds.
  const Case transfer[] = {
      {line(head), "missing BTC amount"},
      {line(head + ",\"units\":0"), "invalid BTC amount"},
      {line(head + ",\"units\":2100000000000001"), "invalid BTC amount"},
      {line(head + ",\"units\":2100000000000000"), "missing BTC destination"},
      {line(head + ",\"units\":5" + to), "missing BTC expiry"},
      {line(head + ",\"units\":5" + to + ",\"expiry_height\":1"), "BTC request is expired or too far in the future"},
      {line(head + ",\"units\":5" + to + ",\"expiry_height\":500000000"), "BTC request is expired or too far in the future"},
      {line(head + ",\"units\":5" + to + ",\"expiry_height\":2,\"provider\":{\"address\":\"x\",\"sats\":2100000000000000,\"limit\":1}"),
       "invalid BTC amount"},
      {line(head + ",\"units\":5" + to + ",\"expiry_height\":2"), "insufficient spendable BTC or too many inputs"},
  };
  for (const auto& k : transfer) {
    SCOPED_TRACE(k.line);
    expect_failure(run_engine_process(k.line + stream), k.error);
  }
}

}  // namespace one_shot_process_test
}  // namespace zavi_engine
