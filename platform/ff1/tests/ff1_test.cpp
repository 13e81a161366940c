/*
 * Checks the cipher in three ways: against fixed ciphertexts, by undoing its own output, and by
 * running two implementations of one step on equal input. Two small converters turn text into
 * numerals and tweak bytes for the sample cases, while the other tests mostly build their strings
 * from numbers. Random inputs come from generators with fixed seeds, so a failing case comes back
 * on the next run. The tests share one constant key and keep no state between them.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "ff1_detail.hpp"
#include "platform/ff1.hpp"
#include "platform/hex.hpp"

using platform::Ff1;
using platform::Ff1Error;

namespace {
const std::array<std::uint8_t, 32> kNistKey = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15,
                                               0x88, 0x09, 0xcf, 0x4f, 0x3c, 0xef, 0x43, 0x59, 0xd8, 0xd5, 0x80,
                                               0xaa, 0x4f, 0x7f, 0x03, 0x6d, 0x6f, 0x04, 0xfc, 0x6a, 0x94};

// Accepts digits and lowercase letters: '7' becomes 7 and 'x' becomes 23 + 10 = 33. An uppercase
// letter sorts below 'a' and would give a wrong numeral, so samples must be lowercase.
std::vector<std::uint16_t> numerals(const std::string& s) {
  std::vector<std::uint16_t> v;
  for (char c : s) v.push_back(static_cast<std::uint16_t>(c <= '9' ? c - '0' : c - 'a' + 10));
  return v;
}
// Reads two hex digits per byte, so "3938" gives 0x39, 0x38. The bound i + 1 < size drops an
// unpaired last digit.
std::vector<std::uint8_t> bytes(const std::string& hex) {
  std::vector<std::uint8_t> v;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) v.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return v;
}
}  // namespace

TEST(Ff1, NistAes256Samples) {
  struct Case {
    std::uint32_t radix;
    const char* tweak;
    const char* pt;
    const char* ct;
  } cases[] = {
      {10, "", "0123456789", "6657667009"},
      {10, "39383736353433323130", "0123456789", "1001623463"},
      {36, "3737373770717273373737", "0123456789abcdefghi", "xs8a0azh2avyalyzuwd"},
  };
  // Decryption starts from the computed ciphertext, which has just been compared with the sample.
  // The radix 36 case has 19 numerals, so its halves differ in length (9 and 10).
  for (const auto& c : cases) {
    auto f = Ff1::create(kNistKey, c.radix);
    ASSERT_TRUE(f.ok());
    auto tweak = bytes(c.tweak);
    auto ct = f->encrypt(numerals(c.pt), tweak);
    ASSERT_TRUE(ct.ok());
    EXPECT_EQ(*ct, numerals(c.ct)) << c.ct;
    auto pt = f->decrypt(*ct, tweak);
    ASSERT_TRUE(pt.ok());
    EXPECT_EQ(*pt, numerals(c.pt));
  }
}

TEST(Ff1, RadixTwoRoundTripsAndPermutes) {
  std::mt19937_64 rng(21);
  std::array<std::uint8_t, 32> key;
  for (auto& k : key) k = static_cast<std::uint8_t>(rng());
  auto f = Ff1::create(key, 2);
  ASSERT_TRUE(f.ok());
  // 2^20 = 1048576 is the first power of two to reach the one million strings FF1 demands; 2^19 =
  // 524288 falls short.
  EXPECT_EQ(f->min_length(), 20u);
  // Odd and even lengths, halves that are and are not whole bytes, and tweaks that push Q past a block.
  for (std::size_t n : {20u, 21u, 63u, 88u, 89u, 128u, 255u}) {
    for (std::size_t t : {0u, 1u, 11u, 16u}) {
      std::vector<std::uint16_t> x(n);
      for (auto& d : x) d = rng() & 1;
      std::vector<std::uint8_t> tweak(t, 0x5a);
      auto c = f->encrypt(x, tweak);
      ASSERT_TRUE(c.ok());
      ASSERT_EQ(c->size(), n);
      for (auto d : *c) EXPECT_LT(d, 2);
      EXPECT_EQ(*f->decrypt(*c, tweak), x) << n << " " << t;
      // A permutation may map a string to itself. At 63 bits and more a chance match is out of the
      // question, at 20 or 21 bits it is merely unlikely.
      if (n >= 63) {
        EXPECT_NE(*c, x);
      }
      // The tweak changes the permutation.
      std::vector<std::uint8_t> other(t + 1, 0x5a);
      // The second tweak repeats the same byte once more, so the two differ in length alone; the
      // length has to enter the result too.
      EXPECT_NE(*f->encrypt(x, other), *c);
    }
  }
  // On 20-bit strings the cipher is a permutation: a few hundred inputs have distinct images.
  std::set<std::vector<std::uint16_t>> seen;
  for (std::uint32_t v = 0; v < 300; ++v) {
    std::vector<std::uint16_t> x(20);
    // Lowest bit first: v = 5 sets x[0] and x[2]. Distinct v give distinct strings, so a set
    // smaller than 300 would mean two inputs shared an image.
    for (int k = 0; k < 20; ++k) x[k] = (v >> k) & 1;
    seen.insert(*f->encrypt(x));
  }
  EXPECT_EQ(seen.size(), 300u);
}

TEST(Ff1, LittleEndianBitStrings) {
  std::array<std::uint8_t, 32> key{};
  key[0] = 1;
  auto f = Ff1::create(key, 2);
  ASSERT_TRUE(f.ok());
  std::array<std::uint8_t, 11> in = {0x01, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0xff}, out{}, back{};
  ASSERT_TRUE(f->encrypt_le_bits(in, out).ok());
  std::vector<std::uint16_t> x(88);
  // Numeral k is bit k % 8 of byte k / 8, counted from the low end. The input sets x[0] (0x01),
  // x[15] (0x80 in byte 1) and x[80] to x[87] (0xff), so a swapped bit or byte order would show.
  for (int k = 0; k < 88; ++k) x[k] = (in[k / 8] >> (k % 8)) & 1;
  auto c = *f->encrypt(x);
  for (int k = 0; k < 88; ++k) EXPECT_EQ((out[k / 8] >> (k % 8)) & 1, c[k]) << k;
  ASSERT_TRUE(f->decrypt_le_bits(out, back).ok());
  EXPECT_EQ(back, in);
  auto radix10 = Ff1::create(key, 10);
  // Packed bits stand for numerals of radix 2, so an instance of another radix must refuse them.
  EXPECT_EQ(radix10->encrypt_le_bits(in, out).error(), Ff1Error::InvalidRadix);
}

TEST(Ff1, RejectsInvalidParameters) {
  // 1 and 65537 lie just outside the accepted range; 65536 is its upper end, where the numerals 0
  // to 65535 exactly fill a uint16_t.
  EXPECT_EQ(Ff1::create(kNistKey, 1).error(), Ff1Error::InvalidRadix);
  EXPECT_EQ(Ff1::create(kNistKey, 65537).error(), Ff1Error::InvalidRadix);
  auto big = Ff1::create(kNistKey, 65536);
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->min_length(), 2u);
  std::vector<std::uint16_t> two = {65535, 0};
  EXPECT_EQ(*big->decrypt(*big->encrypt(two)), two);
  auto f = Ff1::create(kNistKey, 10);
  EXPECT_EQ(f->min_length(), 6u);
  EXPECT_EQ(f->encrypt(numerals("01234")).error(), Ff1Error::InvalidLength);
  // Six numerals satisfy the minimum length, so the error can come only from the 10, the first
  // value radix 10 does not have.
  EXPECT_EQ(f->encrypt(std::vector<std::uint16_t>{1, 2, 3, 4, 5, 10}).error(), Ff1Error::InvalidNumeral);
  EXPECT_EQ(f->decrypt(std::vector<std::uint16_t>{1, 2, 3, 4, 5, 10}).error(), Ff1Error::InvalidNumeral);
  auto b = Ff1::create(kNistKey, 2);
  EXPECT_EQ(b->encrypt(std::vector<std::uint16_t>(19, 0)).error(), Ff1Error::InvalidLength);
  EXPECT_FALSE(platform::ff1_error_text(Ff1Error::InvalidNumeral).empty());
}

TEST(Ff1, PowerOfTwoShortcutsMatchGeneralArithmetic) {
  using namespace platform::ff1_detail;
  std::mt19937_64 rng(22);
  for (std::uint32_t radix : {2u, 4u, 16u, 256u, 65536u}) {
    for (std::size_t v : {1u, 7u, 8u, 9u, 44u, 45u}) EXPECT_EQ(num_bytes(radix, v), num_bytes(radix, v, false)) << radix << " " << v;
    for (int rep = 0; rep < 20; ++rep) {
      Big a(12);
      for (auto& x : a) x = static_cast<std::uint8_t>(rng());
      // big_divmod divides in place, so the copy must be taken before either call. Passing -1
      // forces the division path; the return values compare the remainders and the arrays then
      // compare the quotients.
      Big b = a;
      EXPECT_EQ(big_divmod(a, radix, log2_exact(radix)), big_divmod(b, radix, -1));
      EXPECT_EQ(a, b);
    }
  }
  // Radix 10: 10^6 - 1 needs 20 bits, three bytes.
  EXPECT_EQ(num_bytes(10, 6), 3u);
  EXPECT_EQ(num_bytes(10, 5), 3u);  // 99999 needs 17 bits
  // 9999 needs 14 bits, which round up to two bytes.
  EXPECT_EQ(num_bytes(10, 4), 2u);
}

TEST(Ff1, RadixTwoIntegerRoundsMatchWholeStringRounds) {
  std::mt19937_64 rng(23);
  std::array<std::uint8_t, 32> key;
  for (auto& k : key) k = static_cast<std::uint8_t>(rng());
  auto f = Ff1::create(key, 2);
  ASSERT_TRUE(f.ok());
  // Every length the integer rounds take (20..=128), with tweaks that put the round byte in the first,
  // a middle and the last position of Q's blocks.
  for (std::size_t n = 20; n <= 128; ++n) {
    for (std::size_t t : {0u, 9u, 25u}) {
      std::vector<std::uint16_t> x(n);
      for (auto& d : x) d = rng() & 1;
      std::vector<std::uint8_t> tweak(t);
      for (auto& b : tweak) b = static_cast<std::uint8_t>(rng());
      auto fast = f->encrypt(x, tweak);
      // Calls the whole-string rounds directly, past whatever choice encrypt makes by length.
      auto slow = platform::ff1_detail_access::generic(*f, x, tweak, true);
      ASSERT_TRUE(fast.ok() && slow.ok());
      ASSERT_EQ(*fast, *slow) << n << " " << t;
      // Each implementation undoes the other's output, so the two decryption paths are compared as
      // well.
      EXPECT_EQ(*platform::ff1_detail_access::generic(*f, *fast, tweak, false), x);
      EXPECT_EQ(*f->decrypt(*slow, tweak), x);
    }
  }
}
