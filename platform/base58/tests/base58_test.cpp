/*
 * Checks Base58 in both directions against fixed pairs, then the checksummed form by a round trip,
 * a changed character and a text that is too short.
 */
#include <gtest/gtest.h>

#include "platform/base58.hpp"
#include "platform/hex.hpp"

using namespace platform;

TEST(Base58, KnownValues) {
  // The pairs that start with 00 pin the leading-zero rule: ten zero bytes give ten '1's.
  struct Case {
    const char* hex;
    const char* text;
  } cases[] = {
      {"", ""},
      {"61", "2g"},
      {"626262", "a3gV"},
      {"636363", "aPEr"},
      {"0000287fb4cd", "11233QC4"},
      {"00000000000000000000", "1111111111"},
      {"516b6fcd0f", "ABnLTmg"},
      {"572e4794", "3EFU7m"},
      {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
  };
  for (const auto& c : cases) {
    auto bytes = hex_decode(c.hex).value();
    EXPECT_EQ(base58_encode(bytes), c.text) << c.hex;
    auto back = base58_decode(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(hex_encode(*back), c.hex);
  }
  // The first four are the look-alikes left out of the alphabet; the last shows that white space
  // is not skipped.
  for (const char* bad : {"0", "O", "I", "l", "abc+", " 2g"}) EXPECT_FALSE(base58_decode(bad)) << bad;
}

TEST(Base58, CheckRoundTripAndTamper) {
  // Bitcoin's P2PKH address of the all-zero key hash.
  auto payload = hex_decode("000000000000000000000000000000000000000000").value();
  const std::string addr = base58check_encode(payload);
  EXPECT_EQ(addr, "1111111111111111111114oLvT2");
  auto back = base58check_decode(addr);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, payload);
  std::string tampered = addr;
  // The new character is in the alphabet and differs from the old one, so the refusal must come
  // from the checksum.
  tampered.back() = tampered.back() == '2' ? '3' : '2';
  EXPECT_FALSE(base58check_decode(tampered));
  EXPECT_FALSE(base58check_decode("1"));
}
