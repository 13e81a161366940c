/*
 * Exercises decode_signature, whose input is a DER signature followed by one hash type byte and
 * whose two flags switch on the low-s rule and the strict hash type checks. decode reduces a
 * result to a string, so error texts are compared in full. Malformed signatures are written out in
 * hex; the hash type and low-s tests start from real ones made by test::sign and change one part.
 */
#include <gtest/gtest.h>

#include "dravo_script/signature.hpp"
#include "script_asm.hpp"
#include "test_checker.hpp"

namespace dravo_script {
namespace {

using test::hex;

std::string decode(const Bytes& sig, bool low_s, bool strict) {
  auto r = decode_signature(sig, low_s, strict);
  if (!r.ok()) return r.error().message();
  // "none" is a success without a signature, as the empty input gives; it is not an error.
  return r.value() ? "decoded" : "none";
}

TEST(DecodeSignature, StrictDerChecksWithExactTexts) {
  const std::string der = "signature DER encoding error: ";
  // The last byte is the hash type and lies outside the DER part: 300602010102010101 is a sequence
  // of length 6 holding r = 1 and s = 1, then hash type 01. A message shows the bytes left to read
  // when the integer's tag or length is wrong, and just its content when the value is refused.
  const struct {
    std::string sig;
    std::string expected;
  } cases[] = {
      {"", "none"},
      {"30", der + "didn\u2019t start with 0x30, or was missing the length"},
      {"3000", der + "didn\u2019t start with 0x30, or was missing the length"},
      {"310602010102010101", der + "didn\u2019t start with 0x30, or was missing the length"},
      {"3047" + std::string(142, '0'), der + "the signature can\u2019t be longer than 70 bytes"},
      {"304701", der + "the signature can\u2019t be longer than 70 bytes"},  // before any length comparison
      {"300502010102010101", der + "the signature was expected to be 5 bytes, but it was 6 bytes"},
      {"300001", der + "the r component ([]) failed: missing the 0x02 integer encoding byte"},
      {"30010201", der + "the r component ([2]) failed: the integer was expected to be 1 bytes, but it was 0 bytes"},
      {"3003020501" "01", der + "the r component ([2, 5, 1]) failed: the integer was expected to be 5 bytes, but it was 1 bytes"},
      {"300502000201" "0101", der + "the r component ([]) failed: integers can\u2019t be zero-length"},
      {"30070202000102010101",
       der + "the r component ([0, 1]) failed: leading 0x00 bytes are disallowed, unless it would otherwise be "
             "interpreted as a negative number."},
      {"300602018002010101", der + "the r component ([128]) failed: integers can\u2019t be negative"},
      {"300602010103010101", der + "the s component ([3, 1, 1]) failed: missing the 0x02 integer encoding byte"},
      {"30070201010201010001",
       der + "the s component ([2, 1, 1, 0]) failed: the integer was expected to be 1 bytes, but it was 2 bytes"},
      {"300602010102018101", der + "the s component ([129]) failed: integers can\u2019t be negative"},
      {"30070202008002010101", "decoded"},  // 0x00 before a top-bit byte is required, not extra
      {"300602010102010101", "decoded"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(hex(c.sig), false, false), c.expected) << c.sig;
}

TEST(DecodeSignature, DebugFormsOfDerErrors) {
  // s declares one byte but two remain before the hash type, which gives expected 1 and actual 2.
  auto r = decode_signature(hex("30070201010201010001"), false, false);
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(r.error().der.has_value());
  EXPECT_EQ(r.error().der->debug(),
            "InvalidComponent { name: \"s\", value: [2, 1, 1, 0], error: IncorrectLength { actual: 2, expected: 1 } }");
  auto l = decode_signature(hex("300502010102010101"), false, false);
  EXPECT_EQ(l.error().der->debug(), "IncorrectLength { actual: 6, expected: 5 }");
}

TEST(DecodeSignature, SingleZeroRPassesStrictChecks) {
  // libsecp256k1 decides about r = 0; it is never a DER error of ours.
  const std::string out = decode(hex("300602010002010101"), true, true);
  // Either result without an error will do; an error text would match neither.
  EXPECT_TRUE(out == "decoded" || out == "none") << out;
}

TEST(DecodeSignature, HashTypeBytesUnderStrictEncoding) {
  const Bytes base = test::sign(1);
  // Without strict encoding, low bits of 2 or 3 select None or Single and the other values here
  // fall back to All, while 0x80 sets acp: 0x22 reads as None, 0x84 as All with acp.
  const struct {
    std::uint8_t ht;
    std::string strict;
    SignedOutputs outputs;
    bool acp;
  } cases[] = {
      {0x01, "decoded", SignedOutputs::All, false},
      {0x02, "decoded", SignedOutputs::None, false},
      {0x03, "decoded", SignedOutputs::Single, false},
      {0x81, "decoded", SignedOutputs::All, true},
      {0x83, "decoded", SignedOutputs::Single, true},
      {0x84, "signature hash type error: extra bits set", SignedOutputs::All, true},
      {0x80, "signature hash type error: invalid signed outputs", SignedOutputs::All, true},
      {0x00, "signature hash type error: invalid signed outputs", SignedOutputs::All, false},
      {0x04, "signature hash type error: extra bits set", SignedOutputs::All, false},
      {0x22, "signature hash type error: extra bits set", SignedOutputs::None, false},
      {0x43, "signature hash type error: extra bits set", SignedOutputs::Single, false},
  };
  for (const auto& c : cases) {
    Bytes sig = base;
    // A new type byte breaks the match with the signed digest, which does not matter because
    // decoding has no key to verify with.
    sig.back() = c.ht;
    EXPECT_EQ(decode(sig, false, true), c.strict) << int(c.ht);
    auto lax = decode_signature(sig, false, false);  // without strict encoding every byte is accepted
    ASSERT_TRUE(lax.ok() && lax.value().has_value()) << int(c.ht);
    // The raw byte has to survive unchanged because the test checker derives the digest from it.
    EXPECT_EQ(lax.value()->hash_type.raw, c.ht);
    EXPECT_EQ(lax.value()->hash_type.signed_outputs, c.outputs) << int(c.ht);
    EXPECT_EQ(lax.value()->hash_type.anyone_can_pay, c.acp);
  }
}

TEST(DecodeSignature, LowSRule) {
  const Bytes low = test::sign(7);
  const Bytes high = test::high_s(low);
  // If both forms were equal, the cases below would prove nothing about the rule.
  ASSERT_NE(low, high);
  EXPECT_EQ(decode(low, true, true), "decoded");
  EXPECT_EQ(decode(high, true, true), "signature s value is too high");
  EXPECT_EQ(decode(high, false, true), "decoded");
}

}  // namespace
}  // namespace dravo_script
