/*
 * Pins down the money arithmetic of norla_chain: the ranges of the two Amount constraints, the
 * exact texts of their errors, and the per-pool sums that ValueBalance builds on them. Operations
 * that can fail return either a value or an error, so the tests dereference the result where
 * success is expected and look at error() elsewhere. A ValueBalance error names the pool that
 * failed and wraps the AmountError behind it, which is why the debug texts of the later tests
 * repeat the ranges fixed by the first one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "norla_chain/amount/amount.hpp"
#include "norla_chain/value_balance/value_balance.hpp"

#include <nlohmann/json.hpp>
#include "norla_chain_test_support/amount_support.hpp"

namespace {

using namespace norla_chain;
using amount::i128;
using NA = Amount<NegativeAllowed>;
using NN = Amount<NonNegative>;
using VB = ValueBalance<NegativeAllowed>;
using VBN = ValueBalance<NonNegative>;

using chain_test::nn;
// The result is dereferenced unchecked, so v must lie within -MAX_MONEY..=MAX_MONEY.
NA na(std::int64_t v) { return *NA::from_i64(v); }

TEST(TxAmount, ConstraintRangesAndTexts) {
  EXPECT_TRUE(NA::from_i64(MAX_MONEY).ok());
  EXPECT_TRUE(NA::from_i64(-MAX_MONEY).ok());
  auto over = NA::from_i64(MAX_MONEY + 1);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), AmountError::constraint(MAX_MONEY + 1, -MAX_MONEY, MAX_MONEY));
  EXPECT_EQ(over.error().message(),
            "input 2100000000000001 is outside of valid range for drib Amount, "
            "valid_range=-2100000000000000..=2100000000000000");
  EXPECT_FALSE(NN::from_i64(-1).ok());
  EXPECT_EQ(NN::from_i64(-1).error().debug(), "Constraint { value: -1, range: 0..=2100000000000000 }");
  EXPECT_FALSE(NA::from_i64(INT64_MIN).ok());
  // Unsigned inputs of 2^63 and more are reported by their signed bits.
  auto big = NN::from_u64(1ULL << 63);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().value, INT64_MIN);
  EXPECT_EQ(big.error().message(),
            "input -9223372036854775808 is outside of valid range for drib Amount, valid_range=0..=2100000000000000");
  // 2^63 is one more than an i64 holds, so this is reported as a failed conversion and not as a
  // range violation.
  auto wide = NA::from_i128(static_cast<i128>(INT64_MAX) + 1);
  EXPECT_EQ(wide.error().message(), "9223372036854775808 could not be converted to an i64 Amount");
  EXPECT_EQ(nn(5000).debug(), "Amount<norla_chain::amount::NonNegative>(5000)");
  EXPECT_EQ(na(-1).debug(), "Amount<norla_chain::amount::NegativeAllowed>(-1)");
}

TEST(TxAmount, CheckedArithmetic) {
  // Both operands are valid, but 1 - 2 = -1 is below the zero floor of NonNegative. The same
  // subtraction on NegativeAllowed succeeds.
  auto d = nn(1) - nn(2);
  EXPECT_EQ(d.error(), AmountError::constraint(-1, 0, MAX_MONEY));
  EXPECT_EQ(*(na(1) - na(2)), na(-1));
  EXPECT_EQ(*(na(MAX_MONEY) + na(-MAX_MONEY)), na(0));
  EXPECT_FALSE((na(MAX_MONEY) + na(1)).ok());
  // neg() yields a plain amount and no result to check: the negative of anything in 0..=MAX_MONEY
  // fits the symmetric signed range.
  EXPECT_EQ(nn(MAX_MONEY).neg(), na(-MAX_MONEY));

  // A product that fits 64 bits but not the range, and one that does not fit at all.
  EXPECT_EQ(nn(2'000'000'000'000'000).checked_mul(2).error().kind, AmountError::Kind::Constraint);
  auto m = nn(MAX_MONEY).checked_mul(1ULL << 63);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().kind, AmountError::Kind::MultiplicationOverflow);
  // The 1 is widened before the shift because 2^63 does not fit a signed 64-bit value.
  EXPECT_EQ(m.error().wide_value, static_cast<i128>(MAX_MONEY) * (static_cast<i128>(1) << 63));
  EXPECT_EQ(m.error().message(),
            "overflow when calculating 2100000000000000i64 * 9223372036854775808u64 = "
            "19369081277395029196800000000000000i128");
  EXPECT_EQ(*na(-3).checked_mul(3), na(-9));

  EXPECT_EQ(na(5).checked_div(0).error().message(), "cannot divide amount 5 by zero");
  EXPECT_EQ(na(5).checked_div(0).error().debug(), "DivideByZero { amount: 5 }");
  // Division truncates toward zero: -3.5 becomes -3, not -4.
  EXPECT_EQ(*na(-7).checked_div(2), na(-3));
}

TEST(TxAmount, Sums) {
  // The sum leaves the range at the second item, with MAX_MONEY + 1 as the partial sum, so 5 and 7
  // are the two items still to come.
  const std::vector<NN> items = {nn(MAX_MONEY), nn(1), nn(5), nn(7)};
  auto s = amount::amount_sum<NonNegative>(items);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), AmountError::sum_overflow(MAX_MONEY + 1, 2));
  EXPECT_EQ(s.error().message(),
            "overflow when summing i64 amounts; partial sum: 2100000000000001, number of remaining items: 2");
  EXPECT_EQ(*amount::amount_sum<NonNegative>(std::vector<NN>{}), nn(0));
  EXPECT_EQ(*amount::amount_sum<NonNegative>(std::vector<NN>{nn(1), nn(2)}), nn(3));
}

TEST(TxAmount, ByteForms) {
  // Eight 0xff bytes are -1 in two's complement, so whether they decode depends on the constraint
  // alone.
  const std::uint8_t ff[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(NN::from_bytes(std::span<const std::uint8_t, 8>(ff)).ok());
  EXPECT_EQ(*NA::from_bytes(std::span<const std::uint8_t, 8>(ff)), na(-1));
  // The low byte comes first: 0x0102 is written as 02 01.
  const auto b = nn(0x0102).to_bytes();
  EXPECT_EQ(b[0], 0x02);
  EXPECT_EQ(b[1], 0x01);
  EXPECT_EQ(*NN::from_bytes(b), nn(0x0102));
}

TEST(TxAmount, JsonForm) {
  using nlohmann::json;
  EXPECT_EQ(*amount::amount_from_json<NonNegative>(json(55'768'414'957)), nn(55'768'414'957));
  EXPECT_EQ(amount::amount_from_json<NonNegative>(json(-1)).error().message(),
            "input -1 is outside of valid range for drib Amount, valid_range=0..=2100000000000000");
  // 2^64 - 1 has all bits set, so read as signed it is reported as -1, with the same text as a
  // real -1.
  EXPECT_EQ(amount::amount_from_json<NonNegative>(json(18446744073709551615ULL)).error().message(),
            "input -1 is outside of valid range for drib Amount, valid_range=0..=2100000000000000");
  // A fraction is refused as a wrong type instead of being rounded to a whole amount.
  EXPECT_EQ(amount::amount_from_json<NegativeAllowed>(json(1.5)).error().message(),
            "invalid type: expected an integer number of drib");
  EXPECT_TRUE(amount::amount_from_json<NonNegative>(json(-1)).error().is<amount::amount_json_error::OutOfRange>());
  EXPECT_EQ(*amount::amount_from_json<NegativeAllowed>(json(-7)), na(-7));
}

TEST(TxValueBalance, FirstFailingPoolInFieldOrderIsReported) {
  VB a, b;
  // Transparent and Velmont both overflow by one here, so the reported kind shows which pool is
  // checked first.
  a.set_transparent(na(MAX_MONEY));
  b.set_transparent(na(1));
  a.set_velmont(na(MAX_MONEY));
  b.set_velmont(na(1));
  auto r = a.checked_add(b);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ValueBalanceError::Kind::Transparent);

  VB c, d;
  // Harvenel is set first and overflows as well, yet Deferred is reported: the order of the fields
  // decides, not the order of the setters.
  c.set_harvenel(na(MAX_MONEY));
  d.set_harvenel(na(1));
  c.set_deferred(na(-MAX_MONEY));
  d.set_deferred(na(-1));
  EXPECT_EQ(c.checked_add(d).error().kind, ValueBalanceError::Kind::Deferred);
  // Subtracting the negation doubles every pool, so both go out of range again; adding it cancels
  // them to zero.
  EXPECT_EQ(c.checked_sub(c.neg()).error().kind, ValueBalanceError::Kind::Deferred);
  EXPECT_EQ(*c.checked_add(c.neg()), VB::zero());
}

TEST(TxValueBalance, ChainValuePoolChecks) {
  VBN pools;
  pools.set_velmont(nn(10));
  VB change;
  // 10 - 11 leaves -1 in the pool, which the non-negative result cannot hold.
  change.set_velmont(na(-11));
  auto r = value_balance::add_to_chain_value_pool(pools, change);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().debug(), "Velmont(Constraint { value: -1, range: 0..=2100000000000000 })");

  VBN big;
  // Each pool is valid alone, but 6 * 400'000'000'000'000 = 2'400'000'000'000'000 exceeds
  // MAX_MONEY, so only the check on the total can catch it.
  for (std::size_t i = 0; i < 6; ++i) big.set(i, nn(400'000'000'000'000));
  auto total = value_balance::add_to_chain_value_pool(big, VB::zero());
  ASSERT_FALSE(total.ok());
  EXPECT_EQ(total.error().debug(), "Total(Constraint { value: 2400000000000000, range: 0..=2100000000000000 })");

  VBN nsm_heavy;
  nsm_heavy.set_transparent(nn(MAX_MONEY));
  // Transparent and nsm both end at MAX_MONEY. This passes only because nsm is left out of the
  // total, which would otherwise be twice the limit.
  VB nsm_change = VB::from_nsm(na(MAX_MONEY));
  auto ok = value_balance::add_to_chain_value_pool(nsm_heavy, nsm_change);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->nsm(), nn(MAX_MONEY));

  VB ok_change = VB::from_transparent(na(-5));
  // Draining a pool to exactly zero is allowed.
  VBN five = VBN::from_transparent(nn(5));
  EXPECT_EQ(*value_balance::add_to_chain_value_pool(five, ok_change), VBN::zero());
}

TEST(TxValueBalance, RemainingValue) {
  VB v;
  v.set_transparent(na(5));
  v.set_velmont(na(-6));
  EXPECT_EQ(v.remaining_value().error().debug(), "Constraint { value: -1, range: 0..=2100000000000000 }");
  // The deferred pool does not count towards the remaining value, so 77 there still gives 0.
  EXPECT_EQ(*VB::from_deferred(na(77)).remaining_value(), nn(0));
  VB w;
  w.set_transparent(na(MAX_MONEY));
  w.set_mulvec(na(MAX_MONEY));
  // The full sum would be MAX_MONEY, but transparent plus mulvec already reaches twice that.
  // Intermediate sums must stay in range too, so this amount comes too late.
  w.set_velmont(na(-MAX_MONEY));
  EXPECT_EQ(w.remaining_value().error(), AmountError::constraint(2 * MAX_MONEY, -MAX_MONEY, MAX_MONEY));
  VB fee;
  fee.set_transparent(na(100));
  fee.set_tesmara(na(-40));
  fee.set_harvenel(na(15));
  // 100 - 40 + 15 = 75.
  EXPECT_EQ(*fee.remaining_value(), nn(75));
}

TEST(TxValueBalance, ByteForms) {
  VBN v;
  // Every pool gets its own value, 1000 to 7000, so that swapped pools would show up.
  for (std::size_t i = 0; i < 7; ++i) v.set(i, nn(static_cast<std::int64_t>(i + 1) * 1000));
  const auto bytes = value_balance::value_balance_to_bytes(v);
  EXPECT_EQ(bytes[8], 0xd0);  // 2000 = 0x07d0, mulvec at offset 8
  EXPECT_EQ(*value_balance::value_balance_from_bytes(bytes), v);
  // Older forms with fewer pools.
  for (std::size_t len : {32u, 40u, 48u}) {
    auto r = value_balance::value_balance_from_bytes(std::span<const std::uint8_t>(bytes.data(), len));
    ASSERT_TRUE(r.ok());
    // A form of len bytes carries len / 8 pools, so 40 bytes give the first five, and the pools it
    // lacks read as zero.
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(r->pools()[i], i < len / 8 ? v.pools()[i] : nn(0));
  }
  std::vector<std::uint8_t> zeros(32, 0);
  EXPECT_EQ(*value_balance::value_balance_from_bytes(zeros), VBN::zero());
  // 33 is not a multiple of 8, 24 holds too few pools, 64 is longer than the full 56 bytes, and
  // empty input is refused as well.
  for (std::size_t len : {33u, 24u, 64u, 0u}) {
    std::vector<std::uint8_t> b(len, 0);
    EXPECT_EQ(value_balance::value_balance_from_bytes(b).error().debug(), "Unparsable");
  }
  std::vector<std::uint8_t> forty(40, 0);
  // Bytes 32 to 39 are the fifth pool; set to -1, they make the error name Deferred.
  std::fill(forty.begin() + 32, forty.end(), 0xff);
  EXPECT_EQ(value_balance::value_balance_from_bytes(forty).error().debug(),
            "Deferred(Constraint { value: -1, range: 0..=2100000000000000 })");
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(VBN::zero().debug().rfind("ValueBalance { transparent: Amount<norla_chain::amount::NonNegative>(0), mulvec: ", 0), 0u);
  EXPECT_NE(VB::zero().debug().find("nsm: Amount<norla_chain::amount::NegativeAllowed>(0) }"), std::string::npos);
}

}  // namespace
