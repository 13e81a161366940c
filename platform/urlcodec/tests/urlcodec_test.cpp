/*
 * Pins the unpadded URL-safe Base64 codec and the percent codec to fixed input and output pairs.
 * The Base64 cases also check which error a refused text gives, so that two different texts cannot
 * decode to the same bytes by way of padding or stray bits.
 */
#include "platform/urlcodec.hpp"

#include <gtest/gtest.h>

namespace {

using namespace platform;
using Bytes = std::vector<std::uint8_t>;

Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Base64Url, Rfc4648VectorsWithoutPadding) {
  // Lengths 0 to 6 cover each remainder modulo 3 twice or more, so whole groups and both short
  // tails are met.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}};
  for (auto [plain, enc] : vectors) {
    EXPECT_EQ(base64url_encode_nopad(b(plain)), enc);
    EXPECT_EQ(base64url_decode_nopad(enc).value(), b(plain));
  }
  // The URL-safe alphabet: 0xFB 0xFF encodes with '-' and '_'.
  EXPECT_EQ(base64url_encode_nopad(Bytes{0xFB, 0xFF}), "-_8");
  EXPECT_EQ(base64url_encode_nopad(Bytes{0xF6}), "9g");
}

TEST(Base64Url, NonCanonicalInputIsRefused) {
  using K = Base64Error::Kind;
  // One symbol carries only six bits, less than a byte. In "Zh" the last symbol is 33, whose low
  // four bits belong to no byte and are not zero.
  struct Case {
    const char* text;
    K kind;
  } cases[] = {{"9g==", K::InvalidByte}, {"Zm9v+A", K::InvalidByte}, {"Zm9v/A", K::InvalidByte},
               {"Z", K::InvalidLength},  {"Zh", K::InvalidLastSymbol}, {"Zm9", K::InvalidLastSymbol}};
  for (const auto& c : cases) {
    auto r = base64url_decode_nopad(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
  }
  EXPECT_EQ(base64url_decode_nopad("9g==").error().message(), "Invalid byte 61, offset 2.");
}

TEST(PercentEncoding, ChosenSetAndNonAscii) {
  // '%' is in the set, so a literal one is escaped and decoding gives back the same text.
  const auto set = AsciiSet::controls().add_all(" \"#%&/<=>?[\\]^`{|}");
  EXPECT_EQ(percent_encode("a b&c", set), "a%20b%26c");
  EXPECT_EQ(percent_encode("caf\xC3\xA9\n", set), "caf%C3%A9%0A");
  EXPECT_EQ(percent_encode("-._~!$'()*+,;:@", set), "-._~!$'()*+,;:@");
  EXPECT_EQ(percent_decode("a%20b%26c%c3%A9"), "a b&c\xC3\xA9");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
}

}  // namespace
