/*
 * Tests key derivation against BIP 32's first published vector, then the limits on seed length and
 * depth, then the secp256k1 helpers. The vector test walks one path with a private and a public
 * key side by side, so the two derivation routes check each other as well as the published text.
 */
#include "platform/bip32.hpp"

#include <gtest/gtest.h>

#include "platform/hex.hpp"

namespace {

using namespace platform;
constexpr std::uint32_t H = kBip32Hardened;

// BIP 32 test vector 1 (seed 000102..0f): each step's path element, xpub and xprv.
struct Step {
  // Index that leads from the previous entry to this one. The first entry is the master key, so
  // its index is not used.
  std::uint32_t index;
  const char* xpub;
  const char* xprv;
};
const Step kVector1[] = {
    {0, "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8",
     "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi"},
    {H | 0, "xpub68Gmy5EdvgibQVfPdqkBBCHxA5htiqg55crXYuXoQRKfDBFA1WEjWgP6LHhwBZeNK1VTsfTFUHCdrfp1bgwQ9xv5ski8PX9rL2dZXvgGDnw",
     "xprv9uHRZZhk6KAJC1avXpDAp4MDc3sQKNxDiPvvkX8Br5ngLNv1TxvUxt4cV1rGL5hj6KCesnDYUhd7oWgT11eZG7XnxHrnYeSvkzY7d2bhkJ7"},
    {1, "xpub6ASuArnXKPbfEwhqN6e3mwBcDTgzisQN1wXN9BJcM47sSikHjJf3UFHKkNAWbWMiGj7Wf5uMash7SyYq527Hqck2AxYysAA7xmALppuCkwQ",
     "xprv9wTYmMFdV23N2TdNG573QoEsfRrWKQgWeibmLntzniatZvR9BmLnvSxqu53Kw1UmYPxLgboyZQaXwTCg8MSY3H2EU4pWcQDnRnrVA1xe8fs"},
    {H | 2, "xpub6D4BDPcP2GT577Vvch3R8wDkScZWzQzMMUm3PWbmWvVJrZwQY4VUNgqFJPMM3No2dFDFGTsxxpG5uJh7n7epu4trkrX7x7DogT5Uv6fcLW5",
     "xprv9z4pot5VBttmtdRTWfWQmoH1taj2axGVzFqSb8C9xaxKymcFzXBDptWmT7FwuEzG3ryjH4ktypQSAewRiNMjANTtpgP4mLTj34bhnZX7UiM"},
    {2, "xpub6FHa3pjLCk84BayeJxFW2SP4XRrFd1JYnxeLeU8EqN3vDfZmbqBqaGJAyiLjTAwm6ZLRQUMv1ZACTj37sR62cfN7fe5JnJ7dh8zL4fiyLHV",
     "xprvA2JDeKCSNNZky6uBCviVfJSKyQ1mDYahRjijr5idH2WwLsEd4Hsb2Tyh8RfQMuPh7f7RtyzTtdrbdqqsunu5Mm3wDvUAKRHSC34sJ7in334"},
    {1000000000, "xpub6H1LXWLaKsWFhvm6RVpEL9P4KfRZSW7abD2ttkWP3SSQvnyA8FSVqNTEcYFgJS2UaFcxupHiYkro49S8yGasTvXEYBVPamhGW6cFJodrTHy",
     "xprvA41z7zogVVwxVSgdKUHDy1SKmdb533PjDz7J6N6mV6uS3ze1ai8FHa8kmHScGpWmj4WggLyQjgPie1rFSruoUihUZREPSL39UNdE3BBDu76"},
};

TEST(Bip32, PublishedVectorOneByPrivateAndPublicDerivation) {
  const auto seed = hex_decode("000102030405060708090a0b0c0d0e0f").value();
  auto key = bip32_master_key(seed).value();
  ExtendedPublicKey pub = bip32_public_key(key);
  bool first = true;
  for (const auto& s : kVector1) {
    SCOPED_TRACE(s.xpub);
    if (!first) {
      key = bip32_derive_private_child(key, s.index).value();
      // Public derivation must agree wherever it is allowed.
      auto p = bip32_derive_public_child(pub, s.index);
      // The steps 0 and 2 are hardened, so public derivation must refuse them and the public key
      // is taken afresh from the private one. The steps 1, 2 and 1000000000 continue from the
      // public key alone.
      if (s.index & H) {
        ASSERT_FALSE(p.ok());
        EXPECT_EQ(p.error().message(), "invalid child number");
        pub = bip32_public_key(key);
      } else {
        ASSERT_TRUE(p.ok());
        pub = p.value();
        // The comparison covers every field, so chain code, depth, parent fingerprint and child
        // number must agree too, not just the point.
        EXPECT_EQ(pub, bip32_public_key(key));
      }
    }
    first = false;
    EXPECT_EQ(bip32_serialize_xprv(key), s.xprv);
    EXPECT_EQ(bip32_serialize_xpub(pub), s.xpub);
  }
}

TEST(Bip32, SeedLengthAndDepthLimits) {
  for (std::size_t n : {16u, 32u, 64u}) EXPECT_TRUE(bip32_master_key(std::vector<std::uint8_t>(n, 1)).ok());
  // 48 lies between two accepted lengths, which shows that seeds are matched against a list rather
  // than a range.
  for (std::size_t n : {0u, 15u, 31u, 48u, 65u}) {
    auto r = bip32_master_key(std::vector<std::uint8_t>(n, 1));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "seed length invalid");
  }
  auto pub = bip32_public_key(bip32_master_key(std::vector<std::uint8_t>(32, 1)).value());
  // The public struct has open fields, so the limit can be tested without deriving 255
  // generations.
  pub.depth = 255;
  EXPECT_EQ(bip32_derive_public_child(pub, 0).error().message(), "maximum derivation depth exceeded");
  // The limit applies to the parent: 254 still yields a child at 255, the largest value the byte
  // holds.
  pub.depth = 254;
  EXPECT_EQ(bip32_derive_public_child(pub, 0).value().depth, 255);
  // Depth is still 254 and the index is not hardened, so the call gets past both earlier checks
  // and fails at parsing the key.
  pub.public_key[0] = 0x04;  // not a compressed key
  EXPECT_EQ(bip32_derive_public_child(pub, 0).error().message(), "cryptographic error");
}

