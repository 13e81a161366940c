/*
 * Checks 256-bit arithmetic and the difficulty code built on it: compact forms, expanded
 * thresholds, work and hash comparison. A compact value expands to a `U256` threshold, and from
 * that come the work, the relative difficulty and the test a block hash has to meet. Refused
 * compact forms are expected as an empty optional, while overflow, underflow and division by zero
 * in the plain operators are expected to panic. Tables hold the edge cases, with the failing value
 * put in the trace.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "norla_chain/work/difficulty.hpp"
#include "norla_chain/work/u256.hpp"
#include "platform/panic.hpp"

using namespace norla_chain;
using namespace norla_chain::work;

namespace {
U256 pow2(unsigned e) { return U256(1) << e; }
// Turns the result into a plain optional number, so a refused compact form compares equal to
// `nullopt` in the table below.
std::optional<U256> expand(std::uint32_t c) {
  auto e = CompactDifficulty(c).to_expanded();
  if (!e) return std::nullopt;
  return e->value();
}
}  // namespace

TEST(ChainU256, ArithmeticAgainstKnownValues) {
  const U256 max = U256::max();
  EXPECT_EQ(max.bits(), 256u);
  EXPECT_EQ((max >> 255), U256(1));
  EXPECT_EQ(pow2(200) / pow2(100), pow2(100));
  EXPECT_EQ(max / U256(1), max);
  EXPECT_EQ(max % pow2(64), U256(~0ULL));
  // A divisor above 2^255 exercises the remainder's carry bit.
  const U256 big = pow2(255) + U256(12345);
  EXPECT_EQ(max / big, U256(1));
  // 2^255 + 12345 goes into 2^256 - 1 once, so the remainder is simply the difference, 2^255 -
  // 12346.
  EXPECT_EQ(max % big, max - big);
  EXPECT_EQ(U256::from_hex("0x0007ffff" + std::string(56, '0'))->to_hex64(), "0007ffff" + std::string(56, '0'));
  EXPECT_EQ(pow2(128).to_decimal(), "340282366920938463463374607431768211456");
  EXPECT_EQ(U256::from_be_bytes(pow2(77).to_be_bytes()), pow2(77));
  EXPECT_EQ(U256::from_le_bytes(pow2(77).to_le_bytes()), pow2(77));
  // The checked forms report overflow as an empty optional; the operators further down panic
  // instead.
  EXPECT_FALSE(max.checked_add(U256(1)).has_value());
  EXPECT_FALSE(pow2(128).checked_mul(pow2(128)).has_value());
  EXPECT_THROW((void)(U256(1) / U256(0)), platform::Panic);
  EXPECT_THROW((void)(U256(0) - U256(1)), platform::Panic);
}

TEST(ChainDifficulty, CompactExpansionEdgeRules) {
  struct Case {
    std::uint32_t compact;
    std::optional<U256> expanded;
  };
  // The top byte is the exponent and the low 23 bits the mantissa, giving mantissa * 256^(exponent
  // - 3). For 0x1f07ffff that is 0x7ffff shifted by 8 * (31 - 3) = 224 bits. An exponent below 3
  // shifts right instead, and a result of zero counts as none: 0x01003456 keeps just the top
  // mantissa byte, which is 0.
  const Case cases[] = {
      {0x1f07ffff, U256(0x7ffff) << 224},
      {0x200fffff, U256(0xfffff) << 232},
      // Sign bit: none whatever the rest.
      {0x1f87ffff, std::nullopt},
      {0x01800000, std::nullopt},
      {0x00800001, std::nullopt},
      // Exponent 35 or more: none.
      {0x23000001, std::nullopt},
      {0xff000001, std::nullopt},
      // Exponent 33: mantissa up to 0xFFFF, times 2^240.
      {0x2100ffff, U256(0xffff) << 240},
      {0x21010000, std::nullopt},
      // Exponent 34: mantissa up to 0xFF, times 2^248.
      {0x220000ff, U256(0xff) << 248},
      {0x22000100, std::nullopt},
      // Exponent 32 keeps the full mantissa.
      {0x207fffff, U256(0x7fffff) << 232},
      // Small exponents drop low bytes.
      {0x01123456, U256(0x12)},
      {0x01003456, std::nullopt},
      {0x02123456, U256(0x1234)},
      {0x03123456, U256(0x123456)},
      {0x04123456, U256(0x12345600)},
      {0x00123456, std::nullopt},
      {0x00000000, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.compact);
    EXPECT_EQ(expand(c.compact), c.expanded);
  }
}

TEST(ChainDifficulty, CompressionRules) {
  struct Case {
    U256 threshold;
    std::uint32_t compact;
  };
  // 128 fits in one byte, but 0x01800000 would set the sign bit, so it is stored as 0x008000 with
  // exponent 2. The last entry has 243 bits, which is 31 bytes, and its top three bytes are
  // 0x07ffff, so it compresses to the same form as the entry before it.
  const Case cases[] = {
      {U256(1), 0x01010000},
      {U256(128), 0x02008000},  // one more exponent step keeps the sign bit clear
      {U256(0x7fffff), 0x037fffff},
      {U256(0x800000), 0x04008000},
      {U256(0x12345678), 0x04123456},  // more than 24 significant bits: the top 24 are kept
      {U256(0x7ffff) << 224, 0x1f07ffff},
      {(U256(1) << 243) - U256(1), 0x1f07ffff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold.to_hex64());
    const CompactDifficulty cd = ExpandedDifficulty(c.threshold).to_compact();
    EXPECT_EQ(cd.bits(), c.compact);
    EXPECT_FALSE(cd.bits() & CompactDifficulty::SIGN_BIT);
    // Expanding again gives the threshold with its low bytes dropped.
    const U256 back = cd.to_expanded()->value();
    EXPECT_LE(back, c.threshold);
    // Dropping the low bytes happens once; a threshold that is already rounded compresses to the
    // same bits.
    EXPECT_EQ(ExpandedDifficulty(back).to_compact(), cd);
  }
  EXPECT_THROW((void)ExpandedDifficulty(U256(0)).to_compact(), platform::Panic);
  EXPECT_EQ(mainnet_target_difficulty_limit().value(), U256(0x7ffff) << 224);
  EXPECT_EQ(mainnet_target_difficulty_limit().to_compact().bits(), 0x1f07ffffu);
}

TEST(ChainDifficulty, WorkAndCumulativeWork) {
  // Work is 2^256 / (threshold + 1), rounded down. Here 2^32 / 0x7ffff is about 8192.02. A
  // threshold of 2^128 - 1 would give exactly 2^128, one more than a u128 holds, so there is no
  // work value; 2^128 gives 2^128 - 1, which just fits.
  EXPECT_EQ(CompactDifficulty(0x1f07ffff).to_work()->as_u128(), 8192u);
  EXPECT_FALSE(ExpandedDifficulty(pow2(128) - U256(1)).to_work().has_value());
  EXPECT_EQ(ExpandedDifficulty(pow2(128)).to_work()->as_u128(), ~u128(0));
  EXPECT_EQ(ExpandedDifficulty(U256::max()).to_work()->as_u128(), 1u);
  EXPECT_FALSE(CompactDifficulty(0x1f87ffff).to_work().has_value());

  PartialCumulativeWork total;
  total += Work(5);
  total += Work(7);
  EXPECT_EQ(total.as_u128(), 12u);
  total -= Work(12);
  EXPECT_EQ(total.as_u128(), 0u);
  EXPECT_THROW(total -= Work(1), platform::Panic);
  PartialCumulativeWork full(~u128(0));
  EXPECT_THROW(full += Work(1), platform::Panic);
  EXPECT_EQ(u128_to_string(~u128(0)), "340282366920938463463374607431768211455");
}

TEST(ChainDifficulty, RelativeDifficultyAndRendering) {
  const ExpandedDifficulty limit = mainnet_target_difficulty_limit();
  EXPECT_EQ(CompactDifficulty(0x1f07ffff).relative_to(limit), 1.0);
  // The result is the limit divided by this threshold: one exponent step less makes the threshold
  // 256 times smaller. A mantissa of zero has no expanded value and reads as infinite difficulty.
  EXPECT_EQ(CompactDifficulty(0x1e07ffff).relative_to(limit), 256.0);
  EXPECT_EQ(CompactDifficulty(0x2007ffff).relative_to(limit), 1.0 / 256.0);
  EXPECT_TRUE(std::isinf(CompactDifficulty(0x1f000000).relative_to(limit)));

  EXPECT_EQ(CompactDifficulty(0x1f07ffff).debug(),
            "CompactDifficulty(0x1f07ffff, Some(ExpandedDifficulty(\"0007ffff" + std::string(56, '0') + "\")))");
  EXPECT_EQ(CompactDifficulty(0x00800000).debug(), "CompactDifficulty(0x00800000, None)");
}

TEST(ChainDifficulty, HashMeetsThresholdAsLittleEndianNumber) {
  const ExpandedDifficulty t(U256(0x7ffff) << 224);
  block::Hash h;  // zero meets everything
  EXPECT_TRUE(t.is_met_by(h));
  // `bytes[31]` is the most significant byte, so bytes 31 down to 28 line up with the 00 07 ff ff
  // at the top of the threshold.
  h.bytes[31] = 0x00;
  h.bytes[30] = 0x08;  // 0x0008 << 240 > 0x0007ffff << 224
  EXPECT_FALSE(t.is_met_by(h));
  h.bytes[30] = 0x07;
  h.bytes[29] = 0xff;
  h.bytes[28] = 0xff;
  EXPECT_TRUE(t.is_met_by(h));  // exactly the threshold
  h.bytes[0] = 1;
  EXPECT_FALSE(t.is_met_by(h));  // one above it
}
