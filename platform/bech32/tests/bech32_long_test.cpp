/*
 * Checks the long-text bech32 encoder and decoder against the reference pair by running both on
 * the same input and comparing outcomes. The decoders see fixed strings plus generated encodings,
 * altered copies and upper-case copies, under both variants. Fixed generator seeds make a failure
 * repeatable.
 */
#include <gtest/gtest.h>

#include <random>

#include "platform/bech32.hpp"

namespace {

using platform::Bech32Variant;

// The long-text decoder must agree with the reference decoder on every input, valid or not.
void expect_same(const std::string& s) {
  for (auto v : {Bech32Variant::Bech32, Bech32Variant::Bech32m}) {
    auto a = platform::bech32_decode(s, v);
    auto b = platform::bech32_decode_long(s, v);
    // A mismatch returns from this helper only, before value() or error() is read on the wrong
    // side; the caller continues with the next text.
    ASSERT_EQ(a.ok(), b.ok()) << s;
    if (a.ok()) {
      EXPECT_EQ(a.value().hrp, b.value().hrp);
      EXPECT_EQ(a.value().data, b.value().data);
    } else {
      EXPECT_EQ(a.error().kind, b.error().kind) << s;
    }
  }
}

TEST(Bech32Long, AgreesWithTheReferenceDecoder) {
  std::mt19937 rng(5);
  std::vector<std::string> texts = {"", "1", "a1", "A12UEL5L", "a12uel5l", "a12UEL5L", "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
                                    "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", "a1lqfn3a", "?1ezyfcl", "x1b4n0q5v", "1qzzfhee",
                                    "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w", "A1G7SGD8", "abc1 qpzry9"};
  for (int i = 0; i < 300; ++i) {
    std::vector<std::uint8_t> bytes(rng() % 200);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const std::string hrp = i % 3 ? "u" : "brelmview";
    std::string s = platform::bech32_encode(hrp, bytes, i % 2 ? Bech32Variant::Bech32 : Bech32Variant::Bech32m);
    texts.push_back(s);
    if (!s.empty()) {
      // The pool is the 32 alphabet characters plus B, 1 and !, so index 34 is the last one before
      // the NUL. The pick may equal the character it replaces.
      s[rng() % s.size()] = "qpzry9x8gf2tvdw0s3jn54khce6mua7lB1!"[rng() % 35];
      texts.push_back(s);
    }
    // With both pushes done, size() - 2 is the unaltered encoding, not the altered copy.
    std::string upper = texts[texts.size() - 2];
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    texts.push_back(upper);
  }
  for (const auto& t : texts) expect_same(t);
}

TEST(Bech32Long, EncoderAgreesWithTheReferenceEncoder) {
  std::mt19937 rng(8);
  for (int i = 0; i < 300; ++i) {
    std::vector<std::uint8_t> bytes(rng() % 300);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const std::string hrp = i % 3 == 0 ? "U" : i % 3 == 1 ? "brelmvf" : "secret-extended-key-test";
    for (auto v : {Bech32Variant::Bech32, Bech32Variant::Bech32m}) {
      const std::string s = platform::bech32_encode_long(hrp, bytes, v);
      EXPECT_EQ(s, platform::bech32_encode(hrp, bytes, v));
      EXPECT_TRUE(platform::bech32_decode_long(s, v).ok());
    }
  }
}

}  // namespace
