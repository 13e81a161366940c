// The non-finalized state over a temporary finalized database: commits onto new and existing chains, forks,
// the best chain, the fork and memory limits, finalization with side chains, invalidation and
// reconsideration.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "norla_state_test_support/non_finalized_support.hpp"
#include "platform/metrics.hpp"

namespace {

using namespace nfs_test;
using nfs::NonFinalizedState;

struct NonFinalizedStateTest : ::testing::Test {
  FinalizedFixture f;
  NonFinalizedState state{f.network};

  std::shared_ptr<const Block> commit_on(const Hash& parent, std::uint8_t tag = 1, std::uint64_t reward = 100'000,
                                         std::vector<tx::TransactionData> extra = {}) {
    auto b = block_on(f, state, parent, std::move(extra), reward, tag);
    auto st = commit(state, f, b);
    if (!st.ok()) throw std::runtime_error(st.error().message());
    return b;
  }
};

TEST_F(NonFinalizedStateTest, CommitsExtendForkAndKeepPublishedCopiesUnchanged) {
  auto b1 = commit_on(f.tip_hash());
  ASSERT_EQ(state.chain_count(), 1u);
  const NonFinalizedState published = state;
  auto b2 = commit_on(b1->hash());
  EXPECT_EQ(state.chain_count(), 1u);
  EXPECT_EQ(state.best_chain()->non_finalized_tip_hash(), b2->hash());
  // The copy still holds the one-block chain.
  EXPECT_EQ(published.best_chain()->len(), 1u);
  EXPECT_EQ(published.best_chain()->non_finalized_tip_hash(), b1->hash());

  // A block on the root forks: the extended chain stays, the new one shares the root block.
  auto b2b = commit_on(b1->hash(), 2);
  EXPECT_EQ(state.chain_count(), 2u);
  auto fork = state.find_chain(b2b->hash());
  ASSERT_TRUE(fork);
  EXPECT_EQ(fork->blocks.at(Height(1)).get(), state.find_chain(b2->hash())->blocks.at(Height(1)).get());
  EXPECT_TRUE(state.any_chain_contains(b2->hash()));
  auto out = state.any_chain_created_output(OutPoint{b2b->transactions[0]->hash(), 0});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->height, 2u);
  EXPECT_TRUE(out->from_coinbase);
}

TEST_F(NonFinalizedStateTest, RejectionsLeaveTheChainSetAsItWas) {
  auto b1 = commit_on(f.tip_hash());
  auto orphan = block_on(f, state, b1->hash());
  auto unknown_parent = make_block(Hash{{0x42}}, {coinbase(2, {out(1, p2pkh(1))})}, f.network, nullptr, 2);
  auto r = state.commit_block(prepared(unknown_parent), f.db());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, VK::NotReadyToBeCommitted);
  EXPECT_EQ(state.chain_count(), 1u);
  EXPECT_EQ(state.best_chain()->len(), 1u);

  // A block whose commitment does not fit its parent's history tree.
  auto bad = std::make_shared<Block>(*orphan);
  auto header = std::make_shared<norla_chain::block::Header>(*bad->header);
  header->commitment_bytes[0] ^= 1;
  bad->header = header;
  auto c = state.commit_block(prepared(bad), f.db());
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().kind, VK::InvalidBlockCommitment);
  EXPECT_EQ(state.chain_count(), 1u);
  EXPECT_EQ(state.best_chain()->len(), 1u);
  EXPECT_EQ(state.best_chain()->non_finalized_tip_hash(), b1->hash());

  // No copy holds the chain, so the refused block was checked against the set's own chain: it is still
  // whole and takes the next blocks, and a copy taken later keeps its length while the set's grows.
  auto b2 = commit_on(b1->hash());
  EXPECT_EQ(state.best_chain()->len(), 2u);
  const NonFinalizedState published = state;
  auto b3 = commit_on(b2->hash());
  EXPECT_EQ(state.chain_count(), 1u);
  EXPECT_EQ(state.best_chain()->len(), 3u);
  EXPECT_EQ(published.best_chain()->len(), 2u);
  EXPECT_EQ(published.best_chain()->non_finalized_tip_hash(), b2->hash());
  EXPECT_TRUE(published.best_chain()->contains_block_hash(b1->hash()));
  EXPECT_FALSE(published.best_chain()->contains_block_hash(b3->hash()));
}

