/*
 * Tests child index limits, diversifier arithmetic, the keyed expansion and seed fingerprints,
 * mostly at the edges of their ranges. The expansion is compared with a BLAKE2b hash assembled in
 * the test. Fingerprints are written as text and read back, and then altered one property at a
 * time to see which error is reported.
 */
#include "drp32/drp32.hpp"

#include <gtest/gtest.h>

#include "platform/bech32.hpp"
#include "platform/blake2.hpp"

namespace {

using namespace drp32;
using Bytes = std::vector<std::uint8_t>;

TEST(Drp32, ChildIndexBounds) {
  EXPECT_EQ(hardened_child_index(32).value(), 0x80000020u);
  EXPECT_EQ(hardened_child_index(0x7FFFFFFF).value(), 0xFFFFFFFFu);
  try {
    (void)hardened_child_index(0x80000000);
    // Reached only if nothing was thrown; it ends the test as failed.
    FAIL();
  } catch (const platform::Panic& p) {
    EXPECT_STREQ(p.what(), "assertion failed: value < (1 << 31)");
  }
  EXPECT_THROW(non_hardened_child_index_from_u32(0x80000000), platform::Panic);
  EXPECT_FALSE(NonHardenedChildIndex::try_from_u32(0x80000000));
  EXPECT_FALSE(NonHardenedChildIndex::max().next());
}

TEST(Drp32, DiversifierIndexConversions) {
  DiversifierIndex d{};
  // The seven bytes not listed are zero, so this is 2^31 - 1, the largest child index. Changing
  // byte 3 to 0x80 moves it just past the limit.
  d.bytes = {0xFF, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(diversifier_index_to_child_index(d)->value(), 0x7FFFFFFFu);
  d.bytes[3] = 0x80;
  EXPECT_FALSE(diversifier_index_to_child_index(d));
  // Each high byte is set alone, so a conversion that skipped one of them would be caught.
  for (std::size_t i = 4; i < 11; ++i) {
    DiversifierIndex e = diversifier_index_from_u32(5);
    e.bytes[i] = 1;
    EXPECT_FALSE(diversifier_index_to_child_index(e));
  }
  EXPECT_EQ(diversifier_index_to_child_index(diversifier_index_from_u32(1234))->value(), 1234u);

  // Adding one to 2^32 - 1 clears the low four bytes and carries into byte 4.
  DiversifierIndex c = diversifier_index_from_u32(0xFFFFFFFF);
  ASSERT_TRUE(c.increment());
  EXPECT_EQ(c.bytes[4], 1);
  EXPECT_EQ(c.bytes[0], 0);
  DiversifierIndex top;
  top.bytes.fill(0xFF);
  EXPECT_FALSE(top.increment());
  EXPECT_EQ(top.bytes[0], 0xFF);
}

TEST(Drp32, PrfExpandIsPersonalisedBlake2bOverKeyDomainAndParts) {
  std::array<std::uint8_t, 32> key;
  key.fill(7);
  const Bytes part{1, 2, 3};
  const auto out = prf_expand(key, 0xD0, {part});
  // Hashing one joined message gives the same output, so key, domain byte and part are fed in
  // without separators or lengths.
  Bytes msg(key.begin(), key.end());
  msg.push_back(0xD0);
  msg.insert(msg.end(), part.begin(), part.end());
  EXPECT_EQ(Bytes(out.begin(), out.end()), platform::Blake2b::with_personal(64, "Dravo_ExpandSeed").update(msg).finalize());
  EXPECT_NE(prf_expand(key, 0xD0), out);
}

TEST(Drp32, SeedFingerprints) {
  EXPECT_FALSE(seed_fingerprint_from_seed(Bytes(31, 1)));
  EXPECT_TRUE(seed_fingerprint_from_seed(Bytes(32, 1)));
  EXPECT_TRUE(seed_fingerprint_from_seed(Bytes(252, 1)));
  EXPECT_FALSE(seed_fingerprint_from_seed(Bytes(253, 1)));
  Bytes a(32, 1), b = a;
  b.push_back(0);  // differs only by a trailing zero: the length byte separates them
  EXPECT_NE(seed_fingerprint_from_seed(a), seed_fingerprint_from_seed(b));

  const auto fp = *seed_fingerprint_from_seed(a);
  const std::string s = fp.to_string();
  EXPECT_EQ(s.rfind("drp32seedfp1", 0), 0u);
  EXPECT_EQ(decode_seed_fingerprint(s).value(), fp);
  // Bech32 text may be all upper or all lower case, so the reader must accept a prefix in
  // capitals.
  std::string upper = s;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(decode_seed_fingerprint(upper).value(), fp);

  using K = SeedFingerprintDecodeError::Kind;
  // The prefix and data are right, but the variant argument is left out. The expected error shows
  // that the checksum variant alone is enough for refusal.
  EXPECT_EQ(decode_seed_fingerprint(platform::bech32_encode("drp32seedfp", fp.bytes)).error().kind, K::NotBech32m);
  EXPECT_EQ(decode_seed_fingerprint("nonsense").error().kind, K::NotBech32m);
  // A valid checksum under a foreign prefix gets the other kind: the text is Bech32m but does not
  // name a seed.
  EXPECT_EQ(decode_seed_fingerprint(platform::bech32_encode("seedfp", fp.bytes, platform::Bech32Variant::Bech32m))
                .error()
                .kind,
            K::NotSeedFingerprint);
  // The prefix is right and the checksum valid, yet 31 bytes are one too few for a fingerprint.
  EXPECT_EQ(decode_seed_fingerprint(platform::bech32_encode("drp32seedfp", Bytes(31, 0), platform::Bech32Variant::Bech32m))
                .error()
                .kind,
            K::NotSeedFingerprint);
}

}  // namespace
