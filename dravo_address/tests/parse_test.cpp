/*
 * Checks that parse_encoded_address undoes encode_parsed_address, and that a refused text yields
 * the expected kind of error. Valid texts come from encoding ParsedAddress values. Many of the
 * broken ones are built a layer lower, from raw bytes given to the Base58Check, Bech32 and
 * F4Tangle encoders, so that their checksums hold and a later check has to fail. Three error kinds
 * appear: NotDravo when no format claims the text, InvalidEncoding when a known prefix carries a
 * bad payload, and Unified when a rule of the unified container is broken.
 */
#include "dravo_address/parse.hpp"

#include <gtest/gtest.h>

#include "f4tangle/f4tangle.hpp"
#include "platform/base58.hpp"
#include "platform/bech32.hpp"

namespace {

using namespace dravo_address;
using Bytes = std::vector<std::uint8_t>;
using PK = AddressParseError::Kind;

// The values step by 7 and wrap modulo 256, so the last one, 42 * 7 = 294, is stored as 38. No two
// of the 43 bytes are equal, which makes a swapped or shifted byte show up in a comparison.
std::array<std::uint8_t, 43> velmont_bytes() {
  std::array<std::uint8_t, 43> a;
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 7);
  return a;
}
std::array<std::uint8_t, 20> hash20(std::uint8_t v) {
  std::array<std::uint8_t, 20> a;
  a.fill(v);
  return a;
}
// The checksum is valid for whatever prefix and length are given, so a refusal comes from those
// two. For example, base58({0x1C, 0xB8}, 21) encodes 23 bytes, one more than a 20-byte hash needs.
std::string base58(std::initializer_list<std::uint8_t> prefix, std::size_t payload) {
  Bytes b(prefix);
  b.resize(b.size() + payload, 0xAB);
  return platform::base58check_encode(b);
}

TEST(ParseAddress, EveryKindRoundTripsOnEveryNetwork) {
  // A shielded item, because an R0 container holding only transparent items is refused.
  const auto t = ReceiverItem::tesmara(Bytes(43, 3));
  std::vector<ParsedAddress> addrs;
  for (auto n : {NetworkType::Main, NetworkType::Test, NetworkType::Regtest}) {
    addrs.push_back(ParsedAddress::velmont(n, velmont_bytes()));
    addrs.push_back(ParsedAddress::tex(n, hash20(4)));
    addrs.push_back(ParsedAddress::from_unified(n, container_from_items(Revision::R0, std::vector{t}).value()));
  }
  for (auto n : {NetworkType::Main, NetworkType::Test}) {  // Base58Check has no regtest prefixes
    addrs.push_back(ParsedAddress::p2pkh(n, hash20(1)));
    addrs.push_back(ParsedAddress::p2sh(n, hash20(2)));
    std::array<std::uint8_t, 64> m;
    m.fill(9);
    addrs.push_back(ParsedAddress::mulvec(n, m));
  }
  for (const auto& a : addrs) {
    const std::string s = encode_parsed_address(a);
    SCOPED_TRACE(s);
    auto back = parse_encoded_address(s);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back.value(), a);
  }
  // rfind with position 0 can match only at the start, so 0u means that the text begins with this
  // prefix. The 1 is the Bech32 separator and marks where the prefix ends.
  EXPECT_EQ(encode_parsed_address(ParsedAddress::velmont(NetworkType::Test, velmont_bytes())).rfind("brelmvelmont1", 0),
            0u);
  EXPECT_EQ(encode_parsed_address(ParsedAddress::tex(NetworkType::Test, hash20(0))).rfind("raroraro1", 0), 0u);
  // Regtest transparent addresses share the test prefixes and read back as Test.
  const auto rt = encode_parsed_address(ParsedAddress::p2pkh(NetworkType::Regtest, hash20(1)));
  EXPECT_EQ(rt, encode_parsed_address(ParsedAddress::p2pkh(NetworkType::Test, hash20(1))));
  EXPECT_EQ(parse_encoded_address(rt).value().network, NetworkType::Test);
}

TEST(ParseAddress, OverlongTextsAreRefusedWithoutQuadraticWork) {
  // 100,000 Base58 digits would take billions of steps to decode; the parser refuses them outright.
  const std::string digits(100000, '2');
  EXPECT_EQ(parse_encoded_address(digits).error().kind, PK::NotDravo);
  // These 5,000,002 characters exceed the 4,194,368 that the unified decoder accepts.
  EXPECT_EQ(parse_encoded_address("u1" + std::string(5000000, 'q')).error().kind, PK::NotDravo);
  // The longest Base58 text still tried: 1023 characters.
  EXPECT_EQ(parse_encoded_address(std::string(1023, '2')).error().kind, PK::NotDravo);
}

TEST(ParseAddress, SurroundingWhiteSpaceMakesNoAddress) {
  const std::string velmont = encode_parsed_address(ParsedAddress::velmont(NetworkType::Main, velmont_bytes()));
  const std::string transparent = encode_parsed_address(ParsedAddress::p2pkh(NetworkType::Test, {}));
  for (const std::string& s : {velmont, transparent}) {
    // The bare text must parse first, so that the refusals below can only come from the added
    // white space.
    ASSERT_TRUE(parse_encoded_address(s).ok()) << s;
    // The multi-byte sequences are UTF-8 for U+3000, U+00A0 and U+2029, so the rule is not limited
    // to ASCII blanks.
    for (const std::string& wrapped : {" " + s, s + "\n", "\t" + s, "  " + s + "\n", "\xE3\x80\x80" + s + "\xC2\xA0",
                                       s + "\xE2\x80\xA9"}) {
      auto r = parse_encoded_address(wrapped);
      ASSERT_FALSE(r.ok()) << wrapped;
      EXPECT_EQ(r.error().kind, PK::NotDravo);
    }
  }
  // A text of nothing but white space trims to the empty string, here U+200A and U+202F among
  // plain spaces.
  EXPECT_EQ(trim_unicode_whitespace(" \xE2\x80\x8A \xE2\x80\xAF"), "");
  EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x8B"), "\xE2\x80\x8B");  // zero width space is not White_Space
}