TEST_F(NonFinalizedStateTest, EqualWorkTiesGoToTheEarlierReceivedTipThenTheHash) {
  auto b1 = commit_on(f.tip_hash());
  auto a = block_on(f, state, b1->hash(), {}, 1, 3);
  auto b = block_on(f, state, b1->hash(), {}, 1, 4);
  auto pa = prepared(a), pb = prepared(b);
  const auto now = std::chrono::steady_clock::now();
  pa.received_time = now;
  pb.received_time = now - std::chrono::seconds(5);
  ASSERT_TRUE(state.commit_block(pa, f.db()).ok());
  ASSERT_TRUE(state.commit_block(pb, f.db()).ok());
  EXPECT_EQ(state.best_chain()->non_finalized_tip_hash(), b->hash());
}

TEST_F(NonFinalizedStateTest, ForkLimitEvictsTheLeastWorkEarliestForkNeverTheNewOrBest) {
  auto b1 = commit_on(f.tip_hash());
  auto b2 = commit_on(b1->hash());
  commit_on(b2->hash());  // best chain: three blocks
  const auto before = platform::metrics::counter_value("state.memory.fork.evicted.count").value_or(0);
  // 99 one-block forks on the root fill the configured network's 100 chains.
  for (std::uint8_t i = 0; i < 99; ++i) commit_on(b1->hash(), static_cast<std::uint8_t>(10 + i), 7 + i);
  EXPECT_EQ(state.chain_count(), 100u);
  EXPECT_TRUE(state.take_evicted_block_hashes().empty());
  auto extra = commit_on(b1->hash(), 200, 5000);
  EXPECT_EQ(state.chain_count(), 100u);
  EXPECT_TRUE(state.any_chain_contains(extra->hash()));
  EXPECT_EQ(state.best_chain()->len(), 3u);
  EXPECT_EQ(platform::metrics::counter_value("state.memory.fork.evicted.count").value_or(0), before + 1);
  // A reader's copy shares the chains but carries neither the hashes still to be reported nor a commit's
  // precomputed tree update.
  state.precomputed_tree_update.emplace();
  const NonFinalizedState snapshot = nfs::snapshot_copy(state);
  EXPECT_TRUE(snapshot.evicted_block_hashes().empty());
  EXPECT_FALSE(snapshot.precomputed_tree_update.has_value());
  EXPECT_EQ(snapshot.chain_count(), 100u);
  EXPECT_EQ(snapshot.best_chain(), state.best_chain());
  EXPECT_FALSE(state.evicted_block_hashes().empty());
  state.precomputed_tree_update.reset();
  // The victim's shared root block stays in other chains, so only its tip is reported.
  auto evicted = state.take_evicted_block_hashes();
  ASSERT_EQ(evicted.size(), 1u);
  EXPECT_FALSE(state.any_chain_contains(evicted[0]));
  EXPECT_TRUE(state.evicted_block_hashes().empty());
}

TEST_F(NonFinalizedStateTest, IndexEntryLimitEvictsForksBelowTheChainCount) {
  auto b1 = commit_on(f.tip_hash());
  auto b2 = commit_on(b1->hash());
  commit_on(b1->hash(), 3);
  commit_on(b1->hash(), 4);
  ASSERT_EQ(state.chain_count(), 3u);
  state.max_index_entries = 1;
  auto newest = commit_on(b2->hash(), 5);  // extends the best chain
  // Only the best chain and the new chain may stay; here they are one chain.
  EXPECT_EQ(state.chain_count(), 1u);
  EXPECT_EQ(state.best_chain()->non_finalized_tip_hash(), newest->hash());
  EXPECT_GT(state.index_entries(), 1u);
}

TEST_F(NonFinalizedStateTest, IndexEntriesCountEachBlockOnceAcrossChains) {
  auto b1 = commit_on(f.tip_hash());
  auto b2 = commit_on(b1->hash());
  commit_on(b2->hash());
  const auto best = state.best_chain();
  const std::uint64_t one = state.index_entries();
  EXPECT_EQ(one, nfs::best_chain_index_entries(*best) + best->retained_finalized_index_entries());

  // A fork at b1 shares b1 with the best chain: only its own block adds.
  auto fork_tip = commit_on(b1->hash(), 2);
  ASSERT_EQ(state.chain_count(), 2u);
  const auto fork = state.find_chain(fork_tip->hash());
  const auto& own = *fork->blocks.at(Height(2));
  const std::uint64_t* e = fork->index_entries_by_height.find(Height(2));
  const std::uint64_t own_entries = own.new_outputs->size() + (e == nullptr ? 0 : *e) + 1;
  EXPECT_EQ(state.index_entries(), one + own_entries + fork->retained_finalized_index_entries());
}

