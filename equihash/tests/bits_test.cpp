/*
 * Checks the conversions between packed bit fields and byte-aligned ones, and between index lists
 * and the minimal solution form. Known values are packed, unpacked and compared in both
 * directions, and one test recomputes the expected digits bit by bit so that a matching error in
 * both directions cannot hide. The remaining tests pin the accepted field widths and solution
 * lengths.
 */
#include <gtest/gtest.h>

#include <random>

#include "equihash/solver.hpp"
#include "equihash/verify.hpp"
#include "platform/panic.hpp"

namespace equihash {
namespace {

// Shifting puts the high byte first whatever the host byte order, the same layout
// minimal_to_indices reassembles.
std::vector<std::uint8_t> be32(std::span<const std::uint32_t> v) {
  std::vector<std::uint8_t> out;
  for (const std::uint32_t x : v)
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(x >> s));
  return out;
}

TEST(Bits, IndexRoundTripAt21Bits) {
  std::mt19937 rng(1);
  std::vector<std::uint32_t> idx(512);
  // The mask keeps values within 21 bits; higher bits would be lost in packing and break the round
  // trip.
  for (auto& x : idx) x = rng() & 0x1FFFFF;
  idx[0] = 0x1FFFFF;  // extremes
  idx[1] = 0;
  const auto wide = be32(idx);
  const auto packed = pack_bits(wide, 21, 1);
  // 512 indices of 21 bits make 10752 bits, or 1344 bytes.
  ASSERT_EQ(packed.size(), 1344u);
  EXPECT_EQ(unpack_bits(packed, 21, 1), wide);
  EXPECT_EQ(solution_to_minimal(idx), packed);
  EXPECT_EQ(minimal_to_indices(200, 9, packed), idx);
}

TEST(Bits, MinimalFormOfLeadingZeroAndOne) {
  std::vector<std::uint32_t> idx(512, 0x1FFFFF);
  idx[0] = 0;
  idx[1] = 1;
  const auto m = solution_to_minimal(idx);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(m[i], 0) << i;
  // Bits 40 and 41: the last two bits of index 1 (0 then 1); then index 2 starts with ones.
  EXPECT_EQ(m[5] >> 6, 0b01);
  EXPECT_EQ(m[5] & 0x3F, 0x3F);
}

TEST(Bits, UnpackTwentyBitDigits) {
  std::vector<std::uint8_t> in(25);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 37));
  const auto out = unpack_bits(in, 20, 0);
  ASSERT_EQ(out.size(), 30u);
  for (std::size_t d = 0; d < 10; ++d) {
    EXPECT_EQ(out[3 * d] >> 4, 0) << d;  // four zero bits above each digit
    std::uint32_t want = 0;
    // Fields run most significant bit first: digit 1 starts at bit 20, which is byte 2 shifted
    // right by 3.
    for (std::size_t b = 0; b < 20; ++b) {
      const std::size_t bit = 20 * d + b;
      want = (want << 1) | ((in[bit / 8] >> (7 - bit % 8)) & 1);
    }
    EXPECT_EQ((std::uint32_t{out[3 * d]} << 16) | (out[3 * d + 1] << 8) | out[3 * d + 2], want) << d;
  }
  EXPECT_EQ(pack_bits(out, 20, 0), in);
}

TEST(Bits, ByteWideFieldsAreReturnedUnchanged) {
  const std::vector<std::uint8_t> in = {1, 2, 3, 250};
  EXPECT_EQ(unpack_bits(in, 8, 0), in);
  EXPECT_EQ(pack_bits(in, 8, 0), in);
}

TEST(Bits, UnsuitableBitLengthsPanic) {
  const std::vector<std::uint8_t> in(16, 0xFF);
  for (const std::size_t bad : {0u, 7u, 26u, 32u}) {
    EXPECT_THROW((void)unpack_bits(in, bad, 0), platform::Panic) << bad;
    EXPECT_THROW((void)pack_bits(in, bad, 0), platform::Panic) << bad;
  }
  // 25 is the widest accepted field, one below the rejected 26.
  EXPECT_NO_THROW((void)unpack_bits(in, 25, 0));
  EXPECT_NO_THROW((void)pack_bits(in, 25, 0));
}

TEST(Bits, MinimalToIndicesRejectsWrongLength) {
  EXPECT_FALSE(minimal_to_indices(200, 9, std::vector<std::uint8_t>(1343)));
  EXPECT_FALSE(minimal_to_indices(200, 9, std::vector<std::uint8_t>(1345)));
  EXPECT_FALSE(minimal_to_indices(200, 9, {}));
  // 32 indices of 9 bits fill 36 bytes. Only the length is checked here, so repeated zero indices
  // still decode.
  EXPECT_EQ(minimal_to_indices(48, 5, std::vector<std::uint8_t>(36))->size(), 32u);
}

}  // namespace
}  // namespace equihash
