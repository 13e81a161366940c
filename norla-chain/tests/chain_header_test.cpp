/*
 * Pins the byte layout, text forms and error wording of block hashes, heights, headers and counted
 * headers. The header tests mostly start from sample_header, which builds a valid header, and
 * bytes_of, which encodes it. They then patch or cut those bytes, read them back and compare the
 * value or the error. The patching is done on bytes because the writer applies the version rule
 * too and would refuse a bad header.
 */
#include <gtest/gtest.h>

#include "norla_chain_test_support/chain_test_util.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_chain/block/hash.hpp"
#include "norla_chain/block/header.hpp"

using namespace norla_chain;
using namespace norla_chain::block;
using chain_test::hex;

namespace {

// Gives the four 32-byte fields separate ranges (from 0x00, 0x40, 0x80 and 0xc0), so two fields
// swapped in the encoding would show. The length must be one that Solution::from_bytes accepts,
// such as 36 or 1344; for 37 it returns an error and value() has nothing to give.
Header sample_header(std::size_t solution_len) {
  Header h;
  h.version = 4;
  for (int i = 0; i < 32; ++i) {
    h.previous_block_hash.bytes[i] = static_cast<std::uint8_t>(i);
    h.merkle_root.bytes[i] = static_cast<std::uint8_t>(0x40 + i);
    h.commitment_bytes[i] = static_cast<std::uint8_t>(0x80 + i);
    h.nonce[i] = static_cast<std::uint8_t>(0xc0 + i);
  }
  h.time = datetime_from_unix(1'700'000'000);
  h.difficulty_threshold = work::CompactDifficulty(0x1f07ffff);
  std::vector<std::uint8_t> sol(solution_len);
  for (std::size_t i = 0; i < sol.size(); ++i) sol[i] = static_cast<std::uint8_t>(i * 31);
  h.solution = Solution::from_bytes(sol).value();
  return h;
}

// Needs a header that can be written, so callers take the bytes before they set a bad version.
std::vector<std::uint8_t> bytes_of(const Header& h) { return dravo_serialize_to_vec(h).value(); }

}  // namespace

TEST(ChainHash, TextFormReversesAndParsesBack) {
  norla_chain::block::Hash h;
  h.bytes[0] = 0x01;
  const std::string text = h.to_string();
  EXPECT_EQ(text.size(), 64u);
  // Byte 0 is printed last, so 0x01 lands in characters 62 and 63.
  EXPECT_EQ(text.substr(62), "01");
  EXPECT_EQ(text.substr(0, 62), std::string(62, '0'));
  EXPECT_EQ(h.debug(), "block::Hash(\"" + text + "\")");

  norla_chain::block::Hash g;
  // Bytes 0xa0 to 0xbf have a letter in their first digit, so the upper-case text really differs
  // from the lower-case one.
  for (int i = 0; i < 32; ++i) g.bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
  std::string upper = g.to_string();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(norla_chain::block::Hash::from_hex(g.to_string()).value(), g);
  EXPECT_EQ(norla_chain::block::Hash::from_hex(upper).value(), g);
  EXPECT_EQ(norla_chain::block::Hash::from_hex(upper)->to_string(), g.to_string());

  const std::string good = g.to_string();
  for (const std::string& bad : {good.substr(1), good + "0", good.substr(0, 63) + "g", std::string()}) {
    auto r = norla_chain::block::Hash::from_hex(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind(), SerializationErrorKind::FromHexError) << bad;
  }
  // Dropping two characters leaves 62, an even but wrong length. Dropping one leaves 63, which is
  // both odd and wrong, and the odd count is what gets reported.
  EXPECT_EQ(norla_chain::block::Hash::from_hex(good.substr(2)).error().message(), "string was not hex: Invalid string length");
  EXPECT_EQ(norla_chain::block::Hash::from_hex(good.substr(1)).error().message(), "string was not hex: Odd number of digits");

  // Reading: 32 raw bytes; a short stream is Io.
  const auto raw = hex(std::string(62, '1'));
  EXPECT_EQ(dravo_deserialize_from<norla_chain::block::Hash>(raw).error().kind(), SerializationErrorKind::Io);
}

TEST(ChainHeight, SuccessorAndArithmetic) {
  EXPECT_EQ(Height(2'147'483'646).next(), Height(2'147'483'647));
  EXPECT_FALSE(Height::MAX.next().has_value());
  EXPECT_EQ(Height::MAX.value, 2'147'483'647u);
  EXPECT_FALSE(Height(0).previous().has_value());
  // The change is signed and the error tells which end was passed: 10 - 10 = 0 is still a height,
  // 10 - 11 = -1 is Underflow.
  EXPECT_EQ(Height(10).checked_add(-10).value(), Height(0));
  EXPECT_EQ(Height(10).checked_add(-11).error(), HeightError::Underflow);
  EXPECT_EQ(Height::MAX.checked_add(1).error(), HeightError::Overflow);
  EXPECT_EQ(Height(0).checked_add(INT64_MAX).error(), HeightError::Overflow);
  // INT64_MIN has no positive counterpart in 64 bits, so code that negated the change first would
  // overflow on this input.
  EXPECT_EQ(Height(0).checked_add(INT64_MIN).error(), HeightError::Underflow);
  EXPECT_STREQ(height_error_message(HeightError::Overflow), "The resulting height would overflow Height::MAX.");
  EXPECT_STREQ(height_error_message(HeightError::Underflow), "The resulting height would underflow Height::MIN.");
  EXPECT_EQ(Height(7).debug(), "Height(7)");
}

TEST(ChainHeader, RoundTripsInBothSolutionSizes) {
  // Version, time, threshold and the four 32-byte fields take 4 + 4 + 4 + 128 = 140 bytes. Length
  // 1344 needs a three-byte prefix, giving 140 + 3 + 1344 = 1487; length 36 needs one byte, giving
  // 177.
  for (auto [sol, total] : {std::pair<std::size_t, std::size_t>{1344, 1487}, {36, 177}}) {
    const Header h = sample_header(sol);
    const auto bytes = bytes_of(h);
    ASSERT_EQ(bytes.size(), total);
    EXPECT_EQ(h.dravo_serialized_size(), total);
    EXPECT_EQ(bytes[140], sol == 36 ? 0x24 : 0xfd);
    auto back = dravo_deserialize_from<Header>(bytes);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, h);
    EXPECT_EQ(back->solution.kind(), sol == 36 ? Solution::Kind::Regtest : Solution::Kind::Common);
    // The hash is SHA-256d of exactly these bytes, unreversed.
    EXPECT_EQ(h.hash().bytes, platform::sha256d(bytes));
  }
}

TEST(ChainHeader, VersionRules) {
  struct Case {
    std::uint32_t version;
    const char* error;  // null: accepted
  };
  // 0x80000004 is above 4 as an unsigned number, so the high-bit rule is what refuses it.
  // 0x7fffffff is the largest version without that bit.
  const Case cases[] = {{3, "version must be at least 4"},
                        {0, "version must be at least 4"},
                        {0x80000004u, "high bit was set in version field"},
                        {4, nullptr},
                        {(1u << 29) + 4, nullptr},
                        {0x7fffffffu, nullptr}};
  for (const Case& c : cases) {
    Header h = sample_header(36);
    auto bytes = bytes_of(h);
    // The version is little-endian in the first four bytes: 0x80000004 becomes 04 00 00 80.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(c.version >> (8 * i));
    auto r = dravo_deserialize_from<Header>(bytes);
    h.version = c.version;
    auto written = dravo_serialize_to_vec(h);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.version;
      EXPECT_TRUE(r.error().is_parse(c.error)) << r.error().debug();
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error().message, c.error);
    } else {
      ASSERT_TRUE(r.ok()) << c.version;
      EXPECT_EQ(r->version, c.version);
      EXPECT_EQ(written.value(), bytes);
    }
  }
}

