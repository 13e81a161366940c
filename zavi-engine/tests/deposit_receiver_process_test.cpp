// The deposit-receiver operations as a caller runs them: the real program, the request line, then the
// 64 raw seed bytes, and the one reply line (or the one-line failure) read back.
#include <gtest/gtest.h>

#include <string>

#include "brelm_zavi/deposit_keys.hpp"
#include "engine_process.hpp"
#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "zavi_engine/deposit_receiver.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/spv.hpp"

namespace zavi_engine {
namespace deposit_receiver_process_test {

using testing::EngineRun;
using testing::run_engine;

// Raw bytes, not hex: seed_of('\x07') is 64 bytes of value 7, sent to the program as they are.
std::string seed_of(char fill) { return std::string(64, fill); }

// The newline ends the request, and the seed must follow it directly. Callers append the seed
// themselves, which lets the refusal tests send it short, long or not at all.
std::string receiver_request(std::uint64_t index) {
  return R"({"op":"private-deposit-receiver","wallet":"brelm","index":)" + std::to_string(index) + "}\n";
}
std::string recognize_request(const std::string& receiver) {
  return R"({"op":"recognize-private-deposit-receiver","wallet":"brelm","receiver":")" + receiver + "\"}\n";
}

// For runs that must succeed: status 0, nothing on stderr and a reply ending in a newline. The
// early return keeps back() from being called on empty output.
platform::json::JsonValue answer(const EngineRun& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(r.out.empty());
  if (r.out.empty()) return {};
  EXPECT_EQ(r.out.back(), '\n');
  auto v = platform::json::parse_json(r.out);
  EXPECT_TRUE(v.ok()) << r.out;
  return v.ok() ? v.value() : platform::json::JsonValue{};
}

// A failure must leave stdout empty, so a caller never sees part of a reply, and must put exactly
// one line on stderr.
void expect_failure(const EngineRun& r, const std::string& text) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, text + "\n");
}

// Starts the program once per call. It gives an empty string when the reply has no receiver, which
// is why callers check for 86 characters before they cut or alter the text.
std::string receiver_at(const std::string& seed, std::uint64_t index) {
  const auto v = answer(run_engine({}, receiver_request(index) + seed));
  const auto* receiver = v.find("receiver");
  return receiver ? receiver->string : std::string();
}

// Computed in the test process through the library, so it is an expected value independent of the
// program's own replies.
std::string private_policy_hex() {
  auto epoch = spv::open_deposit_epoch(*spv::compiled_btc_policy());
  EXPECT_TRUE(epoch.ok() && epoch->has_value());
  return platform::hex_encode(spv::private_deposit_policy_id(**epoch, 0xFFFFFFFFu).value());
}

