/*
 * Checks the padded codec both ways on fixed pairs, then a list of texts its decoder must refuse,
 * and finally the URL codec with its error kinds, offsets and messages.
 */
#include "platform/base64.hpp"

#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, StandardAlphabetMatchesTheRfcVectorsBothWays) {
  // The last pair reaches both symbols that differ between the alphabets: 0xfb 0xff splits into
  // 62, 63 and 60.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(platform::base64_encode(plain), encoded);
    auto back = platform::base64_decode(encoded);
    ASSERT_TRUE(back.has_value()) << encoded;
    EXPECT_EQ(*back, bytes(plain)) << encoded;
  }
}

TEST(Base64, StandardDecoderRefusesEveryNonCanonicalForm) {
  // Each text breaks a rule: missing, misplaced or inner padding, unused bits set ("Zh==", "Zm9=",
  // "Zmm9vYmF=" style endings), white space, or URL-safe symbols.
  for (std::string_view bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm8", "Z===", "=Zg=", "Zg==Zg==", "Zm 9v", "Zm9v\n",
                               "-_8=", "Zm9vYg=", "Zm9vYmF=", "Zm=v"}) {
    EXPECT_FALSE(platform::base64_decode(bad).has_value()) << bad;
  }
}

TEST(Base64, UrlAlphabetRefusesPaddingAndStrayBitsWithTheDecoderTexts) {
  using K = platform::Base64Error::Kind;
  EXPECT_EQ(platform::base64url_encode_nopad(bytes("\xfb\xff")), "-_8");
  EXPECT_EQ(platform::base64url_decode_nopad("Zg").value(), bytes("f"));
  auto pad = platform::base64url_decode_nopad("Zg==");
  ASSERT_FALSE(pad.ok());
  // The offset is that of the first '=', counted from zero.
  EXPECT_EQ(pad.error(), (platform::Base64Error{K::InvalidByte, '=', 2}));
  EXPECT_EQ(pad.error().message(), "Invalid byte 61, offset 2.");
  auto stray = platform::base64url_decode_nopad("Zh");
  ASSERT_FALSE(stray.ok());
  // 104 is the code of 'h', whose value 33 leaves a 1 in the four unused bits.
  EXPECT_EQ(stray.error().message(), "Invalid last symbol 104, offset 1.");
  // Five characters are one more than a whole group, and that one cannot hold a byte.
  EXPECT_EQ(platform::base64url_decode_nopad("Zm9vY").error().message(), "Invalid input length.");
  // The standard alphabet's two symbols are not URL-safe ones.
  EXPECT_FALSE(platform::base64url_decode_nopad("+/8").ok());
}

}  // namespace
