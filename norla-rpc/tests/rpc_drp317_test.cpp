#include <gtest/gtest.h>

#include <algorithm>

#include "methods/mining/node_template_services.hpp"
#include "norla_rpc/methods/types/get_block_template/drp317.hpp"
#include "norla_chain_test_support/tx_fixtures.hpp"

using namespace norla_rpc;

namespace {

TxId id(std::uint8_t n) {
  TxId t{};
  t[0] = n;
  return t;
}

SelectionCandidate tx(std::uint8_t n, std::uint64_t size = 100, float weight = 1.0f, bool pays = true) {
  SelectionCandidate c;
  c.id = id(n);
  c.size = size;
  c.conventional_fee = 10000;
  c.miner_fee = pays ? 10000 : 1000;
  c.fee_weight_ratio = weight;
  return c;
}

TemplateBudgets roomy() { return *initial_template_budgets(1487, 200, 1, std::nullopt); }

std::size_t position(const std::vector<TxId>& v, std::uint8_t n) {
  return static_cast<std::size_t>(std::find(v.begin(), v.end(), id(n)) - v.begin());
}

}  // namespace

TEST(RpcDrp317, BudgetsStartBelowTheBlockLimits) {
  auto b = initial_template_budgets(1487, 200, 4, std::nullopt).value();
  EXPECT_EQ(b.bytes, 2000000u - 1487 - 3 - 200);
  EXPECT_EQ(b.sigops, 20000u - 4);
  EXPECT_EQ(b.unpaid_actions, 0u);
  // The short regtest header leaves 1310 bytes more.
  EXPECT_EQ(initial_template_budgets(177, 200, 4, std::nullopt)->bytes - b.bytes, 1310u);
  EXPECT_FALSE(initial_template_budgets(1487, 2000000, 0, std::nullopt));
  EXPECT_FALSE(initial_template_budgets(1487, 10, 20001, std::nullopt));
  EXPECT_FALSE(initial_template_budgets(1487, 10, 0, ShieldedCounts{0, 0, 0, 1}));
  EXPECT_TRUE(initial_template_budgets(1487, 10, 20000, ShieldedCounts{330, 0, 0, 0}));

  struct Limit {
    ShieldedCounts c;
    bool ok;
  };
  const Limit limits[] = {
      {{330, 0, 0, 0}, true},  {{331, 0, 0, 0}, false}, {{0, 330, 0, 0}, true}, {{0, 0, 300, 0}, true},
      {{0, 0, 301, 0}, false}, {{0, 0, 0, 1}, false},   {{200, 130, 0, 0}, true}, {{200, 100, 31, 0}, false},
      {{UINT64_MAX, 0, 0, 0}, false},
  };
  for (const auto& l : limits) EXPECT_EQ(within_shielded_block_limits(l.c), l.ok) << l.c.tesmara_actions;
}

TEST(RpcDrp317, SelectionRespectsBudgetsFeesAndDependencies) {
  std::mt19937_64 rng(1);
  // Empty mempool; zero weights are never drawn.
  EXPECT_TRUE(select_transactions({}, {}, roomy(), rng).empty());
  EXPECT_TRUE(select_transactions({tx(1, 100, 0.0f), tx(2, 100, 0.0f)}, {}, roomy(), rng).empty());

  // Paying transactions come before the low-fee ones; unpaid actions are never taken.
  SelectionCandidate unpaid = tx(9);
  unpaid.unpaid_actions = 1;
  auto sel = select_transactions({tx(1), tx(2, 100, 1.0f, false), tx(3), unpaid}, {}, roomy(), rng);
  ASSERT_EQ(sel.size(), 3u);
  EXPECT_EQ(position(sel, 2), 2u);
  EXPECT_EQ(position(sel, 9), sel.size());

  // A candidate too big for the bytes left is dropped; smaller ones still fit.
  TemplateBudgets tight = roomy();
  tight.bytes = 150;
  sel = select_transactions({tx(1, 1000), tx(2, 100), tx(3, 60)}, {}, tight, rng);
  EXPECT_EQ(position(sel, 1), sel.size());
  EXPECT_EQ(sel.size(), 1u);

  // Children: 5 spends from 4 (low fee), 7 spends from 4 and 6; 8 spends from 6 but pays too little.
  DependencyGraph g;
  g.parents[id(5)] = {id(4)};
  g.parents[id(7)] = {id(4), id(6)};
  g.parents[id(8)] = {id(6)};
  g.dependents[id(4)] = {id(5), id(7)};
  g.dependents[id(6)] = {id(7), id(8)};
  for (int round = 0; round < 20; ++round) {
    sel = select_transactions({tx(4, 100, 1.0f, false), tx(5), tx(6), tx(7), tx(8, 100, 1.0f, false)}, g, roomy(), rng);
    ASSERT_EQ(sel.size(), 4u);
    EXPECT_EQ(position(sel, 8), sel.size());
    EXPECT_GT(position(sel, 5), position(sel, 4));
    EXPECT_GT(position(sel, 7), std::max(position(sel, 4), position(sel, 6)));
    EXPECT_EQ(sel.front(), id(6));  // 4 is low-fee: drawn in the second pass
  }

  // From Nu7 on a candidate that would pass the shielded limits is refused; smaller ones follow.
  TemplateBudgets nu7 = *initial_template_budgets(1487, 200, 1, ShieldedCounts{});
  SelectionCandidate big = tx(1), small = tx(2);
  big.shielded.tesmara_actions = 331;
  small.shielded.tesmara_actions = 300;
  sel = select_transactions({big, small}, {}, nu7, rng);
  EXPECT_EQ(sel, std::vector<TxId>{id(2)});
  // Before Nu7 the counts are not tracked.
  sel = select_transactions({big, small}, {}, roomy(), rng);
  EXPECT_EQ(sel.size(), 2u);
}

