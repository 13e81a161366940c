/*
 * Pins the bech32 decoder and encoder to published strings, exact error kinds and round trips. The
 * first tests use the byte-level calls, where 8-bit data goes in and comes out; the last one uses
 * the value-level calls, which work on 5-bit groups, report the variant they found and leave
 * regrouping to a separate conversion.
 */
#include "platform/bech32.hpp"

#include <gtest/gtest.h>

using platform::Bech32Error;
using platform::Bech32Variant;
using platform::bech32_decode;
using platform::bech32_encode;

// BIP 173 / BIP 350 valid checksums.
TEST(Bech32, PublishedValidStrings) {
  for (const char* s : {"A12UEL5L", "a12uel5l", "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
                        "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w"}) {
    EXPECT_TRUE(bech32_decode(s).ok()) << s;
    // The variants differ in the constant mixed into the checksum, so a string valid for one must
    // fail for the other. Calls without a variant check plain Bech32.
    EXPECT_FALSE(bech32_decode(s, Bech32Variant::Bech32m).ok()) << s;
  }
  for (const char* s : {"A1LQFN3A", "a1lqfn3a", "abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx"}) {
    EXPECT_TRUE(bech32_decode(s, Bech32Variant::Bech32m).ok()) << s;
    EXPECT_FALSE(bech32_decode(s).ok()) << s;
  }
}

TEST(Bech32, InvalidStrings) {
  struct Case { const char* text; Bech32Error::Kind kind; };
  // The expected kind matters as much as the refusal: "li1dgmt3" has five characters after its
  // separator, one short of a checksum, and must give TooShort rather than BadChecksum.
  const Case cases[] = {
      {"pzry9x0s0muk", Bech32Error::Kind::NoSeparator},
      {"1pzry9x0s0muk", Bech32Error::Kind::InvalidHrp},
      {"x1b4n0q5v", Bech32Error::Kind::InvalidChar},
      {"li1dgmt3", Bech32Error::Kind::TooShort},
      {"A1G7SGD8", Bech32Error::Kind::BadChecksum},
      {"a12UEL5L", Bech32Error::Kind::MixedCase},
      {"a1 2uel5l", Bech32Error::Kind::InvalidChar},
  };
  for (const auto& c : cases) {
    auto r = bech32_decode(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
  }
  // HRP of 84 characters.
  std::string long_hrp(84, 'a');
  EXPECT_FALSE(bech32_decode(bech32_encode(long_hrp, {})).ok());
}

TEST(Bech32, RoundTripLongPayloadAndUpperCase) {
  // 1249 bytes are 9992 bits, hence 1999 five-bit groups with 3 padding bits, far beyond the 90
  // characters of BIP 173. The prefix itself contains a 1, so decoding must split at the last one.
  std::vector<std::uint8_t> bytes(1249);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::string s = bech32_encode("age1tagpq", bytes);
  auto r = bech32_decode(s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->hrp, "age1tagpq");
  EXPECT_EQ(r->data, bytes);
  std::string upper;
  for (char c : s) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  auto u = bech32_decode(upper);
  ASSERT_TRUE(u.ok());
  // This decoder returns the prefix in the case it was written, unlike bech32_decode_values, which
  // gives "a" for "A12UEL5L" below.
  EXPECT_EQ(u->hrp, "AGE1TAGPQ");
  EXPECT_EQ(u->data, bytes);
}

TEST(Bech32Values, PublishedVectorsVariantsAndBits) {
  // BIP 173 and BIP 350 test strings with empty data parts.
  auto b = platform::bech32_decode_values("A12UEL5L", 90);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->hrp, "a");
  EXPECT_EQ(b->variant, platform::Bech32Variant::Bech32);
  EXPECT_TRUE(b->values.empty());
  auto m = platform::bech32_decode_values("a1lqfn3a", 90);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->variant, platform::Bech32Variant::Bech32m);
  EXPECT_EQ(platform::bech32_encode_values("a", {}, platform::Bech32Variant::Bech32), "a12uel5l");
  EXPECT_EQ(platform::bech32_encode_values("a", {}, platform::Bech32Variant::Bech32m), "a1lqfn3a");
  // In order: mixed case, a wrong checksum character, an empty prefix, a five-character checksum,
  // and a letter outside the alphabet.
  for (const char* bad : {"A12UEL5l", "a12uel5m", "12uel5l", "a1uel5l", "a12uel5b"}) {
    EXPECT_FALSE(platform::bech32_decode_values(bad, 90)) << bad;
  }
  // The text has 8 characters, one above the limit passed here.
  EXPECT_FALSE(platform::bech32_decode_values("a12uel5l", 7));

  const std::vector<std::uint8_t> bytes = {0x00, 0xff, 0x10, 0x80, 0x7e};
  std::vector<std::uint8_t> five, back;
  // 5 bytes are 40 bits, exactly 8 groups, so no padding is added and the way back can be strict.
  ASSERT_TRUE(platform::bech32_convert_bits(bytes, 8, 5, true, five));
  EXPECT_EQ(five.size(), 8u);
  ASSERT_TRUE(platform::bech32_convert_bits(five, 5, 8, false, back));
  EXPECT_EQ(back, bytes);
  std::vector<std::uint8_t> junk;
  EXPECT_FALSE(platform::bech32_convert_bits(std::vector<std::uint8_t>{32}, 5, 8, false, junk));  // wider than 5 bits
  // The groups 00001 00001 give the byte 00001000 and leave the bits 01, which strict conversion
  // must refuse.
  EXPECT_FALSE(platform::bech32_convert_bits(std::vector<std::uint8_t>{1, 1}, 5, 8, false, junk));  // non-zero padding
}
