// Transparent spends, anchors and finalized nullifiers of a block against a chain and a finalized state.
#include <gtest/gtest.h>

#include "norla_state_test_support/non_finalized_support.hpp"
#include "norla_state/service/check/anchors.hpp"
#include "norla_state/service/check/nullifier.hpp"
#include "norla_state/service/check/utxo.hpp"

namespace {

using namespace nfs_test;
namespace check = norla_state::service::check;

// Two separate histories. The finalized state has a coinbase at height 1 that nothing spends. The
// chain has its own block 1, whose coinbase output is spent in block 2 by pay, leaving the 40'000
// output of pay as the chain's unspent one.
struct SpendFixture {
  FinalizedFixture f;
  std::shared_ptr<const Block> f1;
  tx::Hash f1_coinbase;
  ChainBuilder chain;  // its own blocks: a coinbase, then a transfer spending it
  tx::Hash chain_cb, pay;

  SpendFixture() {
    f1 = f.commit_next({}, 100'000, 1);
    f1_coinbase = f1->transactions[0]->hash();
    auto c1 = chain.push({}, 70'000, 2);
    chain_cb = c1.block->transactions[0]->hash();
    auto t = transfer({spend(chain_cb, 0)}, {out(40'000, p2pkh(3))});
    // The id is computed from the transaction data, so it can be kept before the block holding it
    // is pushed.
    pay = txid(t);
    chain.push({t}, 0, 9);
  }
};

TEST(CheckSpend, TransparentSpendRulesFromATable) {
  SpendFixture s;
  const OutPoint f1_out{s.f1_coinbase, 0};
  // Built ahead of the table because a case needs its id to spend its output within the same
  // block.
  auto c_spend = transfer({spend(s.f1_coinbase, 0)}, {out(1, p2pkh(5))});
  const tx::Hash c_id = txid(c_spend);
  // location is checked only for cases that set it; a null leaves it out of the comparison.
  struct Case {
    const char* name;
    std::vector<tx::TransactionData> txs;
    std::uint32_t height;
    std::optional<VK> kind;
    const char* location = nullptr;
  };
  // A coinbase output needs 100 blocks, so the one from height 1 is spendable at 101 and not at
  // 100. The output of pay holds 40'000, so 39'000 passes and 40'001 fails by a single unit. In
  // the last case the spender stands before c_spend, the transaction that creates its output.
  const std::vector<Case> cases = {
      {"mature coinbase spend into shielded-only outputs", {transfer({spend(s.f1_coinbase, 0)}, {})}, 101, std::nullopt},
      {"immature by one block", {transfer({spend(s.f1_coinbase, 0)}, {})}, 100, VK::ImmatureTransparentCoinbaseSpend},
      {"same outpoint twice in the block",
       {transfer({spend(s.f1_coinbase, 0)}, {}), transfer({spend(s.f1_coinbase, 0)}, {})},
       101,
       VK::DuplicateTransparentSpend,
       norla_state::kSameBlock},
      {"unknown output", {transfer({spend(tx::Hash{{0x77}}, 0)}, {})}, 101, VK::MissingTransparentOutput,
       norla_state::kNonFinalizedAndFinalizedChain},
      {"already spent in the chain", {transfer({spend(s.chain_cb, 0)}, {})}, 200, VK::DuplicateTransparentSpend,
       norla_state::kNonFinalizedChain},
      {"output of the chain", {transfer({spend(s.pay, 0)}, {out(39'000, p2pkh(4))})}, 3, std::nullopt},
      {"spends more than it has", {transfer({spend(s.pay, 0)}, {out(40'001, p2pkh(4))})}, 3,
       VK::NegativeRemainingTransactionValue},
      {"output of a later transaction", {transfer({spend(c_id, 0)}, {}), c_spend}, 101, VK::EarlyTransparentSpend},
  };
  for (const auto& c : cases) {
    // The coinbase goes first, so the transactions of a case start at index 1.
    std::vector<tx::TransactionData> txs{coinbase(c.height, {out(0, {0x51})})};
    txs.insert(txs.end(), c.txs.begin(), c.txs.end());
    // The parent hash is left empty: the chain and the finalized state are handed to the check as
    // arguments, and the height comes with the verified block.
    auto b = make_block(Hash{}, txs, s.f.network, nullptr, c.height);
    auto r = check::transparent_spend_check(semantically_verified(b, c.height), &s.chain.chain, s.f.db());
    if (!c.kind) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error().message());
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, *c.kind) << c.name << ": " << r.error().message();
    if (c.location) {
      // STREQ compares the text and not the pointers.
      EXPECT_STREQ(r.error().location, c.location) << c.name;
    }
  }

  // The maturity error carries its heights; a spend of an earlier transaction's output passes.
  auto b = make_block(Hash{}, {coinbase(100, {}), transfer({spend(s.f1_coinbase, 0)}, {})}, s.f.network, nullptr, 100);
  // Without a chain the coinbase is still found, in the finalized state.
  auto immature = check::transparent_spend_check(semantically_verified(b, 100), nullptr, s.f.db());
  ASSERT_FALSE(immature.ok());
  EXPECT_EQ(immature.error().spend_height, Height(100));
  // Created at height 1 plus 100 blocks of maturity gives 101, one above the attempted 100.
  EXPECT_EQ(immature.error().min_spend_height, Height(101));
  EXPECT_EQ(immature.error().created_height, Height(1));
  // Regtest lifts the shielded-only rule for coinbase spends.
  auto ok = make_block(Hash{}, {coinbase(101, {}), c_spend, transfer({spend(c_id, 0)}, {})}, s.f.network, nullptr, 101);
  // The same two transactions as in the early spend case, now with the creator first, which makes
  // the spend valid.
  EXPECT_TRUE(check::transparent_spend_check(semantically_verified(ok, 101), nullptr, s.f.db()).ok());
  // The second transfer spends the output of the first. Its outpoint comes from building the same
  // transfer again, since equal data gives an equal id.
  auto ok2 = make_block(Hash{}, {coinbase(3, {}), transfer({spend(s.pay, 0)}, {out(10, p2pkh(1))}),
                                 transfer({spend(txid(transfer({spend(s.pay, 0)}, {out(10, p2pkh(1))})), 0)}, {})},
                        s.f.network, nullptr, 3);
  auto spends = check::transparent_spend_check(semantically_verified(ok2, 3), &s.chain.chain, s.f.db());
  ASSERT_TRUE(spends.ok()) << spends.error().message();
  // One entry for the output of pay, found in the chain, and one for the output created inside the
  // block itself.
  EXPECT_EQ(spends->size(), 2u);
  EXPECT_EQ(spends->at(OutPoint{s.pay, 0}).utxo.output.value.value(), 40'000);
  // The result holds the outputs this block spends, so an output that is merely available in the
  // finalized state is absent.
  EXPECT_EQ(spends->count(f1_out), 0u);
}

TEST(CheckSpend, CoinbaseSpendRestrictionAndMaturity) {
  // Created at height 1000 and marked as coinbase, so it matures at 1100. The plain output differs
  // in that flag alone.
  norla_chain::transparent::Utxo coinbase_output{{}, 1000, true};
  norla_chain::transparent::Utxo plain_output{{}, 1000, false};
  const OutPoint op{tx::Hash{{1}}, 0};
  struct Case {
    const norla_chain::transparent::Utxo* utxo;
    bool may_spend_coinbase;
    std::uint32_t height;
    std::optional<VK> kind;
  };
  // The plain output passes at its own creation height and without permission, so neither rule
  // applies to it. The coinbase output at 5000 is long mature and still refused for lack of
  // permission. With permission, 1099 is one block short and 1100 is the first valid height.
  for (const auto& c : std::vector<Case>{{&plain_output, false, 1000, std::nullopt},
                                         {&coinbase_output, false, 5000, VK::UnshieldedTransparentCoinbaseSpend},
                                         {&coinbase_output, true, 1099, VK::ImmatureTransparentCoinbaseSpend},
                                         {&coinbase_output, true, 1100, std::nullopt}}) {
    auto st = check::transparent_coinbase_spend_check(op, c.may_spend_coinbase, Height(c.height), *c.utxo);
    EXPECT_EQ(st.ok(), !c.kind) << c.height;
    // EXPECT_EQ does not stop the test, so the result is tested again before its error is read.
    if (c.kind && !st.ok()) {
      EXPECT_EQ(st.error().kind, *c.kind);
    }
  }
}

// A transaction whose Tesmara or Harvenel actions reveal the given nullifiers.
tx::TransactionData action_spender(std::vector<std::array<std::uint8_t, 32>> tesmara,
                                   std::vector<std::array<std::uint8_t, 32>> harvenel, std::uint64_t seed = 4) {
  tx_fixtures::Rng r(seed);
  const auto bundle = [&](const std::vector<std::array<std::uint8_t, 32>>& nullifiers, tx::ActionPool pool,
                          tx::Flags flags) {
    std::vector<tx::Action> actions;
    for (const auto& nf : nullifiers) {
      actions.push_back(tx_fixtures::action(r));
      // Only the nullifier is replaced; the other fields stay as the fixture generated them.
      actions.back().nf = nf;
    }
    auto b = tx::ActionBundle::from_parts(std::move(actions), flags, 0, tx_fixtures::field(r),
                                          std::vector<std::uint8_t>(200, 7), r.bytes<64>(), pool, 3);
    // Throws because gtest's ASSERT macros need a function returning void, and going on would
    // dereference an empty result.
    if (!b) throw std::logic_error("action bundle");
    return *b;
  };
  tx::TransactionData d;
  d.version = tx::TxVersion::v6();
  d.consensus_branch_id = tx::BranchId::Nu7;
  // An empty list leaves the bundle unset, so a transaction can reveal nullifiers in just one of
  // the two pools.
  if (!tesmara.empty()) d.tesmara_bundle = bundle(tesmara, tx::ActionPool::Tesmara, tx::Flags{true, false, false});
  if (!harvenel.empty()) d.harvenel_bundle = bundle(harvenel, tx::ActionPool::Harvenel, tx::Flags{true, true, true});
  return d;
}

// Every pool is looked up in its own column family: a nullifier final in one pool is a double spend there
// and nowhere else.
TEST(CheckSpend, NullifiersAlreadyFinalAreReportedInPoolOrder) {
  FinalizedFixture f;
  const std::array<std::uint8_t, 32> v{5}, m{6}, t{7}, h{8};
  // Puts v, m, t and h into the finalized state, one in each pool. The cases below are then built
  // at height 2.
  f.commit_next({shielded_spender({v}, {m}), action_spender({t}, {h})});
  struct Case {
    const char* name;
    std::vector<tx::TransactionData> txs;
    std::optional<VK> kind;
  };
  std::vector<Case> cases;
  cases.push_back({"fresh", {shielded_spender({{9}}), action_spender({{10}}, {{11}})}, std::nullopt});
  cases.push_back({"velmont final", {shielded_spender({v})}, VK::DuplicateVelmontNullifier});
  cases.push_back({"mulvec before velmont", {shielded_spender({v}, {m}, 8)}, VK::DuplicateMulvecNullifier});
  cases.push_back({"tesmara final", {action_spender({t}, {})}, VK::DuplicateTesmaraNullifier});
  cases.push_back({"harvenel final", {action_spender({}, {h})}, VK::DuplicateHarvenelNullifier});
  // The duplicate is the second action of the second listed transaction, so the search must go
  // past fresh nullifiers and past the first transaction.
  cases.push_back({"tesmara final in a later transaction", {shielded_spender({{12}}), action_spender({{13}, t}, {})},
                   VK::DuplicateTesmaraNullifier});
  // The Tesmara duplicate stands in the earlier transaction, yet Velmont is reported: a pool is
  // searched through the whole block before the next pool begins.
  cases.push_back({"velmont before tesmara", {action_spender({t}, {}), shielded_spender({v})}, VK::DuplicateVelmontNullifier});
  cases.push_back({"tesmara before harvenel", {action_spender({t}, {h})}, VK::DuplicateTesmaraNullifier});
  // The same bytes final in another pool are no double spend.
  cases.push_back({"other pools' nullifiers", {shielded_spender({t, h}), action_spender({v, m, h}, {v, m, t})}, std::nullopt});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<tx::TransactionData> txs{coinbase(2, {})};
    // The transactions are moved out of the case, which is why the loop takes it by non-const
    // reference; a case can be run just once.
    for (auto& d : c.txs) txs.push_back(std::move(d));
    auto b = make_block(Hash{}, std::move(txs), f.network, nullptr, 2);
    auto r = check::no_duplicates_in_finalized_chain(semantically_verified(b, 2), f.db());
    if (!c.kind) {
      EXPECT_TRUE(r.ok()) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, *c.kind);
    // The error also has to say that the earlier reveal is in the finalized state.
    EXPECT_TRUE(r.error().in_finalized_state);
  }
}

TEST(CheckSpend, ShieldedAnchorsMustBeFinalRootsOfEarlierBlocks) {
  FinalizedFixture f;
  ChainBuilder b;
  tx_fixtures::Rng r(21);
  auto outputs = shielded_spender({});
  // Two outputs and no spends: they change the note tree, so the root after block 1 differs from
  // the empty one, without needing an anchor of their own.
  outputs.velmont_bundle = tx_fixtures::velmont(r, 0, 2, 0);
  b.push({outputs});
  const auto chain_root = b.chain.velmont_anchors_by_height.at(Height(1));
  // The root at height 0 is that of the empty tree, before the outputs above were added.
  const auto empty_root = b.chain.velmont_anchors_by_height.at(Height(0));

  // The spend reveals a fixed nullifier and differs between cases in its anchor alone.
  auto spend_at = [&](const std::array<std::uint8_t, 32>& anchor) {
    auto t = shielded_spender({{1}});
    t.velmont_bundle->shielded_spends[0].anchor = anchor;
    return t;
  };
  struct Case {
    const char* name;
    std::array<std::uint8_t, 32> anchor;
    bool ok;
  };
  // Nothing was committed to f beyond what the fixture starts with, so chain_root can be found
  // only through the chain passed in.
  for (const auto& c : std::vector<Case>{{"chain root", chain_root, true},
                                         {"finalized empty root", empty_root, true},
                                         {"unknown", {0x3c}, false}}) {
    auto blk = make_block(Hash{}, {coinbase(2, {}), spend_at(c.anchor)}, f.network, nullptr, 2);
    auto st = check::block_velmont_tesmara_anchors_refer_to_final_treestates(f.db(), &b.chain,
                                                                              semantically_verified(blk, 2));
    EXPECT_EQ(st.ok(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(st.error().kind, VK::UnknownVelmontAnchor);
      EXPECT_EQ(st.error().height, Height(2));
      // The coinbase has index 0, so the spending transaction is at 1.
      EXPECT_EQ(st.error().tx_index_in_block, 1u);
    }
  }
  // A mempool transaction's unknown anchor has no height and no index.
  auto mempool = tx::Transaction::from_data(spend_at({0x3c}));
  auto st = check::tx_anchors_refer_to_final_treestates(f.db(), &b.chain, mempool, mempool.hash());
  ASSERT_FALSE(st.ok());
  // Height and index are absent outside a block, and the message prints them as None.
  EXPECT_NE(st.error().message().find(",\nNone, index in block: None, "), std::string::npos);
}

TEST(CheckSpend, MulvecJoinSplitsMayNameTheRootOfAnEarlierJoinSplit) {
  auto empty = std::make_shared<const nfs::MulvecTree>();
  // Maps an anchor to its tree. The tree is needed as well as the root, because the commitments of
  // a JoinSplit are appended to it to get the roots that later JoinSplits may name.
  check::MulvecTreestates final_trees{{empty->root(), empty}};
  tx_fixtures::Rng r(22);
  auto t = shielded_spender({}, {{1}, {2}});
  t.mulvec_bundle = tx_fixtures::mulvec(r, 2, true);
  // A reference into t, so changes to js alter the transaction data. A transaction built earlier
  // does not follow them, which is why from_data is called again after the swap.
  auto& js = t.mulvec_bundle->joinsplits;
  js[0].anchor = empty->root();
  // Works on a copy, so the empty tree shared with final_trees keeps its root.
  nfs::MulvecTree after = *empty;
  for (const auto& cm : js[0].commitments) ASSERT_TRUE(after.append(cm).ok());
  // The root after the commitments of the first JoinSplit exists in no block, only between the two
  // JoinSplits of this transaction.
  js[1].anchor = after.root();
  auto forward = tx::Transaction::from_data(t);
  EXPECT_TRUE(check::tx_mulvec_anchors_refer_to_treestates(final_trees, forward, forward.hash(), 0, Height(3)).ok());

  // Now the first JoinSplit names the root that its own commitments would produce. That root is
  // not yet known when its anchor is looked up, so the order within the transaction matters and
  // the check fails.
  std::swap(js[0].anchor, js[1].anchor);
  auto swapped = tx::Transaction::from_data(t);
  auto st = check::tx_mulvec_anchors_refer_to_treestates(final_trees, swapped, swapped.hash(), 0, Height(3));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, VK::UnknownMulvecAnchor);
}

}  // namespace
