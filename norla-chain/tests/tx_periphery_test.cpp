/*
 * Exercises three rules around the mempool and RPC: whether a candidate transaction fits what is
 * left of a block template, which mempool ids a list of id suffixes excludes, and how a failure
 * becomes a JSON-RPC error. The template tests carry the same budget variables from call to call,
 * so an expectation depends on which earlier candidates were accepted and charged. The other tests
 * are independent calls on literal inputs.
 */
#include <gtest/gtest.h>

#include <deque>

#include "norla_chain/primitives/node_rules.hpp"
#include "norla_chain/transaction/template_fit.hpp"
#include "norla_chain_test_support/tx_fixtures.hpp"

namespace {

using namespace norla_chain;
using namespace norla_chain::primitives;
using namespace norla_chain::transaction;
using Id = std::array<std::uint8_t, 32>;

// The seed comes from the action count, so equal counts build the same transaction. The sigop and
// unpaid counts are set by hand, independent of the generated content, which lets a test push one
// budget at a time.
AcceptedMempoolTx candidate(std::size_t tesmara_actions, std::uint32_t script_sigops, std::uint32_t spent_sigops,
                            std::uint32_t unpaid) {
  tx_fixtures::Rng r(tesmara_actions + 1);
  auto d = tx_fixtures::v5(r, tesmara_actions);
  AcceptedMempoolTx a;
  a.unmined = unmined_tx_new(std::make_shared<Transaction>(Transaction::from_data(d)));
  a.script_sigop_count = script_sigops;
  a.spent_sigop_count = spent_sigops;
  a.unpaid_action_count = unpaid;
  return a;
}

TEST(TxTemplateFit, BudgetsAreChargedAllOrNothing) {
  const auto c = candidate(2, 3, 4, 1);
  const std::uint64_t size = c.unmined.encoded_size;
  std::uint64_t bytes = size;
  // Exact fit: both signature-operation counts are charged together, 3 + 4 = 7, so all three
  // budgets land on zero.
  std::uint32_t sigops = 7, unpaid = 1;
  EXPECT_TRUE(fit_candidate_into_template(c, bytes, sigops, unpaid, nullptr));
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(sigops, 0u);
  EXPECT_EQ(unpaid, 0u);
  bytes = size - 1, sigops = 100, unpaid = 5;
  EXPECT_FALSE(fit_candidate_into_template(c, bytes, sigops, unpaid, nullptr));
  EXPECT_EQ(bytes, size - 1);
  bytes = size, sigops = 6;
  EXPECT_FALSE(fit_candidate_into_template(c, bytes, sigops, unpaid, nullptr));
  // Only the unpaid budget is short here; sigops staying at 7 shows that a rejected candidate is
  // not partly charged.
  sigops = 7, unpaid = 0;
  EXPECT_FALSE(fit_candidate_into_template(c, bytes, sigops, unpaid, nullptr));
  EXPECT_EQ(sigops, 7u);
  // Saturating signature-operation sum.
  const auto big = candidate(1, UINT32_MAX, 5, 0);
  // UINT32_MAX + 5 would wrap to 4 and fit; held at UINT32_MAX it misses this budget by one.
  bytes = 1'000'000, sigops = UINT32_MAX - 1, unpaid = 0;
  EXPECT_FALSE(fit_candidate_into_template(big, bytes, sigops, unpaid, nullptr));
  sigops = UINT32_MAX;
  EXPECT_TRUE(fit_candidate_into_template(big, bytes, sigops, unpaid, nullptr));
  EXPECT_EQ(sigops, 0u);
}

TEST(TxTemplateFit, ShieldedActionCaps) {
  const auto c = candidate(100, 0, 0, 0);
  std::uint64_t bytes = 100'000'000;
  std::uint32_t sigops = 1000, unpaid = 0;
  // Untracked: any number of actions fits.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(fit_candidate_into_template(c, bytes, sigops, unpaid, nullptr));
  // Passing a counter turns the caps on, and an accepted candidate adds to it: 3 x 101 = 303.
  BlockShieldedActionCounts running;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fit_candidate_into_template(c, bytes, sigops, unpaid, &running));
  EXPECT_EQ(running.tesmara_actions, 303u);  // each bundle counts its actions plus one
  const auto before_bytes = bytes;
  const auto before = running;
  EXPECT_FALSE(fit_candidate_into_template(c, bytes, sigops, unpaid, &running));  // 404 > 330
  EXPECT_EQ(running, before);
  EXPECT_EQ(bytes, before_bytes);
  // The smaller next candidate is tested against the unchanged values. Velmont counts too:
  // 303 + 11 Tesmara + 12 Velmont stays within the cap across pools.
  EXPECT_TRUE(fit_candidate_into_template(candidate(10, 0, 0, 0), bytes, sigops, unpaid, &running));
  // Four candidates were accepted with the counter, each adding 3 Velmont items, so the total is
  // 314 + 12 = 326 of 330.
  EXPECT_EQ(running.velmont_spends_and_outputs, 3u * 4);

