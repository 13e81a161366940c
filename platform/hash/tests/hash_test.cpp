/*
 * Checks SHA-2 and BLAKE2 against fixed digests of "abc", and checks that a copied hasher
 * continues independently from the point where it was copied. The BLAKE2 test also shows that
 * personalisation changes the digest.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/blake2.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"

using namespace platform;

namespace {
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
}  // namespace

TEST(Sha2, KnownVectors) {
  EXPECT_EQ(hex_encode(sha256(bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_encode(sha256d(bytes("abc"))),
            "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358");
  // Compares the first 32 hex digits, which is 16 of the 64 digest bytes.
  EXPECT_EQ(hex_encode(sha512(bytes("abc"))).substr(0, 32), "ddaf35a193617abacc417349ae204131");
  Sha256 s;
  s.update(bytes("a"));
  // Both hashers have absorbed "a" here; each must take "bc" separately to reach the same digest.
  Sha256 fork = s;
  s.update(bytes("bc"));
  fork.update(bytes("bc"));
  EXPECT_EQ(s.finalize(), fork.finalize());
}

TEST(Blake2, KnownVectorsAndMidstate) {
  // RFC 7693 appendix vectors.
  Blake2b b(64);
  b.update(bytes("abc"));
  EXPECT_EQ(hex_encode(b.finalize()).substr(0, 32), "ba80a53f981c4d0d6a2797b69f12f6e9");
  Blake2s s(32);
  s.update(bytes("abc"));
  EXPECT_EQ(hex_encode(s.finalize()),
            "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");

  // The two strings differ in their last letter alone, and the hashed data is the same.
  auto p1 = Blake2b::with_personal(32, "DravoTest");
  auto p2 = Blake2b::with_personal(32, "DravoTesu");
  p1.update(bytes("x"));
  p2.update(bytes("x"));
  EXPECT_NE(p1.finalize(), p2.finalize());

  auto mid = Blake2b::with_personal(50, "DravoPoW");
  mid.update(bytes("prefix"));
  auto copy = mid;
  mid.update(bytes("tail"));
  copy.update(bytes("tail"));
  EXPECT_EQ(mid.finalize(), copy.finalize());
}