TEST(ChainHeader, SolutionLengthPrefixes) {
  const auto full = bytes_of(sample_header(36));
  const std::vector<std::uint8_t> fixed(full.begin(), full.begin() + 140);
  struct Case {
    const char* prefix;
    std::size_t body;  // solution bytes that follow
    const char* error;
  };
  // Prefix values are little-endian: fd4105 is 0x0541 = 1345 and fe00002100 is 2,162,688. fd2400
  // holds the accepted size 36, but in three bytes where one is enough, so the form is refused and
  // not the size.
  const Case cases[] = {
      {"fd4005", 1344, nullptr},
      {"24", 36, nullptr},
      {"fd4105", 1345, "incorrect equihash solution size"},
      {"fd4105", 0, "incorrect equihash solution size"},  // refused before any solution byte is read
      {"fd2400", 36, "non-canonical CompactSize"},
      {"23", 35, "incorrect equihash solution size"},
      {"fe00002100", 0, "CompactSize larger than protocol message limit"},
  };
  for (const Case& c : cases) {
    auto bytes = fixed;
    const auto p = hex(c.prefix);
    bytes.insert(bytes.end(), p.begin(), p.end());
    bytes.insert(bytes.end(), c.body, 0x5a);
    auto r = dravo_deserialize_from<Header>(bytes);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.prefix;
      EXPECT_TRUE(r.error().is_parse(c.error)) << c.prefix << " " << r.error().debug();
    } else {
      ASSERT_TRUE(r.ok()) << c.prefix;
    }
  }
  // A 0xFF length that does not fit 32 bits is the integer-conversion error.
  auto bytes = fixed;
  const auto p = hex("ff0000000001000000");
  bytes.insert(bytes.end(), p.begin(), p.end());
  EXPECT_EQ(dravo_deserialize_from<Header>(bytes).error().kind(), SerializationErrorKind::TryFromIntError);
  // A solution cut short reports the byte reader's end.
  auto cut = bytes_of(sample_header(1344));
  cut.pop_back();
  auto r = dravo_deserialize_from<Header>(cut);
  ASSERT_EQ(r.error().kind(), SerializationErrorKind::Io);
  EXPECT_EQ(r.error().io_error()->message, "reader ended before external_count bytes were read");
  // Any other short read is the plain end of input.
  cut.resize(100);
  // 100 bytes end inside the 140 fixed ones, before the solution length is reached, hence the
  // different text.
  EXPECT_EQ(dravo_deserialize_from<Header>(cut).error().io_error()->message, "failed to fill whole buffer");

  EXPECT_TRUE(Solution::from_bytes(std::vector<std::uint8_t>(37)).error().is_parse("incorrect equihash solution size"));
}