TEST_F(NonFinalizedStateTest, FinalizeHandsOverTheRootAndRebasesSideChains) {
  auto b1 = commit_on(f.tip_hash());
  auto b2 = commit_on(b1->hash());
  auto b3 = commit_on(b2->hash());
  auto side2 = commit_on(b1->hash(), 7);       // shares the root
  auto other_root = commit_on(f.tip_hash(), 8);  // another root
  ASSERT_EQ(state.chain_count(), 3u);
  auto side_tx = side2->transactions[0]->hash();

  auto finalized = state.finalize();
  auto* with_trees = std::get_if<fs::ContextuallyVerifiedWithTrees>(&finalized);
  ASSERT_NE(with_trees, nullptr);
  EXPECT_EQ(with_trees->block.hash, b1->hash());
  ASSERT_TRUE(with_trees->history_tree);
  EXPECT_EQ(state.chain_count(), 2u);
  EXPECT_FALSE(state.any_chain_contains(other_root->hash()));
  EXPECT_FALSE(state.any_chain_contains(b1->hash()));
  auto side = state.find_chain(side2->hash());
  ASSERT_TRUE(side);
  EXPECT_EQ(side->len(), 1u);
  EXPECT_EQ(side->non_finalized_root_hash(), side2->hash());
  // Entries unchanged by the rebase: its own transaction, none of the best chain's.
  EXPECT_TRUE(side->transaction_location(side_tx));
  EXPECT_FALSE(side->transaction_location(b2->transactions[0]->hash()));
  EXPECT_FALSE(side->transaction_location(b1->transactions[0]->hash()));
  EXPECT_EQ(side->indexes.tx_loc_by_hash.size(), 1u);
  EXPECT_EQ(state.best_chain()->non_finalized_tip_hash(), b3->hash());

  // The write of the returned block to the finalized state fits.
  auto r = f.state->commit_finalized_block(finalized, std::nullopt, "commit contextually-verified request");
  ASSERT_TRUE(r.ok()) << r.error().message;
}

TEST_F(NonFinalizedStateTest, FinalizeRebasesASideChainThatSharesMoreThanTheRoot) {
  auto b1 = commit_on(f.tip_hash());
  auto b2 = commit_on(b1->hash());
  auto b3 = commit_on(b2->hash());
  auto b4 = commit_on(b3->hash());
  auto s3 = commit_on(b2->hash(), 9);  // forks above b2: the fork cut b3 and b4 from its copy
  auto before = state.find_chain(s3->hash());
  ASSERT_TRUE(before);
  EXPECT_EQ(before->finalized_index_entries, 2u);

  (void)state.finalize();
  auto side = state.find_chain(s3->hash());
  ASSERT_TRUE(side);
  // Rebased: the side chain's maps now share the best chain's nodes, and its tallies start again.
  EXPECT_EQ(side->finalized_index_entries, 0u);
  EXPECT_EQ(side->indexes.tx_loc_by_hash.size(), 2u);
  EXPECT_TRUE(side->transaction_location(b2->transactions[0]->hash()));
  EXPECT_TRUE(side->transaction_location(s3->transactions[0]->hash()));
  EXPECT_FALSE(side->transaction_location(b3->transactions[0]->hash()));
  EXPECT_FALSE(side->transaction_location(b4->transactions[0]->hash()));
  EXPECT_FALSE(side->transaction_location(b1->transactions[0]->hash()));
  // The best chain is untouched by its side chain's rebase.
  EXPECT_EQ(state.best_chain()->indexes.tx_loc_by_hash.size(), 3u);
}

TEST_F(NonFinalizedStateTest, FinalizingAOneBlockBestChainRemovesIt) {
  auto b1 = commit_on(f.tip_hash());
  auto finalized = state.finalize();
  EXPECT_EQ(std::get<fs::ContextuallyVerifiedWithTrees>(finalized).block.hash, b1->hash());
  EXPECT_EQ(state.chain_count(), 0u);
  EXPECT_FALSE(state.best_chain());
}

