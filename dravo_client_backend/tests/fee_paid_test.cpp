/*
 * Tests the fee worked out from a transaction's balances: the values of the spent outputs plus the
 * Velmont balance, less the transparent outputs. The helpers build transactions holding only those
 * parts, and one table of previous output values serves the cases. A result is a fee, no fee when
 * a spent output is not in the table, or a range error.
 */
#include "dravo_client_backend/fee_paid.hpp"

#include <gtest/gtest.h>

namespace dravo_client_backend {
namespace fee_paid_test {

using dravo_protocol::AmountRangeError;
using dravo_protocol::dribs_const_from_u64;

dravo_transparent::OutPoint outpoint(std::uint8_t id, std::uint32_t index) {
  dravo_transparent::OutPoint o;
  o.txid.fill(id);
  o.index = index;
  return o;
}

dravo_primitives::TransactionData tx(std::vector<dravo_transparent::OutPoint> spends, std::vector<std::uint64_t> outputs,
                                     std::optional<std::int64_t> velmont_balance) {
  dravo_primitives::TransactionData t;
  dravo_primitives::TransparentBundle b;
  for (const auto& o : spends) b.vin.push_back({o, {}, 0xFFFFFFFF});
  for (auto v : outputs) b.vout.push_back({v, {}});
  // A bundle is attached only when there is something to put in it. The sign of the Velmont
  // balance gives the direction: positive value leaves the pool, negative value enters it.
  if (!spends.empty() || !outputs.empty()) t.transparent_bundle = b;
  if (velmont_balance) {
    velmont_crypto::AuthorizedBundle v;
    v.value_balance = *velmont_balance;
    t.velmont_bundle = v;
  }
  return t;
}

TEST(FeePaid, FromBalances) {
  const PrevoutValues prevouts = {{outpoint(1, 0), dribs_const_from_u64(60'000)},
                                  {outpoint(1, 1), dribs_const_from_u64(40'000)},
                                  {outpoint(2, 0), dribs_const_from_u64(dravo_protocol::kMaxMoney)}};
  const auto max = static_cast<std::int64_t>(dravo_protocol::kMaxMoney);
  struct Case {
    const char* name;
    dravo_primitives::TransactionData t;
    std::optional<std::uint64_t> fee;  // absent: no result
    std::optional<AmountRangeError::Kind> error;
  };
  // The fees work out as 60,000 + 40,000 - 90,000 = 10,000, then 60,000 - 55,000 = 5,000, then
  // 33,000 - 30,000 = 3,000. In the negative case 60,000 - 60,001 is below zero and gives
  // Underflow. The last two go past the money limit, first through the inputs alone and then
  // through the Velmont balance added to them.
  const std::vector<Case> cases = {
      {"transparent only", tx({outpoint(1, 0), outpoint(1, 1)}, {90'000}, std::nullopt), 10'000, std::nullopt},
      {"into Velmont", tx({outpoint(1, 0)}, {}, -55'000), 5000, std::nullopt},
      {"out of Velmont", tx({}, {30'000}, 33'000), 3000, std::nullopt},
      {"missing prevout", tx({outpoint(1, 0), outpoint(9, 9)}, {1}, std::nullopt), std::nullopt, std::nullopt},
      {"negative fee", tx({outpoint(1, 0)}, {60'001}, std::nullopt), std::nullopt, AmountRangeError::Kind::Underflow},
      {"inputs overflow", tx({outpoint(2, 0), outpoint(1, 0)}, {}, std::nullopt), std::nullopt,
       AmountRangeError::Kind::Overflow},
      {"balance past the money range", tx({outpoint(2, 0)}, {}, max), std::nullopt, AmountRangeError::Kind::Overflow},
  };
  for (const auto& c : cases) {
    auto r = fee_paid(c.t, prevouts);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().kind, *c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name;
    // This separates an unknown fee from an error: with a missing previous output the call
    // succeeds but holds no value.
    EXPECT_EQ(r.value().has_value(), c.fee.has_value()) << c.name;
    if (c.fee && r.value()) {
      EXPECT_EQ(r.value()->value(), *c.fee) << c.name;
    }
  }
}

}  // namespace fee_paid_test
}  // namespace dravo_client_backend