TEST(ChainHeader, TimeRuleAllowsTwoHoursAhead) {
  Header h = sample_header(36);
  // The header time is exactly 7200 seconds after this clock, and the limit itself is allowed.
  // Moving the clock back one second makes the gap 7201; the error then shows the limit, 22:13:19,
  // next to the block time, 22:13:20.
  const DateTime now = datetime_from_unix(1'700'000'000 - 7200);
  EXPECT_TRUE(h.time_is_valid(now, Height(5), norla_chain::block::Hash{}).ok());
  auto late = h.time_is_valid(now - std::chrono::seconds(1), Height(5), norla_chain::block::Hash{});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(),
            "invalid time 2023-11-14T22:13:20Z in block header Height(5) block::Hash(\"" + std::string(64, '0') +
                "\"): block time is more than 2 hours in the future (2023-11-14T22:13:19Z). Hint: check your "
                "machine's date, time, and time zone.");
  EXPECT_EQ(late.error().kind, norla_chain::block::BlockTimeError::Kind::InvalidBlockTime);
  EXPECT_EQ(late.error().debug(), "InvalidBlockTime(2023-11-14T22:13:20Z, Height(5), block::Hash(\"" +
                                      std::string(64, '0') + "\"), 2023-11-14T22:13:19Z)");
}

TEST(ChainHeader, CountedHeaderCarriesADroppedCount) {
  const Header h = sample_header(36);
  CountedHeader ch{std::make_shared<const Header>(h)};
  auto bytes = dravo_serialize_to_vec(ch).value();
  // The 177 header bytes plus one byte for the count, which is written as zero.
  ASSERT_EQ(bytes.size(), 178u);
  EXPECT_EQ(bytes.back(), 0x00);
  EXPECT_EQ(dravo_serialized_size(ch), 178u);
  bytes.pop_back();
  const auto count = hex("fe00002000");  // 2,097,152: accepted and dropped
  bytes.insert(bytes.end(), count.begin(), count.end());
  auto back = dravo_deserialize_from<CountedHeader>(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back->header, h);
  bytes.back() = 0x21;  // 2,162,688
  EXPECT_FALSE(dravo_deserialize_from<CountedHeader>(bytes).ok());
  static_assert(max_allocation<CountedHeader> == 160);
}