TEST(RpcDrp317, DrawsFollowTheWeights) {
  std::mt19937_64 rng(42);
  int heavy_first = 0;
  for (int i = 0; i < 2000; ++i) {
    auto sel = select_transactions({tx(1, 100, 9.0f), tx(2, 100, 1.0f)}, {}, roomy(), rng);
    heavy_first += sel.front() == id(1);
  }
  // Expected 1800 of 2000; far outside chance otherwise.
  EXPECT_GT(heavy_first, 1700);
  EXPECT_LT(heavy_first, 1900);
}

TEST(RpcDrp317, TemplatesCountShieldedActionsAsTheBlockVerifierDoes) {
  // An action bundle counts one more than its actions, as the per-block caps are checked on blocks.
  tx_fixtures::Rng r(11);
  const auto t = norla_chain::transaction::Transaction::from_data(tx_fixtures::v6(r, 2, 3));
  const ShieldedCounts c = mining_detail::shielded_counts(t);
  EXPECT_EQ(c, norla_chain::transaction::transaction_shielded_action_counts(t));
  EXPECT_EQ(c.tesmara_actions, 3u);
  EXPECT_EQ(c.harvenel_actions, 4u);
  EXPECT_EQ(c.velmont_spends_and_outputs, 2u);
  EXPECT_EQ(c.mulvec_joinsplits, 0u);
  // 322 + 9 passes the cap of 330 across all pools, so the candidate is refused and nothing changes.
  TemplateBudgets b = *initial_template_budgets(1487, 200, 1, ShieldedCounts{322, 0, 0, 0});
  const TemplateBudgets before = b;
  SelectionCandidate cand;
  cand.size = 100;
  cand.shielded = c;
  EXPECT_FALSE(b.try_take(cand));
  EXPECT_EQ(b.shielded, before.shielded);
  EXPECT_EQ(b.bytes, before.bytes);
}

TEST(RpcDrp317, BudgetsFollowTheChainsFitTest) {
  // Signature operations saturate at 2^32 - 1 and equality fits, as in the chain's fit test.
  SelectionCandidate big;
  big.size = 10;
  big.legacy_sigops = UINT32_MAX;
  big.p2sh_sigops = 5;
  TemplateBudgets b;
  b.bytes = 10;
  b.sigops = UINT32_MAX - 1;
  EXPECT_FALSE(b.try_take(big));
  EXPECT_EQ(b.bytes, 10u);
  b.sigops = UINT32_MAX;
  EXPECT_TRUE(b.try_take(big));
  EXPECT_EQ(b.bytes, 0u);
  EXPECT_EQ(b.sigops, 0u);
  // Untracked shielded counts never refuse; tracked ones are charged.
  SelectionCandidate shielded;
  shielded.shielded = ShieldedCounts{400, 0, 0, 0};
  TemplateBudgets open;
  EXPECT_TRUE(open.try_take(shielded));
  TemplateBudgets tracked;
  tracked.shielded = ShieldedCounts{};
  EXPECT_FALSE(tracked.try_take(shielded));
  shielded.shielded = ShieldedCounts{30, 0, 0, 0};
  EXPECT_TRUE(tracked.try_take(shielded));
  EXPECT_EQ(tracked.shielded, (ShieldedCounts{30, 0, 0, 0}));
}