// Checks three things for each index: the form of the receiver, its equality with the library's
// derivation, and that the program finds the same index again from the receiver and seed.
// 4294967295 is the largest 32-bit index.
TEST(DepositReceiverProcess, ReceiversAtBothEndsOfTheIndexRangeRoundTrip) {
  const std::string seed = seed_of('\x07');
  for (const std::uint64_t index : {0ull, 1ull, 4294967295ull}) {
    SCOPED_TRACE(index);
    const std::string receiver = receiver_at(seed, index);
    // 86 hex digits are 43 bytes: 22 digits of tag followed by 64 digits of public value.
    ASSERT_EQ(receiver.size(), 86u);
    EXPECT_EQ(receiver.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The answer is the library's receiver of the root key bound to the compiled policy record.
    std::array<std::uint8_t, 64> raw{};
    // The same 64 bytes as seed_of('\x07'), in the array form that the library takes.
    raw.fill(0x07);
    const auto root = deposit_receiver::wallet_deposit_root_key(raw, *spv::compiled_btc_policy());
    auto policy = parse_hex32(private_policy_hex());
    ASSERT_TRUE(policy.ok());
    const auto expected = brelm_zavi::deposit_receiver_at(root, policy.value(), static_cast<std::uint32_t>(index));
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(receiver, platform::hex_encode(expected.value()));

    const EngineRun back = run_engine({}, recognize_request(receiver) + seed);
    EXPECT_EQ(back.status, 0) << back.err;
    // Compared as exact text, so spacing and the final newline are part of what is checked.
    EXPECT_EQ(back.out, "{\"index\":" + std::to_string(index) + "}\n");
  }
  EXPECT_NE(receiver_at(seed, 0), receiver_at(seed, 1));
}

TEST(DepositReceiverProcess, ReceiversOfOtherWalletsOrAlteredOnesAreNotRecognised) {
  const std::string mine = seed_of('\x07');
  const std::string other = seed_of('\x08');
  const std::string receiver = receiver_at(other, 5);
  ASSERT_EQ(receiver.size(), 86u);
  std::string altered = receiver_at(mine, 5);
  // Position 85 is the last digit. The choice between '0' and '1' guarantees a real change while
  // the text stays valid lowercase hex, so it is still read as a receiver.
  altered[85] = altered[85] == '0' ? '1' : '0';  // a byte of the public value, the tag unchanged
  // Not recognising a receiver is a normal answer, a null index with status 0, and not a failure.
  for (const std::string& r : {receiver, altered}) {
    SCOPED_TRACE(r);
    const EngineRun run = run_engine({}, recognize_request(r) + mine);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "{\"index\":null}\n");
  }
  // The object form of the wallet reads as well.
  const EngineRun object_wallet = run_engine(
      {}, R"({"receiver":")" + receiver + R"(","wallet":{"brelm":{}},"op":"recognize-private-deposit-receiver"})" "\n" + other);
  // The same receiver that gave null under the first seed gives 5 under its own, so the null came
  // from the seed and not from a bad receiver.
  EXPECT_EQ(object_wallet.out, "{\"index\":5}\n") << object_wallet.err;
}

TEST(DepositReceiverProcess, SeedAndReceiverRefusals) {
  const std::string seed = seed_of('\x07');
  const std::string good = receiver_at(seed, 9);
  ASSERT_EQ(good.size(), 86u);
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Uppercasing changes nothing if the text has only decimal digits, and the uppercase case below
  // would then test a valid receiver.
  ASSERT_NE(upper, good);
  struct Case {
    std::string input;
    std::string error;
  };
  // A seed of 63 bytes and a missing seed give the same error. The receiver cases keep a full
  // seed, so only the text is at fault: uppercase, 84 digits, 88 digits, and a last character that
  // is not hex.
  const Case cases[] = {
      // Reading goes on to the end of input after the seed.
      {receiver_request(0) + seed + "\n", "unexpected trailing seed data"},
      {receiver_request(0) + seed + seed, "unexpected trailing seed data"},
      {recognize_request(good) + seed + "x", "unexpected trailing seed data"},
      {receiver_request(0) + seed.substr(0, 63), "failed to fill whole buffer"},
      {receiver_request(0), "failed to fill whole buffer"},
      {recognize_request(upper) + seed, "noncanonical hexadecimal field"},
      {recognize_request(good.substr(0, 84)) + seed, "noncanonical hexadecimal field"},
      {recognize_request(good + "00") + seed, "noncanonical hexadecimal field"},
      {recognize_request(good.substr(0, 85) + "g") + seed, "noncanonical hexadecimal field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 120));
    expect_failure(run_engine({}, c.input), c.error);
  }
}

// No seed follows this request. The address depends on the receiver and the policy, and any bytes
// after the line are refused.
std::string reserve_request(const std::string& policy, std::uint64_t index, const std::string& receiver) {
  return R"({"op":"reserve-address","policy_id":")" + policy + R"(","index":)" + std::to_string(index) +
         R"(,"receiver":")" + receiver + "\"}\n";
}

