#include <gtest/gtest.h>

#include "platform/debug_text.hpp"
#include "platform/hex.hpp"
#include "platform/result.hpp"
#include "platform/secure.hpp"
#include "platform/utf8.hpp"

using namespace platform;

TEST(Hex, RoundTripAndCase) {
  auto lower = hex_decode("00ff10ab");
  auto upper = hex_decode("00FF10AB");
  ASSERT_TRUE(lower.ok());
  ASSERT_TRUE(upper.ok());
  EXPECT_EQ(*lower, *upper);
  EXPECT_EQ(hex_encode(*upper), "00ff10ab");
  EXPECT_EQ(hex_encode_reversed(*upper), "ab10ff00");
  auto empty = hex_decode("");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(Hex, ErrorTexts) {
  struct Case {
    const char* in;
    const char* msg;
  } cases[] = {
      {"abc", "Odd number of digits"},
      {"zz", "Invalid character 'z' at position 0"},
      {"0g", "Invalid character 'g' at position 1"},
      {"00 1", "Invalid character ' ' at position 2"},
      {"0\n", "Invalid character '\\n' at position 1"},
      {"'0", "Invalid character '\\'' at position 0"},
      {"\\0", "Invalid character '\\\\' at position 0"},
      {"\x01" "0", "Invalid character '\\u{1}' at position 0"},
  };
  for (const auto& c : cases) {
    auto r = hex_decode(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().message(), c.msg) << c.in;
  }
}

TEST(Result, ValueErrorAndPanic) {
  Result<int, std::string> good = 5;
  Result<int, std::string> bad = err(std::string("no"));
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "no");
  EXPECT_THROW((void)bad.value(), Panic);
  EXPECT_EQ(bad.value_or(7), 7);
  Status<int> s;
  EXPECT_TRUE(s.ok());
  Status<int> f = err(3);
  EXPECT_EQ(f.error(), 3);
}

TEST(Secure, WipeAndCompare) {
  unsigned char buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char same[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_TRUE(ct_equal(buf, same, 8));
  secure_wipe(buf, sizeof buf);
  for (unsigned char b : buf) EXPECT_EQ(b, 0);
  EXPECT_FALSE(ct_equal(buf, same, 8));
}

TEST(Utf8, StrictValidation) {
  struct Case {
    std::string bytes;
    bool valid;
    std::size_t valid_up_to;
    int error_len;  // -1: input ends inside a sequence
  } cases[] = {
      {"", true, 0, 0},
      {"plain ascii", true, 0, 0},
      {"\xc3\xa9t\xc3\xa9", true, 0, 0},
      {"\xf0\x9f\x98\x80", true, 0, 0},
      {"ab\xff", false, 2, 1},
      {"a\xc0\xaf", false, 1, 1},          // overlong lead
      {"\xe0\x80\xaf", false, 0, 1},      // overlong three-byte form
      {"\xed\xa0\x80", false, 0, 1},      // surrogate
      {"\xf4\x90\x80\x80", false, 0, 1}, // above U+10FFFF
      {"\xe2\x82", false, 0, -1},          // truncated
      {"\xe2\x82x", false, 0, 2},
  };
  for (const auto& c : cases) {
    auto e = utf8_check(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()));
    EXPECT_EQ(!e.has_value(), c.valid) << c.bytes;
    if (e) {
      EXPECT_EQ(e->valid_up_to, c.valid_up_to) << c.bytes;
      EXPECT_EQ(e->error_len ? int(*e->error_len) : -1, c.error_len) << c.bytes;
    }
  }
}

TEST(DebugText, EscapesLikeTheDebugForm) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string_view("\0x", 2), "\"\\0x\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.in), c.out) << c.in;
  EXPECT_EQ(debug_escaped("x\"y"), "x\\\"y");
}