  EXPECT_EQ(check_block_shielded_action_limits({0, 0, 0, 1}).error().label, "Mulvec JoinSplits");
  // 200 + 131 = 331 is one over the shared cap, while 100 + 100 + 130 below is exactly 330 and
  // passes.
  EXPECT_EQ(check_block_shielded_action_limits({200, 131, 0, 0}).error().label, "shielded actions across all pools");
  // 301 is under the shared 330, so a separate Velmont cap rejects it.
  EXPECT_EQ(check_block_shielded_action_limits({0, 0, 301, 0}).error().label, "Velmont inputs and outputs");
  EXPECT_TRUE(check_block_shielded_action_limits({100, 100, 130, 0}).ok());
}

// Entries match the end of an id in stored byte order, so bytes 30 and 31 decide what a one- or
// two-byte entry hits.
Id id_with(std::uint8_t last, std::uint8_t second_last, std::uint8_t first = 0) {
  Id id{};
  id[0] = first;
  id[31] = last;
  id[30] = second_last;
  return id;
}

TEST(TxMempoolExclusion, UniqueSuffixesOnly) {
  const Id a = id_with(0xAA, 0x01), b = id_with(0xAA, 0x02), c = id_with(0xCC, 0x03);
  const std::vector<Id> ids = {a, b, c};
  using E = std::vector<std::vector<std::uint8_t>>;
  EXPECT_TRUE(excluded_mempool_ids(ids, E{{0xAA}}).empty());              // common to a and b
  EXPECT_EQ(excluded_mempool_ids({a, c}, E{{0xAA}}), (IdSet{a}));          // unique once b is gone
  EXPECT_EQ(excluded_mempool_ids(ids, E{{0xCC}, {0xCC}}), (IdSet{c}));     // a repeated entry counts once
  EXPECT_EQ(excluded_mempool_ids(ids, E{{0xAA}, {0x01, 0xAA}}), (IdSet{a}));  // a stays excluded by its longer entry
  EXPECT_EQ(excluded_mempool_ids(ids, E{std::vector<std::uint8_t>(b.begin(), b.end())}), (IdSet{b}));
  // None of these selects a single id: the empty entry is a suffix of all three, 33 bytes is
  // longer than an id, and 0x55 ends none of them.
  EXPECT_TRUE(excluded_mempool_ids(ids, E{{}, std::vector<std::uint8_t>(33, 0xAA), {0x55}}).empty());
  EXPECT_TRUE(excluded_mempool_ids({}, E{{0xAA}}).empty());
  EXPECT_TRUE(excluded_mempool_ids(ids, E{}).empty());
}

TEST(TxNodeRules, MiscRpcError) {
  platform::Result<int, std::string> bad = platform::err(std::string(""));
  // The mapper supplies the message and the code is -1; an empty message is kept as it is.
  auto e = map_failure_to_misc_rpc_error(std::move(bad), [](const std::string& s) { return s; });
  EXPECT_EQ(e.error(), (JsonRpcError{-1, ""}));
  platform::Result<int, std::string> good = 5;
  EXPECT_EQ(*map_failure_to_misc_rpc_error(std::move(good), [](const std::string& s) { return s; }), 5);
}

TEST(TxNodeRules, MiscRpcErrorOfAResultWithoutValue) {
  const auto text = [](const std::string& s) { return s; };
  EXPECT_TRUE(map_failure_to_misc_rpc_error(platform::Status<std::string>(), text).ok());
  auto failed = map_failure_to_misc_rpc_error(platform::Status<std::string>(platform::err(std::string("closed"))), text);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), (JsonRpcError{-1, "closed"}));
}

}  // namespace