TEST(Secp256k1, KeysSignaturesAndHash160) {
  std::array<std::uint8_t, 32> secret{};
  // A secret of 1 makes the public key the generator point itself, whose encoding is well known.
  secret[31] = 1;  // the generator
  const auto g = secp256k1_public_key(secret).value();
  EXPECT_EQ(hex_encode(g), "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
  EXPECT_EQ(hex_encode(hash160(g)), "751e76e8199196d454941c45d1b3a323f1433bd6");
  EXPECT_TRUE(secp256k1_compressed_key_valid(g));
  auto bad = g;
  // The length stays 33, so only the prefix can cause the refusal.
  bad[0] = 0x04;
  EXPECT_FALSE(secp256k1_compressed_key_valid(bad));
  // Zero is not a valid secret key; it would give the point at infinity, which has no compressed
  // form.
  EXPECT_FALSE(secp256k1_public_key(std::array<std::uint8_t, 32>{}).ok());

  std::array<std::uint8_t, 32> digest;
  digest.fill(0x5c);
  const auto der = secp256k1_sign_der(secret, digest).value();
  // 72 is the size of the signing buffer, and 0x30 is the DER tag of a sequence.
  EXPECT_LE(der.size(), 72u);
  EXPECT_EQ(der[0], 0x30);
  EXPECT_TRUE(secp256k1_verify_der(der, digest, g));
  // Flipping one bit of the digest must be enough to make the same signature fail.
  digest[0] ^= 1;
  EXPECT_FALSE(secp256k1_verify_der(der, digest, g));
}

}  // namespace
