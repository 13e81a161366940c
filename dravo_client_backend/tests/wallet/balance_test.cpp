// Account balances: the money-range rules of the adders and sums, and how received values are sorted.
#include <gtest/gtest.h>

#include "dravo_client_backend/wallet/balance.hpp"

namespace balance_test {

using namespace dravo_client_backend::wallet;

Dribs dribs(std::uint64_t v) { return dravo_protocol::dribs_const_from_u64(v); }
constexpr std::uint64_t kMax = dravo_protocol::kMaxMoney;

TEST(Balance, TotalStaysWithinTheMoneySupply) {
  Balance b;
  // Filled to 10 below the limit and then topped up with locked value, so the total reaches the
  // limit exactly, through two different fields.
  ASSERT_TRUE(b.add_spendable(dribs(kMax - 10)).ok());
  ASSERT_TRUE(b.add_locked(dribs(10)).ok());
  const Balance full = b;
  EXPECT_TRUE(b.add_uneconomic(dribs(1)).ok());  // not part of the total
  EXPECT_EQ(b.uneconomic_value().value(), 1u);
  // Uneconomic value has its own range.
  Balance dust;
  ASSERT_TRUE(dust.add_uneconomic(dribs(kMax)).ok());
  EXPECT_FALSE(dust.add_uneconomic(dribs(1)).ok());
  EXPECT_EQ(dust.uneconomic_value().value(), kMax);
  // Taken after the uneconomic add. The refused adds that follow must leave every field as it was,
  // not just the total.
  const Balance before = b;
  EXPECT_FALSE(b.add_spendable(dribs(1)).ok());
  EXPECT_FALSE(b.add_pending_spendability(dribs(1)).ok());
  EXPECT_FALSE(b.add_pending_confirmation(dribs(1)).ok());
  EXPECT_EQ(b, before);
  EXPECT_EQ(b.total().value(), kMax);
  EXPECT_EQ(full.total().value(), kMax);

  Balance s, l;
  // Each amount is accepted alone, but together they make 2,100,000,000,000,002, which is over the
  // range. They sit in different fields, so combine has to check the total and not just each
  // field.
  ASSERT_TRUE(s.add_spendable(dribs(1'050'000'000'000'001)).ok());
  ASSERT_TRUE(l.add_locked(dribs(1'050'000'000'000'001)).ok());
  auto c = s.combine(l);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().kind, AmountRangeError::Kind::Overflow);
  Balance x;
  ASSERT_TRUE(x.add_spendable(dribs(3)).ok());
  ASSERT_TRUE(x.add_pending_spendability(dribs(4)).ok());
  ASSERT_TRUE(x.add_uneconomic(dribs(5)).ok());
  // The result is a new balance summed field by field. Its total is 6 + 8 = 14, with the
  // uneconomic 10 left out.
  auto twice = x.combine(x);
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice.value().spendable_value().value(), 6u);
  EXPECT_EQ(twice.value().pending_spendability_value().value(), 8u);
  EXPECT_EQ(twice.value().uneconomic_value().value(), 10u);
  EXPECT_EQ(twice.value().total().value(), 14u);
}

TEST(AccountBalance, SumsOverPools) {
  AccountBalance a;
  // The sums are given as spendable, locked, pending spendability, pending confirmation and
  // uneconomic. Distinct values make a swapped pair show up in the checks below.
  ASSERT_TRUE(add_velmont_sums(a, {dribs(1), dribs(2), dribs(3), dribs(4), dribs(5)}).ok());
  ASSERT_TRUE(add_harvenel_sums(a, {dribs(10), dribs(0), dribs(30), dribs(40), dribs(50)}).ok());
  ASSERT_TRUE(add_confirmed_transparent_output(a, {dribs(5000), std::nullopt, true, 100}).ok());
  // 1 + 10, without the spendable 5000 of the transparent output, because this getter covers the
  // shielded pools only.
  EXPECT_EQ(a.spendable_shielded().value(), 11u);
  EXPECT_EQ(a.pending_spendability_shielded().value(), 33u);
  EXPECT_EQ(a.pending_confirmation_shielded().value(), 44u);
  EXPECT_EQ(a.uneconomic_total().value(), 55u);
  // Velmont gives 1 + 2 + 3 + 4 and Harvenel 10 + 0 + 30 + 40. The uneconomic 55 is not in the
  // account total.
  EXPECT_EQ(a.total().value().value(), 10u + 80u + 5000u);
  EXPECT_EQ(a.unshielded_balance(), a.transparent_balance);  // no coinbase outputs
}

TEST(AccountBalance, TransparentOutputsSorted) {
  enum Adder { Confirmed, Unconfirmed, ConfirmedCoinbase, UnconfirmedCoinbase };
  // Pending stands for pending confirmation here, also for coinbase that is confirmed but not
  // mature.
  enum Field { Spendable, Locked, Pending, Uneconomic };
  struct Case {
    const char* name;
    Adder adder;
    TransparentOutputFacts out;
    Field field;
  };
  // The facts are value, lock expiry, maturity and target height. Size is judged first: 1,000 is
  // uneconomic despite a lock until 500. A lock holds while its expiry is at or above the target,
  // so 100 still locks at target 100 and 99 does not. An unconfirmed output stays pending even
  // when its lock has expired.
  const Case cases[] = {
      {"1,000 even when locked", Confirmed, {dribs(1000), 500, true, 100}, Uneconomic},
      {"1,001 locked until the target", Confirmed, {dribs(1001), 100, true, 100}, Locked},
      {"lock expired a block before", Confirmed, {dribs(1001), 99, true, 100}, Spendable},
      {"unconfirmed, lock expired", Unconfirmed, {dribs(1001), 99, true, 100}, Pending},
      {"immature coinbase", ConfirmedCoinbase, {dribs(5000), std::nullopt, false, 100}, Pending},
      {"mature coinbase", ConfirmedCoinbase, {dribs(5000), std::nullopt, true, 100}, Spendable},
      {"unconfirmed coinbase", UnconfirmedCoinbase, {dribs(5000), std::nullopt, true, 100}, Pending},
  };
  for (const auto& c : cases) {
    AccountBalance a;
    const bool coinbase = c.adder == ConfirmedCoinbase || c.adder == UnconfirmedCoinbase;
    auto r = c.adder == Confirmed           ? add_confirmed_transparent_output(a, c.out)
             : c.adder == Unconfirmed       ? add_unconfirmed_transparent_output(a, c.out)
             : c.adder == ConfirmedCoinbase ? add_confirmed_coinbase_output(a, c.out)
                                            : add_unconfirmed_coinbase_output(a, c.out);
    ASSERT_TRUE(r.ok()) << c.name;
    // Coinbase outputs have a balance of their own, so the row's adder decides which balance must
    // have changed.
    const Balance& b = coinbase ? a.coinbase_balance : a.transparent_balance;
    const Balance& other = coinbase ? a.transparent_balance : a.coinbase_balance;
    const Dribs got = c.field == Spendable ? b.spendable_value()
                      : c.field == Locked  ? b.locked_value()
                      : c.field == Pending ? b.pending_confirmation_value()
                                           : b.uneconomic_value();
    EXPECT_EQ(got, c.out.value) << c.name;
    // Together with the check above, this shows the value was counted once and in no second field.
    // The total leaves uneconomic value out, so it is added back.
    EXPECT_EQ(b.total().value() + b.uneconomic_value().value(), c.out.value.value()) << c.name;
    EXPECT_EQ(other, Balance{}) << c.name;
  }
}

TEST(AccountBalance, StopsAtTheFirstRefusal) {
  // The spendable sum fills the account; the locked sum of 1 is refused and nothing after it is added.
  AccountBalance a;
  // The sums are added in order and there is no rollback: the spendable part stays, while the 7 at
  // the end never arrives. A caller that gets an error holds a partly updated account.
  auto r = add_velmont_sums(a, {dribs(kMax), dribs(1), dribs(0), dribs(0), dribs(7)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(a.velmont_balance.spendable_value().value(), kMax);
  EXPECT_EQ(a.velmont_balance.locked_value().value(), 0u);
  EXPECT_EQ(a.velmont_balance.uneconomic_value().value(), 0u);

  // Each pool within range, the account over it: the account total refuses.
  AccountBalance b;
  ASSERT_TRUE(add_velmont_sums(b, {dribs(kMax), dribs(0), dribs(0), dribs(0), dribs(0)}).ok());
  // Tesmara holds nothing yet and 1 fits there, so only a check across all pools can refuse it.
  EXPECT_FALSE(add_tesmara_sums(b, {dribs(1), dribs(0), dribs(0), dribs(0), dribs(0)}).ok());
  // 2000 and not 1000, because an output of 1,000 counts as uneconomic and would stay outside the
  // total.
  EXPECT_FALSE(add_confirmed_transparent_output(b, {dribs(2000), std::nullopt, true, 1}).ok());
}

}  // namespace balance_test