// A known prefix with a payload of the wrong length gives InvalidEncoding, while an unknown
// prefix, a failed checksum or the wrong checksum variant gives NotDravo.
TEST(ParseAddress, MalformedTextsGetTheErrorOfTheFirstFailingAttempt) {
  const std::string velmont = encode_parsed_address(ParsedAddress::velmont(NetworkType::Main, velmont_bytes()));
  std::string upper = velmont;
  // toupper is undefined for a negative char, hence the cast to unsigned char first.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // b21 and b42 are one byte off the valid lengths, 20 for tex and 43 for velmont. b20 has the
  // right length for tex, so its cases fail on the prefix or the checksum variant instead.
  const Bytes b21(21, 1), b42(42, 1), b20(20, 1);
  struct Case {
    const char* what;
    std::string text;
    PK kind;
  } cases[] = {
      {"upper-case velmont", upper, PK::NotDravo},
      {"segwit address", "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4", PK::NotDravo},
      {"velmont of 42 bytes", platform::bech32_encode("zs", b42), PK::InvalidEncoding},
      {"tex of 21 bytes", platform::bech32_encode("tex", b21, platform::Bech32Variant::Bech32m), PK::InvalidEncoding},
      {"bech32m unknown hrp", platform::bech32_encode("xyz", b20, platform::Bech32Variant::Bech32m), PK::NotDravo},
      {"tex hrp with bech32 checksum", platform::bech32_encode("tex", b20), PK::NotDravo},
      {"p2pkh 21 payload bytes", base58({0x1C, 0xB8}, 21), PK::InvalidEncoding},
      {"mulvec short", base58({0x16, 0x9A}, 63), PK::InvalidEncoding},
      {"unknown prefix", base58({0x1C, 0xB9}, 20), PK::NotDravo},
      {"one byte", base58({0x1C}, 0), PK::NotDravo},
      {"bad base58 checksum", "t1Zz" + std::string(30, 'a'), PK::NotDravo},
      {"empty", "", PK::NotDravo},
      {"junk", "hello world", PK::NotDravo},
      {"unified bad padding", [] {
         // Header and data make 2 + 43 = 45 bytes, and 16 more stand where the padding goes. They
         // are encoded without tangle_forward, so the decoder's inverse scrambles them and the
         // last 16 bytes do not match the padding for "u".
         Bytes raw{0x03, 43};
         raw.resize(45 + 16, 3);
         return platform::bech32_encode("u", raw, platform::Bech32Variant::Bech32m);
       }(),
       PK::InvalidEncoding},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = parse_encoded_address(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
  }
  EXPECT_EQ(parse_encoded_address("").error().message(), "Not a Dravo address");
  EXPECT_EQ(parse_encoded_address(base58({0x1C, 0xB8}, 21)).error().message(), "Invalid encoding");
}

// A unified string over hand-written raw item records (F4Tangle and padding applied).
std::string craft_unified(const std::string& hrp, Bytes raw) {
  // The padding is the prefix followed by zeros, for "u" one letter and 15 zeros. A prefix longer
  // than 16 bytes would make the copy run past the end of pad.
  Bytes pad(16, 0);
  std::copy(hrp.begin(), hrp.end(), pad.begin());
  raw.insert(raw.end(), pad.begin(), pad.end());
  // Tangling takes no fewer than 38 bytes. The shortest input used here, a 22-byte P2SH record,
  // makes exactly 22 + 16 = 38.
  return platform::bech32_encode(hrp, f4tangle::tangle_forward(raw).value(), platform::Bech32Variant::Bech32m);
}

// A broken container rule keeps its own error: the outer kind is Unified, the nested error tells
// which rule it was, and message() returns the nested text unchanged.
TEST(ParseAddress, UnifiedErrorsOtherThanEncodingPassThrough) {
  Bytes velmont{0x02, 43};
  velmont.resize(45, 2);
  Bytes p2sh{0x01, 20};
  p2sh.resize(22, 1);
  Bytes twice = velmont;
  twice.insert(twice.end(), velmont.begin(), velmont.end());
  // P2SH goes first because records must stand in ascending typecode order, 1 before 2. The same
  // bytes have to be valid under the "tu" prefix at the end.
  Bytes mixed = p2sh;
  mixed.insert(mixed.end(), velmont.begin(), velmont.end());
  struct Case {
    std::string text;
    UnifiedParseError::Kind kind;
    const char* message;
  } cases[] = {
      {craft_unified("u", twice), UnifiedParseError::Kind::DuplicateTypecode, "Duplicate typecode 2"},
      {craft_unified("zu", mixed), UnifiedParseError::Kind::TransparentReceiverInR2Address,
       "Transparent receivers are not permitted in Revision 2 Unified Addresses"},
      {craft_unified("u", p2sh), UnifiedParseError::Kind::OnlyTransparent, "UA only contains transparent items"},
  };
  for (const auto& c : cases) {
    auto r = parse_encoded_address(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, PK::Unified);
    EXPECT_EQ(r.error().unified.kind, c.kind);
    EXPECT_EQ(r.error().message(), c.message);
  }
  // The same items under a t-prefix are a valid revision-2 address.
  auto ok = parse_encoded_address(craft_unified("tu", mixed));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().kind, ParsedAddressKind::Unified);
}

}  // namespace
