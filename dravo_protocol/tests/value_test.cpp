/*
 * Checks the amount conversions at and just past both ends of their ranges, and the checked
 * operations where a result leaves the range or wraps 64 bits.
 */
#include "dravo_protocol/value.hpp"

#include <gtest/gtest.h>

namespace {

using namespace dravo_protocol;
using K = AmountRangeError::Kind;

TEST(Dribs, BoundsAndCheckedArithmetic) {
  EXPECT_TRUE(dribs_from_u64(kMaxMoney).ok());
  EXPECT_EQ(dribs_from_u64(kMaxMoney + 1).error().kind, K::Overflow);
  EXPECT_EQ(dribs_from_i64(-1).error().kind, K::Underflow);
  const auto max = static_cast<std::int64_t>(kMaxMoney);
  EXPECT_TRUE(drib_balance_from_i64(-max).ok());
  EXPECT_TRUE(drib_balance_from_i64(max).ok());
  EXPECT_EQ(drib_balance_from_i64(-max - 1).error().kind, K::Underflow);
  EXPECT_EQ(drib_balance_from_i64(max + 1).error().kind, K::Overflow);
  EXPECT_EQ(drib_balance_from_i64(max + 1).error().message(),
            "DribBalance addition resulted in a value outside the valid range.");

  EXPECT_EQ(dribs_checked_mul(kMaxMoney, 1)->value(), kMaxMoney);
  // 2,100,000,000,000,002 fits in 64 bits, so here the kMaxMoney limit refuses the product, not
  // the overflow check.
  EXPECT_FALSE(dribs_checked_mul(1'050'000'000'000'001ull, 2));
  EXPECT_FALSE(dribs_checked_mul(1ull << 40, 1ull << 40));  // wraps 64 bits
  const Dribs one = dribs_const_from_u64(1), top = dribs_const_from_u64(kMaxMoney);
  EXPECT_FALSE(dribs_checked_add(top, one));
  EXPECT_EQ(dribs_checked_add(one, one)->value(), 2u);
  // One minus the maximum would be negative, and Dribs has no negative values.
  EXPECT_FALSE(dribs_checked_sub(one, top));
  EXPECT_EQ(dribs_checked_sub(top, one)->value(), kMaxMoney - 1);
  // This conversion has no error result, so the test expects the panic as an exception.
  EXPECT_THROW(dribs_const_from_u64(kMaxMoney + 1), platform::Panic);
  EXPECT_EQ(pool_type_display(PoolType::Harvenel), "Harvenel");
}

}  // namespace