TEST(DepositReceiverProcess, ReserveAddressOfAReceiver) {
  const std::string receiver = receiver_at(seed_of('\x07'), 3);
  ASSERT_EQ(receiver.size(), 86u);
  const std::string policy = private_policy_hex();
  const auto first = answer(run_engine({}, reserve_request(policy, 0, receiver)));
  const auto second = answer(run_engine({}, reserve_request(policy, 4294967295ull, receiver)));
  ASSERT_EQ(first.kind, platform::json::JsonValue::Kind::Object);
  // Collected in reply order, so the comparison fixes the order of the members as well as their
  // names.
  std::vector<std::string> names;
  for (const auto& m : first.object) names.push_back(m.first);
  EXPECT_EQ(names, (std::vector<std::string>{"address", "confirmations", "index", "policy_id", "receiver", "script_pubkey"}));
  EXPECT_EQ(first.find("confirmations")->uint, 2u);
  EXPECT_EQ(first.find("index")->uint, 0u);
  EXPECT_EQ(second.find("index")->uint, 4294967295u);
  EXPECT_EQ(first.find("policy_id")->string, policy);
  EXPECT_EQ(first.find("receiver")->string, receiver);
  // The index takes no part in the derivation.
  EXPECT_EQ(first.find("address")->string, second.find("address")->string);
  EXPECT_EQ(first.find("script_pubkey")->string, second.find("script_pubkey")->string);

  // The reserve's own derivation of the same receiver.
  auto epoch = spv::open_deposit_epoch(*spv::compiled_btc_policy());
  ASSERT_TRUE(epoch.ok() && epoch->has_value());
  const auto bytes = deposit_receiver::parse_receiver_hex(receiver).value();
  const auto address = spv::reserve_address_for_receiver(**epoch, bytes);
  ASSERT_TRUE(address.ok());
  EXPECT_EQ(first.find("address")->string, address->address);
  // "bc1q" begins a mainnet version 0 witness address. The script is 68 hex digits, or 34 bytes:
  // 00 for the version, 20 for a push of 32 bytes, then the 32-byte script hash.
  EXPECT_EQ(first.find("address")->string.substr(0, 4), "bc1q");
  const std::string script = first.find("script_pubkey")->string;
  EXPECT_EQ(script.size(), 68u);
  EXPECT_EQ(script.substr(0, 4), "0020");
  EXPECT_EQ(script, platform::hex_encode(address->script_pub_key));

  // Another receiver, another address.
  const auto other = answer(run_engine({}, reserve_request(policy, 0, receiver_at(seed_of('\x08'), 3))));
  // Same policy and index with a receiver from another seed, so the receiver alone accounts for
  // the difference.
  EXPECT_NE(other.find("address")->string, first.find("address")->string);
}

