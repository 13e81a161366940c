/*
 * Checks U256 in two ways: against the compiler's own u128 arithmetic for pairs of edge values,
 * and against fixed results at the 256-bit limit, which u128 cannot reach. In the first test a
 * guard before an operation leaves out the pairs whose true result would not fit in 128 bits or is
 * not defined.
 */
#include "platform/u256.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/panic.hpp"

namespace {

using platform::U256;
using u128 = unsigned __int128;

// Edge values that fit in 128 bits, so u128 arithmetic is the oracle.
std::vector<u128> edges() {
  const u128 max64 = ~std::uint64_t{0};
  return {0, 1, 2, 3, 0xff, 0x100, max64 - 1, max64, u128{max64} + 1, (u128{1} << 100) + 12345, (u128{1} << 127),
          (u128{1} << 127) - 1, ~u128{0}};
}

TEST(U256, ArithmeticMatchesU128WhereItFits) {
  for (u128 a : edges()) {
    for (u128 b : edges()) {
      const U256 x = U256::from_u128(a), y = U256::from_u128(b);
      EXPECT_EQ(x < y, a < b);
      EXPECT_EQ(x == y, a == b);
      // Unsigned addition wraps to something below a exactly when the sum does not fit, so this
      // picks the pairs the oracle can judge.
      if (a + b >= a) {
        EXPECT_EQ(*x.checked_add(y)->to_u128(), a + b);
      }
      if (a >= b) {
        EXPECT_EQ(*(x - y).to_u128(), a - b);
      }
      if (b != 0) {
        EXPECT_EQ(*(x / y).to_u128(), a / b);
        EXPECT_EQ(*(x % y).to_u128(), a % b);
      }
      // Zero is tested first to keep it out of the division; the quotient is the largest a whose
      // product with b still fits.
      if (b == 0 || a <= ~u128{0} / b) {
        EXPECT_EQ(*x.checked_mul(y)->to_u128(), a * b);
      }
      EXPECT_EQ(*(x & y).to_u128(), a & b);
      EXPECT_EQ(*(x | y).to_u128(), a | b);
    }
    const U256 x = U256::from_u128(a);
    // Counts on both sides of the limb border at 64; they stay below 128, where shifting a u128
    // becomes undefined.
    for (unsigned s : {0u, 1u, 63u, 64u, 65u, 127u}) EXPECT_EQ(*(x >> s).to_u128(), a >> s);
    EXPECT_EQ(U256::from_be_bytes(x.to_be_bytes()), x);
    EXPECT_EQ(U256::from_le_bytes(x.to_le_bytes()), x);
    EXPECT_EQ(U256::from_hex(x.to_hex64()), x);
  }
}

TEST(U256, OverflowIsNoneInCheckedFormsAndAPanicInOperators) {
  const U256 max = U256::max();
  EXPECT_FALSE(max.checked_add(1).has_value());
  EXPECT_FALSE(max.checked_mul(2).has_value());
  EXPECT_EQ(max.checked_mul(1), max);
  EXPECT_THROW((void)(max + 1), platform::Panic);
  EXPECT_THROW((void)(U256(1) - U256(2)), platform::Panic);
  EXPECT_THROW((void)(U256(1) / U256()), platform::Panic);
  // Shifts: the checked form refuses to lose a set bit, the operator drops it.
  EXPECT_EQ(U256(1).checked_shl(255), U256::from_limbs(0, 0, 0, std::uint64_t{1} << 63));
  EXPECT_FALSE(U256(1).checked_shl(256).has_value());
  EXPECT_FALSE(U256(2).checked_shl(255).has_value());
  EXPECT_EQ(U256().checked_shl(1000), U256());
  // The 16 set bits end at bit 224, inside limb 3, which starts at bit 192: hence 208 - 192 = 16
  // there.
  EXPECT_EQ(U256(0xffff).checked_shl(208), U256::from_limbs(0, 0, 0, 0xffffull << 16));
  EXPECT_EQ(U256(3) << 255, U256::from_limbs(0, 0, 0, std::uint64_t{1} << 63));
  EXPECT_EQ(max >> 256, U256());
  EXPECT_EQ(max.bits(), 256u);
  EXPECT_EQ(U256().bits(), 0u);
  EXPECT_EQ(max.to_decimal(), "115792089237316195423570985008687907853269984665640564039457584007913129639935");
  // One digit more than the 64 that fit.
  EXPECT_FALSE(U256::from_hex("1" + std::string(64, '0')).has_value());
}

}  // namespace
