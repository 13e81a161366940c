// The light rules checked one by one, in process: compact targets, work, medians, the Merkle root,
// the public input list and the request reader's texts.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "platform/build_paths/build_paths.hpp"
#include "platform/clock.hpp"
#include "platform/hex.hpp"
#include "zavi_engine/light.hpp"
#include "zavi_engine/public_inputs.hpp"

namespace zavi_engine::light {
namespace light_rules_test {

using platform::U256;

// Accepted and refused encodings share one table, and an accepted value must also survive the trip
// back through target_to_compact. The encoding is a size byte over a 23-bit mantissa with a sign
// bit between them, so 0x200fffff means 0x0fffff shifted left by 8 * (0x20 - 3) = 232 bits.
TEST(CompactTarget, TableOfCompactValues) {
  struct Case {
    std::uint32_t bits;
    const char* error;  // null: accepted
  };
  // Two kinds of refusal are kept apart. A malformed encoding gets the first text; one that
  // decodes to zero or to more than the limit gets the second. 0x20100000 has a mantissa just one
  // above 0x0fffff at the same size, and 0x01000001 shifts right by 16 bits, which leaves nothing
  // of the 1.
  const Case cases[] = {
      {0x1d800000, "invalid compact Brelm difficulty"},           // sign bit
      {0x21000001, "invalid compact Brelm difficulty"},           // exponent too large
      {0x1d000000, "invalid compact Brelm difficulty"},           // zero mantissa
      {0x20100000, "Brelm target outside the production limit"},  // just above the limit
      {0x01000001, "Brelm target outside the production limit"},  // shifts to zero
      {0x200fffff, nullptr},
      {0x1f7fffff, nullptr},
      {0x1d00ffff, nullptr},
  };
  for (const auto& c : cases) {
    auto t = compact_to_target(c.bits);
    if (c.error) {
      ASSERT_FALSE(t.ok()) << std::hex << c.bits;
      EXPECT_EQ(t.error().message(), c.error) << std::hex << c.bits;
    } else {
      ASSERT_TRUE(t.ok()) << std::hex << c.bits;
      // Encoding the decoded target must give the same bits. This holds for these rows because
      // their mantissas are already in the shortest form the encoder produces.
      EXPECT_EQ(target_to_compact(t.value()), c.bits) << std::hex << c.bits;
    }
  }
  // The limit is pinned to its compact form here, so the later tests can use production_limit()
  // and 0x200fffff interchangeably.
  EXPECT_EQ(compact_to_target(0x200fffff).value(), production_limit());
}

// A mantissa whose top bit is set would read as negative, so the encoder moves it down one byte
// and raises the size by one. For 0x80 the mantissa would be 0x800000 with size 1; it becomes
// 0x008000 with size 2. 0x123456 has that bit clear and keeps size 3.
TEST(CompactTarget, EncodingShiftsAHighMantissaBit) {
  EXPECT_EQ(target_to_compact(U256(0x80)), 0x02008000u);
  // Zero can be encoded but not read back, since compact_to_target refuses a zero mantissa.
  EXPECT_EQ(target_to_compact(U256(0)), 0x01000000u);
  EXPECT_EQ(target_to_compact(U256(0x123456)), 0x03123456u);
}

// The expected values agree with 2^256 / (target + 1), rounded down. At the limit that is just
// over 2^24 / 0x0fffff, hence 16. The largest target is the edge case: neither 2^256 nor target +
// 1 fits in 256 bits there, yet the answer must be 1.
TEST(Work, AtTheLimitAndAtExtremes) {
  EXPECT_EQ(header_work(production_limit()).to_decimal(), "16");
  EXPECT_EQ(header_work(U256(1)), U256(1) << 255);
  EXPECT_EQ(header_work(U256::max()), U256(1));
}

// The comparison is inclusive and reads the hash as a little-endian number. Targets one above,
// equal to and one below 0x1234 pin the boundary.
TEST(ProofOfWork, HashEqualToTargetPasses) {
  Bytes32 hash{};
  hash[0] = 0x34;  // little-endian: the number 0x1234
  hash[1] = 0x12;
  EXPECT_TRUE(hash_meets_target(hash, U256(0x1234)));
  EXPECT_TRUE(hash_meets_target(hash, U256(0x1235)));
  EXPECT_FALSE(hash_meets_target(hash, U256(0x1233)));
}

// Entries go in the order given, oldest first. Every target is the production limit, so results
// computed from such a window differ only through its times.
HeaderWindow window_of_times(std::initializer_list<std::uint32_t> times) {
  HeaderWindow w;
  for (auto t : times) {
    WindowEntry e;
    e.header.time = t;
    e.target = production_limit();
    w.push_back(e);
  }
  return w;
}

// The median is the element at index count / 2 of the sorted times, taken over at most 11 entries.
// In the twelve-entry case, counting the 100 as well would move the answer from 6 to 7.
TEST(MedianTime, UpperMiddleAndSkip) {
  EXPECT_EQ(window_median_time(window_of_times({5}), 0), 5u);
  EXPECT_EQ(window_median_time(window_of_times({1, 9}), 0), 9u);  // even count: the upper middle
  EXPECT_EQ(window_median_time(window_of_times({3, 1, 2}), 0), 2u);
  // Only the newest 11 count: the 100 before them are passed over.
  EXPECT_EQ(window_median_time(window_of_times({100, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), 0), 6u);
  // The second argument drops entries from the newest end before the median is taken. Skipping 1
  // and 2 leaves 7 and 8, whose upper middle is 8.
  EXPECT_EQ(window_median_time(window_of_times({7, 8, 1, 2}), 2), 8u);
}

TEST(ExpectedBits, ShortWindowUsesGenesisTimeAndTheLimit) {
  // One entry: no time has passed, so the damped timespan is clamped to its minimum.
  const auto one = window_of_times({1000});
  // The minimum timespan is 2142 against a nominal 2550, which lowers the target by 16%. The
  // division must come first: the limit is close to 2^252, so multiplying it by 2142 beforehand
  // would overflow 256 bits.
  const U256 lower = (production_limit() / U256(2550)) * U256(2142);
  EXPECT_EQ(expected_bits(one, 1, 1000, production_limit()), target_to_compact(lower));
  // A slow chain is capped at the limit.
  const auto two = window_of_times({1000, 9000});
  // The two entries lie 8000 seconds apart, which would call for an easier target than the limit.
  // The result stays at 0x200fffff, a value compact_to_target still accepts.
  EXPECT_EQ(expected_bits(two, 2, 9000, production_limit()), 0x200fffffu);
}

// Pairing an odd last entry with itself means {a, b, c} and {a, b, c, c} hash to the same root.
// Equal neighbours in a pair are therefore refused, or two different lists could claim one root.
TEST(MerkleRoot, SingleOddAndMutated) {
  Bytes32 a{}, b{}, c{};
  a[0] = 1;
  b[0] = 2;
  c[0] = 3;
  // A single entry is its own root, with no hashing.
  EXPECT_EQ(transaction_merkle_root({a}).value(), a);
  EXPECT_EQ(transaction_merkle_root({}).error().message(), "empty Brelm transaction Merkle tree");
  // No two neighbouring leaves are equal here. The repeat shows only one level up, where both
  // nodes are the hash of a and b, so the check has to run on inner levels too.
  EXPECT_EQ(transaction_merkle_root({a, b, a, b}).error().message(), "mutated Brelm transaction Merkle tree");
  EXPECT_EQ(transaction_merkle_root({a, a}).error().message(), "mutated Brelm transaction Merkle tree");
  // An odd last entry pairs with itself, which is not a mutation.
  EXPECT_TRUE(transaction_merkle_root({a, b, c}).ok());
}

// An absent list and an empty one both render as an empty array. Otherwise the entries keep their
// input order.
TEST(PublicInputs, OrderRenderingAndAbsence) {
  EXPECT_TRUE(public_input_entries(std::nullopt).array.empty());
  EXPECT_TRUE(public_input_entries(std::vector<PublicInput>{}).array.empty());
  PublicInput in;
  // Ascending bytes make the direction visible: the text starts with 1f, so a txid is written in
  // reverse of its stored order.
  for (int i = 0; i < 32; ++i) in.txid[i] = static_cast<std::uint8_t>(i);
  in.vout = 1;
  PublicInput max = in;
  // The largest index must print as 4294967295, not as a negative number.
  max.vout = 0xFFFFFFFFu;
  platform::json::JsonWriter w;
  w.sorted_value(public_input_entries(std::vector<PublicInput>{in, max}));
  EXPECT_EQ(w.str(),
            "[{\"txid\":\"1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100\",\"vout\":1},"
            "{\"txid\":\"1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100\",\"vout\":4294967295}]");
}

TEST(Request, ReaderTexts) {
  struct Case {
    const char* line;
    const char* error;
  };
  // Field errors carry the column of the object's closing brace, not of the field: `{}` fails at
  // column 2. Trailing characters are reported where they stand, so the x after a 31-character
  // object and a space is at column 33.
  const Case cases[] = {
      {"{}", "missing field `op` at line 1 column 2"},
      {R"({"op":"nope"})",
       "unknown variant `nope`, expected one of `packheaders`, `unpackheaders`, `headers`, `block`, `txinventory`, "
       "`match` at line 1 column 13"},
      {R"({"op":"txinventory","raw":"00","id":1})", "unknown field `id`, expected `raw` at line 1 column 38"},
      {R"({"op":"block","raw":"00"})", "missing field `details` at line 1 column 25"},
      {R"({"op":"headers","height":-1,"context":[],"headers":[]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 54"},
      {R"({"op":"match","hash":"","filter":"","scripts":[],"outpoints":[{"txid":"","vout":1,"x":2}]})",
       "unknown field `x`, expected `txid` or `vout` at line 1 column 90"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {R"({"op":"txinventory","raw":"00"} x)", "trailing characters at line 1 column 33"},
  };
  for (const auto& c : cases) {
    auto r = parse_light_request(c.line);
    ASSERT_FALSE(r.ok()) << c.line;
    EXPECT_EQ(r.error().message(), c.error) << c.line;
  }
  // The keys come in a different order, with op in the middle, and the line ends in a newline.
  // Leaving out compact_header means false, whereas a missing details is an error.
  auto block = parse_light_request("{\"details\":true,\"op\":\"block\",\"raw\":\"ab\"}\n");
  ASSERT_TRUE(block.ok()) << block.error().message();
  EXPECT_FALSE(block->compact_header);
}

// The handler answers each refusal as its own kind; the text is the one the answer line carries.
TEST(Request, HandlerRefusalKinds) {
  // A well-formed hash lets the match cases get past the hexadecimal check and fail on the filter
  // or script instead.
  const std::string hash(64, 'a');
  const std::string match = R"({"op":"match","hash":")" + hash + R"(","outpoints":[],)";
  struct Case {
    std::string line;
    std::string_view kind;
    const char* error;
  };
  const Case cases[] = {
      {"{}", "Request", "missing field `op` at line 1 column 2"},
      {"[", "Request", "EOF while parsing a list at line 1 column 1"},
      {R"({"op":"packheaders","headers":[]})", "CompactRange", "invalid compact range"},
      {R"({"op":"packheaders","headers":["zz"]})", "Hex", "Invalid character 'z' at position 0"},
      {R"({"op":"packheaders","headers":["00"]})", "PackInput", "invalid header"},
      {R"({"op":"unpackheaders","headers":["00ff"]})", "CompactProof", "invalid compact proof"},
      {R"({"op":"headers","height":1,"context":[],"headers":["00"]})", "Header", "invalid light header range"},
      {R"({"op":"block","raw":"00","details":false})", "BlockSize", "invalid light block size"},
      {R"({"op":"txinventory","raw":""})", "TransactionSize", "invalid transaction size"},
      {R"({"op":"txinventory","raw":"0"})", "Hex", "Odd number of digits"},
      {R"({"op":"match","hash":"AA","filter":"","scripts":[],"outpoints":[]})", "HexField",
       "noncanonical hexadecimal field"},
      {match + R"("filter":"000","scripts":[]})", "FilterSize", "invalid light filter size"},
      {match + R"("filter":"0000000200000001","scripts":[]})", "FilterOrder", "invalid light filter order"},
      {match + R"("filter":"","scripts":[")" + std::string(50, '0') + R"("]})", "ScriptNotP2pkh",
       "expected public P2PKH script"},
  };
  for (const auto& c : cases) {
    auto r = handle_light_request(c.line);
    ASSERT_FALSE(r.ok()) << c.line;
    // Kind and text are both checked because different kinds could otherwise hide behind a similar
    // message.
    EXPECT_EQ(r.error().name(), c.kind) << c.line;
    EXPECT_EQ(r.error().message(), c.error) << c.line;
  }
  // A field refusal is the reader's data error at the end of the object, the same as the reader's own.
  auto field = handle_light_request(R"({"op":"txinventory"})");
  ASSERT_FALSE(field.ok());
  // The pointer is null when the error holds another kind, so it is asserted before being
  // dereferenced.
  const auto* request = field.error().get_if<light_error::Request>();
  ASSERT_NE(request, nullptr);
  EXPECT_TRUE(request->error.is<platform::json_error::Data>());
  EXPECT_EQ(request->error.message(), parse_light_request(R"({"op":"txinventory"})").error().message());
}

// The relayed-shape refusals are texts wallets match on; each rule keeps its own.
TEST(Inventory, ShapeTexts) {
  using light_error::ShapeFault;
  const std::pair<ShapeFault, const char*> cases[] = {
      {ShapeFault::ServiceCarrierScript, "invalid service carrier script"},
      {ShapeFault::BitcoinHeaders, "invalid Bitcoin headers"},
      {ShapeFault::NotDepositProof, "expected a Bitcoin deposit proof"},
      {ShapeFault::DepositEncoding, "invalid Bitcoin deposit encoding"},
      {ShapeFault::IneligibleServiceCarrier, "ineligible service carrier"},
      {ShapeFault::BtcPoolCarrier, "invalid BTC pool carrier"},
      {ShapeFault::UnexpectedBtcCarrier, "unexpected BTC payment carrier"},
      {ShapeFault::BtcTransferCarrier, "invalid BTC transfer carrier"},
      {ShapeFault::PaymentSize, "invalid wallet payment size"},
      {ShapeFault::MissingTransparent, "missing transparent bundle"},
      {ShapeFault::NotSpending, "expected a spending transaction"},
      {ShapeFault::TransactionVersion, "unsupported transaction version"},
      {ShapeFault::HarvenelShape, "invalid Harvenel payment shape"},
      {ShapeFault::MissingFee, "private BRELM payment is missing its fee"},
      {ShapeFault::TransparentPoolShape, "invalid transparent pool payment shape"},
      {ShapeFault::BtcCarrier, "invalid BTC carrier"},
      {ShapeFault::BrelmPoolPayment, "invalid BRELM pool payment"},
  };
  for (const auto& [fault, text] : cases) {
    const LightError e = light_error::Shape{fault};
    EXPECT_EQ(e.message(), text);
    // The debug form wraps the same text in the kind's name and quotes, while message() returns it
    // bare.
    EXPECT_EQ(e.debug(), "Shape(\"" + std::string(text) + "\")");
  }
}

// Wrong case and wrong length give the same text. 62 digits are one byte short of 32 bytes, and 48
// are one byte short of 25.
TEST(FixedHex, StrictLowerCaseOfExactLength) {
  EXPECT_TRUE(parse_hex32(std::string(64, 'a')).ok());
  EXPECT_EQ(parse_hex32(std::string(64, 'A')).error().message(), "noncanonical hexadecimal field");
  EXPECT_EQ(parse_hex32(std::string(62, 'a')).error().message(), "noncanonical hexadecimal field");
  EXPECT_EQ(parse_hex25(std::string(48, '0')).error().message(), "noncanonical hexadecimal field");
}

}  // namespace light_rules_test
}  // namespace zavi_engine::light

namespace zavi_engine::light {
namespace light_rules_test {

// The position of a line is the height of its header. A file that cannot be opened yields an empty
// list, so a caller must check the size before indexing.
std::vector<std::string> fixture_chain() {
  std::ifstream f(platform::build_paths::source_dir() / "zavi-engine/tests/fixtures/light_chain.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

platform::Clock::wall_time wall_at(std::int64_t seconds) {
  return platform::Clock::wall_time(std::chrono::seconds(seconds));
}

TEST(LightClock, FutureLimitAgainstAPinnedClock) {
  const auto chain = fixture_chain();
  ASSERT_EQ(chain.size(), 25u);
  // The context for height 5 is heights 0 to 4, one header for each height below it.
  const std::vector<std::string> ctx(chain.begin(), chain.begin() + 5);
  const auto header = parse_light_header(decode_raw_header(chain[5]).value()).value();
  platform::ManualClock clock({}, wall_at(0));
  // Exactly 7200 s ahead of the clock passes; 7201 s fails.
  clock.set_wall(wall_at(std::int64_t{header.time} - 7200));
  EXPECT_TRUE(check_light_headers(5, ctx, {chain[5]}, clock).ok());
  clock.set_wall(wall_at(std::int64_t{header.time} - 7201));
  auto late = check_light_headers(5, ctx, {chain[5]}, clock);
  ASSERT_FALSE(late.ok());
  // A bad parent and an early timestamp share this text. The passing check one second earlier is
  // what shows that the clock caused this refusal.
  EXPECT_EQ(late.error().message(), "invalid Brelm parent or timestamp");
  // The request handler checks headers against the clock it is given, not the system's.
  const std::string request = R"({"op":"headers","height":5,"context":[")" + ctx[0] + R"(",")" + ctx[1] + R"(",")" +
                              ctx[2] + R"(",")" + ctx[3] + R"(",")" + ctx[4] + R"("],"headers":[")" + chain[5] +
                              R"("]})";
  auto answered = handle_light_request(request, clock);
  ASSERT_FALSE(answered.ok());
  EXPECT_EQ(answered.error().message(), "invalid Brelm parent or timestamp");
  clock.set_wall(wall_at(std::int64_t{header.time} - 7200));
  EXPECT_TRUE(handle_light_request(request, clock).ok());
  // The clock is read once, after the context: its failure is the call's.
  const platform::ManualClock before_epoch({}, platform::Clock::wall_time(std::chrono::nanoseconds(-1)));
  const auto unclocked = check_light_headers(5, ctx, {chain[5]}, before_epoch);
  ASSERT_FALSE(unclocked.ok());
  // The kind is checked as well as the text, which separates a clock that cannot be read from a
  // header that is too far ahead.
  ASSERT_TRUE(unclocked.error().is<light_header_error::Clock>());
  EXPECT_EQ(unclocked.error().message(), "system clock is before the Unix epoch");
  // A difficulty refusal names the bits the branch expects.
  std::string wrong_bits = chain[5];
  // Byte 104 is hex digit 208, and four bytes are eight digits. The new value is one mantissa unit
  // below the limit, so it decodes cleanly and fails only against the bits the branch expects.
  wrong_bits.replace(208, 8, "feff0f20");  // 0x200ffffe, little-endian at byte 104
  // The clock is moved to the header's own time so that the timestamp rule passes and the
  // difficulty rule is reached.
  clock.set_wall(wall_at(header.time));
  const auto wrong = check_light_headers(5, ctx, {wrong_bits}, clock);
  ASSERT_FALSE(wrong.ok());
  // Both numbers appear in decimal. The expected one equals the unmodified header's bits, because
  // that header was accepted on this same context.
  EXPECT_EQ(wrong.error().debug(), "Difficulty { bits: " + std::to_string(0x200ffffeu) +
                                       ", expected: " + std::to_string(header.bits) + " }");
  EXPECT_EQ(wrong.error().message(), "incorrect Brelm difficulty for this branch");
}

}  // namespace light_rules_test
}  // namespace zavi_engine::light