TEST(DepositReceiverProcess, ReserveAddressRefusals) {
  const std::string receiver = receiver_at(seed_of('\x07'), 3);
  ASSERT_EQ(receiver.size(), 86u);
  const std::string policy = private_policy_hex();
  std::string other_policy = policy;
  // Changes one digit but keeps the id valid lowercase hex, so it passes the form check and is
  // refused by the comparison.
  other_policy[0] = other_policy[0] == '0' ? '1' : '0';
  std::string upper_policy = policy;
  for (char& c : upper_policy) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The tag of a real receiver with a public part at or above the field modulus.
  const std::string noncanonical = receiver.substr(0, 22) + std::string(64, 'f');
  struct Case {
    std::string input;
    std::string error;
  };
  // Text of the wrong form is refused as noncanonical before any comparison. The receiver ending
  // in 64 'f' digits has the right length and digits, so it gets past that check and is refused
  // only when the address is derived.
  const Case cases[] = {
      {reserve_request(policy, 0, receiver) + "\n", "unexpected trailing reserve address data"},
      {reserve_request(policy, 0, receiver) + seed_of('\x07'), "unexpected trailing reserve address data"},
      {reserve_request(other_policy, 0, receiver), "unexpected BTC private deposit policy"},
      {reserve_request(upper_policy, 0, receiver), "noncanonical hexadecimal field"},
      {reserve_request(policy.substr(2), 0, receiver), "noncanonical hexadecimal field"},
      {reserve_request(policy, 0, receiver.substr(2)), "noncanonical hexadecimal field"},
      {reserve_request(policy, 0, noncanonical), "BTC SPV v2: Registration"},
      // The policy id is compared before the receiver is read.
      {reserve_request(other_policy, 0, "x"), "unexpected BTC private deposit policy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 200));
    expect_failure(run_engine({}, c.input), c.error);
  }
}

// The request shape is strict: unknown, repeated or missing members, names in another case, and
// indexes that are not plain 32-bit integers all end in the same general error. Even 1.0 is
// refused as an index.
TEST(DepositReceiverProcess, MalformedRecordsFallThroughToTheGeneralReader) {
  const std::string seed = seed_of('\x07');
  const std::string receiver = receiver_at(seed, 0);
  const std::string policy = private_policy_hex();
  const std::string lines[] = {
      R"({"op":"private-deposit-receiver","wallet":"brelm","index":0,"receiver":"00"})",
      R"({"op":"private-deposit-receiver","wallet":"Brelm","index":0})",
      R"({"op":"private-deposit-receiver","wallet":"brelm","index":4294967296})",
      R"({"op":"private-deposit-receiver","wallet":"brelm","index":-1})",
      R"({"op":"private-deposit-receiver","wallet":"brelm","index":1.0})",
      R"({"op":"private-deposit-receiver","wallet":"brelm"})",
      R"({"op":"private-deposit-receiver","op":"private-deposit-receiver","wallet":"brelm","index":0})",
      R"({"op":"recognize-private-deposit-receiver","wallet":"brelm","index":0})",
      R"({"op":"reserve-address","policy_id":")" + policy + R"(","index":0,"receiver":")" + receiver + R"(","extra":1})",
      R"({"op":"reserve-address","policy_id":")" + policy + R"(","index":0,"index":0,"receiver":")" + receiver + R"("})",
      R"(["reserve-address",")" + policy + R"(",0])",
      R"({"op":"Reserve-address","policy_id":")" + policy + R"(","index":0,"receiver":")" + receiver + R"("})",
      R"({"op":"reserve-address","policy_id":")" + policy + R"(","index":0,"receiver":")" + receiver + R"("} x)",
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    // The seed is sent even for the reserve-address lines, and the error is still the one for the
    // request, not the one for trailing data.
    expect_failure(run_engine({}, line + "\n" + seed), "invalid BTC JSON request");
  }
  // The array forms and a trailing "op" read.
  const EngineRun array = run_engine({}, R"(["private-deposit-receiver","brelm",0])" "\n" + seed);
  // In the array form the values stand in a fixed order: operation, wallet, index. The reply must
  // equal the object form's, byte for byte.
  EXPECT_EQ(array.out, "{\"receiver\":\"" + receiver + "\"}\n") << array.err;
  // This line ends in a carriage return and a newline, and the one after it has a space before its
  // newline. Both are accepted, unlike the stray "x" after the object above.
  const EngineRun reserve_array =
      run_engine({}, R"(["reserve-address",")" + policy + R"(",0,")" + receiver + "\"]\r\n");
  EXPECT_EQ(reserve_array.status, 0) << reserve_array.err;
  const EngineRun op_last = run_engine(
      {}, R"({"policy_id":")" + policy + R"(","index":0,"receiver":")" + receiver + R"(","op":"reserve-address"} )" "\n");
  // Equal output shows that the position of "op" and the choice of array or object make no
  // difference to the reply.
  EXPECT_EQ(op_last.out, reserve_array.out) << op_last.err;
}

}  // namespace deposit_receiver_process_test
}  // namespace zavi_engine