TEST_F(NonFinalizedStateTest, InvalidateAndReconsider) {
  auto b1 = commit_on(f.tip_hash());
  auto b2 = commit_on(b1->hash());
  auto b3 = commit_on(b2->hash());
  auto above = commit_on(b2->hash(), 5);  // a fork above b2
  auto below = commit_on(b1->hash(), 6);  // a fork below b2

  auto missing = state.invalidate_block(Hash{{0x11}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "block hash " + Hash{{0x11}}.to_string() + " not found in any non-finalized chain");

  ASSERT_TRUE(state.invalidate_block(b2->hash()).ok());
  EXPECT_FALSE(state.any_chain_contains(b2->hash()));
  EXPECT_FALSE(state.any_chain_contains(b3->hash()));
  EXPECT_FALSE(state.any_chain_contains(above->hash()));
  EXPECT_TRUE(state.any_chain_contains(below->hash()));
  ASSERT_EQ(state.invalidated_blocks().size(), 1u);
  EXPECT_EQ(state.invalidated_blocks()[0].first, Height(2));
  EXPECT_EQ(state.invalidated_blocks()[0].second->size(), 2u);

  // The invalidated block is refused even though its parent chain exists.
  auto again = state.commit_block(prepared(b2), f.db());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, VK::BlockPreviouslyInvalidated);

  auto not_first = state.reconsider_block(b3->hash(), f.db());
  ASSERT_FALSE(not_first.ok());
  EXPECT_EQ(not_first.error().kind, nfs::ReconsiderFailure::Kind::MissingInvalidatedBlock);
  EXPECT_EQ(not_first.error().message(), "Block with hash " + b3->hash().to_string() + " was not previously invalidated");

  auto back = state.reconsider_block(b2->hash(), f.db());
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, (std::vector<Hash>{b2->hash(), b3->hash()}));
  EXPECT_TRUE(state.invalidated_blocks().empty());
  EXPECT_EQ(state.best_chain()->non_finalized_tip_hash(), b3->hash());
  // Committed again by the normal path: accepted.
  auto b4 = commit_on(b3->hash());
  EXPECT_EQ(state.best_chain()->non_finalized_tip_hash(), b4->hash());
}

TEST_F(NonFinalizedStateTest, InvalidatingRoots) {
  auto b1 = commit_on(f.tip_hash());
  auto only = state.invalidate_block(b1->hash());
  ASSERT_FALSE(only.ok());
  EXPECT_EQ(only.error().kind, nfs::InvalidateFailure::Kind::OnlyChainRoot);
  EXPECT_EQ(only.error().message(),
            "cannot invalidate block " + b1->hash().to_string() + ": it is the root of the only non-finalized chain");
  EXPECT_EQ(state.chain_count(), 1u);

  auto other = commit_on(f.tip_hash(), 2);
  ASSERT_TRUE(state.invalidate_block(other->hash()).ok());
  EXPECT_EQ(state.chain_count(), 1u);
  EXPECT_TRUE(state.any_chain_contains(b1->hash()));
  // Its parent is the finalized tip: reconsidering rebuilds a chain there.
  auto back = state.reconsider_block(other->hash(), f.db());
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(state.chain_count(), 2u);
  EXPECT_TRUE(state.any_chain_contains(other->hash()));
}

TEST_F(NonFinalizedStateTest, ReconsiderOntoANewlyFinalizedParent) {
  auto b1 = commit_on(f.tip_hash());
  auto b2 = commit_on(b1->hash());
  commit_on(b2->hash());
  ASSERT_TRUE(state.invalidate_block(b2->hash()).ok());
  ASSERT_TRUE(state.invalidate_block(b1->hash()).ok() == false);  // root of the only chain
  // Finalize b1 away: b2's parent is now the finalized tip, but b2's list stays at its height.
  auto fin = state.finalize();
  ASSERT_TRUE(f.state->commit_finalized_block(fin, std::nullopt, "commit contextually-verified request").ok());
  ASSERT_EQ(state.invalidated_blocks().size(), 1u);
  auto back = state.reconsider_block(b2->hash(), f.db());
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(state.best_chain()->non_finalized_root_hash(), b2->hash());
}

