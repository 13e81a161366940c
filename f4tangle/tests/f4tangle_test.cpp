/*
 * Checks a length-preserving transform and its inverse against a small BLAKE2b model. The model
 * splits a message into a left part of at most 64 bytes and a right part with the rest, and each
 * part masks the other in turn. Fixed inputs then go forward, are compared with the model and are
 * undone in place.
 */
#include "f4tangle/f4tangle.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "platform/blake2.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// Thirteen tag characters, the round and the little-endian block counter make up exactly the 16
// bytes of a BLAKE2b personalization.
Bytes personal(const char* tag, std::uint8_t i, std::uint16_t j) {
  Bytes p(tag, tag + 13);
  p.push_back(i);
  p.push_back(static_cast<std::uint8_t>(j));
  p.push_back(static_cast<std::uint8_t>(j >> 8));
  return p;
}

// Straight-line restatement of the construction: builds G as one buffer of |R| bytes.
Bytes reference_forward(Bytes m) {
  const std::size_t ll = std::min<std::size_t>(64, m.size() / 2);
  Bytes l(m.begin(), m.begin() + ll), r(m.begin() + ll, m.end());
  auto g = [&](std::uint8_t i) {
    Bytes out;
    // The longest message has 65536 * 64 bytes in R, so the loop ends after j = 65535, just as j
    // wraps.
    for (std::uint16_t j = 0; out.size() < r.size(); ++j) {
      auto h = platform::Blake2b(64, personal("UA_F4Tangle_G", i, j)).update(l).finalize();
      out.insert(out.end(), h.begin(), h.end());
    }
    out.resize(r.size());
    for (std::size_t k = 0; k < r.size(); ++k) r[k] ^= out[k];
  };
  auto h = [&](std::uint8_t i) {
    // BLAKE2b mixes the digest length into its state, so cutting a 64-byte digest to ll bytes
    // would give another mask.
    auto d = platform::Blake2b(ll, personal("UA_F4Tangle_H", i, 0)).update(r).finalize();
    for (std::size_t k = 0; k < ll; ++k) l[k] ^= d[k];
  };
  // The comma operator runs these left to right. Each later round hashes the part just changed, so
  // the order decides the result.
  g(0), h(0), g(1), h(1);
  l.insert(l.end(), r.begin(), r.end());
  return l;
}

TEST(F4Tangle, MatchesStraightLineConstructionAndInverts) {
  // 38: halves of 19; 127/128/129: one G block, equal halves, a second G block of one byte.
  for (std::size_t n : {38u, 39u, 63u, 127u, 128u, 129u, 200u, 1000u}) {
    SCOPED_TRACE(n);
    Bytes m(n);
    std::iota(m.begin(), m.end(), 0);
    auto fwd = f4tangle::tangle_forward(m);
    ASSERT_TRUE(fwd.ok());
    EXPECT_EQ(fwd.value(), reference_forward(m));
    EXPECT_NE(fwd.value(), m);
    Bytes back = fwd.value();
    ASSERT_TRUE(f4tangle::tangle_inverse_in_place(back).ok());
    EXPECT_EQ(back, m);
    // The other composition order also gives the identity.
    Bytes inv = m;
    ASSERT_TRUE(f4tangle::tangle_inverse_in_place(inv).ok());
    EXPECT_EQ(f4tangle::tangle_forward(inv).value(), m);
  }
}

TEST(F4Tangle, LargestMessageUsesEveryBlockCounter) {
  Bytes m = pattern(f4tangle::kMaxLength, 7);
  auto fwd = f4tangle::tangle_forward(m);
  ASSERT_TRUE(fwd.ok());
  // The last 64 bytes of R are covered by block 65535; a wrapped counter would repeat block 0's mask.
  EXPECT_EQ(fwd.value(), reference_forward(m));
  Bytes back = std::move(fwd).value();
  ASSERT_TRUE(f4tangle::tangle_inverse_in_place(back).ok());
  EXPECT_EQ(back, m);
}

TEST(F4Tangle, OneByteChangeSpreadsOverTheWholeOutput) {
  Bytes a = pattern(300, 1), b = a;
  // Byte 299 lies in R, so the first G round keeps the difference in one byte; H then carries it
  // to L, and the second G to all of R.
  b[299] ^= 1;
  auto fa = f4tangle::tangle_forward(a).value(), fb = f4tangle::tangle_forward(b).value();
  std::size_t same = 0;
  for (std::size_t i = 0; i < fa.size(); ++i) same += fa[i] == fb[i];
  EXPECT_LT(same, 10u);  // about 300/256 expected by chance
}

TEST(F4Tangle, RefusesLengthsOutsideTheRange) {
  for (std::size_t n : {0u, 1u, 37u, 4194369u}) {
    SCOPED_TRACE(n);
    Bytes m = pattern(n, 3);
    const Bytes copy = m;
    auto fwd = f4tangle::tangle_forward(m);
    ASSERT_FALSE(fwd.ok());
    EXPECT_EQ(fwd.error().message(), "Message length must be in interval (38..=4194368)");
    EXPECT_EQ(fwd.error().debug(), "InvalidLength");
    // A refused inverse must also leave the caller's buffer as it was.
    EXPECT_FALSE(f4tangle::tangle_inverse_in_place(m).ok());
    EXPECT_EQ(m, copy);
  }
}

}  // namespace
