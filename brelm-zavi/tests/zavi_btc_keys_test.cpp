// BIP 32 derivation of the wallet's Bitcoin keys, checked against the published test vectors.
#include <gtest/gtest.h>

#include <vector>

#include "brelm_zavi/btc_keys.hpp"
#include "platform/hex.hpp"

using namespace brelm_zavi;

namespace {

// Setting this top bit marks a hardened child, so 0 | H is child number 0x80000000.
constexpr std::uint32_t H = platform::kBip32Hardened;

std::vector<std::uint8_t> vector1_seed() { return platform::hex_decode("000102030405060708090a0b0c0d0e0f").value(); }

}  // namespace

TEST(ZaviBtcKeys, Bip32TestVector1) {
  auto key = master_key_from_seed(vector1_seed());
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(platform::bip32_serialize_xprv(*key),
            "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi");
  const struct {
    std::uint32_t child;
    const char* xprv;
  } path[] = {
      {0 | H, "xprv9uHRZZhk6KAJC1avXpDAp4MDc3sQKNxDiPvvkX8Br5ngLNv1TxvUxt4cV1rGL5hj6KCesnDYUhd7oWgT11eZG7XnxHrnYeSvkzY7d2bhkJ7"},
      {1, "xprv9wTYmMFdV23N2TdNG573QoEsfRrWKQgWeibmLntzniatZvR9BmLnvSxqu53Kw1UmYPxLgboyZQaXwTCg8MSY3H2EU4pWcQDnRnrVA1xe8fs"},
      {2 | H, "xprv9z4pot5VBttmtdRTWfWQmoH1taj2axGVzFqSb8C9xaxKymcFzXBDptWmT7FwuEzG3ryjH4ktypQSAewRiNMjANTtpgP4mLTj34bhnZX7UiM"},
  };
  // The key is overwritten at each step, so an expected string also depends on the steps before
  // it. The ASSERT stops the test before a failed result could be dereferenced by the next
  // derivation.
  for (const auto& step : path) {
    key = derive_child_private(*key, step.child);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(platform::bip32_serialize_xprv(*key), step.xprv) << step.child;
  }
}

TEST(ZaviBtcKeys, AccountPathIsM44H1HAccountH) {
  const auto seed = vector1_seed();
  // 0x7FFFFFFF is the largest account that leaves the hardened bit free; with H it becomes child
  // 0xFFFFFFFF.
  for (std::uint32_t account : {0u, 7u, 0x7FFF'FFFFu}) {
    auto want = master_key_from_seed(seed);
    for (std::uint32_t c : {44 | H, 1 | H, account | H}) want = derive_child_private(*want, c);
    auto got = derive_btc_account_key(seed, account);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(platform::bip32_serialize_xprv(*got), platform::bip32_serialize_xprv(*want));
    EXPECT_EQ(got->depth(), 3);
    EXPECT_EQ(got->child_number(), account | H);
  }
  // Here the account already has the top bit set. Or-ing in H would change nothing, so 0x80000000
  // would give the same child number as account 0; it is refused rather than mapped to that key.
  EXPECT_EQ(derive_btc_account_key(seed, 0x8000'0000u).error(), BtcKeyError::AccountNotHardenable);
  EXPECT_EQ(derive_btc_account_key(seed, 0xFFFF'FFFFu).error(), BtcKeyError::AccountNotHardenable);
}

TEST(ZaviBtcKeys, SeedLengths) {
  for (std::size_t n : {16u, 32u, 64u}) EXPECT_TRUE(master_key_from_seed(std::vector<std::uint8_t>(n, 0x5A)).ok()) << n;
  // 48 lies between two accepted lengths, so a plain range check would fail here. The account
  // derivation has to report the same error as the master key step.
  for (std::size_t n : {0u, 15u, 17u, 33u, 48u, 63u, 65u}) {
    EXPECT_EQ(master_key_from_seed(std::vector<std::uint8_t>(n, 0x5A)).error(), BtcKeyError::SeedLength) << n;
    EXPECT_EQ(derive_btc_account_key(std::vector<std::uint8_t>(n, 0x5A), 0).error(), BtcKeyError::SeedLength) << n;
  }
}