TEST_F(NonFinalizedStateTest, ReconsiderWithoutAParentChainFailsAndKeepsTheEntry) {
  auto b1 = commit_on(f.tip_hash());
  auto b2 = commit_on(b1->hash());
  commit_on(b2->hash());
  auto above = commit_on(b2->hash(), 5);
  ASSERT_TRUE(state.invalidate_block(above->hash()).ok());
  ASSERT_TRUE(state.invalidate_block(b2->hash()).ok());
  auto r = state.reconsider_block(above->hash(), f.db());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, nfs::ReconsiderFailure::Kind::ParentChainNotFound);
  EXPECT_EQ(r.error().message(), "Parent chain not found for block " + above->hash().to_string());
  EXPECT_EQ(state.invalidated_blocks().size(), 2u);
  EXPECT_EQ(state.chain_count(), 1u);
}

TEST_F(NonFinalizedStateTest, TheHundredAndFirstInvalidationDropsTheOldest) {
  std::vector<Hash> chain{f.tip_hash()};
  for (int i = 0; i < 102; ++i) chain.push_back(commit_on(chain.back())->hash());
  // Invalidating the tip again and again stores one list per height, newest last.
  for (int i = 0; i < 101; ++i) ASSERT_TRUE(state.invalidate_block(chain[102 - i]).ok()) << i;
  ASSERT_EQ(state.invalidated_blocks().size(), 100u);
  EXPECT_EQ(state.invalidated_blocks().front().first, Height(101));
  EXPECT_EQ(state.invalidated_blocks().back().first, Height(2));
  EXPECT_EQ(state.best_chain()->len(), 1u);
  // A block of a kept list is still refused.
  auto again = state.commit_block(prepared(block_on(f, state, chain[1])), f.db());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, VK::BlockPreviouslyInvalidated);
}

// Sequences of invalidations and reconsiderations over a fork at b2: branch a (a3, a4) and branch c (c3),
// whose first blocks share height 3. Every run set aside stays reconsiderable, whatever else was set aside
// at its height, and only the reconsidered run leaves the set-aside blocks.
TEST_F(NonFinalizedStateTest, EveryInvalidatedRunStaysReconsiderable) {
  enum class Op { Invalidate, Reconsider, Commit };
  struct Step {
    Op op;
    std::string block;
    bool ok;
    std::vector<std::string> reconsidered = {};  // the answer of a successful reconsideration
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> held;  // blocks in a chain at the end
    std::size_t aside;              // invalidated entries at the end
    std::string best_tip;
  };
  const std::vector<Case> cases = {
      {"both branches at one height, the first reconsidered first",
       {{Op::Invalidate, "a3", true},
        {Op::Invalidate, "c3", true},
        {Op::Reconsider, "a3", true, {"a3", "a4"}},
        {Op::Reconsider, "c3", true, {"c3"}}},
       {"b2", "a3", "a4", "c3"},
       0,
       "a4"},
      {"both branches at one height, the second reconsidered first",
       {{Op::Invalidate, "a3", true},
        {Op::Invalidate, "c3", true},
        {Op::Reconsider, "c3", true, {"c3"}},
        {Op::Reconsider, "a3", true, {"a3", "a4"}}},
       {"b2", "a3", "a4", "c3"},
       0,
       "a4"},
      {"a run stays refused and reconsiderable while the other at its height comes back",
       {{Op::Invalidate, "c3", true},
        {Op::Invalidate, "a3", true},
        {Op::Reconsider, "a3", true, {"a3", "a4"}},
        {Op::Commit, "c3", false},
        {Op::Reconsider, "a3", false},
        {Op::Reconsider, "c3", true, {"c3"}},
        {Op::Reconsider, "c3", false}},
       {"b2", "a3", "a4", "c3"},
       0,
       "a4"},
      {"one branch only: the other stays aside",
       {{Op::Invalidate, "a3", true}, {Op::Invalidate, "c3", true}, {Op::Reconsider, "c3", true, {"c3"}}},
       {"b2", "c3"},
       1,
       "c3"},
      {"invalidate, reconsider, invalidate again",
       {{Op::Invalidate, "a3", true},
        {Op::Reconsider, "a3", true, {"a3", "a4"}},
        {Op::Invalidate, "a3", true},
        {Op::Commit, "a3", false},
        {Op::Reconsider, "a3", true, {"a3", "a4"}}},
       {"b2", "a3", "a4", "c3"},
       0,
       "a4"},
      {"a run under another run at the same height as a third",
       {{Op::Invalidate, "a4", true},
        {Op::Invalidate, "a3", true},
        {Op::Invalidate, "c3", true},
        {Op::Reconsider, "a3", true, {"a3"}},
        {Op::Reconsider, "a4", true, {"a4"}},
        {Op::Reconsider, "c3", true, {"c3"}}},
       {"b2", "a3", "a4", "c3"},
       0,
       "a4"},
  };
  // One case per call, so that a failed assertion ends its case only.
  const auto run = [](const Case& c) {
    FinalizedFixture fixture;
    NonFinalizedState s{fixture.network};
    std::map<std::string, std::shared_ptr<const Block>> blocks;
    const auto add = [&](const std::string& name, const Hash& parent, std::uint8_t tag) {
      auto b = block_on(fixture, s, parent, {}, 100'000, tag);
      auto st = commit(s, fixture, b);
      ASSERT_TRUE(st.ok()) << name << ": " << st.error().message();
      blocks[name] = b;
    };
    add("b1", fixture.tip_hash(), 1);
    add("b2", blocks["b1"]->hash(), 1);
    add("a3", blocks["b2"]->hash(), 1);
    add("a4", blocks["a3"]->hash(), 1);
    add("c3", blocks["b2"]->hash(), 2);
    ASSERT_EQ(blocks.size(), 5u);
    ASSERT_EQ(blocks["a3"]->coinbase_height(), blocks["c3"]->coinbase_height());

    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i) + " on " + step.block);
      const Hash hash = blocks.at(step.block)->hash();
      switch (step.op) {
        case Op::Invalidate: {
          auto r = s.invalidate_block(hash);
          ASSERT_EQ(r.ok(), step.ok);
          if (r.ok()) {
            EXPECT_FALSE(s.any_chain_contains(hash));
          }
          break;
        }
        case Op::Reconsider: {
          auto r = s.reconsider_block(hash, fixture.db());
          ASSERT_EQ(r.ok(), step.ok) << (r.ok() ? std::string() : r.error().message());
          if (r.ok()) {
            std::vector<Hash> want;
            for (const auto& name : step.reconsidered) want.push_back(blocks.at(name)->hash());
            EXPECT_EQ(*r, want);
            EXPECT_TRUE(s.any_chain_contains(hash));
          } else {
            EXPECT_EQ(r.error().message(), "Block with hash " + hash.to_string() + " was not previously invalidated");
          }
          break;
        }
        case Op::Commit: {
          auto r = s.commit_block(prepared(blocks.at(step.block)), fixture.db());
          ASSERT_EQ(r.ok(), step.ok);
          if (!r.ok()) {
            EXPECT_EQ(r.error().kind, VK::BlockPreviouslyInvalidated);
          }
          break;
        }
      }
    }
    for (const auto& [name, b] : blocks) {
      const bool want = name == "b1" || std::find(c.held.begin(), c.held.end(), name) != c.held.end();
      EXPECT_EQ(s.any_chain_contains(b->hash()), want) << name;
    }
    EXPECT_EQ(s.invalidated_blocks().size(), c.aside);
    ASSERT_TRUE(s.best_chain());
    EXPECT_EQ(s.best_chain()->non_finalized_tip_hash(), blocks.at(c.best_tip)->hash());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

TEST_F(NonFinalizedStateTest, MetricsFollowTheLiveStateOnly) {
  auto b1 = commit_on(f.tip_hash());
  NonFinalizedState copy = state;
  copy.should_count_metrics = false;
  const auto count = platform::metrics::counter_value("state.memory.committed.block.count").value_or(0);
  auto b = block_on(f, copy, b1->hash(), {}, 3, 3);
  ASSERT_TRUE(copy.commit_block(prepared(b), f.db()).ok());
  EXPECT_EQ(platform::metrics::counter_value("state.memory.committed.block.count").value_or(0), count);
  ASSERT_TRUE(state.commit_block(prepared(b), f.db()).ok());
  EXPECT_EQ(platform::metrics::counter_value("state.memory.committed.block.count").value_or(0), count + 1);
  EXPECT_EQ(platform::metrics::gauge_value("state.memory.best.committed.block.height").value_or(0), 2.0);
  EXPECT_EQ(platform::metrics::gauge_value("state.memory.best.chain.length").value_or(0), 2.0);
}

}  // namespace
